// labels: core net
// timeout: 300
// lock: keyring
// Login sessions, publishers and the platform manager against the sample publisher: automatic
// login from a saved login, failed logins, re-login after an expired session, session checks,
// download lists turned into tasks, and the logout when the last player leaves.

#include <algorithm>
#include <atomic>
#include <span>
#include <stdexcept>

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "client/core/SysLog.h"
#include "client/core/btrace.h"
#include "client/platform/AuthexClient.h"
#include "client/platform/LoginInfo.h"
#include "client/platform/LoginSession.h"
#include "client/platform/PlatformManager.h"
#include "client/platform/PublisherFiles.h"
#include "port/PostedMessage.h"
#include "tests/platform/PlatformSandbox.h"

using namespace platformtest;
using namespace std::chrono_literals;
using testsupport::WaitFor;

namespace {

// Tests CLoginSession on its own, then CPublMan, CPublisher and CPlatformManager against a sample
// publisher peer that PlatformSandbox starts, recording what reaches the shell, the ActiveX side,
// players and the main window. A session moves from logged out through logging in to OK or failed
// via BeginLogin and OnLoginReply, and each change is reported through its callback. AddPublisher
// finds or creates a publisher per ID and binds players to it; when the last player leaves, the
// publisher logs out, closes and posts WM_EXIT_READY to the main window. Script sets the peer's
// replies per service, Posts and WaitPosts read what it received, and Release lets held replies
// go. kPublisherId is the sample publisher's ID for saved logins, registrations and server lists.
const QString kPublisherId = QStringLiteral("SamplePublisher");

// ---- The login session on its own

struct St_Notified {
    std::uint32_t state;
    QString description;
};

// Records every state change the session reports, so tests can count notifications as well as
// check the final state.
class LoginSessionTest : public ::testing::Test {
protected:
    CLoginSession m_session{[this](std::uint32_t state, const QString& description) {
        m_notified.push_back({state, description});
    }};
    std::vector<St_Notified> m_notified;
};

TEST_F(LoginSessionTest, ASecondLoginWhileOneIsUnderWayOrDoneIsRefusedAndToldOnce)
{
    EXPECT_EQ(m_session.GetState(), User_Logout);
    EXPECT_EQ(m_session.GetDescription(), U("未登录"));
    // The first login is accepted. A second one while it is under way is refused, and the refusal
    // sends no extra notification, so the list holds only the logging-in entry.
    EXPECT_EQ(m_session.BeginLogin(U("demo"), U("a&b<c")), S_OK);
    EXPECT_EQ(m_session.BeginLogin(U("demo"), U("x")), E_PUBL_LOGIN_PENDING);
    ASSERT_EQ(m_notified.size(), 1u);
    EXPECT_EQ(m_notified[0].state, User_Loginning);
    EXPECT_EQ(m_notified[0].description, U("正在登录..."));
    // The password is character data: a password holding "&" or "<" still makes a body.
    EXPECT_EQ(m_session.BuildLoginBody(),
              U("<body>\n\t<username>demo</username>\n\t<password>a&amp;b&lt;c</password>\n\t<IP></IP>\n</body>"));

    // The reply's result code 0 makes the login succeed.
    m_session.OnLoginReply(U("<head><authenticcode>7_s</authenticcode></head>"), U("<body/>"),
                           U("<result><code>0</code><description>ok</description></result>"));
    // Once logged in, a further login is refused with its own code. The only notifications are the
    // logging-in entry and the OK.
    EXPECT_EQ(m_session.BeginLogin(U("demo"), U("x")), E_PUBL_LOGGED_IN);
    EXPECT_EQ(m_session.GetLoggedInUserName(), U("demo"));
    EXPECT_EQ(m_notified.size(), 2u);
}

TEST_F(LoginSessionTest, TheLoginReplySetsStateCodeAndTheUserAttributes)
{
    struct Case {
        const char* what;
        const char* head;
        const char* body;
        const char* result;
        std::uint32_t state;
        const char* description;
        const char* userId;
        const char* sessionId;
        const char* username;
    } cases[] = {
        {"success", "<head><authenticcode>1001_ab_c</authenticcode></head>", "<body><username>demo</username></body>",
         "<result><code>0</code><description>ok</description></result>", User_LoginOK, "ok", "1001", "ab_c", "demo"},
        {"refused", "<head><authenticcode></authenticcode></head>", "<body/>",
         "<result><code>3</code><description>bad</description></result>", User_LoginFail, "bad", "", "", ""},
        {"code without underscore, no body", "<head><authenticcode>abc</authenticcode></head>", "", "<result><code>0</code></result>",
         User_LoginOK, "", "", "abc", ""},
        {"no result", "<head/>", "<body/>", "not xml", User_LoginFail, "", "", "", ""},
        {"empty code", "<head/>", "<body/>", "<result><code></code></result>", User_LoginFail, "", "", "", ""},
    };
    // The cases run on one session in order. Each reply replaces the state and the attributes, so
    // the refused case right after the success expects empty attributes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_session.OnLoginReply(U(c.head), U(c.body), U(c.result));
        EXPECT_EQ(m_session.GetState(), c.state);
        EXPECT_EQ(m_session.GetDescription(), U(c.description));
        EXPECT_EQ(m_session.GetUserAttribute(U("UserID")), U(c.userId));
        EXPECT_EQ(m_session.GetUserAttribute(U("sessionID")), U(c.sessionId));
        EXPECT_EQ(m_session.GetUserAttribute(U("username")), U(c.username));
        ASSERT_FALSE(m_notified.empty());
        EXPECT_EQ(m_notified.back().state, c.state);
    }
}

