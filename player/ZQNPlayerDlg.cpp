/*
 * Hosts the player control in a dialog that is never shown. DoModalHidden creates the control,
 * OnInitDialog gets a file and turns the control's window into a frameless top-level window, and a
 * local event loop runs until done is called. The control's command and notify signals drive that
 * window's state. A normal position asked for while the window is maximised or minimised waits in
 * m_pendingNormalPosition until the event filter sees the window restored.
 */
#include "player/ZQNPlayerDlg.h"

#include <QEvent>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>

#include "player/OpenFileDlg.h"
#include "player/PlayerControl.h"
#include "player/PlayerResource.h"
#include "port/DialogUnits.h"
#include "port/FileAssociation.h"

namespace {

bool NameIs(const QString& name, const char* expected)
{
    return name.compare(QString::fromLatin1(expected), Qt::CaseInsensitive) == 0;
}

// In any of these states the window's geometry is not its normal one, so SetNormalPosition holds
// the rectangle back instead of applying it.
constexpr Qt::WindowStates kNotNormal = Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen;

} // namespace

CZQNPlayerDlg::CZQNPlayerDlg(St_PlayerPaths paths)
    : m_paths(std::move(paths)), m_icon(QString::fromLatin1(PLAYER_ICON_RESOURCE))
{
    setFont(QFont(QString::fromUtf8(IDD_ZQNPLAYER_FONT), IDD_ZQNPLAYER_FONT_POINTS));
    resize(port::DialogUnitsToPixels(QSize(IDD_ZQNPLAYER_WIDTH_DLU, IDD_ZQNPLAYER_HEIGHT_DLU), font()));
    connect(&m_player, &CLumapostplayer1::PlayerCommand, this, &CZQNPlayerDlg::OnPlayerCommand);
    connect(&m_player, &CLumapostplayer1::PlayerNotify, this, &CZQNPlayerDlg::OnPlayerNotify);
}

CZQNPlayerDlg::~CZQNPlayerDlg()
{
    // The control's window outlives this part of the dialog (the wrapper deletes it later).
    if (QWidget* window = m_player.GetWindow()) {
        // Dropping the filter and the connections stops the later hiding or destruction of that
        // window from calling into this dialog after it is gone.
        window->removeEventFilter(this);
        disconnect(window, nullptr, this, nullptr);
    }
}

int CZQNPlayerDlg::DoModalHidden()
{
    const QRect controlRect = port::DialogUnitsToPixels(
        QRect(IDC_LUMAPOSTPLAYER1_X_DLU, IDC_LUMAPOSTPLAYER1_Y_DLU, IDC_LUMAPOSTPLAYER1_WIDTH_DLU,
              IDC_LUMAPOSTPLAYER1_HEIGHT_DLU),
        font());
    if (!m_player.Create(m_paths.pluginFolder, this, controlRect)) {
        QMessageBox::critical(nullptr, QString::fromLatin1(PLAYER_MESSAGE_CAPTION),
                              QString::fromUtf8(IDS_NO_PLAYER_CONTROL));
        setResult(Rejected);
        return result();
    }
    // Rejected stays the result unless done is called later, and every call of done in this file
    // passes Accepted.
    setResult(Rejected);
    // m_ended catches a done that came during initialisation, such as a cancelled open-file
    // dialog. Without this check, the loop below would wait for a finished signal that was already
    // sent.
    if (!OnInitDialog() || m_ended)
        return result();
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return result();
}

// m_ended is set before QDialog::done so that DoModalHidden can tell the run is over, even when no
// loop is running yet.
void CZQNPlayerDlg::done(int result)
{
    m_ended = true;
    QDialog::done(result);
}

bool CZQNPlayerDlg::OnInitDialog()
{
    setWindowIcon(m_icon);
    WriteFileAssociation();
    setGeometry(-1, -1, 1, 1);

    if (m_file.isEmpty()) {
        COpenFileDlg open;
        // Cancelling the open-file dialog ends the program with Accepted, not Rejected.
        if (open.exec() != Accepted) {
            done(Accepted);
            return false;
        }
        m_file = open.GetPath();
    }

    MakePlayerWindow();
    m_player.SetMode(PLAYER_MODE);
    m_player.SetFileUrl(m_file);
    return true;
}

