#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Request types of CHttpWrap::Request.
inline constexpr int HTTPWRAP_REQUEST_POST = 0;
inline constexpr int HTTPWRAP_REQUEST_GET = 1;

// Result codes; an HTTP status other than 200 is returned as it is.
inline constexpr int HTTPWRAP_OK = 0;
inline constexpr int HTTPWRAP_E_UNKNOWN = -1;
inline constexpr int HTTPWRAP_E_URL = -2;
inline constexpr int HTTPWRAP_E_INTERNET = -3;
inline constexpr int HTTPWRAP_E_REDIRECT = -5;
inline constexpr int HTTPWRAP_E_REQUESTTYPE = -501;
inline constexpr int HTTPWRAP_E_DATA = -502;
inline constexpr int HTTPWRAP_E_CHARSET_TRANSLATE = -503;
inline constexpr int HTTPWRAP_E_CHARSET = -504;
inline constexpr int HTTPWRAP_E_TOO_LARGE = -505;

inline constexpr char16_t HTTPWRAP_TEXT_UNKNOWN[] = u"Http request Unknown error!!";

inline constexpr char HTTPWRAP_USER_AGENT[] = "Lumapost Client(1.0)";
inline constexpr char HTTPWRAP_HEADER_ACCEPT[] = "Accept: text/*";
inline constexpr char HTTPWRAP_HEADER_PROXY_CONNECTION[] = "Proxy-Connection: Keep-Alive";
inline constexpr char HTTPWRAP_HEADER_CONNECTION[] = "Connection: keep-alive";
inline constexpr char HTTPWRAP_HEADER_FORM[] = "Content-Type: application/x-www-form-urlencoded";

inline constexpr long HTTPWRAP_STATUS_OK = 200;
inline constexpr long HTTPWRAP_STATUS_PROXY_AUTH = 407;

inline constexpr int HTTPWRAP_CONNECT_TIMEOUT_MS = 600000;
inline constexpr int HTTPWRAP_SEND_TIMEOUT_MS = 300000;
inline constexpr int HTTPWRAP_RECEIVE_TIMEOUT_MS = 300000;

// The error text is a buffer of 1024 wide characters with its terminator.
inline constexpr qsizetype HTTPWRAP_ERROR_TEXT_MAX = 1023;
// A response body beyond this size ends the request with HTTPWRAP_E_TOO_LARGE.
inline constexpr std::size_t HTTPWRAP_MAX_BODY_BYTES = 16u * 1024u * 1024u;
// How often a running request looks at its abort flag.
inline constexpr int HTTPWRAP_ABORT_POLL_MS = 50;

// Plain interface of the text request wrapper.
class INetWrap {
public:
    virtual ~INetWrap() = default;
    // True when the POST ended with result code 0; text receives the decoded body.
    virtual bool Post(const QString& url, const char* data, std::int32_t length, QString& text) = 0;
    // A copy of the text of the last failure.
    virtual QString GetErrorText() const = 0;
};

// A result code with its fixed text; thrown and caught inside CHttpWrap only.
class CHttpException final {
public:
    explicit CHttpException(int code) : m_nErrorCode(code) {}
    int GetErrorCode() const { return m_nErrorCode; }
    QString GetErrorMessage() const;

private:
    int m_nErrorCode = 0;
};

struct St_HttpWrapTimeouts {
    int connectMs = HTTPWRAP_CONNECT_TIMEOUT_MS;
    int sendMs = HTTPWRAP_SEND_TIMEOUT_MS;
    int receiveMs = HTTPWRAP_RECEIVE_TIMEOUT_MS;
};

struct St_ProxyCredentials {
    QString user;
    QString password;
};

// Asked when a proxy answers 407: proxy address and realm in, user and password out, or
// nothing when the user cancelled. Called on the requesting thread; the shell sets it.
using ProxyCredentialsHook = std::function<std::optional<St_ProxyCredentials>(const QString& proxy, const QString& realm)>;
void SetProxyCredentialsHook(ProxyCredentialsHook hook);

// Text requests to web services over one session (libcurl); one thread at a time.
class CHttpWrap final : public INetWrap {
public:
    CHttpWrap();
    ~CHttpWrap() override;
    CHttpWrap(const CHttpWrap&) = delete;
    CHttpWrap& operator=(const CHttpWrap&) = delete;

    bool Post(const QString& url, const char* data, std::int32_t length, QString& text) override;
    QString GetErrorText() const override;

    // POST or GET; returns the result code (also kept, with the error text on failure).
    int Request(int requestType, const QString& url, const char* data, std::int32_t length, QString& text,
                QString* headerText = nullptr);
    // The same request, but the body is handed over as the bytes received, not decoded.
    int RequestBytes(int requestType, const QString& url, const char* data, std::int32_t length, std::string& body,
                     QString* headerText = nullptr);

    int GetResultCode() const { return m_nResultCode; }
    void SetTimeouts(const St_HttpWrapTimeouts& timeouts) { m_timeouts = timeouts; }
    // A running request ends soon after this answers true. Without one, the current
    // worker thread's abort flag is used.
    void SetAbortCheck(std::function<bool()> abortCheck) { m_abortCheck = std::move(abortCheck); }

    struct Response; // of one transfer, filled by the transfer's callbacks

private:
    struct Session;

    int Run(int requestType, const QString& url, const char* data, std::int32_t length, QString* headerText,
            const std::function<void(const Response&)>& readBody);
    Response Send(int requestType, const std::string& url, std::string_view data);
    bool AbortRequested() const;

    std::unique_ptr<Session> m_session;
    QString m_strErrorText;
    int m_nResultCode = 0;
    St_HttpWrapTimeouts m_timeouts;
    std::function<bool()> m_abortCheck;
};

// While it lives, text requests made on the calling thread end soon after the flag turns true,
// as they do on a worker thread's abort flag; for threads that are no CThreadBase.
class CHttpAbortScope final {
public:
    explicit CHttpAbortScope(const std::atomic<bool>& abort);
    ~CHttpAbortScope();
    CHttpAbortScope(const CHttpAbortScope&) = delete;
    CHttpAbortScope& operator=(const CHttpAbortScope&) = delete;

private:
    const std::atomic<bool>* m_previous;
};

// Whether a 301, 302 or 303 from one URL to another is followed: only to http, never from
// https, and a POST only to the same host and port.
bool IsFollowableRedirect(int requestType, const QString& from, const QString& to);

// One GET through a temporary wrapper; headerText receives the raw response headers.
int HttpGetOnce(QString& headerText, QString& text, const QString& url);

// Makes LoadXmlFile fetch http and https addresses with one GET each (status 200 only, body
// capped, abortable like any request); called once at start-up.
void HttpInstallXmlUrlLoader();

// Form encoding of bytes: letters, digits and "$-_.!*'()," stay, every other byte becomes "%XX".
std::string UrlEncode(std::string_view bytes);
