#include "client/core/ThreadBase.h"

#include <cassert>
#include <deque>
#include <system_error>

#include "client/core/btrace.h"
#include "port/Event.h"

// Everything the thread uses besides the object. The thread holds it too, so a thread that
// Stop leaves running still has its queue and events.
struct CThreadBase::State {
    explicit State(const St_ThreadBaseTimeouts& t) : timeouts(t) {}

    const St_ThreadBaseTimeouts timeouts;
    port::TimedMutex queueMutex;
    std::deque<St_ThreadMsg> queue;
    port::Event wake{false, false};
    port::Event done{false, false};
    port::Event ended{true, false};
    std::atomic<bool> abort{false};
    std::atomic<bool> hasEnded{false};

    // The object's owners when it is held by std::shared_ptr: a handler runs with a reference.
    std::weak_ptr<CThreadBase> owner;
    bool shared = false;

    // Between the thread and Stop: whether the object was given up (then the thread calls
    // nothing more on it).
    std::mutex dispatchMutex;
    bool abandoned = false;
};

thread_local std::shared_ptr<CThreadBase::State> CThreadBase::s_currentState;
thread_local const CThreadBase* CThreadBase::s_currentThread = nullptr;

namespace {

void ReportException(CExceptionBase* exception, const char* file, int line)
{
    if (ISysLog* log = g_pSysLog.load(std::memory_order_acquire))
        log->LogException(exception, file, line);
    else if (exception)
        exception->Delete();
}

} // namespace

CThreadBase::CThreadBase() = default;

CThreadBase::~CThreadBase()
{
    // A derived destructor that did not call Stop leaves its handlers running on a half-gone object.
    assert(!m_thread.joinable() || !m_state || m_state->hasEnded);
    if (m_thread.joinable())
        Stop();
}

const St_ThreadMsgMap* CThreadBase::GetThisMessageMap()
{
    static const St_ThreadMsgMapEntry entries[] = {
        ThreadMsgEntry(THREADMSG_QUIT, &CThreadBase::OnQuit),
        ThreadMsgMapEnd(),
    };
    static const St_ThreadMsgMap map{nullptr, entries};
    return &map;
}

const St_ThreadMsgMap* CThreadBase::GetThreadMessageMap() const { return GetThisMessageMap(); }

const std::atomic<bool>* CThreadBase::CurrentAbortFlag() { return s_currentState ? &s_currentState->abort : nullptr; }

std::shared_ptr<CThreadBase::State> CThreadBase::GetState() const
{
    std::lock_guard lock(m_stateMutex);
    return m_state;
}

CThreadBase::State* CThreadBase::OwnState(std::shared_ptr<State>& holder) const
{
    if (s_currentThread == this)
        return s_currentState.get();
    holder = GetState();
    return holder.get();
}

HRESULT CThreadBase::Start()
{
    if (m_thread.joinable())
        return E_FAIL;
    auto state = std::make_shared<State>(m_timeouts);
    state->owner = weak_from_this();
    state->shared = !state->owner.expired();
    {
        std::lock_guard lock(m_stateMutex);
        m_state = state;
    }
    try {
        m_thread = std::thread(&CThreadBase::ThreadProc, state, this);
    } catch (const std::system_error& e) {
        TraceCall(__FILE__, __LINE__, "Cannot create a worker thread: %s", e.what());
        return E_FAIL;
    }
    m_threadId = m_thread.get_id();
    m_started = true;
    return S_OK;
}

int CThreadBase::Stop()
{
    std::shared_ptr<State> state = GetState();
    if (!state)
        return 0;
    state->abort = true;
    {
        std::unique_lock lock(state->queueMutex, state->timeouts.queueLock);
        if (lock.owns_lock())
            state->queue.push_front(St_ThreadMsg{THREADMSG_QUIT});
    }
    // Also when the quit message could not be queued: a woken thread that finds the lock
    // busy ends once abort is set.
    state->wake.Set();

    int result = THREADBASE_STOP_ENDED;
    if (m_thread.joinable()) {
        // One wait: a thread that still dispatches messages when it is over is given up too.
        const bool self = m_thread.get_id() == std::this_thread::get_id();
        if (!self && state->ended.Wait(state->timeouts.stop)) {
            m_thread.join();
        } else {
            {
                std::lock_guard lock(state->dispatchMutex);
                state->abandoned = true;
            }
            // On its own thread (a handler, or the destructor after the last reference went)
            // the thread ends as soon as the current handler returns.
            if (!self) {
                TraceCall(__FILE__, __LINE__, "Worker thread did not end in %d ms; left to end by itself",
                          static_cast<int>(state->timeouts.stop.count()));
                result = THREADBASE_STOP_GAVE_UP;
            }
            m_thread.detach();
        }
    }
    std::lock_guard lock(m_stateMutex);
    m_state.reset();
    return result;
}

int CThreadBase::PostThreadMsg(std::int32_t id, std::uint32_t param1)
{
    St_ThreadMsg msg;
    msg.id = id;
    msg.param1 = param1;
    return PostThreadMsg(msg);
}

