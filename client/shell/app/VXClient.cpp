#include "client/shell/app/VXClient.h"

#include <csignal>
#include <thread>

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QKeyEvent>
#include <QThread>

#include "client/context/ClientContext.h"
#include "client/core/ClientConfig.h"
#include "client/core/FileHelper.h"
#include "client/core/HttpWrap.h"
#include "client/core/btrace.h"
#include "client/pages/MessageBox.h"
#include "client/pages/PageProfile.h"
#include "client/pages/ResScheme.h"
#include "client/pages/lists/InstallListPages.h"
#include "client/pages/modules/ModulePages.h"
#include "client/platform/PublisherFiles.h"
#include "client/res/StringTable.h"
#include "client/shell/app/ClientShell.h"
#include "port/DataFolder.h"
#include "port/FileAssociation.h"
#include "port/QtTranslation.h"
#include "port/SingleInstance.h"
#include "port/TermSignals.h"

namespace {

// A first instance that has just taken the lock exports its window's Restore a moment later:
// a second start asks a few times before it tells the user.
constexpr int kRestoreTries = 5;
constexpr std::chrono::milliseconds kRestoreRetryDelay{200};

// The box of a per-user folder that cannot be created; shown on the UI thread only (the trace
// line stands alone elsewhere).
void ShowCreateDirFailed(const QString& /*folder*/)
{
    if (QThread::currentThread() != qApp->thread())
        return;
    PageMessageBox(nullptr, QString::fromUtf8(CREATE_DIR_FAILED_TEXT), QString::fromUtf8(CREATE_DIR_FAILED_CAPTION), MB_OK);
}

} // namespace

CVXClientApp::CVXClientApp(St_ClientOptions options)
    : m_options(std::move(options))
{
    // Every key of the UI thread passes here before its window (PreTranslateMessage).
    qApp->installEventFilter(this);
}

CVXClientApp::~CVXClientApp()
{
    qApp->removeEventFilter(this);
}

bool CVXClientApp::InitInstance(const QStringList& arguments)
{
    // 2. The per-user folder and the trace log with every level on.
    QString folder;
    GetAppDataSubDir(folder, APPDATA_SUBDIR);
    CreateSysLog(folder, SYSLOG_ALL_LEVELS);
    // 3.
    m_cmdInfo.Parse(arguments);
    // 4. The class objects and the bus name.
    const bool connected = m_module.Connect(QDBusConnection::sessionBus());
    if (!connected && m_cmdInfo.m_nAction == CVXClientCmdLine::Action::Normal) {
        m_nExitCode = EXIT_CODE_FAILED;
        return false;
    }
    if (connected && !m_module.RegisterClassObjects()) {
        TraceCall(__FILE__, __LINE__, "The class objects cannot be registered; the client ends");
        m_nExitCode = EXIT_CODE_FAILED;
        return false;
    }
    // 5.
    RegisterFileAssociation();
    // 6.
    if (m_cmdInfo.m_nAction != CVXClientCmdLine::Action::Normal)
        return RunRegistration();
    // 7.
    if (!TakeInstanceLock())
        return false;
    // 9-13. The profile is the "Lumapost Client/1.0" key of the registry files.
    MigratePublisherIni();
    CClientContext* context = CClientContext::GetInstance();
    m_pShell = std::make_unique<CClientShell>(*context);
    context->m_localLibrary.Load();
    context->LoadServerList();
    context->m_fileDnMan.Init();
    // 14. The window class is set by the window itself; 15. no skin library here.
    // 16. The pages of the program, before the main window.
    InstallModulePages();
    InstallListPages();
    St_MainWindowOptions windowOptions = m_options.window;
    if (!windowOptions.onHelp)
        windowOptions.onHelp = [this] { OnHelp(); };
    if (!windowOptions.onExitDecided)
        windowOptions.onExitDecided = [this] { m_module.RevokeClassObjects(); };
    m_pMainWnd = std::make_unique<CVXClientDlg>(*context, std::move(windowOptions));
    // The session's end (logout, shutdown) and Ctrl-C take the exit's own way out.
    m_pEndSignals = std::make_unique<port::TermSignalNotifier>([this](int signal) { OnEndSignal(signal); });
    if (!m_pEndSignals->IsInstalled())
        TraceCall(__FILE__, __LINE__, "SIGTERM and SIGINT cannot be taken; they end the client at once");
    m_pMainWnd->DoModal(!m_cmdInfo.StartsHidden() || m_bRestorePending);
    // 17.
    m_pRestore.reset();
    m_pMainWnd.reset();
    return false;
}

