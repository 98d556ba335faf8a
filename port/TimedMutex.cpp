/*
 * m_locked is the real lock state, guarded by m_mutex. Waiters sleep on m_cond until unlock clears
 * the flag and wakes one of them.
 */
#include "port/TimedMutex.h"

namespace port {

void TimedMutex::lock()
{
    std::unique_lock lock(m_mutex);
    m_cond.wait(lock, [this] { return !m_locked; });
    m_locked = true;
}

bool TimedMutex::try_lock()
{
    // try_to_lock also refuses to wait for the inner mutex, so a thread that is briefly inside
    // lock or unlock makes this return false.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock() || m_locked)
        return false;
    m_locked = true;
    return true;
}

bool TimedMutex::try_lock_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    if (!m_cond.wait_until(lock, deadline, [this] { return !m_locked; }))
        return false;
    m_locked = true;
    return true;
}

void TimedMutex::unlock()
{
    {
        std::lock_guard lock(m_mutex);
        m_locked = false;
    }
    // Notifies after the inner mutex is released, so the woken waiter can take it at once.
    m_cond.notify_one();
}

} // namespace port
