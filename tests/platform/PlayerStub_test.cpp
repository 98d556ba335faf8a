// labels: core dbus net
// timeout: 300
// The player stub on the session bus, called by test players (in process, as a process of their
// own, and gdbus) against the sample publisher.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QProcess>

#include "client/platform/AuthexClient.h"
#include "client/platform/LoginInfo.h"
#include "client/platform/PlayerStub.h"
#include "client/platform/PublisherFiles.h"
#include "port/BusServer.h"
#include "port/PostedMessage.h"
#include "tests/platform/PlatformSandbox.h"
#include "tests/support/TestPlayer.h"

using namespace platformtest;
using testsupport::TestPlayer;
using testsupport::WaitFor;

namespace {

// Used both as the id SavePublisherIni stores and as the id players register with, so a matching
// RegisterPlayer finds the stored registration.
const QString kPublisherId = QStringLiteral("SamplePublisher");
const QString kIface = QString::fromLatin1(PLAYERSTUB_IFACE);
const QString kIface2 = QString::fromLatin1(PLAYERSTUB_IFACE2);
const QString kEvents = QString::fromLatin1(PLAYERSTUB_EVENTS);
const QString kClass = QString::fromLatin1(PLAYERSTUB_CLASS);

// Records each url and item XML handed over and answers 1 every time; the registered-player test
// expects SetPlayerInfo to return 1 when a task is recorded.
class RecordingTasks final : public ITaskInfoSink {
public:
    int SetTaskInfo(const QString& url, const QString& itemXml) override
    {
        calls.emplace_back(url, itemXml);
        return 1;
    }
    std::vector<std::pair<QString, QString>> calls;
};

// Builds one D-Bus structure: Int variants are written as int32 and every other variant as its
// string form, so the field order decides the signature, for example (ssiii) from LoginInfo.
QVariant Struct(const QVariantList& fields)
{
    QDBusArgument arg;
    arg.beginStructure();
    for (const QVariant& field : fields) {
        if (field.typeId() == QMetaType::Int)
            arg << field.toInt();
        else
            arg << field.toString();
    }
    arg.endStructure();
    return QVariant::fromValue(arg);
}

// Six string fields, the id, name and capability address followed by three fixed values, matching
// the (ssssss) part of the signature the process test uses.
QVariant RegInfo(const QString& id, const QString& name, const QString& address)
{
    return Struct({id, name, address, QStringLiteral("2008-1-1 0:0:0"), QStringLiteral("P1"), QStringLiteral("2008-05-01")});
}

QVariant LoginInfo(const char* user, const char* password, int save, int savePassword, int autoLogin)
{
    return Struct({U(user), U(password), save, savePassword, autoLogin});
}

class PlayerStubTest : public PlatformSandbox {
protected:
    // Each fixture opens its own named connection, so the signals and objects of one test never
    // reach another; the factory lambda hands every new stub instance pointers to this fixture's
    // player map, publisher manager, authex client and task sink, which therefore must outlive the
    // server.
    void SetUp() override
    {
        PlatformSandbox::SetUp();
        m_connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
        ASSERT_TRUE(m_connection.isConnected()) << "no session bus: run under scripts/test-session";
        m_publMan = std::make_unique<CPublMan>();
        // The authex client is built on the publisher manager's event receiver, so it must be
        // created after m_publMan.
        m_authex = std::make_unique<CAuthexClient>(m_publMan->EventReceiver());
        m_server = std::make_unique<port::BusServer>(m_connection);
        ASSERT_TRUE(RegisterPlayerStubClass(*m_server, [this] {
            return St_PlayerStubContext{&m_players, m_publMan.get(), m_authex.get(), &m_tasks};
        }))
            << m_server->LastError().toStdString();
    }

    void TearDown() override
    {
        // Objects go down in reverse of creation, server first, so no stub instance is left
        // pointing at a destroyed manager; the connection handle is dropped before
        // disconnectFromBus.
        m_server.reset();
        m_authex.reset();
        m_publMan.reset();
        m_connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(m_connectionName);
        PlatformSandbox::TearDown();
    }

    // The connection's unique bus name, the destination every test player calls.
    QString ServerName() const { return m_connection.baseService(); }

