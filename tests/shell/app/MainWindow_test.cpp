// labels: gui dbus
// timeout: 300
// lock: desktop_bus keyring

// The main window in this process, over the client context: its tray icon through the fake
// status-notifier host, the close box's balloon, its timers with short periods against the
// sample publisher and the stand-in updater, the exit sequence's cases, the settings menu, the
// reader and the screenshots of the window and the about box.

#include <QAction>
#include <QApplication>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpression>
#include <QLabel>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <thread>

#include "client/context/ClientContext.h"
#include "client/core/ClientConfig.h"
#include "client/core/HttpWrap.h"
#include "client/core/XmlHelper.h"
#include "client/download/LibraryPath.h"
#include "client/pages/DHtmlDialogEx.h"
#include "client/pages/PageBridge.h"
#include "client/pages/MessageBox.h"
#include "client/pages/PageMakers.h"
#include "client/pages/PagesDef.h"
#include "client/pages/ResScheme.h"
#include "client/pages/lists/InstallListPages.h"
#include "client/pages/modules/ModulePages.h"
#include "client/pages/script/ActivexDefs.h"
#include "client/pages/script/LumapostActivex.h"
#include "client/platform/LoginInfo.h"
#include "client/platform/PlatformConst.h"
#include "client/res/StringTable.h"
#include "client/shell/app/AboutDlg.h"
#include "client/shell/app/ClientShell.h"
#include "client/shell/app/VXClientDlg.h"
#include "client/shell/app/VXClientModule.h"
#include "port/DataFolder.h"
#include "port/PostedMessage.h"
#include "port/Registry.h"
#include "tests/support/EventWait.h"
#include "tests/support/Peer.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPlayer.h"
#include "tests/support/XSession.h"
#include "tests/support/XdgSandbox.h"
#include "tests/shell/app/ClientWorld.h"

namespace {

using namespace std::chrono_literals;
using namespace apptest;

// The pages' schemes go before the application object.
const bool kSchemes = (RegisterPageSchemes(), true);
// Installed during static initialisation, before main, like the schemes above.
auto* const kGui = testsupport::GuiTestEnvironment::Install();

// The context goes before the application object (its threads stop, its settings are saved).
class WorldTeardown final : public testing::Environment {
public:
    void TearDown() override
    {
        // This reverses ClientWorld's construction: module, shell, context, trace log, then the
        // publisher and desktop peers.
        ClientWorld& world = ClientWorld::Get();
        world.module.Term();
        world.shell.reset();
        CClientContext::DestroyInstance();
        ReleaseSysLog();
        world.m_publisher.reset();
        world.m_desktop.reset();
    }
};
// gtest takes ownership of the environment it is given.
auto* const kWorldTeardown = testing::AddGlobalTestEnvironment(new WorldTeardown);

// Replaces the message box with a hook that records each text and returns answer, IDOK by default;
// the destructor clears the hook, so one recorder per scope.
struct BoxRecorder {
    std::vector<QString> texts;
    int answer = IDOK;
    BoxRecorder()
    {
        SetMessageBoxHook([this](const QString& text, const QString&, unsigned) {
            texts.push_back(text);
            return answer;
        });
    }
    ~BoxRecorder() { SetMessageBoxHook({}); }
};

// Runs the window's loop with its start and the given steps; true when the loop ended.
bool RunLoop(CVXClientDlg& window, bool show, const std::function<void()>& steps)
{
    bool ended = false;
    QObject::connect(&window, &CVXClientDlg::loopEnded, [&] { ended = true; });
    // A zero-delay timer queues the steps so they run inside DoModal's loop once it has started;
    // ended is set only if loopEnded fires before DoModal returns.
    QTimer::singleShot(0, &window, steps);
    window.DoModal(show);
    return ended;
}

// Counts the ready messages of an exit that reach the window: the exit's own (no publisher)
// and the home platform's.
class CReadyWatch final : public QObject {
public:
    CReadyWatch(CVXClientDlg& window, ClientWorld& world)
        : m_window(window)
        , m_world(world)
    {
        window.installEventFilter(this);
    }
    ~CReadyWatch() override { m_window.removeEventFilter(this); }
    int ready = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == port::PostedMessage::EventType()) {
            auto* message = static_cast<port::PostedMessage*>(event);
            const QString* publisher = message->Payload<QString>();
            if (message->Message() == WM_EXIT_READY
                && (!publisher || *publisher == m_world.context->m_platformManager.GetPublisherID()))
                ++ready;
        }
        return false;
    }

