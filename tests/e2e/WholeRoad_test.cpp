// labels: e2e
// timeout: 1200

// The whole road with the built programs, unmodified: ZQNClient against the sample publisher
// (tests/peers/sample_run.py: its own bus with an unlocked keyring, nginx serving the issues
// slowly, a saved login) on a display of its own with openbox and the fake tray host. The steps
// run in order on one client run; each is its own test so that a broken step shows by name.
// Screenshots of every step are written to <build>/tests/e2e/screens/.

#include <QApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <set>

#include "client/core/XmlHelper.h"
#include "port/HResult.h"
#include "tests/support/EventWait.h"
#include "tests/support/Peer.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPlayer.h"
#include "tests/support/XSession.h"
#include "tests/e2e/SampleRun.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;
using testsupport::WaitFor;

// Three papers of one issue each, served at kRate bytes a second per connection: each issue
// takes about half a minute over three connections.
const std::vector<QString> kPapers{QStringLiteral("morning"), QStringLiteral("weekly"), QStringLiteral("science")};
// 8 << 20 gives 8388608 bytes per issue.
constexpr int kIssueMiB = 8;
constexpr qint64 kIssueSize = qint64(kIssueMiB) << 20;
// Per connection: three connections give 393216 bytes a second, so one 8 MiB issue needs about 21
// seconds at full rate.
constexpr int kRate = 131072;
// Slack for bytes fetched twice: 2 * kConnections * kBlock is 1572864 bytes in the download bounds
// below.
constexpr qint64 kBlock = 262144;
constexpr int kConnections = 3;

// Bounds of the steps (the automatic download list comes a minute after the login).
constexpr auto kStart = 120s;
// Longer than kStart because the list request waits about a minute after the login.
constexpr auto kDownloadList = 240s;
// Covers the restart and the rest of all three issues at the throttled rate.
constexpr auto kDownloads = 400s;
// Long enough for several cleanup passes at the run's CleanUpPeriod=60.
constexpr auto kCleanup = 240s;
constexpr auto kExit = 90s;

const QString kLoaderClass = QStringLiteral("ZQNFileDnLoader");
const QString kLoader = QStringLiteral("com.norvale.ZQNClient.IFileDnLoader");
const QString kLoaderEvents = QStringLiteral("com.norvale.ZQNClient._IFileDnLoaderEvents");
const QString kScriptClass = QStringLiteral("LumapostActivex");
const QString kScript = QStringLiteral("com.norvale.ZQNClient.ILumapostActivex");
const QString kDesktop = QStringLiteral("com.norvale.ZQNTest.Desktop");

// Declared early because the file helpers below use it before g_road exists.
QString RunPath(const QString& relative = {});

// ---------------------------------------------------------------- files and logs

std::map<std::pair<QString, QString>, QString> FiledIssues()
{
    // These wrappers bind the e2e helpers to the suite's run folder; they dereference g_road, so
    // they work only while the suite is set up.
    return e2e::FiledIssues(RunPath());
}

QStringList TaskUrls()
{
    return e2e::TaskUrls(RunPath());
}

QStringList SideFiles()
{
    return e2e::SideFiles(RunPath());
}

QString TraceLog()
{
    return e2e::TraceLog(RunPath());
}

// Processes below pid (pid included).
std::set<int> ProcessTree(int pid)
{
    // Parent pid to child pid. A command name may hold spaces, so fields are read after the last
    // ')': "12 (a b) S 1 ..." leaves "S 1 ...", whose second field, 1, is the parent.
    std::multimap<int, int> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int child = entry.toInt(&number);
        if (!number)
            continue;
        const QByteArray stat = FileBytes(QStringLiteral("/proc/%1/stat").arg(child));
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1)
            children.emplace(fields[1].toInt(), child);
    }
    // Depth-first walk with the vector as a stack; it is a snapshot, so children started after the
    // call are not in the set.
    std::set<int> tree;
    std::vector<int> queue{pid};
    while (!queue.empty()) {
        const int current = queue.back();
        queue.pop_back();
        tree.insert(current);
        for (auto [it, end] = children.equal_range(current); it != end; ++it)
            queue.push_back(it->second);
    }
    return tree;
}