TEST_F(LoginSessionTest, UserAttributesTakeOnlyXmlNamesAndGoWithTheLogout)
{
    m_session.OnLoginReply(U("<head><authenticcode>1_2</authenticcode></head>"),
                           U("<body><a>x</a><b><c>deep</c></b></body>"), U("<result><code>0</code></result>"));
    // Only plain element names are looked up. Anything else, including the path "b/c" to a nested
    // element, gives an empty string.
    for (const char* name : {"", "a|b", "a/..", "*", "1a", "a b", "b/c", "//a", "a]"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(m_session.GetUserAttribute(U(name)), QString());
    }
    EXPECT_EQ(m_session.GetUserAttribute(U("a")), U("x"));
    // Logging out clears the user attributes but keeps the authentic code.
    m_session.SetLoggedOut();
    EXPECT_EQ(m_session.GetState(), User_Logout);
    EXPECT_EQ(m_session.GetUserAttribute(U("UserID")), QString());
    EXPECT_EQ(m_session.GetAuthenticCode(), U("1_2"));
}

// ---- Publishers and the platform manager against the sample publisher

class ExitReadyWindow final : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == port::PostedMessage::EventType()
            && static_cast<port::PostedMessage*>(e)->Message() == WM_EXIT_READY)
            ++exitReady;
        return true;
    }
    int exitReady = 0;
};

class PublisherTest : public PlatformSandbox {
protected:
    void SetUp() override
    {
        PlatformSandbox::SetUp();
        // Closing publishers post WM_EXIT_READY to this window, which is how tests see that a
        // close ran.
        m_publMan->SetMainWindow(&m_mainWnd);
    }

    void TearDown() override
    {
        // The manager was built with a reference to *m_publMan, so it must be destroyed first.
        m_manager.reset();
        m_publMan.reset();
        PlatformSandbox::TearDown();
    }

    // Builds the folder the peer serves papers from: P1 has two issues and a caption in name.txt,
    // P2 has one issue, and P3 has none.
    void WritePapers()
    {
        const QString root = m_dir.filePath(QStringLiteral("papers"));
        for (const char* file : {"P1/2008-05-01.zqn", "P1/2008-05-02.zqn", "P2/2008-05-03.zqn"})
            WriteFile(root + u'/' + U(file), "issue");
        WriteFile(root + QStringLiteral("/P1/name.txt"), "日报 <早>");
        QDir().mkpath(root + QStringLiteral("/P3")); // a paper without issues
        m_papers = root;
    }

    // Writes server.xml into the program folder. The first server points at the running peer's
    // capability address, the second at port 1, where nothing answers.
    void WriteServerList()
    {
        const QString capability = m_peer->Value(QStringLiteral("capability"));
        WriteFile(ProgramFolder() + QStringLiteral("server.xml"),
                  (U("<serverList><server><name>SamplePublisher</name><ID>样例 Publisher</ID><UDDI>") + capability
                   + U("</UDDI><version>2008-1-1 0:0:0</version></server>"
                       "<server><name>Other</name><ID>Other</ID><UDDI>http://127.0.0.1:1/</UDDI></server></serverList>"))
                      .toUtf8());
    }

    // secondUnit sets how long one "second" of the manager's timer periods lasts, so tests can
    // shorten them.
    void MakeManager(std::chrono::milliseconds secondUnit = 1s)
    {
        m_manager = std::make_unique<CPlatformManager>(*m_publMan, &m_shell, &m_activex, secondUnit);
        m_manager->SetStateCallback(&m_shell, m_shell.StateCallback());
    }

    // Saves a login under the sample publisher for the manager to use at start.
    void SaveLogin(const char* user, const char* password, std::uint32_t flags)
    {
        St_LoginInfo login{U(user), U(password), flags};
        SaveLoginInfo(kPublisherId, login);
    }

    // Polls the manager's login state for at most kBound.
    bool WaitState(std::uint32_t state)
    {
        return WaitFor([&] { return m_manager->GetLoginState() == state; }, kBound);
    }

    QString m_papers;
    ExitReadyWindow m_mainWnd;
    std::unique_ptr<CPublMan> m_publMan = std::make_unique<CPublMan>();
    RecordingShell m_shell;
    RecordingActivex m_activex;
    std::unique_ptr<CPlatformManager> m_manager;
};

TEST_F(PublisherTest, TheHomePlatformLogsInFromTheSavedLoginAndItsTimerTurnsDownloadListsIntoTasks)
{
    WritePapers();
    StartPeer({QStringLiteral("--papers"), m_papers});
    WriteServerList();
    SaveLogin("demo", "demo", LOGININFO_FLAG_SAVE_USER_INFO | LOGININFO_FLAG_SAVE_PASSWORD | LOGININFO_FLAG_AUTO_LOGIN);
    m_config->EnableAutoDownload = 1;
    // With the 1 ms unit set below, the period of 300 lasts about 300 ms.
    m_config->DownloadPeriod = 300;
    MakeManager(1ms); // a "second" of the period lasts a millisecond here

    m_manager->LoadServerList();
    // "name" is the publisher ID, "ID" the caption; only the first server counts.
    EXPECT_EQ(m_shell.titles, std::vector<QString>{U("样例 Publisher")});
    EXPECT_EQ(m_manager->GetPublisherID(), kPublisherId);
    St_PublisherRegInfo stored;
    LoadPublisherIni(kPublisherId, stored);
    EXPECT_EQ(stored.szPublName, U("样例 Publisher"));
    // Only the first server was registered, so one publisher exists.
    EXPECT_EQ(m_publMan->GetCount(), 1);

    ASSERT_TRUE(WaitState(User_LoginOK)) << "state " << m_manager->GetLoginState() << " after "
                                         << Posts(QStringLiteral("/loginService")).size() << " login posts";
    // The automatic login was queued before the manager joined: it hears only the outcome.
    EXPECT_EQ(m_shell.states, std::vector<std::uint32_t>{User_LoginOK});
    ASSERT_EQ(m_shell.toasts.size(), 1u);
    EXPECT_EQ(m_shell.toasts[0].title, U("登录成功"));
    EXPECT_EQ(m_shell.toasts[0].text, U("<center>demo 您好</center>"));
    // The page was reloaded once after the login.
    EXPECT_EQ(m_shell.reselects, 1);
    EXPECT_TRUE(m_manager->IsTimerArmed());
    // The password is never handed out through GetUserInfo.
    EXPECT_EQ(m_manager->GetUserInfo(U("PassWord")), QString());
    EXPECT_EQ(m_manager->GetUserInfo(U("autologin")), U("1"));
    EXPECT_EQ(m_manager->GetUserInfo(U("loginname")), U("demo"));
    EXPECT_TRUE(m_manager->GetAuthenticCodeParam().startsWith(U("authenticcode=1001_")));

    // The timer's request: three issues of two papers in document order; the paper without issues
    // is the quiet case of the automatic request.
    ASSERT_TRUE(WaitFor([&] { return m_activex.tasks.size() >= 3; }, kBound));
    EXPECT_EQ(m_activex.tasks[0].paperName, U("日报 <早>"));
    EXPECT_EQ(m_activex.tasks[0].date, U("2008-05-01"));
    EXPECT_EQ(m_activex.tasks[1].date, U("2008-05-02"));
    EXPECT_EQ(m_activex.tasks[2].paperId, U("P2"));
    EXPECT_TRUE(m_activex.tasks[0].url.endsWith(U("/papers/P1/2008-05-01.zqn")));
    EXPECT_EQ(m_shell.toasts.size(), 1u) << "the automatic request shows no nothing-to-download toast";
    const auto lists = Posts(QStringLiteral("/downloadService"));
    ASSERT_FALSE(lists.empty());
    EXPECT_TRUE(lists[0].contains("command=downloadList&")) << lists[0].constData();

    // Leaving at exit: logout, close, WM_EXIT_READY, the publisher is gone.
    EXPECT_EQ(m_manager->Detach(), 1);
    // The manager is unbound before the logout happens, so it never hears a logged-out state.
    EXPECT_EQ(m_shell.states.back(), User_LoginOK) << "the manager was unbound before the logout";
    ASSERT_TRUE(WaitFor([&] { return m_mainWnd.exitReady == 1; }, kBound));
    EXPECT_EQ(m_publMan->GetCount(), 0);
    const auto logins = Posts(QStringLiteral("/loginService"));
    ASSERT_GE(logins.size(), 2u);
    // The logout goes out as the last login-service post.
    EXPECT_TRUE(logins.back().contains("command=logout")) << logins.back().constData();
    EXPECT_EQ(m_manager->Detach(), 0);
}

