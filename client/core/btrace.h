#pragma once

#include "port/Format.h"

#include <cstdint>

// Trace levels: bits of the log's level mask (bits 0 to 3 are always on).
inline constexpr std::uint32_t TRACELVL_SERVICE_URL = 0x1;
inline constexpr std::uint32_t TRACELVL_PLAYER_CHECK = 0x8;
inline constexpr std::uint32_t TRACELVL_SERVICES = 0x10;
inline constexpr std::uint32_t TRACELVL_PUBLISHER = 0x20;
inline constexpr std::uint32_t TRACELVL_NETWORK = 0x40;
inline constexpr std::uint32_t TRACELVL_DOWNLOAD = 0x100;
inline constexpr std::uint32_t TRACELVL_CLEANUP = 0x200;

namespace btrace_detail {
bool HasLog();
bool IsLevelOn(std::uint32_t level);
void LogText(const char* file, int line, const QString& text);
} // namespace btrace_detail

// TraceCall(__FILE__, __LINE__, "format", args...): a message in the trace log, when there is one.
// The format is checked against the arguments when compiling; outside text is always an argument.
template <typename... Args>
void TraceCall(const char* file, int line, port::FormatText<Args...> format, const Args&... args)
{
    if (btrace_detail::HasLog())
        btrace_detail::LogText(file, line, port::Format<Args...>(format, args...));
}

// TraceCallLevel(TRACELVL_..., __FILE__, __LINE__, "format", args...): written only when the level is on.
template <typename... Args>
void TraceCallLevel(std::uint32_t level, const char* file, int line, port::FormatText<Args...> format, const Args&... args)
{
    if (btrace_detail::HasLog() && btrace_detail::IsLevelOn(level))
        btrace_detail::LogText(file, line, port::Format<Args...>(format, args...));
}