int CThreadBase::PostThreadMsg(const St_ThreadMsg& msg)
{
    std::shared_ptr<State> holder;
    State* state = OwnState(holder);
    if (!state || state->hasEnded)
        return THREADMSG_POST_FAILED;
    {
        std::unique_lock lock(state->queueMutex, state->timeouts.queueLock);
        if (!lock.owns_lock())
            return THREADMSG_POST_FAILED;
        if (msg.id == THREADMSG_QUIT)
            state->queue.push_front(msg);
        else
            state->queue.push_back(msg);
    }
    state->wake.Set();
    return THREADMSG_POST_OK;
}

bool CThreadBase::WaitThreadMsgDone(std::chrono::milliseconds timeout)
{
    std::shared_ptr<State> holder;
    State* state = OwnState(holder);
    return state && state->done.Wait(timeout);
}

bool CThreadBase::HasEnded() const
{
    std::shared_ptr<State> state = GetState();
    return state ? state->hasEnded.load() : m_started;
}

bool CThreadBase::IsAbortRequested() const
{
    std::shared_ptr<State> holder;
    State* state = OwnState(holder);
    return state && state->abort;
}

void CThreadBase::OnQuit(std::int32_t, std::uint32_t, std::uint32_t)
{
    std::shared_ptr<State> holder;
    State* state = OwnState(holder);
    if (!state)
        return;
    std::unique_lock lock(state->queueMutex, state->timeouts.queueLock);
    if (lock.owns_lock())
        state->queue.clear();
}

int CThreadBase::DropQueuedMsg()
{
    std::shared_ptr<State> holder;
    State* state = OwnState(holder);
    if (!state)
        return 0;
    std::unique_lock lock(state->queueMutex, state->timeouts.queueLock);
    if (!lock.owns_lock())
        return -1;
    if (state->queue.empty())
        return 0;
    state->queue.pop_front();
    return 1;
}

CThreadBase::CQueueLock CThreadBase::LockQueue()
{
    CQueueLock result;
    std::shared_ptr<State> state = s_currentThread == this ? s_currentState : GetState();
    if (!state)
        return result;
    result.m_lock = std::unique_lock(state->queueMutex, state->timeouts.queueLock);
    result.m_owner = std::move(state);
    return result;
}

void CThreadBase::ThreadProc(std::shared_ptr<State> state, CThreadBase* self)
{
    s_currentState = state;
    s_currentThread = self;
    {
        CTraceThread attach;
        try {
            self->Run();
        } catch (CExceptionBase* e) {
            ReportException(e, __FILE__, __LINE__);
        } catch (...) {
            ReportException(nullptr, __FILE__, __LINE__);
        }
    }
    s_currentState = nullptr;
    s_currentThread = nullptr;
    state->hasEnded = true;
    state->ended.Set();
}

int CThreadBase::Run() { return MessageLoop(*s_currentState, this); }

int CThreadBase::MessageLoop(State& state, CThreadBase* self)
{
    bool quit = false;
    for (;;) {
        state.wake.Wait();
        for (;;) {
            St_ThreadMsg msg;
            {
                std::unique_lock lock(state.queueMutex, state.timeouts.queueLock);
                if (!lock.owns_lock())
                    break;
                if (state.queue.empty())
                    break;
                msg = state.queue.front();
                state.queue.pop_front();
            }
            if (!Dispatch(state, self, msg))
                return 0;
            if (msg.id == THREADMSG_QUIT)
                quit = true;
        }
        // Stop may not have got the quit message into the queue; its abort flag ends the loop too.
        if (quit || state.abort)
            return 0;
    }
}

bool CThreadBase::Dispatch(State& state, CThreadBase* self, const St_ThreadMsg& msg)
{
    std::shared_ptr<CThreadBase> keepAlive;
    if (state.shared) {
        keepAlive = state.owner.lock();
        if (!keepAlive)
            return false; // the last owner let go: the destructor is stopping the thread
    }
    {
        std::lock_guard lock(state.dispatchMutex);
        if (state.abandoned)
            return false;
    }
    bool ok = true;
    try {
        for (const St_ThreadMsgMap* map = self->GetThreadMessageMap(); map;
             map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
            const St_ThreadMsgMapEntry* entry = map->entries;
            while (entry->id != THREADMSG_MAP_END && entry->id != msg.id)
                ++entry;
            if (entry->id == THREADMSG_MAP_END)
                continue;
            (self->*entry->handler)(msg.id, msg.param1, msg.param2);
            if (msg.synchronous)
                state.done.Set();
            break;
        }
    } catch (CExceptionBase* e) {
        ReportException(e, __FILE__, __LINE__);
        ok = false;
    } catch (...) {
        ReportException(nullptr, __FILE__, __LINE__);
        ok = false;
    }
    // Released before the dispatch lock: the destructor it may run calls Stop, which takes it.
    keepAlive.reset();
    std::lock_guard lock(state.dispatchMutex);
    return ok && !state.abandoned;
}
