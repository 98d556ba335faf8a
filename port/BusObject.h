#pragma once

#include <QHash>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>

#include "port/HResult.h"

namespace port {

class BusServer;
class BusContract;

// What a method answers: its HRESULT (a failing one is still a normal reply) and then its out
// parameters in the contract's order and types: std::int32_t "i", std::uint32_t "u", bool "b",
// QString "s", records as D-Bus structs of registered types (qDBusRegisterMetaType).
struct BusReply {
    HRESULT hr = S_OK;
    QVariantList out;
};

// One method: gets the call's in arguments, already checked against the contract's signature
// (so in[1].toUInt() is the "u" it says), and answers the reply.
using BusMethod = std::function<BusReply(const QVariantList& in)>;

// Base of an instance that the local server serves at "/<ClassName>/<n>" (a COM object).
//
//   class CDummy final : public port::BusObject {
//   public:
//       CDummy() {
//           AddMethod(u"com.norvale.ZQNClient.IDummy"_qs, u"Add"_qs, [this](const QVariantList& in) {
//               m_total += in[0].toInt();
//               return port::BusReply{S_OK, {m_total}};
//           });
//       }
//   };
//
// Calls reach it only from its owner (the caller of CreateInstance); anyone else is refused
// before the table is looked at. Introspection comes from the class's contract.
// Lifetime is COM's: created with one reference, its owner's; AddRef/Release count, and at 0
// FinalRelease runs and the object deletes itself, but never while one of its methods still runs
// (a nested event loop inside a method may deliver a Release). The owner's reference goes with its
// Release() on the bus or when it leaves the bus; then the object is off the bus (its path answers
// UnknownObject) even while code still holds references.
// UI thread only (the BusServer's thread). A method may block it for a long call (its caller
// passes a long D-Bus time-out) or run a nested event loop: other calls wait, or arrive inside.
class BusObject {
public:
    BusObject(const BusObject&) = delete;
    BusObject& operator=(const BusObject&) = delete;
    // Only Release deletes an object once it was handed to the server.
    virtual ~BusObject();

    std::uint32_t AddRef();
    std::uint32_t Release();

    // The owner's unique bus name and the object's path; empty when it was never served.
    const QString& Owner() const { return m_owner; }
    const QString& Path() const { return m_path; }
    // The "is the client still there?" probe: asks the bus whether the owner's name still has an
    // owner. False when the owner is known to have left or the object was never served; true
    // when the bus does not answer within BUS_QUERY_TIMEOUT (nothing is dropped on a doubt).
    bool IsOwnerOnBus() const;

protected:
    BusObject() = default;

    // Fills the method table (in the constructor). interface is the full D-Bus name.
    void AddMethod(const QString& interface, const QString& member, BusMethod method);
    // Sends a signal of the contract to the owner alone. False (and a trace line) when the object
    // is not served, its owner has left, or args do not match the contract's signature.
    bool EmitSignal(const QString& interface, const QString& name, const QVariantList& args);
    // Runs once when the last reference goes, before the object is deleted.
    virtual void FinalRelease() {}

private:
    friend class BusServer;

    const BusMethod* FindMethod(const QString& interface, const QString& member) const;
    void EnterCall() { ++m_calls; }
    void LeaveCall();
    void Destroy();

    std::uint32_t m_refs = 1;
    int m_calls = 0;
    QHash<QString, BusMethod> m_methods; // "<interface>.<member>"
    BusServer* m_server = nullptr;       // null when never served or the server has gone
    const BusContract* m_contract = nullptr;
    QString m_owner;
    QString m_path;
    bool m_onBus = false;     // the owner's reference is held and the path answers
    bool m_ownerGone = false; // the bus reported that the owner left
};

} // namespace port