void CZQNPlayerDlg::WriteFileAssociation()
{
    // Failures are not reported; the program goes on.
    port::WriteZqnAssociation(m_paths.programPath, m_paths.iconPath);
}

void CZQNPlayerDlg::MakePlayerWindow()
{
    QWidget* window = m_player.GetWindow();
    if (!window)
        return;
    // Reparenting to null with the Window flag makes the embedded control its own frameless
    // top-level window. It keeps its current size, which is then centred on the primary screen's
    // available area.
    window->setParent(nullptr, Qt::Window | Qt::FramelessWindowHint);
    QRect frame(QPoint(), window->size());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
    window->setWindowTitle(QString::fromLatin1(PLAYER_WINDOW_TITLE));
    m_playerWindow = window;
    window->show();
    window->installEventFilter(this);
    // When the control deletes its window, the pointer is cleared before the run ends, so no later
    // slot touches the destroyed widget.
    connect(window, &QObject::destroyed, this, [this] {
        m_playerWindow = nullptr;
        done(Accepted);
    });
}

void CZQNPlayerDlg::OnPlayerCommand(const QString& name, const QString& argument)
{
    if (NameIs(name, PLAYER_COMMAND_QUIT)) {
        done(Accepted);
    } else if (NameIs(name, PLAYER_COMMAND_MAXIMIZE)) {
        if (!m_playerWindow)
            return;
        if (NameIs(argument, PLAYER_MAXIMIZE_ON))
            m_playerWindow->showMaximized();
        else
            m_playerWindow->showNormal();
    } else if (NameIs(name, PLAYER_COMMAND_MINIMIZE)) {
        if (m_playerWindow)
            m_playerWindow->showMinimized();
    }
}

void CZQNPlayerDlg::OnPlayerNotify(const QString& name, const QString& /*argument*/)
{
    if (NameIs(name, PLAYER_NOTIFY_CANVAS_SIZE_CHANGED)) {
        const int w = m_player.GetCanvasWidth();
        const int h = m_player.GetCanvasHeight();
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QSize desktop = screen->geometry().size();
        // The canvas is centred on the whole primary screen, not its available area. For example,
        // an 800x600 canvas on a 1920x1080 screen gives left 560 and top 240.
        const int left = (desktop.width() - w) / 2;
        const int top = (desktop.height() - h) / 2;
        SetNormalPosition(QRect(left, top, w, h));
    } else if (NameIs(name, PLAYER_NOTIFY_OPEN_COMPLETED)) {
        // A completed open always maximises the window, whatever normal size the canvas
        // notification gave it just before.
        if (m_playerWindow)
            m_playerWindow->showMaximized();
    }
}

void CZQNPlayerDlg::SetNormalPosition(const QRect& rect)
{
    if (!m_playerWindow)
        return;
    if (m_playerWindow->windowState() & kNotNormal) {
        m_pendingNormalPosition = rect;
        return;
    }
    m_pendingNormalPosition.reset();
    m_playerWindow->setGeometry(rect);
}

bool CZQNPlayerDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_playerWindow) {
        // Only a change back to the normal state applies the pending rectangle; it is applied once
        // and then dropped.
        if (event->type() == QEvent::WindowStateChange && !(m_playerWindow->windowState() & kNotNormal) &&
            m_pendingNormalPosition) {
            const QRect rect = *m_pendingNormalPosition;
            m_pendingNormalPosition.reset();
            m_playerWindow->setGeometry(rect);
        } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
            // Closed, or hidden by the control: look again once the event is through.
            QMetaObject::invokeMethod(this, &CZQNPlayerDlg::EndWhenPlayerWindowGone, Qt::QueuedConnection);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CZQNPlayerDlg::EndWhenPlayerWindowGone()
{
    // Runs after the Hide event is through. The run ends when the window is gone or still hidden;
    // a window shown again in the meantime keeps it going.
    if (!m_playerWindow || !m_playerWindow->isVisible())
        done(Accepted);
}
