// labels: gui dbus
// timeout: 600
// lock: desktop_bus

// Whole ZQNClient runs: registration and the bus starting the client, the ".zqn" association,
// the single-instance rule, the tray's exit, and the trace log's closing line of every run.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "port/BusRegistration.h"
#include "port/FileAssociation.h"
#include "port/SingleInstance.h"
#include "tests/support/EventWait.h"
#include "tests/support/FakeDesktop.h"
#include "tests/support/Peer.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPlayer.h"
#include "tests/support/XSession.h"
#include "tests/support/XdgSandbox.h"

namespace {

// Installed at static initialisation, before any test here runs.
auto* const kGui = testsupport::GuiTestEnvironment::Install();

// Upper bound in milliseconds for every wait on a started process or tool.
constexpr int kProcessBoundMs = 60000;
constexpr char kService[] = "com.norvale.ZQNClient";
// Every orderly run ends its trace log with this line; its absence marks a run that did not end in
// order.
constexpr char kTerminated[] = ">>SYSTEM TERMINATED NORMALLY<<";

// An unreadable or missing file gives an empty string, so callers can compare without checking
// existence first.
QString ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

struct St_Run {
    // Stays -1 when the tool timed out or crashed, so those runs never look like exit code 0.
    int exitCode = -1;
    QString out;
};

// Blocks for up to kProcessBoundMs; stderr goes to the test's own output and stdout is captured,
// and a timed-out tool is killed and its output dropped.
St_Run RunTool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    St_Run result;
    if (!process.waitForFinished(kProcessBoundMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    return result;
}

uint PidOf(const QString& busName)
{
    // 0 when the name has no owner or the bus call fails; no client process has pid 0, so 0 never
    // matches a client.
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(busName);
    return pid.isValid() ? pid.value() : 0;
}

// The name's owner exports the first instance's Restore().
bool ServesRestore()
{
    // Owning the name is not enough: true only once /MainWindow's introspection names the
    // interface, that is, once the object is exported.
    QDBusMessage introspect = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QStringLiteral("/MainWindow"),
                                                             QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                             QStringLiteral("Introspect"));
    const QDBusReply<QString> xml = QDBusConnection::sessionBus().call(introspect);
    return xml.isValid() && xml.value().contains(QStringLiteral("com.norvale.ZQNClient.MainWindow"));
}

class ClientProcess : public testing::Test {
protected:
    // Each test needs the desktop bus peer up; its error text explains why not.
    void SetUp() override { ASSERT_TRUE(m_desktop.IsReady()) << m_desktop.Error().toStdString(); }

    void TearDown() override
    {
        // Kills any client still running, so a failed test leaves no process holding the lock or
        // the bus name for the next test.
        for (auto& client : m_clients) {
            if (client->state() != QProcess::NotRunning) {
                client->kill();
                client->waitForFinished();
            }
        }
    }

    // The fixture owns each process, and the returned pointer stays valid until TearDown;
    // SeparateChannels keeps stderr readable after the run, whereas the default forwards it to the
    // test log.
    QProcess* Start(const QStringList& args = {}, const QString& program = QStringLiteral(ZQN_CLIENT),
                    QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(channels);
        process->start(program, args);
        EXPECT_TRUE(process->waitForStarted());
        m_clients.push_back(std::move(process));
        return m_clients.back().get();
    }

    // The client's tray item (it registered with the fake watcher), or empty.
    QString TrayItem(qint64 pid)
    {
        for (const QString& item : testsupport::FakeDesktop().List("Items")) {
            // A tray item's bus name is the part before its first '/', and that name's owner pid
            // identifies the client.
            if (PidOf(item.section(u'/', 0, 0)) == pid)
                return item;
        }
        return {};
    }

