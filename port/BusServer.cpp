#include "port/BusServer.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QRegularExpression>
#include <QVariantMap>

#include <exception>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "port/BusContract.h"
#include "port/BusObject.h"

namespace port {

namespace {

// RequestName: no DBUS_NAME_FLAG_ALLOW_REPLACEMENT, REPLACE_EXISTING or DO_NOT_QUEUE.
constexpr uint kQueueNeverReplace = 0;
constexpr uint kRequestPrimaryOwner = 1;
constexpr uint kRequestInQueue = 2;
constexpr uint kRequestAlreadyOwner = 4;

constexpr char kHResultSignature[] = "i";

bool IsIntrospect(const QDBusMessage& message)
{
    return message.member() == u"Introspect" && message.signature().isEmpty()
        && (message.interface().isEmpty() || message.interface() == QLatin1String(BUS_INTROSPECTABLE_INTERFACE));
}

void SendError(const QDBusConnection& connection, const QDBusMessage& message, QDBusError::ErrorType type,
               const QString& text)
{
    connection.send(message.createErrorReply(type, text));
}

void SendReply(const QDBusConnection& connection, const QDBusMessage& message, const QVariantList& args)
{
    connection.send(message.createReply(args));
}

} // namespace

struct BusClass {
    QString name;
    QString path; // "/<name>"
    BusContract contract; // the class's interfaces, then IUnknown
    BusServer::Factory factory;
    std::unique_ptr<QDBusVirtualObject> node;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, BusObject*> instances; // on the bus
    bool revoked = false;
};

struct BusServer::Impl {
    Impl(BusServer& s, QDBusConnection c, TraceFunction t)
        : self(s), connection(std::move(c)), trace(std::move(t)),
          watcher(QString(), connection, QDBusServiceWatcher::WatchForUnregistration)
    {
    }

    void Trace(const QString& text) const
    {
        if (trace)
            trace(text);
    }

    void Handle(BusClass& cls, const QDBusMessage& message, const QDBusConnection& via);
    void HandleClassObject(BusClass& cls, const QDBusMessage& message, const QDBusConnection& via);
    void HandleInstance(BusClass& cls, BusObject& object, const QDBusMessage& message, const QDBusConnection& via);
    void HandleProperties(const BusContract& contract, const QDBusMessage& message, const QDBusConnection& via);
    void CreateInstance(BusClass& cls, const QDBusMessage& message, const QDBusConnection& via);
    std::uint32_t DropOwnerReference(BusClass& cls, BusObject& object);
    void OwnerLeft(const QString& owner);
    void Watch(const QString& owner);
    void Unwatch(const QString& owner);
    const BusContract* LayerContract(const char* resource);

    BusServer& self;
    QDBusConnection connection;
    TraceFunction trace;
    QString lastError;
    QDBusServiceWatcher watcher;
    QHash<QString, int> watched; // owner -> its instances on the bus
    std::vector<std::unique_ptr<BusClass>> classes;
    std::set<BusObject*> alive; // every instance made and not yet deleted
    std::map<QString, BusContract> layerContracts;
};

namespace {

// Receives every call to "/<ClassName>" and below, on the server's thread.
class ClassNode final : public QDBusVirtualObject {
public:
    ClassNode(BusServer::Impl& impl, BusClass& cls) : m_impl(impl), m_class(cls) {}

    QString introspect(const QString&) const override { return {}; } // handleMessage answers it
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        m_impl.Handle(m_class, message, connection);
        return true;
    }

private:
    BusServer::Impl& m_impl;
    BusClass& m_class;
};

} // namespace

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

void BusServer::Impl::Handle(BusClass& cls, const QDBusMessage& message, const QDBusConnection& via)
{
    const QString path = message.path();
    if (path == cls.path) {
        HandleClassObject(cls, message, via);
        return;
    }
    const QString rest = path.mid(cls.path.size() + 1);
    bool ok = false;
    const std::uint64_t id = rest.toULongLong(&ok);
    const auto it = ok && QString::number(id) == rest ? cls.instances.find(id) : cls.instances.end();
    if (it == cls.instances.end()) {
        SendError(via, message, QDBusError::UnknownObject, QStringLiteral("No object at %1").arg(path));
        return;
    }
    HandleInstance(cls, *it->second, message, via);
}

void BusServer::Impl::HandleClassObject(BusClass& cls, const QDBusMessage& message, const QDBusConnection& via)
{
    if (cls.revoked) {
        SendError(via, message, QDBusError::UnknownObject, QStringLiteral("No object at %1").arg(cls.path));
        return;
    }
    const BusContract* factory = LayerContract(BUS_CLASS_FACTORY_XML);
    if (!factory) {
        SendError(via, message, QDBusError::InternalError, lastError);
        return;
    }
    if (IsIntrospect(message)) {
        QStringList children;
        for (const auto& [id, object] : cls.instances)
            children << QString::number(id);
        SendReply(via, message, {factory->IntrospectionXml(children)});
        return;
    }
    if (message.interface() == QLatin1String(BUS_PROPERTIES_INTERFACE)) {
        HandleProperties(*factory, message, via);
        return;
    }
    const BusContract::Method* method = factory->FindMethod(message.interface(), message.member());
    if (!method) {
        SendError(via, message, QDBusError::UnknownMethod,
                  QStringLiteral("No method %1.%2 at %3").arg(message.interface(), message.member(), cls.path));
        return;
    }
    if (message.signature() != method->inSignature) {
        SendError(via, message, QDBusError::InvalidArgs,
                  QStringLiteral("%1 takes (%2)").arg(method->name, method->inSignature));
        return;
    }
    CreateInstance(cls, message, via);
}

