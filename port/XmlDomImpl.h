#pragma once

// Internals shared by the libxml2 adapter's sources; not for use outside port/Xml*.cpp.

#include <memory>
#include <optional>
#include <vector>

#include <QByteArrayView>
#include <QString>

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

void InitLibrary();

// Parses bytes with the layer's rules (no network, no DTD loading, entity declarations refused,
// whitespace-only text dropped). forcedEncoding overrides the declaration when given; dict, when
// given, becomes the document's dictionary. Returns a document the caller owns, or null.
xmlDocPtr ParseRaw(QByteArrayView bytes, const char* url, const char* forcedEncoding, xmlDictPtr dict, QString* error);

// Reads a regular local file of at most XML_MAX_INPUT_BYTES.
std::optional<QByteArray> ReadLocalFile(const QString& path, QString* error);

} // namespace port::xml_detail
