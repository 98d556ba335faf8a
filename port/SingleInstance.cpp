/*
 * Keeps one client per user and lets a second start reach the first one over the session bus.
 * InstanceLock holds a QLockFile in the runtime folder. MainWindowRestore publishes its Restore
 * slot at a fixed bus path for as long as it lives. RestoreFirstInstance calls that slot in
 * another process through the named service and turns the reply into an optional answer.
 */
#include "port/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QStandardPaths>

namespace port {

namespace {

QString LockPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder + QLatin1Char('/') + QLatin1String(INSTANCE_LOCK_NAME);
}

} // namespace

InstanceLock::InstanceLock()
    : m_path(LockPath())
    , m_lock(m_path)
{
    // Zero turns off the age check, so a holder that runs for a long time is never taken over;
    // only a lock whose owning process has gone can be removed.
    m_lock.setStaleLockTime(0);
}

bool InstanceLock::TryLock(std::chrono::milliseconds wait)
{
    // A second call is answered by isLocked without touching the file again; a zero wait makes
    // tryLock a single attempt.
    return m_lock.isLocked() || m_lock.tryLock(wait);
}

MainWindowRestore::MainWindowRestore(std::function<bool()> restore)
    : m_restore(std::move(restore))
{
    // ExportScriptableSlots publishes only the Q_SCRIPTABLE slots, so Restore is the only one
    // exported; m_exported stays false when the path is already taken or the bus cannot be
    // reached.
    m_exported = QDBusConnection::sessionBus().registerObject(QLatin1String(BUS_MAIN_WINDOW_PATH), this,
                                                              QDBusConnection::ExportScriptableSlots);
}

MainWindowRestore::~MainWindowRestore()
{
    // Unregisters only a registration this object made, so a failed instance never removes another
    // object at the same path.
    if (m_exported)
        QDBusConnection::sessionBus().unregisterObject(QLatin1String(BUS_MAIN_WINDOW_PATH));
}

bool MainWindowRestore::Restore()
{
    // An empty handler answers false instead of being called.
    return m_restore && m_restore();
}

std::optional<bool> RestoreFirstInstance(const QString& service, std::chrono::milliseconds timeout)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    const QDBusMessage call = QDBusMessage::createMethodCall(service, QLatin1String(BUS_MAIN_WINDOW_PATH),
                                                             QLatin1String(BUS_MAIN_WINDOW_INTERFACE),
                                                             QLatin1String(BUS_RESTORE));
    // Blocks for up to timeout; a timeout, a missing service or an error reply all come back as an
    // ErrorMessage and end as nullopt.
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
    // Anything other than exactly one bool argument counts as no answer; a reply of (true) yields
    // true.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    const QVariant shown = reply.arguments().front();
    if (shown.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return shown.toBool();
}

} // namespace port
