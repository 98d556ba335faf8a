// labels: core net
// timeout: 300
#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include "client/core/HttpWrap.h"
#include "tests/shell/MsgCenterThreadFixture.h"

namespace {

using msgtest::FeedXml;
using msgtest::kShortPeriod;
using msgtest::St_Feed;
using msgtest::WaitFor;

// An hour between passes: after its first pass the thread sits in a wait that only Stop can end
// within the 60-second kBound.
constexpr std::chrono::hours kLongPeriod{1};

using MsgCenterFeedTest = msgtest::ThreadFixture;

TEST_F(MsgCenterFeedTest, EachPassStoresANewMessageAndHandsItsPathOverAndDropsEverythingElse)
{
    msgtest::CFeedServer server;
    ASSERT_TRUE(server.IsReady()) << server.Error().toStdString();
    // A folder already stands at taken.xml, where the message with guid "taken" would be stored.
    ASSERT_TRUE(QDir().mkpath(m_folder + QStringLiteral("taken.xml")));
    // Guids whose stored path has 259 and 260 characters.
    const qsizetype fits = PROMPT_PATH_CHARS - 1 - m_folder.size() - qsizetype(4);
    // The longer guid's file name has fits + 5 characters; keeping it under 250 leaves the path
    // length as what sets these two rows apart from the 300-character guid.
    ASSERT_LT(fits + 5, 250);
    const QString guid259 = QString(fits, u'f');
    const QString guid260 = QString(fits + 1, u'g');

    St_Feed noImage(QStringLiteral("m2"));
    noImage.image = false;
    St_Feed big(QStringLiteral("big"));
    // The description alone has HTTPWRAP_MAX_BODY_BYTES one-byte characters, so with the rest of
    // the document the body is larger than the cap.
    big.description = QString(static_cast<qsizetype>(HTTPWRAP_MAX_BODY_BYTES), u'x');

    struct Row {
        const char* what;
        QByteArray body; // empty: no file, so a 404
        QString stored;  // the new file's name, or empty for nothing
        bool handed;
        bool listed;     // a new item in the history
    };
    // The rows run in order against one thread, so each sees what the earlier rows left: the
    // second row repeats m1, which the first stored.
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
        // With an empty body the served file is deleted, so nginx answers 404; the next row writes
        // the file again.
        if (row.body.isEmpty()) {
            server.Remove();
        } else {
            ASSERT_TRUE(server.Serve(row.body));
        }
        // Waits for a pass that began after the new body was in place, then delivers the prompt
        // events it posted.
        NextPass();

        // Tree() is sorted, so the added entry is sorted in too; rows that store nothing expect
        // the folder unchanged.
        QStringList expected = before;
        if (!row.stored.isEmpty()) {
            expected << QStringLiteral("MsgHistory/") + row.stored;
            expected.sort();
        }
        EXPECT_EQ(Tree(), expected);
        // ASSERT rather than EXPECT, so back() below only reads a path that this pass added.
        ASSERT_EQ(m_window.paths.size(), handedBefore + (row.handed ? 1 : 0));
        if (row.handed) {
            EXPECT_EQ(m_window.paths.back(), m_folder + row.stored);
        }
        // The taken and 260-character rows are listed without being handed over; the taken one is
        // also not stored.
        EXPECT_EQ(m_history->GetCount(), countBefore + (row.listed ? 1 : 0));
    }
    thread->Stop();
    EXPECT_TRUE(thread->Wait(msgtest::kBound));
    // Every event posted to the window was a show-prompt carrying a path.
    EXPECT_EQ(m_window.others, 0);
}

TEST_F(MsgCenterFeedTest, StopWhileWaitingEndsTheThread)
{
    msgtest::CFeedServer server;
    ASSERT_TRUE(server.IsReady()) << server.Error().toStdString();
    ASSERT_TRUE(server.Serve(FeedXml(QStringLiteral("w1"))));
    auto thread = MakeThread(kLongPeriod);
    ASSERT_TRUE(thread->Start(server.Url()));
    // The first pass runs well before an hour has passed.
    ASSERT_TRUE(WaitFor([&] { return m_probe->passes >= 1; }));
    EXPECT_TRUE(thread->IsRunning());
    // Delivers the prompt that the first pass posted, so that its path is recorded.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(m_window.paths.size(), 1u);
    EXPECT_EQ(m_window.paths[0], m_folder + QStringLiteral("w1.xml"));

    thread->Stop();
    // An hour's wait ended by the stop alone.
    EXPECT_TRUE(thread->Wait(msgtest::kBound));
    EXPECT_FALSE(thread->IsRunning());
    // No second pass ran: the stop ended the wait instead of letting it run out.
    EXPECT_EQ(m_probe->passes, 1);
}

} // namespace
