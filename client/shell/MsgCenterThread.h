#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QString>

#include "client/shell/MsgCenterDefs.h"
#include "port/Event.h"

class CHistoryCenter;
class CPromptReceiver;

// What tests watch of the thread.
struct St_MsgCenterProbe {
    std::atomic<int> passes{0};  // passes ended, of every thread of the object
    std::atomic<int> live{0};    // threads running now
    std::atomic<int> maxLive{0}; // most threads that ever ran at once
};

// The stop event of one thread, with the flag that aborts its fetch.
struct St_MsgCenterStop {
    port::Event event{true, false};
    std::atomic<bool> abort{false};

    void Signal()
    {
        abort = true;
        event.Set();
    }
};

struct St_MsgCenterOptions {
    std::chrono::milliseconds period = MSGCENTER_PASS_PERIOD;
    std::shared_ptr<St_MsgCenterProbe> probe;
};

// The message-centre thread, owned by the main window: a pass at once (fetch the feed, store a
// new message in the history, hand its path to the prompt), then a wait on the stop event for
// one period, and so on until stopped. A stop also aborts a fetch under way.
//
// The history must outlive this object: the destructor stops the thread and joins it.
class CMsgCenterThread final {
public:
    CMsgCenterThread(CHistoryCenter& history, std::shared_ptr<const CPromptReceiver> receiver,
                     St_MsgCenterOptions options = {});
    ~CMsgCenterThread();
    CMsgCenterThread(const CMsgCenterThread&) = delete;
    CMsgCenterThread& operator=(const CMsgCenterThread&) = delete;

    // Starts a thread that fetches serverUrl (empty: the built-in address), read once here.
    // An earlier thread is stopped and joined first, so one runs at most. False when the
    // thread cannot be created.
    bool Start(const QString& serverUrl);
    // Signals the stop event; returns at once.
    void Stop();
    // Waits up to timeout for the thread to end; true when none runs any more.
    bool Wait(std::chrono::milliseconds timeout = MSGTHREAD_WAIT_TIMEOUT);
    // Waits for the thread to end, however long.
    void Join();
    bool IsRunning() const;

private:
    struct State;

    CHistoryCenter& m_history;
    const std::shared_ptr<const CPromptReceiver> m_receiver;
    const St_MsgCenterOptions m_options;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// The thread procedure: passes until the stop event is signalled; 0 then.
int MsgCenterThreadProc(CHistoryCenter& history, const CPromptReceiver* receiver, const QString& address,
                        const St_MsgCenterOptions& options, St_MsgCenterStop& stop);
