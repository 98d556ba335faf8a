// labels: core net tsan
// timeout: 300
#include <memory>
#include <mutex>
#include <set>

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/shell/MsgCenterThreadFixture.h"

namespace {

using msgtest::FeedXml;
using msgtest::kShortPeriod;
using msgtest::WaitFor;

// This is passed to the fault server as --stall-seconds, ten minutes against the 60-second kBound,
// so a thread that ends within Wait's bound cannot have waited the stall out.
constexpr char kStallSeconds[] = "600";

using MsgCenterThreadTest = msgtest::ThreadFixture;

// Adds a fault server with that stall, serving feed.xml from m_files; the thread fetches its
// /stallget/ address.
class MsgCenterStallTest : public MsgCenterThreadTest {
protected:
    void SetUp() override
    {
        MsgCenterThreadTest::SetUp();
        ASSERT_TRUE(m_files.isValid());
        ASSERT_TRUE(msgtest::WriteFile(m_files.filePath(QStringLiteral("feed.xml")), FeedXml(QStringLiteral("stalled"))));
        m_server = std::make_unique<testsupport::Peer>(
            QStringLiteral("fault_server.py"),
            QStringList{QStringLiteral("--root"), m_files.path(), QStringLiteral("--stall-seconds"), QLatin1String(kStallSeconds)},
            msgtest::kPeerReady);
        ASSERT_TRUE(m_server->IsReady()) << m_server->Error().toStdString();
        m_url = m_server->Url(QStringLiteral("/stallget/feed.xml?version=1.0"));
    }

    // Polls the server's request log until n requests have arrived, that is, until n fetches have
    // begun.
    bool WaitRequests(std::size_t n)
    {
        return WaitFor([&] { return Requests(*m_server) >= n; });
    }

    // Pending posts are delivered first so that a late prompt would still be counted; the
    // MsgHistory folder must be empty apart from the temporary files that Tree() filters out.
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
    // The first request has reached the server, so the stop lands inside the stalled fetch.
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
    // Restarts without calling Wait, while the old thread may still be stuck in its fetch; the
    // second request shows that the new thread is fetching.
    ASSERT_TRUE(thread->Start(m_url));
    ASSERT_TRUE(WaitRequests(2));
    // A start without a stop replaces the running thread too.
    ASSERT_TRUE(thread->Start(m_url));
    ASSERT_TRUE(WaitRequests(3));
    // A maxLive of 1 means the probe never counted two threads at once across the three starts.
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
        // Members are destroyed in reverse order, so thread goes before history; history is built
        // first, so thread's reference points to a constructed object.
        CHistoryCenter history;
        CMsgCenterThread thread;
    };
    auto owner = std::make_unique<Owner>(m_folder, m_receiver, St_MsgCenterOptions{kShortPeriod, m_probe});
    ASSERT_TRUE(owner->thread.Start(m_url));
    ASSERT_TRUE(WaitRequests(1));
    // Destroying the owner during the stalled fetch must end the thread: live is 0 right after,
    // with no Wait called.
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
    // The extra nginx location returns an inline feed whose guid and title carry $request_id, so
    // every request yields a new message with a title starting "T ".
    ASSERT_TRUE(server.IsReady()) << server.Error().toStdString();
    // No prompt: paths go through the Qt event queue, whose locks the race checker cannot see;
    // the hand-over has its own tests.
    auto thread = MakeThread(std::chrono::milliseconds(1), false);
    ASSERT_TRUE(thread->Start(server.Url()));

    // More than twice HISTORY_LIMIT passes gives the thread time to fill the history and then keep
    // evicting while this loop reads.
    const int passes = 2 * HISTORY_LIMIT + 10;
    std::size_t reads = 0;
    ASSERT_TRUE(WaitFor([&] {
        {
            // GetLock is held over GetCount and every GetAt, so the count and the items come from
            // one state of the history.
            const std::lock_guard lock(m_history->GetLock());
            const int count = m_history->GetCount();
            EXPECT_LE(count, HISTORY_LIMIT);
            for (int i = 0; i < count; ++i) {
                const HistoryItem* item = m_history->GetAt(i);
                EXPECT_NE(item, nullptr);
                // Counting titles that start with 'T' shows that items with a served title were
                // actually read.
                if (item && item->title.startsWith(u'T'))
                    ++reads;
            }
            EXPECT_EQ(m_history->GetAt(-1), nullptr);
            EXPECT_EQ(m_history->GetAt(count), nullptr);
        }
        // Fields copied under the lock, one call at a time.
        QString title;
        // This GetCount is read outside the lock, so GetAt(0) is checked for null again under it.
        if (m_history->GetCount() > 0) {
            const std::lock_guard lock(m_history->GetLock());
            if (const HistoryItem* first = m_history->GetAt(0))
                title = first->title;
        }
        return m_probe->passes >= passes;
    }));
    thread->Stop();
    ASSERT_TRUE(thread->Wait(msgtest::kBound));
    EXPECT_GT(reads, 0u);

    // Evictions deleted the files of the items they removed: the folder holds the history.
    ASSERT_EQ(m_history->GetCount(), HISTORY_LIMIT);
    std::set<QString> listed;
    for (int i = 0; i < HISTORY_LIMIT; ++i)
        listed.insert(m_history->GetAt(i)->file);
    std::set<QString> onDisk;
    for (const QString& name : QDir(m_folder).entryList({QStringLiteral("*.xml")}, QDir::Files))
        onDisk.insert(m_folder + name);
    // The history's temporary file is not a listed item, so it is left out before the sets are
    // compared.
    onDisk.erase(m_history->GetTempFile());
    EXPECT_EQ(onDisk, listed);
}

} // namespace