    // Chooses "退出(&X)" in the client's tray menu and waits for its end.
    void ExitThroughTray(QProcess* client)
    {
        const testsupport::FakeDesktop desktop;
        QString item;
        // The assignment inside the predicate keeps the item found by the last successful poll.
        ASSERT_TRUE(testsupport::WaitFor([&] { return !(item = TrayItem(client->processId())).isEmpty(); }))
            << "no tray item of the client";
        // The item may be up before its menu is.
        int exitId = -1;
        // The exported menu writes the mnemonic as "_X" where the menu's own text has "&X".
        testsupport::WaitFor([&] { return (exitId = desktop.MenuEntry(item, u"退出(_X)"_qs)) >= 0; });
        // On failure the labels actually exported are printed.
        ASSERT_GE(exitId, 0) << desktop.List("MenuLabels", {item}).join(u' ').toStdString();
        // An empty result means the click was delivered.
        const QString clicked = desktop.ClickMenu(item, exitId);
        ASSERT_TRUE(clicked.isEmpty()) << clicked.toStdString();
        ASSERT_TRUE(client->waitForFinished(kProcessBoundMs)) << "the client did not end";
        EXPECT_EQ(client->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(client->exitCode(), 0);
    }

    // False while the name has no owner, since PidOf then gives 0.
    bool OwnsName(QProcess* client) { return PidOf(QString::fromLatin1(kService)) == client->processId(); }

    QString DataFolder() const { return m_xdg.Path(QStringLiteral("data/Norvale/Lumapost Client/1.0/")); }

    // Every trace log of the runs so far ends with the closing line.
    void ExpectEveryLogClosed(int runs)
    {
        // Trace logs start with a dot, hence the hidden-file filter.
        const QStringList logs = QDir(DataFolder()).entryList({QStringLiteral(".lg*")}, QDir::Files | QDir::Hidden);
        // At most four logs are kept: three runs leave three logs, six runs still leave four.
        EXPECT_EQ(logs.size(), std::min(runs, 4)) << logs.join(u' ').toStdString();
        for (const QString& name : logs)
            EXPECT_TRUE(ReadText(DataFolder() + name).trimmed().contains(QLatin1String(kTerminated))) << name.toStdString();
    }

    // Each test gets its own XDG folders, so profiles, logs and registrations never carry over
    // between tests.
    testsupport::XdgSandbox m_xdg;
    testsupport::Peer m_desktop{QStringLiteral("desktop_bus.py")};
    std::vector<std::unique_ptr<QProcess>> m_clients;
};

TEST_F(ClientProcess, RegserverWritesItsFilesAndTheBusStartsTheClientWhichUnregserverUndoes)
{
    // A folder name with a space, a quote and a percent sign checks that the written service file
    // takes such a path, matching BusServiceFileText(program) byte for byte.
    const QString folder = m_xdg.Path(QStringLiteral("a b\"c 50%"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/ZQNClient");
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZQN_CLIENT), program));

