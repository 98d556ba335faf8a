// The main window's notification-area icon, its menus and the close box.

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QSystemTrayIcon>

#include "client/core/ClientConfig.h"
#include "client/core/FileHelper.h"
#include "client/pages/PagesDef.h"
#include "client/pages/PromptHTMLWnd.h"
#include "client/shell/app/AppProfile.h"
#include "client/shell/app/TrayMenus.h"
#include "client/shell/app/VXClientDlg.h"

namespace {

// Service name looked up on the session bus to tell whether status-notifier hosts are present.
constexpr char kStatusNotifierWatcher[] = "org.kde.StatusNotifierWatcher";

bool HasStatusNotifierWatcher()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // True only with a connected bus, a bus interface and the watcher registered; otherwise false.
    return bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(QString::fromLatin1(kStatusNotifierWatcher)).value();
}

// Every command of a loaded menu goes to the window once the menu has closed.
void ConnectCommands(QMenu* menu, CVXClientDlg* window)
{
    // Submenus are walked recursively; the action that opens a submenu gets no handler of its own.
    for (QAction* action : menu->actions()) {
        if (QMenu* submenu = action->menu()) {
            ConnectCommands(submenu, window);
            continue;
        }
        // Separators and actions whose command id is 0 are left unconnected.
        if (action->isSeparator() || MenuCommandId(action) == 0)
            continue;
        QObject::connect(action, &QAction::triggered, window, [window, action] {
            // The id and history guid are read when the action fires, not when the menu was built.
            const int id = MenuCommandId(action);
            const QString guid = MenuHistoryGuid(action);
            QMetaObject::invokeMethod(
                window,
                [window, id, guid] {
                    // An empty guid marks a plain command rather than a history entry.
                    if (guid.isEmpty()) {
                        window->OnCommand(id);
                        return;
                    }
                    // The history may have changed since the menu was built.
                    const int index = window->History().IndexOfGuid(guid);
                    // A guid that is no longer in the history shows nothing.
                    if (index >= 0)
                        window->ShowHistoryItem(index);
                },
                Qt::QueuedConnection);
        });
    }
}

} // namespace

void CVXClientDlg::AddTrayIcon()
{
    // The icon, the menu and their connections are made once; later calls only show the icon again
    // with a fresh tooltip.
    if (!m_pTray) {
        // Checked once, when the icon is made; OnTrayActivated relies on this stored value.
        m_bStatusNotifier = HasStatusNotifierWatcher();
        m_pTray = new QSystemTrayIcon(this);
        // The menu has no QObject parent, so the unique_ptr owns it; the tray icon only points to
        // it.
        m_pTrayMenu = std::make_unique<QMenu>();
        // The menu's contents are rebuilt each time it is about to open.
        connect(m_pTrayMenu.get(), &QMenu::aboutToShow, this, &CVXClientDlg::ShowTrayMenu);
        m_pTray->setContextMenu(m_pTrayMenu.get());
        connect(m_pTray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { OnTrayActivated(static_cast<int>(reason)); });
    }
    NotifyTrayIcon(NIM_ADD, LoadTableString(IDS_TRAY_TIP), QString());
}

void CVXClientDlg::NotifyTrayIcon(int operation, const QString& tip, const QString& balloon)
{
    // Every operation does nothing before AddTrayIcon has made the icon.
    if (!m_pTray)
        return;
    switch (operation) {
    case NIM_ADD:
        m_pTray->setIcon(m_hIcon);
        // Tooltips are cut to TRAY_TIP_MAX characters.
        m_pTray->setToolTip(tip.left(TRAY_TIP_MAX));
        m_pTray->show();
        break;
    case NIM_MODIFY:
        // An empty tip keeps the current tooltip, and a balloon appears only when its text is
        // non-empty, titled with the tip. OnClose passes both.
        if (!tip.isEmpty())
            m_pTray->setToolTip(tip.left(TRAY_TIP_MAX));
        if (!balloon.isEmpty())
            m_pTray->showMessage(tip.left(TRAY_TIP_MAX), balloon.left(TRAY_BALLOON_MAX), QSystemTrayIcon::Information);
        break;
    case NIM_DELETE:
        // Deleting only hides the icon; the object itself stays until the window is destroyed.
        m_pTray->hide();
        break;
    default:
        break;
    }
}

// Other activation reasons, such as a context-menu request, do nothing here.
void CVXClientDlg::OnTrayActivated(int reason)
{
    // Status notifier hosts only activate: there a click restores.
    if (reason == QSystemTrayIcon::DoubleClick || (m_bStatusNotifier && reason == QSystemTrayIcon::Trigger))
        Restore();
}

void CVXClientDlg::ShowTrayMenu()
{
    if (!m_pTrayMenu)
        return;
    // The menu is reloaded from its resource every time it opens.
    LoadMenuResource(IDR_TRAY_MENU, m_pTrayMenu.get());
    // A nonzero MsgEnable drops two items and adds no history; with zero, the history entries are
    // filled in.
    if (g_pClientConfig && g_pClientConfig->MsgEnable != 0) {
        DeleteMenuItemByText(IDS_OPEN_ZUZARO, m_pTrayMenu.get());
        DeleteMenuItemByText(IDS_MSG_HISTORY, m_pTrayMenu.get());
    } else {
        FillHistoryMenu(m_pTrayMenu.get(), m_history);
    }
    // Runs after loading so that the freshly loaded actions receive handlers.
    ConnectCommands(m_pTrayMenu.get(), this);
}

int CVXClientDlg::ShowSystemPopupMenu(const QString& type, int x, int y)
{
    // Any type other than SYSTEM_SETTING_MENU (case ignored) shows no menu and returns 0.
    if (type.compare(QStringView(SYSTEM_SETTING_MENU), Qt::CaseInsensitive) != 0)
        return 0;
    const QPoint cursor = QCursor::pos();
    // Each negative coordinate falls back to the cursor separately: x = -1, y = 200 opens at the
    // cursor's x and at y 200.
    const QPoint at(x < 0 ? cursor.x() : x, y < 0 ? cursor.y() : y);
    QMenu menu(this);
    LoadMenuResource(IDR_SYSTEM_MENU, &menu);
    // exec blocks until the menu closes; only a nonzero command id is run.
    const QAction* chosen = menu.exec(at);
    if (const int id = MenuCommandId(chosen))
        OnCommand(id);
    // Returns 0 on every path.
    return 0;
}

void CVXClientDlg::OnClose()
{
    // Without a notification area no icon would bring a hidden window back: the close box is
    // the way out.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        OnExit();
        return;
    }
    // Hiding keeps the program running; the tray icon brings the window back.
    hide();
    // The balloon shows only while the profile flag is nonzero (default 1); clearing it means it
    // appears once.
    if (GetAppProfileInt(PROFILE_CLOSED_WARNING, 1) != 0) {
        NotifyTrayIcon(NIM_MODIFY, LoadTableString(IDS_TRAY_TIP), LoadTableString(IDS_CLOSED_BALLOON));
        WriteAppProfileInt(PROFILE_CLOSED_WARNING, 0);
    }
}

bool CVXClientDlg::eventFilter(QObject* watched, QEvent* event)
{
    // A new message on its way to the prompt: the history has changed.
    if (watched == m_promptWnd.get() && event->type() == port::PostedMessage::EventType()
        && static_cast<port::PostedMessage*>(event)->Message() == WM_SHOW_PROMPT)
        ShowTrayMenu();
    // The filter never consumes an event; each one goes on to the base class.
    return QDialog::eventFilter(watched, event);
}
