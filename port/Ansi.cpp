/*
 * Converts text between UTF-8 and code page 936 through iconv, replacing whatever cannot be
 * converted. ToAnsi and FromAnsi each keep one CodeConverter per thread. Each passes Run a
 * replacement that appends '?' and says how many input bytes to skip.
 */
#include "port/Ansi.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace port {

namespace {

constexpr char kUtf8[] = "UTF-8";
// iconv_open reports failure as (iconv_t)-1, and this value matches it.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));
constexpr std::size_t kChunk = 256;

// Length of the UTF-8 sequence that starts at in (at least 1).
std::size_t Utf8SequenceLength(const char* in, std::size_t left)
{
    const auto lead = static_cast<unsigned char>(in[0]);
    std::size_t n = 1;
    if (lead >= 0xF0)
        n = 4;
    else if (lead >= 0xE0)
        n = 3;
    else if (lead >= 0xC0)
        n = 2;
    // The length is capped at the bytes left, so a sequence cut short at the end never skips past
    // the input. A stray continuation byte as lead counts as 1.
    return std::min(n, left);
}

} // namespace

CodeConverter::CodeConverter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}

CodeConverter::~CodeConverter()
{
    if (m_cd != kNoConverter)
        iconv_close(m_cd);
}

bool CodeConverter::IsValid() const { return m_cd != kNoConverter; }

std::string CodeConverter::Run(std::string_view input, const Replacement& replace)
{
    std::string out;
    if (m_cd == kNoConverter)
        return out;
    // Resetting the conversion state first keeps state from a previous Run out of this one.
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char buffer[kChunk];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof(buffer);
        const std::size_t rc = iconv(m_cd, &in, &inLeft, &outPtr, &outLeft);
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        // E2BIG only means the 256-byte buffer filled up; the loop appends what it holds and calls
        // iconv again from where it stopped.
        if (rc != static_cast<std::size_t>(-1) || error == E2BIG)
            continue;
        // EILSEQ: a bad or unconvertible sequence; EINVAL: cut short at the end.
        const std::size_t n = std::max<std::size_t>(1, replace(in, inLeft, out));
        // An incomplete sequence at the end (EINVAL) drops every remaining byte after one
        // replacement. Otherwise the replacement's count is skipped, at least 1 and never more
        // than is left.
        const std::size_t skipped = error == EINVAL ? inLeft : std::min(inLeft, n);
        in += skipped;
        inLeft -= skipped;
    }
    char* outPtr = buffer;
    std::size_t outLeft = sizeof(buffer);
    // The flush call writes any closing shift sequence the target encoding needs.
    iconv(m_cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    return out;
}

std::string ToAnsi(QStringView text)
{
    thread_local CodeConverter converter(kAnsiCodePage, kUtf8);
    // Unpaired surrogates become U+FFFD here, which has no GBK form and so turns into '?'.
    const QByteArray utf8 = text.toUtf8();
    return converter.Run(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                         [](const char* in, std::size_t left, std::string& out) {
                             out.push_back(kAnsiReplacement);
                             return Utf8SequenceLength(in, left);
                         });
}

QString FromAnsi(std::string_view bytes)
{
    thread_local CodeConverter converter(kUtf8, kAnsiCodePage);
    const std::string utf8 = converter.Run(bytes, [](const char*, std::size_t, std::string& out) {
        out.push_back(kAnsiReplacement);
        return std::size_t{1};
    });
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace port