    ASSERT_EQ(RunTool(program, {QStringLiteral("/Regserver")}).exitCode, 0);
    EXPECT_EQ(ReadText(port::BusServiceFilePath()).toUtf8(), port::BusServiceFileText(program));
    const QStringList contracts = QDir(port::BusInterfacesFolder()).entryList(QDir::Files);
    for (const char* name : {"com.norvale.ZQNClient.ClassFactory.xml", "com.norvale.ZQNClient.IUnknown.xml",
                             "com.norvale.ZQNClient.ZQNFileDnLoader.xml", "com.norvale.ZQNClient.PlayerStub.xml"}) {
        ASSERT_TRUE(contracts.contains(QString::fromLatin1(name))) << name;
        // Every interface file must also be well-formed XML.
        EXPECT_EQ(RunTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), port::BusInterfacesFolder() + u'/' + QString::fromLatin1(name)}).exitCode, 0);
    }

    // On a bus of its own that reads the sandbox's service folder, a call on the name starts the
    // client ("/Embedding": no window), which makes the object.
    const QString script = QStringLiteral(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.ReloadConfig >/dev/null || exit 3; "
        "gdbus call --session --timeout 60 --dest com.norvale.ZQNClient --object-path /PlayerStub "
        "--method com.norvale.ZQNClient.ClassFactory.CreateInstance || exit 4; "
        "pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.GetConnectionUnixProcessID com.norvale.ZQNClient "
        "| sed -n 's/.*uint32 \\([0-9]*\\).*/\\1/p'); "
        "visible=$(xdotool search --onlyvisible --pid $pid 2>/dev/null | wc -l); echo \"visible=$visible\"; "
        "kill -KILL $pid; for i in $(seq 100); do kill -0 $pid 2>/dev/null || exit 0; sleep 0.1; done; exit 5");
    // dbus-run-session gives the script a private bus, so activation there never meets a client on
    // the test's own bus.
    const St_Run started = RunTool(QStringLiteral("dbus-run-session"), {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script});
    EXPECT_EQ(started.exitCode, 0) << started.out.toStdString();
    // The reply names a created object under /PlayerStub/, and visible=0 shows the activated
    // client opened no window.
    EXPECT_TRUE(started.out.contains(QStringLiteral("/PlayerStub/"))) << started.out.toStdString();
    EXPECT_TRUE(started.out.contains(QStringLiteral("visible=0"))) << started.out.toStdString();

    ASSERT_EQ(RunTool(program, {QStringLiteral("-unregserver")}).exitCode, 0);
    // Unregistration removes the service file and every interface file.
    EXPECT_FALSE(QFileInfo::exists(port::BusServiceFilePath()));
    EXPECT_TRUE(QDir(port::BusInterfacesFolder()).entryList(QDir::Files).isEmpty());

    // A file where the services folder belongs: the registration fails.
    const QString services = QFileInfo(port::BusServiceFilePath()).absolutePath();
    // A plain file put where the services folder belongs makes the service file unwritable, so
    // registration must end with exit code 1.
    ASSERT_TRUE(QDir(services).removeRecursively());
    QFile blocker(services);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(RunTool(program, {QStringLiteral("/regserver")}).exitCode, 1);
}

