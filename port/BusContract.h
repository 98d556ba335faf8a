#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>
#include <vector>

namespace port {

// The contract of objects on the bus, read from D-Bus introspection XML (the type library's
// counterpart): interfaces with their methods' in and out signatures and their signals.
// The dispatch checks every call and reply against it; introspection answers are built from it.
class BusContract final {
public:
    struct Method {
        QString name;
        QString inSignature;
        QString outSignature;
    };
    struct Signal {
        QString name;
        QString signature;
    };
    struct Interface {
        QString name;
        std::vector<Method> methods;
        std::vector<Signal> signalList;
        QString xml; // the <interface> element as written, annotations and comments included
    };

    // Reads a <node> document; nullopt with a reason in *error when it is malformed or an
    // interface, member or argument lacks its name or type.
    static std::optional<BusContract> Parse(const QByteArray& xml, QString* error = nullptr);
    // Parse of a file or Qt resource; nullopt when it cannot be read.
    static std::optional<BusContract> Load(const QString& fileName, QString* error = nullptr);

    // Interfaces of other after those of this contract.
    void Append(const BusContract& other);

    const std::vector<Interface>& Interfaces() const { return m_interfaces; }
    const Interface* FindInterface(const QString& name) const;
    // An empty interface name finds the first member of that name in any interface;
    // foundInterface (when given) receives the interface it was found in.
    const Method* FindMethod(const QString& interface, const QString& member,
                             QString* foundInterface = nullptr) const;
    const Signal* FindSignal(const QString& interface, const QString& name) const;

    // An introspection document: these interfaces, the standard ones, then child nodes.
    QString IntrospectionXml(const QStringList& childNodes = {}) const;

private:
    std::vector<Interface> m_interfaces;
};

// The D-Bus signature that these values are sent with ("" for a value D-Bus cannot carry).
QString BusSignatureOf(const QVariantList& values);

} // namespace port
