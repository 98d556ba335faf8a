// labels: e2e
// timeout: 600

// The end of the desktop session with the built client against the sample publisher
// (tests/peers/sample_run.py): SIGTERM in the middle of a download ends the client as its exit
// does, with the task and its resume files saved and the logout sent, so that the next start
// fetches only what was missing; SIGINT (Ctrl-C) ends it the same way, also while a question of
// the exit is open or a player holds the publisher.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "port/HResult.h"
#include "tests/e2e/SampleRun.h"
#include "tests/support/EventWait.h"
#include "tests/support/FakeDesktop.h"
#include "tests/support/Peer.h"
#include "tests/support/TestPlayer.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;
using testsupport::WaitFor;

// One issue at kRate bytes a second per connection: about half a minute over three connections.
const QString kPaper = QStringLiteral("morning");
constexpr int kIssueMiB = 6;
constexpr qint64 kIssueSize = qint64(kIssueMiB) << 20;
constexpr int kRate = 65536;
constexpr qint64 kBlock = 262144;
constexpr int kConnections = 3;
constexpr auto kStep = 180s;

const QString kScriptClass = QStringLiteral("LumapostActivex");
const QString kScript = QStringLiteral("com.norvale.ZQNClient.ILumapostActivex");
const QString kLoader = QStringLiteral("com.norvale.ZQNClient.IFileDnLoader");
const QString kStub = QStringLiteral("com.norvale.ZQNClient.IPlayerStub");
const QString kStubEvents = QStringLiteral("com.norvale.ZQNClient._IPlayerStubEvents");
constexpr char kExitBoundLine[] = "No end of the platform's channel";
constexpr unsigned kLoggedOut = 1; // User_Logout

int argc = 1;
char arg0[] = "e2e";
char* argv[] = {arg0, nullptr};

class SessionEnd : public testing::Test {
protected:
    // More arguments of the sample run.
    virtual QStringList RunArgs() const { return {}; }

    void SetUp() override
    {
        ASSERT_TRUE(m_display.IsReady()) << m_display.Error().toStdString();
        qputenv("DISPLAY", m_display.Display().toUtf8());
        m_sample = std::make_unique<testsupport::Peer>(
            QStringLiteral("sample_run.py"),
            QStringList{QStringLiteral("--run"), m_root.filePath(QStringLiteral("run")), QStringLiteral("--rate"),
                        QString::number(kRate), QStringLiteral("--issue"), QStringLiteral("%1:%2").arg(kPaper).arg(kIssueMiB)}
                + RunArgs(),
            120000ms);
        ASSERT_TRUE(m_sample->IsReady()) << m_sample->Error().toStdString();
        m_run = m_sample->Value(QStringLiteral("dir"));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_sample->Value(QStringLiteral("bus")).toUtf8());
        m_app = std::make_unique<QCoreApplication>(argc, argv);
        const QStringList issues = QDir(m_run + QStringLiteral("/www/papers/") + kPaper).entryList({QStringLiteral("*.zqn")});
        ASSERT_EQ(issues.size(), 1);
        m_date = QFileInfo(issues[0]).completeBaseName();
    }

    void TearDown() override
    {
        if (m_client && m_client->state() != QProcess::NotRunning) {
            m_client->kill();
            m_client->waitForFinished();
        }
    }

    void StartClient()
    {
        m_client = std::make_unique<QProcess>();
        m_client->setProcessEnvironment(ClientEnvironment(m_sample->Value(QStringLiteral("env"))));
        m_client->setProcessChannelMode(QProcess::ForwardedChannels);
        m_client->start(QStringLiteral(ZQN_CLIENT_PROGRAM), {});
        ASSERT_TRUE(m_client->waitForStarted(30000)) << m_client->errorString().toStdString();
    }

    // The signal ends the client by its exit: exit code 0, the logout at the publisher, the trace
    // log's closing line last.
    void EndWith(int signal, qsizetype logouts)
    {
        ::kill(pid_t(m_client->processId()), signal);
        ASSERT_TRUE(m_client->waitForFinished(120000)) << "the client did not end on signal " << signal;
        EXPECT_EQ(m_client->exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(m_client->exitCode(), 0) << signal;
        EXPECT_EQ(Commands().count(u"logout"), logouts) << "the sample publisher sees the logout";
        const QByteArray log = FileBytes(TraceLog(m_run)).trimmed();
        EXPECT_TRUE(log.mid(log.lastIndexOf('\n') + 1).startsWith(">>SYSTEM TERMINATED NORMALLY<<"))
            << "the trace log's last line: " << log.right(200).toStdString();
    }

    QStringList Commands() const { return e2e::Commands(m_sample->Value(QStringLiteral("publisher_log"))); }

    bool LoggedIn(qsizetype logins) const { return Commands().count(u"login") >= logins; }

    QString Url() const { return m_sample->Value(QStringLiteral("files")) + kPaper + u'/' + m_date + QStringLiteral(".zqn"); }

    qint64 Sent() const
    {
        return BytesSent(m_sample->Value(QStringLiteral("access_log")), QStringLiteral("/papers/%1/%2.zqn").arg(kPaper, m_date));
    }

    // The issue as a new task, through the pages' script object (0: added).
    int AddTask()
    {
        testsupport::TestPlayer script;
        const QString path = script.CreateInstance(kScriptClass);
        EXPECT_FALSE(path.isEmpty()) << script.LastError().toStdString();
        const testsupport::TestPlayer::Result added = script.CallHr(
            path, kScript, QStringLiteral("AddTask"),
            {QStringLiteral("示例报业"), QStringLiteral("SamplePublisher"), kPaper, kPaper, m_date, Url(), QString()});
        EXPECT_EQ(added.hr, S_OK) << added.error.toStdString();
        script.Release(path);
        return added.out.isEmpty() ? -1 : added.out[0].toInt();
    }

    void TakeUp()
    {
        testsupport::TestPlayer reader;
        const QString path = reader.CreateInstance(QStringLiteral("ZQNFileDnLoader"));
        ASSERT_FALSE(path.isEmpty()) << reader.LastError().toStdString();
        EXPECT_EQ(reader.CallHr(path, kLoader, QStringLiteral("Init"), {Url(), 1u, QString()}).hr, S_OK);
        EXPECT_EQ(reader.CallHr(path, kLoader, QStringLiteral("Uninit")).hr, S_OK);
        reader.Release(path);
    }

    testsupport::XSession m_display{QSize(1280, 1024)};
    QTemporaryDir m_root;
    std::unique_ptr<testsupport::Peer> m_sample;
    std::unique_ptr<QCoreApplication> m_app;
    std::unique_ptr<QProcess> m_client;
    QString m_run;
    QString m_date;
};