TEST_F(ClientProcess, AssociationIsWrittenWhenMissingAndNeverReplaced)
{
    ASSERT_EQ(RunTool(QStringLiteral(ZQN_CLIENT), {QStringLiteral("/Regserver")}).exitCode, 0);
    ASSERT_TRUE(port::IsZqnAssociationPresent());
    const St_Run query = RunTool(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/x-zqn")});
    // Registration made the client's desktop entry the default for application/x-zqn, and that
    // entry passes desktop-file-validate.
    EXPECT_EQ(query.out.trimmed(), QStringLiteral("Lumapost.Player.desktop"));
    EXPECT_EQ(RunTool(QStringLiteral("desktop-file-validate"), {port::ZqnDesktopEntryPath()}).exitCode, 0);
    // The entry launches ZQNLoader from the client's own folder.
    const QString player = QFileInfo(QStringLiteral(ZQN_CLIENT)).absolutePath() + QStringLiteral("/ZQNLoader");
    EXPECT_TRUE(ReadText(port::ZqnDesktopEntryPath()).contains(player)) << ReadText(port::ZqnDesktopEntryPath()).toStdString();

    // Present (written by someone else): left as it is.
    QFile package(port::ZqnMimePackagePath());
    ASSERT_TRUE(package.open(QIODevice::WriteOnly | QIODevice::Truncate));
    package.write("<!-- theirs -->");
    package.close();
    ASSERT_TRUE(QFile::remove(port::ZqnDesktopEntryPath()));
    ASSERT_EQ(RunTool(QStringLiteral(ZQN_CLIENT), {QStringLiteral("/Regserver")}).exitCode, 0);
    EXPECT_EQ(ReadText(port::ZqnMimePackagePath()), QStringLiteral("<!-- theirs -->"));
    EXPECT_FALSE(QFileInfo::exists(port::ZqnDesktopEntryPath()));
    // This third run of the test is why three closed logs are expected.
    RunTool(QStringLiteral(ZQN_CLIENT), {QStringLiteral("/Unregserver")});
    ExpectEveryLogClosed(3);
}

TEST_F(ClientProcess, SecondStartBringsTheFirstForwardAndEnds)
{
    // A quiet start gets a tray item but shows no window.
    QProcess* first = Start({QStringLiteral("/quiet")});
    ASSERT_TRUE(testsupport::WaitFor([&] { return !TrayItem(first->processId()).isEmpty(); }));
    const QString visible = QStringLiteral("xdotool search --onlyvisible --pid %1").arg(first->processId());
    EXPECT_TRUE(testsupport::RunCommand(visible).output.trimmed().isEmpty()) << "a quiet start shows a window";

    // A second start with no arguments ends with 0 after the first instance has shown and
    // activated its window.
    const St_Run second = RunTool(QStringLiteral(ZQN_CLIENT), {});
    EXPECT_EQ(second.exitCode, 0);
    QString window;
    ASSERT_TRUE(testsupport::WaitFor([&] { return !(window = testsupport::RunCommand(visible).output.trimmed()).isEmpty(); }))
        << "the first window was not shown";
    EXPECT_TRUE(testsupport::WaitFor([&] {
        return testsupport::RunCommand(QStringLiteral("xdotool getactivewindow getwindowpid")).output.trimmed().toLongLong()
            == first->processId();
    })) << "the first window is not active";
    // The first instance keeps running and keeps the name.
    EXPECT_TRUE(first->state() == QProcess::Running && OwnsName(first));
    ExitThroughTray(first);
    ExpectEveryLogClosed(2);
}

TEST_F(ClientProcess, LockWithoutAWindowTellsTheUserAndEnds)
{
    {
        // This test process holds the lock but has no window to restore, so the client must
        // explain itself in a box and end.
        port::InstanceLock lock; // held by this process, which shows no window
        ASSERT_TRUE(lock.TryLock());
        QProcess* client = Start();
        // Message 1026 in a box of the product's caption: answer it.
        const testsupport::St_CommandResult box = testsupport::RunCommand(
            QStringLiteral("xdotool search --sync --onlyvisible --pid %1 --name '^览讯通$' | head -1").arg(client->processId()));
        ASSERT_FALSE(box.output.trimmed().isEmpty());
        testsupport::RunCommand(QStringLiteral("xdotool windowactivate --sync %1 key Return").arg(box.output.trimmed()));
        ASSERT_TRUE(client->waitForFinished(kProcessBoundMs));
        EXPECT_EQ(client->exitCode(), 0);
        // The first log records why the client ended.
        EXPECT_TRUE(ReadText(DataFolder() + QStringLiteral(".lg0")).contains(QStringLiteral("holds the lock but shows no window")));
    }
    // Checked after the scope ends and the lock is released.
    ExpectEveryLogClosed(1);
}

TEST_F(ClientProcess, LockOfAKilledClientIsTakenOver)
{
    // The first client is killed with SIGKILL, so it never releases its lock in order; the second
    // must still take the lock over.
    QProcess* dead = Start({QStringLiteral("/quiet")});
    // Restore being served means the lock is already held, so the kill lands on a client that owns
    // it.
    ASSERT_TRUE(testsupport::WaitFor([&] { return OwnsName(dead) && ServesRestore(); }));
    ::kill(static_cast<pid_t>(dead->processId()), SIGKILL);
    dead->waitForFinished();
    QProcess* client = Start({QStringLiteral("-Quiet")});
    ASSERT_TRUE(testsupport::WaitFor([&] { return OwnsName(client); }));
    ExitThroughTray(client);
}

// A second start while the first instance ends: the first answers that it shows no window, and
// the second waits for the lock, then runs as the client.
TEST_F(ClientProcess, ASecondStartDuringAnExitRunsOnceTheFirstHasEnded)
{
    // This process plays the first instance in its exit: it holds the lock and the name and
    // answers Restore with no.
    auto lock = std::make_unique<port::InstanceLock>();
    ASSERT_TRUE(lock->TryLock());
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerService(QString::fromLatin1(kService)));
    int asked = 0;
    auto restore = std::make_unique<port::MainWindowRestore>([&] {
        ++asked;
        return false;
    });
    ASSERT_TRUE(restore->IsExported());

    QProcess* client = Start({QStringLiteral("/quiet")});
    // Stops waiting at the first Restore call or when the client ends early; exactly one call is
    // expected.
    ASSERT_TRUE(testsupport::WaitFor([&] { return asked > 0 || client->state() == QProcess::NotRunning; }));
    EXPECT_EQ(asked, 1);
    // The first instance ends.
    restore.reset();
    bus.unregisterService(QString::fromLatin1(kService));
    lock.reset();
    EXPECT_TRUE(testsupport::WaitFor([&] {
        // Either the client ended, which fails below, or it took the name and serves Restore.
        return client->state() == QProcess::NotRunning || (OwnsName(client) && ServesRestore());
    }));
    ASSERT_EQ(client->state(), QProcess::Running) << "the second start ended";
    EXPECT_TRUE(OwnsName(client));
    ExitThroughTray(client);
}