bool CVXClientApp::RunRegistration()
{
    QString error;
    const bool unregister = m_cmdInfo.m_nAction == CVXClientCmdLine::Action::Unregister;
    const bool done = unregister ? CVXClientModule::UnregisterServer(&error)
                                 : CVXClientModule::RegisterServer(port::ProgramPath(), &error);
    if (!done) {
        TraceCall(__FILE__, __LINE__, "%s failed: %s", QLatin1String(unregister ? "Unregistration" : "Registration"), error);
        m_nExitCode = EXIT_CODE_FAILED;
    }
    return false;
}

bool CVXClientApp::TakeInstanceLock()
{
    m_pInstanceLock = std::make_unique<port::InstanceLock>();
    if (!m_pInstanceLock->TryLock() && !WaitForEndingInstance()) {
        m_pInstanceLock.reset();
        return false;
    }
    m_pRestore = std::make_unique<port::MainWindowRestore>([this] {
        if (m_pMainWnd)
            return m_pMainWnd->Restore();
        // The window is on its way: it starts shown.
        m_bRestorePending = true;
        return true;
    });
    return true;
}

bool CVXClientApp::WaitForEndingInstance()
{
    // The first instance (queued behind us after a start race) takes the name over.
    m_module.ReleaseName();
    std::optional<bool> shown;
    for (int i = 0; i < kRestoreTries && !shown; ++i) {
        if (i)
            std::this_thread::sleep_for(kRestoreRetryDelay);
        shown = port::RestoreFirstInstance();
    }
    if (shown == false) {
        // The first instance is ending: this start runs once it has let the lock go.
        if (m_pInstanceLock->TryLock(INSTANCE_LOCK_WAIT)) {
            m_module.RequestName();
            return true;
        }
        TraceCall(__FILE__, __LINE__, "The ending instance still holds the lock after %d ms",
                  static_cast<int>(INSTANCE_LOCK_WAIT.count()));
    }
    if (shown != true) {
        TraceCall(__FILE__, __LINE__, "Another instance holds the lock but shows no window");
        PageMessageBox(nullptr, LoadTableString(IDS_ALREADY_RUNNING));
    }
    return false;
}

int CVXClientApp::ExitInstance()
{
    // 1. No more objects are made; the server goes before the context its objects use.
    m_module.RevokeClassObjects();
    m_module.Term();
    // 2.
    CancelProxyCredentialPrompts();
    m_pShell.reset();
    if (g_pClientContext.load())
        CClientContext::DestroyInstance();
    // 3.
    m_pInstanceLock.reset();
    // 4.
    ReleaseSysLog();
    return m_nExitCode;
}

void CVXClientApp::OnEndSignal(int signal)
{
    TraceCall(__FILE__, __LINE__, "%s: the client ends", QLatin1String(signal == SIGINT ? "SIGINT" : "SIGTERM"));
    if (m_pMainWnd)
        m_pMainWnd->OnExit(false);
}

void CVXClientApp::OnHelp()
{
    OpenHelpUrl(g_pClientConfig ? g_pClientConfig->HelpUrl : QString(), m_pMainWnd.get(), m_options.openUrl);
}

bool CVXClientApp::eventFilter(QObject* watched, QEvent* event)
{
    // F1 is the help, wherever the focus is.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1
        && watched->isWidgetType()) {
        OnHelp();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void RegisterFileAssociation()
{
    if (port::IsZqnAssociationPresent())
        return;
    const QString folder = port::ProgramFolder();
    if (!port::WriteZqnAssociation(folder + QLatin1String(PLAYER_PROGRAM_NAME), folder + QLatin1String(PLAYER_ICON_NAME)))
        TraceCall(__FILE__, __LINE__, "The .zqn association could not be written whole");
}

int RunClient(int argc, char** argv, St_ClientOptions options)
{
    // The pages' schemes exist before the application object.
    RegisterPageSchemes();
    QApplication application(argc, argv);
    // The client ends through its exit commands, not with its last window.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(APP_ICON_RESOURCE)));
    HttpInstallXmlUrlLoader();
    InstallProxyCredentialsPrompt(options.proxyAsk);
    InstallStringTable();
    SetCreateDirFailedPrompt(&ShowCreateDirFailed);
    port::InstallChineseQtTranslation(application);
    int exitCode = EXIT_CODE_FAILED;
    {
        CVXClientApp app(std::move(options));
        app.InitInstance(QApplication::arguments().mid(1));
        exitCode = app.ExitInstance();
    }
    // No loop runs any more: the pages left (a toast, pages on their way out) go before the
    // page profile, which the application object owns.
    DeleteRemainingPages();
    RemoveProxyCredentialsPrompt();
    SetCreateDirFailedPrompt(nullptr);
    return exitCode;
}