// A zombie, state Z in its stat line, counts as ended: it has exited and only waits to be reaped.
bool Alive(int pid)
{
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))
        && !FileBytes(QStringLiteral("/proc/%1/stat").arg(pid)).contains(") Z ");
}

// Players this run started (through the desktop's default action): they end with the test.
void StopPlayers(const QByteArray& marker)
{
    // Only processes whose exe link points at the player program and whose environment holds the
    // marker are killed. An exe link that cannot be read gives an empty target and is skipped.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != QStringLiteral(ZQN_PLAYER_PROGRAM))
            continue;
        if (FileBytes(QStringLiteral("/proc/%1/environ").arg(pid)).contains(marker))
            ::kill(pid, SIGKILL);
    }
}

// ---------------------------------------------------------------- the road

struct St_Road {
    // State shared by every test of the suite, built in SetUpTestSuite and torn down in
    // TearDownTestSuite; the tests depend on running in file order on this one client run.
    std::unique_ptr<testsupport::XSession> display;
    std::unique_ptr<testsupport::Peer> sample;
    std::unique_ptr<testsupport::Peer> desktop;
    std::unique_ptr<QApplication> app;
    QProcessEnvironment env;
    std::unique_ptr<QProcess> client;
    QString runDir;
    QString screens;
    // Screenshot counter, pre-incremented, so the first picture is numbered 01.
    int shot = 0;
    std::map<QString, QByteArray> sourceHash; // paper ID -> SHA-256 of its issue
    QString date;                             // the issues' date
    // Filled by the kill test and read by its later checks of how much was fetched again.
    std::map<QString, qint64> sentBeforeKill;
};

// Null outside the suite's setup and teardown; the helpers below dereference it unchecked.
St_Road* g_road = nullptr;

QString RunPath(const QString& relative)
{
    // An empty relative path gives the run folder itself; "logs/player.log" gives
    // <run>/logs/player.log.
    return relative.isEmpty() ? g_road->runDir : g_road->runDir + u'/' + relative;
}

QString IssueUri(const QString& paperId)
{
    return QStringLiteral("/papers/%1/%2.zqn").arg(paperId, g_road->date);
}

QString IssueUrl(const QString& paperId)
{
    return g_road->sample->Value(QStringLiteral("files")) + paperId + u'/' + g_road->date + QStringLiteral(".zqn");
}

QStringList PublisherCommands()
{
    return Commands(g_road->sample->Value(QStringLiteral("publisher_log")));
}

// Bytes nginx sent for the issue of each paper, and the connections that fetched it with ranges.
struct St_Fetch {
    // Sum of bytesSent over every logged request for the issue, ranged or not.
    qint64 bytes = 0;
    // Connection serial numbers of GETs carrying a range; "-" is what the log writes when there
    // was none.
    QSet<qint64> rangedConnections;
    // Counts HEADs and plain GETs as well as ranged ones.
    int requests = 0;
};
std::map<QString, St_Fetch> Fetches()
{
    std::map<QString, St_Fetch> fetches;
    // Each line is matched against each paper's issue URI; lines for any other path are dropped.
    for (const testsupport::AccessLogLine& line : testsupport::ReadAccessLog(g_road->sample->Value(QStringLiteral("access_log")))) {
        for (const QString& paper : kPapers) {
            if (line.uri != IssueUri(paper))
                continue;
            St_Fetch& fetch = fetches[paper];
            fetch.bytes += line.bytesSent;
            ++fetch.requests;
            if (line.method == u"GET" && !line.range.isEmpty() && line.range != u"-")
                fetch.rangedConnections.insert(line.connection);
        }
    }
    return fetches;
}

