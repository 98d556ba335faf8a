/*
 * The tree is turned into text by AppendNode, which recurses over a node's children and escapes
 * attribute values more strictly than text. Node types it does not handle go to libxml2's own
 * dump. DeclarationText builds the "<?xml ...?>" line. EncodeDocumentText converts the finished
 * string to UTF-8, to little-endian UTF-16 with a BOM, or to any other encoding through
 * CodeConverter, where characters the encoding lacks become numeric references. XmlValidText and
 * XmlEscape filter and escape character data for callers of the layer.
 */
#include "port/XmlDomImpl.h"

#include <algorithm>
#include <string>

#include <QList>

#include <libxml/tree.h>

#include "port/Ansi.h"

// The writer of the XML layer. It is written by hand because libxml2 cannot write the byte
// layout the files need: CR LF between top-level nodes, the declaration as the source wrote
// it, and the escaping of attributes and text that the stored files have.
namespace port {

namespace xml_detail {

namespace {

// In attributes, quotes, tabs and line breaks become references so they survive attribute-value
// normalisation; text keeps them literal. Example: a"b<c as an attribute becomes a&quot;b&lt;c.
// Apostrophes are never escaped because values are written in double quotes.
void AppendEscaped(QString& out, const xmlChar* text, bool attribute)
{
    const QString value = FromXml(text);
    out.reserve(out.size() + value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += attribute ? QLatin1String("&quot;") : QLatin1String("\""); break;
        case '\t': out += attribute ? QLatin1String("&#9;") : QLatin1String("\t"); break;
        case '\n': out += attribute ? QLatin1String("&#10;") : QLatin1String("\n"); break;
        case '\r': out += attribute ? QLatin1String("&#13;") : QLatin1String("\r"); break;
        default: out += c;
        }
    }
}

void AppendAttribute(QString& out, xmlAttrPtr attr)
{
    AppendQualifiedName(out, attr->ns, attr->name);
    out += QLatin1String("=\"");
    // xmlNodeGetContent returns a newly allocated string holding the attribute's value, so it is
    // freed right after escaping.
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr));
    AppendEscaped(out, value, true);
    xmlFree(value);
    out += QLatin1Char('"');
}

// Nodes the writer below does not know (a document type) are written by libxml2.
void AppendByLibxml(QString& out, xmlNodePtr node)
{
    // A failed allocation throws XmlError(E_OUTOFMEMORY). A failed dump leaves out unchanged.
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer)
        Fail(E_OUTOFMEMORY, "out of memory");
    if (xmlNodeDump(buffer, node->doc, node, 0, 0) >= 0)
        out += FromXml(xmlBufferContent(buffer));
    xmlBufferFree(buffer);
}

void AppendChildren(QString& out, xmlNodePtr node)
{
    for (xmlNodePtr child = node->children; child; child = child->next)
        AppendNode(out, child);
}

// Characters the encoding lacks become character references, as a DOM save does.
std::optional<QByteArray> Encode(const QString& text, const QString& encoding, QString* error)
{
    QByteArray target = encoding.toLatin1();
    if (encoding.compare(QLatin1String(kGb2312), Qt::CaseInsensitive) == 0)
        target = kCodePage936;
    // The converter maps UTF-8 to the target; an encoding name it cannot open ends the call with
    // an error.
    CodeConverter converter(target.constData(), kUtf8);
    if (!converter.IsValid()) {
        SetError(error, QStringLiteral("unsupported encoding %1").arg(encoding));
        return std::nullopt;
    }
    const QByteArray input = text.toUtf8();
    const std::string output = converter.Run(
        std::string_view(input.constData(), static_cast<std::size_t>(input.size())),
        [](const char* in, std::size_t left, std::string& out) {
            // One UTF-8 sequence that the target cannot hold.
            const auto lead = static_cast<unsigned char>(*in);
            // The sequence length comes from the lead byte (below 0xE0: 2, below 0xF0: 3, else 4),
            // capped by the bytes left. Example: U+20AC, bytes E2 82 AC, is written as "&#8364;"
            // and 3 bytes are consumed. A sequence that decodes to nothing is written as 65533.
            const std::size_t length = std::min<std::size_t>(lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4, left);
            const auto ucs4 = QString::fromUtf8(in, static_cast<qsizetype>(length)).toUcs4();
            out += "&#" + std::to_string(ucs4.value(0, 0xFFFD)) + ';';
            return length;
        });
    return QByteArray(output.data(), static_cast<qsizetype>(output.size()));
}

} // namespace

void AppendQualifiedName(QString& out, const xmlNs* ns, const xmlChar* name)
{
    // Without a prefix, for example in a default namespace, the name is written bare.
    if (ns && ns->prefix) {
        out += FromXml(ns->prefix);
        out += QLatin1Char(':');
    }
    out += FromXml(name);
}

