/*
 * The client's main window at work: the constructor only sets the class name, flags and a size
 * from the configuration, and DoModal then runs OnInitDialog, shows or minimises the window and
 * pumps a local event loop until the exit ends it, after which the window is hidden and destroyed.
 * OnInitDialog ties the window to the context, the tray, the four timers, the prompt window, the
 * message history and, when enabled, the message-centre thread. Other threads reach the window
 * only through posted messages, which event() hands to OnPostedMessage. Module pages are kept in a
 * map by id and in a list for layout below the navigation strip.
 */
#include "client/shell/app/VXClientDlg.h"

#include <algorithm>

#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>

#include "client/context/ClientContext.h"
#include "client/core/ClientConfig.h"
#include "client/core/FileHelper.h"
#include "client/core/btrace.h"
#include "client/download/DownloadDefs.h"
#include "client/download/LibraryPath.h"
#include "client/pages/MessageBox.h"
#include "client/pages/PageMakers.h"
#include "client/pages/PromptHTMLWnd.h"
#include "client/pages/WindowClass.h"
#include "client/platform/PlatformConst.h"
#include "client/platform/PublMan.h"
#include "client/shell/MsgPromptHtml.h"
#include "client/shell/PromptReceiver.h"
#include "client/shell/app/AboutDlg.h"
#include "client/shell/app/Reconcile.h"
#include "client/shell/app/UpdateCheck.h"
#include "port/PostedMessage.h"

namespace {

int MsgEnable()
{
    // Without a configuration the value is 1; only 0 makes OnInitDialog start the message-centre
    // thread.
    return g_pClientConfig ? g_pClientConfig->MsgEnable : 1;
}

} // namespace

CVXClientDlg::CVXClientDlg(CClientContext& context, St_MainWindowOptions options)
    : QDialog(nullptr)
    , m_context(context)
    , m_options(std::move(options))
    , m_history(GetMsgHistoryFolder())
    , m_hIcon(QString::fromLatin1(APP_ICON_RESOURCE))
    , m_timers(this, [this](int id) { OnTimer(id); })
{
    SetWindowClass(this, MAIN_WINDOW_CLASS);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    setSizeGripEnabled(true);
    setMinimumSize(MAIN_MIN_TRACK_SIZE, MAIN_MIN_TRACK_SIZE);
    // WM_CREATE: at (0, 0) with the configured size.
    const int width = g_pClientConfig ? g_pClientConfig->WndWidth : DEF_WND_WIDTH;
    const int height = g_pClientConfig ? g_pClientConfig->WndHeight : DEF_WND_HEIGHT;
    move(0, 0);
    // A configured size below the minimum is raised to it: a width of 300 becomes 400.
    resize(std::max(width, MAIN_MIN_TRACK_SIZE), std::max(height, MAIN_MIN_TRACK_SIZE));
}

CVXClientDlg::~CVXClientDlg()
{
    // DestroyWindow runs here only when OnInitDialog ran and DoModal has not already destroyed the
    // window.
    if (m_bCreated && !m_bDestroyed)
        DestroyWindow();
    // Only the page lists are emptied; the page widgets stay children of this window.
    RemoveAllPages();
    // The thread goes before the history it uses.
    m_pMsgThread.reset();
    if (m_promptReceiver)
        m_promptReceiver->Detach();
    m_promptWnd.reset();
    // The QPointer is null when the toolbar is already gone, and deleting null does nothing.
    delete m_toolbar.data();
}

int CVXClientDlg::DoModal(bool bShow)
{
    OnInitDialog();
    if (bShow)
        Restore();
    else if (!QSystemTrayIcon::isSystemTrayAvailable())
        showMinimized(); // no notification area: the task bar is the way back
    // The loop is skipped when the exit already ended it during OnInitDialog. m_pLoop points at
    // the loop only while exec runs, so anything that ends the loop must check it for null.
    if (!m_bLoopEnded) {
        QEventLoop loop;
        m_pLoop = &loop;
        loop.exec();
        m_pLoop = nullptr;
    }
    hide();
    DestroyWindow();
    emit loopEnded();
    return IDCANCEL;
}