TEST_F(PublisherTest, AFailedLoginShowsTheToastAndARepeatedLoginReportsTheSessionState)
{
    StartPeer();
    WriteServerList();
    MakeManager();
    m_manager->LoadServerList();
    // The refusal's description holds markup characters, and the toast must escape them.
    Script("loginService", R"([{"code": 3, "authenticcode": "", "description": "bad <user> & co"}])");
    // User name and password come first. The three numbers are passed unchanged.
    tagLOGINUSERINFO info{U("demo"), U("wrong"), 1, 0, 0};
    m_manager->Login(info);
    m_manager->Login(info); // under way: the page hears the state it is in
    ASSERT_GE(m_shell.states.size(), 1u);
    EXPECT_EQ(m_shell.states.back(), User_Loginning);
    ASSERT_TRUE(WaitState(User_LoginFail));
    // The login failed, so there is no session to check and no post goes out.
    m_publMan->CheckAllSessions(); // not logged in: no check goes out
    ASSERT_EQ(m_shell.toasts.size(), 1u);
    EXPECT_EQ(m_shell.toasts[0].title, U("登录失败"));
    EXPECT_EQ(m_shell.toasts[0].text, U("登录失败<p>bad &lt;user&gt; &amp; co"));
    // The download timer is armed only after a successful login.
    EXPECT_FALSE(m_manager->IsTimerArmed());
    // After the failure the parameter carries an empty code.
    EXPECT_EQ(m_manager->GetAuthenticCodeParam(), U("authenticcode="));
    EXPECT_EQ(m_manager->GetUserInfo(U("loginname")), U("demo"));

    // A good login, then another: nothing is sent, the page hears the OK again, is loaded again
    // and greeted.
    info.bszPassword = U("demo");
    m_manager->Login(info);
    ASSERT_TRUE(WaitState(User_LoginOK));
    const auto toasts = m_shell.toasts.size();
    const int reselects = m_shell.reselects;
    // A login while already OK sends nothing, but the page still hears OK, gets a toast and is
    // reloaded.
    m_manager->Login(info);
    EXPECT_EQ(m_shell.states.back(), User_LoginOK);
    ASSERT_EQ(m_shell.toasts.size(), toasts + 1);
    EXPECT_EQ(m_shell.toasts.back().title, U("登录成功"));
    EXPECT_EQ(m_shell.reselects, reselects + 1);
    // The two logins and nothing else: no session check went out while the login had failed.
    EXPECT_EQ(Posts(QStringLiteral("/loginService")).size(), 2u);
}

TEST_F(PublisherTest, ARenewedSessionReloadsThePageWithItsNewCodeButAJoiningPlayerChangesNothing)
{
    StartPeer();
    WriteServerList();
    MakeManager();
    m_manager->LoadServerList();
    m_manager->Login(tagLOGINUSERINFO{U("demo"), U("demo"), 0, 0, 0});
    ASSERT_TRUE(WaitState(User_LoginOK));
    // Keeps the first code so the renewed one can be shown to differ.
    const QString expired = m_manager->GetAuthenticCodeParam();
    const std::size_t toasts = m_shell.toasts.size();
    const int reselects = m_shell.reselects;

    // A player that joins the session brings its OK to the manager too: no news for the page.
    RecordingPlayer player;
    // The joining player receives the current OK itself. The page gets no reload and no toast.
    ASSERT_NE(m_publMan->AddPublisher(kPublisherId, &player), nullptr);
    EXPECT_EQ(player.states, std::vector<std::uint32_t>{User_LoginOK});
    EXPECT_EQ(m_shell.reselects, reselects);
    EXPECT_EQ(m_shell.toasts.size(), toasts);

    // The session expires: the new login's OK reloads the page, which then asks with the new code.
    // The list sent again behind the new login comes back empty and shows its toast last.
    Script("downloadService", R"([{"code": -103}])");
    m_manager->RequestDownloadList(CBacknumberParam{});
    ASSERT_TRUE(WaitFor([&] { return m_shell.toasts.size() > toasts && m_shell.toasts.back().title.isEmpty(); }, kBound));
    // Two login posts: the first login and the renewed one.
    EXPECT_EQ(Posts(QStringLiteral("/loginService")).size(), 2u);
    EXPECT_EQ(m_shell.reselects, reselects + 1);
    ASSERT_EQ(m_shell.toasts.size(), toasts + 2);
    EXPECT_EQ(m_shell.toasts[toasts].title, U("登录成功"));
    EXPECT_TRUE(m_manager->GetAuthenticCodeParam().startsWith(U("authenticcode=1001_")));
    EXPECT_NE(m_manager->GetAuthenticCodeParam(), expired);
    m_publMan->RemovePlayer(kPublisherId, &player);
}

