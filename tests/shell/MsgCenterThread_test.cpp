// labels: core net tsan
// timeout: 300
#include <memory>
#include <set>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "client/core/HttpWrap.h"
#include "client/shell/HistoryCenter.h"
#include "client/shell/MsgCenterThread.h"
#include "client/shell/PromptReceiver.h"
#include "tests/shell/MsgCenterTestSupport.h"

namespace {

using msgtest::FeedXml;
using msgtest::St_Feed;
using msgtest::WaitFor;

constexpr std::chrono::milliseconds kShortPeriod{20};
constexpr std::chrono::hours kLongPeriod{1};
constexpr char kStallSeconds[] = "600";

class MsgCenterThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        msgtest::InitOnce();
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("MsgHistory")));
        m_folder = m_root.path() + QStringLiteral("/MsgHistory/");
        m_history = std::make_unique<CHistoryCenter>(m_folder);
        m_receiver = CPromptReceiver::Create(&m_window);
    }

    std::unique_ptr<CMsgCenterThread> MakeThread(std::chrono::milliseconds period)
    {
        return std::make_unique<CMsgCenterThread>(*m_history, m_receiver, St_MsgCenterOptions{period, m_probe});
    }

    // Waits until a whole pass ran after this call: the one under way may have read the old feed.
    void NextPass()
    {
        const int from = m_probe->passes;
        ASSERT_TRUE(WaitFor([&] { return m_probe->passes >= from + 2; }));
        QCoreApplication::sendPostedEvents();
    }

    // The tree below the root without the temporary file, which a dropped message leaves.
    QStringList Tree() const
    {
        QStringList tree = msgtest::ListTree(m_root.path());
        tree.removeAll(QStringLiteral("MsgHistory/") + QLatin1String(MSGHISTORY_TEMP_FILE));
        return tree;
    }

    static std::size_t Requests(const testsupport::Peer& peer) { return testsupport::ReadRequestLog(peer.Value("log")).size(); }

    QTemporaryDir m_root;
    QString m_folder;
    std::unique_ptr<CHistoryCenter> m_history;
    msgtest::CRecordingReceiver m_window;
    std::shared_ptr<CPromptReceiver> m_receiver;
    std::shared_ptr<St_MsgCenterProbe> m_probe = std::make_shared<St_MsgCenterProbe>();
};

TEST_F(MsgCenterThreadTest, EachPassStoresANewMessageAndHandsItsPathOverAndDropsEverythingElse)
{
    msgtest::CFeedServer server;
    ASSERT_TRUE(server.IsReady()) << server.Error().toStdString();
    ASSERT_TRUE(QDir().mkpath(m_folder + QStringLiteral("taken.xml")));
    // Guids whose stored path has 259 and 260 characters.
    const qsizetype fits = PROMPT_PATH_CHARS - 1 - m_folder.size() - qsizetype(4);
    ASSERT_LT(fits + 5, 250);
    const QString guid259 = QString(fits, u'f');
    const QString guid260 = QString(fits + 1, u'g');

    St_Feed noImage(QStringLiteral("m2"));
    noImage.image = false;
    St_Feed big(QStringLiteral("big"));
    big.description = QString(static_cast<qsizetype>(HTTPWRAP_MAX_BODY_BYTES), u'x');

    struct Row {
        const char* what;
        QByteArray body; // empty: no file, so a 404
        QString stored;  // the new file's name, or empty for nothing
        bool handed;
        bool listed;     // a new item in the history
    };
    const Row rows[] = {
        {"a new guid", FeedXml(QStringLiteral("m1")), QStringLiteral("m1.xml"), true, true},
        {"the same guid again", FeedXml(QStringLiteral("m1")), {}, false, false},
        {"no image element", FeedXml(noImage), {}, false, false},
        {"not XML", "hello <", {}, false, false},
        {"an HTML error page", "<html><body><h1>500 Internal Server Error</h1><hr><center>x</center></body></html>", {}, false, false},
        {"a 404", {}, {}, false, false},
        {"a body over the cap", FeedXml(big), {}, false, false},
        {"a/b", FeedXml(QStringLiteral("a/b")), {}, false, false},
        {"../escape", FeedXml(QStringLiteral("../escape")), {}, false, false},
        {"x:y", FeedXml(QStringLiteral("x:y")), {}, false, false},
        {"..", FeedXml(QStringLiteral("..")), {}, false, false},
        {"empty", FeedXml(QString()), {}, false, false},
        {"a\\b", FeedXml(QStringLiteral("a\\b")), {}, false, false},
        {"a*b", FeedXml(QStringLiteral("a*b")), {}, false, false},
        {"a?b|c", FeedXml(QStringLiteral("a?b|c")), {}, false, false},
        {"300 characters", FeedXml(QString(300, u'z')), {}, false, false},
        {"a control character", FeedXml(QStringLiteral("a\tb")), {}, false, false},
        {"a name taken by a folder", FeedXml(QStringLiteral("taken")), {}, false, true},
        {"a path of 259 characters", FeedXml(guid259), guid259 + QStringLiteral(".xml"), true, true},
        {"a path of 260 characters", FeedXml(guid260), guid260 + QStringLiteral(".xml"), false, true},
    };

    ASSERT_TRUE(server.Serve(rows[0].body));
    auto thread = MakeThread(kShortPeriod);
    ASSERT_TRUE(thread->Start(server.Url()));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QStringList before = Tree();
        const std::size_t handedBefore = m_window.paths.size();
        const int countBefore = m_history->GetCount();
        if (row.body.isEmpty()) {
            server.Remove();
        } else {
            ASSERT_TRUE(server.Serve(row.body));
        }
        NextPass();

        QStringList expected = before;
        if (!row.stored.isEmpty()) {
            expected << QStringLiteral("MsgHistory/") + row.stored;
            expected.sort();
        }
        EXPECT_EQ(Tree(), expected);
        ASSERT_EQ(m_window.paths.size(), handedBefore + (row.handed ? 1 : 0));
        if (row.handed) {
            EXPECT_EQ(m_window.paths.back(), m_folder + row.stored);
        }
        EXPECT_EQ(m_history->GetCount(), countBefore + (row.listed ? 1 : 0));
    }
    thread->Stop();
    EXPECT_TRUE(thread->Wait(msgtest::kBound));
    EXPECT_EQ(m_window.others, 0);
}

