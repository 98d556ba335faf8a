// labels: core net tsan
// timeout: 300
// The publisher channel against the sample publisher: order, numbering, resends, local
// replies, capability fetches, close and quit.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include "client/core/HttpWrap.h"
#include "client/platform/NetChnl.h"
#include "client/platform/PublisherFiles.h"
#include "client/platform/PublisherInfo.h"
#include "tests/core/ConfigSandbox.h"
#include "tests/platform/PlatformSandbox.h"
#include "tests/support/Peer.h"

using namespace std::chrono_literals;
using testsupport::Peer;

namespace {

// Runs CPublisherChannel against a scripted sample publisher in a child process, checking both the
// channel's side (completed replies and owner notifications) and the peer's side (its log of the
// requests posted). Each test starts the peer, saves a registration whose capability address
// points at it, builds a CPublisherInfo on that registration, then starts a channel on that
// information with RecordingSink as owner, so Register must come before StartChannel. Requests go
// in through Send; each finished one is reported as PUBEVENT_REPLY and taken out with
// PopCompleted. TearDown stops the channel before releasing the information it points to.
constexpr auto kBound = 60s; // generous: threads start late on a busy machine
const QString kPublisherId = QStringLiteral("SamplePublisher");

QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Records the channel's events; may throw on a reply to play a failing owner.
class RecordingSink final : public INetNotify {
public:
    // Calls the test's hook without holding the lock, then records the event and wakes waiters.
    // The throw comes last, so WaitFor still counts the reply the owner failed on.
    HRESULT OnNotify(std::int32_t code) override
    {
        if (m_onEvent)
            m_onEvent(code);
        {
            const std::lock_guard lock(m_mutex);
            m_events.push_back(code);
        }
        m_changed.notify_all();
        if (code == PUBEVENT_REPLY && m_throwOnReply)
            throw std::runtime_error("owner failed");
        return S_OK;
    }
    int Count(std::int32_t code)
    {
        const std::lock_guard lock(m_mutex);
        return static_cast<int>(std::count(m_events.begin(), m_events.end(), code));
    }
    // Counts run over the whole test, so callers pass running totals, such as 3 after two earlier
    // replies. Returns false after kBound instead of hanging.
    bool WaitFor(std::int32_t code, int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kBound, [&] {
            return std::count(m_events.begin(), m_events.end(), code) >= count;
        });
    }
    std::vector<std::int32_t> Events()
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Atomic because the test thread sets it while the channel thread reads it in OnNotify.
    std::atomic<bool> m_throwOnReply{false};
    std::function<void(std::int32_t)> m_onEvent; // set before the events it watches, on the channel thread

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::int32_t> m_events;
};

class NetChnlTest : public ConfigSandbox {
protected:
    void StartPeer(const QStringList& args = {})
    {
        m_peer = std::make_unique<Peer>("sample_publisher.py", args);
        ASSERT_TRUE(m_peer->IsReady()) << m_peer->Error().toStdString();
    }

    // The publisher's stored registration names this capability address.
    void Register(const QString& capability)
    {
        // Id, display name, capability address and version date of the stored registration.
        St_PublisherRegInfo reg{kPublisherId, U("Sample"), capability, U("2008-1-1 0:0:0")};
        ASSERT_TRUE(SavePublisherIni(reg));
        // Built after the save so that it reads the registration just stored.
        m_info = std::make_unique<CPublisherInfo>(kPublisherId);
    }

    void StartChannel(const St_ThreadBaseTimeouts& timeouts = {})
    {
        m_channel = std::make_shared<CPublisherChannel>(m_info.get());
        // Set before Start so the thread runs with them; the default object gives the usual
        // time-outs.
        m_channel->SetTimeouts(timeouts);
        ASSERT_EQ(m_channel->Start(&m_sink), 0);
    }

    // Queues JSON replies for one service of the peer; the tests use them as answers to successive
    // requests, in order.
    void Script(const char* service, const QByteArray& repliesJson) { platformtest::ScriptPublisher(*m_peer, service, repliesJson); }
    // Lets one held request of the peer go on.
    void Release()
    {
        CHttpWrap wrap;
        QString text;
        // A request scripted with "hold" stays open on the peer until this POST lets it go on.
        ASSERT_EQ(wrap.Request(HTTPWRAP_REQUEST_POST, m_peer->Url(QStringLiteral("/__release")), "", 0, text), HTTPWRAP_OK);
    }