    // The sample publisher, stored as the registration of kPublisherId.
    void StartPublisher()
    {
        StartPeer();
        // The capability address comes from the running peer, so the stored registration and later
        // RegisterPlayer calls name the same address.
        m_capability = m_peer->Value(QStringLiteral("capability"));
        ASSERT_TRUE(SavePublisherIni({kPublisherId, U("Sample"), m_capability, U("2008-1-1 0:0:0")}));
    }

    TestPlayer::Result Register(TestPlayer& player, const QString& path)
    {
        // The trailing 0u fills the u argument that follows the registration structure.
        return player.CallHr(path, kIface, QStringLiteral("RegisterPlayer"),
                             {RegInfo(kPublisherId, U("Sample"), m_capability), 0u});
    }

    // The signals of one name the player got, in order.
    static std::vector<QVariantList> SignalsNamed(const TestPlayer& player, const char* name)
    {
        std::vector<QVariantList> found;
        // Keeps the order of receipt, so index 0 is the earliest signal of that name.
        for (const QDBusMessage& msg : player.Signals())
            if (msg.member() == QLatin1StringView(name))
                found.push_back(msg.arguments());
        return found;
    }

    bool WaitSignal(const TestPlayer& player, const char* name, std::size_t count)
    {
        return WaitFor([&] { return SignalsNamed(player, name).size() >= count; }, kBound);
    }

