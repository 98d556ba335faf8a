#include "port/XmlDom.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "port/Ansi.h"
#include "port/AtomicFile.h"
#include "port/XmlDomImpl.h"

namespace port {

namespace {

using xml_detail::Access;
using xml_detail::DocData;

constexpr char kUtf8[] = "UTF-8";
// Windows reads and writes "gb2312" as code page 936, a superset of GB 2312.
constexpr char kGb2312[] = "gb2312";
constexpr char kCodePage936[] = "CP936";
constexpr char kXslNamespace[] = "http://www.w3.org/1999/XSL/Transform";
constexpr char kLineEnd[] = "\r\n";
// The declaration sits within the first bytes of a file.
constexpr qsizetype kPrologBytes = 512;

const xmlChar* U(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const char* C(const xmlChar* text) { return reinterpret_cast<const char*>(text); }
QString FromXml(const xmlChar* text) { return text ? QString::fromUtf8(C(text)) : QString(); }

// Takes ownership of a string libxml2 allocated.
QString TakeXml(xmlChar* text)
{
    QString result = FromXml(text);
    xmlFree(text);
    return result;
}

[[noreturn]] void Fail(HRESULT hr, const char* what) { throw XmlError(hr, what); }

QString LastErrorText(const xmlError* error, const char* fallback)
{
    if (!error || !error->message)
        return QString::fromUtf8(fallback);
    return QStringLiteral("%1 (line %2, column %3)")
        .arg(QString::fromUtf8(error->message).trimmed())
        .arg(error->line)
        .arg(error->int2);
}

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// ---- parsing ----

struct ParseState {
    bool refused = false;
    QString reason;
};

void Refuse(void* context, const xmlChar* name)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    if (auto* state = static_cast<ParseState*>(ctxt->_private); state && !state->refused) {
        state->refused = true;
        state->reason = QStringLiteral("entity declaration refused: %1").arg(FromXml(name));
    }
    ctxt->wellFormed = 0;
    xmlStopParser(ctxt);
}

void RefuseEntityDecl(void* context, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    Refuse(context, name);
}

void RefuseUnparsedEntityDecl(void* context, const xmlChar* name, const xmlChar*, const xmlChar*, const xmlChar*)
{
    Refuse(context, name);
}

bool IsBlank(const xmlChar* text)
{
    if (!text)
        return true;
    for (; *text; ++text)
        if (!IS_BLANK_CH(*text))
            return false;
    return true;
}

bool IsXslText(xmlNodePtr node)
{
    return node->type == XML_ELEMENT_NODE && node->ns && node->ns->href && xmlStrEqual(node->ns->href, U(kXslNamespace))
        && xmlStrEqual(node->name, U("text"));
}

// Whitespace-only text is not kept, except under xml:space="preserve" and in xsl:text.
void DropBlankText(xmlNodePtr parent, bool preserve)
{
    if (parent->type == XML_ELEMENT_NODE) {
        if (xmlChar* space = xmlGetNsProp(parent, U("space"), XML_XML_NAMESPACE)) {
            if (xmlStrEqual(space, U("preserve")))
                preserve = true;
            else if (xmlStrEqual(space, U("default")))
                preserve = false;
            xmlFree(space);
        }
        if (IsXslText(parent))
            preserve = true;
    }
    for (xmlNodePtr child = parent->children; child;) {
        xmlNodePtr next = child->next;
        if (child->type == XML_TEXT_NODE && !preserve && IsBlank(child->content)) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        } else if (child->type == XML_ELEMENT_NODE) {
            DropBlankText(child, preserve);
        }
        child = next;
    }
}

// Reads the pseudo-attributes of a leading "<?xml ...?>".
std::optional<xml_detail::Declaration> ReadDeclaration(QStringView prolog)
{
    if (prolog.startsWith(QChar(0xFEFF)))
        prolog = prolog.mid(1);
    static const QRegularExpression declaration(QStringLiteral("^<\\?xml[ \\t\\r\\n]+(.*?)\\?>"),
                                                QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression pseudo(QStringLiteral("([A-Za-z]+)[ \\t\\r\\n]*=[ \\t\\r\\n]*(?:\"([^\"]*)\"|'([^']*)')"));
    const auto match = declaration.match(prolog.toString());
    if (!match.hasMatch())
        return std::nullopt;
    xml_detail::Declaration result;
    auto it = pseudo.globalMatch(match.captured(1));
    while (it.hasNext()) {
        const auto attr = it.next();
        const QString value = attr.captured(2).isNull() ? attr.captured(3) : attr.captured(2);
        if (attr.captured(1) == QLatin1String("version"))
            result.version = value;
        else if (attr.captured(1) == QLatin1String("encoding"))
            result.encoding = value;
        else if (attr.captured(1) == QLatin1String("standalone"))
            result.standalone = value;
    }
    return result;
}

// The start of a file as text, enough to read its declaration; hasBom tells whether a BOM decides.
QString DecodeProlog(QByteArrayView bytes, bool& hasBom)
{
    const QByteArrayView head = bytes.first(std::min(bytes.size(), kPrologBytes));
    const auto at = [&](qsizetype i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0u; };
    const auto utf16 = [&](qsizetype from, bool littleEndian) {
        QString text;
        for (qsizetype i = from; i + 1 < head.size(); i += 2)
            text += QChar(littleEndian ? char16_t(at(i) | (at(i + 1) << 8)) : char16_t((at(i) << 8) | at(i + 1)));
        return text;
    };
    hasBom = true;
    if (at(0) == 0xFF && at(1) == 0xFE)
        return utf16(2, true);
    if (at(0) == 0xFE && at(1) == 0xFF)
        return utf16(2, false);
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        return QString::fromLatin1(head.sliced(3));
    hasBom = false;
    if (at(0) == '<' && at(1) == 0)
        return utf16(0, true);
    if (at(0) == 0 && at(1) == '<')
        return utf16(0, false);
    return QString::fromLatin1(head);
}

XmlDocument Wrap(xmlDocPtr doc, std::optional<xml_detail::Declaration> declaration)
{
    if (!doc)
        return {};
    auto data = std::make_shared<DocData>(doc);
    data->declaration = std::move(declaration);
    return Access::Document(std::move(data));
}

// ---- serialisation ----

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

void AppendQualifiedName(QString& out, const xmlNs* ns, const xmlChar* name)
{
    if (ns && ns->prefix) {
        out += FromXml(ns->prefix);
        out += QLatin1Char(':');
    }
    out += FromXml(name);
}

void AppendAttribute(QString& out, xmlAttrPtr attr)
{
    AppendQualifiedName(out, attr->ns, attr->name);
    out += QLatin1String("=\"");
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr));
    AppendEscaped(out, value, true);
    xmlFree(value);
    out += QLatin1Char('"');
}

