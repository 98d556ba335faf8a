/*
 * Runs the client's server on the session bus: it asks the bus daemon for the name, gives each
 * class one virtual object that also receives calls for its instance paths, and tracks the
 * instances of each class by id. Each instance on the bus holds its owner's reference and adds one
 * to the watched count of its owner's unique name. When the service watcher reports that a name
 * has left, OwnerLeft drops those references. BusObject calls back through Trace, Send,
 * NameHasOwner and Forget, and everything runs on the UI thread.
 */
#include "port/BusServer.h"

#include <QDBusMessage>
#include <QRegularExpression>

#include <vector>

#include "port/BusObject.h"
#include "port/BusServerImpl.h"

namespace port {

namespace {

// RequestName: no DBUS_NAME_FLAG_ALLOW_REPLACEMENT, REPLACE_EXISTING or DO_NOT_QUEUE.
constexpr uint kQueueNeverReplace = 0;
// Reply codes of the bus's RequestName; 3 (name exists) and any other value fall to Failed in
// RequestName.
constexpr uint kRequestPrimaryOwner = 1;
constexpr uint kRequestInQueue = 2;
constexpr uint kRequestAlreadyOwner = 4;

// The HRESULT is a D-Bus int32, whose signature is "i"; RegisterClass requires it as the first out
// argument of every class method.
constexpr char kHResultSignature[] = "i";

// A call of the bus daemon itself, bounded by BUS_QUERY_TIMEOUT.
QDBusMessage CallBus(const QDBusConnection& connection, const QString& member, const QVariantList& args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(BUS_DBUS_SERVICE), QString::fromLatin1(BUS_DBUS_PATH),
                                                       QString::fromLatin1(BUS_DBUS_INTERFACE), member);
    call.setArguments(args);
    // A blocking call: the UI thread waits for the reply or the timeout, and a failure comes back
    // as an error message that callers detect by its type.
    return connection.call(call, QDBus::Block, static_cast<int>(BUS_QUERY_TIMEOUT.count()));
}

} // namespace

// Contracts are cached by resource name. A failed load leaves lastError set, returns null and is
// not cached, so the next call tries again. Entries of the std::map keep their address when others
// are added, so the returned pointer stays valid.
const BusContract* BusServer::Impl::LayerContract(const char* resource)
{
    const QString name = QString::fromLatin1(resource);
    auto it = layerContracts.find(name);
    if (it == layerContracts.end()) {
        auto contract = BusContract::Load(name, &lastError);
        if (!contract)
            return nullptr;
        it = layerContracts.emplace(name, std::move(*contract)).first;
    }
    return &it->second;
}

// Removes the instance from its class, sends its owner's watch count down, then releases the
// owner's reference. The object may be deleted by that Release, so nothing may touch it
// afterwards.
std::uint32_t BusServer::Impl::DropOwnerReference(BusClass& cls, BusObject& object)
{
    for (auto it = cls.instances.begin(); it != cls.instances.end(); ++it) {
        if (it->second == &object) {
            cls.instances.erase(it);
            break;
        }
    }
    object.m_onBus = false;
    Unwatch(object.m_owner);
    return object.Release(); // may delete the object
}

void BusServer::Impl::OwnerLeft(const QString& owner)
{
    // Every live object of that owner gets the flag, also ones no longer on the bus; only those
    // still on the bus are released below.
    for (BusObject* object : alive)
        if (object->m_owner == owner)
            object->m_ownerGone = true;
    // The pairs are gathered first because each Release may run a FinalRelease that changes
    // instances and alive while they would be iterated.
    std::vector<std::pair<BusClass*, BusObject*>> dropped;
    for (auto& cls : classes)
        for (const auto& [id, object] : cls->instances)
            if (object->m_owner == owner)
                dropped.emplace_back(cls.get(), object);
    if (dropped.empty())
        return;
    Trace(QStringLiteral("D-Bus: %1 left the bus; its %2 object(s) lose their owner's reference").arg(owner).arg(dropped.size()));
    for (const auto& [cls, object] : dropped)
        if (alive.count(object) && object->m_onBus) // a FinalRelease may have let go of another
            DropOwnerReference(*cls, *object);
}

void BusServer::Impl::Watch(const QString& owner)
{
    // Counts instances per owner: only the first adds the watch and only the last removes it. Two
    // instances of ":1.5" give 2; dropping one leaves 1 and the watch stays; dropping the other
    // reaches 0 and removes it.
    if (watched[owner]++ == 0)
        watcher.addWatchedService(owner);
}

void BusServer::Impl::Unwatch(const QString& owner)
{
    auto it = watched.find(owner);
    // An owner that was never counted is ignored.
    if (it == watched.end() || --*it > 0)
        return;
    watched.erase(it);
    watcher.removeWatchedService(owner);
}

BusServer::BusServer(QDBusConnection connection, TraceFunction trace)
    : m_impl(std::make_unique<Impl>(*this, std::move(connection), std::move(trace)))
{
    // The watcher is the context object, so the connection ends with the watcher; the lambda keeps
    // a raw Impl pointer, which lives as long as the watcher it owns.
    QObject::connect(&m_impl->watcher, &QDBusServiceWatcher::serviceUnregistered, &m_impl->watcher,
                     [impl = m_impl.get()](const QString& name) { impl->OwnerLeft(name); });
}

