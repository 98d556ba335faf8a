#pragma once

#include <QString>
#include <QStringView>

#include <string_view>

inline constexpr char16_t HTTPWRAP_CHARSET_GB2312[] = u"gb2312";
inline constexpr char16_t HTTPWRAP_CHARSET_UTF8[] = u"utf-8";

// The charset named by a Content-Type value ("text/xml; charset=\"UTF-8\"; q=1" gives "UTF-8"),
// trimmed and unquoted; gb2312 when there is none or it is empty.
QString GetContentTypeCharset(QStringView contentType);

// Decodes a whole body in the charset (gb2312 by the ANSI code page, or utf-8) into text.
// Returns 0, HTTPWRAP_E_CHARSET for any other charset (text left empty) or
// HTTPWRAP_E_CHARSET_TRANSLATE when the bytes give no characters.
int DecodeResponseText(QStringView charset, std::string_view body, QString& text);