    std::vector<testsupport::RequestLogLine> Logged(const QString& path)
    {
        std::vector<testsupport::RequestLogLine> lines;
        for (auto& line : testsupport::ReadRequestLog(m_peer->Value("log")))
            if (line.path == path)
                lines.push_back(std::move(line));
        return lines;
    }

    // Polls the whole log every 20 ms until count lines for the path appear, or gives up after
    // kBound.
    bool WaitLogged(const QString& path, std::size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + kBound;
        while (Logged(path).size() < count) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    static std::unique_ptr<CVXNetMsg> Request(const char* service, const char* command, const QString& body,
                                              std::uint64_t receiver = 0)
    {
        auto msg = std::make_unique<CVXNetMsg>();
        msg->m_strService = U(service);
        msg->m_strCommand = U(command);
        msg->m_strBody = body;
        // A receiver of 0 marks the publisher's own request; a nonzero one marks a player's
        // request, as playerSink does below.
        msg->m_nReceiver = receiver;
        return msg;
    }

    static std::unique_ptr<CVXNetMsg> Login(const char* user, const char* escapedPassword)
    {
        // The password is passed XML-escaped inside the body; the byte check of the posted form
        // shows it sent unescaped.
        return Request("loginService", "login",
                       U("<body>\n\t<username>") + U(user) + U("</username>\n\t<password>") + U(escapedPassword)
                           + U("</password>\n\t<IP></IP>\n</body>"));
    }

    // The replies in completed order, once count of them have been reported.
    std::vector<std::unique_ptr<CVXNetMsg>> Replies(int count)
    {
        // EXPECT rather than ASSERT: on a time-out the replies done so far are still popped and
        // checked.
        EXPECT_TRUE(m_sink.WaitFor(PUBEVENT_REPLY, count));
        std::vector<std::unique_ptr<CVXNetMsg>> replies;
        while (auto msg = m_channel->PopCompleted())
            replies.push_back(std::move(msg));
        return replies;
    }

    // Pops without waiting, for replies that already exist when Send returns.
    std::vector<std::unique_ptr<CVXNetMsg>> PopAll()
    {
        std::vector<std::unique_ptr<CVXNetMsg>> replies;
        while (auto msg = m_channel->PopCompleted())
            replies.push_back(std::move(msg));
        return replies;
    }

    void TearDown() override
    {
        // The thread holds the channel while a handler runs: it must end before the information goes.
        if (m_channel)
            m_channel->Stop();
        m_channel.reset();
        m_info.reset();
        // The peer goes last, after the channel that may still be using it.
        m_peer.reset();
        ConfigSandbox::TearDown();
    }

    std::unique_ptr<Peer> m_peer;
    std::unique_ptr<CPublisherInfo> m_info;
    RecordingSink m_sink;
    std::shared_ptr<CPublisherChannel> m_channel;
};

TEST_F(NetChnlTest, SendsInOrderUnderSharedNumbersAndPostsTheFormByteForByte)
{
    StartPeer({QStringLiteral("--password"), QStringLiteral("a&b<张")});
    Register(m_peer->Url(QStringLiteral("/capability")));
    StartChannel();
    // Never started; it is used only to take an id between the main channel's two sends.
    auto other = std::make_shared<CPublisherChannel>(m_info.get()); // a second channel shares the numbers

    const std::int32_t login = m_channel->Send(Login("demo", "a&amp;b&lt;张"));
    const std::int32_t between = other->Send(Request("downloadService", "downloadList", U("<body/>")));
    const std::int32_t list = m_channel->Send(
        Request("downloadService", "downloadList", U("<body><fromDate></fromDate><toDate></toDate><paperID></paperID></body>")));
    EXPECT_GE(login, NETMSG_FIRST_ID);
    EXPECT_EQ(between, login + 1);
    // One counter serves every channel: login, then the other channel's request, then the list,
    // each one higher.
    EXPECT_EQ(list, login + 2);

    const auto replies = Replies(2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]->m_nID, login);
    EXPECT_EQ(replies[0]->m_nResultCode, 0);
    EXPECT_EQ(replies[1]->m_nID, list);
    EXPECT_EQ(replies[1]->m_nResultCode, 0) << "the session code of the login goes with the next request";
    EXPECT_TRUE(replies[1]->m_strReplyBody.contains(U("<paperList")));