TEST_F(PublisherTest, AnExpiredSessionLogsInAgainAndResendsUnderTheSameNumberAtMostTwice)
{
    StartPeer();
    WriteServerList();
    St_PublisherRegInfo reg{kPublisherId, U("Sample"), m_peer->Value(QStringLiteral("capability")), U("2008-1-1 0:0:0")};
    ASSERT_TRUE(SavePublisherIni(reg));
    RecordingPlayer player;
    CPublisher* publisher = m_publMan->AddPublisher(kPublisherId, &player);
    ASSERT_NE(publisher, nullptr);
    EXPECT_EQ(player.publisher, publisher);
    EXPECT_EQ(publisher->RefCount(), 1);
    // Adding the same player again returns the same publisher and leaves the count unchanged.
    EXPECT_EQ(m_publMan->AddPublisher(kPublisherId, &player), publisher);
    EXPECT_EQ(publisher->RefCount(), 1) << "registering again changes no count";

    EXPECT_EQ(publisher->AsynLogin(U("demo"), U("demo")), S_OK);
    ASSERT_TRUE(WaitFor([&] { return publisher->Session().GetState() == User_LoginOK; }, kBound));
    EXPECT_EQ(player.states, (std::vector<std::uint32_t>{User_Loginning, User_LoginOK}));

    // A player may not drive the publisher's session.
    std::uint32_t refused = 0;
    // A player may not post to the login service. The request is refused and no ID is written
    // back.
    EXPECT_EQ(publisher->AsynSubmitData(U("loginService"), U("Logout"), U("<body/>"), &refused, &player), E_ACCESSDENIED);
    EXPECT_EQ(refused, 0u);

    // One expiry: one login again and one resend succeed. That makes 2 login posts (initial plus
    // renewal) and 2 list posts.
    Script("downloadService", R"([{"code": -103}])");
    std::uint32_t first = 0;
    ASSERT_EQ(publisher->AsynSubmitData(U("downloadService"), U("downloadList"), U("<body/>"), &first, &player), S_OK);
    ASSERT_TRUE(WaitFor([&] { return player.received.size() == 1; }, kBound));
    EXPECT_EQ(player.received[0].id, first);
    EXPECT_EQ(player.received[0].result, Response_OK);
    EXPECT_EQ(Posts(QStringLiteral("/loginService")).size(), 2u);
    EXPECT_EQ(Posts(QStringLiteral("/downloadService")).size(), 2u);

    // Three expiries in a row: after two resends under the same ID the player gets an error. This
    // adds 2 logins (total 4) and 3 list posts (total 5).
    Script("downloadService", R"([{"code": -103}, {"code": -103}, {"code": -103}])");
    std::uint32_t second = 0;
    ASSERT_EQ(publisher->AsynSubmitData(U("downloadService"), U("downloadList"), U("<body/>"), &second, &player), S_OK);
    ASSERT_TRUE(WaitFor([&] { return player.received.size() == 2; }, kBound));
    EXPECT_EQ(player.received[1].id, second);
    EXPECT_EQ(player.received[1].result, Response_Error);
    EXPECT_EQ(Posts(QStringLiteral("/loginService")).size(), 4u);
    EXPECT_EQ(Posts(QStringLiteral("/downloadService")).size(), 5u);

    // Session checks go to logged-in publishers only.
    m_publMan->CheckAllSessions();
    ASSERT_TRUE(WaitPosts(QStringLiteral("/loginService"), 5));
    EXPECT_TRUE(Posts(QStringLiteral("/loginService"))[4].contains("command=check"));

    // A reply for a player that left is dropped; the last player's leaving logs out and closes.
    std::uint32_t third = 0;
    // This request is still pending when the player leaves, so its reply is dropped and received
    // stays at 2.
    publisher->AsynSubmitData(U("downloadService"), U("downloadList"), U("<body/>"), &third, &player);
    // The pending close holds a reference, so the player's removal leaves a count of 1.
    EXPECT_EQ(m_publMan->RemovePlayer(kPublisherId, &player), 1) << "the pending close holds the publisher";
    EXPECT_EQ(player.publisher, nullptr);
    EXPECT_EQ(player.states.back(), User_LoginOK) << "unbound before the logout";
    ASSERT_TRUE(WaitFor([&] { return m_mainWnd.exitReady == 1; }, kBound));
    EXPECT_EQ(m_publMan->GetCount(), 0);
    EXPECT_EQ(player.received.size(), 2u);
    // The player was released as well as unbound.
    EXPECT_EQ(player.refs, 0);
}

TEST_F(PublisherTest, ALoginWhoseReplyDoesNotEchoTheCommandStillEndsTheLogin)
{
    StartPeer();
    ASSERT_TRUE(SavePublisherIni({kPublisherId, U("Sample"), m_peer->Value(QStringLiteral("capability")), U("2008-1-1 0:0:0")}));
    RecordingPlayer player;
    CPublisher* publisher = m_publMan->AddPublisher(kPublisherId, &player);
    ASSERT_NE(publisher, nullptr);
    // The login reply leaves out the command the request sent.
    Script("loginService", R"([{"echo": false}])");
    EXPECT_EQ(publisher->AsynLogin(U("demo"), U("demo")), S_OK);
    // The channel keeps the order: the player's reply comes after the login's.
    std::uint32_t id = 0;
    // Replies arrive in the order the requests were sent, so once this one is in, the login reply
    // has been handled.
    ASSERT_EQ(publisher->AsynSubmitData(U("registerService"), U("x"), U("<body/>"), &id, &player), S_OK);
    ASSERT_TRUE(WaitFor([&] { return player.received.size() == 1; }, kBound));
    EXPECT_EQ(publisher->Session().GetState(), User_LoginOK);
    EXPECT_TRUE(publisher->Session().GetAuthenticCode().startsWith(U("1001_")));
    EXPECT_EQ(publisher->AsynLogin(U("demo"), U("demo")), E_PUBL_LOGGED_IN);
    m_publMan->RemovePlayer(kPublisherId, &player);
}

