/*
 * Parsing in this layer starts at ParseRaw, which gets its bytes from a caller or from
 * ReadLocalFile and turns them into a libxml2 document. It initialises the library once and checks
 * the input's size. It then builds a parser context whose SAX hooks refuse entity declarations by
 * recording them in a ParseState reached through the context's _private pointer. After a
 * successful read, DropBlankText walks the tree and removes whitespace-only text. ReadDeclaration
 * and DecodeProlog recover the "<?xml ...?>" pseudo-attributes from a file's first bytes, so the
 * declaration can be kept as written.
 */
#include "port/XmlDomImpl.h"

#include <algorithm>
#include <mutex>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

// The parse rules of the XML layer: no network, no DTD loading, entity declarations refused,
// whitespace-only text dropped, the declaration kept as the source wrote it.
namespace port::xml_detail {

namespace {

// Compared against the element's namespace href, so xsl:text is recognised under any prefix.
constexpr char kXslNamespace[] = "http://www.w3.org/1999/XSL/Transform";

// The xmlError's int2 is reported as the column; with no error or no message, the fallback text is
// used instead.
QString LastErrorText(const xmlError* error, const char* fallback)
{
    if (!error || !error->message)
        return QString::fromUtf8(fallback);
    return QStringLiteral("%1 (line %2, column %3)")
        .arg(QString::fromUtf8(error->message).trimmed())
        .arg(error->line)
        .arg(error->int2);
}

// Reached by the SAX callbacks through ctxt->_private; only the first refused name is kept in
// reason.
struct ParseState {
    bool refused = false;
    QString reason;
};

// Setting wellFormed to 0 makes ParseRaw reject the result even when libxml2 still hands back a
// document.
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

// Adapts the entity-declaration SAX signature; every argument but the name is ignored.
void RefuseEntityDecl(void* context, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    Refuse(context, name);
}

void RefuseUnparsedEntityDecl(void* context, const xmlChar* name, const xmlChar*, const xmlChar*, const xmlChar*)
{
    Refuse(context, name);
}

bool IsXslText(xmlNodePtr node)
{
    return node->type == XML_ELEMENT_NODE && node->ns && node->ns->href && xmlStrEqual(node->ns->href, U(kXslNamespace))
        && xmlStrEqual(node->name, U("text"));
}

// Whitespace-only text is not kept, except under xml:space="preserve" and in xsl:text.
void DropBlankText(xmlNodePtr parent, bool preserve)
{
    // xml:space is read only on elements and passed down through preserve; "default" resets it,
    // and any other value keeps the inherited setting.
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
    // next is saved first because unlinking and freeing the child leaves child->next unusable.
    for (xmlNodePtr child = parent->children; child;) {
        xmlNodePtr next = child->next;
        // Only plain text nodes are removed; blank CDATA sections and comments stay, and the walk
        // descends only into elements.
        if (child->type == XML_TEXT_NODE && !preserve && IsBlank(child->content)) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        } else if (child->type == XML_ELEMENT_NODE) {
            DropBlankText(child, preserve);
        }
        child = next;
    }
}

} // namespace

// A null or empty string counts as blank; IS_BLANK_CH accepts space, tab, LF and CR.
bool IsBlank(const xmlChar* text)
{
    if (!text)
        return true;
    for (; *text; ++text)
        if (!IS_BLANK_CH(*text))
            return false;
    return true;
}