    const auto posts = Logged(QStringLiteral("/loginService"));
    ASSERT_EQ(posts.size(), 1u);
    // The exact form body: the service name becomes requestURL with a capital first letter, the
    // password is percent-encoded in the exact bytes shown, and a trailing & ends the body.
    EXPECT_EQ(posts[0].body, QByteArray("requestURL=LoginService&command=login&username=demo&password=a%26b%3C%D5%C5&"));
    EXPECT_EQ(posts[0].Header(QStringLiteral("Content-Type")), U("application/x-www-form-urlencoded"));
    const auto lists = Logged(QStringLiteral("/downloadService"));
    ASSERT_EQ(lists.size(), 1u);
    // The list carries the session code from the login reply; the peer's codes begin with 1001_.
    EXPECT_TRUE(lists[0].body.startsWith("requestURL=DownloadService&command=downloadList&authenticcode=1001_"));
    // The capability document was fetched once and served both requests.
    EXPECT_EQ(Logged(QStringLiteral("/capability")).size(), 1u);
}

TEST_F(NetChnlTest, OnlyThePublishersOwnLoginSetsTheSessionCode)
{
    StartPeer();
    Register(m_peer->Url(QStringLiteral("/capability")));
    StartChannel();
    const std::uint64_t playerSink = 7; // a player's registration serial
    // The login is the request's own command: a reply that does not echo it still sets the code.
    Script("loginService", R"([{"echo": false}])");
    m_channel->Send(Login("demo", "demo"));
    Replies(1);
    // A player's request answered as a login with a code of its own.
    Script("loginService", R"([{"code": 0, "authenticcode": "player_code"}])");
    // A player's request (receiver 7) whose reply carries its own code must not replace the
    // publisher's session code.
    m_channel->Send(Request("loginService", "login", U("<body/>"), playerSink));
    m_channel->Send(Request("loginService", "check", U("<body/>")));
    Replies(3);
    const auto posts = Logged(QStringLiteral("/loginService"));
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_TRUE(posts[1].body.contains("authenticcode=1001_")) << posts[1].body.constData();
    // Both later posts still carry the code from the publisher's first login.
    EXPECT_TRUE(posts[2].body.contains("authenticcode=1001_")) << posts[2].body.constData();

    // A refused login of the publisher empties the code.
    Script("loginService", R"([{"code": 3, "authenticcode": ""}])");
    m_channel->Send(Login("demo", "wrong"));
    m_channel->Send(Request("loginService", "check", U("<body/>")));
    Replies(5);
    const auto later = Logged(QStringLiteral("/loginService"));
    ASSERT_EQ(later.size(), 5u);
    // With the code emptied, the next request leaves the authenticcode field out altogether.
    EXPECT_FALSE(later[4].body.contains("authenticcode")) << later[4].body.constData();
}

TEST_F(NetChnlTest, ResendsRetryCodesAtMostThreeTimesToTheSameAddress)
{
    struct Case {
        const char* name;
        QByteArray replies;
        std::size_t posts;
        int code;
    };
    // Each case gives the scripted replies, the number of posts expected and the final result
    // code. 450, 600, an unreadable reply, -100 and HTTP 500 are sent up to three more times, and
    // the fourth answer stands: four 450s end as 450, four HTTP 500s end as -2. 399, -103 and -101
    // are final at once.
    const std::vector<Case> cases = {
        {"450 four times", R"([{"code":450},{"code":450},{"code":450},{"code":450},{"code":0}])", 4, 450},
        {"450 then success", R"([{"code":450},{"code":0}])", 2, 0},
        {"450 without the command echoed, then success", R"([{"code":450,"echo":false},{"code":0}])", 2, 0},
        {"600, unreadable, -100, then 0", R"([{"code":600},{"raw":"no xml"},{"code":-100},{"code":0}])", 4, 0},
        {"HTTP 500 every time", R"([{"status":500},{"status":500},{"status":500},{"status":500}])", 4, -2},
        {"399 is a reply", R"([{"code":399}])", 1, 399},
        {"session expired is a reply", R"([{"code":-103}])", 1, -103},
        {"-101 is a reply", R"([{"code":-101}])", 1, -101},
    };
    StartPeer();
    Register(m_peer->Url(QStringLiteral("/capability")));
    StartChannel();
    std::size_t before = 0;
    // A running total, since the sink's counts never reset between cases.
    int replies = 0;
    for (const Case& c : cases) {
        Script("downloadService", c.replies);
        const std::int32_t id = m_channel->Send(Request("downloadService", "downloadList", U("<body/>")));
        ++replies;
        auto done = Replies(replies);
        ASSERT_EQ(done.size(), 1u) << c.name;
        EXPECT_EQ(done[0]->m_nID, id) << c.name;
        EXPECT_EQ(done[0]->m_nResultCode, c.code) << c.name;
        const auto posts = Logged(QStringLiteral("/downloadService"));
        EXPECT_EQ(posts.size() - before, c.posts) << c.name;
        // Every resend posts the first try's body unchanged.
        for (std::size_t i = before + 1; i < posts.size(); ++i)
            EXPECT_EQ(posts[i].body, posts[before].body) << c.name;
        before = posts.size();
        // Drops leftover replies; the first case scripts five but uses four, and its unused
        // success must not answer the next case.
        Script("downloadService", "[]");
    }
}

