/*
 * Implements the XML helpers over port::XmlDocument and port::XmlNode handles: loading from
 * strings, files or http(s) addresses, saving, XPath reading with defaults, and building from
 * parsed fragments. Readers go through Select, which turns a null context or a bad XPath into a
 * traced, empty-handed result. Builders first parse a fragment into a separate document, then copy
 * it node by node with CopyXmlChildren, which writes a line break and tabs before each element.
 * Address loading uses one process-wide loader that SetXmlUrlLoader replaces under a mutex.
 */
#include "client/core/XmlHelper.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <mutex>
#include <utility>

#include "client/core/btrace.h"

namespace {

// Guards g_urlLoader; LoadXmlFile copies the loader under it and calls the copy outside, so a slow
// download does not block SetXmlUrlLoader.
std::mutex g_urlLoaderMutex;
XmlUrlLoader g_urlLoader;

bool IsHttpUrl(const QString& text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

void RequireNode(const port::XmlNode& node)
{
    if (!node)
        throw port::XmlError(E_POINTER, "null XML node");
}

bool IsDocument(const port::XmlNode& node) { return node.Type() == port::XmlNodeType::Document; }

// A null context gives an empty list without a trace; an XPath error is only traced, and whatever
// SelectNodes returned is passed on.
port::XmlNodeList Select(QStringView xpath, const port::XmlNode& context)
{
    if (!context)
        return {};
    QString error;
    port::XmlNodeList nodes = context.SelectNodes(xpath, &error);
    if (!error.isEmpty())
        TraceCall(__FILE__, __LINE__, "XPath \"%s\" selects nothing: %s", xpath, error);
    return nodes;
}

// The copy of one node for the builders: elements without their attributes, texts, CDATA.
port::XmlNode CopyShallow(const port::XmlDocument& creator, const port::XmlNode& node)
{
    switch (node.Type()) {
    case port::XmlNodeType::Element:
        return creator.CreateElement(node.Name());
    case port::XmlNodeType::Text:
        return creator.CreateTextNode(node.Text());
    case port::XmlNodeType::CData:
        return creator.CreateCDataSection(node.Text());
    // Any other node type comes back null, and callers skip such nodes.
    default:
        return {};
    }
}

// Replaces the child called name by the fragment, which is parsed first: a fragment that does
// not parse leaves the old child in place.
int ReplaceChild(const port::XmlNode& node, const QString& name, const QString& fragment)
{
    RequireNode(node);
    const port::XmlDocument parsed = LoadXmlString(fragment);
    if (!parsed)
        return 0;
    // name serves as the XPath of the removal, so only its first match goes; the new child is
    // appended at the end with depth-1 indentation, not at the old place.
    RemoveChildByXPath(node, name);
    return CopyXmlChildren(node, parsed, 1);
}

} // namespace

int LeadingInt(QStringView text)
{
    qsizetype i = 0;
    // Skips spaces and the control characters \t through \r.
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        // Stops once value passes INT_MAX + 1, so long long never overflows; INT_MAX + 1 itself
        // still passes, so "-2147483648" yields INT_MIN exactly.
        if (value > static_cast<long long>(INT_MAX) + 1)
            break;
    }
    if (negative)
        value = -value;
    // Example: "99999999999" stops at 9999999999 and clamps to INT_MAX; " -12abc" returns -12; no
    // digits return 0.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}


void SetXmlUrlLoader(XmlUrlLoader loader)
{
    const std::lock_guard lock(g_urlLoaderMutex);
    g_urlLoader = std::move(loader);
}

port::XmlDocument CreateXmlDocument()
{
    return port::XmlDocument::Create();
}

port::XmlDocument LoadXmlString(QStringView xml)
{
    // An empty string yields a null document without a trace.
    if (xml.isEmpty())
        return {};
    QString error;
    port::XmlDocument doc = port::XmlDocument::Parse(xml, &error);
    if (!doc)
        TraceCall(__FILE__, __LINE__, "LoadXmlString: %s", error);
    return doc;
}

port::XmlDocument LoadXmlFile(const QString& pathOrUrl)
{
    if (pathOrUrl.isEmpty())
        return {};
    QString error;
    port::XmlDocument doc;
    if (IsHttpUrl(pathOrUrl)) {
        XmlUrlLoader loader;
        {
            const std::lock_guard lock(g_urlLoaderMutex);
            loader = g_urlLoader;
        }
        QByteArray content;
        if (!loader)
            error = QStringLiteral("no loader for addresses");
        else if (!loader(pathOrUrl, content))
            error = QStringLiteral("the download failed");
        else
            doc = port::XmlDocument::ParseBytes(content, pathOrUrl, &error);
    } else {
        doc = port::XmlDocument::LoadFile(pathOrUrl, &error);
    }
    if (!doc)
        TraceCall(__FILE__, __LINE__, "LoadXmlFile %s: %s", pathOrUrl, error);
    return doc;
}

int SaveXmlFile(const port::XmlDocument& doc, const QString& path)
{
    if (!doc)
        return 0;
    QString error;
    // An exception from Save becomes the traced error, so the caller only ever sees 0.
    try {
        if (doc.Save(path, &error))
            return 1;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    TraceCall(__FILE__, __LINE__, "SaveXmlFile %s: %s", path, error);
    return 0;
}

port::XmlNode SelectSingleNode(QStringView xpath, const port::XmlNode& context)
{
    port::XmlNodeList nodes = Select(xpath, context);
    return nodes.empty() ? port::XmlNode() : nodes.front();
}

port::XmlNodeList SelectNodes(QStringView xpath, const port::XmlNode& context)
{
    return Select(xpath, context);
}

port::XmlNode SelectFirstNode(QStringView xpath, const port::XmlNode& context)
{
    return SelectSingleNode(xpath, context);
}

int GetNodeText(const port::XmlNode& node, QString& text)
{
    // text is cleared first, so a null node leaves it empty and returns 0.
    text.clear();
    if (!node)
        return 0;
    text = node.Text();
    return 1;
}

int GetNodeXml(const port::XmlNode& node, QString& text)
{
    // Returns 1 even for a null node, with text empty.
    text = GetNodeXmlString(node);
    return 1;
}

QString GetNodeXmlString(const port::XmlNode& node)
{
    return node ? node.Xml() : QString();
}

int GetNodeInt(const port::XmlNode& node, int defaultValue)
{
    QString text;
    // A missing node or empty text gives defaultValue, but text without leading digits, such as
    // "abc", gives 0 through LeadingInt.
    if (!GetNodeText(node, text) || text.isEmpty())
        return defaultValue;
    return LeadingInt(text);
}

int GetXPathText(const port::XmlNode& context, QStringView xpath, QString& text)
{
    return GetNodeText(SelectSingleNode(xpath, context), text);
}

QString GetXPathTextDef(const port::XmlNode& context, QStringView xpath, const QString& defaultText)
{
    QString text;
    // A node that is found but has empty text yields the empty text, not defaultText.
    return GetNodeText(SelectSingleNode(xpath, context), text) ? text : defaultText;
}

int GetXPathInt(const port::XmlNode& context, QStringView xpath, int defaultValue)
{
    return GetNodeInt(SelectSingleNode(xpath, context), defaultValue);
}

int AppendIndentation(const port::XmlNode& node, bool lineBreak, int tabs)
{
    RequireNode(node);
    // A document that already has a child gets no text node, and 0 is returned.
    if (IsDocument(node) && node.HasChildNodes())
        return 0;
    QString text = lineBreak ? QString::fromUtf16(XML_INDENT_LINE_BREAK) : QString();
    // Negative tabs count as none; lineBreak with tabs 2 appends "\r\n\t\t".
    text += QString(std::max(tabs, 0), QChar(XML_INDENT_TAB));
    node.AppendChild(node.OwnerDocument().CreateTextNode(text));
    return 1;
}

int CopyXmlChildren(const port::XmlNode& target, const port::XmlNode& source, int depth)
{
    RequireNode(target);
    RequireNode(source);
    if (IsDocument(target) && target.HasChildNodes())
        return 0;
    // If source is target or one of its ancestors, the copy would walk into its own output, so it
    // throws instead.
    for (port::XmlNode up = target; up; up = up.Parent())
        if (up == source)
            throw port::XmlError(E_FAIL, "cannot copy a node into itself");
    const port::XmlDocument creator = target.OwnerDocument();
    for (const port::XmlNode& child : source.ChildNodes()) {
        const port::XmlNode copy = CopyShallow(creator, child);
        if (!copy)
            continue;
        // Only element children get a line break and depth tabs before them. With depth 1, a top
        // element gets one tab and its element children get two.
        if (child.Type() == port::XmlNodeType::Element)
            AppendIndentation(target, true, depth);
        target.AppendChild(copy);
        // The copy is attached before recursing, and the recursive result is ignored; 1 is
        // returned even when every child was skipped.
        CopyXmlChildren(copy, child, depth + 1);
    }
    return 1;
}

int AppendXmlFragment(const port::XmlNode& target, QStringView xml)
{
    RequireNode(target);
    const port::XmlDocument parsed = LoadXmlString(xml);
    if (!parsed)
        return 0;
    return CopyXmlChildren(target, parsed, 1);
}

int InsertXmlFragmentBefore(const port::XmlNode& reference, QStringView xml)
{
    RequireNode(reference);
    const port::XmlNode parent = reference.Parent();
    // No parent, a fragment that does not parse, or a first node that cannot be copied all return
    // 1 with nothing inserted; only a document parent returns 0.
    if (!parent)
        return 1;
    if (IsDocument(parent))
        return 0;
    const port::XmlDocument parsed = LoadXmlString(xml);
    if (!parsed)
        return 1;
    // Only the fragment's first top-level node is inserted, with no indentation before it; its
    // children get depth 1.
    const port::XmlNode root = parsed.FirstChild();
    const port::XmlNode copy = root ? CopyShallow(parent.OwnerDocument(), root) : port::XmlNode();
    if (!copy)
        return 1;
    parent.InsertBefore(copy, reference);
    CopyXmlChildren(copy, root, 1);
    return 1;
}

int RemoveChildByXPath(const port::XmlNode& node, QStringView xpath)
{
    RequireNode(node);
    // Only the first match is removed, and 1 is returned whether or not anything matched.
    if (const port::XmlNode match = SelectSingleNode(xpath, node))
        node.RemoveChild(match);
    return 1;
}

int SetChildText(const port::XmlNode& node, const QString& name, const QString& text)
{
    // Only text passes through XmlEscape; name goes into the markup as it stands and also serves
    // as the XPath of the child replaced.
    return ReplaceChild(node, name, port::Format("<%s>%s</%s>", name, XmlEscape(text), name));
}

int SetChildInt(const port::XmlNode& node, const QString& name, std::int32_t value)
{
    // Example: name "Count" and value 42 give "<Count>42</Count>", which replaces the first Count
    // match and is appended after "\r\n\t".
    return ReplaceChild(node, name, port::Format("<%s>%d</%s>", name, value, name));
}