void CVXClientDlg::OnInitDialog()
{
    // Set first, so the destructor destroys the window even if a later step throws.
    m_bCreated = true;
    setWindowIcon(m_hIcon);
    AddTrayIcon();
    // The context and the page shell point at this window before the toolbar and pages are built.
    m_context.m_pMainDlg = this;
    m_context.m_publMan.SetMainWindow(this);
    SetPageShell(this);
    SetCaption(m_context.m_strPlatformName);
    m_timers.SetTimer(TIMER_CHECK_PLAYERS, static_cast<int>(TimerPeriod(TIMER_CHECK_PLAYERS).count()));
    m_timers.SetTimer(TIMER_CHECK_SESSIONS, static_cast<int>(TimerPeriod(TIMER_CHECK_SESSIONS).count()));
    m_timers.SetTimer(TIMER_CLEANUP, static_cast<int>(TimerPeriod(TIMER_CLEANUP).count()));
    // One check at start, then one per TIMER_UPDATE_CHECK period.
    m_options.checkForUpdate ? m_options.checkForUpdate() : CheckForUpdate();
    m_timers.SetTimer(TIMER_UPDATE_CHECK, static_cast<int>(TimerPeriod(TIMER_UPDATE_CHECK).count()));
    if (PageMakers().makeToolbar)
        m_toolbar = PageMakers().makeToolbar(this);
    if (m_toolbar)
        m_toolbar->show();
    RecalcLayout();
    m_promptWnd = std::make_unique<CPromptHTMLWnd>();
    m_promptWnd->Create(QString(), this, QSize(), QString(), QString());
    m_promptWnd->SetPageMaker(&MakeMsgPromptHtml);
    // A new message reaches the prompt; the tray menu's history follows it.
    m_promptWnd->installEventFilter(this);
    m_promptReceiver = CPromptReceiver::Create(m_promptWnd.get());
    // The folder is created only when it has a name; the history loads either way.
    if (!m_history.GetFolder().isEmpty())
        QDir().mkpath(m_history.GetFolder());
    m_history.LoadAll();
    if (MsgEnable() == 0)
        StartMsgThread();
    // Built last, once the history and the thread state are known.
    ShowTrayMenu();
}

std::chrono::milliseconds CVXClientDlg::TimerPeriod(int id) const
{
    if (id == TIMER_CLEANUP) {
        const int seconds = g_pClientConfig ? g_pClientConfig->CleanUpPeriod : DEF_CLEANUP_PERIOD;
        // The cleanup period ignores timerPeriods and takes at least one second: CleanUpPeriod 0
        // gives 1 × 1000 = 1000 ms, and 3600 with a test cleanupSecond of 10 ms gives 36000 ms.
        return m_options.cleanupSecond * std::max(seconds, 1);
    }
    // An override wins; otherwise each id has its default, and any other id gets the update
    // period.
    const auto it = m_options.timerPeriods.find(id);
    if (it != m_options.timerPeriods.end())
        return it->second;
    switch (id) {
    case TIMER_CHECK_PLAYERS:
        return TIMER_CHECK_PLAYERS_PERIOD;
    case TIMER_CHECK_SESSIONS:
        return TIMER_CHECK_SESSIONS_PERIOD;
    default:
        return TIMER_UPDATE_CHECK_PERIOD;
    }
}

void CVXClientDlg::ResetCleanupTimer()
{
    m_timers.KillTimer(TIMER_CLEANUP);
    // SetTimer takes an int, so the period is capped: CleanUpPeriod 3000000 seconds is 3e9 ms and
    // becomes 2147483647.
    m_timers.SetTimer(TIMER_CLEANUP, static_cast<int>(std::min<std::int64_t>(TimerPeriod(TIMER_CLEANUP).count(), INT_MAX)));
}

void CVXClientDlg::OnTimer(int id)
{
    switch (id) {
    case TIMER_CHECK_PLAYERS:
        CheckAllPlayers(m_context.m_mapPlayers);
        break;
    case TIMER_CHECK_SESSIONS:
        m_context.m_publMan.CheckAllSessions();
        break;
    case TIMER_CLEANUP:
        // The cleanup is posted, so it runs through OnCleanupRequest like a request from any other
        // poster.
        port::PostMessage(this, WM_CLEANUP_REQUEST, WM_CLEANUP_RUN);
        break;
    case TIMER_UPDATE_CHECK:
        m_options.checkForUpdate ? m_options.checkForUpdate() : CheckForUpdate();
        break;
    default:
        break;
    }
}

bool CVXClientDlg::Restore()
{
    // A window on its way out is not shown again: the caller waits for the end instead.
    if (m_bExiting || m_bLoopEnded)
        return false;
    showNormal();
    raise();
    activateWindow();
    // The result is what the window really shows, not only that the calls were made.
    return isVisible();
}

