#pragma once

#include <memory>

#include <QByteArray>
#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include "port/BusServer.h"

class BusObjectFactory;

// The process's local server on the session bus: the class objects of the object map
// (LumapostActivex, ZQNFileDnLoader, PlayerStub, in this order), the bus name and the
// registration files ("Regserver"/"Unregserver"). UI thread only.
class CVXClientModule final {
public:
    CVXClientModule() = default;
    ~CVXClientModule();
    CVXClientModule(const CVXClientModule&) = delete;
    CVXClientModule& operator=(const CVXClientModule&) = delete;

    // Connects to the session bus; false (reason traced) without one.
    bool Connect(QDBusConnection connection);
    // Registers the class objects in map order (their objects reach the client context when a
    // caller makes one), then asks for the bus name, queued and never replacing. False when a
    // class cannot be registered or the bus refuses the name.
    bool RegisterClassObjects();
    // No more objects are made; those alive stay served until the server goes.
    void RevokeClassObjects();
    // Gives up the bus name (a second instance, so that the first inherits it).
    void ReleaseName();
    // Asks for the bus name, queued and never replacing; false when the bus refuses it.
    bool RequestName();
    // Destroys the server: instances lose their owner's reference (they may still use the
    // context, so this comes before the context goes).
    void Term();

    // "Regserver": the bus's service file and the introspection XML; "Unregserver" removes both.
    static bool RegisterServer(const QString& programPath, QString* error);
    static bool UnregisterServer(QString* error);
    // The introspection XML files installed by RegisterServer (Qt resources).
    static QStringList ContractFiles();

private:
    std::unique_ptr<port::BusServer> m_pServer;
};
