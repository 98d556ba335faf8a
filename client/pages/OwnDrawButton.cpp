/*
 * Draws one of three bitmaps for a close button according to its state, and on a left press posts
 * its id to the parent as WM_COMMAND. Hover is tracked from mouse moves and leave events.
 */
#include "client/pages/OwnDrawButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "client/pages/PagesDef.h"
#include "client/pages/SkinPicture.h"
#include "client/res/Resource.h"

COwnDrawButton::COwnDrawButton(int id, QWidget* parent)
    : QAbstractButton(parent)
    , m_id(id)
{
    // Mouse tracking delivers moves without a button held, which the hover state needs.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

QSize COwnDrawButton::LoadBitmaps(int hoverId, int pressedId)
{
    m_normal = QPixmap::fromImage(LoadSkinBitmap(IDB_CLOSE_NORMAL));
    m_hover = QPixmap::fromImage(LoadSkinBitmap(hoverId));
    m_pressed = QPixmap::fromImage(LoadSkinBitmap(pressedId));
    return m_normal.size();
}

void COwnDrawButton::SetState(int state)
{
    m_nPrevState = m_nState;
    m_nState = state;
    repaint();
}

void COwnDrawButton::paintEvent(QPaintEvent*)
{
    // Any state other than pressed or hover, an unknown one included, paints the normal bitmap.
    const QPixmap& picture = m_nState == BUTTON_STATE_PRESSED ? m_pressed
        : m_nState == BUTTON_STATE_HOVER                     ? m_hover
                                                             : m_normal;
    QPainter painter(this);
    if (!picture.isNull())
        painter.drawPixmap(rect(), picture);
}

void COwnDrawButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!rect().contains(event->position().toPoint())) {
        SetState(BUTTON_STATE_NORMAL);
        return;
    }
    // Only a move from normal switches to hover, so further moves inside the button do not
    // repaint.
    if (m_nState != BUTTON_STATE_NORMAL)
        return;
    SetState(BUTTON_STATE_HOVER);
}

void COwnDrawButton::leaveEvent(QEvent*)
{
    // The pointer left: what the mouse capture reported on Windows.
    if (m_nState != BUTTON_STATE_NORMAL)
        SetState(BUTTON_STATE_NORMAL);
}

void COwnDrawButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // repaint() paints the pressed picture at once. The state then returns to normal without a
    // repaint, so the next move inside shows hover again.
    SetState(BUTTON_STATE_PRESSED);
    m_nState = BUTTON_STATE_NORMAL;
    if (parent())
        port::PostMessage(parent(), WM_COMMAND, static_cast<port::WPARAM>(m_id), 0);
}

void COwnDrawButton::mouseReleaseEvent(QMouseEvent*)
{
    if (m_nState == BUTTON_STATE_PRESSED)
        SetState(BUTTON_STATE_NORMAL);
}
