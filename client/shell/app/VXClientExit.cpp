// The main window's exit sequence and the end of its window.

#include <QEventLoop>
#include <QSystemTrayIcon>
#include <QTimer>

#include "client/context/ClientContext.h"
#include "client/core/ClientConfig.h"
#include "client/core/FileHelper.h"
#include "client/core/btrace.h"
#include "client/pages/MessageBox.h"
#include "client/pages/PageMakers.h"
#include "client/pages/PagesDef.h"
#include "client/platform/PlatformConst.h"
#include "client/platform/PublMan.h"
#include "client/shell/PromptReceiver.h"
#include "client/shell/app/AppProfile.h"
#include "client/shell/app/ProxyCredentialsDlg.h"
#include "client/shell/app/VXClientDlg.h"

void CVXClientDlg::OnExit(bool bAsk)
{
    if (m_bExitStarted) {
        // The session ends while the exit is still undecided: its open question counts as
        // confirmed. A command during the exit is ignored.
        if (!bAsk && !m_bExiting) {
            m_bEndRequested = true;
            CloseExitQuestion();
        }
        return;
    }
    m_bExitStarted = true;
    m_bEndRequested = !bAsk;
    if (GetAppProfileInt(PROFILE_CONFIRM_CLOSE, 1) == 0 && !m_bEndRequested) {
        // Without an exit dialog in the program the exit goes on as confirmed.
        const int answer = AskExitQuestion([this] {
            return PageMakers().runExitDialog ? PageMakers().runExitDialog(this) : IDOK;
        });
        if (answer == IDCANCEL && !m_bEndRequested) {
            m_bExitStarted = false;
            return;
        }
    }
    CheckAllPlayers(m_context.m_mapPlayers);
    if (!m_context.m_mapPlayers.empty() && !m_bEndRequested) {
        AskExitQuestion([this] { return PageMessageBox(this, LoadTableString(IDS_PLAYERS_RUNNING)); });
        if (!m_bEndRequested) {
            m_bExitStarted = false;
            return;
        }
    }
    // No player makes a new object during the logout wait below.
    if (m_options.onExitDecided)
        m_options.onExitDecided();
    hide();
    NotifyTrayIcon(NIM_DELETE, QString(), QString());
    // No thread waits for a proxy login from now on: their channels are stopped below.
    CancelProxyCredentialPrompts();

    m_context.m_fileDnMan.Shutdown();
    m_context.m_localLibrary.Save();
    if (m_context.m_platformManager.Detach() == 0)
        port::PostMessage(this, WM_EXIT_READY);
    // Players still registered at the session's end hear their publisher's logout and lose it:
    // the home platform's channel closes whoever held it.
    if (m_bEndRequested)
        m_context.m_publMan.EndAllSessions(m_context.m_mapPlayers);
    // The platform's logout gets a bounded time.
    QTimer::singleShot(m_options.exitBound, this, [this] {
        if (m_bLoopEnded)
            return;
        TraceCall(__FILE__, __LINE__, "No end of the platform's channel within %d ms; the client ends",
                  static_cast<int>(m_options.exitBound.count()));
        EndLoop();
    });
    m_bExiting = true;
    if (g_pClientConfig && g_pClientConfig->MsgEnable == 0)
        StopMsgThread();
}

int CVXClientDlg::AskExitQuestion(const std::function<int()>& ask)
{
    m_bAsking = true;
    const int answer = ask();
    m_bAsking = false;
    return answer;
}

void CVXClientDlg::CloseExitQuestion()
{
    if (!m_bAsking)
        return;
    // The exit's questions are modal children of this window.
    for (QDialog* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
        if (dialog->isModal() && dialog->isVisible())
            dialog->done(QDialog::Accepted);
    }
}

void CVXClientDlg::OnExitReady(const QString* publisherId)
{
    if (!m_bExiting)
        return;
    // Only the exit's own post or the home publisher's close ends the loop.
    if (publisherId && *publisherId != m_context.m_platformManager.GetPublisherID())
        return;
    EndLoop();
    m_bExiting = false;
}

void CVXClientDlg::EndLoop()
{
    m_bLoopEnded = true;
    if (m_pLoop)
        m_pLoop->exit(IDCANCEL);
}

void CVXClientDlg::DestroyWindow()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    m_timers.KillAll();
    OnDestroy();
}

void CVXClientDlg::OnDestroy()
{
    if (g_pClientConfig) {
        const QRect normal = (isMaximized() || isMinimized()) ? normalGeometry() : geometry();
        if (normal.isValid()) {
            g_pClientConfig->WndWidth = normal.width();
            g_pClientConfig->WndHeight = normal.height();
        }
    }
    NotifyTrayIcon(NIM_DELETE, QString(), QString());
    if (g_pClientConfig && g_pClientConfig->MsgEnable == 0)
        WaitMsgThread();
    if (m_context.m_pMainDlg == this)
        m_context.m_pMainDlg = nullptr;
    m_context.m_publMan.SetMainWindow(nullptr);
    if (GetPageShell() == this)
        SetPageShell(nullptr);
    delete m_pTray;
    m_pTray = nullptr;
}
