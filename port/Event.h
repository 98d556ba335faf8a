#pragma once

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

namespace port {

// A Windows-style event: manual or auto reset, timed wait, wait for any of several.
class Event final {
public:
    static constexpr std::chrono::milliseconds kInfinite{-1};
    static constexpr int kTimeout = -1;

    explicit Event(bool manualReset = false, bool initialState = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // True when signalled within the time-out (an auto-reset event is then reset).
    bool Wait(std::chrono::milliseconds timeout = kInfinite);
    // Index of the first signalled event, or kTimeout.
    static int WaitAny(std::initializer_list<Event*> events, std::chrono::milliseconds timeout = kInfinite);
    static int WaitAny(const std::vector<Event*>& events, std::chrono::milliseconds timeout = kInfinite);

private:
    struct Waiter;
    bool TryTakeLocked();

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_manualReset;
    bool m_signalled;
    std::vector<std::shared_ptr<Waiter>> m_waiters;
};

} // namespace port