void Screenshot(const QString& name)
{
    QDir().mkpath(g_road->screens);
    // For example the third picture named "downloading" becomes <screens>/03-downloading.png.
    const QString path = QStringLiteral("%1/%2-%3.png").arg(g_road->screens).arg(++g_road->shot, 2, 10, QLatin1Char('0')).arg(name);
    QCoreApplication::processEvents();
    // Window id 0 grabs the whole screen of the test display, not a window of this process.
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    if (shot.save(path))
        std::printf("screenshot: %s\n", qPrintable(path));
}

void StartClient()
{
    g_road->client = std::make_unique<QProcess>();
    g_road->client->setProcessEnvironment(g_road->env);
    g_road->client->setProcessChannelMode(QProcess::ForwardedChannels);
    g_road->client->start(QStringLiteral(ZQN_CLIENT_PROGRAM), {});
    ASSERT_TRUE(g_road->client->waitForStarted(30000)) << g_road->client->errorString().toStdString();
}

bool ClientRuns()
{
    // False before the first start and after the client has exited.
    return g_road->client && g_road->client->state() != QProcess::NotRunning;
}

// Polls while the client runs; the condition's last answer.
bool WaitWhileRunning(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    // Stopping early on a dead client makes a crash fail fast rather than sit out the bound; the
    // condition is asked once more so the result reflects its state, not WaitFor's.
    WaitFor([&] { return condition() || !ClientRuns(); }, bound);
    return condition();
}

// The private bus of the run, seen from this process.
QDBusConnection Bus()
{
    // Reuses the connection named "e2e" after the first call; it must first be made after
    // SetUpTestSuite has set DBUS_SESSION_BUS_ADDRESS, or it would join this process's own bus.
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("e2e"));
}

QStringList DesktopList(const char* method, const QVariantList& args = {})
{
    // The fake desktop's bus name comes from its peer's reported "name"; its control object is
    // /Control.
    QDBusInterface control(g_road->desktop->Value(QStringLiteral("name")), QStringLiteral("/Control"), kDesktop, Bus());
    const QDBusReply<QStringList> reply = control.callWithArgumentList(QDBus::Block, QString::fromLatin1(method), args);
    // A failed call gives an empty list, which callers cannot tell apart from a host with no
    // items.
    return reply.isValid() ? reply.value() : QStringList();
}

QString DesktopCall(const char* method, const QVariantList& args)
{
    QDBusInterface control(g_road->desktop->Value(QStringLiteral("name")), QStringLiteral("/Control"), kDesktop, Bus());
    const QDBusReply<QString> reply = control.callWithArgumentList(QDBus::Block, QString::fromLatin1(method), args);
    // The control methods answer with a string that tests expect to be empty; a failed call
    // returns the error's name so the failing expectation shows why.
    return reply.isValid() ? reply.value() : reply.error().name();
}

// The client's tray item at the fake host; empty while it has none.
QString TrayItem()
{
    const QStringList items = DesktopList("Items");
    // With several items registered, the last listed one is taken as the client's.
    return items.isEmpty() ? QString() : items.last();
}

// Shows a page of the main window through the script object (best effort: for the screenshots).
void SelectModule(int module)
{
    testsupport::TestPlayer script;
    // Neither the instance nor the call is checked; the pause gives the page time to draw before
    // the screenshot.
    const QString path = script.CreateInstance(kScriptClass);
    if (!path.isEmpty())
        script.CallHr(path, kScript, QStringLiteral("SelectModule"), {module});
    QThread::msleep(1500);
}

