/*
 * A skinned prompt window that slides up at the bottom right of the work area, holds, and slides
 * back down, driven by three timers through one OnTimer switch. CreateWnd comes first: it loads
 * the skin that sets the size, the shape mask and the close button. Show then starts the slide-in.
 * Hovering stops a slide-out, and leaving restarts the hold. OnHover, OnLeave, OnClick, OnDraw and
 * CreateContent are called at hover, leave, press, paint and creation.
 */
#include "client/pages/PopupBaseWnd.h"

#include <algorithm>

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "client/core/FileHelper.h"
#include "client/pages/OwnDrawButton.h"
#include "client/pages/PageShell.h"
#include "client/pages/PopupWindowHints.h"
#include "client/pages/SkinPicture.h"
#include "client/pages/WindowClass.h"
#include "client/res/Resource.h"

CPopupBaseWnd::CPopupBaseWnd(const St_PopupTimings& timings)
    : m_timings(timings)
    , m_timers(this, [this](int id) { OnTimer(id); })
{
    SetPopupWindowHints(this);
    setMouseTracking(true);
    SetWindowClass(this, POPWND_CLASS);
}

CPopupBaseWnd::~CPopupBaseWnd() = default;

bool CPopupBaseWnd::CreateWnd(const QString& title, QWidget* owner)
{
    // Passing the window's own flags keeps it a top-level window with an owner instead of turning
    // it into a child widget.
    if (owner)
        setParent(owner, windowFlags());
    // The window has zero size until the first slide step, so nothing shows before Show.
    setGeometry(0, 0, 0, 0);
    InitSkin();
    setWindowTitle(title);
    CreateContent();
    return true;
}

void CPopupBaseWnd::InitSkin()
{
    InitSkinWith(IDB_CLOSE_NORMAL);
}

void CPopupBaseWnd::InitSkinWith(int closeBitmapId)
{
    m_skin = LoadSkinPicture();
    SetSkinRegion();
    m_nWidth = m_skin.width();
    m_nHeight = m_skin.height();
    // The close bitmap id serves as both the hover and the pressed picture here.
    CreateCloseButton(closeBitmapId, closeBitmapId);
}

void CPopupBaseWnd::SetSkinRegion()
{
    const QImage shape = LoadSkinBitmap(IDB_SKIN_SHAPE);
    if (shape.isNull())
        return;
    setMask(BitmapToRegion(shape));
    update();
}

void CPopupBaseWnd::CreateCloseButton(int hoverId, int pressedId)
{
    m_btnClose = new COwnDrawButton(IDC_POPUP_CLOSE, this);
    const QSize size = m_btnClose->LoadBitmaps(hoverId, pressedId);
    // The button is right-aligned. For a 250-pixel skin and a 16-pixel button, x = 250 - 16 - 5 =
    // 229 and y = 4.
    m_btnClose->setGeometry(m_nWidth - size.width() - CLOSE_BUTTON_MARGIN, CLOSE_BUTTON_TOP, size.width(), size.height());
    m_btnClose->show();
}

void CPopupBaseWnd::Show()
{
    const QRect work = GetWorkArea();
    // Example: a work area of (0, 0, 1920, 1040) with a 250-pixel skin puts the left edge at 1920
    // - 250 - 10 = 1660 and the bottom at 1040.
    m_nLeft = work.x() + work.width() - m_nWidth - POPUP_RIGHT_MARGIN;
    m_nBottom = work.y() + work.height();
    m_nVisibleHeight = 0;
    m_timers.SetTimer(TIMER_POPUP_SLIDE_IN, m_timings.slideMs);
}

void CPopupBaseWnd::Hide()
{
    switch (m_nState) {
    case POPUP_STATE_SLIDING_IN:
        m_timers.KillTimer(TIMER_POPUP_SLIDE_IN);
        break;
    case POPUP_STATE_HOLDING:
        m_timers.KillTimer(TIMER_POPUP_HOLD);
        break;
    case POPUP_STATE_SLIDING_OUT:
        m_timers.KillTimer(TIMER_POPUP_SLIDE_OUT);
        break;
    default:
        break;
    }
    setGeometry(0, 0, 0, 0);
    hide();
}

void CPopupBaseWnd::Place()
{
    // The top is the work-area bottom minus the visible height, so the window grows upward from
    // that edge.
    setGeometry(m_nLeft, m_nBottom - m_nVisibleHeight, m_nWidth, m_nVisibleHeight);
    if (!isVisible())
        show();
    raise();
}

