#pragma once

#include <memory>

#include <QObject>
#include <QStringList>

#include "client/shell/app/CmdLine.h"
#include "client/shell/app/HelpUrl.h"
#include "client/shell/app/ProxyCredentialsDlg.h"
#include "client/shell/app/VXClientDlg.h"
#include "client/shell/app/VXClientModule.h"

namespace port {
class InstanceLock;
class MainWindowRestore;
class TermSignalNotifier;
}
class CClientShell;

// What tests replace in a whole client run.
struct St_ClientOptions {
    St_MainWindowOptions window;
    UrlOpener openUrl;              // help (null: the desktop)
    ProxyCredentialsAsk proxyAsk;   // the proxy login (null: the dialog)
};

// The client program from its start to its exit code: start-up (InitInstance), the main
// window's loop, the exit step (ExitInstance). F1 anywhere opens the help. UI thread only.
class CVXClientApp final : public QObject {
    Q_OBJECT
public:
    explicit CVXClientApp(St_ClientOptions options = {});
    ~CVXClientApp() override;

    // Start-up, the main window's loop when this is a normal run; always false.
    bool InitInstance(const QStringList& arguments);
    // The exit step; the process's exit code.
    int ExitInstance();
    // F1 and ID_HELP_URL.
    void OnHelp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool RunRegistration();
    bool TakeInstanceLock();
    // Another instance holds the lock: brings its window forward (false), or, when it is ending,
    // waits for its lock and takes it (true).
    bool WaitForEndingInstance();
    // SIGTERM or SIGINT: the exit without its questions.
    void OnEndSignal(int signal);

    St_ClientOptions m_options;
    CVXClientCmdLine m_cmdInfo;
    CVXClientModule m_module;
    std::unique_ptr<port::InstanceLock> m_pInstanceLock;
    std::unique_ptr<port::MainWindowRestore> m_pRestore;
    std::unique_ptr<CClientShell> m_pShell;
    std::unique_ptr<CVXClientDlg> m_pMainWnd;
    std::unique_ptr<port::TermSignalNotifier> m_pEndSignals; // until the process ends
    bool m_bRestorePending = false;
    int m_nExitCode = EXIT_CODE_OK;
};

// The ".zqn" association for the player beside the program, written only when missing.
void RegisterFileAssociation();

// main(): the application objects, the start-up hooks and one CVXClientApp run.
int RunClient(int argc, char** argv, St_ClientOptions options = {});
