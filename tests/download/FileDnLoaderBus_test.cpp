// labels: dbus net
// timeout: 300
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTemporaryDir>

#include "client/core/FileHelper.h"
#include "client/download/ZQNFileDnLoader.h"
#include "port/BusNames.h"
#include "port/BusServer.h"
#include "tests/download/FileDnManSandbox.h"
#include "tests/support/EventWait.h"
#include "tests/support/Gdbus.h"
#include "tests/support/Peer.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPlayer.h"

namespace {

using namespace dltest;
using testsupport::TestPlayer;
using testsupport::Gdbus;
using testsupport::ToolRun;
using testsupport::WaitFor;

// Drives the file download loader class over the session bus the way player processes do, then
// checks what each call returns against the manager's tasks, the library and the saved task file.
// Each fixture opens its own named bus connection and serves the loader class through a bus server
// whose factory gives new loaders the sandbox's manager; teardown undoes this in reverse. Every
// player is a separate bus peer, and an object answers only the peer that created it. Local helper
// web servers supply the downloads: rate-limited ones keep a task mid-download while a test probes
// it, and faulty ones make block requests fail on purpose.
const QString kClass = QString::fromLatin1(FILEDN_LOADER_CLASS);
const QString kLoader = QString::fromLatin1(FILEDN_LOADER_INTERFACE);
const QString kEvents = QString::fromLatin1(FILEDN_LOADER_EVENTS);
const QString kAccessDenied = QString::fromLatin1(port::BUS_ERROR_ACCESS_DENIED);
// At the 50000 bytes-per-second limit the tests pass to the web peer, 20000000 bytes take 20000000
// / 50000 = 400 seconds, so such a download cannot finish inside a test and its task stays.
constexpr qsizetype kIssueSize = 20000000; // over two minutes at the served rate

class FileDnLoaderBusTest : public FileDnManSandbox {
protected:
    // The sandbox's SetUp runs first so that m_manager, m_library and m_config exist before any
    // loader can be created; an ASSERT failing here ends the test before its body runs.
    void SetUp() override
    {
        FileDnManSandbox::SetUp();
        // Each fixture connects under its own name, built from the serial in m_connectionName, so
        // every test gets a fresh connection and bus unique name and no object or peer identity
        // survives from an earlier test.
        m_connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
        ASSERT_TRUE(m_connection.isConnected()) << "no session bus: run under scripts/test-session";
        m_server = std::make_unique<port::BusServer>(m_connection);
        // The factory reads m_manager only when it is called, so each loader gets whatever manager
        // the sandbox holds at that moment rather than a pointer captured at registration.
        ASSERT_TRUE(RegisterFileDnLoaderClass(*m_server, [this] { return m_manager.get(); })) << m_server->LastError().toStdString();
    }
    void TearDown() override
    {
        m_server.reset(); // loaders still served are released before the manager goes
        // Assigning an unnamed connection drops the fixture's own handle to the named connection
        // before that name is disconnected and freed.
        m_connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(m_connectionName);
        FileDnManSandbox::TearDown();
    }

    // Players and gdbus address the server by this unique name that the bus gave the test's
    // connection.
    QString ServerName() const { return m_connection.baseService(); }
    // Init through the player: hr, type, file.
    static TestPlayer::Result Init(TestPlayer& player, const QString& path, const QString& url)
    {
        // Init's arguments are the URL, the value 1 and an empty string; the result keeps the
        // HRESULT plus the returned out values, which are the file type and the file path.
        return player.CallHr(path, kLoader, QStringLiteral("Init"), {url, 1u, QString()});
    }
    static HRESULT Hr(TestPlayer& player, const QString& path, const QString& member, const QVariantList& args = {})
    {
        // Only the HRESULT is kept; any out values of the call are discarded.
        return player.CallHr(path, kLoader, member, args).hr;
    }
    static bool HasProgress(const TestPlayer& player)
    {
        // Every signal the player has collected so far is scanned, from any object, so this is
        // true once at least one OnProgress has arrived.
        for (const QDBusMessage& signal : player.Signals())
            if (signal.member() == QStringLiteral("OnProgress"))
                return true;
        return false;
    }