class WholeRoad : public testing::Test {
protected:
    // Order matters: the display and DISPLAY first, then the sample run, its bus address, the
    // QApplication (which connects to DISPLAY as it is constructed), the desktop peer on that bus,
    // and the client environment.
    static void SetUpTestSuite()
    {
        g_road = new St_Road;
        g_road->screens = testsupport::BinaryDir() + QStringLiteral("/tests/e2e/screens");
        // Clears the screenshots of a previous run.
        QDir(g_road->screens).removeRecursively();
        g_road->display = std::make_unique<testsupport::XSession>(QSize(1280, 1024));
        ASSERT_TRUE(g_road->display->IsReady()) << g_road->display->Error().toStdString();
        qputenv("DISPLAY", g_road->display->Display().toUtf8());

        // Static so the temporary folder lives to process exit, past TearDownTestSuite; runDir is
        // replaced below by the folder the sample run reports.
        static QTemporaryDir runRoot;
        g_road->runDir = runRoot.filePath(QStringLiteral("run"));
        // HoldingDays=0 and CleanUpPeriod=60 let the cleanup test see a read issue deleted within
        // kCleanup.
        QStringList args{QStringLiteral("--run"), g_road->runDir, QStringLiteral("--rate"), QString::number(kRate),
                         QStringLiteral("--profile"), QStringLiteral("HoldingDays=0"), QStringLiteral("--profile"),
                         QStringLiteral("CleanUpPeriod=60")};
        for (const QString& paper : kPapers)
            args << QStringLiteral("--issue") << QStringLiteral("%1:%2").arg(paper).arg(kIssueMiB);
        g_road->sample = std::make_unique<testsupport::Peer>(QStringLiteral("sample_run.py"), args, 120000ms);
        ASSERT_TRUE(g_road->sample->IsReady()) << g_road->sample->Error().toStdString();
        g_road->runDir = g_road->sample->Value(QStringLiteral("dir"));

        // Everything of this process and its children on the run's bus from here on.
        qputenv("DBUS_SESSION_BUS_ADDRESS", g_road->sample->Value(QStringLiteral("bus")).toUtf8());
        // Static because QApplication keeps references to argc and argv for its whole life.
        static int argc = 1;
        static char name[] = "e2e";
        static char* argv[] = {name, nullptr};
        g_road->app = std::make_unique<QApplication>(argc, argv);
        g_road->desktop = std::make_unique<testsupport::Peer>(QStringLiteral("desktop_bus.py"));
        ASSERT_TRUE(g_road->desktop->IsReady()) << g_road->desktop->Error().toStdString();

        g_road->env = ClientEnvironment(g_road->sample->Value(QStringLiteral("env")));
        // Marks every player started from the client's environment; StopPlayers matches this same
        // "name=value" text.
        g_road->env.insert(QStringLiteral("ZQN_STANDIN_PLAYER_LOG"), RunPath(QStringLiteral("logs/player.log")));

        // The date is taken from the first paper's only issue and used for all three papers.
        const QStringList issues = QDir(RunPath(QStringLiteral("www/papers/") + kPapers[0])).entryList({QStringLiteral("*.zqn")});
        ASSERT_EQ(issues.size(), 1);
        g_road->date = QFileInfo(issues[0]).completeBaseName();
        // Hashes of the served files, compared with the filed copies in the filing test.
        for (const QString& paper : kPapers)
            g_road->sourceHash[paper] = Sha256(RunPath(QStringLiteral("www/papers/%1/%2.zqn").arg(paper, g_road->date)));
    }

    static void TearDownTestSuite()
    {
        // Teardown runs roughly in reverse of setup: client, its players, desktop host,
        // QApplication, sample run, display.
        if (ClientRuns()) {
            g_road->client->kill();
            g_road->client->waitForFinished(30000);
        }
        g_road->client.reset();
        StopPlayers(("ZQN_STANDIN_PLAYER_LOG=" + RunPath(QStringLiteral("logs/player.log"))).toUtf8());
        g_road->desktop.reset();
        g_road->app.reset();
        g_road->sample.reset();
        g_road->display.reset();
        delete g_road;
        g_road = nullptr;
    }

    void SetUp() override
    {
        // A failed ASSERT in SetUpTestSuite leaves the road partly built, so every test is skipped
        // instead of dereferencing missing parts.
        if (!g_road || !g_road->sample || !g_road->sample->IsReady() || !g_road->app)
            GTEST_SKIP() << "the sample run did not start";
    }
};