TEST_F(NetChnlTest, ARequestThatCannotBePostedGetsALocalReply)
{
    StartPeer();
    // A free port that nothing listens on, so posting there fails.
    const QString refused = QStringLiteral("http://127.0.0.1:%1/loginService").arg(testsupport::FreeTcpPort());
    // The capability document sends loginService to the refusing address.
    Script("capability", QByteArray(R"([{"document": "<capability><loginService><URL>)") + refused.toUtf8()
                             + R"(</URL><Name>L</Name></loginService></capability>"}])");
    Register(m_peer->Url(QStringLiteral("/capability")));
    StartChannel();
    m_channel->Send(Login("demo", "demo"));
    const auto done = Replies(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]->m_nResultCode, NETMSG_RC_HTTP_FAILED);
    EXPECT_FALSE(done[0]->m_strDescription.trimmed().isEmpty());
    EXPECT_EQ(done[0]->m_strCommand, U("login"));
    // The local reply names the failed command and the address it could not reach, with a
    // description that is not blank.
    EXPECT_EQ(done[0]->m_strAddress, refused);
}

TEST_F(NetChnlTest, WithoutAServiceListTheStatusAnswersAfterAFetchBeforeEachResend)
{
    StartPeer();
    // Five failing fetches, then documents that list no services.
    Script("capability", R"([{"status":500},{"status":500},{"status":500},{"status":500},{"status":500},
                             {"document":"<other/>"},{"document":"<other/>"},{"document":"<other/>"},
                             {"document":"<other/>"}])");
    Register(m_peer->Url(QStringLiteral("/capability")));
    StartChannel();
    m_channel->Send(Login("demo", "demo"));
    auto done = Replies(1);
    ASSERT_EQ(done.size(), 1u);
    // Every fetch failed, so nothing was loaded and the login was never posted.
    EXPECT_EQ(done[0]->m_nResultCode, PUBINFO_STATUS_NOT_LOADED);
    EXPECT_EQ(done[0]->m_strDescription, U(" 服务地址无效! "));
    EXPECT_TRUE(WaitLogged(QStringLiteral("/capability"), 5)); // the first fetch and one per try
    EXPECT_TRUE(Logged(QStringLiteral("/loginService")).empty());

    // A document without services: its own status.
    m_channel->Send(Login("demo", "demo"));
    // A running total of 2; this request's fetch gets a document without a capability list.
    done = Replies(2);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]->m_nResultCode, PUBINFO_STATUS_NO_CAPABILITY);
}

TEST_F(NetChnlTest, AnEmptyServiceListIsFetchedAgainByTheNextRequest)
{
    StartPeer();
    // Only the first fetch is scripted with an empty list; the second, unscripted fetch supplies
    // the login service.
    Script("capability", R"([{"document": "<capability/>"}])");
    Register(m_peer->Url(QStringLiteral("/capability")));
    StartChannel();
    m_channel->Send(Login("demo", "demo"));
    const auto done = Replies(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]->m_nResultCode, 0);
    // The empty list counted as nothing loaded, so the request fetched again before posting: two
    // fetches, one login.
    EXPECT_EQ(Logged(QStringLiteral("/capability")).size(), 2u);
    EXPECT_EQ(Logged(QStringLiteral("/loginService")).size(), 1u);
}

TEST_F(NetChnlTest, CapabilityStringIsFoundWithAndWithoutADefaultNamespace)
{
    // Two peer runs: the capability document without a namespace, and with a default namespace.
    for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("--namespace"), QStringLiteral("http://tempuri.org/")}}) {
        StartPeer(args);
        CWebClt web;
        QString text;
        ASSERT_TRUE(web.GetServiceString(m_peer->Url(QStringLiteral("/capability")), text));
        CPublisherInfo info(kPublisherId);
        EXPECT_EQ(info.ParseCapability(text, {}), PUBINFO_STATUS_OK) << args.join(u' ').toStdString();
        EXPECT_EQ(info.GetServiceUrl(U("loginService")), m_peer->Url(QStringLiteral("/loginService")));
        // A free port that nothing listens on: fetching the string fails and returns false.
        EXPECT_FALSE(web.GetServiceString(QStringLiteral("http://127.0.0.1:%1/").arg(testsupport::FreeTcpPort()), text));
    }
}