void BusServer::Impl::CreateInstance(BusClass& cls, const QDBusMessage& message, const QDBusConnection& via)
{
    const QString owner = message.service();
    std::unique_ptr<BusObject> made;
    try {
        made = cls.factory();
    } catch (const std::exception& e) {
        Trace(QStringLiteral("D-Bus: creating %1 failed: %2").arg(cls.name, QString::fromLocal8Bit(e.what())));
    } catch (...) {
        Trace(QStringLiteral("D-Bus: creating %1 failed").arg(cls.name));
    }
    if (!made) {
        SendError(via, message, QDBusError::Failed, QStringLiteral("%1 cannot be created").arg(cls.name));
        return;
    }
    BusObject* object = made.release();
    const std::uint64_t id = cls.nextId++;
    object->m_server = &self;
    object->m_contract = &cls.contract;
    object->m_owner = owner;
    object->m_path = cls.path + QLatin1Char('/') + QString::number(id);
    object->m_onBus = true;
    alive.insert(object);
    cls.instances.emplace(id, object);
    Watch(owner);
    Trace(QStringLiteral("D-Bus: %1 created %2").arg(owner, object->m_path));
    const QString path = object->m_path;
    // The caller may have left before the watch was in place.
    if (!self.NameHasOwner(owner)) {
        OwnerLeft(owner);
        return;
    }
    SendReply(via, message, {QVariant::fromValue(QDBusObjectPath(path))});
}

void BusServer::Impl::HandleInstance(BusClass& cls, BusObject& object, const QDBusMessage& message,
                                     const QDBusConnection& via)
{
    if (IsIntrospect(message)) {
        SendReply(via, message, {cls.contract.IntrospectionXml()});
        return;
    }
    if (message.service() != object.m_owner) {
        Trace(QStringLiteral("D-Bus: refused %1.%2 on %3 from %4 (it belongs to %5)")
                  .arg(message.interface(), message.member(), object.m_path, message.service(), object.m_owner));
        SendError(via, message, QDBusError::AccessDenied,
                  QStringLiteral("%1 belongs to the peer that created it").arg(object.m_path));
        return;
    }
    if (message.interface() == QLatin1String(BUS_PROPERTIES_INTERFACE)) {
        HandleProperties(cls.contract, message, via);
        return;
    }
    QString interface;
    const BusContract::Method* method = cls.contract.FindMethod(message.interface(), message.member(), &interface);
    if (!method) {
        if (!message.interface().isEmpty() && !cls.contract.FindInterface(message.interface()))
            SendError(via, message, QDBusError::UnknownInterface,
                      QStringLiteral("%1 has no interface %2").arg(object.m_path, message.interface()));
        else
            SendError(via, message, QDBusError::UnknownMethod,
                      QStringLiteral("%1 has no method %2").arg(object.m_path, message.member()));
        return;
    }
    if (message.signature() != method->inSignature) {
        SendError(via, message, QDBusError::InvalidArgs,
                  QStringLiteral("%1.%2 takes (%3), not (%4)")
                      .arg(interface, method->name, method->inSignature, message.signature()));
        return;
    }
    if (interface == QLatin1String(BUS_IUNKNOWN_INTERFACE) && method->name == QLatin1String(BUS_RELEASE)) {
        SendReply(via, message, {QVariant::fromValue(DropOwnerReference(cls, object))});
        return;
    }
    const BusMethod* found = object.FindMethod(interface, method->name);
    if (!found) {
        Trace(QStringLiteral("D-Bus: %1 has no handler of %2.%3").arg(object.m_path, interface, method->name));
        SendError(via, message, QDBusError::NotSupported,
                  QStringLiteral("%1.%2 is not implemented").arg(interface, method->name));
        return;
    }
    const BusMethod handler = *found; // the table may change while it runs
    const QString path = object.m_path;
    object.EnterCall();
    std::optional<BusReply> reply;
    try {
        reply = handler(message.arguments());
    } catch (const std::exception& e) {
        Trace(QStringLiteral("D-Bus: %1.%2 on %3 failed: %4")
                  .arg(interface, method->name, path, QString::fromLocal8Bit(e.what())));
    } catch (...) {
        Trace(QStringLiteral("D-Bus: %1.%2 on %3 failed").arg(interface, method->name, path));
    }
    if (!reply) {
        SendError(via, message, QDBusError::Failed, QStringLiteral("%1.%2 failed").arg(interface, method->name));
    } else {
        QVariantList out{QVariant::fromValue(static_cast<std::int32_t>(reply->hr))};
        out += reply->out;
        const QString signature = BusSignatureOf(out);
        if (signature != method->outSignature) {
            Trace(QStringLiteral("D-Bus: %1.%2 of %3 answered (%4), its contract says (%5)")
                      .arg(interface, method->name, path, signature, method->outSignature));
            SendError(via, message, QDBusError::Failed,
                      QStringLiteral("%1.%2 answered a malformed reply").arg(interface, method->name));
        } else {
            SendReply(via, message, out);
        }
    }
    object.LeaveCall(); // may delete the object
}

