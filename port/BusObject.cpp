/*
 * Implements BusObject's reference counting, method table, owner probe and signals. The object is
 * destroyed only when both its reference count and its count of running calls are zero; whichever
 * reaches zero last calls Destroy, which runs FinalRelease, tells the server to forget the object,
 * then deletes it. Handlers are stored by "<interface>.<member>". A signal is checked against the
 * class contract's signature and sent only to the owner.
 */
#include "port/BusObject.h"

#include <QDBusMessage>

#include "port/BusContract.h"
#include "port/BusServer.h"

namespace port {

namespace {

// For example, "x.IDummy" and "Add" give the key "x.IDummy.Add".
QString MethodKey(const QString& interface, const QString& member)
{
    return interface + QLatin1Char('.') + member;
}

} // namespace

BusObject::~BusObject() = default;

std::uint32_t BusObject::AddRef()
{
    return ++m_refs;
}

std::uint32_t BusObject::Release()
{
    if (m_refs == 0)
        return 0; // released once too often; the object waits for its running call to end
    const std::uint32_t left = --m_refs;
    // When references reach zero during a running call, LeaveCall does the destroying instead.
    if (left == 0 && m_calls == 0)
        Destroy();
    return left;
}

void BusObject::LeaveCall()
{
    if (--m_calls == 0 && m_refs == 0)
        Destroy();
}

void BusObject::Destroy()
{
    // FinalRelease runs while the server still knows the object; nothing touches members after the
    // delete.
    FinalRelease();
    if (m_server)
        m_server->Forget(this);
    delete this;
}

bool BusObject::IsOwnerOnBus() const
{
    // Answers without a bus query when the object was never served or its owner is known to have
    // left.
    if (!m_server || m_owner.isEmpty() || m_ownerGone)
        return false;
    return m_server->NameHasOwner(m_owner);
}

void BusObject::AddMethod(const QString& interface, const QString& member, BusMethod method)
{
    // Adding the same interface and member twice replaces the earlier handler.
    m_methods.insert(MethodKey(interface, member), std::move(method));
}

const BusMethod* BusObject::FindMethod(const QString& interface, const QString& member) const
{
    const auto it = m_methods.constFind(MethodKey(interface, member));
    return it == m_methods.cend() ? nullptr : &*it;
}

bool BusObject::EmitSignal(const QString& interface, const QString& name, const QVariantList& args)
{
    if (!m_server || m_owner.isEmpty() || m_ownerGone)
        return false;
    const BusContract::Signal* signal = m_contract ? m_contract->FindSignal(interface, name) : nullptr;
    if (!signal) {
        m_server->Trace(QStringLiteral("D-Bus: %1 has no signal %2.%3").arg(m_path, interface, name));
        return false;
    }
    const QString signature = BusSignatureOf(args);
    if (signature != signal->signature) {
        m_server->Trace(QStringLiteral("D-Bus: signal %1.%2 of %3 sent as (%4), its contract says (%5)")
                            .arg(interface, name, m_path, signature, signal->signature));
        return false;
    }
    // A targeted signal goes to the owner's unique name, so other peers on the bus do not receive
    // it.
    QDBusMessage message = QDBusMessage::createTargetedSignal(m_owner, m_path, interface, name);
    message.setArguments(args);
    return m_server->Send(message);
}

} // namespace port