    // One counter for the whole test run, defined inline in the class; it is incremented each time
    // a fixture is constructed.
    static inline int s_serial = 0;
    // The first fixture gets "file-dn-loader-test-1", the second "-2", and so on, so connection
    // names never repeat within one run.
    QString m_connectionName = QStringLiteral("file-dn-loader-test-%1").arg(++s_serial);
    // Starts as an unconnected handle with no name; SetUp replaces it with the real connection.
    QDBusConnection m_connection{QString()};
    std::unique_ptr<port::BusServer> m_server;
};

TEST_F(FileDnLoaderBusTest, GdbusSeesTheContractAndEveryOtherPeerIsRefused)
{
    const QString dest = ServerName();
    // gdbus is asked to create an instance through the class factory interface at the class's
    // object path.
    const ToolRun created = Gdbus({"call", "--session", "--dest", dest, "--object-path", "/ZQNFileDnLoader", "--method",
                                   QString::fromLatin1(port::BUS_CLASS_FACTORY_INTERFACE) + QStringLiteral(".CreateInstance")});
    EXPECT_EQ(created.exitCode, 0) << created.err.toStdString();
    // The first instance of the class in this test is numbered 1, so the factory hands out
    // "/ZQNFileDnLoader/1".
    EXPECT_EQ(created.out.trimmed(), QStringLiteral("(objectpath '/ZQNFileDnLoader/1',)"));
    // The gdbus process exits once it has its reply, so its peer leaves the bus and the server
    // drops the object that peer created, bringing the count back to zero.
    ASSERT_TRUE(WaitFor([this] { return m_server->InstanceCount(kClass) == 0; })) << "gdbus left, its object with it";

    TestPlayer player(dest);
    const QString path = player.CreateInstance(kClass);
    ASSERT_FALSE(path.isEmpty()) << player.LastError().toStdString();
    // The player's object is introspected by a separate gdbus peer; introspection is expected to
    // succeed even though that peer's loader calls are refused below.
    const ToolRun introspected = Gdbus({"introspect", "--session", "--xml", "--dest", dest, "--object-path", path});
    EXPECT_EQ(introspected.exitCode, 0) << introspected.err.toStdString();
    QFile contract(testsupport::SourceDir() + QStringLiteral("/client/download/dbus/com.norvale.ZQNClient.ZQNFileDnLoader.xml"));
    ASSERT_TRUE(contract.open(QIODevice::ReadOnly)) << "the contract is kept in the repository";
    const QString text = QString::fromUtf8(contract.readAll());
    // Each expected element must appear both in the live introspection and in the contract file in
    // the repository, so the served interface and the documented one cannot drift apart unnoticed.
    for (const char* expected : {"<interface name=\"com.norvale.ZQNClient.IFileDnLoader\">", "<method name=\"Init\">",
                                 "<method name=\"Read\">", "<method name=\"QueryStatus\">",
                                 "<interface name=\"com.norvale.ZQNClient._IFileDnLoaderEvents\">",
                                 "<signal name=\"Notify\">", "<signal name=\"OnProgress\">"}) {
        EXPECT_TRUE(introspected.out.contains(QString::fromUtf8(expected))) << expected;
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
    }

    // Each gdbus call is a peer of its own, and so is a second player.
    const ToolRun refused = Gdbus({"call", "--session", "--dest", dest, "--object-path", path, "--method",
                                   kLoader + QStringLiteral(".Init"), "http://x/a.zqn", "1", ""});
    // This gdbus call is a new peer, not the object's creator, so the server refuses it with the
    // access-denied error.
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.err.contains(kAccessDenied)) << refused.err.toStdString();
    TestPlayer other(dest);
    // A second player is also a peer distinct from the creator and gets the same bus error rather
    // than an HRESULT.
    EXPECT_EQ(TestPlayer::ToResult(other.Call(path, kLoader, QStringLiteral("Start"))).error, kAccessDenied);
    // Neither refused Init nor the refused Start reached the manager, so no task was created.
    EXPECT_TRUE(m_manager->Tasks().empty());

    // Before Init every operation fails.
    for (const QString& member : {QStringLiteral("Start"), QStringLiteral("Stop"), QStringLiteral("Uninit")})
        EXPECT_EQ(Hr(player, path, member), E_FAIL) << member.toStdString();
    // A Read before Init fails in the same way, whatever range it asks for.
    EXPECT_EQ(Hr(player, path, QStringLiteral("Read"), {0u, 0u, 1u}), E_FAIL);
    // A count of 0 means this player held the last reference, so the object is gone afterwards.
    EXPECT_EQ(player.Release(path), 0);
}

TEST_F(FileDnLoaderBusTest, AnIssueInTheLibraryIsHandedOutComplete)
{
    const QString file = Cached(QStringLiteral("lib.zqn"));
    WriteFile(file, "issue");
    St_DownTaskInfoBase issue(QStringLiteral("Publisher"), QStringLiteral("PUB1"), QStringLiteral("Paper L"),
                              QStringLiteral("L"), QStringLiteral("2026-11-30"), QStringLiteral("http://x/lib.zqn"), {});
    issue.strLocalFile = file;
    // Both sizes equal the 5 bytes of "issue" written above, which records the issue as fully
    // downloaded.
    issue.dwTotalSize = issue.dwCurrentSize = 5;
    // The issue's XML goes straight into the library, so the loader finds it there without any
    // download task.
    ASSERT_TRUE(m_library->AddDownloadedIssue(issue.ToXml()));
    QString paperID, date, name, filed;
    // The path the library reports may differ from the file written above; Init's answer is
    // compared with the reported path.
    ASSERT_TRUE(m_library->FindIssueByURL(QStringLiteral("http://x/lib.zqn"), paperID, date, name, filed));

    TestPlayer player(ServerName());
    const QString path = player.CreateInstance(kClass);
    const TestPlayer::Result init = Init(player, path, QStringLiteral("http://x/lib.zqn"));
    EXPECT_EQ(init.hr, S_OK);
    // A complete issue is answered with the complete type and the library's file, and no task is
    // queued for it.
    EXPECT_EQ(init.out, (QVariantList{FILEDN_TYPE_COMPLETE, filed}));
    EXPECT_TRUE(m_manager->Tasks().empty());
    // Start and GetLength fail because nothing is downloaded for a complete issue.
    EXPECT_EQ(Hr(player, path, QStringLiteral("Start")), E_FAIL);
    EXPECT_EQ(Hr(player, path, QStringLiteral("GetLength")), E_FAIL);
    // Once an object is initialised, Init with any other URL returns E_UNEXPECTED.
    EXPECT_EQ(Init(player, path, QStringLiteral("http://x/other.zqn")).hr, E_UNEXPECTED) << "one URL per object";
    EXPECT_EQ(player.Release(path), 0);
}

