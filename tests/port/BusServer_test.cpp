// labels: dbus core
// timeout: 300
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "port/BusNames.h"
#include "port/BusObject.h"
#include "port/BusServer.h"
#include "port/Event.h"
#include "tests/support/EventWait.h"
#include "tests/support/Gdbus.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPlayer.h"

namespace {

using testsupport::TestPlayer;
using testsupport::Gdbus;
using testsupport::ToolRun;
using testsupport::WaitFor;

// Class name registered with the server; its instances get object paths "/Dummy/<n>".
const QString kClass = QStringLiteral("Dummy");
const QString kIDummy = QStringLiteral("com.norvale.ZQNClient.IDummy");
// Signal interface of the test contract, on which Fire emits Ping.
const QString kEvents = QStringLiteral("com.norvale.ZQNClient._IDummyEvents");
const QString kIUnknown = QString::fromLatin1(port::BUS_IUNKNOWN_INTERFACE);
const QString kFactory = QString::fromLatin1(port::BUS_CLASS_FACTORY_INTERFACE);
const QString kProperties = QString::fromLatin1(port::BUS_PROPERTIES_INTERFACE);
const QString kAccessDenied = QString::fromLatin1(port::BUS_ERROR_ACCESS_DENIED);

// One QCoreApplication serves the whole test program. It is made on first use and never deleted,
// because Qt allows only one at a time.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "BusServer_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv); // lives to the process's end
    return *app;
}

class CDummy;
// The constructor adds each dummy and the destructor removes it, so an empty set after TearDown
// proves every instance was deleted.
std::set<CDummy*> g_live;           // dummies not yet deleted
std::vector<std::string> g_log;     // "spin-end", "final <path>"
// Spin polls this every 5 ms. SetUp resets it to end the loop at once.
std::function<bool()> g_spinUntil;  // when Spin's nested event loop ends
bool g_offTheUiThread = false;      // a method ran on another thread than the application's
// Atomic because the killer thread polls it while the UI thread is blocked in Hold.
std::atomic<bool> g_holding{false}; // Hold blocks the UI thread
// Hold waits on this with a bound. The test that uses it calls Reset first and Set to end the
// hold.
port::Event g_endHold(true);        // until this is set

