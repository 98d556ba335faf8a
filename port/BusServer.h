#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>

#include "port/BusNames.h"

namespace port {

class BusObject;

enum class BusNameResult {
    Owner,  // the name is ours
    Queued, // another connection (another instance) holds it; ours comes when it goes
    Failed, // no bus, or the bus refused
};

// The client's local server on the session bus (its COM server). Errors: bool/enum results with
// the reason in LastError(); refusals of outside callers go to the trace function and back to
// the caller as D-Bus errors.
//
//   port::BusServer server(QDBusConnection::sessionBus(), [](const QString& t) { trace(t); });
//   server.RegisterClass(u"ZQNFileDnLoader"_qs, xmlOfTheClass, [] { return std::make_unique<CFileDnLoader>(); });
//   server.RequestName();   // Owner or Queued both mean "registered"
//
// Each class gets a class object at "/<ClassName>" (interface BUS_CLASS_FACTORY_INTERFACE,
// CreateInstance() -> o) that anyone may call; it makes an instance at "/<ClassName>/<n>" owned
// by the caller's unique name. Every instance also answers BUS_IUNKNOWN_INTERFACE Release() -> u
// and introspection (to anyone). Calls of an instance by anyone but its owner, Properties
// included, get org.freedesktop.DBus.Error.AccessDenied. Calls are checked against the class's
// contract (InvalidArgs on a wrong signature) and every class method answers the HRESULT (int32)
// first, then its out parameters. An owner that leaves the bus loses its references.
// Construct, use and destroy on the UI thread: every call runs there.
class BusServer final {
public:
    using Factory = std::function<std::unique_ptr<BusObject>()>;
    using TraceFunction = std::function<void(const QString& text)>;

    explicit BusServer(QDBusConnection connection, TraceFunction trace = {});
    // Unregisters everything; instances still alive lose their owner's reference and the bus
    // (so FinalRelease may run here: destroy the server before what those use).
    ~BusServer();
    BusServer(const BusServer&) = delete;
    BusServer& operator=(const BusServer&) = delete;

    bool IsConnected() const;
    QDBusConnection Connection() const;
    QString LastError() const;

    // Asks for the name, queued and never replacing (nor letting anyone replace us).
    BusNameResult RequestName(const QString& name = QString::fromLatin1(BUS_SERVICE_NAME));

    // Serves a class. introspectionXml holds its interfaces (every method's first out argument
    // an "i", the HRESULT) and the signals of its event interfaces. False when the XML or the
    // name is bad, the class is known already, or the path cannot be registered.
    bool RegisterClass(const QString& className, const QByteArray& introspectionXml, Factory factory);
    // No more instances are made (the class objects answer UnknownObject); instances stay served.
    void RevokeClasses();

    // Instances of the class on the bus now (owner's reference held).
    int InstanceCount(const QString& className) const;

    struct Impl; // opaque

private:
    friend class BusObject;
    // For the instances.
    void Trace(const QString& text) const;
    bool Send(const QDBusMessage& message) const;
    bool NameHasOwner(const QString& name) const;
    void Forget(BusObject* object);

    std::unique_ptr<Impl> m_impl;
};

} // namespace port
