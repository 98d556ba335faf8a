/*
 * Works out the charset from a Content-Type value and turns a response body into text with it.
 * GetContentTypeCharset finds the charset parameter among the ';'-separated parts, and
 * DecodeResponseText accepts only gb2312, decoded through the ANSI code page, or utf-8.
 */
#include "client/core/HttpCharset.h"

#include "client/core/HttpWrap.h"
#include "port/Ansi.h"

namespace {

constexpr char16_t CHARSET_PARAMETER[] = u"charset";

} // namespace

QString GetContentTypeCharset(QStringView contentType)
{
    // Parameters are separated by ";"; the value may be quoted.
    for (QStringView part : contentType.tokenize(u';')) {
        const qsizetype equals = part.indexOf(u'=');
        if (equals < 0)
            continue;
        if (part.left(equals).trimmed().compare(CHARSET_PARAMETER, Qt::CaseInsensitive) != 0)
            continue;
        QStringView value = part.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
            value = value.mid(1, value.size() - 2).trimmed();
        // An empty value such as charset="" ends the search at once, so later parameters are not
        // checked and gb2312 is returned.
        if (value.isEmpty())
            break;
        return value.toString();
    }
    return QString::fromUtf16(HTTPWRAP_CHARSET_GB2312);
}

int DecodeResponseText(QStringView charset, std::string_view body, QString& text)
{
    text.clear();
    QString decoded;
    if (charset.compare(HTTPWRAP_CHARSET_GB2312, Qt::CaseInsensitive) == 0)
        decoded = port::FromAnsi(body);
    else if (charset.compare(HTTPWRAP_CHARSET_UTF8, Qt::CaseInsensitive) == 0)
        decoded = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));
    else
        return HTTPWRAP_E_CHARSET;
    // An empty body gives empty text and success. A non-empty body that decodes to nothing counts
    // as a translation failure.
    if (!body.empty() && decoded.isEmpty())
        return HTTPWRAP_E_CHARSET_TRANSLATE;
    text = std::move(decoded);
    return HTTPWRAP_OK;
}