TEST_F(FileDnLoaderBusTest, APlayersInitDuringTheExitWaitIsRefusedAndTheTaskFileKeepsEveryTask)
{
    m_config->MaxTaskNo = 0; // the tasks wait: no server needed
    const QString first = QStringLiteral("http://127.0.0.1:9/first.zqn"), second = QStringLiteral("http://127.0.0.1:9/second.zqn");
    // AddTask returns 0 when the manager accepts the task; both tasks only wait because MaxTaskNo
    // is 0.
    EXPECT_EQ(AddTask(first), 0);
    EXPECT_EQ(AddTask(second, QStringLiteral("P2")), 0);
    TestPlayer player(ServerName());
    const QString path = player.CreateInstance(kClass);
    ASSERT_FALSE(path.isEmpty()) << player.LastError().toStdString();

    // The exit: the tasks are saved, then the loop waits for the logout while players still call.
    EXPECT_EQ(m_manager->Shutdown(), S_OK);
    // During the exit wait a player's Init is refused with E_UNEXPECTED and creates no task.
    EXPECT_EQ(Init(player, path, QStringLiteral("http://127.0.0.1:9/read.zqn")).hr, E_UNEXPECTED);
    // A user's AddTask during the exit returns 1, meaning it was refused, and the in-memory task
    // list stays empty.
    EXPECT_EQ(AddTask(QStringLiteral("http://127.0.0.1:9/late.zqn"), QStringLiteral("P3")), 1);
    EXPECT_TRUE(m_manager->Tasks().empty());
    EXPECT_EQ(player.Release(path), 0);
    // StopManager runs the context's own Shutdown, which must not overwrite the saved file with
    // the now-empty task list.
    StopManager(); // the context's own Shutdown at its end
    // The saved text holds both tasks added before the exit and neither URL that arrived after it.
    const QString saved = TaskFileText();
    EXPECT_TRUE(saved.contains(first));
    EXPECT_TRUE(saved.contains(second));
    EXPECT_FALSE(saved.contains(QStringLiteral("read.zqn")));
    EXPECT_FALSE(saved.contains(QStringLiteral("late.zqn")));
}