TEST_F(WholeRoad, StartsLogsInWithTheSavedLoginAndShowsItsTrayIcon)
{
    // The first test starts the one client run that every later test relies on.
    StartClient();
    EXPECT_TRUE(WaitWhileRunning([] { return PublisherCommands().contains(u"login"); }, kStart))
        << "the sample publisher sees the automatic login";
    EXPECT_TRUE(WaitWhileRunning([] { return !TrayItem().isEmpty(); }, kStart)) << "the tray icon is registered";
    EXPECT_TRUE(ClientRuns());
    Screenshot(QStringLiteral("started"));
    // The message centre's first pass comes at the start: its prompt slides in for the picture.
    if (WaitWhileRunning([] { return !QDir(RunPath(QStringLiteral("data/Norvale/Lumapost Client/1.0/MsgHistory")))
                                             .entryList({QStringLiteral("sample-*.xml")}, QDir::Files).isEmpty(); }, kStart)) {
        QThread::msleep(2000);
        Screenshot(QStringLiteral("prompt"));
    }
}

TEST_F(WholeRoad, TurnsTheDownloadListIntoThreeTasksEachFetchedOverThreeConnections)
{
    ASSERT_TRUE(WaitWhileRunning([] { return PublisherCommands().contains(u"downloadList"); }, kDownloadList))
        << "the automatic download-list request";
    // Every paper must show at least three distinct connections that fetched it with ranges.
    EXPECT_TRUE(WaitWhileRunning([] {
        const std::map<QString, St_Fetch> fetches = Fetches();
        for (const QString& paper : kPapers) {
            const auto it = fetches.find(paper);
            if (it == fetches.end() || it->second.rangedConnections.size() < kConnections)
                return false;
        }
        return true;
    }, kStart)) << "every issue is fetched with ranges over three connections at once";
    EXPECT_TRUE(WaitWhileRunning([] { return TaskUrls().size() == qsizetype(kPapers.size()); }, kStart))
        << "the task file lists the three tasks: " << TaskUrls().join(u' ').toStdString();
    // Module 2 is the page shown for the downloading screenshot.
    SelectModule(2);
    Screenshot(QStringLiteral("downloading"));
}

TEST_F(WholeRoad, APlayerReadsTheThirdIssueWhileItDownloadsAndHearsItsProgress)
{
    // The third paper's issue is expected to still be downloading when this test runs.
    const QString url = IssueUrl(kPapers[2]);
    testsupport::TestPlayer player;
    const QString path = player.CreateInstance(kLoaderClass);
    ASSERT_FALSE(path.isEmpty()) << player.LastError().toStdString();
    ASSERT_TRUE(player.Subscribe(path, kLoaderEvents));
    // The reply's outputs are the file's type and the local path being written, checked as out[0]
    // and out[1].
    const testsupport::TestPlayer::Result init = player.CallHr(path, kLoader, QStringLiteral("Init"), {url, 1u, QString()});
    ASSERT_EQ(init.hr, S_OK) << init.error.toStdString();
    ASSERT_EQ(init.out.size(), 2);
    EXPECT_EQ(init.out[0].toUInt(), 2u) << "the file is still being written";
    const QString file = init.out[1].toString();

    // A range in the middle, before the download has it all.
    const quint32 start = quint32(kIssueSize / 2), length = 4096;
    const testsupport::TestPlayer::Result whole =
        player.CallHr(path, kLoader, QStringLiteral("CheckAvailable"), {0u, quint32(kIssueSize)});
    EXPECT_NE(whole.hr, S_OK) << "the issue is not complete yet";
    // After Read returns S_OK the range is read straight from the local file and compared with the
    // source, so Read must have those bytes on disk by then.
    const testsupport::TestPlayer::Result read = player.CallHr(path, kLoader, QStringLiteral("Read"), {7u, start, length});
    EXPECT_EQ(read.hr, S_OK);
    QFile growing(file);
    ASSERT_TRUE(growing.open(QIODevice::ReadOnly)) << file.toStdString();
    ASSERT_TRUE(growing.seek(start));
    QFile source(RunPath(QStringLiteral("www/papers/%1/%2.zqn").arg(kPapers[2], g_road->date)));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    ASSERT_TRUE(source.seek(start));
    EXPECT_EQ(growing.read(length), source.read(length)) << "the range read is the issue's own bytes";
    // Signals accumulate in the player object, so an OnProgress from any time since Subscribe
    // counts.
    EXPECT_TRUE(WaitFor([&] {
        for (const QDBusMessage& signal : player.Signals())
            if (signal.member() == u"OnProgress")
                return true;
        return false;
    })) << "OnProgress reaches the player";
    EXPECT_EQ(player.CallHr(path, kLoader, QStringLiteral("Uninit")).hr, S_OK);
    // Zero means this release dropped the last reference.
    EXPECT_EQ(player.Release(path), 0);
    Screenshot(QStringLiteral("player-read"));
}

