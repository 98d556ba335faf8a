/*
 * Routes every bus call under a class's path on the server's thread. Calls to the class path
 * itself are answered from the class-factory contract: introspection, the Properties interface and
 * CreateInstance. Calls to numbered child paths go to that instance and are answered from the
 * class's own contract. An instance call passes these checks in order: the object exists, the
 * caller owns it, the Properties interface, the method is in the contract, and the in signature
 * matches exactly. Release is then answered by the server, and any other method runs the object's
 * own handler. Handler replies are checked against the contract's out signature before they are
 * sent. EnterCall and LeaveCall keep the object alive while its handler runs, even if a nested
 * event loop delivers a Release.
 */
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

#include <exception>
#include <optional>

#include "port/BusNames.h"
#include "port/BusObject.h"
#include "port/BusServerImpl.h"

// The dispatch of calls to class objects and instances, on the server's thread.

namespace port {

namespace {

// Introspect with no arguments counts as an introspection request when its interface is empty or
// is the Introspectable interface.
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

// Receives every call to "/<ClassName>" and below.
class ClassNode final : public QDBusVirtualObject {
public:
    ClassNode(BusServer::Impl& impl, BusClass& cls) : m_impl(impl), m_class(cls) {}

    // Returns nothing here because handleMessage answers Introspect itself, with child nodes or
    // the class's contract.
    QString introspect(const QString&) const override { return {}; } // handleMessage answers it
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        m_impl.Handle(m_class, message, connection);
        // Returning true claims every message under the path for this node.
        return true;
    }

private:
    BusServer::Impl& m_impl;
    BusClass& m_class;
};

} // namespace

std::unique_ptr<QDBusVirtualObject> MakeClassNode(BusServer::Impl& impl, BusClass& cls)
{
    return std::make_unique<ClassNode>(impl, cls);
}

void BusServer::Impl::Handle(BusClass& cls, const QDBusMessage& message, const QDBusConnection& via)
{
    const QString path = message.path();
    if (path == cls.path) {
        HandleClassObject(cls, message, via);
        return;
    }
    // The text after "<class path>/", for example "7" in "/Cls/7".
    const QString rest = path.mid(cls.path.size() + 1);
    bool ok = false;
    const std::uint64_t id = rest.toULongLong(&ok);
    // Only canonical decimal ids are accepted: "7" is found, but "07", "+7" or "7/x" are not,
    // because converting back to text must give the same string.
    const auto it = ok && QString::number(id) == rest ? cls.instances.find(id) : cls.instances.end();
    if (it == cls.instances.end()) {
        SendError(via, message, QDBusError::UnknownObject, QStringLiteral("No object at %1").arg(path));
        return;
    }
    HandleInstance(cls, *it->second, message, via);
}

void BusServer::Impl::HandleClassObject(BusClass& cls, const QDBusMessage& message, const QDBusConnection& via)
{
    // A revoked class answers exactly as if nothing were at its path.
    if (cls.revoked) {
        SendError(via, message, QDBusError::UnknownObject, QStringLiteral("No object at %1").arg(cls.path));
        return;
    }
    // When the factory contract cannot be had, the reply carries lastError as an internal error.
    const BusContract* factory = LayerContract(BUS_CLASS_FACTORY_XML);
    if (!factory) {
        SendError(via, message, QDBusError::InternalError, lastError);
        return;
    }
    if (IsIntrospect(message)) {
        // Live instance ids are listed as child nodes of the class object.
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
    // The signature must match exactly; there is no conversion of arguments.
    if (message.signature() != method->inSignature) {
        SendError(via, message, QDBusError::InvalidArgs,
                  QStringLiteral("%1 takes (%2)").arg(method->name, method->inSignature));
        return;
    }
    CreateInstance(cls, message, via);
}

void BusServer::Impl::CreateInstance(BusClass& cls, const QDBusMessage& message, const QDBusConnection& via)
{
    // The sender's unique name becomes the owner; only that name may call the instance later.
    const QString owner = message.service();
    std::unique_ptr<BusObject> made;
    // Exceptions from the factory are caught and turned into a Failed error reply instead of
    // escaping into Qt's dispatch.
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
    // From here the server tracks the raw pointer in alive and in the class's instances; the
    // object's single initial reference is the owner's.
    BusObject* object = made.release();
    // nextId only grows, so ids are not reused within a class while the server runs.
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
        // No reply is sent, because its recipient has gone.
        OwnerLeft(owner);
        return;
    }
    SendReply(via, message, {QVariant::fromValue(QDBusObjectPath(path))});
}

void BusServer::Impl::HandleInstance(BusClass& cls, BusObject& object, const QDBusMessage& message,
                                     const QDBusConnection& via)
{
    // Introspection is answered to any caller, before the ownership check.
    if (IsIntrospect(message)) {
        SendReply(via, message, {cls.contract.IntrospectionXml()});
        return;
    }
    // The check compares the sender's unique name with the owner recorded at creation.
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
    // When the call names no interface, interface receives the one in which the method was found,
    // and that name is used for the handler lookup.
    const BusContract::Method* method = cls.contract.FindMethod(message.interface(), message.member(), &interface);
    if (!method) {
        // UnknownInterface is sent only when a named interface is missing altogether; otherwise
        // the member is what is missing.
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
    // Release is answered by the server itself with the result of dropping the owner's reference,
    // and never reaches the object's handler table.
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
    // While the call count is above zero, a Release that reaches zero references does not delete
    // the object; LeaveCall deletes it afterwards.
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
    // reply stays empty when the handler threw, which becomes a Failed error.
    if (!reply) {
        SendError(via, message, QDBusError::Failed, QStringLiteral("%1.%2 failed").arg(interface, method->name));
    } else {
        // The reply is the HRESULT as int32, followed by the out values. For example, S_OK with
        // one QString gives "is", and this must equal the contract's out signature.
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
    // GetAll on a known interface answers an empty dictionary. Get and Set with correct arguments
    // name the property as unknown, the same members with other arguments are InvalidArgs, and any
    // other member is UnknownMethod.
    if (member == u"GetAll" && signature == u"s") {
        // The "s" signature check above guarantees that a first argument exists.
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

} // namespace port