// Nodes the writer below does not know (a document type) are written by libxml2.
void AppendByLibxml(QString& out, xmlNodePtr node)
{
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer)
        Fail(E_OUTOFMEMORY, "out of memory");
    if (xmlNodeDump(buffer, node->doc, node, 0, 0) >= 0)
        out += FromXml(xmlBufferContent(buffer));
    xmlBufferFree(buffer);
}

void AppendNode(QString& out, xmlNodePtr node);

void AppendChildren(QString& out, xmlNodePtr node)
{
    for (xmlNodePtr child = node->children; child; child = child->next)
        AppendNode(out, child);
}

void AppendNode(QString& out, xmlNodePtr node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
        out += QLatin1Char('<');
        AppendQualifiedName(out, node->ns, node->name);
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
        out += FromXml(node->content).replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
        out += QLatin1String("]]>");
        break;
    case XML_COMMENT_NODE:
        out += QLatin1String("<!--");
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

QString DeclarationText(const xml_detail::Declaration& declaration, bool withEncoding)
{
    QString text = QStringLiteral("<?xml version=\"%1\"").arg(declaration.version.isEmpty() ? QStringLiteral("1.0") : declaration.version);
    if (withEncoding && !declaration.encoding.isEmpty())
        text += QStringLiteral(" encoding=\"%1\"").arg(declaration.encoding);
    if (!declaration.standalone.isEmpty())
        text += QStringLiteral(" standalone=\"%1\"").arg(declaration.standalone);
    text += QLatin1String("?>");
    return text;
}

// Characters the encoding lacks become character references, as a DOM save does.
std::optional<QByteArray> Encode(const QString& text, const QString& encoding, QString* error)
{
    QByteArray target = encoding.toLatin1();
    if (encoding.compare(QLatin1String(kGb2312), Qt::CaseInsensitive) == 0)
        target = kCodePage936;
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
            const std::size_t length = std::min<std::size_t>(lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4, left);
            const auto ucs4 = QString::fromUtf8(in, static_cast<qsizetype>(length)).toUcs4();
            out += "&#" + std::to_string(ucs4.value(0, 0xFFFD)) + ';';
            return length;
        });
    return QByteArray(output.data(), static_cast<qsizetype>(output.size()));
}

