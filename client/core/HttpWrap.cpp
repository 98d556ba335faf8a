/*
 * Sends single HTTP GET or POST requests through libcurl and reports a result code with error
 * text. Run checks the URL and request type and calls Send. While a proxy answers 407, it asks the
 * installed credentials hook and sends again. It follows at most one allowed 301/302/303 and hands
 * a 200 response to a body reader that decodes text or copies bytes. Send resets and configures
 * the session's one easy handle on every call and drives it through the multi handle, so the abort
 * flag is checked between waits. Every exception is caught in Run and turned into m_nResultCode
 * and m_strErrorText.
 */
#include "client/core/HttpWrap.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <QByteArray>

#include <curl/curl.h>

#include "client/core/HttpCharset.h"
#include "client/core/ThreadBase.h"
#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "port/Ansi.h"
#include "port/Format.h"

namespace {

// Protocols the transfer may use at all; CURLOPT_REDIR_PROTOCOLS_STR narrows redirects further to
// plain http.
constexpr char PROTOCOLS_ALLOWED[] = "http,https";
constexpr char PROTOCOL_HTTP[] = "http";
constexpr char PROTOCOL_HTTPS[] = "https";
constexpr char HEADER_NO_EXPECT[] = "Expect:"; // no "Expect: 100-continue" before the body
constexpr char HEADER_LOCATION[] = "location";
constexpr char HEADER_CONTENT_TYPE[] = "content-type";
constexpr char HEADER_PROXY_AUTHENTICATE[] = "proxy-authenticate";
constexpr char STATUS_LINE_PREFIX[] = "HTTP/";
constexpr char REALM_PARAMETER[] = "realm=";
constexpr long LOW_SPEED_LIMIT_BYTES = 1; // less than this per second counts as a stall
constexpr int MS_PER_SECOND = 1000;
constexpr long STATUS_MOVED_PERMANENTLY = 301;
constexpr long STATUS_FOUND = 302;
constexpr long STATUS_SEE_OTHER = 303;

struct St_StatusText {
    int code;
    const char16_t* text;
};

// Searched linearly by code in GetErrorMessage. It holds HTTP statuses and the wrapper's own error
// codes; any code not listed uses STATUS_TEXT_OTHER.
constexpr std::array STATUS_TEXTS = {
    St_StatusText{401, u"Http Request error, access denied code(%d)"},
    St_StatusText{402, u"Http Request error, payment required code(%d)"},
    St_StatusText{403, u"Http Request error, request forbidden code(%d)"},
    St_StatusText{404, u"Http Request error, object not found code(%d)"},
    St_StatusText{405, u"Http Request error, method is not allowed code(%d)"},
    St_StatusText{407, u"Http Request error, proxy authentication required code(%d)"},
    St_StatusText{408, u"Http Request error, server timed out waiting for request code(%d)"},
    St_StatusText{500, u"Http Request error, internal server error code(%d)"},
    St_StatusText{501, u"Http Request error, required not supported code(%d)"},
    St_StatusText{HTTPWRAP_E_CHARSET, u"Charset error, Unknown charset, it is not gb2312 or utf-8"},
    St_StatusText{HTTPWRAP_E_CHARSET_TRANSLATE, u"Charset translate error"},
    St_StatusText{HTTPWRAP_E_DATA, u"Data error, Response data is not a text format"},
    St_StatusText{HTTPWRAP_E_TOO_LARGE, u"Data error, Response data is too large"},
    St_StatusText{HTTPWRAP_E_REQUESTTYPE, u"Request Type error, It is not GET or POST"},
    St_StatusText{HTTPWRAP_E_REDIRECT, u"Redirect URL error, It is not valid URL"},
    St_StatusText{HTTPWRAP_E_URL, u"URL error, Error: can only use URLs beginning with http://"},
};
constexpr char16_t STATUS_TEXT_OTHER[] = u"Http Request error, return code is %d";

// A failure of the transfer itself (connection, time-out, TLS, abort): result -3 with this text.
class CInternetFailure final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// These deleters let unique_ptr release each libcurl handle type with its matching cleanup call.
struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;

// curl_global_init is process-wide rather than per handle; call_once makes the first CHttpWrap
// constructed on any thread run it exactly once.
void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// All CHttpWrap instances on all threads share the proxy credentials hook. The mutex guards
// installing and reading it, and GetProxyHook returns a copy, so the hook runs without the lock
// held.
std::mutex g_hookMutex;
ProxyCredentialsHook g_proxyHook;

ProxyCredentialsHook GetProxyHook()
{
    std::lock_guard lock(g_hookMutex);
    return g_proxyHook;
}

// Returns one component of a parsed URL, or an empty string when libcurl has no such part. The
// text libcurl allocates is released with curl_free.
std::string UrlPart(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text)
        return {};
    std::string result(text);
    curl_free(text);
    return result;
}