// Another player registers the publisher at a capability address of its own while a login is on
// its way; the other sample publisher there records what reaches it.
class MovedPublisherTest : public PublisherTest {
protected:
    // m_authex was built from the manager's event receiver, so it is destroyed before the base
    // fixture tears the manager down.
    void TearDown() override
    {
        m_authex.reset();
        PublisherTest::TearDown();
    }

    // A player of the publisher stored at the sample publisher, once its service table is loaded.
    CPublisher* Start()
    {
        StartPeer();
        m_other = std::make_unique<testsupport::Peer>(QStringLiteral("sample_publisher.py"));
        EXPECT_TRUE(m_other->IsReady()) << m_other->Error().toStdString();
        EXPECT_TRUE(SavePublisherIni({kPublisherId, U("Sample"), m_peer->Value(QStringLiteral("capability")), U("2008-1-1 0:0:0")}));
        CPublisher* publisher = m_publMan->AddPublisher(kPublisherId, &m_player);
        // Waits for more than one address, the sign this fixture takes for a loaded service table.
        EXPECT_TRUE(publisher && WaitFor([&] { return publisher->GetAddresses().size() > 1; }, kBound));
        return publisher;
    }

    // The other document is as recent as the stored one: the comparison keeps the other address.
    bool Move(CPublisher* publisher)
    {
        const QString capability = m_other->Value(QStringLiteral("capability"));
        // Equal update times are enough for the other capability address to be taken, and the wait
        // ends once it comes first.
        return m_authex->Compare({kPublisherId, U("Sample"), capability, U("2008-1-1 0:0:0")})
            && WaitFor([&] { return publisher->GetAddresses().front() == capability; }, kBound);
    }

    // The publisher moves while its login waits at the stored publisher, which then answers with
    // the scripted reply.
    CPublisher* MoveWhileLoggingIn(const QByteArray& reply)
    {
        CPublisher* publisher = Start();
        Script("loginService", reply);
        // The scripted reply is held at the first peer until Release below.
        EXPECT_TRUE(publisher && publisher->AsynLogin(U("demo"), U("demo")) == S_OK);
        EXPECT_TRUE(WaitPosts(QStringLiteral("/loginService"), 1));
        EXPECT_TRUE(publisher && Move(publisher));
        // Lets the held login reply go only after the move.
        Release();
        // Returns nullptr if any step failed, so callers can stop with one assert.
        return HasFailure() ? nullptr : publisher;
    }

    std::vector<testsupport::RequestLogLine> OtherPosts() const
    {
        return testsupport::ReadRequestLog(m_other->Value(QStringLiteral("log")));
    }

    RecordingPlayer m_player;
    std::unique_ptr<CAuthexClient> m_authex = std::make_unique<CAuthexClient>(m_publMan->EventReceiver());
    std::unique_ptr<testsupport::Peer> m_other;
};

TEST_F(MovedPublisherTest, AWaitingLoginIsNotSentOnceThePublisherMovesAndEndsAsAFailedLogin)
{
    CPublisher* publisher = Start();
    ASSERT_NE(publisher, nullptr);
    // The channel is busy and the service table is fetched again: the login waits without an address.
    Script("downloadService", R"([{"hold": true}])");
    ASSERT_EQ(publisher->AsynSubmitData(U("downloadService"), U("downloadList"), U("<body/>"), nullptr, &m_player), S_OK);
    ASSERT_TRUE(WaitPosts(QStringLiteral("/downloadService"), 1));
    // Makes the publisher fetch its service table again.
    m_publMan->OnPublisherEvent(PUBEVENT_INFO_CHANGED, kPublisherId);
    ASSERT_EQ(publisher->AsynLogin(U("demo"), U("demo")), S_OK);

    ASSERT_TRUE(Move(publisher));
    // It ends while the channel still holds the earlier request: nothing of it is left to send.
    EXPECT_TRUE(WaitFor([&] { return m_player.states.back() != User_Loginning; }, kBound));
    // The queued login ends as failed, and its password is cleared.
    EXPECT_EQ(m_player.states, (std::vector<std::uint32_t>{User_Loginning, User_LoginFail}));
    EXPECT_EQ(publisher->Session().GetPassword(), QString());
    // Releases the held list request so the channel can carry later requests.
    Release();

    std::uint32_t id = 0;
    ASSERT_EQ(publisher->AsynSubmitData(U("registerService"), U("x"), U("<body/>"), &id, &m_player), S_OK);
    // Two replies by now: the held list request and this register request.
    ASSERT_TRUE(WaitFor([&] { return m_player.received.size() == 2; }, kBound));
    const auto other = OtherPosts();
    EXPECT_TRUE(std::any_of(other.begin(), other.end(), [](const auto& line) { return line.path == U("/registerService"); }))
        << "later requests go to the new address";
    for (const auto& line : other) {
        EXPECT_NE(line.path.toStdString(), "/loginService") << line.body.constData();
        EXPECT_FALSE(line.body.contains("password")) << line.body.constData();
    }
    EXPECT_TRUE(Posts(QStringLiteral("/loginService")).empty()) << "the login was not sent at all";
}