// A session's end while the exit is under way or held: the question of the exit that is open
// (the players box, or the exit dialog the user turned on; both captioned "览讯通"), and a player
// registered with the home publisher.
struct St_EndCase {
    const char* name;
    const char* profile; // a value of the run's profile, or null
    bool player;         // a player registers with the home publisher first
    bool exitFirst;      // 退出 is chosen in the tray menu and its question is up
    int signal;
};

const St_EndCase kEndCases[] = {
    {"PlayersBox", nullptr, true, true, SIGTERM},
    {"ExitDialog", "ConfirmClose=0", false, true, SIGINT},
    {"PlayerHoldsThePublisher", nullptr, true, false, SIGTERM},
};

class SessionEndHeld : public SessionEnd, public testing::WithParamInterface<St_EndCase> {
protected:
    static inline const QString kDesktopConnection = QStringLiteral("zqn-test-desktop");

    QStringList RunArgs() const override
    {
        if (!GetParam().profile)
            return {};
        return {QStringLiteral("--profile"), QString::fromLatin1(GetParam().profile)};
    }

    void TearDown() override
    {
        SessionEnd::TearDown();
        QDBusConnection::disconnectFromBus(kDesktopConnection);
    }

    // Chooses 退出 in the client's tray menu (the client is the only item of the fake host).
    void ChooseExit() const
    {
        const testsupport::FakeDesktop desktop(testsupport::ConnectSessionBus(kDesktopConnection));
        QString item;
        int exitId = -1;
        ASSERT_TRUE(WaitFor([&] {
            const QStringList items = desktop.List("Items");
            item = items.isEmpty() ? QString() : items.last();
            exitId = item.isEmpty() ? -1 : desktop.MenuEntry(item, QStringLiteral("退出(_X)"));
            return exitId >= 0;
        })) << "no 退出 in the tray menu";
        EXPECT_EQ(desktop.ClickMenu(item, exitId), QString());
    }

    // A question of the client's is on the screen.
    bool QuestionShown() const
    {
        return !testsupport::VisibleWindowNamed(m_client->processId(), QStringLiteral("览讯通")).isEmpty();
    }