bool CanHoldChildren(xmlNodePtr node)
{
    return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE;
}

bool CanBeChild(xmlNodePtr node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        return true;
    default:
        return false;
    }
}

// Links an unlinked node before reference (or last); libxml2's own insertion would merge
// neighbouring text nodes and free the inserted one.
void Link(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr reference)
{
    child->parent = parent;
    if (reference) {
        child->next = reference;
        child->prev = reference->prev;
        if (reference->prev)
            reference->prev->next = child;
        else
            parent->children = child;
        reference->prev = child;
    } else {
        child->next = nullptr;
        child->prev = parent->last;
        if (parent->last)
            parent->last->next = child;
        else
            parent->children = child;
        parent->last = child;
    }
}

void XPathError(void* userData, xmlErrorPtr error)
{
    auto* text = static_cast<QString*>(userData);
    if (text && text->isEmpty() && error && error->message)
        *text = QString::fromUtf8(error->message).trimmed();
}

} // namespace

// ---- text ----

QString XmlValidText(QStringView text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
                result += text[i];
                result += text[++i];
            }
            continue;
        }
        const bool allowed = c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0xD800) || (c > 0xDFFF && c < 0xFFFE);
        if (allowed)
            result += QChar(c);
    }
    return result;
}

QString XmlEscape(QStringView text)
{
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

// ---- library internals ----

namespace xml_detail {

DocData::~DocData()
{
    for (xmlNodePtr node : loose)
        xmlFreeNode(node);
    xmlFreeDoc(doc);
}

void DocData::DropLoose(xmlNodePtr node)
{
    // The node just created is the usual one: search from the back.
    const auto it = std::find(loose.rbegin(), loose.rend(), node);
    if (it != loose.rend())
        loose.erase(std::next(it).base());
}

void InitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

xmlDocPtr ParseRaw(QByteArrayView bytes, const char* url, const char* forcedEncoding, xmlDictPtr dict, QString* error)
{
    InitLibrary();
    if (bytes.isEmpty()) {
        SetError(error, QStringLiteral("empty input"));
        return nullptr;
    }
    if (bytes.size() > XML_MAX_INPUT_BYTES) {
        SetError(error, QStringLiteral("input of %1 bytes is larger than %2").arg(bytes.size()).arg(XML_MAX_INPUT_BYTES));
        return nullptr;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        SetError(error, QStringLiteral("out of memory"));
        return nullptr;
    }
    if (dict) {
        xmlDictFree(ctxt->dict);
        ctxt->dict = dict;
        xmlDictReference(dict);
    }
    ParseState state;
    ctxt->_private = &state;
    ctxt->sax->entityDecl = RefuseEntityDecl;
    ctxt->sax->unparsedEntityDecl = RefuseUnparsedEntityDecl;
    int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (forcedEncoding)
        options |= XML_PARSE_IGNORE_ENC;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), url, forcedEncoding, options);
    const bool ok = doc && ctxt->wellFormed && !state.refused;
    if (!ok) {
        SetError(error, state.refused ? state.reason : LastErrorText(xmlCtxtGetLastError(ctxt), "not well-formed"));
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    if (doc)
        DropBlankText(reinterpret_cast<xmlNodePtr>(doc), false);
    return doc;
}

std::optional<QByteArray> ReadLocalFile(const QString& path, QString* error)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        SetError(error, QStringLiteral("no such file: %1").arg(path));
        return std::nullopt;
    }
    if (info.size() > XML_MAX_INPUT_BYTES) {
        SetError(error, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(XML_MAX_INPUT_BYTES));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SetError(error, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    // Read what the file holds (it may have grown since the size check), never more than the cap + 1.
    QByteArray bytes;
    char chunk[65536];
    for (qint64 got; (got = file.read(chunk, sizeof chunk)) > 0;) {
        bytes.append(chunk, got);
        if (bytes.size() > XML_MAX_INPUT_BYTES)
            break;
    }
    if (bytes.size() > XML_MAX_INPUT_BYTES) {
        SetError(error, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(XML_MAX_INPUT_BYTES));
        return std::nullopt;
    }
    return bytes;
}

} // namespace xml_detail

