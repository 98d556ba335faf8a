#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "port/BusNames.h"
#include "port/HResult.h"

namespace testsupport {

class TestPlayerReceiver;

// A private connection to the session bus that the environment names now (libdbus keeps the
// first session address it saw, so a test that starts buses of its own asks by address);
// disconnect it with QDBusConnection::disconnectFromBus(name).
QDBusConnection ConnectSessionBus(const QString& name);

// An outside player of the local server: one peer on the session bus with its own private
// connection (its own unique name), kept until the object goes.
//
//   testsupport::TestPlayer player;
//   QString path = player.CreateInstance(u"ZQNFileDnLoader"_qs);        // "/ZQNFileDnLoader/1"
//   player.Subscribe(path, u"com.norvale.ZQNClient._IFileDnLoaderEvents"_qs);
//   auto r = player.CallHr(path, u"com.norvale.ZQNClient.IFileDnLoader"_qs, u"Init"_qs,
//                          {url, 1u, QString()});                        // r.hr, r.out[0], r.out[1]
//   ASSERT_TRUE(player.WaitForSignals(1));
//   EXPECT_EQ(player.Release(path), 0);
//
// Every wait serves this thread's Qt events, so the server may live on the test's own thread.
class TestPlayer final {
public:
    static constexpr std::chrono::milliseconds kCallTimeout{60000};

    explicit TestPlayer(QString service = QString::fromLatin1(port::BUS_SERVICE_NAME));
    ~TestPlayer();
    TestPlayer(const TestPlayer&) = delete;
    TestPlayer& operator=(const TestPlayer&) = delete;

    bool IsConnected() const;
    QString UniqueName() const;
    QDBusConnection Connection() const;
    // Reason of the last failed CreateInstance.
    QString LastError() const { return m_lastError; }

    // ClassFactory.CreateInstance on "/<className>": the new object's path, or empty.
    QString CreateInstance(const QString& className);

    // One call; waits for the reply (or the error reply) within timeout.
    QDBusMessage Call(const QString& path, const QString& interface, const QString& member,
                      const QVariantList& args = {}, std::chrono::milliseconds timeout = kCallTimeout);
    QDBusPendingCall CallAsync(const QString& path, const QString& interface, const QString& member,
                               const QVariantList& args = {}, std::chrono::milliseconds timeout = kCallTimeout);
    static QDBusMessage Wait(const QDBusPendingCall& call, std::chrono::milliseconds timeout = kCallTimeout);

    // A call of a class method: the HRESULT and the out values after it, or the error's name.
    struct Result {
        QString error; // D-Bus error name; empty for a reply
        HRESULT hr = E_FAIL;
        QVariantList out;
    };
    static Result ToResult(const QDBusMessage& reply);
    Result CallHr(const QString& path, const QString& interface, const QString& member,
                  const QVariantList& args = {}, std::chrono::milliseconds timeout = kCallTimeout);

    // IUnknown.Release: the count answered, or -1 on an error reply.
    std::int64_t Release(const QString& path);

    // Collects the signals of interface sent from path to this peer, in arrival order.
    bool Subscribe(const QString& path, const QString& interface);
    const std::vector<QDBusMessage>& Signals() const;
    bool WaitForSignals(std::size_t count, std::chrono::milliseconds bound = kCallTimeout);

private:
    QString m_service;
    QString m_connectionName;
    QDBusConnection m_connection;
    std::unique_ptr<TestPlayerReceiver> m_receiver;
    QString m_lastError;
};

// The test player as a process of its own (for tests that kill it): it creates one instance of
// className through its own connection, prints "READY path=<path> name=<unique name>", then
// answers lines "call <path> <interface> <member> <signature> <JSON array>" with
// "REPLY <JSON array>" or "ERROR <name>" until its stdin closes (signatures of basic types and
// structs of them; a struct is a JSON array). A test program that uses it depends on the target:
// add_dependencies(<test target> zqn_test_player).
class TestPlayerProcess final {
public:
    explicit TestPlayerProcess(const QString& className,
                               QString service = QString::fromLatin1(port::BUS_SERVICE_NAME));
    ~TestPlayerProcess();
    TestPlayerProcess(const TestPlayerProcess&) = delete;
    TestPlayerProcess& operator=(const TestPlayerProcess&) = delete;

    bool IsReady() const { return m_ready; }
    QString Error() const { return m_error; }
    QString Path() const { return m_path; }
    QString UniqueName() const { return m_name; }
    qint64 Pid() const { return m_process.processId(); }

    // One call line; its answer line, "REPLY <JSON array>" or "ERROR <name>". signature "-": none.
    QString Call(const QString& path, const QString& interface, const QString& member,
                 const QString& signature, const QString& jsonArgs);
    // The same call line, without waiting for its answer.
    void Send(const QString& path, const QString& interface, const QString& member,
              const QString& signature, const QString& jsonArgs);
    // SIGKILL, and wait until it is gone.
    void Kill();

private:
    QString ReadLine();

    QProcess m_process;
    bool m_ready = false;
    QString m_error;
    QString m_path;
    QString m_name;
};

} // namespace testsupport