TEST_F(FileDnLoaderBusTest, AnUnknownUrlStartsAReaderTaskAtTheLimitThatReadsWhileItDownloads)
{
    testsupport::Peer web("nginx_harness.py", {"--root", ServeFiles({{"live.zqn", kIssueSize}}), "--limit-rate", "50000"});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    // With MaxTaskNo at 0 a user's task would only wait; the reader's task below must start
    // regardless.
    m_config->MaxTaskNo = 0;
    const QString url = web.Url("/live.zqn");

    TestPlayer player(ServerName());
    const QString path = player.CreateInstance(kClass);
    ASSERT_TRUE(player.Subscribe(path, kEvents));
    const TestPlayer::Result init = Init(player, path, url);
    ASSERT_EQ(init.hr, S_OK);
    ASSERT_EQ(init.out.size(), 2);
    EXPECT_EQ(init.out[0].toUInt(), FILEDN_TYPE_PARTIAL);
    const QString partial = init.out[1].toString();
    // The player gets the partial file that sits next to where the issue would be cached, and it
    // reads from that file directly.
    EXPECT_EQ(partial, Partial(Cached(QStringLiteral("live.zqn"))));

    const St_DownTaskInfo* task = m_manager->FindTask(url);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->nState, TASK_STATE_DOWNLOADING) << "a reader's task starts whatever MaxTaskNo says";
    // An unknown URL has no paper record, so the task carries the placeholder name "Unknown" and
    // the paper ID "ZQNPlayer".
    EXPECT_EQ(task->strPaperName, QStringLiteral("Unknown"));
    EXPECT_EQ(task->strPaperID, QStringLiteral("ZQNPlayer"));
    EXPECT_EQ(task->dwReaders, 1u);
    // A task opened by a reader alone is not marked wanted; this decides what happens to it when
    // its last reader closes.
    EXPECT_FALSE(task->dwFlags & TASK_FLAG_WANTED);
    // The web page is told about the new task with an "add " call naming the URL.
    EXPECT_TRUE(m_page.calls.contains(QStringLiteral("add ") + url));

    TestPlayer::Result length = player.CallHr(path, kLoader, QStringLiteral("GetLength"));
    EXPECT_EQ(length.hr, S_OK);
    // GetLength reports the full served size, 20000000, before that much is downloaded.
    EXPECT_EQ(length.out, QVariantList{std::uint32_t(kIssueSize)});
    EXPECT_EQ(Hr(player, path, QStringLiteral("AddToPriorityQueue"), {15, 2500000u, 1000u}), S_OK);

    // Read returns once the range is on disk; the player reads the growing file itself.
    const TestPlayer::Result read = player.CallHr(path, kLoader, QStringLiteral("Read"), {7u, 100000u, 1000u});
    EXPECT_EQ(read.hr, S_OK);
    QFile growing(partial);
    ASSERT_TRUE(growing.open(QIODevice::ReadOnly));
    ASSERT_TRUE(growing.seek(100000));
    // Read returned S_OK only after bytes 100000 to 100999 were written, so the partial file
    // already holds the served 'z' bytes there.
    EXPECT_EQ(growing.read(1000), QByteArray(1000, 'z'));
    const TestPlayer::Result available = player.CallHr(path, kLoader, QStringLiteral("CheckAvailable"), {100000u, 1000u});
    EXPECT_EQ(available.hr, S_OK);
    const TestPlayer::Result progress =
        player.CallHr(path, kLoader, QStringLiteral("QueryStatus"), {FILEDN_STATUS_PROGRESS, 8u, QByteArray()});
    EXPECT_EQ(progress.hr, S_OK);
    ASSERT_EQ(progress.out.value(0).toByteArray().size(), 8);
    // The first status word, at offset 0, holds the total size, 20000000, for the progress status.
    EXPECT_EQ(FileDnGetStatusWord(reinterpret_cast<const std::uint8_t*>(progress.out[0].toByteArray().constData()), 0),
              std::uint32_t(kIssueSize));
    ASSERT_TRUE(player.WaitForSignals(1));
    // OnProgress must reach this player; other signals alone do not end the wait.
    ASSERT_TRUE(WaitFor([&] { return HasProgress(player); })) << "OnProgress reaches the player";

    // A player's Stop pauses the download for the task too: a Read of a range not on disk ends at
    // once, as nothing would fetch it. Start resumes it.
    const QVariantList tail{9u, std::uint32_t(kIssueSize - 1000), 1000u};
    EXPECT_EQ(Hr(player, path, QStringLiteral("Stop")), S_OK);
    // The download is paused and the tail is not on disk, so Read returns E_ABORT at once instead
    // of waiting for bytes nothing would fetch.
    EXPECT_EQ(Hr(player, path, QStringLiteral("Read"), tail), E_ABORT) << "the download is paused";
    // The manager's task state stays DOWNLOADING while a player has paused its download.
    EXPECT_EQ(m_manager->FindTask(url)->nState, TASK_STATE_DOWNLOADING);
    EXPECT_EQ(Hr(player, path, QStringLiteral("Start")), S_OK);

    // Closed before completion: nobody wants the task, so it pauses and stays.
    ASSERT_LT(m_manager->FindTask(url)->dwCurrentSize, std::uint32_t(kIssueSize)) << "the server is slow enough";
    EXPECT_EQ(Hr(player, path, QStringLiteral("Uninit")), S_OK);
    task = m_manager->FindTask(url);
    ASSERT_NE(task, nullptr);
    // Without readers and without the wanted flag, the task pauses and drops its control instead
    // of being removed.
    EXPECT_EQ(task->nState, TASK_STATE_PAUSED);
    EXPECT_EQ(task->dwReaders, 0u);
    EXPECT_EQ(task->pControl, nullptr);
    // A second Uninit on the same object fails with E_FAIL.
    EXPECT_EQ(Hr(player, path, QStringLiteral("Uninit")), E_FAIL);
    EXPECT_EQ(player.Release(path), 0);
    // The paused task is in the saved task file.
    EXPECT_TRUE(TaskFileText().contains(url));
}

