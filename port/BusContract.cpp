/*
 * Turns D-Bus introspection XML into interfaces, each with its methods' in and out signatures and
 * its signals' signatures, and builds introspection replies back from them. For each interface
 * element, Parse uses CopyElement to copy the element's raw text into Interface::xml, and
 * ReadInterface then re-reads that copy to fill in the methods and signals. IntrospectionXml later
 * joins those copies verbatim with the standard interfaces and child nodes, so callers see the
 * text as written. Lookups scan interfaces in order, so after Append the receiving contract's
 * interfaces are found first. BusSignatureOf derives the wire signature of outgoing values so they
 * can be compared with the contract.
 */
#include "port/BusContract.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "port/BusNames.h"

namespace port {

namespace {

constexpr char kDocType[] =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n";

// The standard interfaces every object answers (Peer by libdbus itself).
constexpr char kStandardInterfaces[] =
    "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "    <method name=\"Introspect\">\n"
    "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "    <method name=\"Get\">\n"
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <method name=\"GetAll\">\n"
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"values\" type=\"a{sv}\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <method name=\"Set\">\n"
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
    "    </method>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Peer\">\n"
    "    <method name=\"Ping\"/>\n"
    "    <method name=\"GetMachineId\">\n"
    "      <arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n";

// Sets *error only when a pointer is given and always returns false, so callers can write "return
// Fail(...)".
bool Fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

// Copies the element the reader stands on, with everything inside it, to the writer.
void CopyElement(QXmlStreamReader& reader, QXmlStreamWriter& writer)
{
    // Starts on the interface start tag, which brings depth to 1. It stops after the matching end
    // tag brings depth back to 0, leaving the reader on that end tag. For
    // <interface><method/></interface>, depth goes 1, 2, 1, 0, then it breaks.
    int depth = 0;
    do {
        writer.writeCurrentToken(reader);
        if (reader.isStartElement())
            ++depth;
        else if (reader.isEndElement())
            --depth;
        if (depth == 0)
            break;
        reader.readNext();
    } while (!reader.atEnd());
}

// Reads one <interface> from its copied text: its methods and signals.
bool ReadInterface(const QString& text, BusContract::Interface& iface, QString* error)
{
    QXmlStreamReader reader(text);
    // Points at the method or signal whose element is open; each is reset at its end tag. An arg
    // outside both is ignored.
    BusContract::Method* method = nullptr;
    BusContract::Signal* signal = nullptr;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement()) {
            if (reader.name() == u"method")
                method = nullptr;
            else if (reader.name() == u"signal")
                signal = nullptr;
            continue;
        }
        if (!reader.isStartElement())
            continue;
        const auto attrs = reader.attributes();
        const QString name = attrs.value(QLatin1String("name")).toString();
        if (reader.name() == u"interface") {
            iface.name = name;
        } else if (reader.name() == u"method") {
            if (name.isEmpty())
                return Fail(error, QStringLiteral("a method of %1 has no name").arg(iface.name));
            // The pointer is taken right after the push, so it refers to the element just added.
            iface.methods.push_back({name, {}, {}});
            method = &iface.methods.back();
        } else if (reader.name() == u"signal") {
            if (name.isEmpty())
                return Fail(error, QStringLiteral("a signal of %1 has no name").arg(iface.name));
            iface.signalList.push_back({name, {}});
            signal = &iface.signalList.back();
        } else if (reader.name() == u"arg") {
            const QString type = attrs.value(QLatin1String("type")).toString();
            if (type.isEmpty())
                return Fail(error, QStringLiteral("an argument in %1 has no type").arg(iface.name));
            // Argument types are appended in document order. Any direction other than "out",
            // including none, counts as in, so <arg type="s"/><arg type="u" direction="out"/>
            // gives in "s" and out "u". Signal arguments ignore direction.
            if (method)
                (attrs.value(QLatin1String("direction")) == u"out" ? method->outSignature : method->inSignature) += type;
            else if (signal)
                signal->signature += type;
        }
    }
    if (reader.hasError())
        return Fail(error, reader.errorString());
    return true;
}

} // namespace