// The client ends with a toast up: every page goes before the web engine's profile.
TEST_F(ClientProcess, AnEndWithAToastUpLeavesNoPageBehind)
{
    // stderr is kept apart so the exit's warnings can be read afterwards.
    QProcess* client = Start({QStringLiteral("/quiet")}, QStringLiteral(ZQN_CLIENT), QProcess::SeparateChannels);
    ASSERT_TRUE(testsupport::WaitFor([&] { return OwnsName(client) && ServesRestore(); }));
    {
        testsupport::TestPlayer player;
        // An object is created over the bus and a toast is shown through it before the exit;
        // Release must return 0.
        const QString path = player.CreateInstance(QStringLiteral("LumapostActivex"));
        ASSERT_FALSE(path.isEmpty()) << player.LastError().toStdString();
        const auto shown = player.CallHr(path, QStringLiteral("com.norvale.ZQNClient.ILumapostActivex"),
                                         QStringLiteral("ShowPopoDialog"), {QStringLiteral("t"), QStringLiteral("toast"), QString()});
        ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
        EXPECT_EQ(player.Release(path), 0);
    }
    ExitThroughTray(client);
    const QString errors = QString::fromLocal8Bit(client->readAllStandardError());
    // The "still not deleted" warning on stderr would mean a page outlived the profile.
    EXPECT_FALSE(errors.contains(QStringLiteral("still not deleted"))) << errors.toStdString();
}

TEST_F(ClientProcess, TwoStartsAtOnceLeaveOneClientOwningTheName)
{
    QProcess* a = Start({QStringLiteral("/quiet")});
    QProcess* b = Start({QStringLiteral("/quiet")});
    QProcess* survivor = nullptr;
    // Polls until exactly one client runs and that one owns the name; both running or both ended
    // keeps the wait going.
    ASSERT_TRUE(testsupport::WaitFor([&] {
        const bool aRuns = a->state() == QProcess::Running;
        const bool bRuns = b->state() == QProcess::Running;
        if (aRuns == bRuns)
            return false;
        survivor = aRuns ? a : b;
        return OwnsName(survivor);
    })) << "not exactly one client runs with the name";
    QProcess* ended = survivor == a ? b : a;
    // The client that gave way still ends with 0.
    EXPECT_EQ(ended->exitCode(), 0);
    ExitThroughTray(survivor);
    ExpectEveryLogClosed(2);
}

