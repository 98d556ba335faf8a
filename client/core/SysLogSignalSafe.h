#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/core/btrace.h"

// What the trace log writes with, also from the fault handler: no heap, no locks, no waits.
namespace syslog_detail {

inline constexpr std::size_t SYSLOG_WRITE_BUFFER = 8192; // the longest line: a 1023-character message in GBK

// Copies at most N - 1 bytes of an 8-bit text and terminates it.
template <std::size_t N>
void CopyCut(char (&out)[N], const char* text)
{
    std::size_t length = 0;
    if (text)
        for (; length < N - 1 && text[length]; ++length)
            out[length] = text[length];
    out[length] = '\0';
}

// The local time as the records show it. In the fault handler the last UTC offset that an
// ordinary record saw is used (localtime_r may take a lock).
void FormatTimeText(char (&result)[SYSLOG_TIME_TEXT_MAX + 1], bool bInFault);

// Buffered writes straight to the file descriptor.
class FdWriter final {
public:
    explicit FdWriter(int fd) : m_fd(fd) {}
    FdWriter(const FdWriter&) = delete;
    FdWriter& operator=(const FdWriter&) = delete;
    ~FdWriter() { Flush(); }

    void Put(std::string_view text);
    // Outside text: control characters are written escaped ("\\r", "\\n", "\\t", "\\xHH"), so
    // that it cannot end its record or forge another. Code page 936 uses no such byte in a
    // character of two bytes.
    void PutEscaped(std::string_view text);
    __attribute__((format(printf, 2, 3))) void Printf(const char* format, ...);
    // Disk full or a closed file: the rest is lost, nothing else is.
    void Flush();

private:
    int m_fd = -1;
    std::size_t m_used = 0;
    char m_buffer[SYSLOG_WRITE_BUFFER];
};

} // namespace syslog_detail
