/*
 * Implements the event on a mutex and condition variable per event. Wait blocks on the event's own
 * condition. WaitAny registers one shared Waiter in the list of every event it watches, so Set can
 * wake it. Every successful wait takes the signal through TryTakeLocked, which clears it for an
 * auto-reset event.
 */
#include "port/Event.h"

#include <algorithm>

namespace port {

// Shared by one WaitAny call and every event it waits on.
struct Event::Waiter {
    std::mutex mutex;
    std::condition_variable cond;
    bool woken = false;
};

Event::Event(bool manualReset, bool initialState)
    : m_manualReset(manualReset), m_signalled(initialState)
{
}

Event::~Event() = default;

void Event::Set()
{
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
        // The list is copied under the lock so the waiters are notified without holding m_mutex.
        // The shared_ptr copies keep each Waiter alive if WaitAny unregisters meanwhile.
        waiters = m_waiters;
    }
    m_cond.notify_all();
    for (auto& waiter : waiters) {
        {
            std::lock_guard lock(waiter->mutex);
            waiter->woken = true;
        }
        waiter->cond.notify_all();
    }
}

void Event::Reset()
{
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

bool Event::IsSet() const
{
    std::lock_guard lock(m_mutex);
    return m_signalled;
}

// Callers hold m_mutex.
bool Event::TryTakeLocked()
{
    if (!m_signalled)
        return false;
    if (!m_manualReset)
        m_signalled = false;
    return true;
}

bool Event::Wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // A negative time-out, such as kInfinite, waits without limit.
    if (timeout < std::chrono::milliseconds::zero()) {
        m_cond.wait(lock, [this] { return m_signalled; });
    } else if (!m_cond.wait_for(lock, timeout, [this] { return m_signalled; })) {
        return false;
    }
    return TryTakeLocked();
}

int Event::WaitAny(std::initializer_list<Event*> events, std::chrono::milliseconds timeout)
{
    return WaitAny(std::vector<Event*>(events), timeout);
}

int Event::WaitAny(const std::vector<Event*>& events, std::chrono::milliseconds timeout)
{
    // One deadline bounds every round, so a wake without a signal does not extend the total wait.
    // It is unused when the time-out is negative.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto waiter = std::make_shared<Waiter>();
    for (Event* event : events) {
        std::lock_guard lock(event->m_mutex);
        event->m_waiters.push_back(waiter);
    }
    int result = kTimeout;
    for (;;) {
        {
            std::lock_guard lock(waiter->mutex);
            // This is cleared before the scan, so a Set landing between the scan and the wait
            // still leaves woken true and is not lost.
            waiter->woken = false;
        }
        // The scan stops at the first signalled event, so when several are set the lowest index
        // wins and only that one is taken.
        for (size_t i = 0; i < events.size() && result == kTimeout; ++i) {
            std::lock_guard lock(events[i]->m_mutex);
            if (events[i]->TryTakeLocked())
                result = static_cast<int>(i);
        }
        if (result != kTimeout)
            break;
        std::unique_lock lock(waiter->mutex);
        if (timeout < std::chrono::milliseconds::zero()) {
            waiter->cond.wait(lock, [&] { return waiter->woken; });
        } else if (!waiter->cond.wait_until(lock, deadline, [&] { return waiter->woken; })) {
            break;
        }
    }
    // Every exit, signal or time-out, unregisters the waiter.
    for (Event* event : events) {
        std::lock_guard lock(event->m_mutex);
        auto& list = event->m_waiters;
        list.erase(std::remove(list.begin(), list.end(), waiter), list.end());
    }
    return result;
}

} // namespace port