// ---- XmlNode ----

void XmlNode::CheckNotNull() const
{
    if (!m_node)
        Fail(E_POINTER, "null XML node");
}

XmlNodeType XmlNode::Type() const
{
    CheckNotNull();
    switch (m_node->type) {
    case XML_ELEMENT_NODE: return XmlNodeType::Element;
    case XML_ATTRIBUTE_NODE: return XmlNodeType::Attribute;
    case XML_TEXT_NODE: return XmlNodeType::Text;
    case XML_CDATA_SECTION_NODE: return XmlNodeType::CData;
    case XML_ENTITY_REF_NODE: return XmlNodeType::EntityReference;
    case XML_PI_NODE: return XmlNodeType::ProcessingInstruction;
    case XML_COMMENT_NODE: return XmlNodeType::Comment;
    case XML_DOCUMENT_NODE: return XmlNodeType::Document;
    case XML_DTD_NODE: return XmlNodeType::DocumentType;
    default: return XmlNodeType::Other;
    }
}

QString XmlNode::Name() const
{
    CheckNotNull();
    switch (m_node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
        QString name;
        AppendQualifiedName(name, m_node->ns, m_node->name);
        return name;
    }
    case XML_TEXT_NODE: return QStringLiteral("#text");
    case XML_CDATA_SECTION_NODE: return QStringLiteral("#cdata-section");
    case XML_COMMENT_NODE: return QStringLiteral("#comment");
    case XML_DOCUMENT_NODE: return QStringLiteral("#document");
    default: return FromXml(m_node->name);
    }
}

QString XmlNode::Text() const
{
    CheckNotNull();
    return TakeXml(xmlNodeGetContent(m_node));
}

QString XmlNode::Xml() const
{
    CheckNotNull();
    QString out;
    if (m_node->type == XML_DOCUMENT_NODE && m_doc->declaration)
        out = DeclarationText(*m_doc->declaration, false) + QLatin1String(kLineEnd);
    AppendNode(out, m_node);
    return out;
}

XmlNode XmlNode::Parent() const
{
    CheckNotNull();
    return Access::Node(m_doc, m_node->parent);
}

XmlNode XmlNode::FirstChild() const
{
    CheckNotNull();
    return m_node->type == XML_ATTRIBUTE_NODE ? XmlNode() : Access::Node(m_doc, m_node->children);
}

XmlNode XmlNode::LastChild() const
{
    CheckNotNull();
    return m_node->type == XML_ATTRIBUTE_NODE ? XmlNode() : Access::Node(m_doc, m_node->last);
}

XmlNode XmlNode::NextSibling() const
{
    CheckNotNull();
    return m_node->type == XML_ATTRIBUTE_NODE ? XmlNode() : Access::Node(m_doc, m_node->next);
}

XmlNode XmlNode::PreviousSibling() const
{
    CheckNotNull();
    return m_node->type == XML_ATTRIBUTE_NODE ? XmlNode() : Access::Node(m_doc, m_node->prev);
}

bool XmlNode::HasChildNodes() const
{
    CheckNotNull();
    return m_node->type != XML_ATTRIBUTE_NODE && m_node->children != nullptr;
}

XmlNodeList XmlNode::ChildNodes() const
{
    XmlNodeList list;
    for (XmlNode child = FirstChild(); child; child = child.NextSibling())
        list.push_back(child);
    return list;
}

XmlDocument XmlNode::OwnerDocument() const
{
    CheckNotNull();
    return Access::Document(m_doc);
}

XmlNode XmlNode::SelectSingleNode(QStringView xpath, QString* error) const
{
    XmlNodeList nodes = SelectNodes(xpath, error);
    return nodes.empty() ? XmlNode() : nodes.front();
}