std::optional<BusContract> BusContract::Parse(const QByteArray& xml, QString* error)
{
    BusContract contract;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != u"interface")
            continue;
        Interface iface;
        // The writer appends to iface.xml. With auto formatting off the element keeps its own
        // layout, and the two leading spaces indent it under <node>.
        QXmlStreamWriter writer(&iface.xml);
        writer.setAutoFormatting(false);
        writer.writeCharacters(QStringLiteral("  "));
        CopyElement(reader, writer);
        iface.xml += QLatin1Char('\n');
        // A read error drops the partial interface; the loop ends and the error is reported below
        // with its line number.
        if (reader.hasError())
            break;
        // Members are read from the copied text, so the contract's members match exactly what
        // introspection will return.
        if (!ReadInterface(iface.xml, iface, error))
            return std::nullopt;
        // The name comes only from the interface element's own name attribute, so an element
        // without one is rejected here.
        if (iface.name.isEmpty()) {
            Fail(error, QStringLiteral("an interface has no name"));
            return std::nullopt;
        }
        contract.m_interfaces.push_back(std::move(iface));
    }
    if (reader.hasError()) {
        Fail(error, QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString()));
        return std::nullopt;
    }
    return contract;
}

std::optional<BusContract> BusContract::Load(const QString& fileName, QString* error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        Fail(error, QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString()));
        return std::nullopt;
    }
    auto contract = Parse(file.readAll(), error);
    // A parse error gets the file name in front of it, so the caller can tell which file failed.
    if (!contract && error)
        *error = fileName + QStringLiteral(": ") + *error;
    return contract;
}

void BusContract::Append(const BusContract& other)
{
    m_interfaces.insert(m_interfaces.end(), other.m_interfaces.begin(), other.m_interfaces.end());
}

const BusContract::Interface* BusContract::FindInterface(const QString& name) const
{
    for (const Interface& iface : m_interfaces)
        if (iface.name == name)
            return &iface;
    return nullptr;
}

const BusContract::Method* BusContract::FindMethod(const QString& interface, const QString& member,
                                                   QString* foundInterface) const
{
    for (const Interface& iface : m_interfaces) {
        // An empty interface name matches every interface, so the first method of that name in
        // contract order wins.
        if (!interface.isEmpty() && iface.name != interface)
            continue;
        for (const Method& method : iface.methods) {
            if (method.name != member)
                continue;
            if (foundInterface)
                *foundInterface = iface.name;
            return &method;
        }
    }
    return nullptr;
}

const BusContract::Signal* BusContract::FindSignal(const QString& interface, const QString& name) const
{
    // Signals need an exact interface name, and Parse never keeps an interface with an empty one.
    const Interface* iface = FindInterface(interface);
    if (!iface)
        return nullptr;
    for (const Signal& signal : iface->signalList)
        if (signal.name == name)
            return &signal;
    return nullptr;
}

QString BusContract::IntrospectionXml(const QStringList& childNodes) const
{
    // The order is doctype, <node>, this contract's interfaces, the standard interfaces, child
    // nodes, then </node>.
    QString xml = QLatin1String(kDocType);
    xml += QStringLiteral("<node>\n");
    for (const Interface& iface : m_interfaces)
        xml += iface.xml;
    xml += QLatin1String(kStandardInterfaces);
    for (const QString& child : childNodes)
        xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(child.toHtmlEscaped());
    xml += QStringLiteral("</node>\n");
    return xml;
}

QString BusSignatureOf(const QVariantList& values)
{
    QString signature;
    for (const QVariant& value : values) {
        // A QDBusArgument reports its own signature, such as that of a struct; other values are
        // mapped through their registered meta type. For example, {int32, QString} gives "is".
        if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
            signature += value.value<QDBusArgument>().currentSignature();
            continue;
        }
        const char* type = QDBusMetaType::typeToSignature(value.metaType());
        // One value that cannot be mapped makes the whole result empty, so it cannot equal any
        // non-empty signature.
        if (!type)
            return {};
        signature += QLatin1String(type);
    }
    return signature;
}

} // namespace port
