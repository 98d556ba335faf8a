/*
 * Gives a DOM-like node and document API over libxml2. A document's xmlDoc lives in a shared
 * DocData, and each XmlNode pairs that shared pointer with a raw libxml node, so a node keeps its
 * document alive. Nodes that are created or removed but not linked into the tree sit in
 * DocData::loose and are freed with the document; linking takes them out of that list. The parse
 * paths read the XML declaration apart from libxml and keep it, so Xml and Serialize can write it
 * back. Misuse goes through Fail with an HRESULT, while parse and save errors go to an optional
 * QString.
 */
#include "port/XmlDom.h"

#include <algorithm>

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "port/AtomicFile.h"
#include "port/XmlDomImpl.h"

// The node and document API of the XML layer over libxml2.
namespace port {

using namespace xml_detail;

namespace {

XmlDocument Wrap(xmlDocPtr doc, std::optional<xml_detail::Declaration> declaration)
{
    // A failed parse yields an empty XmlDocument, and the parser has already reported its error.
    if (!doc)
        return {};
    auto data = std::make_shared<DocData>(doc);
    data->declaration = std::move(declaration);
    return Access::Document(std::move(data));
}

bool CanHoldChildren(xmlNodePtr node)
{
    // Only elements and the document node take children here.
    return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE;
}

bool CanBeChild(xmlNodePtr node)
{
    // Attributes, documents, DTDs and namespace declarations are refused as children.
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
    // The child's prev and next must not point into another list, so callers unlink it or take it
    // from the loose list first. When reference is the first child, the child becomes
    // parent->children.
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
    // Keeps only the first message libxml reports and drops the trailing newline; later errors are
    // ignored because the text is no longer empty.
    auto* text = static_cast<QString*>(userData);
    if (text && text->isEmpty() && error && error->message)
        *text = QString::fromUtf8(error->message).trimmed();
}

} // namespace

namespace xml_detail {

DocData::~DocData()
{
    // Loose nodes are outside the tree, so xmlFreeDoc would not reach them. They may use the
    // document's name dictionary, so the document is freed last.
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

} // namespace xml_detail

// ---- XmlNode ----

void XmlNode::CheckNotNull() const
{
    // Every accessor calls this first, so a default XmlNode fails with E_POINTER instead of
    // reading through null.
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
    // Namespace declarations, entity declarations and other libxml kinds all report Other.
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
    // For a processing instruction this is its target; for an entity reference it is the entity
    // name.
    default: return FromXml(m_node->name);
    }
}

QString XmlNode::Text() const
{
    CheckNotNull();
    // For an element this joins the text of all its descendants.
    return TakeXml(xmlNodeGetContent(m_node));
}

QString XmlNode::Xml() const
{
    CheckNotNull();
    QString out;
    // Only the document node prefixes its kept declaration; other nodes print just their own
    // markup.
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
    // In libxml an attribute's children are its value text and its siblings are other attributes.
    // Hiding them makes an attribute behave as a leaf with no siblings.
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
    // FirstChild does the null check, so an empty node fails here as well.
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
    // Evaluates the whole set and returns the first node in document order, or an empty node when
    // nothing matches.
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
    // Relative expressions start from this node, not from the document root.
    context->node = m_node;
    context->error = XPathError;
    context->userData = &message;
    const QByteArray expression = xpath.toUtf8();
    // Compiling against the context sends syntax errors to XPathError, which fills message.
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
    // On success the caller's error text is cleared, so an empty list without an error means
    // nothing matched.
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
    // Nodes cannot move between documents, because the loose list and the ownership belong to one
    // DocData.
    if (child.m_doc != m_doc || (reference && reference.m_doc != m_doc))
        Fail(E_INVALIDARG, "the node belongs to another document");
    if (reference && reference.m_node->parent != parent)
        Fail(E_INVALIDARG, "the reference node is not a child of this node");
    if (!CanHoldChildren(parent) || !CanBeChild(node))
        Fail(E_FAIL, "this node cannot be inserted here");
    // Walks up from the new parent; for example, putting element A under its own child B meets A
    // and is refused.
    for (xmlNodePtr up = parent; up; up = up->parent)
        if (up == node)
            Fail(E_FAIL, "a node cannot be inserted below itself");
    if (parent->type == XML_DOCUMENT_NODE) {
        // At document level only whitespace text is allowed, next to comments, processing
        // instructions and a single root element.
        const bool blankText = node->type == XML_TEXT_NODE && IsBlank(node->content);
        if (node->type == XML_CDATA_SECTION_NODE || node->type == XML_ENTITY_REF_NODE || (node->type == XML_TEXT_NODE && !blankText))
            Fail(E_FAIL, "a document cannot hold text");
        if (node->type == XML_ELEMENT_NODE) {
            const xmlNodePtr root = xmlDocGetRootElement(m_doc->doc);
            // Moving the existing root to another position passes, because root == node.
            if (root && root != node)
                Fail(E_FAIL, "a document holds only one element");
        }
    }
    // Inserting a node before itself leaves the tree unchanged; Link would otherwise point the
    // node at itself.
    if (node == reference.m_node)
        return;
    // A linked node is detached first; a loose node leaves the loose list because the tree owns it
    // from now on.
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
    // Attributes are refused even when their parent is this element, because they are not in the
    // child list.
    if (child.m_doc != m_doc || child.m_node->parent != m_node || child.m_node->type == XML_ATTRIBUTE_NODE)
        Fail(E_INVALIDARG, "the node is not a child of this node");
    xmlUnlinkNode(child.m_node);
    // The removed node stays valid for reinsertion and is freed with the document if it is never
    // linked again.
    m_doc->AddLoose(child.m_node);
}

// ---- XmlDocument ----

XmlDocument XmlDocument::Create()
{
    // The library is set up before the first libxml call.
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
    // The QString is parsed as UTF-8 whatever encoding the declaration names. The declaration is
    // read from at most the first kPrologBytes characters and kept for output.
    return Wrap(xml_detail::ParseRaw(bytes, nullptr, kUtf8, nullptr, error), ReadDeclaration(text.first(std::min(text.size(), kPrologBytes))));
}

XmlDocument XmlDocument::ParseBytes(QByteArrayView bytes, const QString& baseUrl, QString* error)
{
    bool hasBom = false;
    auto declaration = ReadDeclaration(DecodeProlog(bytes, hasBom));
    const char* forced = nullptr;
    // A GB2312 declaration without a byte-order mark is parsed with the kCodePage936 encoding
    // instead. A byte-order mark keeps its own encoding.
    if (!hasBom && declaration && declaration->encoding.compare(QLatin1String(kGb2312), Qt::CaseInsensitive) == 0)
        forced = kCodePage936;
    const QByteArray url = baseUrl.toUtf8();
    // An empty baseUrl passes null, so the document has no base URL.
    return Wrap(xml_detail::ParseRaw(bytes, baseUrl.isEmpty() ? nullptr : url.constData(), forced, nullptr, error), std::move(declaration));
}

XmlDocument XmlDocument::LoadFile(const QString& path, QString* error)
{
    const auto bytes = xml_detail::ReadLocalFile(path, error);
    // The file path becomes the base URL. A read failure returns an empty document and keeps the
    // error set by ReadLocalFile.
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
    // Encodes into the declared encoding; without a declaration an empty name is passed and
    // EncodeDocumentText picks the encoding.
    return EncodeDocumentText(text, declaration ? declaration->encoding : QString(), error);
}

bool XmlDocument::Save(const QString& path, QString* error) const
{
    if (!m_node) {
        SetError(error, QStringLiteral("no document"));
        return false;
    }
    QString encodeError;
    const QByteArray bytes = Serialize(&encodeError);
    // An encoding failure stops the save before anything is written.
    if (!encodeError.isEmpty()) {
        SetError(error, encodeError);
        return false;
    }
    const std::uint32_t code = WriteFileAtomic(path, bytes);
    // A nonzero code from WriteFileAtomic is put into the message as a decimal number.
    if (code != 0) {
        SetError(error, QStringLiteral("cannot write %1 (error %2)").arg(path).arg(code));
        return false;
    }
    return true;
}

XmlNode XmlDocument::DocumentElement() const
{
    CheckNotNull();
    // Returns an empty node when the document has no root element yet.
    return Access::Node(m_doc, xmlDocGetRootElement(m_doc->doc));
}

XmlNode XmlDocument::CreateElement(QStringView name) const
{
    CheckNotNull();
    const QByteArray utf8 = name.toUtf8();
    // xmlValidateQName returns 0 for a valid name, so "a:b" passes and "1a" fails; the new element
    // gets no namespace.
    if (utf8.isEmpty() || xmlValidateQName(U(utf8.constData()), 0) != 0)
        Fail(E_INVALIDARG, "invalid element name");
    xmlNodePtr node = xmlNewDocNode(m_doc->doc, nullptr, U(utf8.constData()), nullptr);
    if (!node)
        Fail(E_OUTOFMEMORY, "out of memory");
    // The node starts out unattached, so DocData owns it until InsertBefore links it.
    m_doc->AddLoose(node);
    return Access::Node(m_doc, node);
}

XmlNode XmlDocument::CreateTextNode(QStringView text) const
{
    CheckNotNull();
    const QByteArray utf8 = XmlValidText(text).toUtf8();
    // The length is the UTF-8 byte count, not the number of QString characters.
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
    // Like a new text node, the section stays in the loose list until it is inserted.
    m_doc->AddLoose(node);
    return Access::Node(m_doc, node);
}

} // namespace port
