/*
 * Formats record times and writes buffered text to a file descriptor using only fixed buffers, so
 * the fault handler can use both. Ordinary calls to FormatTimeText use localtime_r and save the
 * UTC offset. The fault path adds that saved offset and converts days to a date by arithmetic
 * alone. FdWriter gathers Put, PutEscaped and Printf output in its own buffer, writing it out when
 * full, on Flush and on destruction.
 */
#include "client/core/SysLogSignalSafe.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "port/AtomicFile.h"

namespace syslog_detail {

namespace {

constexpr long kNanosPerMilli = 1000000;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kMinutesPerHour = 60;
constexpr std::size_t kTimeBuffer = 96; // room for any int fields; the record keeps 24 characters

// The local time's offset from UTC, kept from the last ordinary record for the fault handler.
std::atomic<long> s_lUtcOffset{0};

// Days since 1970-01-01 to year, month, day (proleptic Gregorian).
void CivilFromDays(std::int64_t days, int& year, int& month, int& day)
{
    // Counting from a March 1 puts the leap day at a year's end. Example: days 0 gives era 4, doe
    // 135080, yoe 369, doy 306, mp 10, so day 1, month 1, year 1970.
    days += 719468;
    // Makes the division round down for negative day counts, so times before 1970 land in the
    // right 400-year era.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

} // namespace

void FormatTimeText(char (&result)[SYSLOG_TIME_TEXT_MAX + 1], bool bInFault)
{
    char out[kTimeBuffer] = {};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int millis = static_cast<int>(now.tv_nsec / kNanosPerMilli);
    if (!bInFault) {
        tm local{};
        const time_t seconds = now.tv_sec;
        localtime_r(&seconds, &local);
        // Relaxed order is enough: only this one value is shared, and nothing else is published
        // with it.
        s_lUtcOffset.store(local.tm_gmtoff, std::memory_order_relaxed);
        std::snprintf(out, sizeof out, SYSLOG_TIME_FORMAT, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                      local.tm_hour, local.tm_min, local.tm_sec, millis);
        CopyCut(result, out);
        return;
    }
    const std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) + s_lUtcOffset.load(std::memory_order_relaxed);
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t rest = seconds % kSecondsPerDay;
    // Local seconds before 1970 leave a negative remainder. Example: seconds -1 gives days 0 and
    // rest -1, corrected to day -1 with rest 86399, which is 23:59:59.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    int year = 0, month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    std::snprintf(out, sizeof out, SYSLOG_TIME_FORMAT, year, month, day, static_cast<int>(rest / kSecondsPerHour),
                  static_cast<int>(rest / kSecondsPerMinute % kMinutesPerHour), static_cast<int>(rest % kSecondsPerMinute), millis);
    CopyCut(result, out);
}

void FdWriter::Put(std::string_view text)
{
    while (!text.empty()) {
        // Writes happen only when the buffer is full, so most calls just copy.
        if (m_used == sizeof m_buffer)
            Flush();
        const std::size_t n = std::min(text.size(), sizeof m_buffer - m_used);
        std::memcpy(m_buffer + m_used, text.data(), n);
        m_used += n;
        text.remove_prefix(n);
    }
}

void FdWriter::PutEscaped(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass through unchanged, which keeps multibyte characters whole.
        if (byte >= 0x20 && byte != 0x7F)
            continue;
        Put(text.substr(start, i - start));
        start = i + 1;
        if (byte == '\r') {
            Put("\\r");
        } else if (byte == '\n') {
            Put("\\n");
        } else if (byte == '\t') {
            Put("\\t");
        } else {
            const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
            Put(std::string_view(escaped, sizeof escaped));
        }
    }
    Put(text.substr(start));
}

void FdWriter::Printf(const char* format, ...)
{
    // A line that does not fit the remaining space is retried once after a flush. Example: with
    // 8000 bytes used, a 300-byte line flushes and is redone into an empty buffer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(m_buffer + m_used, sizeof m_buffer - m_used, format, args);
        va_end(args);
        if (n < 0)
            return;
        if (static_cast<std::size_t>(n) < sizeof m_buffer - m_used) {
            m_used += static_cast<std::size_t>(n);
            return;
        }
        // vsnprintf has already filled the buffer up to its terminator, so the cut text is kept.
        if (m_used == 0) { // longer than the whole buffer: keep what fitted
            m_used = sizeof m_buffer - 1;
            return;
        }
        Flush();
    }
}

void FdWriter::Flush()
{
    // The count is reset whatever WriteAll manages, so later text never piles up behind a failed
    // write.
    port::WriteAll(m_fd, m_buffer, m_used);
    m_used = 0;
}

} // namespace syslog_detail