void AppendNode(QString& out, xmlNodePtr node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
        out += QLatin1Char('<');
        AppendQualifiedName(out, node->ns, node->name);
        // Namespace declarations come before ordinary attributes; a default namespace is written
        // as xmlns="...".
        for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next) {
            out += QLatin1String(" xmlns");
            if (ns->prefix) {
                out += QLatin1Char(':');
                out += FromXml(ns->prefix);
            }
            out += QLatin1String("=\"");
            AppendEscaped(out, ns->href, true);
            out += QLatin1Char('"');
        }
        for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
            out += QLatin1Char(' ');
            AppendAttribute(out, attr);
        }
        // An element without children is always self-closed, so <a></a> in the source comes back
        // as <a/>.
        if (!node->children) {
            out += QLatin1String("/>");
            break;
        }
        out += QLatin1Char('>');
        AppendChildren(out, node);
        out += QLatin1String("</");
        AppendQualifiedName(out, node->ns, node->name);
        out += QLatin1Char('>');
        break;
    case XML_TEXT_NODE:
        AppendEscaped(out, node->content, false);
        break;
    case XML_CDATA_SECTION_NODE:
        out += QLatin1String("<![CDATA[");
        // Each "]]>" is split across two sections: "a]]>b" becomes <![CDATA[a]]]]><![CDATA[>b]]>.
        out += FromXml(node->content).replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
        out += QLatin1String("]]>");
        break;
    case XML_COMMENT_NODE:
        out += QLatin1String("<!--");
        // Comment and processing-instruction content is written unescaped.
        out += FromXml(node->content);
        out += QLatin1String("-->");
        break;
    case XML_PI_NODE:
        out += QLatin1String("<?");
        out += FromXml(node->name);
        if (node->content && *node->content) {
            out += QLatin1Char(' ');
            out += FromXml(node->content);
        }
        out += QLatin1String("?>");
        break;
    case XML_ENTITY_REF_NODE:
        out += QLatin1Char('&');
        out += FromXml(node->name);
        out += QLatin1Char(';');
        break;
    case XML_ATTRIBUTE_NODE:
        AppendAttribute(out, reinterpret_cast<xmlAttrPtr>(node));
        break;
    // No declaration is written here; text children get no CR LF after them, and every other
    // top-level node does.
    case XML_DOCUMENT_NODE:
        for (xmlNodePtr child = node->children; child; child = child->next) {
            AppendNode(out, child);
            if (child->type != XML_TEXT_NODE)
                out += QLatin1String(kLineEnd);
        }
        break;
    default:
        AppendByLibxml(out, node);
        break;
    }
}

QString DeclarationText(const Declaration& declaration, bool withEncoding)
{
    // An empty version becomes "1.0". Example: version "1.0", encoding "gb2312" with withEncoding
    // false gives <?xml version="1.0"?>.
    QString text = QStringLiteral("<?xml version=\"%1\"").arg(declaration.version.isEmpty() ? QStringLiteral("1.0") : declaration.version);
    if (withEncoding && !declaration.encoding.isEmpty())
        text += QStringLiteral(" encoding=\"%1\"").arg(declaration.encoding);
    if (!declaration.standalone.isEmpty())
        text += QStringLiteral(" standalone=\"%1\"").arg(declaration.standalone);
    text += QLatin1String("?>");
    return text;
}

QByteArray EncodeDocumentText(const QString& text, const QString& encoding, QString* error)
{
    // The names are compared case-insensitively, and no name at all means UTF-8.
    if (encoding.isEmpty() || encoding.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0
        || encoding.compare(QLatin1String("utf8"), Qt::CaseInsensitive) == 0)
        return text.toUtf8();
    // Only the exact name "utf-16" takes this path; each UTF-16 code unit is written low byte
    // first, so surrogate pairs pass through unchanged.
    if (encoding.compare(QLatin1String("utf-16"), Qt::CaseInsensitive) == 0) {
        // Little-endian with a byte-order mark, as Windows writes it.
        QByteArray bytes("\xFF\xFE", 2);
        for (const QChar c : text) {
            bytes += static_cast<char>(c.unicode() & 0xFF);
            bytes += static_cast<char>(c.unicode() >> 8);
        }
        return bytes;
    }
    // On failure, Encode has set the error and an empty array is returned.
    return Encode(text, encoding, error).value_or(QByteArray());
}

} // namespace xml_detail

QString XmlValidText(QStringView text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A high surrogate is kept only together with the low surrogate after it; otherwise it is
        // dropped.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
                result += text[i];
                result += text[++i];
            }
            continue;
        }
        // Lone low surrogates fall in the excluded D800–DFFF range. Example: "a", U+0001, "b"
        // gives "ab".
        const bool allowed = c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0xD800) || (c > 0xDFFF && c < 0xFFFE);
        if (allowed)
            result += QChar(c);
    }
    return result;
}

QString XmlEscape(QStringView text)
{
    // Invalid characters are filtered out before escaping; quotes stay literal, so the result
    // suits character data, not attribute values.
    const QString valid = XmlValidText(text);
    QString result;
    result.reserve(valid.size());
    for (const QChar c : valid) {
        switch (c.unicode()) {
        case '&': result += QLatin1String("&amp;"); break;
        case '<': result += QLatin1String("&lt;"); break;
        case '>': result += QLatin1String("&gt;"); break;
        default: result += c;
        }
    }
    return result;
}

} // namespace port