TEST_F(MsgCenterThreadTest, StopWhileWaitingEndsTheThread)
{
    msgtest::CFeedServer server;
    ASSERT_TRUE(server.IsReady()) << server.Error().toStdString();
    ASSERT_TRUE(server.Serve(FeedXml(QStringLiteral("w1"))));
    auto thread = MakeThread(kLongPeriod);
    ASSERT_TRUE(thread->Start(server.Url()));
    ASSERT_TRUE(WaitFor([&] { return m_probe->passes >= 1; }));
    EXPECT_TRUE(thread->IsRunning());
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(m_window.paths.size(), 1u);
    EXPECT_EQ(m_window.paths[0], m_folder + QStringLiteral("w1.xml"));

    thread->Stop();
    // An hour's wait ended by the stop alone.
    EXPECT_TRUE(thread->Wait(msgtest::kBound));
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_EQ(m_probe->passes, 1);
}

class MsgCenterStallTest : public MsgCenterThreadTest {
protected:
    void SetUp() override
    {
        MsgCenterThreadTest::SetUp();
        ASSERT_TRUE(m_files.isValid());
        ASSERT_TRUE(msgtest::WriteFile(m_files.filePath(QStringLiteral("feed.xml")), FeedXml(QStringLiteral("stalled"))));
        m_server = std::make_unique<testsupport::Peer>(
            QStringLiteral("fault_server.py"),
            QStringList{QStringLiteral("--root"), m_files.path(), QStringLiteral("--stall-seconds"), QLatin1String(kStallSeconds)});
        ASSERT_TRUE(m_server->IsReady()) << m_server->Error().toStdString();
        m_url = m_server->Url(QStringLiteral("/stallget/feed.xml?version=1.0"));
    }

    bool WaitRequests(std::size_t n)
    {
        return WaitFor([&] { return Requests(*m_server) >= n; });
    }

    void ExpectNothingStored()
    {
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(m_history->GetCount(), 0);
        EXPECT_TRUE(m_window.paths.empty());
        EXPECT_EQ(Tree(), QStringList{QStringLiteral("MsgHistory/")});
    }

    QTemporaryDir m_files;
    std::unique_ptr<testsupport::Peer> m_server;
    QString m_url;
};

TEST_F(MsgCenterStallTest, StopDuringAStalledFetchEndsTheThreadWithNothingStored)
{
    auto thread = MakeThread(kShortPeriod);
    ASSERT_TRUE(thread->Start(m_url));
    ASSERT_TRUE(WaitRequests(1));
    thread->Stop();
    // Long before the server's ten minutes are over.
    EXPECT_TRUE(thread->Wait(msgtest::kBound));
    ExpectNothingStored();
}

