#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <iconv.h>

namespace port {

// The one iconv conversion loop. iconv keeps state: one object per thread. A sequence that
// cannot be converted goes to the replacement, which appends its stand-in (in the target
// encoding) to out and returns how many input bytes it takes.
class CodeConverter final {
public:
    using Replacement = std::function<std::size_t(const char* in, std::size_t left, std::string& out)>;

    CodeConverter(const char* to, const char* from);
    ~CodeConverter();
    CodeConverter(const CodeConverter&) = delete;
    CodeConverter& operator=(const CodeConverter&) = delete;

    // False when iconv knows one of the encodings not.
    bool IsValid() const;
    // Everything converted; empty when the converter is not valid.
    std::string Run(std::string_view input, const Replacement& replace);

private:
    iconv_t m_cd;
};

// The system's ANSI code page: 936 (GBK), whatever the process locale says.
inline constexpr char kAnsiCodePage[] = "CP936";
inline constexpr char kAnsiReplacement = '?';

// UTF-16 to code page 936; a character that has no GBK form becomes "?".
std::string ToAnsi(QStringView text);
// Code page 936 to UTF-16; a byte sequence that is not valid GBK becomes "?".
QString FromAnsi(std::string_view bytes);

} // namespace port