TEST_F(WholeRoad, AClientKilledInTheMiddleStartsAgainAndFinishesEveryIssueIntact)
{
    ASSERT_TRUE(ClientRuns());
    const std::map<QString, St_Fetch> before = Fetches();
    bool unfinished = false;
    for (const QString& paper : kPapers) {
        const auto it = before.find(paper);
        // A paper with no logged request counts as 0 bytes sent.
        const qint64 sent = it == before.end() ? 0 : it->second.bytes;
        g_road->sentBeforeKill[paper] = sent;
        unfinished = unfinished || sent < kIssueSize;
    }
    // If every issue were already complete, the kill would test nothing.
    ASSERT_TRUE(unfinished) << "the kill comes while downloads run";
    // The restart must raise this count, proving the new client logged in itself.
    const int logins = int(PublisherCommands().count(u"login"));
    ::kill(pid_t(g_road->client->processId()), SIGKILL);
    ASSERT_TRUE(g_road->client->waitForFinished(30000));
    Screenshot(QStringLiteral("killed"));

    StartClient();
    EXPECT_TRUE(WaitWhileRunning([&] { return PublisherCommands().count(u"login") > logins; }, kStart))
        << "the second client took the single-instance lock over and logged in";
    EXPECT_EQ(TaskUrls().size(), qsizetype(kPapers.size())) << "the tasks are kept in the task file";

    // Loaded tasks wait, paused, for the user. A reader of each unfinished issue takes its
    // download up again; the task, wanted since the download list added it, goes on after the
    // reader has closed.
    const auto filedBefore = FiledIssues();
    // Issues filed before the kill need no reader.
    for (const QString& paper : kPapers) {
        if (filedBefore.count({paper, g_road->date}))
            continue;
        testsupport::TestPlayer reader;
        const QString path = reader.CreateInstance(kLoaderClass);
        ASSERT_FALSE(path.isEmpty()) << reader.LastError().toStdString();
        EXPECT_EQ(reader.CallHr(path, kLoader, QStringLiteral("Init"), {IssueUrl(paper), 1u, QString()}).hr, S_OK);
        EXPECT_EQ(reader.CallHr(path, kLoader, QStringLiteral("Uninit")).hr, S_OK);
        reader.Release(path);
    }
    // Any paper passing its pre-kill count shows the downloads resumed.
    EXPECT_TRUE(WaitWhileRunning([&] {
        for (const auto& [paper, fetch] : Fetches())
            if (fetch.bytes > g_road->sentBeforeKill[paper])
                return true;
        return false;
    }, kStart)) << "the downloads go on";

    ASSERT_TRUE(WaitWhileRunning([] { return FiledIssues().size() == kPapers.size(); }, kDownloads))
        << "all three issues filed after the restart";
    const std::map<QString, St_Fetch> after = Fetches();
    for (const QString& paper : kPapers) {
        // With nothing saved the bound is a whole issue plus slack: 8388608 + 1572864 = 9961472
        // bytes.
        const qint64 again = after.at(paper).bytes - g_road->sentBeforeKill[paper];
        // A killed download has no current resume file: it may start over, never more (the
        // blocks cut by the kill are logged by nginx only as their connections close).
        EXPECT_LE(again, kIssueSize + 2 * kConnections * kBlock) << paper.toStdString();
        // An issue complete before the kill must cost less than one block on the restart.
        if (g_road->sentBeforeKill[paper] >= kIssueSize) {
            EXPECT_LT(again, kBlock) << paper.toStdString() << " was complete before the kill";
        }
    }
    EXPECT_TRUE(ClientRuns());
}