// The bus layer's test class: a counter with typed calls, signals and a nested event loop.
class CDummy final : public port::BusObject {
public:
    // Each handler gets the call's input arguments and returns an HRESULT plus its out values. The
    // tests show that ill-typed calls never reach a handler, and that replies carry the HRESULT
    // first.
    CDummy()
    {
        g_live.insert(this);
        AddMethod(kIDummy, QStringLiteral("Add"), [this](const QVariantList& in) {
            // Any call that runs off the application's thread sets the flag. The first test checks
            // that it stayed false.
            g_offTheUiThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
            // Each instance keeps its own total and returns the new value, so Add 2 then Add 3
            // answers 2 then 5.
            m_total += in[0].toInt();
            return port::BusReply{S_OK, {m_total}};
        });
        AddMethod(kIDummy, QStringLiteral("Echo"), [](const QVariantList& in) {
            QString text;
            uint number = 0;
            // The second argument is a structure of a string and an unsigned. Its fields are read
            // out and sent back in a new structure.
            const QDBusArgument record = in[1].value<QDBusArgument>();
            record.beginStructure();
            record >> text >> number;
            record.endStructure();
            QDBusArgument answer;
            answer.beginStructure();
            answer << text << number;
            answer.endStructure();
            return port::BusReply{S_OK, {in[0].toString(), QVariant::fromValue(answer)}};
        });
        AddMethod(kIDummy, QStringLiteral("Fail"), [](const QVariantList&) { return port::BusReply{E_FAIL, {}}; });
        // The reply holds a value the contract does not list, so the server must refuse to send it
        // and answer Failed instead.
        AddMethod(kIDummy, QStringLiteral("Malformed"), [](const QVariantList&) {
            return port::BusReply{S_OK, {QStringLiteral("not in the contract")}};
        });
        AddMethod(kIDummy, QStringLiteral("Fire"), [this](const QVariantList& in) {
            // A Ping with the wrong argument types must be refused. If it went out, the call
            // reports E_UNEXPECTED; otherwise n valid Pings numbered 1 to n follow in order.
            if (EmitSignal(kEvents, QStringLiteral("Ping"), {QStringLiteral("wrong types")}))
                return port::BusReply{E_UNEXPECTED, {}};
            for (uint n = 1; n <= in[0].toUInt(); ++n)
                if (!EmitSignal(kEvents, QStringLiteral("Ping"), {n, QStringLiteral("ping %1").arg(n)}))
                    return port::BusReply{E_FAIL, {}};
            return port::BusReply{S_OK, {}};
        });
        // A nested event loop runs until g_spinUntil is true, so other bus messages, such as a
        // Release of this very object, are handled while the call is still running.
        AddMethod(kIDummy, QStringLiteral("Spin"), [this](const QVariantList&) {
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (g_spinUntil())
                    loop.quit();
            });
            poll.start(5);
            loop.exec();
            // The release test ends the loop only after the instance count reached 0. The object
            // must therefore outlive its Release until this handler returns.
            ++m_total; // the object must still be alive here
            g_log.push_back("spin-end");
            return port::BusReply{S_OK, {}};
        });
        // Hold blocks the UI thread without running an event loop. It answers E_ABORT if the wait
        // runs out.
        AddMethod(kIDummy, QStringLiteral("Hold"), [](const QVariantList&) {
            g_holding = true;
            const bool ended = g_endHold.Wait(testsupport::kEventWaitBound);
            g_log.push_back("hold-end");
            return port::BusReply{ended ? S_OK : E_ABORT, {}};
        });
    }
    ~CDummy() override { g_live.erase(this); }

protected:
    // The log line carries the object path, so tests can check which instance got its final
    // release and in what order relative to a running call.
    void FinalRelease() override { g_log.push_back("final " + Path().toStdString()); }

private:
    std::int32_t m_total = 0;
};

