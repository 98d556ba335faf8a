// labels: e2e
// timeout: 600

// The end of the desktop session with the built client against the sample publisher
// (tests/peers/sample_run.py): SIGTERM in the middle of a download ends the client as its exit
// does, with the task and its resume files saved and the logout sent, so that the next start
// fetches only what was missing; SIGINT (Ctrl-C) ends it the same way.

#include <QCoreApplication>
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

int argc = 1;
char arg0[] = "e2e";
char* argv[] = {arg0, nullptr};

class SessionEnd : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_display.IsReady()) << m_display.Error().toStdString();
        qputenv("DISPLAY", m_display.Display().toUtf8());
        m_sample = std::make_unique<testsupport::Peer>(
            QStringLiteral("sample_run.py"),
            QStringList{QStringLiteral("--run"), m_root.filePath(QStringLiteral("run")), QStringLiteral("--rate"),
                        QString::number(kRate), QStringLiteral("--issue"), QStringLiteral("%1:%2").arg(kPaper).arg(kIssueMiB)},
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