TEST_F(MovedPublisherTest, ALoginOnItsWayWhenThePublisherMovesIsLoggedOutWhereItWasMadeAndItsCodeGoesNowhereElse)
{
    CPublisher* publisher = MoveWhileLoggingIn(R"([{"hold": true}])");
    ASSERT_NE(publisher, nullptr);

    // The session the login made is reported logged out, and ended at the publisher that made it.
    EXPECT_TRUE(WaitFor([&] { return m_player.states.back() != User_Loginning; }, kBound));
    // The login succeeded after the move, so its session is reported logged out, not OK.
    EXPECT_EQ(m_player.states, (std::vector<std::uint32_t>{User_Loginning, User_Logout}));
    EXPECT_TRUE(WaitPosts(QStringLiteral("/loginService"), 2));
    const auto logins = Posts(QStringLiteral("/loginService"));
    ASSERT_FALSE(logins.empty());
    const QUrlQuery logout(QString::fromLatin1(logins.back()));
    EXPECT_EQ(logout.queryItemValue(QStringLiteral("command")).toStdString(), "logout");
    // The logout goes to the address that made the session and carries that session's code.
    EXPECT_TRUE(logout.queryItemValue(QStringLiteral("authenticcode")).startsWith(U("1001_")));

    // A player's request after it goes to the new address without the code.
    std::uint32_t id = 0;
    ASSERT_EQ(publisher->AsynSubmitData(U("downloadService"), U("downloadList"), U("<body/>"), &id, &m_player), S_OK);
    ASSERT_TRUE(WaitFor([&] { return m_player.received.size() == 1; }, kBound));
    const auto other = OtherPosts();
    EXPECT_TRUE(std::any_of(other.begin(), other.end(), [](const auto& line) { return line.path == U("/downloadService"); }));
    for (const auto& line : other) {
        EXPECT_NE(line.path.toStdString(), "/loginService") << line.body.constData();
        EXPECT_FALSE(line.body.contains("1001_")) << line.body.constData();
    }
    // The code is cleared, so no later request can carry it.
    EXPECT_TRUE(publisher->Session().GetAuthenticCode().isEmpty());
}

TEST_F(MovedPublisherTest, ALoginThatFailsOnItsWayIsNotSentAgainOnceThePublisherMoved)
{
    CPublisher* publisher = MoveWhileLoggingIn(R"([{"hold": true, "status": 500}])");
    ASSERT_NE(publisher, nullptr);

    ASSERT_TRUE(WaitFor([&] { return m_player.states.back() != User_Loginning; }, kBound));
    EXPECT_EQ(m_player.states, (std::vector<std::uint32_t>{User_Loginning, User_LoginFail}));
    std::uint32_t id = 0;
    ASSERT_EQ(publisher->AsynSubmitData(U("registerService"), U("x"), U("<body/>"), &id, &m_player), S_OK);
    ASSERT_TRUE(WaitFor([&] { return m_player.received.size() == 1; }, kBound));
    // The post that failed with status 500 is neither repeated at the old address nor sent to the
    // new one.
    EXPECT_EQ(Posts(QStringLiteral("/loginService")).size(), 1u) << "the failed post is not sent again";
    for (const auto& line : OtherPosts())
        EXPECT_FALSE(line.body.contains("password")) << line.body.constData();
}

// A trace log that fails once on the first reply it is given: the channel's handler ends by an exception.
class FailingLog final : public CSysLog {
public:
    HRESULT LogV(const char* file, int line, const QString& format, std::span<const port::FormatArg> args) override
    {
        if (format.startsWith(U("Recv data")) && armed.exchange(false))
            throw std::runtime_error("the trace log failed");
        return CSysLog::LogV(file, line, format, args);
    }
    std::atomic<bool> armed{true};
};

TEST_F(PublisherTest, AChannelThatEndsOnAFailureLeavesThePublisherWithItsPlayersAndAnswersFailures)
{
    StartPeer();
    St_PublisherRegInfo reg{kPublisherId, U("Sample"), m_peer->Value(QStringLiteral("capability")), U("2008-1-1 0:0:0")};
    ASSERT_TRUE(SavePublisherIni(reg));
    // Never freed, because the log stays installed until the process ends; armed is set again for
    // each run.
    static FailingLog* const log = new FailingLog; // a log once installed stays to the process's end
    log->armed = true;
    log->Open(m_dir.filePath(QStringLiteral("failing.lg0")), TRACELVL_ALL);
    // Installs the failing log and keeps the previous one.
    ISysLog* const before = g_pSysLog.exchange(log);
    RecordingPlayer player;
    CPublisher* publisher = m_publMan->AddPublisher(kPublisherId, &player);
    ASSERT_NE(publisher, nullptr);
    std::uint32_t lost = 0;
    std::uint32_t answered = 0;
    // The first reply's trace line throws and ends the channel, so this ID is never answered.
    publisher->AsynSubmitData(U("downloadService"), U("downloadList"), U("<body/>"), &lost, &player);
    publisher->AsynSubmitData(U("downloadService"), U("downloadList"), U("<body/>"), &answered, &player);
    const bool heard = WaitFor([&] { return !player.received.empty() || m_publMan->GetCount() == 0; }, kBound);
    // Restores the old log before any assert can end the test.
    g_pSysLog = before;
    ASSERT_TRUE(heard);
    // The publisher and its player outlive the channel's end.
    ASSERT_EQ(m_publMan->GetCount(), 1) << "the publisher stays with its player";
    EXPECT_EQ(player.publisher, publisher);
    EXPECT_EQ(publisher->RefCount(), 1);
    ASSERT_EQ(player.received.size(), 1u);
    EXPECT_EQ(player.received[0].id, answered);
    // The second request is answered with an error, not dropped.
    EXPECT_EQ(player.received[0].result, Response_Error);
    // Later requests are answered at once; the player's leaving still ends the publisher.
    std::uint32_t later = 0;
    // The login is accepted, then fails at once because the channel has ended.
    EXPECT_EQ(publisher->AsynLogin(U("demo"), U("demo")), S_OK);
    publisher->AsynSubmitData(U("downloadService"), U("downloadList"), U("<body/>"), &later, &player);
    ASSERT_TRUE(WaitFor([&] { return player.received.size() == 2 && player.states.size() == 2; }, kBound));
    EXPECT_EQ(player.received[1].id, later);
    EXPECT_EQ(player.states, (std::vector<std::uint32_t>{User_Loginning, User_LoginFail}));
    EXPECT_EQ(m_publMan->RemovePlayer(kPublisherId, &player), 1);
    ASSERT_TRUE(WaitFor([&] { return m_publMan->GetCount() == 0; }, kBound));
    EXPECT_EQ(player.publisher, nullptr);
    EXPECT_EQ(player.refs, 0);
    // Only the first request was posted. The later requests never went out.
    EXPECT_EQ(Posts(QStringLiteral("/downloadService")).size(), 1u) << "only the request the channel ended on went out";
}