void CVXClientDlg::SetCaption(const QString& platformName)
{
    setWindowTitle(LoadTableString(IDS_MAIN_CAPTION) + QLatin1String(" - ") + platformName);
}

QRect CVXClientDlg::GetWorkArea()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // With no screen at all the work area is an empty rectangle.
    return screen ? screen->availableGeometry() : QRect();
}

void CVXClientDlg::RecalcLayout()
{
    const QRect client = rect();
    int top = 0;
    if (m_toolbar) {
        const int height = g_pClientConfig ? g_pClientConfig->MainNavigateHeight : DEF_MAIN_NAVIGATE_HEIGHT;
        m_toolbar->setGeometry(0, 0, client.width(), height);
        top = height;
    }
    for (QWidget* page : m_arrPages)
        page->setGeometry(0, top, client.width(), std::max(client.height() - top, 0));
}

void CVXClientDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    RecalcLayout();
}

void CVXClientDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape do nothing (the dialog would close on them).
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

int CVXClientDlg::AddPage(int id, const QString& url, QWidget* page)
{
    // A repeated id returns 1 and changes nothing, not even the widget.
    if (m_mapPages.count(id))
        return 1;
    m_mapPages[id] = St_HtmlDialogInfo{url, page};
    // A module page is a child of this window, whatever kind of window its maker built.
    if (page && (page->isWindow() || page->parentWidget() != this)) {
        // setParent hides a widget, so its visibility is saved and put back.
        const bool visible = page->isVisible();
        page->setParent(this, Qt::Widget);
        page->setVisible(visible);
    }
    // A null page registers its id only; a widget under two ids is laid out once.
    if (page && std::find(m_arrPages.begin(), m_arrPages.end(), page) == m_arrPages.end()) {
        m_arrPages.push_back(page);
        RecalcLayout();
    }
    return 0;
}

int CVXClientDlg::SelectPage(int id)
{
    const auto it = m_mapPages.find(id);
    // An unknown id returns 1 and leaves the current page as it is.
    if (it == m_mapPages.end())
        return 1;
    QWidget* previous = nullptr;
    const auto current = m_mapPages.find(m_nCurPage);
    // The previous page is hidden only when it is a different widget, and only after the new one
    // is shown.
    if (current != m_mapPages.end() && current->second.wnd != it->second.wnd)
        previous = current->second.wnd;
    m_nCurPage = id;
    if (it->second.wnd)
        it->second.wnd->show();
    // The three local modules have no web content to load.
    if (id != MODULE_LOCAL_PAPERS && id != MODULE_DOWNLOADS && id != MODULE_SETTINGS && PageMakers().loadWebModule)
        PageMakers().loadWebModule(it->second.wnd, it->second.url);
    if (previous)
        previous->hide();
    if (m_toolbar && PageMakers().showSelectedModule)
        PageMakers().showSelectedModule(m_toolbar, id);
    return 0;
}

void CVXClientDlg::RemoveAllPages()
{
    m_mapPages.clear();
    m_arrPages.clear();
}

void CVXClientDlg::OnCommand(int id)
{
    if (id >= ID_HISTORY_FIRST && id <= ID_HISTORY_LAST) {
        // Ids 1024 to 1043 become history indexes 0 to 19: 1026 shows item 2.
        ShowHistoryItem(id - ID_HISTORY_FIRST);
        return;
    }
    switch (id) {
    case ID_MSGTHREAD_START:
        StartMsgThread();
        break;
    case ID_MSGTHREAD_STOP:
        StopMsgThread();
        break;
    case ID_MSGTHREAD_WAIT:
        WaitMsgThread();
        break;
    case ID_ABOUT:
        OnAbout();
        break;
    case ID_TRAY_EXIT:
    case ID_MENU_EXIT:
        OnExit();
        break;
    case ID_CONFIG:
        OnConfig();
        break;
    case ID_OPTION:
        OnOption();
        break;
    case ID_OPEN_ZUZARO:
        OnOpenZuzaro();
        break;
    case ID_HELP_URL:
        if (m_options.onHelp)
            m_options.onHelp();
        break;
    default:
        break;
    }
}

void CVXClientDlg::OnAbout()
{
    // An about box already open is brought forward instead of a second one.
    if (g_pOpenAboutDlg) {
        g_pOpenAboutDlg->raise();
        g_pOpenAboutDlg->activateWindow();
        return;
    }
    CAboutDlg about(this);
    // exec runs a nested loop; this call returns when the box closes.
    about.exec();
}