struct St_SplitUrl {
    std::string url; // without user name and password
    std::string scheme;
    std::string host;
    std::string port;
};

// Splits an absolute http or https URL; nothing for anything else.
std::optional<St_SplitUrl> SplitUrl(const std::string& text)
{
    // With flags 0, and without CURLU_DEFAULT_SCHEME or CURLU_GUESS_SCHEME, input that lacks a
    // scheme is rejected. Only absolute URLs get past this point.
    CurlUrlPtr url(curl_url());
    if (!url || text.empty() || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    St_SplitUrl split;
    split.scheme = UrlPart(url.get(), CURLUPART_SCHEME);
    if (split.scheme != PROTOCOL_HTTP && split.scheme != PROTOCOL_HTTPS)
        return std::nullopt;
    split.host = UrlPart(url.get(), CURLUPART_HOST);
    if (split.host.empty())
        return std::nullopt;
    char* port = nullptr;
    if (curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
        split.port = port;
        curl_free(port);
    }
    // The connection is opened without a user name or password.
    curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    // This rebuilt URL, without user or password, is what Send connects to.
    split.url = UrlPart(url.get(), CURLUPART_URL);
    if (split.url.empty())
        return std::nullopt;
    return split;
}

// Only to http, never down from https, and a POST (with its body) only to where it was sent.
bool IsFollowable(int requestType, const St_SplitUrl& from, const St_SplitUrl& to)
{
    // Both ends must be plain http. A request that started on https is never redirected, and an
    // http one is never sent on to https.
    if (to.scheme != PROTOCOL_HTTP || from.scheme != PROTOCOL_HTTP)
        return false;
    return requestType != HTTPWRAP_REQUEST_POST
        || (QString::fromStdString(to.host).compare(QString::fromStdString(from.host), Qt::CaseInsensitive) == 0
            && to.port == from.port);
}

// The value of the first header line with this name (lower case), without its line end.
std::optional<QString> FindHeader(const QString& rawHeaders, QLatin1StringView name)
{
    // The status line has no ':' and is skipped. Only the first matching line counts, so a
    // repeated header yields its first value.
    for (QStringView line : QStringView(rawHeaders).tokenize(u"\r\n", Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0 || line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        return line.mid(colon + 1).trimmed().toString();
    }
    return std::nullopt;
}

// The scheme the proxy asked for, so that the credentials go with the first try.
unsigned long AuthSchemeOf(const QString& challenge)
{
    const struct {
        const char* name;
        unsigned long scheme;
    } schemes[] = {
        {"Basic", CURLAUTH_BASIC},
        {"Digest", CURLAUTH_DIGEST},
        {"NTLM", CURLAUTH_NTLM},
        {"Negotiate", CURLAUTH_NEGOTIATE},
    };
    // The scheme is the text before the first space: 'Digest realm="x"' gives "Digest". With no
    // space, indexOf is -1 and left(-1) keeps the whole string, so a bare "NTLM" still matches.
    const QStringView name = QStringView(challenge).left(challenge.indexOf(u' '));
    for (const auto& entry : schemes) {
        if (name.compare(QLatin1StringView(entry.name), Qt::CaseInsensitive) == 0)
            return entry.scheme;
    }
    // An empty or unknown challenge leaves the choice to libcurl. With CURLAUTH_ANY it first
    // probes the proxy to learn the method.
    return CURLAUTH_ANY;
}

QString RealmOf(const QString& challenge)
{
    // 'Basic realm="corp proxy"' gives "corp proxy". An unquoted 'realm=corp, x=1' gives "corp". A
    // quoted value with no closing quote runs to the end of the challenge.
    const qsizetype at = challenge.indexOf(QLatin1StringView(REALM_PARAMETER), 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    // Steps past the 6 characters of "realm=", excluding the terminator of the array.
    QStringView value = QStringView(challenge).mid(at + qsizetype(sizeof(REALM_PARAMETER) - 1));
    if (value.startsWith(u'"')) {
        value = value.mid(1);
        return value.left(value.indexOf(u'"')).toString();
    }
    return value.left(value.indexOf(u',')).trimmed().toString();
}

// Keeps every stored error text at most HTTPWRAP_ERROR_TEXT_MAX characters long.
QString Truncated(QString text)
{
    if (text.size() > HTTPWRAP_ERROR_TEXT_MAX)
        text.truncate(HTTPWRAP_ERROR_TEXT_MAX);
    return text;
}

} // namespace

// The code is the only argument, filling the %d of the chosen format.
QString CHttpException::GetErrorMessage() const
{
    const auto known = std::find_if(STATUS_TEXTS.begin(), STATUS_TEXTS.end(),
                                    [this](const St_StatusText& entry) { return entry.code == m_nErrorCode; });
    const char16_t* format = known != STATUS_TEXTS.end() ? known->text : STATUS_TEXT_OTHER;
    const port::FormatArg args[] = {m_nErrorCode};
    return port::FormatV(QStringView(format), args);
}

// Both URLs must split as absolute http or https URLs; then the same rule applies that Run uses
// for its own redirect.
bool IsFollowableRedirect(int requestType, const QString& from, const QString& to)
{
    const std::optional<St_SplitUrl> source = SplitUrl(from.toStdString());
    const std::optional<St_SplitUrl> target = SplitUrl(to.toStdString());
    return source && target && IsFollowable(requestType, *source, *target);
}

// Replaces any earlier hook. An empty hook makes Run stop at a proxy's 407 without prompting.
void SetProxyCredentialsHook(ProxyCredentialsHook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_proxyHook = std::move(hook);
}

// The internet session: one easy handle and the connection cache of its multi handle.
struct CHttpWrap::Session {
    std::unique_ptr<CURLM, CurlMultiDeleter> multi;
    std::unique_ptr<CURL, CurlEasyDeleter> easy;
    std::optional<St_ProxyCredentials> proxyCredentials; // what the user gave last, kept for the session
    // Taken from the latest Proxy-Authenticate challenge in Run; passed to libcurl only together
    // with credentials.
    unsigned long proxyAuthScheme = CURLAUTH_ANY;
};

// Filled by the callbacks during one Send. rawHeaders is decoded from headerBytes only after the
// transfer ends.
struct CHttpWrap::Response {
    long status = 0;
    QString rawHeaders; // status line and header lines of the last response, CR LF separated
    std::string headerBytes;
    // Set by the blank line that ends a header block; a non-200 status counts only once this is
    // true.
    bool headersComplete = false;
    std::string body;
    // Set by OnBody when the cap is hit, so that the resulting write error is reported as too
    // large.
    bool bodyTooLarge = false;
    std::string proxy; // address of the peer that answered
    bool viaProxy = false; // the request went to a proxy (absolute target or CONNECT)
};

namespace {

using CHttpWrapResponse = CHttpWrap::Response;
constexpr std::string_view HEADER_END = "\r\n";

// libcurl calls this once per header line, CR LF included. Returning the full size keeps the
// transfer going.
size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto& response = *static_cast<CHttpWrapResponse*>(user);
    const std::string_view line(data, size * count);
    // Each new status line (interim replies, proxy challenges) starts a new set.
    if (line.starts_with(STATUS_LINE_PREFIX)) {
        response.headerBytes.clear();
        response.body.clear();
        response.headersComplete = false;
    }
    response.headerBytes.append(line);
    // Only the bare CR LF line, the end of a header block, marks the headers complete.
    if (line == HEADER_END)
        response.headersComplete = true;
    return size * count;
}

// Sees the request lines that libcurl sends: to a proxy the target is a whole URL, or the
// request is a CONNECT; to the server itself it is a path.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    // Only outgoing header data is looked at; a debug callback must return 0.
    if (type != CURLINFO_HEADER_OUT)
        return 0;
    const std::string_view head(data, size);
    const std::string_view requestLine = head.substr(0, head.find(HEADER_END));
    const std::size_t space = requestLine.find(' ');
    if (space == std::string_view::npos)
        return 0;
    const QString target = QString::fromLatin1(requestLine.substr(space + 1));
    if (requestLine.starts_with("CONNECT ") || target.startsWith(QLatin1StringView("http://"), Qt::CaseInsensitive)
        || target.startsWith(QLatin1StringView("https://"), Qt::CaseInsensitive))
        static_cast<CHttpWrapResponse*>(user)->viaProxy = true;
    return 0;
}

// Returning fewer bytes than given makes libcurl end the transfer with a write error. Send checks
// bodyTooLarge before that error.
size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto& response = *static_cast<CHttpWrapResponse*>(user);
    const size_t bytes = size * count;
    // With a cap of N bytes, a chunk that would bring the total past N is dropped whole.
    if (response.body.size() + bytes > HTTPWRAP_MAX_BODY_BYTES) {
        response.bodyTooLarge = true;
        return 0; // ends the transfer
    }
    response.body.append(data, bytes);
    return bytes;
}

} // namespace