private:
    CVXClientDlg& m_window;
    ClientWorld& m_world;
};

constexpr char kExitBoundLine[] = "No end of the platform's channel";

// Runs an exit through the window's loop and expects it to end by its own rule: a ready message
// reached the window and the bound did not end it.
void ExpectExitEndsByItsRule(ClientWorld& world, CVXClientDlg& window, bool show, const std::function<void()>& steps)
{
    // The trace accumulates over the whole process, so bound lines are counted beforehand and only
    // new ones compared.
    const qsizetype bounded = world.Trace().count(QLatin1String(kExitBoundLine));
    CReadyWatch watch(window, world);
    const bool ended = RunLoop(window, show, steps);
    EXPECT_TRUE(ended);
    EXPECT_GE(watch.ready, 1) << "no ready message";
    EXPECT_EQ(world.Trace().count(QLatin1String(kExitBoundLine)), bounded) << "the bound ended the exit";
}

// A script's value in a page's own world; invalid when no answer came.
QVariant RunScript(QWebEnginePage* page, const QString& script)
{
    // The answer is held in shared storage so that a callback arriving after WaitFor gives up
    // writes to live memory, not to a dead stack frame.
    auto out = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [out](const QVariant& v) { *out = v; });
    testsupport::WaitFor([&] { return out->has_value(); });
    return out->value_or(QVariant());
}

// Polls the host until it lists an item and returns the first; empty when none appears in time.
QString OurItem(ClientWorld& world)
{
    QString item;
    testsupport::WaitFor([&] {
        const QStringList items = world.Control("Items");
        item = items.isEmpty() ? QString() : items.front();
        return !item.isEmpty();
    });
    return item;
}

TEST(MainWindow, TrayActivateRestoresAndTheMenuFollowsMsgEnable)
{
    ClientWorld& world = ClientWorld::Get();
    CVXClientDlg window(*world.context, world.Options());
    window.OnInitDialog();
    // The title is a fixed prefix plus the publisher name written into server.xml.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("览讯通 - ") + QString::fromUtf8(kPublisherName));
    const QString item = OurItem(world);
    ASSERT_FALSE(item.isEmpty()) << "the tray icon did not register";
    EXPECT_FALSE(window.isVisible());

    // MsgEnable 1: neither the reader nor the history.
    EXPECT_EQ(world.Control("MenuLabels", {item}).replaceInStrings(QRegularExpression(u"^\\d+\\t"_qs), QString()),
              (QStringList{u"关于(_A)"_qs, u"-"_qs, u"选项(_C)..."_qs, u"-"_qs, u"退出(_X)"_qs}));
    // With MsgEnable 0, rebuilding the menu adds three entries, from five to eight.
    g_pClientConfig->MsgEnable = 0;
    window.ShowTrayMenu();
    EXPECT_EQ(world.Control("MenuLabels", {item}).replaceInStrings(QRegularExpression(u"^\\d+\\t"_qs), QString()),
              (QStringList{u"关于(_A)"_qs, u"-"_qs, u"打开Orvik Zuzaro(_R)"_qs, u"消息历史记录(_M)"_qs, u"历史记录为空"_qs,
                           u"选项(_C)..."_qs, u"-"_qs, u"退出(_X)"_qs}));
    // Restored because the other tests rely on ClientWorld's setting of 1.
    g_pClientConfig->MsgEnable = 1;
    window.ShowTrayMenu();

    EXPECT_EQ(world.ControlText("Activate", {item, 0, 0}), QString());
    EXPECT_TRUE(testsupport::WaitFor([&] { return window.isVisible(); })) << "Activate did not restore the window";

    // The tray comes back when the host restarts.
    world.RestartDesktop();
    // A non-empty item list after the restart shows the icon registered again with the new host.
    EXPECT_TRUE(testsupport::WaitFor([&] { return !world.Control("Items").isEmpty(); })) << "not registered again";
    window.DestroyWindow();
}