// The last player leaves while a held request keeps the channel busy, so the close waits; what the
// test does then happens before the close runs.
class PendingCloseTest : public PublisherTest {
protected:
    CPublisher* LeaveWhileBusy()
    {
        StartPeer();
        St_PublisherRegInfo reg{kPublisherId, U("Sample"), m_peer->Value(QStringLiteral("capability")), U("2008-1-1 0:0:0")};
        EXPECT_TRUE(SavePublisherIni(reg));
        CPublisher* publisher = m_publMan->AddPublisher(kPublisherId, &m_first);
        Script("downloadService", R"([{"hold": true}])");
        // The held list keeps the channel busy, so the close that follows must wait for it.
        publisher->AsynSubmitData(U("downloadService"), U("downloadList"), U("<body/>"), nullptr, &m_first);
        EXPECT_TRUE(WaitPosts(QStringLiteral("/downloadService"), 1));
        EXPECT_EQ(m_publMan->RemovePlayer(kPublisherId, &m_first), 1) << "the pending close holds it";
        return publisher;
    }

    RecordingPlayer m_first;
    RecordingPlayer m_second;
};

TEST_F(PendingCloseTest, APlayerThatJoinsBeforeTheCloseRunsKeepsItsLogin)
{
    CPublisher* publisher = LeaveWhileBusy();
    // A publisher whose close is pending is still found, and is handed to the new player.
    ASSERT_EQ(m_publMan->AddPublisher(kPublisherId, &m_second), publisher) << "found while its close is pending";
    EXPECT_EQ(publisher->AsynLogin(U("demo"), U("demo")), S_OK);
    Release();
    // The close still runs and posts WM_EXIT_READY, but the joined player keeps the publisher and
    // its login.
    ASSERT_TRUE(WaitFor([&] { return m_mainWnd.exitReady == 1; }, kBound));
    ASSERT_TRUE(WaitFor([&] { return publisher->Session().GetState() == User_LoginOK; }, kBound));
    EXPECT_EQ(m_second.states, (std::vector<std::uint32_t>{User_Loginning, User_LoginOK}));
    EXPECT_EQ(m_publMan->Find(kPublisherId), publisher);
    EXPECT_EQ(publisher->RefCount(), 1) << "only the new player holds it";
}

TEST_F(PendingCloseTest, TwoClosesBeforeTheFirstRunsFreeThePublisher)
{
    CPublisher* publisher = LeaveWhileBusy();
    ASSERT_EQ(m_publMan->AddPublisher(kPublisherId, &m_second), publisher);
    // Removing the second player adds no second close reference, so the count stays at 1 and the
    // single close frees the publisher.
    EXPECT_EQ(m_publMan->RemovePlayer(kPublisherId, &m_second), 1) << "still the one close reference";
    Release();
    ASSERT_TRUE(WaitFor([&] { return m_publMan->GetCount() == 0 && m_mainWnd.exitReady == 1; }, kBound));
}

TEST_F(PublisherTest, AnEmptyDownloadListShowsTheToastExceptAfterTheAutomaticRequest)
{
    StartPeer();
    WriteServerList();
    MakeManager();
    m_manager->LoadServerList();
    tagLOGINUSERINFO info{U("demo"), U("demo"), 0, 0, 0};
    m_manager->Login(info);
    ASSERT_TRUE(WaitState(User_LoginOK));
    const std::size_t greeting = m_shell.toasts.size();

    const char* noPaper = R"([{"code": 0, "body": "<body><paperList/></body>"}])";
    const char* twoPapers = R"([{"code": 0, "body": "<body><paperList><paper><paperName>A &amp; B</paperName></paper><paper><paperName>C</paperName></paper></paperList></body>"}])";
    const char* oneIssue = R"([{"code": 0, "body": "<body><paperList><paper><paperName>D</paperName><fileList><file><URL>http://127.0.0.1:1/d.zqn</URL></file></fileList></paper></paperList></body>"}])";
    const QString nothing = U("<center>要下载的报刊不存在<p>报纸:<br></center>");
    // The automatic request sets the quiet flag before it asks; nothing here clears it.
    struct Case {
        const char* what;
        const char* script;
        bool automatic;
        std::vector<QString> texts;
        // A request that fails with status 500 is tried four times, so it makes four posts.
        std::size_t tries = 1; // POSTs of the request
    } cases[] = {
        {"no paper, asked for", noPaper, false, {nothing}},
        {"no paper, automatic", noPaper, true, {}},
        {"two papers without files, automatic", twoPapers, true, {U("<center>要下载的报刊不存在<p>报纸:C<br></center>")}},
        {"two papers without files, asked for", twoPapers, false,
         {U("<center>要下载的报刊不存在<p>报纸:A &amp; B<br></center>"), U("<center>要下载的报刊不存在<p>报纸:C<br></center>")}},
        {"an issue, automatic", oneIssue, true, {}},
        {"no paper, asked for after an automatic list with issues", noPaper, false, {nothing}},
        {"a failed request", R"([{"status": 500}, {"status": 500}, {"status": 500}, {"status": 500}])", false, {}, 4},
        {"a refused request, asked for", R"([{"code": 9, "body": "<body><paperList/></body>"}])", false, {}},
        {"a refused request, automatic", R"([{"code": 9}])", true, {}},
        {"no paper, asked for after a refused automatic request", noPaper, false, {nothing}},
    };
    std::size_t posts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the previous case's toasts and keeps the greeting.
        m_shell.toasts.resize(greeting);
        // The cases run in order, so each "asked for" case after an automatic one also checks that
        // the quiet flag was cleared.
        if (c.automatic)
            m_config->m_bQuietDownloadList = 1;
        Script("downloadService", c.script);
        const std::size_t before = Posts(QStringLiteral("/downloadService")).size();
        m_manager->RequestDownloadList(CBacknumberParam{U("2008-1-1"), U("<x>"), U("P1")});
        ASSERT_TRUE(WaitPosts(QStringLiteral("/downloadService"), before + c.tries));
        // The reply is handled once the next request's reply arrives behind it.
        RecordingPlayer probe;
        CPublisher* publisher = m_manager->GetPublisher();
        ASSERT_NE(publisher, nullptr);
        m_publMan->AddPublisher(kPublisherId, &probe);
        std::uint32_t id = 0;
        publisher->AsynSubmitData(U("registerService"), U("x"), U("<body/>"), &id, &probe);
        ASSERT_TRUE(WaitFor([&] { return probe.received.size() == 1; }, kBound));
        m_publMan->RemovePlayer(kPublisherId, &probe);
        std::vector<QString> texts;
        for (std::size_t i = greeting; i < m_shell.toasts.size(); ++i) {
            EXPECT_EQ(m_shell.toasts[i].title, QString());
            texts.push_back(m_shell.toasts[i].text);
        }
        EXPECT_EQ(texts, c.texts);
        posts = Posts(QStringLiteral("/downloadService")).size();
    }
    EXPECT_TRUE(Posts(QStringLiteral("/downloadService"))[0].contains("toDate=%3Cx%3E&"));
    EXPECT_GT(posts, 0u);
    // Only the case with an issue created a task.
    ASSERT_EQ(m_activex.tasks.size(), 1u);
    EXPECT_EQ(m_activex.tasks[0].paperName, U("D"));
}