// Either handle may be null after this; Send checks both and throws CInternetFailure with the init
// error text.
CHttpWrap::CHttpWrap() : m_session(std::make_unique<Session>())
{
    InitCurlOnce();
    m_session->multi.reset(curl_multi_init());
    m_session->easy.reset(curl_easy_init());
}

CHttpWrap::~CHttpWrap() = default;

// True only for a decoded 200 response; the code and GetErrorText give the reason otherwise.
bool CHttpWrap::Post(const QString& url, const char* data, std::int32_t length, QString& text)
{
    return Request(HTTPWRAP_REQUEST_POST, url, data, length, text) == HTTPWRAP_OK;
}

QString CHttpWrap::GetErrorText() const
{
    return m_strErrorText;
}

int CHttpWrap::Request(int requestType, const QString& url, const char* data, std::int32_t length, QString& text,
                       QString* headerText)
{
    // A decoding failure is thrown, so Run's catch turns it into the result code.
    // DecodeResponseText has already cleared text by then.
    return Run(requestType, url, data, length, headerText, [&text](const Response& response) {
        const QString contentType = FindHeader(response.rawHeaders, QLatin1StringView(HEADER_CONTENT_TYPE)).value_or(QString());
        const int result = DecodeResponseText(GetContentTypeCharset(contentType), response.body, text);
        if (result != HTTPWRAP_OK)
            throw CHttpException(result);
    });
}

