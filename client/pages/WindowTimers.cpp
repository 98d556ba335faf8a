/*
 * Keeps one lazily created QTimer per id, each parented to the owner, and sends every timeout to
 * the shared callback with that timer's id. Stopped timers stay in the map and are reused.
 */
#include "client/pages/WindowTimers.h"

#include <algorithm>
#include <climits>

#include <QTimer>

CWindowTimers::CWindowTimers(QObject* owner, std::function<void(int id)> onTimer)
    : m_owner(owner)
    , m_onTimer(std::move(onTimer))
{
}

void CWindowTimers::SetTimer(int id, int periodMs)
{
    QTimer*& timer = m_timers[id];
    if (!timer) {
        timer = new QTimer(m_owner);
        timer->setTimerType(Qt::PreciseTimer);
        // Because the owner is the connection's context, callbacks stop once the owner is
        // destroyed.
        QObject::connect(timer, &QTimer::timeout, m_owner, [this, id] { m_onTimer(id); });
    }
    // Calling this on an active timer restarts its period; a period of 0 or less becomes 1 ms.
    timer->start(std::clamp(periodMs, 1, INT_MAX));
}

void CWindowTimers::KillTimer(int id)
{
    const auto it = m_timers.find(id);
    if (it != m_timers.end())
        it->second->stop();
}

void CWindowTimers::KillAll()
{
    for (auto& [id, timer] : m_timers)
        timer->stop();
}

bool CWindowTimers::IsActive(int id) const
{
    const auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}
