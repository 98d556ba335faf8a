/*
 * XsltTransform applies a stylesheet to a document or element and returns the result as a string.
 * InitXslt runs once and installs a message collector and a loader that admits only local files,
 * parsed by ParseRaw. While a transformation runs, ErrorCapture sends libxml2's generic messages
 * on the thread to the thread-local t_errors, and TakeErrors turns them into the error text. The
 * stylesheet and the source are copied before use, file writes, directory creation and network
 * access are forbidden, and the result is written as UTF-8 into a QByteArray.
 */
#include "port/XmlXslt.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include <QUrl>

#include <libxml/xmlIO.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include "port/XmlDomImpl.h"

namespace port {

namespace {

using xml_detail::Access;
using xml_detail::SetError;

// Messages of libxml2 and libxslt beyond this are dropped.
constexpr qsizetype kMaxErrorText = 4096;
// A longer message is truncated by vsnprintf to this buffer.
constexpr int kErrorLineBytes = 1024;

// Thread-local, so transformations on different threads keep their messages apart.
thread_local QString t_errors;

void CollectError(void*, const char* format, ...)
{
    // Once the limit is reached, further messages are dropped; the last one appended can carry the
    // total past it by up to one line.
    if (t_errors.size() >= kMaxErrorText)
        return;
    char line[kErrorLineBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    t_errors += QString::fromUtf8(line);
}

// Reading also clears the collector; the fallback is used when nothing was collected.
QString TakeErrors(const char* fallback)
{
    QString text = t_errors.trimmed();
    t_errors.clear();
    return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

// Imports, includes and document(): local files only, parsed with the layer's rules.
xmlDocPtr LoadLocal(const xmlChar* uri, xmlDictPtr dict, int, void*, xsltLoadType)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(uri));
    const QUrl url(text);
    QString path;
    // file: URLs become local paths and text without a scheme is used as a path; any other scheme
    // is refused with a message.
    if (url.isLocalFile())
        path = url.toLocalFile();
    else if (url.scheme().isEmpty())
        path = text;
    if (path.isEmpty()) {
        t_errors += QStringLiteral("refused to load %1\n").arg(text);
        return nullptr;
    }
    QString error;
    const auto bytes = xml_detail::ReadLocalFile(path, &error);
    // Passing dict makes the loaded document use the dictionary the caller supplies; with no
    // forced encoding, the file's BOM and declaration decide.
    xmlDocPtr doc = bytes ? xml_detail::ParseRaw(*bytes, reinterpret_cast<const char*>(uri), nullptr, dict, &error) : nullptr;
    if (!doc)
        t_errors += error + QLatin1Char('\n');
    return doc;
}

void InitXslt()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xml_detail::InitLibrary();
        xsltInit();
        // The generic handler and the loader are set once for the whole process, covering every
        // import, include and document() call.
        xsltSetGenericErrorFunc(nullptr, CollectError);
        xsltSetLoaderFunc(LoadLocal);
    });
}

struct StylesheetDeleter {
    void operator()(xsltStylesheetPtr style) const { xsltFreeStylesheet(style); }
};
struct DocDeleter {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct ContextDeleter {
    void operator()(xsltTransformContextPtr context) const { xsltFreeTransformContext(context); }
};
struct SecurityDeleter {
    void operator()(xsltSecurityPrefsPtr prefs) const { xsltFreeSecurityPrefs(prefs); }
};
struct OutputDeleter {
    void operator()(xmlOutputBufferPtr output) const { xmlOutputBufferClose(output); }
};

// libxml2's own messages on this thread go to the collector while a transformation runs.
class ErrorCapture final {
public:
    // The previous generic handler and context are saved so the destructor can restore them on
    // every exit path.
    ErrorCapture() : m_context(xmlGenericErrorContext), m_handler(xmlGenericError)
    {
        t_errors.clear();
        xmlSetGenericErrorFunc(nullptr, CollectError);
    }
    ~ErrorCapture() { xmlSetGenericErrorFunc(m_context, m_handler); }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

private:
    void* m_context;
    xmlGenericErrorFunc m_handler;
};

// A private copy: the transformation keeps its own bookkeeping in the source tree.
std::unique_ptr<xmlDoc, DocDeleter> CopySource(const XmlNode& source)
{
    xmlNodePtr node = Access::Raw(source);
    // A document is copied whole; an element is copied deep as the root of a new document; any
    // other node type yields null.
    if (node->type == XML_DOCUMENT_NODE)
        return std::unique_ptr<xmlDoc, DocDeleter>(xmlCopyDoc(reinterpret_cast<xmlDocPtr>(node), 1));
    if (node->type != XML_ELEMENT_NODE)
        return nullptr;
    std::unique_ptr<xmlDoc, DocDeleter> doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    if (!doc)
        return nullptr;
    xmlNodePtr copy = xmlDocCopyNode(node, doc.get(), 1);
    if (!copy)
        return nullptr;
    xmlDocSetRootElement(doc.get(), copy);
    return doc;
}

int AppendBytes(void* context, const char* data, int size)
{
    static_cast<QByteArray*>(context)->append(data, size);
    // Returning the full size tells libxml2 every byte was taken.
    return size;
}

} // namespace

