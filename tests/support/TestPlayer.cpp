/*
 * Drives the local server over D-Bus as an outside peer. TestPlayer owns a private, uniquely named
 * connection. Call sends through CallAsync, then blocks in Wait, which polls with WaitFor until
 * the call finishes or its timeout plus a margin passes. CallHr and ToResult split a reply into a
 * leading HRESULT and out values. Subscribed signals go to a receiver object and accumulate in its
 * vector. TestPlayerProcess instead launches the player program, reads its READY line for the
 * created object's path and unique name, and then exchanges call and answer lines over the child's
 * stdin and stdout.
 */
#include "tests/support/TestPlayer.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QObject>

#include "tests/support/EventWait.h"
#include "tests/support/TestEnv.h"

namespace testsupport {

namespace {

// Added to a call's timeout in Wait so the timeout error for the call can still arrive before the
// wait gives up; also the grace period for a player process to end.
constexpr std::chrono::milliseconds kMargin{5000};
// How long ReadLine waits for a line: the READY line at start and each call's answer.
constexpr std::chrono::milliseconds kStartBound{30000};

// Numbers connection names so each TestPlayer gets its own; reusing a name would make connectToBus
// hand back the existing connection.
QAtomicInt g_connectionSerial;

QString ClassPath(const QString& className)
{
    // "ZQNFileDnLoader" becomes "/ZQNFileDnLoader", the path of that class's factory object.
    return QLatin1Char('/') + className;
}

} // namespace

QDBusConnection ConnectSessionBus(const QString& name)
{
    // An empty or unset variable falls back to Qt's own session-bus lookup; otherwise the address
    // is connected directly.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    return address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                             : QDBusConnection::connectToBus(QString::fromUtf8(address), name);
}

// Receives the subscribed signals on the test's thread.
class TestPlayerReceiver final : public QObject {
    Q_OBJECT
public:
    // Every message given to OnSignal, in arrival order; it is never cleared, so counts passed to
    // WaitForSignals are totals since construction.
    std::vector<QDBusMessage> received;

public Q_SLOTS:
    void OnSignal(const QDBusMessage& message) { received.push_back(message); }
};

// The first player in a process gets the connection name "zqn-test-player-0", the next
// "zqn-test-player-1". A failed connection is not reported here, only by IsConnected.
TestPlayer::TestPlayer(QString service)
    : m_service(std::move(service)),
      m_connectionName(QStringLiteral("zqn-test-player-%1").arg(g_connectionSerial.fetchAndAddRelaxed(1))),
      m_connection(ConnectSessionBus(m_connectionName)),
      m_receiver(std::make_unique<TestPlayerReceiver>())
{
}

TestPlayer::~TestPlayer()
{
    // Releases this object's handle before disconnectFromBus, so the named connection is no longer
    // referenced by m_connection when it is torn down.
    m_connection = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool TestPlayer::IsConnected() const
{
    return m_connection.isConnected();
}

QString TestPlayer::UniqueName() const
{
    return m_connection.baseService();
}

QDBusConnection TestPlayer::Connection() const
{
    return m_connection;
}

QString TestPlayer::CreateInstance(const QString& className)
{
    const QDBusMessage reply = Call(ClassPath(className), QString::fromLatin1(port::BUS_CLASS_FACTORY_INTERFACE),
                                    QString::fromLatin1(port::BUS_CREATE_INSTANCE));
    // An error reply, or a reply with other than one argument, stores "<error name> <error
    // message>" for LastError and yields an empty path.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        m_lastError = reply.errorName() + QLatin1Char(' ') + reply.errorMessage();
        return {};
    }
    return reply.arguments().front().value<QDBusObjectPath>().path();
}

QDBusPendingCall TestPlayer::CallAsync(const QString& path, const QString& interface, const QString& member,
                                       const QVariantList& args, std::chrono::milliseconds timeout)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, path, interface, member);
    call.setArguments(args);
    // Qt takes the timeout as an int of milliseconds; after it passes, the pending call finishes
    // with a timeout error.
    return m_connection.asyncCall(call, static_cast<int>(timeout.count()));
}

QDBusMessage TestPlayer::Wait(const QDBusPendingCall& call, std::chrono::milliseconds timeout)
{
    // Waits kMargin past the call's own timeout, so for a hung call the timeout error is normally
    // what reply() returns.
    WaitFor([&] { return call.isFinished(); }, timeout + kMargin);
    return call.reply();
}

QDBusMessage TestPlayer::Call(const QString& path, const QString& interface, const QString& member,
                              const QVariantList& args, std::chrono::milliseconds timeout)
{
    // The same timeout serves the bus call and the wait, so the wait always outlasts the call by
    // kMargin.
    return Wait(CallAsync(path, interface, member, args, timeout), timeout);
}