TEST(ClientWithoutBus, ANormalRunEndsWithExitCode1AndARegistrationStillWritesItsFiles)
{
    testsupport::XdgSandbox xdg;
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The bus address names a socket that does not exist, so the client finds no session bus.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + xdg.Path(QStringLiteral("no-bus")));
    client.setProcessEnvironment(environment);
    for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("/regserver")}}) {
        client.start(QStringLiteral(ZQN_CLIENT), args);
        ASSERT_TRUE(client.waitForFinished(kProcessBoundMs));
        // Without a bus a normal run ends with 1, while a registration still ends with 0 and
        // writes its service file.
        EXPECT_EQ(client.exitCode(), args.isEmpty() ? 1 : 0);
    }
    EXPECT_TRUE(QFileInfo::exists(port::BusServiceFilePath()));
    const QString log = ReadText(xdg.Path(QStringLiteral("data/Norvale/Lumapost Client/1.0/.lg1")));
    EXPECT_TRUE(log.contains(QStringLiteral("No session bus"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String(kTerminated)));
}

TEST(ClientWithoutTray, RunsWithoutAWatcher)
{
    testsupport::XdgSandbox xdg;
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    // No tray watcher runs in this test.
    client.start(QStringLiteral(ZQN_CLIENT), {QStringLiteral("/quiet")});
    // Up once its window's Restore is served (the lock is held by then).
    ASSERT_TRUE(testsupport::WaitFor([&] {
        return PidOf(QString::fromLatin1(kService)) == client.processId() && ServesRestore();
    }));
    // A second start still reaches it.
    EXPECT_EQ(RunTool(QStringLiteral(ZQN_CLIENT), {}).exitCode, 0);
    EXPECT_EQ(client.state(), QProcess::Running);
    client.kill();
    client.waitForFinished();
}

// The main window's state at the window manager: "Normal", "Iconic" (minimised) or "" (hidden,
// or no window yet); the window's id in *id.
QString MainWindowState(qint64 pid, QString* id = nullptr)
{
    // xdotool ends on an X error when a window it looks at goes meanwhile (a popup of the client's
    // closing): that search says nothing of the main window, so it is asked again.
    QString windows;
    // Up to 50 tries, 20 ms apart, about one second, before the last output is used anyway.
    for (int tries = 0; tries < 50; ++tries) {
        windows = testsupport::RunCommand(
            QStringLiteral("xdotool search --pid %1 --name '^览讯通 - ' 2>&1").arg(pid)).output;
        if (!windows.contains(QLatin1String("X Error")))
            break;
        QThread::msleep(20);
    }
    for (const QString& window : windows.split(u'\n', Qt::SkipEmptyParts)) {
        const QString state = testsupport::RunCommand(QStringLiteral("xprop -id %1 WM_STATE").arg(window)).output;
        // id ends up holding the last window examined, even one with neither state.
        if (id)
            *id = window;
        for (const char* name : {"Normal", "Iconic"}) {
            if (state.contains(QStringLiteral("window state: ") + QLatin1String(name)))
                return QLatin1String(name);
        }
    }
    return {};
}

TEST(ClientWithoutTray, BothProgramsLoadQtsChineseTextsUnderTheCLocale)
{
    testsupport::XdgSandbox xdg;
    const QString folder = QFileInfo(QStringLiteral(ZQN_CLIENT)).absolutePath();
    const std::pair<QString, QStringList> programs[] = {{folder + QStringLiteral("/ZQNClient"), {QStringLiteral("/quiet")}},
                                                        {folder + QStringLiteral("/ZQNLoader"), {}}};
    for (const auto& [program, args] : programs) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A C locale with LANGUAGE set to en, and both programs must still load Qt's Chinese
        // texts.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        process.setProcessEnvironment(environment);
        process.start(program, args);
        ASSERT_TRUE(process.waitForStarted()) << program.toStdString();
        // A loaded translation is mapped into the process.
        for (const char* catalogue : {"qtbase_zh_CN.qm", "qtwebengine_zh_CN.qm"}) {
            EXPECT_TRUE(testsupport::WaitFor([&] {
                // A loaded catalogue shows up as a mapped file in /proc/<pid>/maps.
                return ReadText(QStringLiteral("/proc/%1/maps").arg(process.processId())).contains(QLatin1String(catalogue));
            })) << program.toStdString() << " has not loaded " << catalogue;
        }
        process.kill();
        process.waitForFinished();
    }
}

