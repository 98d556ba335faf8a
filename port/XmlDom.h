#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include "port/HResult.h"

struct _xmlNode;

namespace port {

// Largest XML input accepted from a string, a file or a download.
inline constexpr qsizetype XML_MAX_INPUT_BYTES = qsizetype{64} * 1024 * 1024;

// A failure of the DOM itself (null node, node of another document, removal of a non-child, ...).
class XmlError final : public std::runtime_error {
public:
    XmlError(HRESULT hr, const char* what) : std::runtime_error(what), m_hr(hr) {}
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

enum class XmlNodeType {
    Element,
    Attribute,
    Text,
    CData,
    EntityReference,
    ProcessingInstruction,
    Comment,
    Document,
    DocumentType,
    Other,
};

// The text without the characters XML 1.0 cannot hold: C0 controls other than tab, CR and LF,
// lone surrogates, U+FFFE and U+FFFF.
QString XmlValidText(QStringView text);
// Character data: XmlValidText with "&", "<" and ">" written as entity references.
QString XmlEscape(QStringView text);

class XmlDocument;
class XmlNode;
using XmlNodeList = std::vector<XmlNode>;

namespace xml_detail {
struct DocData;
struct Access;
} // namespace xml_detail

// A handle to a node. Every handle keeps its document alive, so a node stays valid after the
// last document handle is gone and after it was removed from the tree.
// Methods other than IsNull and operator bool throw XmlError(E_POINTER) on a null handle.
class XmlNode {
public:
    XmlNode() = default;

    bool IsNull() const { return m_node == nullptr; }
    explicit operator bool() const { return m_node != nullptr; }
    bool operator==(const XmlNode& other) const { return m_node == other.m_node; }

    XmlNodeType Type() const;
    // Element and attribute names as written ("prefix:local"); "#text", "#cdata-section",
    // "#comment", "#document" for the others; the target of a processing instruction.
    QString Name() const;
    // Text of the node and all its descendants.
    QString Text() const;
    // Serialisation of the node. For a document: the declaration without its encoding (when
    // the source had one), then each top-level node followed by "\r\n".
    QString Xml() const;

    XmlNode Parent() const;
    XmlNode FirstChild() const;
    XmlNode LastChild() const;
    XmlNode NextSibling() const;
    XmlNode PreviousSibling() const;
    bool HasChildNodes() const;
    XmlNodeList ChildNodes() const;
    XmlDocument OwnerDocument() const;

    // XPath 1.0 with this node as the context. An expression that does not compile or does not
    // give a node set matches nothing; its error goes to *error when given.
    XmlNode SelectSingleNode(QStringView xpath, QString* error = nullptr) const;
    XmlNodeList SelectNodes(QStringView xpath, QString* error = nullptr) const;

    // Tree changes; the child must belong to the same document. Throw XmlError.
    void AppendChild(const XmlNode& child) const;
    void InsertBefore(const XmlNode& child, const XmlNode& reference) const;
    void RemoveChild(const XmlNode& child) const;

protected:
    XmlNode(std::shared_ptr<xml_detail::DocData> doc, _xmlNode* node) : m_doc(std::move(doc)), m_node(node) {}
    void CheckNotNull() const;

    std::shared_ptr<xml_detail::DocData> m_doc;
    _xmlNode* m_node = nullptr;

    friend struct xml_detail::Access;
};

// A document: a node that owns the tree. A null XmlDocument stands for "no document".
class XmlDocument final : public XmlNode {
public:
    XmlDocument() = default;

    // A new empty document; null only when memory runs out.
    static XmlDocument Create();
    // Parses a wide string: any encoding declaration in it is ignored.
    static XmlDocument Parse(QStringView text, QString* error = nullptr);
    // Parses bytes as a file holds them: BOM and declared encoding decide.
    // baseUrl is the location relative references would be resolved against.
    static XmlDocument ParseBytes(QByteArrayView bytes, const QString& baseUrl = {}, QString* error = nullptr);
    // Reads and parses a local file.
    static XmlDocument LoadFile(const QString& path, QString* error = nullptr);

    // The bytes Save writes: in the declared encoding (UTF-8 without a declaration), with the
    // declaration as the source had it. Empty with *error set when the encoding fails.
    QByteArray Serialize(QString* error = nullptr) const;
    // Writes Serialize() to path, replacing the file atomically. False on any failure.
    bool Save(const QString& path, QString* error = nullptr) const;

    XmlNode DocumentElement() const;
    XmlNode CreateElement(QStringView name) const;
    // Characters XML cannot hold are dropped from the text.
    XmlNode CreateTextNode(QStringView text) const;
    XmlNode CreateCDataSection(QStringView text) const;

private:
    using XmlNode::XmlNode;
    friend struct xml_detail::Access;
};

} // namespace port
