#pragma once

// The toast: an HTML page that slides up at the bottom right of the work area, stays 1.5 s,
// slides down and deletes itself.

#include <QString>

#include "client/pages/DHtmlDialogEx.h"
#include "client/pages/PagesDef.h"
#include "client/pages/WindowTimers.h"

class QLabel;

struct St_ToastTimings {
    int tickMs = TOAST_TIMER_MS;
};

class CHtmlPopoDialog final : public CDHtmlDialogEx {
    Q_OBJECT
public:
    explicit CHtmlPopoDialog(const St_ToastTimings& timings = {});
    ~CHtmlPopoDialog() override;

    void SetInfo(const QString& title, const QString& text, const QString& param);
    int Ticks() const { return m_nTicks; }
    bool IsTimerActive(int id) const { return m_timers.IsActive(id); }

    // WM_TIMER, public so that tests can step the timeline.
    void OnTimer(int id);

protected:
    bool OnInitDialog() override;
    void OnDocumentComplete(const QUrl& url) override;

private:
    void PlaceAt(int top, int height);

    QString m_strTitle;
    QString m_strText;
    QString m_strParam;
    int m_nHeight = POPO_HEIGHT;
    int m_nWidth = 0;
    QRect m_rcWorkArea;
    int m_nLeft = 0;
    int m_nTop = 0;
    std::uint32_t m_nTicks = 0;
    int m_tickMs = TOAST_TIMER_MS;
    CWindowTimers m_timers;
    QLabel* m_caption = nullptr;
};

// Opens a toast (title: string 103 when empty); null when it cannot be shown.
CHtmlPopoDialog* OpenPopoDialog(const QString& title, const QString& text, const QString& param,
                                const St_ToastTimings& timings = {});
// The same for callers that only show it; returns 0.
int ShowPopoDialog(const QString& title, const QString& text, const QString& param);