std::optional<QString> XsltTransform(const XmlNode& source, const XmlDocument& stylesheet, QString* error)
{
    if (!source || !stylesheet) {
        SetError(error, QStringLiteral("no source or no stylesheet"));
        return std::nullopt;
    }
    InitXslt();
    ErrorCapture capture;

    // xsltParseStylesheetDoc takes over the document it compiles, so a copy keeps the caller's
    // stylesheet untouched.
    xmlDocPtr styleCopy = xmlCopyDoc(reinterpret_cast<xmlDocPtr>(Access::Raw(stylesheet)), 1);
    if (!styleCopy) {
        SetError(error, QStringLiteral("out of memory"));
        return std::nullopt;
    }
    // The stylesheet owns its document once compiled; on failure it is still ours.
    std::unique_ptr<xsltStylesheet, StylesheetDeleter> style(xsltParseStylesheetDoc(styleCopy));
    if (!style) {
        xmlFreeDoc(styleCopy);
        SetError(error, TakeErrors("the stylesheet does not compile"));
        return std::nullopt;
    }
    auto input = CopySource(source);
    if (!input) {
        SetError(error, QStringLiteral("the source is neither a document nor an element"));
        return std::nullopt;
    }
    std::unique_ptr<xsltSecurityPrefs, SecurityDeleter> security(xsltNewSecurityPrefs());
    std::unique_ptr<xsltTransformContext, ContextDeleter> context(xsltNewTransformContext(style.get(), input.get()));
    if (!security || !context) {
        SetError(error, QStringLiteral("out of memory"));
        return std::nullopt;
    }
    // Reading local files stays allowed, and it goes through LoadLocal.
    for (const auto what : {XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY, XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
        xsltSetSecurityPrefs(security.get(), what, xsltSecurityForbid);
    xsltSetCtxtSecurityPrefs(security.get(), context.get());
    xsltSetTransformErrorFunc(context.get(), nullptr, CollectError);

    std::unique_ptr<xmlDoc, DocDeleter> result(xsltApplyStylesheetUser(style.get(), input.get(), nullptr, nullptr, nullptr, context.get()));
    // The state check rejects runs that stopped with an error yet still produced a document.
    if (!result || context->state != XSLT_STATE_OK) {
        SetError(error, TakeErrors("the transformation failed"));
        return std::nullopt;
    }
    // Written as UTF-8 whatever encoding the stylesheet names: the result is a wide string.
    QByteArray bytes;
    std::unique_ptr<xmlOutputBuffer, OutputDeleter> output(
        xmlOutputBufferCreateIO(AppendBytes, nullptr, &bytes, xmlFindCharEncodingHandler("UTF-8")));
    // The flush pushes the encoded output still held in libxml2's buffer into bytes before the
    // result is read.
    if (!output || xsltSaveResultTo(output.get(), result.get(), style.get()) < 0 || xmlOutputBufferFlush(output.get()) < 0) {
        SetError(error, TakeErrors("the result cannot be written"));
        return std::nullopt;
    }
    // Closing the buffer before the conversion, and clearing the collector, keeps messages from a
    // successful run out of the next call.
    output.reset();
    t_errors.clear();
    return QString::fromUtf8(bytes);
}

} // namespace port
