/*
 * Sends a request envelope to a web service as URL-encoded form data through the CHttpWrap made by
 * Init, and reads capability documents with a separate one-off GET. Post turns the envelope's XML
 * into form fields with BuildFormData, which walks the elements recursively. SetAbortCheck and
 * Init may come in either order, since each passes the stored check to the wrapper once it exists.
 */
#include "client/platform/WebClt.h"

#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "client/platform/TraceMask.h"
#include "port/Ansi.h"

namespace {

constexpr char kNotInitialised[] = "The web client has no connection";

} // namespace

CWebClt::CWebClt() = default;
CWebClt::~CWebClt() = default;

int CWebClt::Init()
{
    // Calling Init again replaces the wrapper. An abort check set before Init reaches the new
    // wrapper here.
    m_pHttpWrap = std::make_unique<CHttpWrap>();
    if (m_abortCheck)
        m_pHttpWrap->SetAbortCheck(m_abortCheck);
    return 0;
}

void CWebClt::SetAbortCheck(std::function<bool()> abortCheck)
{
    m_abortCheck = std::move(abortCheck);
    if (m_pHttpWrap)
        m_pHttpWrap->SetAbortCheck(m_abortCheck);
}

bool CWebClt::Post(const QString& address, const QString& envelope, QString& reply)
{
    std::string form;
    // When the envelope does not parse, form stays empty and an empty body is still posted.
    if (const port::XmlDocument doc = LoadXmlString(envelope)) {
        form = BuildFormData(doc);
        if (IsTraceLevelOn(TRACELVL_NETWORK))
            TraceCallLevel(TRACELVL_NETWORK, __FILE__, __LINE__, "Post data\r\n%s", MaskFormData(port::FromAnsi(form)));
    }
    // Without Init, Post fails with the fixed text and leaves reply untouched.
    if (!m_pHttpWrap) {
        m_strErrorText = QString::fromLatin1(kNotInitialised);
        return false;
    }
    const bool ok = m_pHttpWrap->Post(address, form.data(), static_cast<std::int32_t>(form.size()), reply);
    if (!ok)
        m_strErrorText = m_pHttpWrap->GetErrorText();
    return ok;
}

bool CWebClt::GetServiceString(const QString& address, QString& text)
{
    // This wrapper is used for this call only, so GetServiceString works without Init and does not
    // touch Post's wrapper or its error text.
    CHttpWrap wrap;
    if (m_abortCheck)
        wrap.SetAbortCheck(m_abortCheck);
    if (wrap.Request(HTTPWRAP_REQUEST_GET, address, nullptr, 0, text) != HTTPWRAP_OK)
        return false;
    const port::XmlDocument doc = LoadXmlString(text);
    // A service that declares a default namespace on "string" still names it "string".
    if (const port::XmlNode string = doc ? SelectSingleNode(u"/*[local-name()='string']", doc) : port::XmlNode())
        GetNodeText(string, text);
    return true;
}

std::string CWebClt::BuildFormData(const port::XmlNode& node)
{
    std::string form;
    if (!node)
        return form;
    const std::string name = port::ToAnsi(node.Name());
    // Attributes, comments and other node kinds add nothing. For example,
    // <h><id>7</id><cmd>go</cmd></h> gives "id=7&cmd=go&".
    for (const port::XmlNode& child : node.ChildNodes()) {
        switch (child.Type()) {
        case port::XmlNodeType::Element:
            form += BuildFormData(child);
            break;
        case port::XmlNodeType::Text:
        case port::XmlNodeType::CData:
            form += name;
            form += '=';
            form += UrlEncode(port::ToAnsi(child.Text()));
            form += '&';
            break;
        default:
            break;
        }
    }
    return form;
}
