#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "port/HResult.h"
#include "port/TimedMutex.h"

// Message ids of the thread base.
inline constexpr std::int32_t THREADMSG_QUIT = -2;
inline constexpr std::int32_t THREADMSG_MAP_END = -1; // end mark of a thread message map

// Results of Stop.
inline constexpr int THREADBASE_STOP_ENDED = 0; // no thread runs on the object any more
inline constexpr int THREADBASE_STOP_GAVE_UP = 1; // the thread still runs a handler (see CThreadBase)

// Results of PostThreadMsg.
inline constexpr int THREADMSG_POST_OK = 0;
inline constexpr int THREADMSG_POST_FAILED = -1;

// Waits of the thread base.
inline constexpr std::chrono::milliseconds THREADBASE_QUEUE_LOCK_TIMEOUT{500};
inline constexpr std::chrono::milliseconds THREADBASE_STOP_TIMEOUT{30000};

// One queued message.
struct St_ThreadMsg {
    std::int32_t id = 0;
    std::uint32_t param1 = 0;
    std::uint32_t param2 = 0;
    std::uint32_t param3 = 0; // carried, not delivered
    std::int32_t synchronous = 0; // the done event is signalled after the handler ran
};

class CThreadBase;

using ThreadMsgHandler = void (CThreadBase::*)(std::int32_t id, std::uint32_t param1, std::uint32_t param2);

struct St_ThreadMsgMapEntry {
    std::int32_t id = THREADMSG_MAP_END;
    std::uint32_t reserved = 0;
    ThreadMsgHandler handler = nullptr;
};

// A class's map: its entries (ending with THREADMSG_MAP_END) and the getter of its base class's map.
struct St_ThreadMsgMap {
    const St_ThreadMsgMap* (*pfnGetBaseMap)() = nullptr;
    const St_ThreadMsgMapEntry* entries = nullptr;
};

// An entry for a handler of a class derived from CThreadBase:
//   static const St_ThreadMsgMapEntry entries[] = {
//       ThreadMsgEntry(CHNLCMD_SEND, &CPublisherChannel::OnSendNext),
//       ThreadMsgMapEnd(),
//   };
//   static const St_ThreadMsgMap map{&CThreadBase::GetThisMessageMap, entries};
template <typename T>
constexpr St_ThreadMsgMapEntry ThreadMsgEntry(std::int32_t id,
                                              void (T::*handler)(std::int32_t, std::uint32_t, std::uint32_t))
{
    static_assert(std::is_base_of_v<CThreadBase, T>, "handlers belong to a CThreadBase class");
    return {id, 0, static_cast<ThreadMsgHandler>(handler)};
}

constexpr St_ThreadMsgMapEntry ThreadMsgMapEnd() { return {}; }

struct St_ThreadBaseTimeouts {
    std::chrono::milliseconds queueLock = THREADBASE_QUEUE_LOCK_TIMEOUT;
    std::chrono::milliseconds stop = THREADBASE_STOP_TIMEOUT;
};

// A worker thread with a private message queue, run one message at a time through the
// class's thread message map.
//
// Derived objects are made with std::make_shared and held by std::shared_ptr, and their
// destructor calls Stop before their members go away. The thread then holds the object while
// a handler runs: a handler that Stop gave up keeps its object until it returns, and the last
// reference dropped by the thread runs the destructor there.
//
// Stop sets an abort flag that the thread's blocking calls poll (CurrentAbortFlag), posts
// THREADMSG_QUIT and waits once. A thread that has not ended when the wait ends is given up:
// it keeps the queue and events, runs no further message, and ends once its current handler
// returns. An object not owned by a std::shared_ptr is not kept alive: when Stop returns
// THREADBASE_STOP_GAVE_UP its owner must not delete it before the thread ended.
class CThreadBase : public std::enable_shared_from_this<CThreadBase> {
public:
    CThreadBase();
    virtual ~CThreadBase();
    CThreadBase(const CThreadBase&) = delete;
    CThreadBase& operator=(const CThreadBase&) = delete;

    // S_OK; E_FAIL when the thread cannot be created or one is already running. An object
    // owned by a std::shared_ptr is kept alive by its thread while a handler runs.
    HRESULT Start();
    // THREADBASE_STOP_ENDED, or THREADBASE_STOP_GAVE_UP when the thread still runs a handler
    // after the stop time-out.
    int Stop();
    // THREADMSG_POST_OK; THREADMSG_POST_FAILED when the queue lock was busy for the whole
    // wait (the message is dropped), or there is no running thread to take it.
    int PostThreadMsg(std::int32_t id, std::uint32_t param1 = 0);
    // The same for a whole record, e.g. one marked synchronous.
    int PostThreadMsg(const St_ThreadMsg& msg);
    // True when a synchronous message was handled within the time-out.
    bool WaitThreadMsgDone(std::chrono::milliseconds timeout);

    // True once the thread started by Start has ended (quit, exception or Stop).
    bool HasEnded() const;
    bool IsAbortRequested() const;
    std::thread::id GetThreadId() const { return m_threadId; }

    // Before Start: how long posts wait for the queue lock and Stop waits for the thread.
    void SetTimeouts(const St_ThreadBaseTimeouts& timeouts) { m_timeouts = timeouts; }

    // The abort flag of the CThreadBase thread that calls this; null on any other thread.
    static const std::atomic<bool>* CurrentAbortFlag();

    static const St_ThreadMsgMap* GetThisMessageMap();

protected:
    // The thread's loop; 0 when it ended through THREADMSG_QUIT or Stop. The object may be
    // gone when it returns (see CThreadBase): an override touches nothing after the loop.
    virtual int Run();
    virtual const St_ThreadMsgMap* GetThreadMessageMap() const;

    // THREADMSG_QUIT: empties the queue.
    void OnQuit(std::int32_t id, std::uint32_t param1, std::uint32_t param2);

    // Removes the message at the head of the queue: 1 when one was removed, 0 when the queue
    // was empty, -1 when the queue lock stayed busy.
    int DropQueuedMsg();
    // The queue lock, waited for as long as a post waits; not owned on time-out. It keeps the
    // queue alive, so it may outlive Stop.
    class CQueueLock final {
    public:
        bool owns_lock() const { return m_lock.owns_lock(); }

    private:
        friend class CThreadBase;
        std::shared_ptr<void> m_owner; // declared first: released after the lock
        std::unique_lock<port::TimedMutex> m_lock;
    };
    CQueueLock LockQueue();

private:
    struct State;

    static void ThreadProc(std::shared_ptr<State> state, CThreadBase* self);
    static int MessageLoop(State& state, CThreadBase* self);
    // False when the thread must end: the handler raised an exception (reported), Stop gave
    // the object up, or the object is being destroyed. May destroy the object (last reference).
    static bool Dispatch(State& state, CThreadBase* self, const St_ThreadMsg& msg);
    std::shared_ptr<State> GetState() const;
    // On the worker thread its own state (holder untouched), elsewhere the current one.
    State* OwnState(std::shared_ptr<State>& holder) const;

    static thread_local std::shared_ptr<State> s_currentState;
    static thread_local const CThreadBase* s_currentThread;

    St_ThreadBaseTimeouts m_timeouts;
    mutable std::mutex m_stateMutex; // guards m_state against posts from other threads during Stop
    std::shared_ptr<State> m_state;
    std::thread m_thread;
    std::thread::id m_threadId;
    bool m_started = false;
};
