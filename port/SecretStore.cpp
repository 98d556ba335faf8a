/*
 * Stores, looks up and clears one secret per attribute set in the desktop secret service through
 * the synchronous password calls of libsecret. Each call goes through CallService. It first checks
 * for a session bus, then builds a string-only schema and an attribute table from the same
 * attributes. It runs the call with a cancellable that a watchdog thread cancels once the store's
 * time-out passes. Failures leave their text in m_lastError, which CallService clears at the start
 * of each call. The secret is handed over as UTF-8, and the local copy is zeroed afterwards.
 */
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

// libsecret before Qt: GLib uses "signals" as a name, which Qt defines as a macro.
#include <libsecret/secret.h>
#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include "port/SecretStore.h"

namespace port {

namespace {

// Cancels a pending call once the time-out has passed; joined when the call returns.
class CallWatchdog final {
public:
    // The thread starts here and waits on the condition variable for up to timeout; only when the
    // call has not finished by then is the cancellable cancelled.
    CallWatchdog(GCancellable* cancellable, std::chrono::milliseconds timeout)
        : m_thread([this, cancellable, timeout] {
              std::unique_lock lock(m_mutex);
              // The predicate covers a notify that arrives before the wait begins, and spurious
              // wake-ups.
              if (!m_done.wait_for(lock, timeout, [this] { return m_finished; }))
                  g_cancellable_cancel(cancellable);
          })
    {
    }
    // Sets m_finished under the mutex and wakes the thread, so the join returns at once when the
    // call ends before the time-out.
    ~CallWatchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }
    CallWatchdog(const CallWatchdog&) = delete;
    CallWatchdog& operator=(const CallWatchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread; // last: starts once the members above exist
};

struct SchemaUnref {
    void operator()(SecretSchema* schema) const { secret_schema_unref(schema); }
};
struct HashUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ObjectUnref {
    void operator()(GCancellable* object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

using SchemaPtr = std::unique_ptr<SecretSchema, SchemaUnref>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
using CancellablePtr = std::unique_ptr<GCancellable, ObjectUnref>;

// Without a session bus address GLib would start a bus of its own ("autolaunch"): treat that as no service.
bool HasSessionBus()
{
    // An address in the environment, or a bus socket in the runtime directory, counts as a bus.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtimeDir.isEmpty() && QFileInfo::exists(QDir(runtimeDir).filePath(QStringLiteral("bus")));
}

// The schema lists exactly the attributes given, all strings.
SchemaPtr MakeSchema(const QString& name, const SecretAttributes& attributes)
{
    // The table frees only the keys; the values are the attribute type packed into a pointer.
    HashPtr types(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr));
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        g_hash_table_insert(types.get(), g_strdup(it.key().toUtf8().constData()),
                            GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
    return SchemaPtr(secret_schema_newv(name.toUtf8().constData(), SECRET_SCHEMA_NONE, types.get()));
}

HashPtr MakeAttributes(const SecretAttributes& attributes)
{
    // Both keys and values are g_strdup copies that the table frees.
    HashPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        g_hash_table_insert(table.get(), g_strdup(it.key().toUtf8().constData()),
                            g_strdup(it.value().toUtf8().constData()));
    return table;
}

QString TakeError(GError* error)
{
    // Frees the error on every path; a null error gives an empty text.
    const std::unique_ptr<GError, ErrorFree> owned(error);
    return error ? QString::fromUtf8(error->message) : QString();
}

void Wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        std::memset(bytes.data(), 0, static_cast<std::size_t>(bytes.size()));
    bytes.clear();
}

// Runs one libsecret call with the schema, attributes and a cancellable that the time-out
// cancels; false (and the error text) when there is no session bus to call.
template <typename LibsecretCall>
bool CallService(const QString& schemaName, std::chrono::milliseconds timeout, const SecretAttributes& attributes,
                 QString& lastError, LibsecretCall&& call)
{
    lastError.clear();
    if (!HasSessionBus()) {
        lastError = QStringLiteral("no session bus");
        return false;
    }
    const SchemaPtr schema = MakeSchema(schemaName, attributes);
    const HashPtr table = MakeAttributes(attributes);
    const CancellablePtr cancellable(g_cancellable_new());
    // Declared after the cancellable so it is destroyed first: its join finishes before the
    // cancellable is unreferenced.
    CallWatchdog watchdog(cancellable.get(), timeout);
    call(schema.get(), table.get(), cancellable.get());
    return true;
}

} // namespace

SecretStore::SecretStore(QString schemaName, std::chrono::milliseconds timeout)
    : m_schemaName(std::move(schemaName)), m_timeout(timeout)
{
}

SecretStatus SecretStore::Store(const SecretAttributes& attributes, const QString& label, const QString& secret)
{
    QByteArray utf8 = secret.toUtf8();
    gboolean stored = FALSE;
    GError* error = nullptr;
    const bool called = CallService(m_schemaName, m_timeout, attributes, m_lastError, [&](const SecretSchema* schema, GHashTable* table, GCancellable* cancellable) {
        // The label and secret are passed as UTF-8, and the item goes into the default collection.
        stored = secret_password_storev_sync(schema, table, SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(),
                                             utf8.constData(), cancellable, &error);
    });
    // Wiped whether or not the service was reached.
    Wipe(utf8);
    if (!called)
        return SecretStatus::Unavailable;
    if (!stored) {
        m_lastError = TakeError(error);
        return SecretStatus::Unavailable;
    }
    return SecretStatus::Ok;
}

SecretStatus SecretStore::Lookup(const SecretAttributes& attributes, QString& secret)
{
    secret.clear();
    gchar* found = nullptr;
    GError* error = nullptr;
    if (!CallService(m_schemaName, m_timeout, attributes, m_lastError, [&](const SecretSchema* schema, GHashTable* table, GCancellable* cancellable) {
            found = secret_password_lookupv_sync(schema, table, cancellable, &error);
        }))
        return SecretStatus::Unavailable;
    // An error wins over any returned value, which is freed unread.
    if (error) {
        secret_password_free(found);
        m_lastError = TakeError(error);
        return SecretStatus::Unavailable;
    }
    // No error and no value means no item matches the attributes.
    if (!found)
        return SecretStatus::NotFound;
    secret = QString::fromUtf8(found);
    secret_password_free(found); // wipes the copy of libsecret
    return SecretStatus::Ok;
}

SecretStatus SecretStore::Clear(const SecretAttributes& attributes)
{
    GError* error = nullptr;
    if (!CallService(m_schemaName, m_timeout, attributes, m_lastError, [&](const SecretSchema* schema, GHashTable* table, GCancellable* cancellable) {
            // Its boolean result is not read, so clearing attributes that match nothing still
            // reports Ok when no error is set.
            secret_password_clearv_sync(schema, table, cancellable, &error);
        }))
        return SecretStatus::Unavailable;
    if (error) {
        m_lastError = TakeError(error);
        return SecretStatus::Unavailable;
    }
    return SecretStatus::Ok;
}

} // namespace port