int CHttpWrap::RequestBytes(int requestType, const QString& url, const char* data, std::int32_t length,
                            std::string& body, QString* headerText)
{
    // The body is copied as raw bytes, with no charset check.
    return Run(requestType, url, data, length, headerText,
               [&body](const Response& response) { body = response.body; });
}

int CHttpWrap::Run(int requestType, const QString& url, const char* data, std::int32_t length, QString* headerText,
                   const std::function<void(const Response&)>& readBody)
{
    // Reset first, so a code is left over only from this call.
    m_nResultCode = HTTPWRAP_OK;
    QString tracedUrl; // the URL is not traced before it splits
    try {
        const std::optional<St_SplitUrl> split = SplitUrl(url.toStdString());
        if (!split)
            throw CHttpException(HTTPWRAP_E_URL);
        tracedUrl = UrlForTrace(url);
        if (requestType != HTTPWRAP_REQUEST_POST && requestType != HTTPWRAP_REQUEST_GET)
            throw CHttpException(HTTPWRAP_E_REQUESTTYPE);
        // std::invalid_argument reaches the catch-all below and becomes HTTPWRAP_E_UNKNOWN.
        if (length < 0 || (length > 0 && !data))
            throw std::invalid_argument("request data");
        // A GET never sends a body, even when data is given. A POST with length 0 sends an empty
        // body.
        const std::string_view body = requestType == HTTPWRAP_REQUEST_POST && length > 0
            ? std::string_view(data, static_cast<std::size_t>(length))
            : std::string_view();

        Response response = Send(requestType, split->url, body);

        // A proxy that wants credentials: ask as long as the user gives some and it still refuses.
        // Only a proxy's 407 opens the prompt; a server that answers 407 itself gets no credentials.
        while (response.status == HTTPWRAP_STATUS_PROXY_AUTH && response.viaProxy && !AbortRequested()) {
            const ProxyCredentialsHook hook = GetProxyHook();
            if (!hook)
                break;
            const QString realm = RealmOf(
                FindHeader(response.rawHeaders, QLatin1StringView(HEADER_PROXY_AUTHENTICATE)).value_or(QString()));
            // The peer address, the proxy's ip:port when one is used, and the realm are what the
            // hook gets to show the user.
            std::optional<St_ProxyCredentials> credentials = hook(QString::fromStdString(response.proxy), realm);
            if (!credentials)
                break;
            m_session->proxyCredentials = std::move(credentials);
            // Read from the current refusal, so a proxy that changes its method is answered with
            // the new one.
            m_session->proxyAuthScheme = AuthSchemeOf(
                FindHeader(response.rawHeaders, QLatin1StringView(HEADER_PROXY_AUTHENTICATE)).value_or(QString()));
            response = Send(requestType, split->url, body);
        }

        // Only one redirect is followed. A second 3xx from the target fails below as a plain
        // status; 302 gives "Http Request error, return code is 302".
        if (response.status == STATUS_MOVED_PERMANENTLY || response.status == STATUS_FOUND
            || response.status == STATUS_SEE_OTHER) {
            const std::optional<QString> location = FindHeader(response.rawHeaders, QLatin1StringView(HEADER_LOCATION));
            if (!location || location->isEmpty())
                throw CHttpException(HTTPWRAP_E_REDIRECT);
            const std::optional<St_SplitUrl> target = SplitUrl(location->toStdString());
            if (!target || !IsFollowable(requestType, *split, *target))
                throw CHttpException(HTTPWRAP_E_REDIRECT);
            TraceCallLevel(TRACELVL_NETWORK, __FILE__, __LINE__, "Http redirect %s", UrlForTrace(*location));
            // The method and body are kept, so a POST stays a POST even after a 303.
            response = Send(requestType, target->url, body);
        }

        // The headers are handed out before the status check, so a caller sees them for a 404 as
        // well.
        if (headerText)
            *headerText = response.rawHeaders;
        // 404, for example, becomes result 404 with the text "object not found code(404)".
        if (response.status != HTTPWRAP_STATUS_OK)
            throw CHttpException(static_cast<int>(response.status));
        readBody(response);
    } catch (const CHttpException& e) {
        m_nResultCode = e.GetErrorCode();
        m_strErrorText = Truncated(e.GetErrorMessage());
    } catch (const CInternetFailure& e) {
        m_nResultCode = HTTPWRAP_E_INTERNET;
        m_strErrorText = Truncated(QString::fromUtf8(e.what()));
    } catch (...) {
        m_nResultCode = HTTPWRAP_E_UNKNOWN;
        m_strErrorText = QString::fromUtf16(HTTPWRAP_TEXT_UNKNOWN);
    }
    if (m_nResultCode == HTTPWRAP_OK)
        TraceCallLevel(TRACELVL_NETWORK, __FILE__, __LINE__, "Http request %s result %d", tracedUrl, m_nResultCode);
    else
        TraceCallLevel(TRACELVL_NETWORK, __FILE__, __LINE__, "Http request %s result %d: %s", tracedUrl, m_nResultCode,
                       m_strErrorText);
    return m_nResultCode;
}

