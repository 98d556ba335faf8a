// labels: net core
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "client/core/HttpWrap.h"
#include "client/core/XmlHelper.h"
#include "tests/support/Peer.h"

using namespace std::chrono_literals;
using testsupport::Peer;
using testsupport::ReadRequestLog;
using testsupport::RequestLogLine;

namespace {

// Hex-encodes raw bytes so any response body, including bytes that are not valid UTF-8 or contain
// zeros, can travel in the stub's query string; e.g. "ab" becomes "6162".
QString Hex(std::string_view bytes)
{
    return QString::fromLatin1(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toHex());
}

// Builds expected texts that contain non-ASCII characters from UTF-8 literals.
QString Utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// Two stubs are shared by the whole suite: s_web answers requests and s_other plays a second host,
// so redirect tests can count requests that crossed to it. Each stub logs every request it
// receives, and tests compare the log before and after a call instead of clearing it.
class HttpWrapTest : public testing::Test {
protected:
    // Started once per suite, so the log keeps growing across tests; this is why each test reads
    // LogSize first and looks only at the entries after that index.
    static void SetUpTestSuite()
    {
        s_web = std::make_unique<Peer>("http_stub.py");
        s_other = std::make_unique<Peer>("http_stub.py");
    }
    static void TearDownTestSuite()
    {
        s_web.reset();
        s_other.reset();
    }
    // Stops each test early with the peer's own error text when a stub did not come up, instead of
    // later requests failing with unrelated connection errors.
    void SetUp() override
    {
        ASSERT_TRUE(s_web->IsReady()) << s_web->Error().toStdString();
        ASSERT_TRUE(s_other->IsReady()) << s_other->Error().toStdString();
    }

    // Requests the stub has logged since `from`.
    static std::vector<RequestLogLine> LoggedSince(const Peer& peer, std::size_t from)
    {
        auto lines = ReadRequestLog(peer.Value("log"));
        // The start index is clamped to the log size, so an index past the end gives an empty
        // vector instead of erasing out of range.
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())));
        return lines;
    }
    // Rereads the whole log file on each call; the result is the index to pass to LoggedSince
    // afterwards.
    static std::size_t LogSize(const Peer& peer) { return ReadRequestLog(peer.Value("log")).size(); }

    static inline std::unique_ptr<Peer> s_web;
    static inline std::unique_ptr<Peer> s_other;
};