TEST_F(NetChnlTest, ANewAddressFromTheOwnAddressIsFollowed)
{
    StartPeer();
    // The stored address is /moved, which answers with a new capability address.
    Register(m_peer->Url(QStringLiteral("/moved")));
    StartChannel();
    m_channel->Send(Login("demo", "demo"));
    const auto done = Replies(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]->m_nResultCode, 0);
    EXPECT_EQ(m_info->GetCapabilityUrl(), m_peer->Url(QStringLiteral("/capability")));
    St_PublisherRegInfo stored;
    LoadPublisherIni(kPublisherId, stored);
    EXPECT_EQ(stored.szPublUDDI, m_peer->Url(QStringLiteral("/capability")));
    // The new address is saved together with the version date that comes with it, replacing
    // 2008-1-1.
    EXPECT_EQ(stored.szUDDIVer, U("2008-5-1 8:0:0"));
}

TEST_F(NetChnlTest, CloseEndsTheRequestInProgressAndSendsWhatWaitedBehindItOnceReported)
{
    StartPeer();
    // The first list request hangs on the peer for an hour, long after the test's limits.
    Script("downloadService", R"([{"stall": 3600}])");
    Register(m_peer->Url(QStringLiteral("/capability")));
    StartChannel();
    m_channel->Send(Request("downloadService", "downloadList", U("<body/>")));
    ASSERT_TRUE(WaitLogged(QStringLiteral("/downloadService"), 1));
    m_channel->Close();
    m_channel->Send(Request("downloadService", "downloadList", U("<body/>")));
    m_channel->Send(Request("downloadService", "downloadList", U("<body/>")));
    ASSERT_TRUE(m_sink.WaitFor(PUBEVENT_CHANNEL_CLOSED, 1));
    // The close report is the first event of the test, before any reply.
    EXPECT_EQ(m_sink.Events().front(), PUBEVENT_CHANNEL_CLOSED) << "nothing behind the close went out before the report";

    // Then the stalled request (its resend) and the two behind the close go out, with the usual
    // time-outs; and so does a new one.
    auto done = Replies(3);
    m_channel->Send(Request("downloadService", "downloadList", U("<body/>")));
    auto later = Replies(4);
    done.insert(done.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
    ASSERT_EQ(done.size(), 4u);
    for (const auto& msg : done)
        EXPECT_EQ(msg->m_nResultCode, NETMSG_RC_SESSION_EXPIRED);
    // Five posts: the stalled one, its resend, the two queued ones and the new one; all four
    // replies carry NETMSG_RC_SESSION_EXPIRED.
    EXPECT_EQ(Logged(QStringLiteral("/downloadService")).size(), 5u);
}

TEST_F(NetChnlTest, TheLogoutQueuedBeforeACloseStillGoesOutAfterAStalledRequestIsAborted)
{
    StartPeer();
    Script("downloadService", R"([{"stall": 3600}])");
    Register(m_peer->Url(QStringLiteral("/capability")));
    StartChannel();
    m_channel->Send(Login("demo", "demo"));
    Replies(1);
    m_channel->Send(Request("downloadService", "downloadList", U("<body/>")));
    ASSERT_TRUE(WaitLogged(QStringLiteral("/downloadService"), 1));
    // -1 stays if the hook never ran, which fails the check below.
    std::atomic<int> logoutsAtClose{-1};
    // Runs on the channel thread when the close is reported, so the log is read at that moment.
    m_sink.m_onEvent = [&](std::int32_t code) {
        if (code != PUBEVENT_CHANNEL_CLOSED)
            return;
        int logouts = 0;
        for (const auto& line : Logged(QStringLiteral("/loginService")))
            logouts += line.body.contains("command=logout") ? 1 : 0;
        logoutsAtClose = logouts;
    };
    m_channel->Send(Request("loginService", "logout", U("<body></body>")));
    m_channel->Close();
    ASSERT_TRUE(m_sink.WaitFor(PUBEVENT_CHANNEL_CLOSED, 1));
    EXPECT_EQ(logoutsAtClose.load(), 1) << "the server saw the logout before the close was reported";
    // The thread is stopped before the hook is cleared, so it is not calling the hook while the
    // member changes.
    m_channel->Stop(); // the exit that follows the report
    m_sink.m_onEvent = nullptr;
}

TEST_F(NetChnlTest, DestroyingTheChannelAbortsAStalledRequest)
{
    StartPeer();
    Script("downloadService", R"([{"stall": 3600}])");
    Register(m_peer->Url(QStringLiteral("/capability")));
    // A stop that had to wait for the request would outlast the test's time limit.
    StartChannel(St_ThreadBaseTimeouts{THREADBASE_QUEUE_LOCK_TIMEOUT, std::chrono::hours(1)});
    m_channel->Send(Request("downloadService", "downloadList", U("<body/>")));
    m_channel->Send(Request("downloadService", "downloadList", U("<body/>")));
    ASSERT_TRUE(WaitLogged(QStringLiteral("/downloadService"), 1));
    // The owner stops the thread (the destructor's Stop) before the information goes.
    m_channel->Stop();
    m_channel.reset();
    // Only the stalled request reached the peer; the one queued behind it was never posted.
    EXPECT_EQ(Logged(QStringLiteral("/downloadService")).size(), 1u);
}

TEST_F(NetChnlTest, AThreadThatStopGivesUpReachesNeitherTheOwnerNorTheInformation)
{
    StartPeer();
    // Three codes that are sent again, then the last try waits on the server: its failure goes to
    // the owner once the stop aborts it.
    Script("downloadService", R"([{"code":450},{"code":450},{"code":450},{"hold":true}])");
    Register(m_peer->Url(QStringLiteral("/capability")));
    // Stop gives the busy thread up at once, as an exit does after its wait.
    StartChannel(St_ThreadBaseTimeouts{THREADBASE_QUEUE_LOCK_TIMEOUT, 0ms});
    m_channel->Send(Request("downloadService", "downloadList", U("<body/>")));
    // Four posts: the three answered 450 and the held fourth try.
    ASSERT_TRUE(WaitLogged(QStringLiteral("/downloadService"), 4));
    // Watches the channel after the test drops its own pointer, to see when the thread lets go.
    const std::weak_ptr<CPublisherChannel> thread = m_channel;
    m_channel->Stop();
    // Taken right after the stop, as the baseline that later events are compared with.
    const int events = m_sink.Count(PUBEVENT_REPLY) + m_sink.Count(PUBEVENT_CHANNEL_CLOSED);
    m_info.reset(); // the owner goes with its information
    m_channel.reset();
    // Lets the held request finish so the abandoned thread's handler can return.
    Release();
    // The thread holds the channel until its handler returns.
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (!thread.expired() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(thread.expired());
    // The late failure of the held request reached neither the owner nor the freed information.
    EXPECT_EQ(m_sink.Count(PUBEVENT_REPLY) + m_sink.Count(PUBEVENT_CHANNEL_CLOSED), events);
}

TEST_F(NetChnlTest, AChannelThatFailsReportsItselfDeadAndAnswersEveryRequestWithAFailure)
{
    StartPeer();
    Register(m_peer->Url(QStringLiteral("/capability")));
    // Set before Start, so the first reply makes the owner throw.
    m_sink.m_throwOnReply = true;
    StartChannel();
    m_channel->Send(Request("loginService", "check", U("<body/>")));
    ASSERT_TRUE(m_sink.WaitFor(PUBEVENT_CHANNEL_DEAD, 1));
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (!m_channel->HasEnded() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(m_channel->HasEnded());
    EXPECT_EQ(m_sink.Count(PUBEVENT_CHANNEL_CLOSED), 0) << "no close to give back";
    m_sink.m_throwOnReply = false;
    PopAll(); // the reply the owner failed on

    // A dead channel answers at once, and its close is done at once.
    const std::int32_t id = m_channel->Send(Request("downloadService", "downloadList", U("<body/>")));
    auto done = PopAll();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]->m_nID, id);
    EXPECT_EQ(done[0]->m_nResultCode, NETMSG_RC_HTTP_FAILED);
    EXPECT_EQ(done[0]->m_strCommand, U("downloadList"));
    m_channel->Close();
    // The close is counted at once, with no thread left to report it later.
    EXPECT_EQ(m_sink.Count(PUBEVENT_CHANNEL_CLOSED), 1);
    // Nothing was posted: the failing check request went to loginService, and the dead channel
    // never reached the peer.
    EXPECT_EQ(Logged(QStringLiteral("/downloadService")).size(), 0u);
}

} // namespace