TEST(MainWindow, TheCloseBoxHidesAndShowsTheBalloonOnlyTheFirstTime)
{
    ClientWorld& world = ClientWorld::Get();
    // Deleting the value makes the first close behave as on a fresh profile; afterwards the value
    // is 0.
    port::DeleteProfileValue(QString::fromLatin1(CLIENT_PROFILE_KEY), {}, QStringLiteral("ClosedWarning"));
    CVXClientDlg window(*world.context, world.Options());
    window.OnInitDialog();
    ASSERT_FALSE(OurItem(world).isEmpty());
    // Clears the host's notifications so only this test's are counted.
    world.Control("Reset");
    // Two rounds: each close hides the window, but only the first should raise the balloon.
    for (int round = 0; round < 2; ++round) {
        window.Restore();
        ASSERT_TRUE(testsupport::WaitFor([&] { return window.isVisible(); }));
        window.close();
        EXPECT_FALSE(window.isVisible());
    }
    QStringList notes;
    ASSERT_TRUE(testsupport::WaitFor([&] { return !(notes = world.Control("Notifications")).isEmpty(); }));
    // Events are processed and the list read again, so a late second notification would still be
    // caught before checking for exactly one.
    QCoreApplication::processEvents();
    notes = world.Control("Notifications");
    ASSERT_EQ(notes.size(), 1) << notes.join(u'\n').toStdString();
    const QJsonObject note = QJsonDocument::fromJson(notes[0].toUtf8()).object();
    EXPECT_EQ(note.value(u"summary"_qs).toString(), u"览讯通 1.0"_qs);
    EXPECT_EQ(note.value(u"body"_qs).toString(), u"览讯通仍在运行中\n若想关闭提示，请单击此处"_qs);
    EXPECT_EQ(port::GetProfileInt(QString::fromLatin1(CLIENT_PROFILE_KEY), {}, u"ClosedWarning", 1), 0);
    window.DestroyWindow();
}

TEST(MainWindow, TimersCheckSessionsAndRunTheUpdater)
{
    ClientWorld& world = ClientWorld::Get();
    // A logged-in session is needed for the session check to post "check" to the publisher.
    ASSERT_TRUE(world.Bind(true));
    QFile::remove(world.updaterLog);
    St_MainWindowOptions options = world.Options();
    options.timerPeriods = {{TIMER_CHECK_SESSIONS, 50ms}, {TIMER_UPDATE_CHECK, 50ms}};
    // With 50 ms timer periods and a 1 ms cleanup second, several runs fit in the test's waits.
    options.cleanupSecond = 1ms;
    g_pClientConfig->CleanUpPeriod = MIN_TIMER_PERIOD_SECONDS;
    g_pClientConfig->UpgradeParam = u"/p 参数"_qs;
    CVXClientDlg window(*world.context, options);
    window.OnInitDialog();
    // At start, and again on timer 4.
    EXPECT_TRUE(ReadText(world.updaterLog).startsWith(u"/p 参数\n"_qs));
    EXPECT_TRUE(testsupport::WaitFor([&] { return ReadText(world.updaterLog).count(u'\n') >= 3; }));
    EXPECT_TRUE(testsupport::WaitFor([&] { return world.Posted("check"); })) << "no session check reached the publisher";
    EXPECT_TRUE(window.IsTimerActive(TIMER_CHECK_PLAYERS) && window.IsTimerActive(TIMER_CLEANUP));

    // EnableCleanup 0: the cleanup timer starts nothing; 1: a run reconciles the library.
    const QString papers = g_pClientConfig->MyPaperPath;
    // The entry's local file is never written, so a cleanup run has something to remove.
    WriteFile(papers + QStringLiteral("/MyPapers.xml"),
              "<root><paperList><item><paperID>A</paperID><fileList><item><date>1</date><localFile>A/gone.zqn</localFile>"
              "</item></fileList></item></paperList></root>");
    world.context->m_localLibrary.Load();
    const auto papersLeft = [&] {
        return SelectNodes(u"//root/paperList/item", world.context->m_localLibrary.GetDocument()).size();
    };
    ASSERT_EQ(papersLeft(), 1u);
    // An always-false predicate turns WaitFor into a 300 ms pause; with EnableCleanup 0 the entry
    // must survive it.
    testsupport::WaitFor([] { return false; }, 300ms); // several cleanup periods pass
    EXPECT_FALSE(world.context->m_localLibrary.IsCleanUpRunning());
    EXPECT_EQ(papersLeft(), 1u);
    g_pClientConfig->EnableCleanup = 1;
    EXPECT_TRUE(testsupport::WaitFor([&] { return papersLeft() == 0; })) << "no cleanup run reconciled the library";
    // Reset so later tests see ClientWorld's value.
    g_pClientConfig->EnableCleanup = 0;
    window.DestroyWindow();
}

