#pragma once

// Window timers keyed by the system's ids (SetTimer / KillTimer of a window).

#include <functional>
#include <map>

#include <QObject>

class QTimer;

class CWindowTimers final {
public:
    CWindowTimers(QObject* owner, std::function<void(int id)> onTimer);
    CWindowTimers(const CWindowTimers&) = delete;
    CWindowTimers& operator=(const CWindowTimers&) = delete;

    // (Re)starts the timer with that id; the period is clamped to what QTimer takes.
    void SetTimer(int id, int periodMs);
    void KillTimer(int id);
    void KillAll();
    bool IsActive(int id) const;

private:
    QObject* m_owner;
    std::function<void(int)> m_onTimer;
    std::map<int, QTimer*> m_timers;
};