// Returns nullopt unless a declaration opens the prolog, after an optional U+FEFF. Unknown
// pseudo-attributes are ignored, and a repeated one keeps its last value. Group 2 holds a
// double-quoted value and group 3 a single-quoted one. Example: <?xml version="1.0"
// encoding='gb2312'?> gives version "1.0", encoding "gb2312" and an empty standalone.
std::optional<Declaration> ReadDeclaration(QStringView prolog)
{
    if (prolog.startsWith(QChar(0xFEFF)))
        prolog = prolog.mid(1);
    static const QRegularExpression declaration(QStringLiteral("^<\\?xml[ \\t\\r\\n]+(.*?)\\?>"),
                                                QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression pseudo(QStringLiteral("([A-Za-z]+)[ \\t\\r\\n]*=[ \\t\\r\\n]*(?:\"([^\"]*)\"|'([^']*)')"));
    const auto match = declaration.match(prolog.toString());
    if (!match.hasMatch())
        return std::nullopt;
    Declaration result;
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

QString DecodeProlog(QByteArrayView bytes, bool& hasBom)
{
    // at() yields 0 past the end, so the BOM checks stay in bounds on inputs shorter than three
    // bytes.
    const QByteArrayView head = bytes.first(std::min(bytes.size(), kPrologBytes));
    const auto at = [&](qsizetype i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0u; };
    // Reads whole code-unit pairs only; an odd trailing byte is dropped.
    const auto utf16 = [&](qsizetype from, bool littleEndian) {
        QString text;
        for (qsizetype i = from; i + 1 < head.size(); i += 2)
            text += QChar(littleEndian ? char16_t(at(i) | (at(i + 1) << 8)) : char16_t((at(i) << 8) | at(i + 1)));
        return text;
    };
    // A UTF-8 BOM is skipped and the rest is read as Latin-1, which is enough for the ASCII
    // declaration.
    hasBom = true;
    if (at(0) == 0xFF && at(1) == 0xFE)
        return utf16(2, true);
    if (at(0) == 0xFE && at(1) == 0xFF)
        return utf16(2, false);
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        return QString::fromLatin1(head.sliced(3));
    // Without a BOM, "<" next to a zero byte marks UTF-16: bytes 3C 00 3F 00 decode little-endian
    // as "<?".
    hasBom = false;
    if (at(0) == '<' && at(1) == 0)
        return utf16(0, true);
    if (at(0) == 0 && at(1) == '<')
        return utf16(0, false);
    return QString::fromLatin1(head);
}

void InitLibrary()
{
    static std::once_flag once;
    // call_once keeps the initialisation to a single run even when threads race to the first
    // parse.
    std::call_once(once, [] { xmlInitParser(); });
}

xmlDocPtr ParseRaw(QByteArrayView bytes, const char* url, const char* forcedEncoding, xmlDictPtr dict, QString* error)
{
    InitLibrary();
    if (bytes.isEmpty()) {
        SetError(error, QStringLiteral("empty input"));
        return nullptr;
    }
    // This cap also keeps the static_cast<int> of the size below from overflowing.
    if (bytes.size() > XML_MAX_INPUT_BYTES) {
        SetError(error, QStringLiteral("input of %1 bytes is larger than %2").arg(bytes.size()).arg(XML_MAX_INPUT_BYTES));
        return nullptr;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        SetError(error, QStringLiteral("out of memory"));
        return nullptr;
    }
    // The context's own dictionary is freed and replaced; the added reference is the one the
    // context gives up when it is freed, so the caller's dictionary outlives the parse.
    if (dict) {
        xmlDictFree(ctxt->dict);
        ctxt->dict = dict;
        xmlDictReference(dict);
    }
    ParseState state;
    ctxt->_private = &state;
    ctxt->sax->entityDecl = RefuseEntityDecl;
    ctxt->sax->unparsedEntityDecl = RefuseUnparsedEntityDecl;
    // NOERROR and NOWARNING silence libxml2's printing; the error text comes from
    // xmlCtxtGetLastError instead. IGNORE_ENC lets forcedEncoding win over the declaration.
    int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (forcedEncoding)
        options |= XML_PARSE_IGNORE_ENC;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), url, forcedEncoding, options);
    // libxml2 can return a document that is not well-formed, so all three conditions are checked.
    const bool ok = doc && ctxt->wellFormed && !state.refused;
    if (!ok) {
        SetError(error, state.refused ? state.reason : LastErrorText(xmlCtxtGetLastError(ctxt), "not well-formed"));
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    // The pass runs on the finished tree, so the xml:space and xsl:text exceptions apply to any
    // whitespace text that NOBLANKS left in place.
    if (doc)
        DropBlankText(reinterpret_cast<xmlNodePtr>(doc), false);
    return doc;
}

std::optional<QByteArray> ReadLocalFile(const QString& path, QString* error)
{
    const QFileInfo info(path);
    // Missing paths and directories both fail here.
    if (!info.isFile()) {
        SetError(error, QStringLiteral("no such file: %1").arg(path));
        return std::nullopt;
    }
    // Rejects an oversized file before any of it is read.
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
    // The loop ends when read returns 0 at end of file or a negative value.
    for (qint64 got; (got = file.read(chunk, sizeof chunk)) > 0;) {
        bytes.append(chunk, got);
        // Stops as soon as the total passes the cap, so the check below catches a file that grew
        // after the size test.
        if (bytes.size() > XML_MAX_INPUT_BYTES)
            break;
    }
    if (bytes.size() > XML_MAX_INPUT_BYTES) {
        SetError(error, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(XML_MAX_INPUT_BYTES));
        return std::nullopt;
    }
    return bytes;
}

} // namespace port::xml_detail