    QVariant RegInfo() const
    {
        QDBusArgument arg;
        arg.beginStructure();
        for (const QString& field : {QStringLiteral("SamplePublisher"), QStringLiteral("示例报业"),
                                     m_sample->Value(QStringLiteral("capability")), QStringLiteral("2008-5-1 8:0:0"),
                                     kPaper, m_date})
            arg << field;
        arg.endStructure();
        return QVariant::fromValue(arg);
    }
};

TEST_P(SessionEndHeld, EndsInOrderAsIfTheExitWereConfirmed)
{
    const St_EndCase& end = GetParam();
    std::unique_ptr<testsupport::Peer> desktop;
    if (end.exitFirst) {
        desktop = std::make_unique<testsupport::Peer>(QStringLiteral("desktop_bus.py"));
        ASSERT_TRUE(desktop->IsReady()) << desktop->Error().toStdString();
    }
    StartClient();
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(1); }, kStep)) << "the saved login";
    EXPECT_EQ(AddTask(), 0);
    ASSERT_TRUE(WaitFor([&] { return Sent() >= kBlock; }, kStep)) << "the download runs";

    testsupport::TestPlayer player;
    if (end.player) {
        const QString path = player.CreateInstance(QStringLiteral("PlayerStub"));
        ASSERT_FALSE(path.isEmpty()) << player.LastError().toStdString();
        ASSERT_TRUE(player.Subscribe(path, kStubEvents));
        const auto registered = player.CallHr(path, kStub, QStringLiteral("RegisterPlayer"), {RegInfo(), 0u});
        ASSERT_EQ(registered.hr, S_OK) << registered.error.toStdString();
    }
    if (end.exitFirst) {
        ChooseExit();
        ASSERT_TRUE(WaitFor([&] { return QuestionShown(); }, kStep)) << "the exit's question did not come up";
    }

    EndWith(end.signal, 1);
    EXPECT_FALSE(FileBytes(TraceLog(m_run)).contains(kExitBoundLine)) << "the exit's bound ended the client";
    EXPECT_EQ(TaskUrls(m_run), QStringList{Url()}) << "the task is saved";
    EXPECT_FALSE(SideFiles(m_run).filter(QStringLiteral(".sta")).isEmpty()) << "the resume file is saved";
    if (end.player) {
        const auto heardLogout = [&] {
            for (const QDBusMessage& signal : player.Signals()) {
                if (signal.member() == u"NotifyLoginState" && signal.arguments().value(0).toUInt() == kLoggedOut)
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(WaitFor(heardLogout)) << "the player was not told of the logout";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionEndHeld, testing::ValuesIn(kEndCases),
                         [](const testing::TestParamInfo<St_EndCase>& info) { return std::string(info.param.name); });

TEST_F(SessionEnd, SigtermInADownloadSavesItAndLogsOutAndTheNextStartFetchesOnlyWhatWasMissing)
{
    StartClient();
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(1); }, kStep)) << "the saved login";
    EXPECT_EQ(AddTask(), 0);
    ASSERT_TRUE(WaitFor([&] { return Sent() >= kIssueSize / 2; }, kStep)) << "half of the issue fetched";

    EndWith(SIGTERM, 1);
    const qint64 before = Sent();
    ASSERT_LT(before, kIssueSize) << "the signal came before the download's end";
    EXPECT_EQ(TaskUrls(m_run), QStringList{Url()}) << "the task is saved";
    EXPECT_FALSE(SideFiles(m_run).filter(QStringLiteral(".sta")).isEmpty()) << "the resume file is saved";

    StartClient();
    ASSERT_TRUE(WaitFor([&] { return LoggedIn(2); }, kStep));
    // Loaded tasks wait, paused, for the user; a reader of the issue takes it up again.
    TakeUp();
    ASSERT_TRUE(WaitFor([&] { return FiledIssues(m_run).count({kPaper, m_date}) == 1; }, kStep)) << "the issue is filed";
    const qint64 again = Sent() - before;
    // Only the blocks cut by the end are fetched twice (nginx counts a block once it has handed
    // it on, and the replies' headers count too); a start over would fetch the whole issue again.
    EXPECT_LE(again, kIssueSize - before + 2 * kConnections * kBlock) << "a start over fetches " << kIssueSize;
    EXPECT_EQ(Sha256(FiledIssues(m_run).at({kPaper, m_date})),
              Sha256(m_run + QStringLiteral("/www/papers/%1/%2.zqn").arg(kPaper, m_date)))
        << "the resumed issue is intact";

    EndWith(SIGINT, 2);
}

} // namespace