TEST_F(FileDnLoaderBusTest, TwoPlayersShareOneDownloadThatAUserThenWants)
{
    testsupport::Peer web("nginx_harness.py", {"--root", ServeFiles({{"shared.zqn", kIssueSize}}), "--limit-rate", "50000"});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    const QString url = web.Url("/shared.zqn");
    TestPlayer first(ServerName());
    TestPlayer second(ServerName());
    const QString firstPath = first.CreateInstance(kClass);
    const QString secondPath = second.CreateInstance(kClass);
    ASSERT_TRUE(first.Subscribe(firstPath, kEvents));
    ASSERT_TRUE(second.Subscribe(secondPath, kEvents));
    const TestPlayer::Result a = Init(first, firstPath, url);
    const TestPlayer::Result b = Init(second, secondPath, url);
    ASSERT_EQ(a.hr, S_OK);
    ASSERT_EQ(b.hr, S_OK);
    // Both readers are handed the same partial file of the one task.
    EXPECT_EQ(a.out, b.out) << "one partial file";
    EXPECT_EQ(m_manager->Tasks().size(), 1u);
    // A second Init on the same URL joins the existing task as a second reader instead of adding a
    // task.
    EXPECT_EQ(m_manager->FindTask(url)->dwReaders, 2u);
    ASSERT_TRUE(WaitFor([&] { return HasProgress(first) && HasProgress(second); }));
    // One player's Stop pauses the download for the other too; its Start resumes it for both.
    const QVariantList tail{9u, std::uint32_t(kIssueSize - 1000), 1000u};
    EXPECT_EQ(Hr(first, firstPath, QStringLiteral("Stop")), S_OK);
    // The first player's Stop is enough to make the second player's Read of the tail abort.
    EXPECT_EQ(Hr(second, secondPath, QStringLiteral("Read"), tail), E_ABORT) << "the download is paused";
    EXPECT_EQ(Hr(first, firstPath, QStringLiteral("Start")), S_OK);

    // A user asks for the issue the readers opened: it is wanted from now on.
    m_shell.toasts.clear();
    // A user's AddTask for a URL that readers already opened is accepted, returns 0, and marks the
    // task wanted.
    EXPECT_EQ(AddTask(url), 0);
    // The toast names the paper and date of the user's task.
    EXPECT_EQ(m_shell.toasts, QStringList{QStringLiteral("|<center>添加下载任务成功<p>报纸:Paper P1<br>2026-12-01</center>")});
    // The user's paper name replaces the placeholder the reader task had.
    EXPECT_EQ(m_manager->FindTask(url)->strPaperName, QStringLiteral("Paper P1"));
    EXPECT_EQ(Hr(first, firstPath, QStringLiteral("Uninit")), S_OK);
    EXPECT_EQ(first.Release(firstPath), 0);
    EXPECT_EQ(Hr(second, secondPath, QStringLiteral("Uninit")), S_OK);
    const St_DownTaskInfo* task = m_manager->FindTask(url);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->dwReaders, 0u);
    // Because the task is wanted, closing both readers leaves it downloading and keeps its
    // control.
    EXPECT_EQ(task->nState, TASK_STATE_DOWNLOADING) << "a wanted task keeps downloading without readers";
    EXPECT_NE(task->pControl, nullptr);
    EXPECT_EQ(second.Release(secondPath), 0);
}

TEST_F(FileDnLoaderBusTest, AUsersDownloadThatAPlayerPausedRunsAgainOnceThePlayerHasClosed)
{
    // With ten blocks, some remain unrequested when the player pauses, so the download can only
    // complete if it runs again.
    constexpr std::uint32_t kSize = 10 * DNLOAD_BLOCK_SIZE; // more blocks than can be in flight at the pause
    const QByteArray served = ServeRandomFile(QStringLiteral("wanted.zqn"), kSize);
    testsupport::Peer web("nginx_harness.py", {"--root", m_served.path(), "--limit-rate", "250000"});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    const QString url = web.Url("/wanted.zqn");
    ASSERT_EQ(AddTask(url), 0);
    // The user's task starts downloading before any player opens it.
    ASSERT_EQ(State(url), TASK_STATE_DOWNLOADING);

    TestPlayer player(ServerName());
    const QString path = player.CreateInstance(kClass);
    ASSERT_EQ(Init(player, path, url).hr, S_OK);
    EXPECT_EQ(Hr(player, path, QStringLiteral("Stop")), S_OK);
    EXPECT_EQ(Hr(player, path, QStringLiteral("Uninit")), S_OK);
    EXPECT_EQ(player.Release(path), 0);
    // After the player closes, the wanted task shows DOWNLOADING even though the player's Stop had
    // paused its download.
    ASSERT_EQ(State(url), TASK_STATE_DOWNLOADING);
    // At 250000 bytes per second the download is still incomplete here; had it finished, the wait
    // below would not show that it resumed.
    ASSERT_LT(m_manager->FindTask(url)->dwCurrentSize, kSize) << "paused before it completed";

    // The task list empties only once the download completes and the issue is filed, so this is
    // how the test sees that the download ran again.
    ASSERT_TRUE(PumpUntil([&] { return m_manager->Tasks().empty(); }, std::chrono::minutes(2)))
        << "the user's download ran again";
    // The filed bytes must equal the random content served, so the resumed download wrote each
    // block at its right offset.
    EXPECT_TRUE(FiledBytes(url) == served) << "the filed issue is what the server served";
}

