#pragma once

// The skinned sliding window at the bottom right of the work area: slides in, holds, slides
// out and hides; a pointer resting on it keeps it up.

#include <QImage>
#include <QString>
#include <QWidget>

#include "client/pages/PagesDef.h"
#include "client/pages/WindowTimers.h"

class COwnDrawButton;

struct St_PopupTimings {
    int slideMs = POPUP_SLIDE_MS;
    int holdMs = POPUP_HOLD_MS;
};

class CPopupBaseWnd : public QWidget {
    Q_OBJECT
public:
    explicit CPopupBaseWnd(const St_PopupTimings& timings = {});
    ~CPopupBaseWnd() override;

    // Creates the window (WM_CREATE): skin, window text, content.
    bool CreateWnd(const QString& title, QWidget* owner);

    void Show();
    void Hide();

    int State() const { return m_nState; }
    int VisibleHeight() const { return m_nVisibleHeight; }
    int SkinWidth() const { return m_nWidth; }
    int SkinHeight() const { return m_nHeight; }
    COwnDrawButton* CloseButton() const { return m_btnClose; }
    bool IsTimerActive(int id) const { return m_timers.IsActive(id); }

    // Window messages, public so that the shell and tests can deliver them.
    void OnTimer(int id);
    void OnMouseHover();
    void OnMouseLeave();

protected:
    virtual void CreateContent() {}
    virtual void InitSkin();
    virtual void OnDraw(QPainter&) {}
    virtual void OnClick(Qt::MouseButtons, int, int) {}
    virtual void OnHover() {}
    virtual void OnLeave() {}

    void InitSkinWith(int closeBitmapId);
    void SetSkinRegion();
    void CreateCloseButton(int hoverId, int pressedId);

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

    QString m_strTitle;

private:
    void Place();
    void RequestHover();

    St_PopupTimings m_timings;
    CWindowTimers m_timers;
    int m_nState = POPUP_STATE_NONE;
    COwnDrawButton* m_btnClose = nullptr;
    QImage m_skin;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nLeft = 0;
    int m_nBottom = 0;
    int m_nVisibleHeight = 0;
    bool m_hoverPending = false;
};