// The profile's ClosedWarning as the client wrote it (1 while absent).
int ClosedWarning(const testsupport::XdgSandbox& xdg)
{
    // The profile is read as raw text; a missing file or key gives 1.
    const QRegularExpressionMatch value = QRegularExpression(QStringLiteral("\\bClosedWarning=(\\d+)"))
        .match(ReadText(xdg.Path(QStringLiteral("config/Norvale/Lumapost Client.ini"))));
    return value.hasMatch() ? value.captured(1).toInt() : 1;
}

// Brings the main window forward through the task bar (the window manager) and clicks its close
// box; the window's state afterwards ("" once it is hidden or gone).
QString CloseAfterRestore(const QProcess& client)
{
    QString id;
    MainWindowState(client.processId(), &id);
    // wmctrl -a activates the window and -c asks it to close; a window that stays Normal for 5 s
    // gives "Normal".
    testsupport::RunCommand(QStringLiteral("wmctrl -i -a %1").arg(id));
    EXPECT_TRUE(testsupport::WaitFor([&] { return MainWindowState(client.processId(), &id) == u"Normal"; }));
    testsupport::RunCommand(QStringLiteral("wmctrl -i -c %1").arg(id));
    QString state = u"Normal"_qs;
    testsupport::WaitFor([&] { return (state = MainWindowState(client.processId())) != u"Normal"; }, std::chrono::milliseconds(5000));
    return state;
}

// The window of a question of the client's (captioned with the product's name), or empty.
QString QuestionWindow(const QProcess& client)
{
    // Empty when no visible window of the client has that caption.
    return testsupport::VisibleWindowNamed(client.processId(), QStringLiteral("览讯通"));
}

void ExpectEndedInOrder(QProcess& client, const testsupport::XdgSandbox& xdg)
{
    ASSERT_TRUE(client.waitForFinished(kProcessBoundMs)) << "the client did not end";
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
    const QDir data(xdg.Path(QStringLiteral("data/Norvale/Lumapost Client/1.0")));
    // Every trace log, including those of earlier runs in the same sandbox, must end in order.
    for (const QString& name : data.entryList({QStringLiteral(".lg*")}, QDir::Files | QDir::Hidden))
        EXPECT_TRUE(ReadText(data.filePath(name)).contains(QLatin1String(kTerminated))) << name.toStdString();
}