TEST_F(FileDnLoaderBusTest, AKilledPlayerIsCleanedUpAsIfItHadClosed)
{
    testsupport::Peer web("nginx_harness.py", {"--root", ServeFiles({{"killed.zqn", kIssueSize}}), "--limit-rate", "50000"});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    const QString url = web.Url("/killed.zqn");

    testsupport::TestPlayerProcess process(kClass, ServerName());
    ASSERT_TRUE(process.IsReady()) << process.Error().toStdString();
    // The helper process takes the call's argument signature, "sus", and the arguments as a JSON
    // array.
    const QString reply = process.Call(process.Path(), kLoader, QStringLiteral("Init"), QStringLiteral("sus"),
                                       QStringLiteral("[\"%1\",1,\"\"]").arg(url));
    // The reply must start with HRESULT 0 followed by type 2, the partial type.
    ASSERT_TRUE(reply.startsWith(QStringLiteral("REPLY [0,2,"))) << reply.toStdString();
    ASSERT_NE(m_manager->FindTask(url), nullptr);
    EXPECT_EQ(m_manager->FindTask(url)->dwReaders, 1u);

    process.Kill();
    // The killed process's bus peer disappears, and the server releases every object that peer
    // created without any call from it.
    ASSERT_TRUE(WaitFor([&] { return m_server->InstanceCount(kClass) == 0; }));
    const St_DownTaskInfo* task = m_manager->FindTask(url);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->dwReaders, 0u);
    // Cleanup after the kill matches an Uninit: no readers left, the unwanted task paused, and its
    // control gone.
    EXPECT_EQ(task->nState, TASK_STATE_PAUSED);
    EXPECT_EQ(task->pControl, nullptr);
}

TEST_F(FileDnLoaderBusTest, AFailedDownloadAReaderKeepsStartsOverWhenItsTaskIsResumed)
{
    testsupport::Peer faulty("fault_server.py", {"--root", ServeFiles({{"bad.zqn", 600000}})}, std::chrono::minutes(1));
    ASSERT_TRUE(faulty.IsReady()) << faulty.Error().toStdString();
    // On this path every block request fails, so the download cannot make progress.
    const QString url = faulty.Url("/norange/bad.zqn"); // every block request fails
    const auto heads = [&] {
        int count = 0;
        for (const auto& line : testsupport::ReadRequestLog(faulty.Value("log")))
            count += line.method == QStringLiteral("HEAD");
        return count;
    };

    TestPlayer player(ServerName());
    const QString path = player.CreateInstance(kClass);
    ASSERT_TRUE(player.Subscribe(path, kEvents));
    ASSERT_EQ(Init(player, path, url).hr, S_OK);
    ASSERT_TRUE(PumpUntil([&] { return State(url) == TASK_STATE_FAILED; }));
    EXPECT_EQ(m_shell.toasts.size(), 1);
    // The failed task keeps its reader; failure does not detach the player.
    EXPECT_EQ(m_manager->FindTask(url)->dwReaders, 1u);
    // HEAD requests seen before the resume; a new downloader is expected to send at least one
    // more.
    const int before = heads();

    EXPECT_EQ(m_manager->ResumeTask(url), S_OK);
    EXPECT_EQ(State(url), TASK_STATE_DOWNLOADING);
    // More HEAD requests than before show the resume gave the reader's control a new downloader
    // rather than reusing the failed one.
    EXPECT_GT(heads(), before) << "the reader's control got a new downloader";
    ASSERT_TRUE(PumpUntil([&] { return State(url) == TASK_STATE_FAILED; })) << "and it ran, and failed again";
    // Each failure shows one toast, so the second failure brings the count to 2.
    EXPECT_EQ(m_shell.toasts.size(), 2);
    const auto failed = [&] {
        for (const QDBusMessage& signal : player.Signals())
            if (signal.member() == QStringLiteral("Notify") && signal.arguments().value(0).toUInt() == FILEDN_NOTIFY_FINISHED
                && signal.arguments().value(1).toUInt() != 0)
                return true;
        return false;
    };
    EXPECT_TRUE(WaitFor(failed)) << "the player hears of the failure";
    EXPECT_EQ(player.Release(path), 0);
    EXPECT_EQ(m_manager->FindTask(url)->dwReaders, 0u);
    // The resume made the task wanted, so when the reader goes the failed task stays as it is
    // rather than being paused.
    EXPECT_EQ(State(url), TASK_STATE_FAILED) << "resumed, so wanted: the reader's close leaves it as it is";
}

