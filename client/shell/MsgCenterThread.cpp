/*
 * Runs the message-centre loop on a std::thread. Each pass fetches the feed into the history and
 * posts a new message's path to the prompt, then waits one period on the stop event. Each Start
 * makes a fresh shared State holding the stop event and an "ended" event, which the thread sets
 * last. The object and its thread both hold this State, so it lasts as long as either needs it.
 * Stop signals the thread, Wait watches "ended" with a timeout, and Join joins the thread and
 * drops the state.
 */
#include "client/shell/MsgCenterThread.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "client/core/ClientConfig.h"
#include "client/core/HttpWrap.h"
#include "client/core/btrace.h"
#include "client/shell/HistoryCenter.h"
#include "client/shell/PromptReceiver.h"

struct CMsgCenterThread::State {
    St_MsgCenterStop stop;
    port::Event ended{true, false};
};

namespace {

// Counts the thread among the running ones for its whole run.
class CLiveCount final {
public:
    explicit CLiveCount(St_MsgCenterProbe* probe) : m_probe(probe)
    {
        if (!m_probe)
            return;
        // The compare-exchange loop raises maxLive to live. A failed exchange reloads most, so the
        // loop ends once maxLive is at least live. For example, with live 2 and maxLive 1, maxLive
        // becomes 2.
        const int live = ++m_probe->live;
        int most = m_probe->maxLive;
        while (live > most && !m_probe->maxLive.compare_exchange_weak(most, live)) {
        }
    }
    ~CLiveCount()
    {
        if (m_probe)
            --m_probe->live;
    }
    CLiveCount(const CLiveCount&) = delete;
    CLiveCount& operator=(const CLiveCount&) = delete;

private:
    St_MsgCenterProbe* m_probe;
};

} // namespace

int MsgCenterThreadProc(CHistoryCenter& history, const CPromptReceiver* receiver, const QString& address,
                        const St_MsgCenterOptions& options, St_MsgCenterStop& stop)
{
    // For the whole loop, stop.abort acts as the abort flag of this thread's requests, so Signal
    // can cut a fetch short.
    const CHttpAbortScope abortScope(stop.abort);
    for (;;) {
        QString path;
        // A path too long for the prompt's buffer stays in the history, not shown.
        if (history.AddFromUrl(address, path, &stop.abort) == 1 && receiver)
            receiver->PostShowPrompt(path);
        if (options.probe)
            ++options.probe->passes;
        // True means the stop event was set, and the thread returns 0. A timeout starts the next
        // pass.
        if (stop.event.Wait(options.period))
            return 0;
    }
}

CMsgCenterThread::CMsgCenterThread(CHistoryCenter& history, std::shared_ptr<const CPromptReceiver> receiver,
                                   St_MsgCenterOptions options)
    : m_history(history), m_receiver(std::move(receiver)), m_options(std::move(options))
{
}

CMsgCenterThread::~CMsgCenterThread()
{
    Stop();
    Join();
}

bool CMsgCenterThread::Start(const QString& serverUrl)
{
    // An earlier thread is stopped and joined first, and Join drops its state before the new state
    // is made.
    Stop();
    Join();
    const QString address = serverUrl.isEmpty() ? DefaultMsgCentreUrl() : serverUrl;
    auto state = std::make_shared<State>();
    try {
        // The thread holds what it uses besides the history, which outlives it (joined here).
        m_thread = std::thread([state, receiver = m_receiver, address, options = m_options, &history = m_history] {
            {
                const CLiveCount live(options.probe.get());
                MsgCenterThreadProc(history, receiver.get(), address, options, state->stop);
            }
            // ended is set only after the inner block has destroyed the live counter. So once Wait
            // sees it, probe->live already counts this thread out.
            state->ended.Set();
        });
    } catch (const std::system_error& e) {
        TraceCall(__FILE__, __LINE__, "Cannot create the message-centre thread: %s", e.what());
        return false;
    }
    m_state = std::move(state);
    return true;
}

void CMsgCenterThread::Stop()
{
    if (m_state)
        m_state->stop.Signal();
}

bool CMsgCenterThread::Wait(std::chrono::milliseconds timeout)
{
    if (!m_thread.joinable())
        return true;
    // m_state is non-null here, since it is set together with a joinable thread and reset only
    // after the join.
    if (!m_state->ended.Wait(timeout))
        return false;
    Join();
    return true;
}

void CMsgCenterThread::Join()
{
    if (m_thread.joinable())
        m_thread.join();
    m_state.reset();
}

// IsRunning is false once the thread has set ended, even before Join.
bool CMsgCenterThread::IsRunning() const { return m_thread.joinable() && !m_state->ended.IsSet(); }