// Packs six strings into one bus structure; the first four repeat the server.xml entry written by
// ClientWorld.
QVariant RegInfo()
{
    QDBusArgument arg;
    arg.beginStructure();
    for (const QString& field : {QString::fromLatin1(kPublisherId), QString::fromUtf8(kPublisherName),
                                 ClientWorld::Get().m_publisher->Value(QStringLiteral("capability")),
                                 QStringLiteral("2008-1-1 0:0:0"), QStringLiteral("P1"), QStringLiteral("2008-05-01")})
        arg << field;
    arg.endStructure();
    return QVariant::fromValue(arg);
}

TEST(MainWindow, ExitIsRefusedWhileCancelledOrWhileAPlayerIsRegistered)
{
    ClientWorld& world = ClientWorld::Get();
    ASSERT_TRUE(world.Bind(false));
    St_MainWindowOptions options = world.Options();
    int decided = 0; // the bus classes stay served while the exit is not decided
    options.onExitDecided = [&] { ++decided; };
    CVXClientDlg window(*world.context, options);
    window.OnInitDialog();
    BoxRecorder boxes;

    // "ConfirmClose" 0 asks the exit dialog; its Cancel keeps the client running.
    port::WriteProfileInt(QString::fromLatin1(CLIENT_PROFILE_KEY), {}, u"ConfirmClose", 0);
    int asked = 0;
    PageMakers().runExitDialog = [&](QWidget*) {
        ++asked;
        return IDCANCEL;
    };
    window.OnExit();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(window.IsExiting());
    EXPECT_TRUE(window.TrayIcon()->isVisible());
    PageMakers().runExitDialog = {};
    port::WriteProfileInt(QString::fromLatin1(CLIENT_PROFILE_KEY), {}, u"ConfirmClose", 1);

    // A player registered through the bus: message 1021, the client runs on.
    testsupport::TestPlayer player;
    const QString path = player.CreateInstance(QStringLiteral("PlayerStub"));
    ASSERT_FALSE(path.isEmpty()) << player.LastError().toStdString();
    const auto registered = player.CallHr(path, QStringLiteral("com.norvale.ZQNClient.IPlayerStub"),
                                          QStringLiteral("RegisterPlayer"), {RegInfo(), 0u});
    // Registration must return S_OK and leave exactly one entry in the context's player map.
    ASSERT_TRUE(registered.error.isEmpty() && registered.hr == S_OK) << registered.error.toStdString() << registered.hr;
    ASSERT_EQ(world.context->m_mapPlayers.size(), 1u);
    // With ConfirmClose 1 the exit reaches the player check, which shows one box and refuses.
    window.OnExit();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], LoadTableString(IDS_PLAYERS_RUNNING));
    EXPECT_FALSE(window.IsExiting());
    EXPECT_TRUE(window.TrayIcon()->isVisible());
    player.CallHr(path, QStringLiteral("com.norvale.ZQNClient.IPlayerStub"), QStringLiteral("UnRegisterPlayer"));
    player.Release(path);
    EXPECT_TRUE(world.context->m_mapPlayers.empty());
    // Neither refused exit was decided, so the bus classes were never revoked.
    EXPECT_EQ(decided, 0);
    window.DestroyWindow();
}

