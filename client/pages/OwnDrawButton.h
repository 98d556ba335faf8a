#pragma once

// The prompt's bitmap close button: normal, hover and pressed pictures; the command fires
// on the press.

#include <QAbstractButton>
#include <QPixmap>

class COwnDrawButton final : public QAbstractButton {
    Q_OBJECT
public:
    COwnDrawButton(int id, QWidget* parent);

    // normal = bitmap 214; hover and pressed = the given ids. The size of the normal one.
    QSize LoadBitmaps(int hoverId, int pressedId);
    int State() const { return m_nState; }
    int Id() const { return m_id; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void SetState(int state);

    int m_id;
    QPixmap m_normal;
    QPixmap m_hover;
    QPixmap m_pressed;
    int m_nState = 0;
    int m_nPrevState = 0;
};
