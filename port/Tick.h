#pragma once

#include <cstdint>
#include <ctime>

namespace port {

// Milliseconds since boot, suspend included, wrapping at 2^32 (the system's tick count).
// Async-signal-safe: the trace log's fault report reads it.
inline std::uint32_t TickCount()
{
    constexpr std::uint64_t kMillisPerSecond = 1000;
    constexpr long kNanosPerMilli = 1000000;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * kMillisPerSecond
                                      + static_cast<std::uint64_t>(now.tv_nsec / kNanosPerMilli));
}

} // namespace port