TEST_F(PublisherTest, TheTraceLogOfALoginAListAPlayersRequestAndALogoutHoldsNoPasswordAndNoSessionCode)
{
    QTemporaryDir logDir;
    ASSERT_TRUE(logDir.isValid());
    CreateSysLog(logDir.filePath(QStringLiteral("platform.log")), TRACELVL_ALL);
    // A distinct password that can be searched for in the log.
    const char* password = "Pw7trace";
    StartPeer({QStringLiteral("--password"), U(password)});
    WriteServerList();
    MakeManager();
    m_manager->LoadServerList();
    m_manager->Login(tagLOGINUSERINFO{U("demo"), U(password), 0, 0, 0});
    ASSERT_TRUE(WaitState(User_LoginOK));
    const QString code = m_manager->GetPublisher()->Session().GetAuthenticCode();
    ASSERT_TRUE(code.startsWith(U("1001_")));

    m_manager->RequestDownloadList(CBacknumberParam{});
    RecordingPlayer player;
    CPublisher* publisher = m_publMan->AddPublisher(kPublisherId, &player);
    ASSERT_NE(publisher, nullptr);
    std::uint32_t id = 0;
    ASSERT_EQ(publisher->AsynSubmitData(U("registerService"), U("x"), U("<body/>"), &id, &player), S_OK);
    ASSERT_TRUE(WaitFor([&] { return player.received.size() == 1; }, kBound));
    m_publMan->RemovePlayer(kPublisherId, &player);
    EXPECT_EQ(m_manager->Detach(), 1);
    ASSERT_TRUE(WaitFor([&] { return m_mainWnd.exitReady == 1; }, kBound));
    ReleaseSysLog();

    QFile log(logDir.filePath(QStringLiteral("platform.lg0")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray contents = log.readAll();
    // The exchanges are in the log, their secrets are not.
    for (const char* traced : {"command=login&username=demo&", "command=downloadList", "command=x", "command=logout"})
        EXPECT_TRUE(contents.contains(traced)) << traced;
    EXPECT_FALSE(contents.contains(password));
    // The part of the code after the first underscore must not be logged. The user ID before it
    // may be.
    EXPECT_FALSE(contents.contains(code.mid(code.indexOf(u'_') + 1).toLatin1()));
}

TEST_F(PublisherTest, CheckAllPlayersProbesThePlayersOfItsStartEvenWhenTheMapChanges)
{
    RecordingPlayer first;
    RecordingPlayer second;
    // CheckAllPlayers works from the players present when it starts, not from the map as it
    // changes.
    PlayerMap players{{&first, &first}, {&second, &second}};
    // Whichever is probed first unregisters the other, which is still probed and held meanwhile.
    const auto removeOther = [&](RecordingPlayer& self, RecordingPlayer& other) {
        return [&players, &self, &other] {
            // Whichever player is probed first removes the other from the map before the other is
            // probed. The other must still be probed, and still be held while it is.
            if (other.probes == 0) {
                players.erase(&other);
                EXPECT_EQ(other.refs, 1) << "a player is held while the probes run";
            }
            EXPECT_EQ(self.refs, 1);
        };
    };
    first.onProbe = removeOther(first, second);
    second.onProbe = removeOther(second, first);
    EXPECT_EQ(CheckAllPlayers(players), 0);
    EXPECT_EQ(first.probes, 1);
    EXPECT_EQ(second.probes, 1);
    // After the probes both players are released again.
    EXPECT_EQ(first.refs, 0);
    EXPECT_EQ(second.refs, 0);
}

TEST_F(PublisherTest, UnsafePublisherIdsAndTooManyPublishersOfOnePeerAreRefused)
{
    RecordingPlayer player;
    // Unsafe IDs are refused before any publisher is created.
    for (const char* id : {"", "..", "a/b", "a\\b"})
        EXPECT_EQ(m_publMan->AddPublisher(U(id), &player, U(":1.5")), nullptr) << id;
    // The third argument names the peer. Up to PUBL_MAX_PER_PEER publishers may be created for one
    // peer.
    for (int i = 0; i < PUBL_MAX_PER_PEER; ++i)
        ASSERT_NE(m_publMan->AddPublisher(QStringLiteral("P%1").arg(i), &player, U(":1.5")), nullptr);
    // One more new publisher for the same peer is refused.
    EXPECT_EQ(m_publMan->AddPublisher(U("OneTooMany"), &player, U(":1.5")), nullptr);
    // A publisher that already exists is still found at the limit.
    EXPECT_NE(m_publMan->AddPublisher(U("P0"), &player, U(":1.5")), nullptr) << "an existing one is found";
    // The limit counts per peer, so a different peer may still add.
    EXPECT_NE(m_publMan->AddPublisher(U("Another"), &player, U(":1.6")), nullptr);
}

} // namespace
