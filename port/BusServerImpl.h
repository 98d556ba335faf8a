#pragma once

// The server's state, shared by its API (BusServer.cpp) and its dispatch of calls (BusDispatch.cpp).

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QHash>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "port/BusContract.h"
#include "port/BusServer.h"

namespace port {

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

// Receives every call to "/<ClassName>" and below.
std::unique_ptr<QDBusVirtualObject> MakeClassNode(BusServer::Impl& impl, BusClass& cls);

} // namespace port