void BusServer::Impl::HandleProperties(const BusContract& contract, const QDBusMessage& message,
                                       const QDBusConnection& via)
{
    // No object exposes properties: COM properties are get_/put_ methods.
    const QString member = message.member();
    const QString signature = message.signature();
    if (member == u"GetAll" && signature == u"s") {
        const QString interface = message.arguments().value(0).toString();
        if (contract.FindInterface(interface))
            SendReply(via, message, {QVariantMap()});
        else
            SendError(via, message, QDBusError::UnknownInterface, QStringLiteral("No interface %1").arg(interface));
    } else if ((member == u"Get" && signature == u"ss") || (member == u"Set" && signature == u"ssv")) {
        SendError(via, message, QDBusError::UnknownProperty,
                  QStringLiteral("No property %1").arg(message.arguments().value(1).toString()));
    } else if (member == u"Get" || member == u"Set" || member == u"GetAll") {
        SendError(via, message, QDBusError::InvalidArgs, QStringLiteral("%1 with (%2)").arg(member, signature));
    } else {
        SendError(via, message, QDBusError::UnknownMethod, QStringLiteral("No method %1").arg(member));
    }
}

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
    for (BusObject* object : alive)
        if (object->m_owner == owner)
            object->m_ownerGone = true;
    std::vector<std::pair<BusClass*, BusObject*>> dropped;
    for (auto& cls : classes)
        for (const auto& [id, object] : cls->instances)
            if (object->m_owner == owner)
                dropped.emplace_back(cls.get(), object);
    if (dropped.empty())
        return;
    Trace(QStringLiteral("D-Bus: %1 left the bus; its %2 object(s) lose its reference").arg(owner).arg(dropped.size()));
    for (const auto& [cls, object] : dropped)
        if (alive.count(object) && object->m_onBus) // a FinalRelease may have let go of another
            DropOwnerReference(*cls, *object);
}

void BusServer::Impl::Watch(const QString& owner)
{
    if (watched[owner]++ == 0)
        watcher.addWatchedService(owner);
}

void BusServer::Impl::Unwatch(const QString& owner)
{
    auto it = watched.find(owner);
    if (it == watched.end() || --*it > 0)
        return;
    watched.erase(it);
    watcher.removeWatchedService(owner);
}

BusServer::BusServer(QDBusConnection connection, TraceFunction trace)
    : m_impl(std::make_unique<Impl>(*this, std::move(connection), std::move(trace)))
{
    QObject::connect(&m_impl->watcher, &QDBusServiceWatcher::serviceUnregistered, &m_impl->watcher,
                     [impl = m_impl.get()](const QString& name) { impl->OwnerLeft(name); });
}

BusServer::~BusServer()
{
    for (auto& cls : m_impl->classes)
        m_impl->connection.unregisterObject(cls->path, QDBusConnection::UnregisterTree);
    for (BusObject* object : m_impl->alive) {
        object->m_server = nullptr;
        object->m_contract = nullptr;
    }
    m_impl->alive.clear();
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
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(BUS_DBUS_SERVICE), QString::fromLatin1(BUS_DBUS_PATH),
                                                       QString::fromLatin1(BUS_DBUS_INTERFACE), QStringLiteral("RequestName"));
    call << name << kQueueNeverReplace;
    const QDBusMessage reply = m_impl->connection.call(call, QDBus::Block, static_cast<int>(BUS_QUERY_TIMEOUT.count()));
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
    const BusContract* unknown = d.LayerContract(BUS_IUNKNOWN_XML);
    if (!unknown || !d.LayerContract(BUS_CLASS_FACTORY_XML))
        return false;
    contract->Append(*unknown);

    auto cls = std::make_unique<BusClass>();
    cls->name = className;
    cls->path = path;
    cls->contract = std::move(*contract);
    cls->factory = std::move(factory);
    cls->node = std::make_unique<ClassNode>(d, *cls);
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
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(BUS_DBUS_SERVICE), QString::fromLatin1(BUS_DBUS_PATH),
                                                       QString::fromLatin1(BUS_DBUS_INTERFACE), QStringLiteral("NameHasOwner"));
    call << name;
    const QDBusMessage reply = m_impl->connection.call(call, QDBus::Block, static_cast<int>(BUS_QUERY_TIMEOUT.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        m_impl->Trace(QStringLiteral("D-Bus: NameHasOwner %1: %2").arg(name, reply.errorMessage()));
        return true;
    }
    return reply.arguments().front().toBool();
}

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