TEST_F(FileDnLoaderBusTest, AResumedDownloadThatFailedAfterItsFirstBlockStartsOverOnceTheServerIsBack)
{
    QTemporaryDir control;
    const QString faults = control.filePath(QStringLiteral("faults-on"));
    // The fault server's faults stay on while this file exists; removing it below turns them off.
    WriteFile(faults, "");
    const QString root = ServeFiles({{"late.zqn", 900000}});
    testsupport::Peer faulty("fault_server.py", {"--root", root, "--fault-file", faults}, std::chrono::minutes(1));
    ASSERT_TRUE(faulty.IsReady()) << faulty.Error().toStdString();
    // On this path the first block succeeds and every later one fails.
    const QString url = faulty.Url("/tail503/late.zqn"); // every block but the first fails

    TestPlayer player(ServerName());
    const QString path = player.CreateInstance(kClass);
    ASSERT_EQ(Init(player, path, url).hr, S_OK);
    ASSERT_TRUE(PumpUntil([&] { return State(url) == TASK_STATE_FAILED; }));
    // Block 0 was written before the failure, so a one-byte check at offset 0 already succeeds.
    ASSERT_EQ(player.CallHr(path, kLoader, QStringLiteral("CheckAvailable"), {0u, 1u}).hr, S_OK) << "block 0 is on disk";
    EXPECT_EQ(m_shell.toasts.size(), 1);

    // The server is away: the new downloader's Init fails, and the task fails with its toast.
    const QString served = root + QStringLiteral("/late.zqn"), away = root + QStringLiteral("/away");
    // Moving the served file away makes the new downloader's Init fail, as if the server had gone.
    ASSERT_TRUE(QFile::rename(served, away));
    EXPECT_EQ(m_manager->ResumeTask(url), S_OK);
    EXPECT_EQ(State(url), TASK_STATE_FAILED);
    EXPECT_EQ(m_shell.toasts.size(), 2);
    // When the new downloader's Init fails, the task keeps no control.
    EXPECT_EQ(m_manager->FindTask(url)->pControl, nullptr);

    // Back and healthy: the next resume starts the download over, and it completes.
    ASSERT_TRUE(QFile::rename(away, served));
    ASSERT_TRUE(QFile::remove(faults));
    EXPECT_EQ(m_manager->ResumeTask(url), S_OK);
    // This resume starts the download over and the task shows DOWNLOADING again.
    EXPECT_EQ(State(url), TASK_STATE_DOWNLOADING);
    ASSERT_TRUE(PumpUntil([&] {
        const St_DownTaskInfo* task = m_manager->FindTask(url);
        // Both sizes must reach 900000, so the whole file was fetched, including the blocks that
        // failed before.
        return task && task->dwTotalSize == 900000 && task->dwCurrentSize == 900000;
    })) << "the download ran again";
    EXPECT_EQ(Hr(player, path, QStringLiteral("Uninit")), S_OK);
    // The download is complete but only the reader's close files it, which empties the task list.
    ASSERT_TRUE(PumpUntil([&] { return m_manager->Tasks().empty(); })) << "the reader's close files it";
    EXPECT_EQ(player.Release(path), 0);
}

TEST_F(FileDnLoaderBusTest, ADownloadThatCompletesUnderTwoReadersIsFiledAtTheSecondClose)
{
    // Without a rate limit, the 600000 bytes download quickly, so both readers see a completed
    // file.
    testsupport::Peer web("nginx_harness.py", {"--root", ServeFiles({{"both.zqn", 600000}})});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    const QString url = web.Url("/both.zqn");
    TestPlayer first(ServerName());
    TestPlayer second(ServerName());
    const QString firstPath = first.CreateInstance(kClass);
    const QString secondPath = second.CreateInstance(kClass);
    ASSERT_EQ(Init(first, firstPath, url).hr, S_OK);
    ASSERT_EQ(Init(second, secondPath, url).hr, S_OK);
    ASSERT_TRUE(PumpUntil([&] { return m_manager->FindTask(url)->dwCurrentSize == 600000; }));
    QString paperID, date, name, filed;

    EXPECT_EQ(Hr(first, firstPath, QStringLiteral("Uninit")), S_OK);
    // While one reader remains, closing the other leaves the completed task in place and keeps the
    // issue out of the library.
    ASSERT_NE(m_manager->FindTask(url), nullptr) << "the first close changes nothing";
    EXPECT_EQ(m_manager->FindTask(url)->dwReaders, 1u);
    EXPECT_FALSE(m_library->FindIssueByURL(url, paperID, date, name, filed));
    // The whole 600000-byte range is still reported available to the remaining reader.
    EXPECT_EQ(second.CallHr(secondPath, kLoader, QStringLiteral("CheckAvailable"), {0u, 600000u}).hr, S_OK)
        << "the second reader still reads its file";

    EXPECT_EQ(Hr(second, secondPath, QStringLiteral("Uninit")), S_OK);
    // Only when the last reader closes is the completed download filed and its task removed.
    ASSERT_TRUE(PumpUntil([&] { return m_manager->Tasks().empty(); })) << "the second close files it";
    ASSERT_TRUE(m_library->FindIssueByURL(url, paperID, date, name, filed));
    EXPECT_EQ(QFile(filed).size(), 600000);
    EXPECT_EQ(first.Release(firstPath), 0);
    EXPECT_EQ(second.Release(secondPath), 0);
}