// Reads the contract XML from the test data. An unreadable file gives an empty array, and SetUp
// asserts on the registration that uses it.
QByteArray DummyContract()
{
    QFile file(testsupport::DataFile(QStringLiteral("dbus/com.norvale.ZQNClient.Dummy.xml")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives the error name of an error reply, or an empty string for any other reply, so each case
// compares a single string.
QString ErrorOf(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QString();
}

class BusServerTest : public ::testing::Test {
protected:
    // Each test gets its own named connection and a fresh server, so instance numbering starts
    // again at /Dummy/1.
    void SetUp() override
    {
        App();
        g_log.clear();
        g_spinUntil = [] { return true; };
        // A private named connection, not the shared session bus. Disconnecting it in TearDown
        // ends only this test's registrations.
        m_connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
        ASSERT_TRUE(m_connection.isConnected()) << "no session bus: run under scripts/test-session";
        // Server traces are collected in m_traces for the check that refusals are traced.
        m_server = std::make_unique<port::BusServer>(m_connection, [this](const QString& text) { m_traces << text; });
        ASSERT_TRUE(m_server->RegisterClass(kClass, DummyContract(), [] { return std::make_unique<CDummy>(); }))
            << m_server->LastError().toStdString();
    }

    void TearDown() override
    {
        // The server goes first, while the connection still works; its end releases every owner's
        // references. The member connection is then replaced by an empty one, dropping that handle
        // before disconnectFromBus.
        m_server.reset();
        m_connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(m_connectionName);
        EXPECT_TRUE(g_live.empty()) << "the server's end released every owner's reference";
    }

    // The unique bus name of the server's connection, which players address.
    QString ServerName() const { return m_connection.baseService(); }
    int Instances() const { return m_server->InstanceCount(kClass); }

    static inline int s_serial = 0;
    // A new connection name for each test, because Qt hands back the existing connection for a
    // name that is still connected.
    QString m_connectionName = QStringLiteral("bus-server-test-%1").arg(++s_serial);
    QDBusConnection m_connection{QString()};
    std::unique_ptr<port::BusServer> m_server;
    QStringList m_traces;
};

TEST_F(BusServerTest, TheOwnerCreatesInstancesAndCallsThemWithTheHResultFirst)
{
    // The player talks to the server over a connection of its own, and the peer that creates an
    // instance becomes its owner.
    TestPlayer player(ServerName());
    const QString first = player.CreateInstance(kClass);
    const QString second = player.CreateInstance(kClass);
    // Instance numbers count up from 1 for each class.
    EXPECT_EQ(first, QStringLiteral("/Dummy/1")) << player.LastError().toStdString();
    EXPECT_EQ(second, QStringLiteral("/Dummy/2"));
    EXPECT_EQ(Instances(), 2);

    EXPECT_EQ(player.CallHr(first, kIDummy, QStringLiteral("Add"), {2}).out, QVariantList{2});
    EXPECT_EQ(player.CallHr(first, kIDummy, QStringLiteral("Add"), {3}).out, QVariantList{5});
    EXPECT_EQ(player.CallHr(second, kIDummy, QStringLiteral("Add"), {1}).out, QVariantList{1}) << "each instance its own";
    // A call without an interface name finds the member.
    EXPECT_EQ(player.CallHr(second, QString(), QStringLiteral("Add"), {1}).out, QVariantList{2});

    QDBusArgument record;
    record.beginStructure();
    // Non-ASCII and XML-special characters inside a structure check the marshalling in both
    // directions.
    record << QStringLiteral("报纸 & <x>") << 7u;
    record.endStructure();
    const auto echo = player.CallHr(first, kIDummy, QStringLiteral("Echo"), {QStringLiteral("a\"b"), QVariant::fromValue(record)});
    ASSERT_TRUE(echo.error.isEmpty()) << echo.error.toStdString();
    EXPECT_EQ(echo.hr, S_OK);
    ASSERT_EQ(echo.out.size(), 2);
    EXPECT_EQ(echo.out[0].toString(), QStringLiteral("a\"b"));
    QString text;
    uint number = 0;
    const QDBusArgument answer = echo.out[1].value<QDBusArgument>();
    answer.beginStructure();
    answer >> text >> number;
    answer.endStructure();
    EXPECT_EQ(text, QStringLiteral("报纸 & <x>"));
    EXPECT_EQ(number, 7u);

    const auto failed = player.CallHr(first, kIDummy, QStringLiteral("Fail"));
    EXPECT_TRUE(failed.error.isEmpty()) << "a failing HRESULT is a normal reply";
    EXPECT_EQ(failed.hr, E_FAIL);
    EXPECT_FALSE(g_offTheUiThread) << "calls run on the UI thread";
}

TEST_F(BusServerTest, CallsAreCheckedAgainstTheContract)
{
    TestPlayer player(ServerName());
    const QString path = player.CreateInstance(kClass);
    struct Case {
        const char* what;
        QString path;
        QString interface;
        QString member;
        QVariantList args;
        const char* error;
    };
    // Each case names the standard bus error it expects. Wrong argument types or counts give
    // InvalidArgs, unknown names give UnknownMethod, UnknownInterface or UnknownObject, a contract
    // member without a handler gives NotSupported, and a reply unlike the contract gives Failed.
    const Case cases[] = {
        {"wrong argument type", path, kIDummy, QStringLiteral("Add"), {QStringLiteral("1")}, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"missing argument", path, kIDummy, QStringLiteral("Add"), {}, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"unknown member", path, kIDummy, QStringLiteral("Nope"), {}, "org.freedesktop.DBus.Error.UnknownMethod"},
        {"unknown interface", path, QStringLiteral("com.norvale.ZQNClient.INope"), QStringLiteral("Add"), {1}, "org.freedesktop.DBus.Error.UnknownInterface"},
        {"reply unlike the contract", path, kIDummy, QStringLiteral("Malformed"), {}, "org.freedesktop.DBus.Error.Failed"},
        {"no handler", path, kIDummy, QStringLiteral("Unimplemented"), {}, "org.freedesktop.DBus.Error.NotSupported"},
        {"Release with an argument", path, kIUnknown, QStringLiteral("Release"), {1}, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"no properties", path, kProperties, QStringLiteral("Get"), {kIDummy, QStringLiteral("total")}, "org.freedesktop.DBus.Error.UnknownProperty"},
        {"unknown instance", QStringLiteral("/Dummy/99"), kIDummy, QStringLiteral("Add"), {1}, "org.freedesktop.DBus.Error.UnknownObject"},
        {"instance number spelt otherwise", QStringLiteral("/Dummy/01"), kIDummy, QStringLiteral("Add"), {1}, "org.freedesktop.DBus.Error.UnknownObject"},
        {"below an instance", path + QStringLiteral("/x"), kIDummy, QStringLiteral("Add"), {1}, "org.freedesktop.DBus.Error.UnknownObject"},
        {"CreateInstance with an argument", QStringLiteral("/Dummy"), kFactory, QStringLiteral("CreateInstance"), {1}, "org.freedesktop.DBus.Error.InvalidArgs"},
    };
    // Instance paths are matched as written: "/Dummy/01" is unknown even though 01 equals 1, and
    // so is any path below an instance.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorOf(player.Call(c.path, c.interface, c.member, c.args)), QString::fromLatin1(c.error));
    }
    // GetAll answers with an empty a{sv} map, since the contract declares no properties.
    const QDBusMessage all = player.Call(path, kProperties, QStringLiteral("GetAll"), {kIDummy});
    ASSERT_EQ(all.type(), QDBusMessage::ReplyMessage) << all.errorMessage().toStdString();
    EXPECT_EQ(all.signature(), QStringLiteral("a{sv}"));
    EXPECT_TRUE(qdbus_cast<QVariantMap>(all.arguments().value(0)).isEmpty());
    // A total of 1 shows that none of the refused calls, the ill-typed Adds included, reached the
    // handler.
    EXPECT_EQ(player.CallHr(path, kIDummy, QStringLiteral("Add"), {1}).out, QVariantList{1}) << "refused calls changed nothing";
}

TEST_F(BusServerTest, AnotherPeerIsRefusedEverythingButIntrospection)
{
    // Two players: the first creates the instance and owns it, and the second may only introspect
    // it.
    TestPlayer owner(ServerName());
    TestPlayer other(ServerName());
    const QString path = owner.CreateInstance(kClass);
    struct Case {
        QString interface;
        QString member;
        QVariantList args;
    };
    const Case cases[] = {
        {kIDummy, QStringLiteral("Add"), {5}},
        {kIDummy, QStringLiteral("Add"), {QStringLiteral("bad")}},
        {kIDummy, QStringLiteral("Nope"), {}},
        {kIUnknown, QStringLiteral("Release"), {}},
        {kProperties, QStringLiteral("GetAll"), {kIDummy}},
        {kProperties, QStringLiteral("Get"), {kIDummy, QStringLiteral("total")}},
        {kProperties, QStringLiteral("Set"), {kIDummy, QStringLiteral("total"), QVariant::fromValue(QDBusVariant(1))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.interface + QLatin1Char('.') + c.member).toStdString());
        // A non-owner gets AccessDenied even for ill-typed or unknown calls, so the owner check
        // comes before any contract check.
        EXPECT_EQ(ErrorOf(other.Call(path, c.interface, c.member, c.args)), kAccessDenied);
    }
    const QDBusMessage introspection = other.Call(path, QString::fromLatin1(port::BUS_INTROSPECTABLE_INTERFACE),
                                                  QStringLiteral("Introspect"));
    ASSERT_EQ(introspection.type(), QDBusMessage::ReplyMessage);
    // Introspection is open to any peer and lists the contract's interfaces.
    EXPECT_TRUE(introspection.arguments().value(0).toString().contains(QStringLiteral("<interface name=\"com.norvale.ZQNClient.IDummy\">")));
    EXPECT_FALSE(m_traces.filter(QStringLiteral("refused")).isEmpty()) << "refusals are traced";

    EXPECT_EQ(owner.CallHr(path, kIDummy, QStringLiteral("Add"), {1}).out, QVariantList{1}) << "no call of the other peer ran";
    EXPECT_EQ(Instances(), 1);
}

TEST_F(BusServerTest, ReleaseAnswersTheCountLeftAndTheLastReferenceEndsTheObject)
{
    TestPlayer player(ServerName());
    const QString first = player.CreateInstance(kClass);
    // Release answers the number of references left. At 0 the object is destroyed, after
    // FinalRelease logged its path.
    EXPECT_EQ(player.Release(first), 0);
    EXPECT_EQ(g_log, std::vector<std::string>{"final /Dummy/1"});
    EXPECT_TRUE(g_live.empty());
    // A released instance's path is no longer served.
    EXPECT_EQ(ErrorOf(player.Call(first, kIDummy, QStringLiteral("Add"), {1})), QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));

    // Held by the client's own code: off the bus at the owner's Release, alive until the code lets go.
    const QString second = player.CreateInstance(kClass);
    ASSERT_EQ(g_live.size(), 1u);
    CDummy* held = *g_live.begin();
    // In-process code takes an extra reference, which raises the count to 2.
    EXPECT_EQ(held->AddRef(), 2u);
    EXPECT_EQ(held->Owner(), player.UniqueName());
    EXPECT_TRUE(held->IsOwnerOnBus());
    // The answer 1 is the in-process reference. The instance leaves the count and the bus at once,
    // and FinalRelease waits for the last in-process Release.
    EXPECT_EQ(player.Release(second), 1);
    EXPECT_EQ(Instances(), 0);
    EXPECT_EQ(ErrorOf(player.Call(second, kIDummy, QStringLiteral("Add"), {1})), QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
    EXPECT_EQ(g_log.size(), 1u) << "no FinalRelease while code holds it";
    EXPECT_TRUE(held->IsOwnerOnBus()) << "its owner is still on the bus";
    EXPECT_EQ(held->Release(), 0u);
    EXPECT_EQ(g_log.back(), "final /Dummy/2");
    EXPECT_TRUE(g_live.empty());
}

TEST_F(BusServerTest, AReleaseThatArrivesWhileAMethodRunsTakesEffectWhenItReturns)
{
    TestPlayer player(ServerName());
    const QString path = player.CreateInstance(kClass);
    // Spin's loop ends only after the Release has removed the instance, so the Release must be
    // handled while Spin is still running.
    g_spinUntil = [this] { return Instances() == 0; };
    const QDBusPendingCall spin = player.CallAsync(path, kIDummy, QStringLiteral("Spin"));
    const QDBusPendingCall release = player.CallAsync(path, kIUnknown, QString::fromLatin1(port::BUS_RELEASE));
    const QDBusMessage released = TestPlayer::Wait(release);
    const auto spun = TestPlayer::ToResult(TestPlayer::Wait(spin));
    EXPECT_EQ(released.arguments().value(0).toUInt(), 0u);
    EXPECT_EQ(spun.hr, S_OK) << spun.error.toStdString();
    // Release answers 0 while Spin is still running, yet FinalRelease is logged only after
    // spin-end, so destruction waits until the method returns.
    EXPECT_EQ(g_log, (std::vector<std::string>{"spin-end", "final /Dummy/1"}));
    EXPECT_TRUE(g_live.empty());
}

TEST_F(BusServerTest, AnOwnerThatLeavesTheBusLosesItsReferences)
{
    {
        TestPlayer player(ServerName());
        EXPECT_FALSE(player.CreateInstance(kClass).isEmpty());
        EXPECT_FALSE(player.CreateInstance(kClass).isEmpty());
        EXPECT_EQ(Instances(), 2);
    }
    // The server notices an owner leaving the bus asynchronously, so the test waits for the
    // objects to go.
    ASSERT_TRUE(WaitFor([] { return g_live.empty(); })) << "a player that disconnects";
    EXPECT_EQ(Instances(), 0);

    // The player runs in a separate process, so it can be killed without a clean disconnect.
    testsupport::TestPlayerProcess process(kClass, ServerName());
    ASSERT_TRUE(process.IsReady()) << process.Error().toStdString();
    // The child prints the reply: HRESULT 0 followed by the total 4.
    EXPECT_EQ(process.Call(process.Path(), kIDummy, QStringLiteral("Add"), QStringLiteral("i"), QStringLiteral("[4]")),
              QStringLiteral("REPLY [0,4]"));
    ASSERT_EQ(g_live.size(), 1u);
    CDummy* held = *g_live.begin();
    // The extra reference keeps the object alive after its owner vanishes; IsOwnerOnBus then turns
    // false.
    held->AddRef();
    EXPECT_TRUE(held->IsOwnerOnBus());
    process.Kill();
    ASSERT_TRUE(WaitFor([this] { return Instances() == 0; })) << "a player killed with SIGKILL";
    EXPECT_FALSE(held->IsOwnerOnBus());
    EXPECT_EQ(held->Release(), 0u);
    EXPECT_TRUE(g_live.empty());
}

TEST_F(BusServerTest, AnOwnerKilledDuringACallThatBlocksTheUiThreadIsReleasedWhenTheCallEnds)
{
    testsupport::TestPlayerProcess process(kClass, ServerName());
    ASSERT_TRUE(process.IsReady()) << process.Error().toStdString();
    // These are globals shared between tests, so they are reset before this test uses them.
    g_holding = false;
    g_endHold.Reset();
    // While the UI thread is held, another thread kills the player and ends the call once the bus
    // has seen the player go.
    std::thread killer([pid = process.Pid(), name = process.UniqueName()] {
        while (!g_holding)
            std::this_thread::yield();
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bus-server-test-killer"));
        const auto deadline = std::chrono::steady_clock::now() + testsupport::kEventWaitBound;
        while (bus.interface()->isServiceRegistered(name).value() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QDBusConnection::disconnectFromBus(QStringLiteral("bus-server-test-killer"));
        g_endHold.Set();
    });
    process.Send(process.Path(), kIDummy, QStringLiteral("Hold"), QString(), QStringLiteral("[]"));
    // The log order checks that the owner's references were dropped only after Hold returned.
    const bool released = WaitFor([this] { return Instances() == 0 && g_live.empty(); });
    // Set again here so that Hold also ends if the wait gave up first.
    g_endHold.Set();
    killer.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(g_log, (std::vector<std::string>{"hold-end", "final /Dummy/1"}));
}

TEST_F(BusServerTest, SignalsReachTheOwnerAlone)
{
    TestPlayer owner(ServerName());
    TestPlayer other(ServerName());
    const QString ownerPath = owner.CreateInstance(kClass);
    const QString otherPath = other.CreateInstance(kClass);
    // The other peer subscribes to the owner's object too. Its empty inbox later shows the server
    // addresses signals to the owner rather than broadcasting them.
    ASSERT_TRUE(owner.Subscribe(ownerPath, kEvents));
    ASSERT_TRUE(other.Subscribe(ownerPath, kEvents)); // listens for the owner's signals too
    ASSERT_TRUE(other.Subscribe(otherPath, kEvents));

    // S_OK also means Fire's deliberately ill-typed Ping was refused, so only the three Pings that
    // fit the contract went out.
    EXPECT_EQ(owner.CallHr(ownerPath, kIDummy, QStringLiteral("Fire"), {3u}).hr, S_OK) << "signals off the contract are not sent";
    ASSERT_TRUE(owner.WaitForSignals(3));
    for (uint n = 1; n <= 3; ++n) {
        // The signals arrive numbered 1 to 3, in the order sent, on the owner's object path.
        const QDBusMessage& signal = owner.Signals()[n - 1];
        EXPECT_EQ(signal.member(), QStringLiteral("Ping"));
        EXPECT_EQ(signal.path(), ownerPath);
        EXPECT_EQ(signal.arguments(), (QVariantList{n, QStringLiteral("ping %1").arg(n)}));
    }

    // The server sends in order, so any of the owner's signals that reached the other peer
    // would have come before the other peer's own.
    EXPECT_EQ(other.CallHr(otherPath, kIDummy, QStringLiteral("Fire"), {1u}).hr, S_OK);
    ASSERT_TRUE(other.WaitForSignals(1));
    ASSERT_EQ(other.Signals().size(), 1u);
    // The single signal is the other peer's own, so none of the owner's three reached it, and the
    // owner got none of the other's.
    EXPECT_EQ(other.Signals()[0].path(), otherPath);
    EXPECT_EQ(owner.Signals().size(), 3u);
}

TEST_F(BusServerTest, GdbusIsServedAsAnOutsideClient)
{
    const QString dest = ServerName();
    // Each gdbus run is a separate connection that exits at once, so the object it creates loses
    // its owner right after.
    const ToolRun created = Gdbus({QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), dest,
                                   QStringLiteral("--object-path"), QStringLiteral("/Dummy"), QStringLiteral("--method"),
                                   kFactory + QStringLiteral(".CreateInstance")});
    EXPECT_EQ(created.exitCode, 0) << created.err.toStdString();
    // The reply is a single object path, with no HRESULT before it.
    EXPECT_EQ(created.out.trimmed(), QStringLiteral("(objectpath '/Dummy/1',)"));
    ASSERT_TRUE(WaitFor([] { return g_live.empty(); })) << "gdbus has left the bus, and its object with it";

    TestPlayer player(dest);
    const QString path = player.CreateInstance(kClass);
    // Numbering continues at 2 after /Dummy/1 is gone, so a number is not reused.
    ASSERT_EQ(path, QStringLiteral("/Dummy/2"));

    const ToolRun instance = Gdbus({QStringLiteral("introspect"), QStringLiteral("--session"), QStringLiteral("--xml"),
                                    QStringLiteral("--dest"), dest, QStringLiteral("--object-path"), path});
    EXPECT_EQ(instance.exitCode, 0) << instance.err.toStdString();
    for (const char* expected : {"<interface name=\"com.norvale.ZQNClient.IDummy\">", "<method name=\"Echo\">",
                                 "<interface name=\"com.norvale.ZQNClient._IDummyEvents\">", "<signal name=\"Ping\">",
                                 "<interface name=\"com.norvale.ZQNClient.IUnknown\">", "<method name=\"Release\">",
                                 "<interface name=\"org.freedesktop.DBus.Introspectable\">"})
        EXPECT_TRUE(instance.out.contains(QString::fromUtf8(expected))) << expected;
    const ToolRun factory = Gdbus({QStringLiteral("introspect"), QStringLiteral("--session"), QStringLiteral("--xml"),
                                   QStringLiteral("--dest"), dest, QStringLiteral("--object-path"), QStringLiteral("/Dummy")});
    EXPECT_TRUE(factory.out.contains(QStringLiteral("<method name=\"CreateInstance\">"))) << factory.out.toStdString();
    // The factory's introspection lists each live instance as a child node.
    EXPECT_TRUE(factory.out.contains(QStringLiteral("<node name=\"2\"")));

    // Each gdbus call is a peer of its own: every call of the player's object is refused.
    const QStringList refused[] = {
        {kIDummy + QStringLiteral(".Add"), QStringLiteral("5")},
        {kIUnknown + QStringLiteral(".Release")},
        {kProperties + QStringLiteral(".GetAll"), kIDummy},
    };
    for (const QStringList& call : refused) {
        SCOPED_TRACE(call.front().toStdString());
        const ToolRun run = Gdbus(QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), dest,
                                              QStringLiteral("--object-path"), path, QStringLiteral("--method")} + call);
        // The refusal makes gdbus exit nonzero and print the error name on stderr.
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.err.contains(kAccessDenied)) << run.err.toStdString();
    }
    // A total of 1 shows that none of the refused calls touched the player's object.
    EXPECT_EQ(player.CallHr(path, kIDummy, QStringLiteral("Add"), {1}).out, QVariantList{1});
}