XmlNodeList XmlNode::SelectNodes(QStringView xpath, QString* error) const
{
    CheckNotNull();
    XmlNodeList result;
    QString message;
    xmlXPathContextPtr context = xmlXPathNewContext(m_doc->doc);
    if (!context)
        Fail(E_OUTOFMEMORY, "out of memory");
    context->node = m_node;
    context->error = XPathError;
    context->userData = &message;
    const QByteArray expression = xpath.toUtf8();
    xmlXPathCompExprPtr compiled = xmlXPathCtxtCompile(context, U(expression.constData()));
    xmlXPathObjectPtr object = compiled ? xmlXPathCompiledEval(compiled, context) : nullptr;
    if (object && object->type == XPATH_NODESET) {
        if (const xmlNodeSet* set = object->nodesetval) {
            result.reserve(static_cast<size_t>(set->nodeNr));
            for (int i = 0; i < set->nodeNr; ++i) {
                // Namespace nodes are copies that die with the result.
                if (set->nodeTab[i] && set->nodeTab[i]->type != XML_NAMESPACE_DECL)
                    result.push_back(Access::Node(m_doc, set->nodeTab[i]));
            }
        }
    } else if (object && message.isEmpty()) {
        message = QStringLiteral("the expression does not select nodes");
    } else if (message.isEmpty()) {
        message = QStringLiteral("invalid expression");
    }
    const bool selected = object && object->type == XPATH_NODESET;
    xmlXPathFreeObject(object);
    xmlXPathFreeCompExpr(compiled);
    xmlXPathFreeContext(context);
    if (error)
        *error = selected ? QString() : message;
    return result;
}

void XmlNode::AppendChild(const XmlNode& child) const
{
    InsertBefore(child, XmlNode());
}

void XmlNode::InsertBefore(const XmlNode& child, const XmlNode& reference) const
{
    CheckNotNull();
    child.CheckNotNull();
    xmlNodePtr parent = m_node;
    xmlNodePtr node = child.m_node;
    if (child.m_doc != m_doc || (reference && reference.m_doc != m_doc))
        Fail(E_INVALIDARG, "the node belongs to another document");
    if (reference && reference.m_node->parent != parent)
        Fail(E_INVALIDARG, "the reference node is not a child of this node");
    if (!CanHoldChildren(parent) || !CanBeChild(node))
        Fail(E_FAIL, "this node cannot be inserted here");
    for (xmlNodePtr up = parent; up; up = up->parent)
        if (up == node)
            Fail(E_FAIL, "a node cannot be inserted below itself");
    if (parent->type == XML_DOCUMENT_NODE) {
        const bool blankText = node->type == XML_TEXT_NODE && IsBlank(node->content);
        if (node->type == XML_CDATA_SECTION_NODE || node->type == XML_ENTITY_REF_NODE || (node->type == XML_TEXT_NODE && !blankText))
            Fail(E_FAIL, "a document cannot hold text");
        if (node->type == XML_ELEMENT_NODE) {
            const xmlNodePtr root = xmlDocGetRootElement(m_doc->doc);
            if (root && root != node)
                Fail(E_FAIL, "a document holds only one element");
        }
    }
    if (node == reference.m_node)
        return;
    if (node->parent)
        xmlUnlinkNode(node);
    else
        m_doc->DropLoose(node);
    Link(parent, node, reference.m_node);
}

void XmlNode::RemoveChild(const XmlNode& child) const
{
    CheckNotNull();
    child.CheckNotNull();
    if (child.m_doc != m_doc || child.m_node->parent != m_node || child.m_node->type == XML_ATTRIBUTE_NODE)
        Fail(E_INVALIDARG, "the node is not a child of this node");
    xmlUnlinkNode(child.m_node);
    m_doc->AddLoose(child.m_node);
}

// ---- XmlDocument ----

XmlDocument XmlDocument::Create()
{
    xml_detail::InitLibrary();
    return Wrap(xmlNewDoc(U("1.0")), std::nullopt);
}

XmlDocument XmlDocument::Parse(QStringView text, QString* error)
{
    if (text.isEmpty()) {
        SetError(error, QStringLiteral("empty input"));
        return {};
    }
    // Larger than the cap in any encoding: refuse before converting.
    if (text.size() > XML_MAX_INPUT_BYTES) {
        SetError(error, QStringLiteral("input larger than %1 bytes").arg(XML_MAX_INPUT_BYTES));
        return {};
    }
    const QByteArray bytes = text.toUtf8();
    return Wrap(xml_detail::ParseRaw(bytes, nullptr, kUtf8, nullptr, error), ReadDeclaration(text.first(std::min(text.size(), kPrologBytes))));
}