// The line of a sample run (tests/peers/sample_run.py, with a stand-in for the client) that
// tells how to stop it on this display.
QString SampleRunStopLine()
{
    QTemporaryDir dir;
    const QString standIn = dir.filePath(QStringLiteral("client"));
    QFile script(standIn);
    // Returns an empty line if the script cannot be written.
    if (!script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\nexec sleep 300\n") <= 0)
        return {};
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(QStringLiteral("python3"), {testsupport::SourceDir() + QStringLiteral("/tests/peers/sample_run.py"),
                                          QStringLiteral("--run"), dir.filePath(QStringLiteral("run")),
                                          QStringLiteral("--issue"), QStringLiteral("p:1"), QStringLiteral("--client"), standIn});
    QString line;
    testsupport::WaitFor([&] {
        // Reads complete lines until the stop line, which is kept; the wait also ends when the run
        // exits first.
        while (run.canReadLine() && !line.startsWith(u"To stop:"))
            line = QString::fromUtf8(run.readLine()).trimmed();
        return line.startsWith(u"To stop:") || run.state() == QProcess::NotRunning;
    }, std::chrono::milliseconds(kProcessBoundMs));
    // Terminated first and killed only if it does not end within the bound.
    run.terminate();
    if (!run.waitForFinished(kProcessBoundMs))
        run.kill();
    return line;
}

TEST(ClientWithoutTray, QuietStartIsMinimisedAndTheCloseBoxExitsWithItsQuestion)
{
    testsupport::XdgSandbox xdg;
    // The user turned the exit's question on.
    const QString profile = xdg.Path(QStringLiteral("config/Norvale/Lumapost Client.ini"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(profile).absolutePath()));
    QFile ini(profile);
    // The profile is written before the start, so the client reads ConfirmClose=0 when it begins.
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly) && ini.write("[1.0]\nConfirmClose=0\n") > 0);
    ini.close();
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.start(QStringLiteral(ZQN_CLIENT), {QStringLiteral("/quiet")});
    ASSERT_TRUE(testsupport::WaitFor([&] { return MainWindowState(client.processId()) == u"Iconic"; },
                                     std::chrono::milliseconds(kProcessBoundMs)))
        << "a quiet start without a notification area shows the window minimised";

    // The close box asks as 退出 does; cancelled, the client runs on.
    CloseAfterRestore(client);
    QString question;
    ASSERT_TRUE(testsupport::WaitFor([&] { return !(question = QuestionWindow(client)).isEmpty(); }))
        << "the close box did not ask";
    // Closing the question through the window manager counts as cancel.
    testsupport::RunCommand(QStringLiteral("wmctrl -i -c %1").arg(question));
    ASSERT_TRUE(testsupport::WaitFor([&] { return QuestionWindow(client).isEmpty(); }));
    EXPECT_EQ(client.state(), QProcess::Running);
    // Without a notification area the first-close note is never given, so ClosedWarning keeps its
    // default of 1.
    EXPECT_EQ(ClosedWarning(xdg), 1) << "no first-close note without a notification area";

    // Confirmed, it ends the client as 退出 does.
    CloseAfterRestore(client);
    ASSERT_TRUE(testsupport::WaitFor([&] { return !(question = QuestionWindow(client)).isEmpty(); }));
    // Return confirms the question.
    testsupport::RunCommand(QStringLiteral("xdotool windowactivate --sync %1 key Return").arg(question));
    ExpectEndedInOrder(client, xdg);

    // A sample run names that way out.
    const QString stop = SampleRunStopLine();
    EXPECT_TRUE(stop.contains(u"the close box of the main window")) << stop.toStdString();
}

TEST(ClientWithXEmbedTray, TheCloseBoxHidesTheWindowAndGivesTheFirstCloseNote)
{
    testsupport::XdgSandbox xdg;
    QProcess tray;
    tray.setProcessChannelMode(QProcess::ForwardedChannels);
    tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top")});
    ASSERT_TRUE(tray.waitForStarted());
    // Checked in this process: trayer has put up a tray the client can use.
    ASSERT_TRUE(testsupport::WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "trayer did not come up";
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.start(QStringLiteral(ZQN_CLIENT), {});
    ASSERT_TRUE(testsupport::WaitFor([&] { return MainWindowState(client.processId()) == u"Normal"; },
                                     std::chrono::milliseconds(kProcessBoundMs)));
    // Retried for up to 60 s, since a close issued before the window is ready may leave it shown.
    EXPECT_TRUE(testsupport::WaitFor([&] { return CloseAfterRestore(client).isEmpty(); }, std::chrono::seconds(60)))
        << "the close box did not hide the window";
    // The client records the first-close note as ClosedWarning=0.
    EXPECT_TRUE(testsupport::WaitFor([&] { return ClosedWarning(xdg) == 0; })) << "the first-close note was not given";
    EXPECT_EQ(client.state(), QProcess::Running);

    // SIGTERM ends it in order.
    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
    ExpectEndedInOrder(client, xdg);

    // A sample run names the tray menu's way out.
    const QString stop = SampleRunStopLine();
    EXPECT_TRUE(stop.contains(u"退出 in the tray menu")) << stop.toStdString();
    // The tray is stopped only after the client has ended.
    tray.terminate();
    tray.waitForFinished();
}

} // namespace
