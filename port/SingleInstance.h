#pragma once

// One client per user: a lock file named as the Windows client's instance mutex, and the call
// by which a second start brings the first instance's window forward.

#include <chrono>
#include <functional>
#include <optional>

#include <QLockFile>
#include <QObject>
#include <QString>

#include "port/BusNames.h"

namespace port {

inline constexpr char INSTANCE_LOCK_NAME[] = "Lumapost Client 1.0 Instance Name";
inline constexpr std::chrono::milliseconds RESTORE_CALL_TIMEOUT{5000};

// The lock in QStandardPaths::RuntimeLocation. Never stale by age: a holder that died is found
// by its process id and the lock taken over.
class InstanceLock final {
public:
    InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process holds the lock now (also on a second call); waits up to wait for
    // a holder to let it go.
    bool TryLock(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    QString Path() const { return m_path; }

private:
    QString m_path;
    QLockFile m_lock;
};

// Exports Restore() on "/MainWindow" of the session bus while it exists; the handler shows the
// window and answers whether it is shown.
class MainWindowRestore final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.norvale.ZQNClient.MainWindow")
public:
    explicit MainWindowRestore(std::function<bool()> restore);
    ~MainWindowRestore() override;
    bool IsExported() const { return m_exported; }

public slots:
    Q_SCRIPTABLE bool Restore();

private:
    std::function<bool()> m_restore;
    bool m_exported = false;
};

// Asks the first instance (the owner of service) to restore its window: its answer, or nothing
// when no one answered within the timeout (the caller then shows message 1026).
std::optional<bool> RestoreFirstInstance(const QString& service = QLatin1String(BUS_SERVICE_NAME),
                                         std::chrono::milliseconds timeout = RESTORE_CALL_TIMEOUT);

} // namespace port
