// labels: core
#include <string>

#include <QString>

#include <gtest/gtest.h>

#include "client/core/HttpCharset.h"
#include "client/core/HttpWrap.h"

namespace {

TEST(UrlEncode, KeepsTheFormSetAndEscapesEveryOtherByteInUpperCaseHex)
{
    // Letters, digits and $-_.!*'(), are kept as they are. The tilde, every other ASCII byte and
    // each byte from 0x80 up become '%' and two upper-case hex digits. The last row checks that a
    // 20000-byte input is escaped in full.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"~", "%7E"},
        {"a b&c", "a%20b%26c"},
        {"abcxyzABCXYZ0189$-_.!*'(),", "abcxyzABCXYZ0189$-_.!*'(),"},
        {"+=/%?#:;\"<>", "%2B%3D%2F%25%3F%23%3A%3B%22%3C%3E"},
        {"\xD6\xD0\xCE\xC4", "%D6%D0%CE%C4"}, // GBK bytes of two characters
        {"\x01\x7F\xFF", "%01%7F%FF"},
        {std::string(20000, ' '), [] {
             std::string s;
             for (int i = 0; i < 20000; ++i)
                 s += "%20";
             return s;
         }()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlEncode(c.in), c.out) << c.in.substr(0, 40);
    // A NUL-terminated byte string ends at its NUL.
    EXPECT_EQ(UrlEncode(std::string("a\0b", 3)), "a");
}

TEST(HttpCharset, ContentTypeNamesTheCharsetOrGivesGb2312)
{
    // The charset parameter is found whatever its case, the spaces around '=' or its place among
    // the parameters. Quotes around its value are removed. A missing or empty value gives gb2312.
    const struct {
        const char* contentType;
        const char* charset;
    } cases[] = {
        {"", "gb2312"},
        {"text/xml", "gb2312"},
        {"text/xml; charset=UTF-8", "UTF-8"},
        {"text/html;Charset= GB2312 ", "GB2312"},
        {"text/html; charset=\"utf-8\"", "utf-8"},
        {"text/html; charset=utf-8; format=flowed", "utf-8"},
        {"text/html; q=1; CHARSET = big5", "big5"},
        {"text/html; charset=", "gb2312"},
        {"text/html; charset=\"\"", "gb2312"},
        {"text/html; charset", "gb2312"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetContentTypeCharset(QString::fromUtf8(c.contentType)), QString::fromUtf8(c.charset)) << c.contentType;
}

TEST(HttpCharset, DecodesGb2312AndUtf8OnlyAndEmptiesTheTextOtherwise)
{
    const QString chinese = QString::fromUtf8("中文");
    // Only gb2312 and utf-8, in any letter case, are decoded. Other names, even near spellings
    // like gbk or utf8, give HTTPWRAP_E_CHARSET. An empty body decodes to empty text.
    const struct {
        const char* charset;
        std::string body;
        int result;
        QString text;
    } cases[] = {
        {"gb2312", "\xD6\xD0\xCE\xC4", HTTPWRAP_OK, chinese},
        {"GB2312", "ab", HTTPWRAP_OK, QStringLiteral("ab")},
        {"utf-8", "\xE4\xB8\xAD\xE6\x96\x87", HTTPWRAP_OK, chinese},
        {"UTF-8", "", HTTPWRAP_OK, QString()},
        {"big5", "ab", HTTPWRAP_E_CHARSET, QString()},
        {"gbk", "ab", HTTPWRAP_E_CHARSET, QString()},
        {"utf8", "ab", HTTPWRAP_E_CHARSET, QString()},
    };
    for (const auto& c : cases) {
        // The text is filled first, so each row shows the call replaces it on both success and
        // failure.
        QString text = QStringLiteral("left from before");
        EXPECT_EQ(DecodeResponseText(QString::fromUtf8(c.charset), c.body, text), c.result) << c.charset;
        EXPECT_EQ(text, c.text) << c.charset;
    }
}

TEST(CHttpException, EachCodeHasItsFixedText)
{
    // Codes with their own text end in "code(N)". Any other HTTP code, including success and
    // redirect codes and -1, uses "return code is N". Codes -501 to -505, -5 and -2 have texts of
    // their own.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {401, "Http Request error, access denied code(401)"},
        {402, "Http Request error, payment required code(402)"},
        {403, "Http Request error, request forbidden code(403)"},
        {404, "Http Request error, object not found code(404)"},
        {405, "Http Request error, method is not allowed code(405)"},
        {407, "Http Request error, proxy authentication required code(407)"},
        {408, "Http Request error, server timed out waiting for request code(408)"},
        {500, "Http Request error, internal server error code(500)"},
        {501, "Http Request error, required not supported code(501)"},
        {400, "Http Request error, return code is 400"},
        {204, "Http Request error, return code is 204"},
        {302, "Http Request error, return code is 302"},
        {-1, "Http Request error, return code is -1"},
        {-504, "Charset error, Unknown charset, it is not gb2312 or utf-8"},
        {-503, "Charset translate error"},
        {-505, "Data error, Response data is too large"},
        {-502, "Data error, Response data is not a text format"},
        {-501, "Request Type error, It is not GET or POST"},
        {-5, "Redirect URL error, It is not valid URL"},
        {-2, "URL error, Error: can only use URLs beginning with http://"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CHttpException(c.code).GetErrorMessage(), QString::fromUtf8(c.text)) << c.code;
}

TEST(CHttpWrap, RefusesBadUrlsAndRequestTypesWithoutTouchingTheText)
{
    const struct {
        int type;
        const char* url;
        int result;
    } cases[] = {
        {HTTPWRAP_REQUEST_GET, "", HTTPWRAP_E_URL},
        {HTTPWRAP_REQUEST_GET, "example.com/x", HTTPWRAP_E_URL},
        {HTTPWRAP_REQUEST_GET, "ftp://127.0.0.1/x", HTTPWRAP_E_URL},
        {HTTPWRAP_REQUEST_GET, "file:///etc/passwd", HTTPWRAP_E_URL},
        {HTTPWRAP_REQUEST_GET, "http://", HTTPWRAP_E_URL},
        {HTTPWRAP_REQUEST_GET, "http://a b/", HTTPWRAP_E_URL},
        {HTTPWRAP_REQUEST_POST, "http://127.0.0.1:99999/", HTTPWRAP_E_URL},
        {HTTPWRAP_REQUEST_GET, "http://127.0.0.1/a\r\nX-Injected: 1", HTTPWRAP_E_URL},
        {2, "ftp://127.0.0.1/x", HTTPWRAP_E_URL}, // the URL is checked first
        {2, "http://127.0.0.1/x", HTTPWRAP_E_REQUESTTYPE},
        {-1, "https://127.0.0.1/x", HTTPWRAP_E_REQUESTTYPE},
    };
    // One object serves every row, so each row also checks that the result code and error text are
    // set again by each call.
    CHttpWrap wrap;
    for (const auto& c : cases) {
        QString text = QStringLiteral("kept");
        EXPECT_EQ(wrap.Request(c.type, QString::fromUtf8(c.url), nullptr, 0, text), c.result) << c.url;
        // The error text must match the one CHttpException gives for the same result code.
        EXPECT_EQ(wrap.GetResultCode(), c.result);
        EXPECT_EQ(wrap.GetErrorText(), CHttpException(c.result).GetErrorMessage()) << c.url;
        EXPECT_EQ(text, QStringLiteral("kept"));
    }
    QString text;
    // Post refuses the URL in the same way, but reports false instead of a code.
    EXPECT_FALSE(wrap.Post(QStringLiteral("gopher://127.0.0.1/"), "a", 1, text));
    EXPECT_EQ(wrap.GetErrorText(), QStringLiteral("URL error, Error: can only use URLs beginning with http://"));
}

TEST(CHttpWrap, BadRequestDataIsAnUnknownErrorNotACrash)
{
    CHttpWrap wrap;
    QString text;
    // Null data with a length of 5 gives HTTPWRAP_E_UNKNOWN and its own text.
    EXPECT_EQ(wrap.Request(HTTPWRAP_REQUEST_POST, QStringLiteral("http://127.0.0.1/"), nullptr, 5, text), HTTPWRAP_E_UNKNOWN);
    EXPECT_EQ(wrap.GetErrorText(), QStringLiteral("Http request Unknown error!!"));
    // A negative length gives the same code.
    EXPECT_EQ(wrap.Request(HTTPWRAP_REQUEST_POST, QStringLiteral("http://127.0.0.1/"), "x", -1, text), HTTPWRAP_E_UNKNOWN);
}

TEST(IsFollowableRedirect, OnlyToHttpNeverFromHttpsAndPostOnlyToTheSameServer)
{
    // A GET may follow a redirect to any http URL on any port. No redirect is followed to or from
    // https, or to a relative or non-http URL. A POST follows only when the host and port match;
    // the host is compared without case, and port 80 equals no port given.
    const struct {
        int type;
        const char* from;
        const char* to;
        bool followed;
    } cases[] = {
        {HTTPWRAP_REQUEST_GET, "http://a.test/x", "http://b.test:8080/y", true},
        {HTTPWRAP_REQUEST_GET, "http://a.test/x", "https://a.test/y", false},
        {HTTPWRAP_REQUEST_GET, "https://a.test/x", "http://a.test/y", false},
        {HTTPWRAP_REQUEST_GET, "https://a.test/x", "https://a.test/y", false},
        {HTTPWRAP_REQUEST_GET, "http://a.test/x", "/y", false},
        {HTTPWRAP_REQUEST_GET, "http://a.test/x", "ftp://a.test/y", false},
        {HTTPWRAP_REQUEST_POST, "http://a.test/x", "http://A.TEST:80/y?q=1", true},
        {HTTPWRAP_REQUEST_POST, "http://a.test/x", "http://b.test/y", false},
        {HTTPWRAP_REQUEST_POST, "http://a.test/x", "http://a.test:81/y", false},
        {HTTPWRAP_REQUEST_POST, "http://a.test:81/x", "http://a.test/y", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsFollowableRedirect(c.type, QString::fromUtf8(c.from), QString::fromUtf8(c.to)), c.followed)
            << c.type << " " << c.from << " -> " << c.to;
}

} // namespace