CHttpWrap::Response CHttpWrap::Send(int requestType, const std::string& url, std::string_view data)
{
    CURL* easy = m_session->easy.get();
    CURLM* multi = m_session->multi.get();
    if (!easy || !multi)
        throw CInternetFailure(curl_easy_strerror(CURLE_FAILED_INIT));
    // curl_easy_reset drops every option from the previous Send, including callbacks and proxy
    // credentials. It keeps live connections and caches, so all options are set again below.
    curl_easy_reset(easy);

    Response response;
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};

    curl_slist* headerList = nullptr;
    for (const char* header : {HTTPWRAP_HEADER_ACCEPT, HTTPWRAP_HEADER_PROXY_CONNECTION, HTTPWRAP_HEADER_CONNECTION})
        headerList = curl_slist_append(headerList, header);
    if (requestType == HTTPWRAP_REQUEST_POST) {
        headerList = curl_slist_append(headerList, HTTPWRAP_HEADER_FORM);
        headerList = curl_slist_append(headerList, HEADER_NO_EXPECT);
    }
    const std::unique_ptr<curl_slist, CurlSlistDeleter> headers(headerList);
    // A null list means the first append failed.
    if (!headers)
        throw std::bad_alloc();

    // The stall window is the larger time-out rounded up to seconds. 30000 and 45500 ms give
    // (45500 + 999) / 1000 = 46 s, and both at 0 give the minimum of 1 s.
    const long lowSpeedSeconds =
        std::max(1L, static_cast<long>((std::max(m_timeouts.sendMs, m_timeouts.receiveMs) + MS_PER_SECOND - 1) / MS_PER_SECOND));
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, PROTOCOLS_ALLOWED);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, PROTOCOL_HTTP);
    // libcurl never follows a Location itself; Run decides whether a redirect is allowed.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, HTTPWRAP_USER_AGENT);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    // Keeps libcurl from using signals for time-outs, which matters because requests run on worker
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_timeouts.connectMs));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_LIMIT_BYTES);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds);
    // The CONNECT reply never reaches OnHeader. A refused tunnel is therefore detected through
    // CURLINFO_HTTP_CONNECTCODE below.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &OnDebug);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &response);
    // The debug callback is called only with verbose on, and it takes the output, so nothing goes
    // to stderr.
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer.data());
    if (requestType == HTTPWRAP_REQUEST_POST) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
        // libcurl does not copy POSTFIELDS; data stays valid because Send returns only after the
        // transfer ends.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data.data());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    // The proxy comes from the environment (http_proxy, https_proxy, no_proxy).
    std::string proxyUser;
    std::string proxyPassword;
    // libcurl copies string options, so the local copies may be wiped after the transfer.
    if (m_session->proxyCredentials) {
        proxyUser = m_session->proxyCredentials->user.toStdString();
        proxyPassword = m_session->proxyCredentials->password.toStdString();
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, m_session->proxyAuthScheme);
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
    }

    // Driven here rather than by curl_easy_perform so that the abort flag is seen promptly.
    CURLcode result = CURLE_OK;
    bool aborted = false;
    // The handle must be removed again after every transfer, because the next Send adds it anew.
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        throw CInternetFailure(curl_easy_strerror(CURLE_FAILED_INIT));
    int running = 1;
    // Each round runs the transfer, then waits on its sockets for at most HTTPWRAP_ABORT_POLL_MS.
    // An abort is noticed within about one interval.
    while (running) {
        if (AbortRequested()) {
            aborted = true;
            break;
        }
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running && curl_multi_poll(multi, nullptr, 0, HTTPWRAP_ABORT_POLL_MS, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    // The easy handle's own result is known only from its CURLMSG_DONE message.
    if (!aborted && result == CURLE_OK) {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                result = message->data.result;
        }
    }
    curl_multi_remove_handle(multi, easy);
    // The error buffer lives on this stack frame, so libcurl must stop pointing at it before Send
    // returns.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    std::fill(proxyPassword.begin(), proxyPassword.end(), '\0');

    if (aborted)
        throw CInternetFailure(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
    // The status of the last response received, or 0 when none arrived.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    long connectCode = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    // A reply other than 200 counts by its status once its headers are in, even when the
    // peer then drops the connection (a proxy's 407 often does): its body is never used.
    const bool refused = response.headersComplete && response.status != HTTPWRAP_STATUS_OK;
    // A proxy that refused the tunnel of an https request answers like a plain 407.
    const bool tunnelRefused = connectCode == HTTPWRAP_STATUS_PROXY_AUTH;
    if (tunnelRefused)
        response.status = connectCode;
    // Only a transfer with no usable refusal reports size or transport failures.
    if (!refused && !tunnelRefused) {
        if (response.bodyTooLarge)
            throw CHttpException(HTTPWRAP_E_TOO_LARGE);
        if (result != CURLE_OK)
            throw CInternetFailure(errorBuffer[0] ? errorBuffer.data() : curl_easy_strerror(result));
    }
    const char* ip = nullptr;
    long port = 0;
    // The address actually connected to, which is the proxy when one is used; Run passes it to the
    // hook.
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip) {
        curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
        response.proxy = std::string(ip) + ":" + std::to_string(port);
    }
    // Header bytes are decoded with the ANSI code page, the same one used for gb2312 bodies.
    response.rawHeaders = port::FromAnsi(response.headerBytes);
    return response;
}