BusServer::~BusServer()
{
    // Paths go first so that no new calls reach the classes while they are torn down.
    for (auto& cls : m_impl->classes)
        m_impl->connection.unregisterObject(cls->path, QDBusConnection::UnregisterTree);
    // Every live object loses its server and contract pointers before the releases below, which
    // may delete objects.
    for (BusObject* object : m_impl->alive) {
        object->m_server = nullptr;
        object->m_contract = nullptr;
    }
    m_impl->alive.clear();
    // Objects are gathered before the maps are cleared and released only afterwards, so a Release
    // that deletes an object never meets a half-cleared map.
    std::vector<BusObject*> onBus;
    for (auto& cls : m_impl->classes)
        for (const auto& [id, object] : cls->instances)
            onBus.push_back(object);
    for (auto& cls : m_impl->classes)
        cls->instances.clear();
    for (BusObject* object : onBus) {
        object->m_onBus = false;
        object->Release();
    }
}

bool BusServer::IsConnected() const
{
    return m_impl->connection.isConnected();
}

QDBusConnection BusServer::Connection() const
{
    return m_impl->connection;
}

QString BusServer::LastError() const
{
    return m_impl->lastError;
}

BusNameResult BusServer::RequestName(const QString& name)
{
    if (!IsConnected()) {
        m_impl->lastError = QStringLiteral("no bus connection: %1").arg(m_impl->connection.lastError().message());
        return BusNameResult::Failed;
    }
    // Flags 0: wait in the queue when the name is taken, never take it over, and never let it be
    // taken from us.
    const QDBusMessage reply = CallBus(m_impl->connection, QStringLiteral("RequestName"), {name, kQueueNeverReplace});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        m_impl->lastError = QStringLiteral("RequestName %1: %2").arg(name, reply.errorMessage());
        return BusNameResult::Failed;
    }
    switch (reply.arguments().front().toUInt()) {
    case kRequestPrimaryOwner:
    case kRequestAlreadyOwner:
        return BusNameResult::Owner;
    case kRequestInQueue:
        return BusNameResult::Queued;
    default:
        m_impl->lastError = QStringLiteral("RequestName %1: refused").arg(name);
        return BusNameResult::Failed;
    }
}

bool BusServer::RegisterClass(const QString& className, const QByteArray& introspectionXml, Factory factory)
{
    // The class name must be one non-empty path element of letters, digits and '_', since it
    // becomes the object path "/<name>".
    static const QRegularExpression pathElement(QStringLiteral("^[A-Za-z0-9_]+$"));
    Impl& d = *m_impl;
    if (!pathElement.match(className).hasMatch() || !factory) {
        d.lastError = QStringLiteral("bad class name or no factory: \"%1\"").arg(className);
        return false;
    }
    const QString path = QLatin1Char('/') + className;
    for (const auto& cls : d.classes) {
        if (cls->path == path) {
            d.lastError = QStringLiteral("class %1 is registered already").arg(className);
            return false;
        }
    }
    QString error;
    auto contract = BusContract::Parse(introspectionXml, &error);
    if (!contract) {
        d.lastError = QStringLiteral("contract of %1: %2").arg(className, error);
        return false;
    }
    for (const auto& iface : contract->Interfaces()) {
        for (const auto& method : iface.methods) {
            if (!method.outSignature.startsWith(QLatin1String(kHResultSignature))) {
                d.lastError = QStringLiteral("contract of %1: %2.%3 does not answer an HRESULT first")
                                  .arg(className, iface.name, method.name);
                return false;
            }
        }
    }
    // Both layer contracts must load (lastError set otherwise); only IUnknown is appended to the
    // class's contract, after its own interfaces.
    const BusContract* unknown = d.LayerContract(BUS_IUNKNOWN_XML);
    if (!unknown || !d.LayerContract(BUS_CLASS_FACTORY_XML))
        return false;
    contract->Append(*unknown);

    auto cls = std::make_unique<BusClass>();
    cls->name = className;
    cls->path = path;
    cls->contract = std::move(*contract);
    cls->factory = std::move(factory);
    // The node keeps a reference to the class; the class sits on the heap, so its address survives
    // the move into classes.
    cls->node = MakeClassNode(d, *cls);
    // SubPath lets the same node receive "/<name>/<n>" instance paths. On failure cls and its node
    // are destroyed and nothing is kept.
    if (!d.connection.registerVirtualObject(path, cls->node.get(), QDBusConnection::SubPath)) {
        d.lastError = QStringLiteral("cannot register %1: %2").arg(path, d.connection.lastError().message());
        return false;
    }
    d.classes.push_back(std::move(cls));
    return true;
}

void BusServer::RevokeClasses()
{
    for (auto& cls : m_impl->classes)
        cls->revoked = true;
}

int BusServer::InstanceCount(const QString& className) const
{
    for (const auto& cls : m_impl->classes)
        if (cls->name == className)
            return static_cast<int>(cls->instances.size());
    return 0;
}

void BusServer::Trace(const QString& text) const
{
    m_impl->Trace(text);
}

bool BusServer::Send(const QDBusMessage& message) const
{
    return m_impl->connection.send(message);
}

bool BusServer::NameHasOwner(const QString& name) const
{
    const QDBusMessage reply = CallBus(m_impl->connection, QStringLiteral("NameHasOwner"), {name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        m_impl->Trace(QStringLiteral("D-Bus: NameHasOwner %1: %2").arg(name, reply.errorMessage()));
        // A failed query answers true, so the caller treats the name as still owned.
        return true;
    }
    return reply.arguments().front().toBool();
}

// Takes the object out of alive; when it is still on the bus, also out of its class's instances,
// and its owner's watch count goes down by one.
void BusServer::Forget(BusObject* object)
{
    Impl& d = *m_impl;
    d.alive.erase(object);
    if (!object->m_onBus)
        return;
    for (auto& cls : d.classes) {
        for (auto it = cls->instances.begin(); it != cls->instances.end(); ++it) {
            if (it->second == object) {
                cls->instances.erase(it);
                d.Unwatch(object->m_owner);
                return;
            }
        }
    }
}

} // namespace port