TEST_F(BusServerTest, ANameHeldByAnotherInstanceIsNoFailure)
{
    // A name of this test's own, so that other test programs on the bus do not interfere.
    const QString name = QStringLiteral("com.norvale.ZQNClient.Test%1").arg(QCoreApplication::applicationPid());
    const QString holderName = m_connectionName + QStringLiteral("-holder");
    {
        QDBusConnection holder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, holderName);
        // A second server on a separate connection takes the name first, and the test's server is
        // queued behind it.
        port::BusServer first(holder);
        ASSERT_EQ(first.RequestName(name), port::BusNameResult::Owner) << first.LastError().toStdString();
        EXPECT_EQ(m_server->RequestName(name), port::BusNameResult::Queued);
    }
    // Closing the holder's connection frees the name, and the bus passes it to the queued
    // connection without a new request.
    QDBusConnection::disconnectFromBus(holderName);
    ASSERT_TRUE(WaitFor([&] { return m_connection.interface()->serviceOwner(name).value() == ServerName(); }))
        << "the queued request inherits the name";
    // Asking again once the name is held answers Owner.
    EXPECT_EQ(m_server->RequestName(name), port::BusNameResult::Owner);

    // A call addressed to the well-known name reaches the server that inherited it.
    TestPlayer player(name);
    EXPECT_EQ(player.CreateInstance(kClass), QStringLiteral("/Dummy/1")) << player.LastError().toStdString();
}

