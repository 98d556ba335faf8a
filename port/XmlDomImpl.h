#pragma once

// Internals shared by the libxml2 adapter's sources; not for use outside port/Xml*.cpp.

#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <QString>

#include <libxml/xmlstring.h>
#include <libxml/dict.h>
#include <libxml/tree.h>

#include "port/XmlDom.h"

namespace port::xml_detail {

// The XML declaration as the source wrote it.
struct Declaration {
    QString version;
    QString encoding;
    QString standalone;
};

// Owns one libxml2 document and every node of it that is not in its tree.
struct DocData final {
    explicit DocData(xmlDocPtr document) : doc(document) {}
    ~DocData();
    DocData(const DocData&) = delete;
    DocData& operator=(const DocData&) = delete;

    // Nodes of this document without a parent (created, not yet inserted, or removed).
    // None of them lies inside another one's subtree.
    void AddLoose(xmlNodePtr node) { loose.push_back(node); }
    void DropLoose(xmlNodePtr node);

    xmlDocPtr doc = nullptr;
    std::vector<xmlNodePtr> loose;
    std::optional<Declaration> declaration;
};

struct Access {
    static xmlNodePtr Raw(const XmlNode& node) { return node.m_node; }
    static const std::shared_ptr<DocData>& Data(const XmlNode& node) { return node.m_doc; }
    static XmlNode Node(std::shared_ptr<DocData> data, xmlNodePtr node)
    {
        return node ? XmlNode(std::move(data), node) : XmlNode();
    }
    static XmlDocument Document(std::shared_ptr<DocData> data)
    {
        if (!data)
            return {};
        auto* node = reinterpret_cast<xmlNodePtr>(data->doc);
        return XmlDocument(std::move(data), node);
    }
};

inline constexpr char kUtf8[] = "UTF-8";
// Windows reads and writes "gb2312" as code page 936, a superset of GB 2312.
inline constexpr char kGb2312[] = "gb2312";
inline constexpr char kCodePage936[] = "CP936";
inline constexpr char kLineEnd[] = "\r\n";
// The declaration sits within the first bytes of a file.
inline constexpr qsizetype kPrologBytes = 512;

inline const xmlChar* U(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
inline const char* C(const xmlChar* text) { return reinterpret_cast<const char*>(text); }
inline QString FromXml(const xmlChar* text) { return text ? QString::fromUtf8(C(text)) : QString(); }

// Takes ownership of a string libxml2 allocated.
inline QString TakeXml(xmlChar* text)
{
    QString result = FromXml(text);
    xmlFree(text);
    return result;
}

[[noreturn]] inline void Fail(HRESULT hr, const char* what) { throw XmlError(hr, what); }

inline void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// ---- parsing (XmlParse.cpp) ----

void InitLibrary();
bool IsBlank(const xmlChar* text);
// The pseudo-attributes of a leading "<?xml ...?>".
std::optional<Declaration> ReadDeclaration(QStringView prolog);
// The start of a file as text, enough to read its declaration; hasBom tells whether a BOM decides.
QString DecodeProlog(QByteArrayView bytes, bool& hasBom);

// Parses bytes with the layer's rules (no network, no DTD loading, entity declarations refused,
// whitespace-only text dropped). forcedEncoding overrides the declaration when given; dict, when
// given, becomes the document's dictionary. Returns a document the caller owns, or null.
xmlDocPtr ParseRaw(QByteArrayView bytes, const char* url, const char* forcedEncoding, xmlDictPtr dict, QString* error);

// Reads a regular local file of at most XML_MAX_INPUT_BYTES.
std::optional<QByteArray> ReadLocalFile(const QString& path, QString* error);

// ---- writing (XmlWriter.cpp) ----

void AppendQualifiedName(QString& out, const xmlNs* ns, const xmlChar* name);
// The node and its subtree as the file holds them.
void AppendNode(QString& out, xmlNodePtr node);
QString DeclarationText(const Declaration& declaration, bool withEncoding);
// The document's text in its declared encoding (UTF-8 when none); empty with error set when
// the encoding is unknown.
QByteArray EncodeDocumentText(const QString& text, const QString& encoding, QString* error);

} // namespace port::xml_detail
