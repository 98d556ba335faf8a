#include "port/Ansi.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iconv.h>

namespace port {

namespace {

constexpr char kUtf8[] = "UTF-8";
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));
constexpr std::size_t kChunk = 256;

// One iconv descriptor per thread and direction; iconv state is not shared across threads.
class Converter final {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (m_cd != kNoConverter)
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts everything; a sequence that cannot be converted is replaced by '?' and skipped
    // (skip(in, left) says how many input bytes the bad sequence takes).
    template <typename Skip>
    std::string Run(const char* data, std::size_t size, Skip skip)
    {
        std::string out;
        if (m_cd == kNoConverter)
            return out;
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(data);
        std::size_t inLeft = size;
        char buffer[kChunk];
        while (inLeft > 0) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof(buffer);
            const std::size_t rc = iconv(m_cd, &in, &inLeft, &outPtr, &outLeft);
            out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
            if (rc != static_cast<std::size_t>(-1))
                continue;
            if (errno == E2BIG)
                continue;
            // EILSEQ: a bad or unconvertible sequence; EINVAL: cut short at the end.
            out.push_back(kAnsiReplacement);
            const std::size_t n = errno == EINVAL ? inLeft : std::min(inLeft, skip(in, inLeft));
            in += n;
            inLeft -= n;
        }
        char* outPtr = buffer;
        std::size_t outLeft = sizeof(buffer);
        iconv(m_cd, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        return out;
    }

private:
    iconv_t m_cd;
};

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
    return std::min(n, left);
}

} // namespace

std::string ToAnsi(QStringView text)
{
    thread_local Converter converter(kAnsiCodePage, kUtf8);
    // Unpaired surrogates become U+FFFD here, which has no GBK form and so turns into '?'.
    const QByteArray utf8 = text.toUtf8();
    return converter.Run(utf8.constData(), static_cast<std::size_t>(utf8.size()), Utf8SequenceLength);
}

QString FromAnsi(std::string_view bytes)
{
    thread_local Converter converter(kUtf8, kAnsiCodePage);
    const std::string utf8 = converter.Run(bytes.data(), bytes.size(), [](const char*, std::size_t) { return std::size_t{1}; });
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace port