TestPlayer::Result TestPlayer::ToResult(const QDBusMessage& reply)
{
    Result result;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // Anything but a method reply is an error; one without an error name is reported as "(no
        // reply)".
        result.error = reply.errorName().isEmpty() ? QStringLiteral("(no reply)") : reply.errorName();
        return result;
    }
    QVariantList values = reply.arguments();
    // Class methods answer with the HRESULT as a leading int32 ('i'). A reply with no arguments,
    // or with another first type, is reported by its signature, for example "(reply without an
    // HRESULT: s)".
    if (values.isEmpty() || reply.signature().front() != QLatin1Char('i')) {
        result.error = QStringLiteral("(reply without an HRESULT: %1)").arg(reply.signature());
        return result;
    }
    // For a reply of signature "iss", hr gets the int and out the two strings; in every error case
    // hr stays E_FAIL.
    result.hr = values.takeFirst().toInt();
    result.out = values;
    return result;
}

TestPlayer::Result TestPlayer::CallHr(const QString& path, const QString& interface, const QString& member,
                                      const QVariantList& args, std::chrono::milliseconds timeout)
{
    return ToResult(Call(path, interface, member, args, timeout));
}

std::int64_t TestPlayer::Release(const QString& path)
{
    // Widened to int64 so that -1 can mark an error reply or a reply with other than one argument.
    const QDBusMessage reply = Call(path, QString::fromLatin1(port::BUS_IUNKNOWN_INTERFACE), QString::fromLatin1(port::BUS_RELEASE));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return -1;
    return reply.arguments().front().toUInt();
}

bool TestPlayer::Subscribe(const QString& path, const QString& interface)
{
    // The empty service and member match any sender and any signal name of interface on path;
    // false when Qt refuses the match.
    return m_connection.connect(QString(), path, interface, QString(), m_receiver.get(), SLOT(OnSignal(QDBusMessage)));
}

const std::vector<QDBusMessage>& TestPlayer::Signals() const
{
    return m_receiver->received;
}

bool TestPlayer::WaitForSignals(std::size_t count, std::chrono::milliseconds bound)
{
    // True once at least count signals have arrived in total, false if bound passes first.
    return WaitFor([&] { return m_receiver->received.size() >= count; }, bound);
}

TestPlayerProcess::TestPlayerProcess(const QString& className, QString service)
{
    m_process.setProgram(BinaryDir() + QStringLiteral("/tests/support/player/zqn_test_player"));
    m_process.setArguments({QStringLiteral("--service"), service, QStringLiteral("--create"), className});
    // Only stderr is forwarded to the test's own, so the child's diagnostics show up while stdout
    // carries the protocol.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    const QString line = ReadLine();
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // "READY path=/ZQNFileDnLoader/1 name=<unique name>" fills m_path and m_name. Any other line,
    // including the empty one from a child that ended, stores the line and QProcess's error text
    // in m_error.
    if (words.value(0) != u"READY") {
        m_error = QStringLiteral("test player: no READY line (%1; %2)").arg(line, m_process.errorString());
        return;
    }
    for (const QString& word : words.mid(1)) {
        if (word.startsWith(u"path="))
            m_path = word.mid(5);
        else if (word.startsWith(u"name="))
            m_name = word.mid(5);
    }
    // Ready only when both fields appeared; unknown words are skipped.
    m_ready = !m_path.isEmpty() && !m_name.isEmpty();
}

TestPlayerProcess::~TestPlayerProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Closing stdin makes the child's read see end of input and quit; if it still runs after
    // kMargin, it is killed.
    m_process.closeWriteChannel();
    if (!WaitFor([&] { return m_process.state() == QProcess::NotRunning; }, kMargin))
        Kill();
}

QString TestPlayerProcess::ReadLine()
{
    // Also stops when the child exits, so a dead child yields what is buffered, often an empty
    // line, rather than a full kStartBound wait.
    WaitFor([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, kStartBound);
    return QString::fromUtf8(m_process.readLine()).trimmed();
}

void TestPlayerProcess::Send(const QString& path, const QString& interface, const QString& member,
                             const QString& signature, const QString& jsonArgs)
{
    // An empty signature goes out as "-", so the JSON always starts at the sixth word; jsonArgs
    // must hold no newline, since the child splits its input at newlines.
    const QString line = QStringLiteral("call %1 %2 %3 %4 %5\n")
                             .arg(path, interface, member, signature.isEmpty() ? QStringLiteral("-") : signature, jsonArgs);
    m_process.write(line.toUtf8());
}

QString TestPlayerProcess::Call(const QString& path, const QString& interface, const QString& member,
                                const QString& signature, const QString& jsonArgs)
{
    Send(path, interface, member, signature, jsonArgs);
    // The child answers one line per call, in order, so after an unanswered Send the next ReadLine
    // returns that earlier answer.
    return ReadLine();
}

void TestPlayerProcess::Kill()
{
    m_process.kill();
    WaitFor([&] { return m_process.state() == QProcess::NotRunning; }, kMargin);
}

} // namespace testsupport

#include "TestPlayer.moc"