TEST(MainWindow, SettingsPageCommandsStartAndStopTheMessageCentre)
{
    ClientWorld& world = ClientWorld::Get();
    // The message thread gets a port taken from FreeTcpPort.
    g_pClientConfig->ServerUrl = QStringLiteral("http://127.0.0.1:%1/feed").arg(testsupport::FreeTcpPort());
    CVXClientDlg window(*world.context, world.Options());
    window.OnInitDialog();
    EXPECT_FALSE(window.IsMsgThreadRunning()); // MsgEnable 1
    window.SendCommand(ID_MSGTHREAD_START);
    EXPECT_TRUE(window.IsMsgThreadRunning());
    window.SendCommand(ID_MSGTHREAD_STOP);
    // STOP asks the thread to end and WAIT follows it; the flag is still polled until it clears.
    window.SendCommand(ID_MSGTHREAD_WAIT);
    EXPECT_TRUE(testsupport::WaitFor([&] { return !window.IsMsgThreadRunning(); }));
    window.DestroyWindow();
}

TEST(MainWindow, ExitWhileAnotherPublisherClosesWaitsForTheHomePlatform)
{
    ClientWorld& world = ClientWorld::Get();
    ASSERT_TRUE(world.Bind(true));
    // The held reply keeps the logout open until Release, so the exit stays pending.
    world.Script("loginService", R"([{"hold": true}])");
    CVXClientDlg window(*world.context, world.Options());
    // The size is checked afterwards in the config the exit saved.
    window.resize(700, 500);
    ExpectExitEndsByItsRule(world, window, true, [&] {
        window.OnExit();
        EXPECT_TRUE(window.IsExiting());
        // Another publisher's channel closes: the exit goes on waiting.
        port::PostMessageWith(&window, WM_EXIT_READY, 0, QStringLiteral("Other"));
        QTimer::singleShot(100, &window, [&] {
            EXPECT_TRUE(window.IsExiting());
            // Releasing the held logout lets the home platform's ready message end the exit.
            world.Release();
        });
    });
    EXPECT_TRUE(world.Posted("logout"));
    EXPECT_EQ(g_pClientConfig->WndWidth, 700);
    EXPECT_EQ(g_pClientConfig->WndHeight, 500);
    // The exit also saved the download task list and cleared the context's pointer to the main
    // window.
    EXPECT_TRUE(QFileInfo::exists(g_pClientConfig->MyCachePath + QStringLiteral("/TaskInfo.xml")));
    EXPECT_EQ(world.context->m_pMainDlg, nullptr);
}

TEST(MainWindow, AStalledLogoutEndsTheExitAtTheBound)
{
    ClientWorld& world = ClientWorld::Get();
    ASSERT_TRUE(world.Bind(true));
    // The stalled logout reply means the exit has to end at the 500 ms bound.
    world.Script("loginService", R"([{"stall": 30}])");
    St_MainWindowOptions options = world.Options();
    options.exitBound = 500ms;
    CVXClientDlg window(*world.context, options);
    EXPECT_TRUE(RunLoop(window, true, [&] {
        window.OnExit();
        // A second start meanwhile: the closing window is not shown again.
        EXPECT_FALSE(window.Restore());
        EXPECT_FALSE(window.isVisible());
    }));
    // The same holds once the loop has ended.
    EXPECT_FALSE(window.Restore());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(testsupport::WaitFor([&] { return world.Trace().contains(QLatin1String(kExitBoundLine)); }));
}

TEST(MainWindow, ExitWithoutABoundPublisherEndsAtOnce)
{
    ClientWorld& world = ClientWorld::Get();
    // With no publisher bound, the exit posts its own ready message with no payload, which
    // CReadyWatch counts.
    world.context->m_platformManager.Detach();
    St_MainWindowOptions options = world.Options();
    int decided = 0;
    options.onExitDecided = [&] { ++decided; };
    CVXClientDlg window(*world.context, options);
    ExpectExitEndsByItsRule(world, window, false, [&] { window.OnExit(); });
    EXPECT_EQ(decided, 1) << "the bus classes are revoked once the exit is decided";
}