TEST_F(FileDnLoaderBusTest, ALibraryIssueWhoseFileWasDeletedIsDownloadedAgainAndNoOtherIssueGoes)
{
    // Slow enough that the download does not end (and the task stays) during the test.
    testsupport::Peer web("nginx_harness.py", {"--root", ServeFiles({{"b.zqn", kIssueSize}}), "--limit-rate", "50000"});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    const QString a = QStringLiteral("http://x/a.zqn"), b = web.Url("/b.zqn");
    // Both issues are filed under the same paper and date, and then the second one's file is
    // deleted; the returned path is the first issue's file.
    QString aFile = FileTwoIssuesAndDeleteTheSecond(a, b, QStringLiteral("L"), QStringLiteral("2026-11-30"));
    QString paperID, date, name, bFile;

    TestPlayer player(ServerName());
    const QString path = player.CreateInstance(kClass);
    const TestPlayer::Result init = Init(player, path, b);
    ASSERT_EQ(init.hr, S_OK);
    // The library entry whose file is gone counts as not downloaded, so the reader gets the
    // partial type and a partial file.
    EXPECT_EQ(init.out.value(0).toUInt(), FILEDN_TYPE_PARTIAL);
    EXPECT_EQ(init.out.value(1).toString(), Partial(Cached(QStringLiteral("b.zqn"))));
    // Opening the deleted issue removes its entry from the library.
    EXPECT_FALSE(m_library->FindIssueByURL(b, paperID, date, name, bFile)) << "the issue left the library";
    ASSERT_NE(m_manager->FindTask(b), nullptr);
    // The re-download is a wanted task that carries the library's paper name.
    EXPECT_TRUE(m_manager->FindTask(b)->dwFlags & TASK_FLAG_WANTED) << "a download task was queued";
    EXPECT_EQ(m_manager->FindTask(b)->strPaperName, QStringLiteral("Paper L"));
    // Only the issue with the missing file leaves the library; the other issue of the same date
    // keeps its file and its entry.
    EXPECT_TRUE(QFile::exists(aFile)) << "the other issue of the date stays";
    EXPECT_TRUE(m_library->FindIssueByURL(a, paperID, date, name, aFile));
    EXPECT_EQ(player.Release(path), 0);
}

TEST_F(FileDnLoaderBusTest, ACompleteFileAnswersQueueCallsWithoutEffectAndIsFiledWhenTheReaderCloses)
{
    testsupport::Peer web("nginx_harness.py", {"--root", ServeFiles({{"done.zqn", 600000}})});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    const QString url = web.Url("/done.zqn");
    // A download that completed but could not be filed: its whole file and state file stay.
    const QString papers = m_config->MyPaperPath;
    const QString notAFolder = Cached(QStringLiteral("plain-file"));
    WriteFile(notAFolder, "x");
    // Pointing the papers folder at a plain file makes filing fail after the download completes,
    // so the task ends FAILED and keeps its file.
    m_config->MyPaperPath = notAFolder;
    ASSERT_EQ(AddTask(url), 0);
    ASSERT_TRUE(PumpUntil([&] { return State(url) == TASK_STATE_FAILED; }));
    const QString localFile = m_manager->FindTask(url)->strLocalFile;
    // The folder is restored so that the reader's close below can file the issue.
    m_config->MyPaperPath = papers;

    TestPlayer player(ServerName());
    const QString path = player.CreateInstance(kClass);
    const TestPlayer::Result init = Init(player, path, url);
    ASSERT_EQ(init.hr, S_OK);
    // A completed but unfiled download still comes back as the partial type, with the task's local
    // file as the path.
    EXPECT_EQ(init.out, (QVariantList{FILEDN_TYPE_PARTIAL, localFile})) << "type 2 also for a complete file";
    // Against a complete file, the queue calls and a Read of the whole range succeed at once and
    // change nothing.
    for (const auto& [member, args] : std::vector<std::pair<QString, QVariantList>>{
             {QStringLiteral("AddToPriorityQueue"), {3, 0u, 1000u}},
             {QStringLiteral("ClearPriorityQueue"), {3}},
             {QStringLiteral("Read"), {1u, 0u, 600000u}}})
        EXPECT_EQ(Hr(player, path, member, args), S_OK) << member.toStdString();
    // CheckAvailable's out value is the number of bytes available, here all 600000.
    EXPECT_EQ(player.CallHr(path, kLoader, QStringLiteral("CheckAvailable"), {0u, 600000u}).out, QVariantList{600000u});

    EXPECT_EQ(Hr(player, path, QStringLiteral("Uninit")), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return m_manager->Tasks().empty(); })) << "the last reader's close files the issue";
    QString paperID, date, name, filed;
    ASSERT_TRUE(m_library->FindIssueByURL(url, paperID, date, name, filed));
    EXPECT_EQ(QFile(filed).size(), 600000);
    // Filing removes the state file that sat beside the downloaded file.
    EXPECT_FALSE(QFile::exists(StateFile(localFile)));
    // The task file no longer names the URL, so a restart after a crash would not bring the filed
    // issue back as a task.
    EXPECT_FALSE(TaskFileText().contains(url)) << "the filed issue is no task after a crash";
    EXPECT_EQ(player.Release(path), 0);
}

} // namespace