TEST_F(HttpWrapTest, PostSendsTheFixedHeadersAndExactlyTheBytesGiven)
{
    // Covers one case each: URL-encoded form text, a body with an embedded zero byte, a
    // 100000-byte body, and two empty bodies, the second of which is sent with a null data
    // pointer.
    const std::string bodies[] = {
        "requestURL=svc&command=login&username=%E4%B8%AD&",
        std::string("a\0b", 3),       // the length counts, not a terminator
        std::string(100000, 'x'),     // large enough for an Expect header, which must not appear
        std::string(),                // an empty form, also without a data pointer
        std::string(),
    };
    CHttpWrap wrap;
    for (std::size_t i = 0; i < std::size(bodies); ++i) {
        const std::string& body = bodies[i];
        // Only the last entry passes nullptr with length 0, showing an empty body needs no valid
        // buffer.
        const char* data = i + 1 == std::size(bodies) ? nullptr : body.data();
        const std::size_t before = LogSize(*s_web);
        QString text;
        ASSERT_TRUE(wrap.Post(s_web->Url("/echo"), data, static_cast<std::int32_t>(body.size()), text))
            << wrap.GetErrorText().toStdString();
        EXPECT_EQ(text, QStringLiteral("ok"));
        const auto logged = LoggedSince(*s_web, before);
        ASSERT_EQ(logged.size(), 1u);
        const RequestLogLine& request = logged[0];
        EXPECT_EQ(request.method, QStringLiteral("POST"));
        EXPECT_EQ(request.Header("Accept"), QStringLiteral("text/*"));
        EXPECT_EQ(request.Header("Proxy-Connection"), QStringLiteral("Keep-Alive"));
        EXPECT_EQ(request.Header("Connection"), QStringLiteral("keep-alive"));
        EXPECT_EQ(request.Header("Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
        EXPECT_EQ(request.Header("User-Agent"), QStringLiteral("Lumapost Client(1.0)"));
        // Content-Length must be the byte count given, e.g. 3 for "a\0b", so the wrapper must not
        // stop at the zero byte.
        EXPECT_EQ(request.Header("Content-Length"), QString::number(body.size()));
        // An Expect header would make the request wait for a 100 Continue; none may appear, even
        // for the 100000-byte body.
        EXPECT_TRUE(request.Header("Expect").isEmpty());
        // Each of these headers must appear exactly once, compared without case, which catches a
        // header sent both by the wrapper and by the library underneath.
        for (const char* name : {"Accept", "Connection", "Content-Type", "User-Agent"}) {
            const auto count = std::count_if(request.headers.begin(), request.headers.end(),
                                             [name](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
            EXPECT_EQ(count, 1) << name;
        }
        EXPECT_EQ(request.body, QByteArray(body.data(), static_cast<qsizetype>(body.size())));
    }
}

TEST_F(HttpWrapTest, GetOnceSendsNoBodyAndHandsBackTheRawHeaders)
{
    const std::size_t before = LogSize(*s_web);
    QString headers;
    QString text;
    // A free function needing no CHttpWrap: headers receives the raw status line and header block,
    // text the decoded body.
    ASSERT_EQ(HttpGetOnce(headers, text, s_web->Url("/echo")), HTTPWRAP_OK);
    EXPECT_EQ(text, QStringLiteral("ok"));
    EXPECT_TRUE(headers.startsWith(QStringLiteral("HTTP/1.1 200"))) << headers.toStdString();
    EXPECT_TRUE(headers.endsWith(QStringLiteral("\r\n\r\n")));
    EXPECT_TRUE(headers.contains(QStringLiteral("\r\nContent-Type: text/plain; charset=utf-8\r\n")));

    const auto logged = LoggedSince(*s_web, before);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, QStringLiteral("GET"));
    EXPECT_EQ(logged[0].Header("Accept"), QStringLiteral("text/*"));
    EXPECT_EQ(logged[0].Header("Connection"), QStringLiteral("keep-alive"));
    // A GET sends no body, so it must also send no Content-Type.
    EXPECT_TRUE(logged[0].Header("Content-Type").isEmpty());
    EXPECT_TRUE(logged[0].body.isEmpty());
}

TEST_F(HttpWrapTest, BodyIsDecodedByItsCharsetAndWholeAcrossPieceBoundaries)
{
    const std::string gbk = "\xD6\xD0\xCE\xC4";         // 中文
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87"; // 中文
    const QString chinese = Utf8("中文");
    // Each case pairs a Content-Type, or none, with raw body bytes and the expected result code
    // and text.
    const struct {
        const char* contentType; // nullptr: no Content-Type at all
        std::string body;
        int result;
        QString text;
    } cases[] = {
        {nullptr, gbk, HTTPWRAP_OK, chinese},
        {"text/xml", gbk, HTTPWRAP_OK, chinese},
        {"text/xml; charset=UTF-8", utf8, HTTPWRAP_OK, chinese},
        {"text/html; charset=\"utf-8\"; format=flowed", utf8, HTTPWRAP_OK, chinese},
        {"text/plain; charset=big5", gbk, HTTPWRAP_E_CHARSET, QString()},
        // A two-byte GBK character on bytes 1022 and 1023, a three-byte UTF-8 one on 1021 to 1023 and 1022 to 1024.
        {nullptr, std::string(1022, 'a') + gbk, HTTPWRAP_OK, QString(1022, u'a') + chinese},
        {"text/xml; charset=utf-8", std::string(1021, 'a') + utf8, HTTPWRAP_OK, QString(1021, u'a') + chinese},
        {"text/xml; charset=utf-8", std::string(1022, 'a') + utf8, HTTPWRAP_OK, QString(1022, u'a') + chinese},
    };
    CHttpWrap wrap;
    // Without a charset parameter the body decodes like gbk. UTF-8 is matched in any case and when
    // quoted. Any other charset fails with HTTPWRAP_E_CHARSET. The padded cases put a multibyte
    // character across the positions named above, so the body must decode whole there.
    for (const auto& c : cases) {
        QString url = s_web->Url("/body?hex=" + Hex(c.body));
        if (c.contentType)
            url += "&ct=" + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(c.contentType)));
        // Preset so the failing charset case proves the text is reset to a null QString, not left
        // unchanged.
        QString text = QStringLiteral("left from before");
        // The URL in the failure message is cut to 120 characters because the hex-encoded bodies
        // run past 2000.
        EXPECT_EQ(wrap.Request(HTTPWRAP_REQUEST_GET, url, nullptr, 0, text), c.result) << url.left(120).toStdString();
        EXPECT_EQ(text, c.text);
        if (c.result != HTTPWRAP_OK) {
            EXPECT_EQ(wrap.GetErrorText(), Utf8("Charset error, Unknown charset, it is not gb2312 or utf-8"));
        }
    }
}

TEST_F(HttpWrapTest, EveryStatusButTwoHundredFailsWithItsText)
{
    // Any status but 200, including 201 and 204, becomes the result code itself. 404, 401, 500 and
    // 407 get a named message, and the rest get the generic "return code is" form.
    const struct {
        int status;
        const char* text;
    } cases[] = {
        {404, "Http Request error, object not found code(404)"},
        {400, "Http Request error, return code is 400"},
        {401, "Http Request error, access denied code(401)"},
        {500, "Http Request error, internal server error code(500)"},
        {407, "Http Request error, proxy authentication required code(407)"},
        {204, "Http Request error, return code is 204"},
        {201, "Http Request error, return code is 201"},
    };
    CHttpWrap wrap;
    for (const auto& c : cases) {
        // Preset to show a failed status leaves the caller's text untouched, unlike the charset
        // failure, which resets it.
        QString text = QStringLiteral("kept");
        EXPECT_EQ(wrap.Request(HTTPWRAP_REQUEST_POST, s_web->Url("/status/" + QString::number(c.status)), "a=1&", 4, text),
                  c.status);
        EXPECT_EQ(wrap.GetErrorText(), Utf8(c.text));
        EXPECT_EQ(text, QStringLiteral("kept"));
    }
}

TEST_F(HttpWrapTest, OneRedirectIsFollowedOnlyWhereItIsSafe)
{
    const QString web = s_web->Url();
    const QString other = s_other->Url();
    // Points at the stub's /redirect endpoint with the status to answer and, unless to is null, a
    // percent-encoded Location target; a null to makes a redirect with no Location.
    auto redirect = [](const QString& base, int code, const QString& to) {
        return base + "/redirect?code=" + QString::number(code) + (to.isNull() ? QString() : "&to=" + QUrl::toPercentEncoding(to));
    };
    // A redirect whose target is another redirect: only one hop is followed, so the second 302
    // comes back as the result.
    const QString secondHop = redirect(web, 302, web + "/echo");
    // GET follows one 301, 302 or 303 to an absolute http URL on either server. A 307, a missing
    // or relative Location, an https target and a second hop are not followed. POST follows only a
    // redirect back to the same host and port. Going to the other server, or to this server named
    // localhost, gives HTTPWRAP_E_REDIRECT and sends nothing to the other server.
    const struct {
        int type;
        QString url;
        int result;
        int requestsAtOther; // how many requests the other server saw
    } cases[] = {
        {HTTPWRAP_REQUEST_GET, redirect(web, 302, web + "/echo"), HTTPWRAP_OK, 0},
        {HTTPWRAP_REQUEST_GET, redirect(web, 301, other + "/echo"), HTTPWRAP_OK, 1},
        {HTTPWRAP_REQUEST_GET, redirect(web, 303, other + "/echo"), HTTPWRAP_OK, 1},
        {HTTPWRAP_REQUEST_GET, redirect(web, 302, secondHop), 302, 0},
        {HTTPWRAP_REQUEST_GET, redirect(web, 307, web + "/echo"), 307, 0},
        {HTTPWRAP_REQUEST_GET, redirect(web, 302, QString()), HTTPWRAP_E_REDIRECT, 0},
        {HTTPWRAP_REQUEST_GET, redirect(web, 302, QStringLiteral("/echo")), HTTPWRAP_E_REDIRECT, 0},
        {HTTPWRAP_REQUEST_GET, redirect(web, 302, QString(other).replace(0, 4, "https") + "/echo"), HTTPWRAP_E_REDIRECT, 0},
        {HTTPWRAP_REQUEST_POST, redirect(web, 302, web + "/echo?again"), HTTPWRAP_OK, 0},
        {HTTPWRAP_REQUEST_POST, redirect(web, 302, s_other->Url("/echo")), HTTPWRAP_E_REDIRECT, 0},
        {HTTPWRAP_REQUEST_POST, redirect(web, 302, QString(web).replace("127.0.0.1", "localhost") + "/echo"),
         HTTPWRAP_E_REDIRECT, 0},
    };
    // The body holds a password, so the POST cases check where it may travel; every request the
    // web stub logs for a followed POST must carry it unchanged.
    const std::string body = "password=secret&";
    CHttpWrap wrap;
    for (const auto& c : cases) {
        const std::size_t webBefore = LogSize(*s_web);
        const std::size_t otherBefore = LogSize(*s_other);
        QString text;
        EXPECT_EQ(wrap.Request(c.type, c.url, body.data(), static_cast<std::int32_t>(body.size()), text), c.result)
            << c.url.toStdString();
        // Counting the other server's requests shows whether a redirect reached it at all, beyond
        // the result code.
        EXPECT_EQ(LoggedSince(*s_other, otherBefore).size(), static_cast<std::size_t>(c.requestsAtOther)) << c.url.toStdString();
        if (c.result == HTTPWRAP_OK) {
            EXPECT_EQ(text, QStringLiteral("ok"));
            for (const RequestLogLine& request : LoggedSince(*s_web, webBefore)) {
                if (c.type == HTTPWRAP_REQUEST_POST) {
                    EXPECT_EQ(request.body, QByteArray::fromStdString(body)) << request.target.toStdString();
                }
            }
        } else {
            // The error text must equal the message CHttpException builds for the same code,
            // whether that code is an HTTP status or an HTTPWRAP_E_ value.
            EXPECT_EQ(wrap.GetErrorText(), CHttpException(c.result).GetErrorMessage());
        }
    }
}

TEST_F(HttpWrapTest, ConnectionFailureCarriesTheLibraryTextUntilTheNextFailure)
{
    CHttpWrap wrap;
    QString text;
    // FreeTcpPort gives a loopback port with nothing listening, so the connect is refused at once.
    const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(testsupport::FreeTcpPort());
    EXPECT_FALSE(wrap.Post(refused, "a", 1, text));
    const QString failure = wrap.GetErrorText();
    EXPECT_EQ(wrap.GetResultCode(), HTTPWRAP_E_INTERNET);
    // The text comes from the network library, so only the word "connect" is checked, not its
    // exact wording.
    EXPECT_TRUE(failure.contains(QStringLiteral("connect"), Qt::CaseInsensitive)) << failure.toStdString();

    // A later success sets the result code to OK but keeps the last failure's text, so callers
    // must test the result code, not whether the error text is empty.
    EXPECT_TRUE(wrap.Post(s_web->Url("/echo"), "a", 1, text));
    EXPECT_EQ(wrap.GetResultCode(), HTTPWRAP_OK);
    EXPECT_EQ(wrap.GetErrorText(), failure);
}

TEST_F(HttpWrapTest, BodyOverTheCapIsRefused)
{
    // A body of exactly HTTPWRAP_MAX_BODY_BYTES is accepted; one byte more is refused with
    // HTTPWRAP_E_TOO_LARGE and empty text.
    const struct {
        std::size_t bytes;
        int result;
    } cases[] = {
        {HTTPWRAP_MAX_BODY_BYTES, HTTPWRAP_OK},
        {HTTPWRAP_MAX_BODY_BYTES + 1, HTTPWRAP_E_TOO_LARGE},
    };
    CHttpWrap wrap;
    for (const auto& c : cases) {
        QString text;
        EXPECT_EQ(wrap.Request(HTTPWRAP_REQUEST_GET, s_web->Url("/size?bytes=" + QString::number(c.bytes)), nullptr, 0, text),
                  c.result);
        EXPECT_EQ(static_cast<std::size_t>(text.size()), c.result == HTTPWRAP_OK ? c.bytes : 0u);
    }
    // Read after the loop, so this is the message left by the refused case.
    EXPECT_EQ(wrap.GetErrorText(), Utf8("Data error, Response data is too large"));
}

TEST_F(HttpWrapTest, AbortEndsAStalledRequestPromptly)
{
    std::atomic<bool> abort{false};
    CHttpWrap wrap;
    // The wrapper polls this callback; it reads a flag that the stopper thread sets after 200 ms.
    wrap.SetAbortCheck([&abort] { return abort.load(); });
    std::thread stopper([&abort] {
        std::this_thread::sleep_for(200ms);
        abort = true;
    });
    const auto start = std::chrono::steady_clock::now();
    QString text;
    const int result = wrap.Request(HTTPWRAP_REQUEST_GET, s_web->Url("/stall"), nullptr, 0, text);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Joined before any assertion can return, so the thread never outlives the flag it writes.
    stopper.join();
    EXPECT_EQ(result, HTTPWRAP_E_INTERNET);
    EXPECT_FALSE(wrap.GetErrorText().isEmpty());
    EXPECT_LT(elapsed, 2s); // a bound on correctness: the stall itself lasts an hour

    // Already aborted: nothing is sent.
    const std::size_t before = LogSize(*s_web);
    // The flag is still set, so the request fails with HTTPWRAP_E_INTERNET before anything reaches
    // the stub.
    EXPECT_EQ(wrap.Request(HTTPWRAP_REQUEST_GET, s_web->Url("/echo"), nullptr, 0, text), HTTPWRAP_E_INTERNET);
    EXPECT_EQ(LoggedSince(*s_web, before).size(), 0u);
}

// The system proxy settings are the environment's proxy variables.
class ProxyEnvironment final {
public:
    // An empty proxy sets nothing, so one loop can run the same code with and without a proxy.
    explicit ProxyEnvironment(const QString& proxy)
    {
        if (!proxy.isEmpty())
            qputenv("http_proxy", proxy.toUtf8());
    }
    // Clears both the variable and the credentials hook, so neither carries into later tests, even
    // when an assertion ends a test early.
    ~ProxyEnvironment()
    {
        qunsetenv("http_proxy");
        SetProxyCredentialsHook(nullptr);
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
};

TEST_F(HttpWrapTest, ProxyAuthenticationAsksTheHookAndKeepsWhatItGave)
{
    // Each proxy test starts its own proxy that requires basic credentials.
    Peer proxy("tinyproxy_harness.py", {"--user", "zqnuser", "--password", "zqnpass"});
    ASSERT_TRUE(proxy.IsReady()) << proxy.Error().toStdString();
    const ProxyEnvironment environment(proxy.Url());
    const QString url = s_web->Url("/echo");

    {
        // With no hook set there are no credentials to offer, so the proxy's 407 is returned as
        // the result.
        CHttpWrap wrap;
        QString text;
        EXPECT_EQ(wrap.Request(HTTPWRAP_REQUEST_POST, url, "a", 1, text), 407);
        EXPECT_EQ(wrap.GetErrorText(), Utf8("Http Request error, proxy authentication required code(407)"));
    }

    // The hook hears which proxy asks; tinyproxy answers a wrong password with 401.
    int asked = 0;
    QString askedProxy;
    QString askedRealm;
    St_ProxyCredentials answer{"zqnuser", "wrong"};
    // The hook receives the proxy's host:port and the realm from its challenge, and returns the
    // credentials to try, or nullopt to give up.
    SetProxyCredentialsHook([&](const QString& proxyAddress, const QString& realm) -> std::optional<St_ProxyCredentials> {
        ++asked;
        askedProxy = proxyAddress;
        askedRealm = realm;
        return answer;
    });
    {
        CHttpWrap wrap;
        QString text;
        // The wrong password makes the proxy answer 401, which is returned as is after a single
        // ask.
        EXPECT_EQ(wrap.Request(HTTPWRAP_REQUEST_POST, url, "a", 1, text), 401);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(askedProxy, QStringLiteral("127.0.0.1:%1").arg(proxy.Port()));
        EXPECT_EQ(askedRealm, QStringLiteral("Tinyproxy"));
    }

    asked = 0;
    answer = {"zqnuser", "zqnpass"};
    CHttpWrap wrap;
    const std::size_t before = LogSize(*s_web);
    QString text;
    EXPECT_EQ(wrap.Request(HTTPWRAP_REQUEST_POST, url, "a=1&", 4, text), HTTPWRAP_OK) << wrap.GetErrorText().toStdString();
    EXPECT_EQ(text, QStringLiteral("ok"));
    EXPECT_EQ(wrap.Request(HTTPWRAP_REQUEST_GET, url, nullptr, 0, text), HTTPWRAP_OK);
    // One ask serves both the POST and the GET made by the same CHttpWrap.
    EXPECT_EQ(asked, 1); // the session keeps the credentials
    const auto logged = LoggedSince(*s_web, before);
    ASSERT_EQ(logged.size(), 2u);
    // The POST reaches the origin through the proxy with its body intact.
    EXPECT_EQ(logged[0].body, QByteArray("a=1&"));
}

} // namespace

TEST_F(HttpWrapTest, AProxysAuthenticationIsAskedAgainWhileRefusedAndAServersOwn407NeverAsks)
{
    int asked = 0;
    // Gives credentials on the first two calls and nullopt on the third.
    const auto hook = [&](const QString&, const QString&) -> std::optional<St_ProxyCredentials> {
        if (++asked < 3)
            return St_ProxyCredentials{"user", "password"};
        return std::nullopt;
    };
    struct Case {
        const char* name;
        bool throughProxy; // the stub answers 407 as the proxy, or as the server itself
        int asked;
        std::size_t requests;
    };
    // Through the proxy, the stub answers 407 to each try for an unresolvable origin. The first
    // request and two retries make 3 requests, and the third ask ends it. Without a proxy, the
    // stub's own 407 is sent once and the hook is never asked.
    for (const Case& c : {Case{"proxy", true, 3, 3}, Case{"server", false, 0, 1}}) {
        SCOPED_TRACE(c.name);
        const ProxyEnvironment environment{c.throughProxy ? s_web->Url() : QString()};
        // Set again in each pass because the previous pass's ProxyEnvironment destructor cleared
        // it.
        SetProxyCredentialsHook(hook);
        asked = 0;
        const QString url = c.throughProxy ? QStringLiteral("http://origin.invalid/status/407") : s_web->Url("/status/407");
        CHttpWrap wrap;
        const std::size_t before = LogSize(*s_web);
        QString text;
        EXPECT_EQ(wrap.Request(HTTPWRAP_REQUEST_POST, url, "a", 1, text), 407);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(LoggedSince(*s_web, before).size(), c.requests);
        EXPECT_EQ(wrap.GetErrorText(), Utf8("Http Request error, proxy authentication required code(407)"));
    }
}

TEST_F(HttpWrapTest, LoadXmlFileFetchesAddressesThroughTheWrapper)
{
    // Makes LoadXmlFile fetch URLs through the wrapper; the loader is set back to null at the end
    // so later tests do not use it.
    HttpInstallXmlUrlLoader();
    // The bytes are parsed as they came: the document's own declaration names its encoding.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"gb2312\"?><root><name>\xD6\xD0\xCE\xC4</name></root>";
    // The bytes come back as sent, so the parser must apply the encoding named in the XML
    // declaration.
    const port::XmlDocument doc = LoadXmlFile(s_web->Url("/body?hex=" + Hex(xml)));
    ASSERT_TRUE(doc);
    EXPECT_EQ(GetXPathTextDef(doc, u"/root/name", QString()), Utf8("中文"));

    // A non-200 status and a malformed document both give an empty document.
    EXPECT_FALSE(LoadXmlFile(s_web->Url("/status/404")));
    EXPECT_FALSE(LoadXmlFile(s_web->Url("/body?hex=" + Hex("<root><open></root>"))));
    SetXmlUrlLoader(nullptr);
}