TEST_F(WholeRoad, FilesEveryIssueInAFolderOfItsPaperAndLeavesNothingBehind)
{
    ASSERT_TRUE(WaitWhileRunning([] { return FiledIssues().size() == kPapers.size(); }, kDownloads));
    const auto filed = FiledIssues();
    for (const QString& paper : kPapers) {
        const auto it = filed.find({paper, g_road->date});
        ASSERT_NE(it, filed.end()) << paper.toStdString();
        const QFileInfo file(it->second);
        EXPECT_TRUE(file.isFile()) << it->second.toStdString();
        // The filed file's parent folder must be named exactly by the paper ID.
        EXPECT_EQ(file.absoluteDir().dirName(), paper) << "one folder per paper";
        EXPECT_EQ(Sha256(it->second), g_road->sourceHash[paper]) << "the issue arrived intact";
    }
    EXPECT_TRUE(WaitWhileRunning([] { return TaskUrls().isEmpty(); }, kStart)) << "the task file no longer lists them";
    // Compared with an empty list so any leftover path is printed.
    EXPECT_EQ(SideFiles(), QStringList()) << "no partial or resume file is left";
    SelectModule(1);
    Screenshot(QStringLiteral("library"));
}

TEST_F(WholeRoad, ShowsTheMessageCentreFeedAndListsItInTheHistory)
{
    const QString history = RunPath(QStringLiteral("data/Norvale/Lumapost Client/1.0/MsgHistory"));
    EXPECT_TRUE(WaitWhileRunning([&] {
        return !QDir(history).entryList({QStringLiteral("sample-*.xml")}, QDir::Files).isEmpty();
    }, kStart)) << "the feed is stored in the history";
    const QString item = TrayItem();
    ASSERT_FALSE(item.isEmpty());
    // The feed's headline must appear among the labels of the tray menu's history.
    EXPECT_TRUE(DesktopList("MenuLabels", {item}).join(u'\n').contains(QStringLiteral("今日新刊已上线")))
        << "the tray menu's history lists it: " << DesktopList("MenuLabels", {item}).join(u" | ").toStdString();
}

TEST_F(WholeRoad, XdgOpenOfAFiledIssueStartsThePlayerWithTheStandInControl)
{
    const auto filed = FiledIssues();
    const auto it = filed.find({kPapers[0], g_road->date});
    ASSERT_NE(it, filed.end());
    // Without a desktop environment xdg-open waits for the program it started.
    QProcess open;
    open.setProcessEnvironment(g_road->env);
    open.start(QStringLiteral("xdg-open"), {it->second});
    ASSERT_TRUE(open.waitForStarted(30000));
    EXPECT_TRUE(WaitFor([&] {
        // The player started by xdg-open writes "FileUrl=<path>" to the log named by
        // ZQN_STANDIN_PLAYER_LOG in the environment.
        return FileBytes(RunPath(QStringLiteral("logs/player.log"))).contains(("FileUrl=" + it->second).toUtf8());
    }, kStart)) << "the stand-in control reports the file it opened";
    // The result is ignored: this only waits, within its default bound, for the player's window to
    // show before the picture.
    WaitFor([] { return testsupport::RunCommand(QStringLiteral("xdotool search --onlyvisible --name '^Lumapost Player$'")).status == 0; });
    Screenshot(QStringLiteral("player"));
    // Killing the player lets xdg-open, which waits on it, finish.
    StopPlayers(("ZQN_STANDIN_PLAYER_LOG=" + RunPath(QStringLiteral("logs/player.log"))).toUtf8());
    EXPECT_TRUE(open.waitForFinished(60000));
}

