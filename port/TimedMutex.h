#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace port {

// A mutex with timed waits built on a condition variable, which thread checkers can follow
// (the timed wait of std::timed_mutex is invisible to some). Usable with std::unique_lock.
// try_lock never blocks, so a fault handler may call it.
class TimedMutex final {
public:
    TimedMutex() = default;
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;

    void lock();
    bool try_lock();
    template <typename Rep, typename Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout)
    {
        return try_lock_until(std::chrono::steady_clock::now()
                              + std::chrono::ceil<std::chrono::steady_clock::duration>(timeout));
    }
    bool try_lock_until(std::chrono::steady_clock::time_point deadline);
    void unlock();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_locked = false;
};

} // namespace port