XmlDocument XmlDocument::ParseBytes(QByteArrayView bytes, const QString& baseUrl, QString* error)
{
    bool hasBom = false;
    auto declaration = ReadDeclaration(DecodeProlog(bytes, hasBom));
    const char* forced = nullptr;
    if (!hasBom && declaration && declaration->encoding.compare(QLatin1String(kGb2312), Qt::CaseInsensitive) == 0)
        forced = kCodePage936;
    const QByteArray url = baseUrl.toUtf8();
    return Wrap(xml_detail::ParseRaw(bytes, baseUrl.isEmpty() ? nullptr : url.constData(), forced, nullptr, error), std::move(declaration));
}

XmlDocument XmlDocument::LoadFile(const QString& path, QString* error)
{
    const auto bytes = xml_detail::ReadLocalFile(path, error);
    return bytes ? ParseBytes(*bytes, path, error) : XmlDocument();
}

QByteArray XmlDocument::Serialize(QString* error) const
{
    CheckNotNull();
    QString text;
    const auto& declaration = m_doc->declaration;
    if (declaration)
        text = DeclarationText(*declaration, true) + QLatin1String(kLineEnd);
    AppendNode(text, m_node);
    const QString encoding = declaration ? declaration->encoding : QString();
    if (encoding.isEmpty() || encoding.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0
        || encoding.compare(QLatin1String("utf8"), Qt::CaseInsensitive) == 0)
        return text.toUtf8();
    if (encoding.compare(QLatin1String("utf-16"), Qt::CaseInsensitive) == 0) {
        // Little-endian with a byte-order mark, as Windows writes it.
        QByteArray bytes("\xFF\xFE", 2);
        for (const QChar c : text) {
            bytes += static_cast<char>(c.unicode() & 0xFF);
            bytes += static_cast<char>(c.unicode() >> 8);
        }
        return bytes;
    }
    return Encode(text, encoding, error).value_or(QByteArray());
}

bool XmlDocument::Save(const QString& path, QString* error) const
{
    if (!m_node) {
        SetError(error, QStringLiteral("no document"));
        return false;
    }
    QString encodeError;
    const QByteArray bytes = Serialize(&encodeError);
    if (!encodeError.isEmpty()) {
        SetError(error, encodeError);
        return false;
    }
    const std::uint32_t code = WriteFileAtomic(path, bytes);
    if (code != 0) {
        SetError(error, QStringLiteral("cannot write %1 (error %2)").arg(path).arg(code));
        return false;
    }
    return true;
}

XmlNode XmlDocument::DocumentElement() const
{
    CheckNotNull();
    return Access::Node(m_doc, xmlDocGetRootElement(m_doc->doc));
}

XmlNode XmlDocument::CreateElement(QStringView name) const
{
    CheckNotNull();
    const QByteArray utf8 = name.toUtf8();
    if (utf8.isEmpty() || xmlValidateQName(U(utf8.constData()), 0) != 0)
        Fail(E_INVALIDARG, "invalid element name");
    xmlNodePtr node = xmlNewDocNode(m_doc->doc, nullptr, U(utf8.constData()), nullptr);
    if (!node)
        Fail(E_OUTOFMEMORY, "out of memory");
    m_doc->AddLoose(node);
    return Access::Node(m_doc, node);
}

XmlNode XmlDocument::CreateTextNode(QStringView text) const
{
    CheckNotNull();
    const QByteArray utf8 = XmlValidText(text).toUtf8();
    xmlNodePtr node = xmlNewDocTextLen(m_doc->doc, U(utf8.constData()), static_cast<int>(utf8.size()));
    if (!node)
        Fail(E_OUTOFMEMORY, "out of memory");
    m_doc->AddLoose(node);
    return Access::Node(m_doc, node);
}

XmlNode XmlDocument::CreateCDataSection(QStringView text) const
{
    CheckNotNull();
    const QByteArray utf8 = XmlValidText(text).toUtf8();
    xmlNodePtr node = xmlNewCDataBlock(m_doc->doc, U(utf8.constData()), static_cast<int>(utf8.size()));
    if (!node)
        Fail(E_OUTOFMEMORY, "out of memory");
    m_doc->AddLoose(node);
    return Access::Node(m_doc, node);
}

} // namespace port