namespace {
// Set and restored by CHttpAbortScope. Nested scopes on one thread see the innermost flag until it
// ends.
thread_local const std::atomic<bool>* t_scopeAbort = nullptr;
} // namespace

CHttpAbortScope::CHttpAbortScope(const std::atomic<bool>& abort) : m_previous(t_scopeAbort) { t_scopeAbort = &abort; }

CHttpAbortScope::~CHttpAbortScope() { t_scopeAbort = m_previous; }

// An installed m_abortCheck wins. Otherwise the flag of the current CThreadBase thread is used,
// and then the innermost scope's flag.
bool CHttpWrap::AbortRequested() const
{
    if (m_abortCheck)
        return m_abortCheck();
    const std::atomic<bool>* flag = CThreadBase::CurrentAbortFlag();
    if (!flag)
        flag = t_scopeAbort;
    return flag && flag->load();
}

// A fresh CHttpWrap each time, so no proxy credentials given in another session are sent up front.
int HttpGetOnce(QString& headerText, QString& text, const QString& url)
{
    CHttpWrap wrap;
    return wrap.Request(HTTPWRAP_REQUEST_GET, url, nullptr, 0, text, &headerText);
}

void HttpInstallXmlUrlLoader()
{
    // The XML loader gets the raw body bytes with no charset decoding; any failure is simply
    // false.
    SetXmlUrlLoader([](const QString& url, QByteArray& content) {
        CHttpWrap wrap;
        std::string body;
        if (wrap.RequestBytes(HTTPWRAP_REQUEST_GET, url, nullptr, 0, body) != HTTPWRAP_OK)
            return false;
        content = QByteArray(body.data(), static_cast<qsizetype>(body.size()));
        return true;
    });
}

// Letters, digits and $-_.!*'(), pass through and every other byte becomes %XX in upper-case hex.
// "a b&c" gives "a%20b%26c".
std::string UrlEncode(std::string_view bytes)
{
    static constexpr std::string_view kept =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789$-_.!*'(),";
    static constexpr char hex[] = "0123456789ABCDEF";
    constexpr unsigned nibbleBits = 4;
    constexpr unsigned nibbleMask = 0xF;
    std::string encoded;
    encoded.reserve(bytes.size());
    for (const char c : bytes) {
        if (c == '\0')
            break; // the input is a NUL-terminated byte string
        if (kept.find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += hex[byte >> nibbleBits];
            encoded += hex[byte & nibbleMask];
        }
    }
    return encoded;
}