TEST(MainWindow, SettingsMenuAtTheCursorReachesTheHelp)
{
    ClientWorld& world = ClientWorld::Get();
    CVXClientDlg window(*world.context, world.Options());
    window.OnInitDialog();
    // The menu is asked for at (-1, -1), which places it at the cursor; the check allows 40 pixels
    // of Manhattan distance.
    QCursor::setPos(300, 200);
    QPoint shownAt;
    // The popup must be active when this fires; it picks the help action and presses Return to
    // close the menu through it.
    QTimer::singleShot(200, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        shownAt = menu->pos();
        for (QAction* action : menu->actions())
            if (action->text() == u"帮助(&H)"_qs)
                menu->setActiveAction(action);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(menu, &enter);
    });
    const int helps = world.helps;
    EXPECT_EQ(window.ShowSystemPopupMenu(u"systemsetting"_qs, -1, -1), 0);
    EXPECT_EQ(world.helps, helps + 1);
    EXPECT_LE((shownAt - QPoint(300, 200)).manhattanLength(), 40) << shownAt.x() << "," << shownAt.y();
    // Any other type shows nothing.
    EXPECT_EQ(window.ShowSystemPopupMenu(u"other"_qs, -1, -1), 0);
    window.DestroyWindow();
}

TEST(MainWindow, ReaderStartsWhenInstalledElseMessage107)
{
    ClientWorld& world = ClientWorld::Get();
    std::vector<QString> started;
    St_MainWindowOptions options = world.Options();
    // The hook records the program instead of launching it.
    options.startProgram = [&](const QString& program) {
        started.push_back(program);
        return true;
    };
    CVXClientDlg window(*world.context, options);
    const QByteArray path = qgetenv("PATH");
    const QString bin = world.sandbox.Path(QStringLiteral("bin"));
    WriteFile(bin + QStringLiteral("/OrvZuzaro"), "#!/bin/sh\n");
    QFile::setPermissions(bin + QStringLiteral("/OrvZuzaro"), QFile::ReadOwner | QFile::ExeOwner);
    BoxRecorder boxes;
    // PATH first holds only the sandbox bin with an executable file, so it is found; then a folder
    // that is never created, so the reader is not found and one box is shown.
    qputenv("PATH", QFile::encodeName(bin));
    window.OnOpenZuzaro();
    qputenv("PATH", QFile::encodeName(world.sandbox.Path(QStringLiteral("none"))));
    window.OnOpenZuzaro();
    // The original PATH is restored before any check can fail.
    qputenv("PATH", path);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], bin + QStringLiteral("/OrvZuzaro"));
    EXPECT_EQ(boxes.texts, std::vector<QString>{u"没有找到Orvik Zuzaro的安装路径。"_qs});
}

TEST(MainWindow, TheStripMarksThePageShownWhateverSwitchedIt)
{
    ClientWorld& world = ClientWorld::Get();
    InstallModulePages();
    InstallListPages();
    // The strip as the main window makes it, kept for the test to read.
    CDHtmlDialogEx* strip = nullptr;
    const auto makeToolbar = PageMakers().makeToolbar;
    PageMakers().makeToolbar = [&](QWidget* parent) {
        // The previous maker still builds the strip; the wrapper only keeps a typed pointer to it.
        QWidget* toolbar = makeToolbar(parent);
        strip = dynamic_cast<CDHtmlDialogEx*>(toolbar);
        return toolbar;
    };
    // Kept alive for the whole test.
    const auto activex = CreateClientActivex(*world.context); // the pages' window.external
    CVXClientDlg window(*world.context, world.Options());
    window.OnInitDialog();
    window.Restore();
    ASSERT_NE(strip, nullptr);
    const auto marked = [&] {
        return RunScript(strip->Page(), QStringLiteral(
            "Array.prototype.map.call(document.querySelectorAll('.current'), function (e) { return e.id; }).join()")).toString();
    };
    const auto shows = [&](int id) {
        // Both must agree: the window's current page and the ids of the strip's ".current"
        // elements, e.g. clicking "Module3" must give MODULE_SETTINGS and "Module3".
        return testsupport::WaitFor([&]() -> bool { return window.CurrentPage() == id && marked() == QStringLiteral("Module%1").arg(id); });
    };

    // The strip's own script selects the first page as it loads.
    EXPECT_TRUE(shows(MODULE_LOCAL_PAPERS)) << marked().toStdString();
    // A click on the strip.
    RunScript(strip->Page(), QStringLiteral("document.getElementById('Module3').click()"));
    EXPECT_TRUE(shows(MODULE_SETTINGS)) << marked().toStdString();
    // A player through the bus.
    testsupport::TestPlayer player;
    const QString path = player.CreateInstance(QString::fromLatin1(LUMAPOSTACTIVEX_CLASS));
    ASSERT_FALSE(path.isEmpty()) << player.LastError().toStdString();
    EXPECT_EQ(player.CallHr(path, QString::fromLatin1(LUMAPOSTACTIVEX_IFACE), QStringLiteral("SelectModule"), {MODULE_DOWNLOADS}).hr, 0);
    EXPECT_TRUE(shows(MODULE_DOWNLOADS)) << marked().toStdString();
    player.Release(path);
    // The client itself (a login selects the page shown again); an unknown page changes nothing.
    EXPECT_EQ(window.SelectPage(MODULE_SETTINGS), 0);
    EXPECT_TRUE(shows(MODULE_SETTINGS)) << marked().toStdString();
    // An unknown id returns 1 and leaves the settings page shown.
    EXPECT_EQ(window.SelectPage(7), 1);
    EXPECT_TRUE(shows(MODULE_SETTINGS)) << marked().toStdString();

    window.DestroyWindow();
    // The library and download manager hold pointers to pages destroyed with the window, and the
    // makers are reset so later tests get the defaults.
    world.context->m_localLibrary.SetLocalPaperDlg(nullptr);
    world.context->m_fileDnMan.SetDownloadDlg(nullptr);
    PageMakers() = {};
}