    static inline int s_serial = 0;
    // s_serial grows with every fixture, giving names such as player-stub-test-1 and
    // player-stub-test-2.
    QString m_connectionName = QStringLiteral("player-stub-test-%1").arg(++s_serial);
    QDBusConnection m_connection{QString()};
    PlayerMap m_players;
    RecordingTasks m_tasks;
    std::unique_ptr<CPublMan> m_publMan;
    std::unique_ptr<CAuthexClient> m_authex;
    std::unique_ptr<port::BusServer> m_server;
    QString m_capability;
};

TEST_F(PlayerStubTest, BeforeARegistrationEveryCallOfThePublisherAnswersNoPublisher)
{
    TestPlayer player(ServerName());
    const QString path = player.CreateInstance(kClass);
    ASSERT_FALSE(path.isEmpty()) << player.LastError().toStdString();
    struct Case {
        const char* member;
        QVariantList args;
    } cases[] = {
        {"GetLoginStateInfo", {}},
        {"AsynLogin", {LoginInfo("demo", "demo", 0, 0, 0)}},
        {"AsynLogout", {}},
        {"AsynSubmitData", {U("downloadService"), U("downloadList"), U("<body/>")}},
        {"GetUserRegisterUrl", {}},
        {"GetServiceUrlByName", {U("loginService")}},
        {"GetUserAttribute", {U("username")}},
    };
    // Each call must go through on the bus with an empty error, and only its HRESULT reports the
    // missing publisher.
    for (const Case& c : cases) {
        const auto r = player.CallHr(path, kIface, U(c.member), c.args);
        EXPECT_TRUE(r.error.isEmpty()) << c.member << ": " << r.error.toStdString();
        EXPECT_EQ(r.hr, E_PLAYER_NO_PUBLISHER) << c.member;
    }
    const auto info = player.CallHr(path, kIface, QStringLiteral("GetPublisherInfo"), {U("Nobody")});
    EXPECT_EQ(info.hr, S_OK);
    // An unknown publisher is not an error: the call answers S_OK with two empty strings.
    EXPECT_EQ(info.out, (QVariantList{QString(), QString()}));
    // An empty id and an id containing a parent-directory step are both refused before any player
    // is stored.
    EXPECT_EQ(player.CallHr(path, kIface, QStringLiteral("RegisterPlayer"), {RegInfo({}, U("x"), U("y")), 0u}).hr,
              E_PLAYER_REGISTER);
    EXPECT_EQ(player.CallHr(path, kIface, QStringLiteral("RegisterPlayer"), {RegInfo(U("../x"), U("x"), U("y")), 0u}).hr,
              E_PLAYER_REGISTER);
    EXPECT_TRUE(m_players.empty());
    // Release returns the remaining count, so 0 shows that the refused registrations took no
    // reference.
    EXPECT_EQ(player.Release(path), 0) << "a failed registration holds no reference";
}

TEST_F(PlayerStubTest, ARegisteredPlayerLogsInSubmitsAndHearsStatesAndRepliesUnderItsNumbers)
{
    StartPublisher();
    TestPlayer player(ServerName());
    const QString path = player.CreateInstance(kClass);
    ASSERT_TRUE(player.Subscribe(path, kEvents));
    EXPECT_EQ(Register(player, path).hr, S_OK);
    EXPECT_EQ(m_players.size(), 1u);

    // The login's reply waits until both calls are done.
    Script("loginService", R"([{"hold": true}])");
    // The peer holds its first loginService reply until Release, so the second AsynLogin arrives
    // while the first is still pending.
    EXPECT_EQ(player.CallHr(path, kIface, QStringLiteral("AsynLogin"), {LoginInfo("demo", "demo", 1, 1, 0)}).hr, S_OK);
    EXPECT_EQ(player.CallHr(path, kIface, QStringLiteral("AsynLogin"), {LoginInfo("demo", "demo", 1, 1, 0)}).hr,
              E_PUBL_LOGIN_PENDING);
    Release();
    // Two states are expected: 2 with a status text while the login runs, then 0 once it
    // succeeded.
    ASSERT_TRUE(WaitSignal(player, "NotifyLoginState", 2));
    auto states = SignalsNamed(player, "NotifyLoginState");
    EXPECT_EQ(states[0], (QVariantList{2u, U("正在登录...")}));
    EXPECT_EQ(states[1][0].toUInt(), 0u);
    // The same registration started no comparison: none runs, and only the channel fetched the
    // capability document (a comparison that ended would have fetched it too).
    EXPECT_EQ(m_authex->Running(), 0);
    EXPECT_EQ(Posts(QStringLiteral("/capability")).size(), 1u);
    // A third login after success is refused with E_PUBL_LOGGED_IN instead of starting over.
    EXPECT_EQ(player.CallHr(path, kIface, QStringLiteral("AsynLogin"), {LoginInfo("demo", "demo", 1, 1, 0)}).hr,
              E_PUBL_LOGGED_IN);

    const auto state = player.CallHr(path, kIface, QStringLiteral("GetLoginStateInfo"));
    EXPECT_EQ(state.out[0].toUInt(), 0u);
    const auto user = player.CallHr(path, kIface, QStringLiteral("GetLoginUserInfo"));
    ASSERT_EQ(user.hr, S_OK);
    QString name, password;
    int save = 0, savePassword = 0, autoLogin = 0;
    // The user record comes back in (ssiii) order and is read field by field in that same order.
    const QDBusArgument record = user.out[0].value<QDBusArgument>();
    record.beginStructure();
    record >> name >> password >> save >> savePassword >> autoLogin;
    record.endStructure();
    EXPECT_EQ(name, U("demo"));
    EXPECT_EQ(password, QString()) << "the saved password never leaves the client";
    EXPECT_EQ(savePassword, 1);
    EXPECT_EQ(player.CallHr(path, kIface, QStringLiteral("GetUserAttribute"), {U("username")}).out[0].toString(), U("demo"));
    EXPECT_EQ(player.CallHr(path, kIface, QStringLiteral("GetServiceUrlByName"), {U("downloadService")}).out[0].toString(),
              m_peer->Url(QStringLiteral("/downloadService")));

    // A reply under the number AsynSubmitData gave, also after an expired session.
    Script("downloadService", R"([{"code": -103}])");
    // The peer's next downloadService reply is the code -103; the submission still answers S_OK at
    // once and reports its outcome later by signal.
    const auto submitted = player.CallHr(path, kIface, QStringLiteral("AsynSubmitData"),
                                         {U("downloadService"), U("downloadList"), U("<body/>")});
    ASSERT_EQ(submitted.hr, S_OK);
    // The number handed back must be 1001 or more and must match the first argument of the later
    // NotifyRecvData signal.
    const std::uint32_t id = submitted.out[0].toUInt();
    EXPECT_GE(id, 1001u);
    ASSERT_TRUE(WaitSignal(player, "NotifyRecvData", 1));
    const auto recv = SignalsNamed(player, "NotifyRecvData")[0];
    EXPECT_EQ(recv[0].toUInt(), id);
    // After the -103 the client logs in again, and the submission is then answered with code 0 and
    // Response_OK.
    EXPECT_EQ(recv[1].toInt(), Response_OK);
    EXPECT_TRUE(recv[2].toString().contains(U("<code>0</code>")));
    EXPECT_EQ(Posts(QStringLiteral("/loginService")).size(), 2u) << "one login, one re-login";
    // Submitting to the login service itself is refused with E_ACCESSDENIED.
    EXPECT_EQ(player.CallHr(path, kIface, QStringLiteral("AsynSubmitData"), {U("loginService"), U("logout"), U("<body/>")}).hr,
              E_ACCESSDENIED);

    // The issue it plays: the task's fields as character data.
    EXPECT_EQ(player.CallHr(path, kIface2, QStringLiteral("SetPlayerInfo"), {U("A&B"), U("P1"), U("2008"), U("http://u/1.zqn")}).hr,
              1);
    // With an empty first field the call answers S_OK yet records no task, which the count of one
    // below confirms.
    EXPECT_EQ(player.CallHr(path, kIface2, QStringLiteral("SetPlayerInfo"), {QString(), U("P1"), U("2008"), U("u")}).hr, S_OK);
    ASSERT_EQ(m_tasks.calls.size(), 1u);
    EXPECT_EQ(m_tasks.calls[0].first, U("http://u/1.zqn"));
    // Each field ends in CR LF, and the ampersand of A&B is escaped to &amp;.
    EXPECT_EQ(m_tasks.calls[0].second,
              U("<item><publiserName>Sample</publiserName>\r\n<publisherID>SamplePublisher</publisherID>\r\n"
                "<paperName>A&amp;B</paperName>\r\n<paperID>P1</paperID>\r\n<fileList><item><date>2008</date>\r\n"
                "</item></fileList></item>"));

    // A second player of the logged-in publisher hears the state during its registration.
    TestPlayer second(ServerName());
    const QString secondPath = second.CreateInstance(kClass);
    ASSERT_TRUE(second.Subscribe(secondPath, kEvents));
    EXPECT_EQ(Register(second, secondPath).hr, S_OK);
    ASSERT_TRUE(WaitSignal(second, "NotifyLoginState", 1));
    // The state arrives as 0; the call that follows uses the second player's connection on the
    // first player's object and is refused with the access-denied bus error.
    EXPECT_EQ(SignalsNamed(second, "NotifyLoginState")[0][0].toUInt(), 0u);

    // Another peer may not call the first player's object.
    EXPECT_EQ(second.CallHr(path, kIface, QStringLiteral("AsynLogout")).error,
              QString::fromLatin1(port::BUS_ERROR_ACCESS_DENIED));

    // Both leave; the last one's leaving logs the publisher out.
    EXPECT_EQ(player.CallHr(path, kIface, QStringLiteral("UnRegisterPlayer")).error, QString());
    EXPECT_EQ(player.Release(path), 0) << "the registration reference went back";
    EXPECT_EQ(second.CallHr(secondPath, kIface, QStringLiteral("UnRegisterPlayer")).error, QString());
    EXPECT_TRUE(m_players.empty());
    // Only after the last player leaves does the publisher count reach 0, and the final
    // loginService post carries command=logout.
    ASSERT_TRUE(WaitFor([&] { return m_publMan->GetCount() == 0; }, kBound));
    EXPECT_TRUE(Posts(QStringLiteral("/loginService")).back().contains("command=logout"));
    EXPECT_EQ(second.Release(secondPath), 0);
}

// Any peer on the bus may register the publisher with a capability address of its own; the user's
// password must never reach that address.
TEST_F(PlayerStubTest, APeerThatRegistersThePublisherElsewhereNeverGetsThePassword)
{
    StartPublisher();
    // A second, independent sample publisher, whose capability address the other player will
    // register.
    testsupport::Peer other(QStringLiteral("sample_publisher.py"));
    ASSERT_TRUE(other.IsReady()) << other.Error().toStdString();
    const QString otherCapability = other.Value(QStringLiteral("capability"));

    TestPlayer user(ServerName());
    const QString userPath = user.CreateInstance(kClass);
    ASSERT_TRUE(user.Subscribe(userPath, kEvents));
    ASSERT_EQ(Register(user, userPath).hr, S_OK);
    ASSERT_EQ(user.CallHr(userPath, kIface, QStringLiteral("AsynLogin"), {LoginInfo("demo", "demo", 1, 1, 1)}).hr, S_OK);
    ASSERT_TRUE(WaitSignal(user, "NotifyLoginState", 2));
    ASSERT_EQ(SignalsNamed(user, "NotifyLoginState")[1][0].toUInt(), 0u);

    // The peer's document is as recent as the stored one: its registration wins.
    TestPlayer peer(ServerName());
    const QString peerPath = peer.CreateInstance(kClass);
    ASSERT_TRUE(peer.Subscribe(peerPath, kEvents));
    ASSERT_EQ(peer.CallHr(peerPath, kIface, QStringLiteral("RegisterPlayer"),
                          {RegInfo(kPublisherId, U("Sample"), otherCapability), 0u}).hr,
              S_OK);
    CPublisher* publisher = m_publMan->Find(kPublisherId);
    ASSERT_NE(publisher, nullptr);
    // The re-registration takes effect asynchronously, so the test waits until the publisher's
    // first address is the other peer's.
    ASSERT_TRUE(WaitFor([&] { return publisher->GetAddresses().front() == otherCapability; }, kBound));
    EXPECT_EQ(publisher->Session().GetState(), User_Logout) << "the session ends when its address changes";
    // The user hears the logout (after the OK that the peer's joining repeated to every player).
    EXPECT_TRUE(WaitFor([&] { return SignalsNamed(user, "NotifyLoginState").back()[0].toUInt() == 1u; }, kBound));

    // An expired session reported by the peer's own service.
    ScriptPublisher(other, "downloadService", R"([{"code": -103}])");
    // The other peer's -103 ends in Response_Error for the submitter; the loop below shows no
    // login was tried there.
    const auto submitted = peer.CallHr(peerPath, kIface, QStringLiteral("AsynSubmitData"),
                                       {U("downloadService"), U("downloadList"), U("<body/>")});
    ASSERT_EQ(submitted.hr, S_OK);
    ASSERT_TRUE(WaitSignal(peer, "NotifyRecvData", 1));
    EXPECT_EQ(SignalsNamed(peer, "NotifyRecvData")[0][1].toInt(), Response_Error);

    // Every request the other peer logged is checked: none went to its loginService and none
    // carries the word password.
    for (const auto& line : testsupport::ReadRequestLog(other.Value(QStringLiteral("log")))) {
        EXPECT_FALSE(line.path == QStringLiteral("/loginService")) << line.body.constData();
        EXPECT_FALSE(line.body.contains("password")) << line.body.constData();
    }
    // The second loginService post to the original peer is the logout of the session made there.
    ASSERT_TRUE(WaitFor([&] { return Posts(QStringLiteral("/loginService")).size() >= 2; }, kBound));
    EXPECT_TRUE(Posts(QStringLiteral("/loginService"))[1].contains("command=logout"))
        << "the session was ended at the server that made it";

    EXPECT_EQ(user.CallHr(userPath, kIface, QStringLiteral("UnRegisterPlayer")).error, QString());
    EXPECT_EQ(peer.CallHr(peerPath, kIface, QStringLiteral("UnRegisterPlayer")).error, QString());
    EXPECT_EQ(user.Release(userPath), 0);
    EXPECT_EQ(peer.Release(peerPath), 0);
    // Waits for both the publisher count and the running comparisons to reach 0, so nothing is
    // left in flight at TearDown.
    ASSERT_TRUE(WaitFor([&] { return m_publMan->GetCount() == 0 && m_authex->Running() == 0; }, kBound));
}

TEST_F(PlayerStubTest, APlayerKilledWhileRegisteredIsFoundGoneAndItsPublisherLogsOut)
{
    StartPublisher();
    testsupport::TestPlayerProcess process(kClass, ServerName());
    ASSERT_TRUE(process.IsReady()) << process.Error().toStdString();
    // The JSON list fills the (ssssss)u signature with six strings and then 0 for the u argument;
    // REPLY [0] below is the printed answer with a zero HRESULT.
    const QString reg = QStringLiteral(R"([["SamplePublisher","Sample","%1","2008-1-1 0:0:0","P1","1"],0])").arg(m_capability);
    EXPECT_EQ(process.Call(process.Path(), kIface, QStringLiteral("RegisterPlayer"), QStringLiteral("(ssssss)u"), reg),
              QStringLiteral("REPLY [0]"));
    EXPECT_EQ(process.Call(process.Path(), kIface, QStringLiteral("AsynLogin"), QStringLiteral("(ssiii)"),
                           QStringLiteral(R"([["demo","demo",0,0,0]])")),
              QStringLiteral("REPLY [0]"));
    CPublisher* publisher = m_publMan->Find(kPublisherId);
    ASSERT_NE(publisher, nullptr);
    ASSERT_TRUE(WaitFor([&] { return publisher->Session().GetState() == User_LoginOK; }, kBound));

    // A check while the process lives keeps its entry in the player map.
    CheckAllPlayers(m_players);
    EXPECT_EQ(m_players.size(), 1u) << "a living player stays";
    process.Kill();
    // Each poll runs CheckAllPlayers again, because a dead process is dropped from the map by a
    // check that finds it gone.
    ASSERT_TRUE(WaitFor([&] {
        CheckAllPlayers(m_players);
        return m_players.empty();
    }, kBound));
    ASSERT_TRUE(WaitFor([&] { return m_publMan->GetCount() == 0; }, kBound));
    EXPECT_TRUE(Posts(QStringLiteral("/loginService")).back().contains("command=logout"));
    // The stub instance the process created is gone from the server too.
    EXPECT_EQ(m_server->InstanceCount(kClass), 0);
}

TEST_F(PlayerStubTest, GdbusSeesTheContractAndIsRefusedTheCallsOfAnotherPeersObject)
{
    TestPlayer player(ServerName());
    const QString path = player.CreateInstance(kClass);
    // Runs gdbus and waits, with WaitFor's default bound, until it exits, returning its output and
    // error text together.
    const auto run = [](const QStringList& args) {
        QProcess gdbus;
        gdbus.start(QStringLiteral("gdbus"), args);
        WaitFor([&] { return gdbus.state() == QProcess::NotRunning; });
        return QString::fromUtf8(gdbus.readAllStandardOutput() + gdbus.readAllStandardError());
    };
    const QString introspection = run({U("introspect"), U("--session"), U("--xml"), U("--dest"), ServerName(),
                                       U("--object-path"), path});
    // Both interfaces, a signal and a method must appear in the introspection data.
    for (const char* expected : {"<interface name=\"com.norvale.ZQNClient.IPlayerStub\">",
                                 "<interface name=\"com.norvale.ZQNClient.IPlayerStub2\">",
                                 "<signal name=\"NotifyRecvData\">", "<method name=\"AsynSubmitData\">"})
        EXPECT_TRUE(introspection.contains(U(expected))) << expected;
    // gdbus calls through its own connection, not the one that created the object, so the call is
    // refused.
    const QString refused = run({U("call"), U("--session"), U("--dest"), ServerName(), U("--object-path"), path,
                                 U("--method"), kIface + U(".GetLoginStateInfo")});
    EXPECT_TRUE(refused.contains(QString::fromLatin1(port::BUS_ERROR_ACCESS_DENIED))) << refused.toStdString();
    EXPECT_EQ(player.Release(path), 0);
}

TEST_F(PlayerStubTest, RegisteringWithAnotherPublisherLeavesTheFirstOne)
{
    StartPublisher();
    // A second publisher is stored with the same capability address, so switching to it needs no
    // second peer.
    ASSERT_TRUE(SavePublisherIni({U("Second"), U("Second"), m_capability, U("2008-1-1 0:0:0")}));
    TestPlayer player(ServerName());
    const QString path = player.CreateInstance(kClass);
    EXPECT_EQ(Register(player, path).hr, S_OK);
    EXPECT_EQ(Register(player, path).hr, S_OK) << "twice with the same publisher";
    CPublisher* first = m_publMan->Find(kPublisherId);
    ASSERT_NE(first, nullptr);
    // Registering twice with the same publisher still leaves one player on it.
    EXPECT_EQ(first->PlayerCount(), 1u);
    EXPECT_EQ(player.CallHr(path, kIface, QStringLiteral("RegisterPlayer"),
                            {RegInfo(U("Second"), U("Second"), m_capability), 0u}).hr,
              S_OK);
    ASSERT_NE(m_publMan->Find(U("Second")), nullptr);
    EXPECT_EQ(m_publMan->Find(U("Second"))->PlayerCount(), 1u);
    // After the switch the first publisher is either gone from the manager or holds no player.
    EXPECT_TRUE(m_publMan->Find(kPublisherId) == nullptr || m_publMan->Find(kPublisherId)->PlayerCount() == 0u);
    EXPECT_EQ(m_players.size(), 1u);
    EXPECT_EQ(player.CallHr(path, kIface, QStringLiteral("UnRegisterPlayer")).error, QString());
    EXPECT_EQ(player.Release(path), 0) << "one registration reference, given back once";
    EXPECT_TRUE(m_players.empty());
    ASSERT_TRUE(WaitFor([&] { return m_publMan->GetCount() == 0; }, kBound));
}

} // namespace