TEST_F(WholeRoad, DeletesAReadIssueAtTheCleanupAndKeepsItsCompanionsAndTheOthers)
{
    const auto filed = FiledIssues();
    const auto read = filed.find({kPapers[1], g_road->date});
    ASSERT_NE(read, filed.end());
    // The issue's path plus ".txt"; the cleanup must leave this file.
    const QString companion = read->second + QStringLiteral(".txt");
    {
        QFile file(companion);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("notes");
    }
    testsupport::TestPlayer script;
    const QString path = script.CreateInstance(kScriptClass);
    ASSERT_FALSE(path.isEmpty()) << "the script object on the bus: " << script.LastError().toStdString();
    // Marks the second paper's issue as read, making it eligible for deletion with holding days 0.
    const testsupport::TestPlayer::Result marked = script.CallHr(path, kScript, QStringLiteral("ReadPaper"), {kPapers[1], g_road->date});
    ASSERT_EQ(marked.hr, S_OK) << marked.error.toStdString();
    // The read issue changes its paper's item, and the library page shows that paper.
    EXPECT_TRUE(WaitWhileRunning([] {
        // brower.htm is written by the library page once it shows the changed paper.
        return QFileInfo::exists(RunPath(QStringLiteral("data/Norvale/Lumapost Client/1.0/brower.htm")));
    }, kStart)) << "the library page writes the paper browser page";

    EXPECT_TRUE(WaitWhileRunning([&] { return !QFileInfo::exists(read->second); }, kCleanup))
        << "the read issue is deleted by the cleanup (holding days 0)";
    EXPECT_TRUE(QFileInfo::exists(companion)) << "its companion stays";
    // Only the read paper's file may vanish; every other filed issue stays.
    for (const auto& [key, file] : filed) {
        if (key.first != kPapers[1]) {
            EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        }
    }
    // Reading opened the issue in a player (the desktop's default action, started by the client): the
    // user closes it.
    StopPlayers(("ZQN_STANDIN_PLAYER_LOG=" + RunPath(QStringLiteral("logs/player.log"))).toUtf8());
}

TEST_F(WholeRoad, ExitsThroughTheTrayMenuLogsOutAndLeavesNothingRunning)
{
    ASSERT_TRUE(ClientRuns());
    const QString item = TrayItem();
    ASSERT_FALSE(item.isEmpty());
    int exitId = -1;
    // Each label comes as "id\tlabel"; the id of the last entry whose label holds 退出 is used.
    for (const QString& entry : DesktopList("MenuLabels", {item})) {
        const QStringList parts = entry.split(u'\t');
        if (parts.size() == 2 && parts[1].contains(QStringLiteral("退出")))
            exitId = parts[0].toInt();
    }
    ASSERT_GE(exitId, 0) << DesktopList("MenuLabels", {item}).join(u" | ").toStdString();
    // Taken before the click: once the client exits, its children are reparented and can no longer
    // be found from its pid.
    const std::set<int> processes = ProcessTree(int(g_road->client->processId()));
    EXPECT_EQ(DesktopCall("ClickMenu", {item, exitId}), QString());

    // This process runs no event loop, so waitForFinished(100) is what lets QProcess notice the
    // exit and update its state.
    ASSERT_TRUE(WaitFor([] { return !ClientRuns() || g_road->client->waitForFinished(100); }, kExit));
    EXPECT_EQ(g_road->client->exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(PublisherCommands().contains(u"logout")) << "the sample publisher sees the logout";
    const QByteArray log = FileBytes(TraceLog()).trimmed();
    // Only the text after the last newline is checked, so the closing line must be the final one
    // written.
    EXPECT_TRUE(log.mid(log.lastIndexOf('\n') + 1).startsWith(">>SYSTEM TERMINATED NORMALLY<<"))
        << "the trace log's last line: " << log.right(200).toStdString();
    // Every process of the tree captured before the exit must be gone or a zombie.
    EXPECT_TRUE(WaitFor([&] {
        for (int pid : processes)
            if (Alive(pid))
                return false;
        return true;
    })) << "no process of the client is left";
}

} // namespace