void CVXClientDlg::OnConfig()
{
    if (PageMakers().showConfigDialog)
        PageMakers().showConfigDialog();
    else
        TraceCall(__FILE__, __LINE__, "No settings page in this program");
}

void CVXClientDlg::OnOption()
{
    if (PageMakers().runOptionDialog)
        PageMakers().runOptionDialog(this);
    else
        TraceCall(__FILE__, __LINE__, "No option dialog in this program");
}

void CVXClientDlg::OnOpenZuzaro()
{
    // A running reader cannot be found here (it publishes no name); start the installed one.
    QString program;
    // The reader starts only when its path is known and the file is readable; otherwise the user
    // is told it is missing.
    if (GetZuzaroExePath(program) && IsFileReadable(program)) {
        const bool started = m_options.startProgram ? m_options.startProgram(program)
                                                    : QProcess::startDetached(program, {});
        if (!started)
            TraceCall(__FILE__, __LINE__, "The reader %s did not start", program);
        return;
    }
    PageMessageBox(this, LoadTableString(IDS_NO_ZUZARO));
}

int CVXClientDlg::ShowHistoryItem(int index)
{
    const int shown = ::ShowHistoryItem(m_history, index, m_promptReceiver.get());
    // A zero result rebuilds the tray menu from the history.
    if (!shown)
        ShowTrayMenu();
    return shown;
}

void CVXClientDlg::ReconcileLocalPapers()
{
    CLocalPaperLibrary& library = m_context.m_localLibrary;
    // A false result means nothing to write; otherwise the library is saved and loaded again, and
    // the tree is refilled only while the local paper page exists.
    if (!ReconcileLibraryDocument(library.GetDocument(), LibraryPaperFolder()))
        return;
    library.Save();
    library.Load();
    if (library.GetLocalPaperDlg() && PageMakers().fillLibraryTree)
        PageMakers().fillLibraryTree();
}

void CVXClientDlg::StartMsgThread()
{
    // The thread object is made once and restarted on later calls with the current server address,
    // empty without a configuration.
    if (!m_pMsgThread)
        m_pMsgThread = std::make_unique<CMsgCenterThread>(m_history, m_promptReceiver, m_options.msgCenter);
    // A thread still running is stopped and joined first.
    m_pMsgThread->Start(g_pClientConfig ? g_pClientConfig->ServerUrl : QString());
    ShowTrayMenu();
}

void CVXClientDlg::StopMsgThread()
{
    if (m_pMsgThread)
        m_pMsgThread->Stop();
}

void CVXClientDlg::WaitMsgThread()
{
    // A wait that times out is only traced; the menu is rebuilt either way.
    if (m_pMsgThread && !m_pMsgThread->Wait(m_options.msgThreadWait))
        TraceCall(__FILE__, __LINE__, "The message centre thread has not ended after %d ms",
                  static_cast<int>(m_options.msgThreadWait.count()));
    ShowTrayMenu();
}

bool CVXClientDlg::event(QEvent* event)
{
    if (event->type() == port::PostedMessage::EventType()) {
        // Posted messages are consumed here; every other event goes to QDialog.
        OnPostedMessage(static_cast<port::PostedMessage&>(*event));
        return true;
    }
    return QDialog::event(event);
}

void CVXClientDlg::OnPostedMessage(port::PostedMessage& message)
{
    switch (message.Message()) {
    case WM_EXIT_READY:
        OnExitReady(message.Payload<QString>());
        break;
    case WM_CLEANUP_REQUEST:
        OnCleanupRequest(message.WParam());
        break;
    case WM_CLEANUP_DONE:
        // Only a cleanup that finished reconciles the library with the folder.
        if (message.WParam() == CLEANUP_FINISHED_CODE)
            ReconcileLocalPapers();
        break;
    default:
        break;
    }
}

void CVXClientDlg::OnCleanupRequest(port::WPARAM wParam)
{
    // Any other request, a missing configuration or a disabled cleanup leaves it undone.
    if (wParam != WM_CLEANUP_RUN || !g_pClientConfig || g_pClientConfig->EnableCleanup == 0)
        return;
    // False means a cleanup already runs; the request is dropped, not queued.
    if (!m_context.m_localLibrary.StartCleanUp(g_pClientConfig->HoldingDays, this))
        TraceCallLevel(TRACELVL_CLEANUP, __FILE__, __LINE__, "A cleanup still runs; none started");
}

void CVXClientDlg::closeEvent(QCloseEvent* event)
{
    // Ignored so Qt does not hide the window itself; OnClose decides what a close does.
    event->ignore();
    OnClose();
}