TEST_F(BusServerTest, ClassesWithABadNameOrContractAreNotServed)
{
    const auto factory = [] { return std::make_unique<CDummy>(); };
    struct Case {
        const char* what;
        QString name;
        QByteArray xml;
    };
    // Each case must fail with a non-empty LastError. They cover an empty name, a name with a
    // slash, a class already registered, and contracts that are malformed, leave an argument
    // untyped, put no HRESULT first or have no out value.
    const Case cases[] = {
        {"empty name", QString(), DummyContract()},
        {"name with a slash", QStringLiteral("Du/mmy"), DummyContract()},
        {"known class", kClass, DummyContract()},
        {"malformed XML", QStringLiteral("Other"), "<node><interface name=\"a.B\"><method name=\"M\">"},
        {"argument without type", QStringLiteral("Other"), "<node><interface name=\"a.B\"><method name=\"M\"><arg direction=\"out\"/></method></interface></node>"},
        {"no HRESULT first", QStringLiteral("Other"), "<node><interface name=\"a.B\"><method name=\"M\"><arg type=\"s\" direction=\"out\"/><arg type=\"i\" direction=\"out\"/></method></interface></node>"},
        {"no out value", QStringLiteral("Other"), "<node><interface name=\"a.B\"><method name=\"M\"/></interface></node>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(m_server->RegisterClass(c.name, c.xml, factory));
        EXPECT_FALSE(m_server->LastError().isEmpty());
    }
    // The same contract under a new name is accepted, so only the name made the duplicate fail.
    EXPECT_TRUE(m_server->RegisterClass(QStringLiteral("Other"), DummyContract(), factory)) << m_server->LastError().toStdString();

    // Revoked classes make no more instances; the ones made stay served.
    TestPlayer player(ServerName());
    const QString path = player.CreateInstance(QStringLiteral("Other"));
    EXPECT_EQ(path, QStringLiteral("/Other/1"));
    // Revocation stops only the factory: CreateInstance then gives an empty path, while /Other/1
    // still answers calls.
    m_server->RevokeClasses();
    EXPECT_TRUE(player.CreateInstance(QStringLiteral("Other")).isEmpty());
    EXPECT_EQ(player.CallHr(path, kIDummy, QStringLiteral("Add"), {1}).out, QVariantList{1});
}

} // namespace