void CPopupBaseWnd::OnTimer(int id)
{
    switch (id) {
    case TIMER_POPUP_SLIDE_IN:
        m_nState = POPUP_STATE_SLIDING_IN;
        // With a 100-pixel skin, steps of 5 reach full height on the 20th tick. The cap stops a
        // height that is not a multiple of 5 from overshooting.
        m_nVisibleHeight = std::min(m_nHeight, m_nVisibleHeight + POPUP_SLIDE_STEP);
        if (m_nVisibleHeight >= m_nHeight) {
            m_timers.KillTimer(TIMER_POPUP_SLIDE_IN);
            m_nState = POPUP_STATE_HOLDING;
            m_timers.SetTimer(TIMER_POPUP_HOLD, m_timings.holdMs);
        }
        Place();
        break;
    case TIMER_POPUP_HOLD:
        m_timers.KillTimer(TIMER_POPUP_HOLD);
        // The state stays HOLDING until the first slide-out tick sets SLIDING_OUT.
        m_timers.SetTimer(TIMER_POPUP_SLIDE_OUT, m_timings.slideMs);
        break;
    case TIMER_POPUP_SLIDE_OUT:
        m_nState = POPUP_STATE_SLIDING_OUT;
        m_nVisibleHeight -= POPUP_SLIDE_STEP;
        // The test is below 1 rather than equal to 0, because the height can step past zero. It is
        // then clamped, and the window is hidden at zero size.
        if (m_nVisibleHeight < 1) {
            m_timers.KillTimer(TIMER_POPUP_SLIDE_OUT);
            m_nVisibleHeight = 0;
            setGeometry(0, 0, 0, 0);
            hide();
        } else {
            Place();
        }
        break;
    default:
        break;
    }
}

void CPopupBaseWnd::OnMouseHover()
{
    m_hoverPending = false;
    // A hover during the slide-in changes nothing, and the slide continues.
    if (m_nState == POPUP_STATE_SLIDING_IN)
        return;
    if (m_nState == POPUP_STATE_SLIDING_OUT) {
        m_timers.KillTimer(TIMER_POPUP_SLIDE_OUT);
        // The window jumps back to full height and waits. No timer runs until the pointer leaves
        // and OnMouseLeave restarts the hold.
        m_nVisibleHeight = m_nHeight;
        m_nState = POPUP_STATE_HOLDING;
        Place();
        repaint();
    }
    OnHover();
}

void CPopupBaseWnd::OnMouseLeave()
{
    // Hiding the window under the pointer also ends the hover; a hidden prompt stays down.
    if (m_nState == POPUP_STATE_HOLDING && isVisible())
        m_timers.SetTimer(TIMER_POPUP_HOLD, m_timings.holdMs);
    OnLeave();
}

void CPopupBaseWnd::RequestHover()
{
    // Move and enter events collapse into one check after POPUP_HOVER_MS. A leave in between
    // clears the flag and cancels the check.
    if (m_hoverPending)
        return;
    m_hoverPending = true;
    QTimer::singleShot(POPUP_HOVER_MS, this, [this] {
        if (m_hoverPending && underMouse())
            OnMouseHover();
        m_hoverPending = false;
    });
}

void CPopupBaseWnd::mouseMoveEvent(QMouseEvent*)
{
    RequestHover();
}

void CPopupBaseWnd::enterEvent(QEnterEvent*)
{
    // Children (the HTML control) count as the window: the pointer rests on it.
    RequestHover();
}

void CPopupBaseWnd::leaveEvent(QEvent*)
{
    m_hoverPending = false;
    OnMouseLeave();
}

void CPopupBaseWnd::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    OnClick(event->buttons(), p.x(), p.y());
}

void CPopupBaseWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_skin.isNull())
        painter.drawImage(rect(), m_skin);
    QImage icon = LoadSkinBitmap(IDB_CAPTION_ICON);
    if (!icon.isNull()) {
        const QRgb key = icon.pixel(SKIN_ICON_KEY_X, SKIN_ICON_KEY_Y);
        QPixmap pixmap = QPixmap::fromImage(icon);
        // The pixel at (2, 2) is the colour key: every pixel of that colour becomes transparent.
        pixmap.setMask(QBitmap::fromImage(icon.createMaskFromColor(key, Qt::MaskInColor)));
        painter.drawPixmap(QRect(SKIN_ICON_X, SKIN_ICON_Y, SKIN_ICON_SIZE, SKIN_ICON_SIZE), pixmap);
    }
    QFont font(LoadTableString(IDS_SKIN_FONT_FACE));
    font.setPixelSize(CaptionFontPixels(GetFontDPI()));
    painter.setFont(font);
    painter.setPen(Qt::white);
    // A QRect made from two points includes both corners, hence the -1. The caption covers 30..199
    // by 4..199, as a Windows rectangle (30, 4, 200, 200) would.
    painter.drawText(QRect(QPoint(SKIN_CAPTION_LEFT, SKIN_CAPTION_TOP), QPoint(SKIN_CAPTION_RIGHT - 1, SKIN_CAPTION_BOTTOM - 1)),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, LoadTableString(IDS_SKIN_CAPTION));
    OnDraw(painter);
}