TEST_F(MsgCenterStallTest, StartStopAndStartDuringAStallNeverRunTwoThreads)
{
    auto thread = MakeThread(kShortPeriod);
    ASSERT_TRUE(thread->Start(m_url));
    ASSERT_TRUE(WaitRequests(1));
    thread->Stop();
    ASSERT_TRUE(thread->Start(m_url));
    ASSERT_TRUE(WaitRequests(2));
    // A start without a stop replaces the running thread too.
    ASSERT_TRUE(thread->Start(m_url));
    ASSERT_TRUE(WaitRequests(3));
    EXPECT_EQ(m_probe->maxLive, 1);
    EXPECT_EQ(m_probe->live, 1);
    thread->Stop();
    EXPECT_TRUE(thread->Wait(msgtest::kBound));
    EXPECT_EQ(m_probe->live, 0);
    ExpectNothingStored();
}

TEST_F(MsgCenterStallTest, ExitDuringAFetchJoinsTheThreadBeforeTheHistoryGoes)
{
    // As the main window holds them: the history first, so the thread goes first.
    struct Owner {
        Owner(const QString& folder, std::shared_ptr<const CPromptReceiver> receiver, St_MsgCenterOptions options)
            : history(folder), thread(history, std::move(receiver), std::move(options))
        {
        }
        CHistoryCenter history;
        CMsgCenterThread thread;
    };
    auto owner = std::make_unique<Owner>(m_folder, m_receiver, St_MsgCenterOptions{kShortPeriod, m_probe});
    ASSERT_TRUE(owner->thread.Start(m_url));
    ASSERT_TRUE(WaitRequests(1));
    owner.reset();
    EXPECT_EQ(m_probe->live, 0);
    ExpectNothingStored();
}

TEST_F(MsgCenterThreadTest, InsertsAndEvictionsOfTheThreadRaceNothingTheUiThreadReads)
{
    // A new guid at every request.
    msgtest::CFeedServer server({QStringLiteral(
        "location = /requestMessage.aspx { default_type text/xml; return 200 '<?xml version=\"1.0\"?>"
        "<rss><channel><title>T $request_id</title><pubDate>$msec</pubDate><guid>$request_id</guid>"
        "<image><url>http://example.com/i.png</url></image></channel></rss>'; }")});
    ASSERT_TRUE(server.IsReady()) << server.Error().toStdString();
    auto thread = MakeThread(std::chrono::milliseconds(1));
    ASSERT_TRUE(thread->Start(server.Url()));

    const int passes = 2 * HISTORY_LIMIT + 10;
    std::size_t reads = 0;
    ASSERT_TRUE(WaitFor([&] {
        {
            const std::lock_guard lock(m_history->GetLock());
            const int count = m_history->GetCount();
            EXPECT_LE(count, HISTORY_LIMIT);
            for (int i = 0; i < count; ++i) {
                const HistoryItem* item = m_history->GetAt(i);
                EXPECT_NE(item, nullptr);
                if (item && item->title.startsWith(u'T'))
                    ++reads;
            }
            EXPECT_EQ(m_history->GetAt(-1), nullptr);
            EXPECT_EQ(m_history->GetAt(count), nullptr);
        }
        // Fields copied under the lock, one call at a time.
        QString title;
        if (m_history->GetCount() > 0) {
            const std::lock_guard lock(m_history->GetLock());
            if (const HistoryItem* first = m_history->GetAt(0))
                title = first->title;
        }
        return m_probe->passes >= passes;
    }));
    thread->Stop();
    ASSERT_TRUE(thread->Wait(msgtest::kBound));
    QCoreApplication::sendPostedEvents();
    EXPECT_GT(reads, 0u);

    // Evictions deleted the files of the items they removed: the folder holds the history.
    ASSERT_EQ(m_history->GetCount(), HISTORY_LIMIT);
    std::set<QString> listed;
    for (int i = 0; i < HISTORY_LIMIT; ++i)
        listed.insert(m_history->GetAt(i)->file);
    std::set<QString> onDisk;
    for (const QString& name : QDir(m_folder).entryList({QStringLiteral("*.xml")}, QDir::Files))
        onDisk.insert(m_folder + name);
    onDisk.erase(m_history->GetTempFile());
    EXPECT_EQ(onDisk, listed);
    EXPECT_GE(m_window.paths.size(), static_cast<std::size_t>(HISTORY_LIMIT + 1));
}

} // namespace