TEST(MainWindow, Screenshots)
{
    ClientWorld& world = ClientWorld::Get();
    // The images go to an artefacts folder under the build directory.
    const QString folder = testsupport::BinaryDir() + QStringLiteral("/artefacts/app/");
    QDir().mkpath(folder);
    // Stand-ins of the navigation strip and a module page, to see the layout.
    const auto tinted = [](QWidget* parent, const QString& text, const char* colour) {
        auto* label = new QLabel(text, parent);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("background: %1; color: white;").arg(QLatin1String(colour)));
        return label;
    };
    PageMakers().makeToolbar = [&](QWidget* parent) -> QWidget* { return tinted(parent, u"导航条"_qs, "#2060B0"); };
    CVXClientDlg window(*world.context, world.Options());
    window.OnInitDialog();
    PageMakers().makeToolbar = {};
    QWidget* library = tinted(&window, u"我的报刊"_qs, "#60A060");
    QWidget* downloads = tinted(&window, u"下载管理"_qs, "#A06060");
    EXPECT_EQ(window.AddPage(MODULE_LOCAL_PAPERS, u"我的报刊"_qs, library), 0);
    EXPECT_EQ(window.AddPage(MODULE_DOWNLOADS, u"下载管理"_qs, downloads), 0);
    // A second page for an id already added returns 1.
    EXPECT_EQ(window.AddPage(MODULE_DOWNLOADS, QString(), library), 1);
    EXPECT_EQ(window.SelectPage(MODULE_DOWNLOADS), 0);
    EXPECT_EQ(window.SelectPage(MODULE_LOCAL_PAPERS), 0);
    EXPECT_EQ(window.SelectPage(7), 1);
    window.Restore();
    ASSERT_TRUE(testsupport::WaitFor([&] { return window.isVisible(); }));
    EXPECT_EQ(window.minimumSize(), QSize(400, 400));
    const int strip = g_pClientConfig->MainNavigateHeight;
    // The selected page fills the window below a strip MainNavigateHeight high; the page not
    // selected is hidden.
    EXPECT_EQ(library->geometry(), QRect(0, strip, window.width(), window.height() - strip));
    EXPECT_TRUE(library->isVisible());
    EXPECT_FALSE(downloads->isVisible());
    EXPECT_TRUE(window.grab().save(folder + QStringLiteral("main-window.png")));
    CAboutDlg about(&window);
    about.show();
    ASSERT_TRUE(testsupport::WaitFor([&] { return about.isVisible(); }));
    EXPECT_TRUE(about.VersionLabel()->text().startsWith(u"1.0-"_qs));
    // While it is open, the about box registers itself in g_pOpenAboutDlg.
    EXPECT_EQ(g_pOpenAboutDlg, &about);
    EXPECT_TRUE(about.grab().save(folder + QStringLiteral("about-box.png")));
    about.close();
    window.DestroyWindow();
}

} // namespace
