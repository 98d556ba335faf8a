// labels: core tsan
// The worker-thread base: queue order, quit priority, message maps, synchronous messages,
// dropped posts, exceptions and stopping a blocked thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "client/core/ThreadBase.h"
#include "client/core/btrace.h"
#include "port/Event.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int32_t MSG_RECORD = 0x100;
constexpr std::int32_t MSG_BASE_ONLY = 0x101;
constexpr std::int32_t MSG_GATE = 0x102;
constexpr std::int32_t MSG_THROW_PROGRAM = 0x103;
constexpr std::int32_t MSG_THROW_OTHER = 0x104;
constexpr std::int32_t MSG_UNTIL_ABORT = 0x105;
constexpr std::int32_t MSG_UNKNOWN = 0x1FF;

constexpr auto kLongWait = 5s;
constexpr auto kShortWait = 30ms;

bool WaitUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Set when the thread that last called Watch ends (its thread-local objects are destroyed).
struct ThreadEnd {
    std::shared_ptr<port::Event> ended = std::make_shared<port::Event>(true, false);

    void Watch() { t_watch.ended = ended; }
    bool Wait() const { return ended->Wait(kLongWait); }

private:
    struct Watcher {
        std::shared_ptr<port::Event> ended;
        ~Watcher()
        {
            if (ended)
                ended->Set();
        }
    };
    static thread_local Watcher t_watch;
};
thread_local ThreadEnd::Watcher ThreadEnd::t_watch;

class CTestException final : public CExceptionBase {
public:
    CTestException() : CExceptionBase(true) {}
    void GetErrorMessage(char16_t* buffer, std::uint32_t maxChars) const override
    {
        if (maxChars > 0)
            buffer[0] = u'\0';
    }
};

// What the handlers saw; shared so that a handler left running after Stop never needs the object.
struct Shared {
    std::mutex mutex;
    std::vector<std::string> seen;
    port::Event gate{true, false};
    port::Event inGate{true, false};
    std::atomic<bool> gateReturned{false};
    ThreadEnd threadEnd;
    std::atomic<int> destroyed{0};

    void Add(std::string what)
    {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
    }
    std::vector<std::string> Seen()
    {
        std::lock_guard lock(mutex);
        return seen;
    }
};

class CMiddleThread : public CThreadBase {
public:
    explicit CMiddleThread(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    ~CMiddleThread() override { Stop(); }

    using CThreadBase::LockQueue;

    static const St_ThreadMsgMap* GetThisMessageMap()
    {
        static const St_ThreadMsgMapEntry entries[] = {
            ThreadMsgEntry(MSG_RECORD, &CMiddleThread::OnMiddleRecord),
            ThreadMsgEntry(MSG_BASE_ONLY, &CMiddleThread::OnBaseOnly),
            ThreadMsgEntry(MSG_GATE, &CMiddleThread::OnGate),
            ThreadMsgEntry(MSG_THROW_PROGRAM, &CMiddleThread::OnThrowProgram),
            ThreadMsgEntry(MSG_THROW_OTHER, &CMiddleThread::OnThrowOther),
            ThreadMsgEntry(MSG_UNTIL_ABORT, &CMiddleThread::OnUntilAbort),
            ThreadMsgMapEnd(),
        };
        static const St_ThreadMsgMap map{&CThreadBase::GetThisMessageMap, entries};
        return &map;
    }

protected:
    const St_ThreadMsgMap* GetThreadMessageMap() const override { return GetThisMessageMap(); }

    std::shared_ptr<Shared> m_shared;

private:
    void OnMiddleRecord(std::int32_t, std::uint32_t p1, std::uint32_t) { m_shared->Add("middle " + std::to_string(p1)); }
    void OnBaseOnly(std::int32_t, std::uint32_t p1, std::uint32_t) { m_shared->Add("base-only " + std::to_string(p1)); }
    void OnGate(std::int32_t, std::uint32_t, std::uint32_t)
    {
        m_shared->threadEnd.Watch();
        m_shared->inGate.Set();
        m_shared->gate.Wait();
        // Touches the object after a wait that Stop may have given up.
        m_afterGate.assign(64, 'x');
        m_shared->gateReturned = true;
    }
    void OnThrowProgram(std::int32_t, std::uint32_t, std::uint32_t) { throw new CTestException(); }
    void OnThrowOther(std::int32_t, std::uint32_t, std::uint32_t) { throw std::runtime_error("handler failed"); }
    void OnUntilAbort(std::int32_t, std::uint32_t, std::uint32_t)
    {
        const std::atomic<bool>* abort = CThreadBase::CurrentAbortFlag();
        m_shared->inGate.Set();
        while (abort && !*abort)
            std::this_thread::sleep_for(1ms);
        m_shared->Add(abort ? "aborted" : "no abort flag");
    }

    std::string m_afterGate;
};

class CLeafThread final : public CMiddleThread {
public:
    using CMiddleThread::CMiddleThread;
    ~CLeafThread() override { Stop(); }

protected:
    const St_ThreadMsgMap* GetThreadMessageMap() const override
    {
        static const St_ThreadMsgMapEntry entries[] = {
            ThreadMsgEntry(MSG_RECORD, &CLeafThread::OnLeafRecord),
            ThreadMsgMapEnd(),
        };
        static const St_ThreadMsgMap map{&CMiddleThread::GetThisMessageMap, entries};
        return &map;
    }

private:
    void OnLeafRecord(std::int32_t, std::uint32_t p1, std::uint32_t) { m_shared->Add("leaf " + std::to_string(p1)); }
};

St_ThreadMsg Sync(std::int32_t id, std::uint32_t param1 = 0)
{
    St_ThreadMsg msg;
    msg.id = id;
    msg.param1 = param1;
    msg.synchronous = 1;
    return msg;
}

class ThreadBaseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_thread.Start(), S_OK); }

    // Holds the thread in a handler until the gate opens, so that later posts wait in the queue.
    void CloseGate()
    {
        ASSERT_EQ(m_thread.PostThreadMsg(MSG_GATE), THREADMSG_POST_OK);
        ASSERT_TRUE(m_shared->inGate.Wait(kLongWait));
    }

    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    CLeafThread m_thread{m_shared};
};

TEST_F(ThreadBaseTest, QueuedMessagesRunInPostingOrderThroughDerivedThenBaseMaps)
{
    CloseGate();
    EXPECT_EQ(m_thread.PostThreadMsg(MSG_RECORD, 1), THREADMSG_POST_OK);
    EXPECT_EQ(m_thread.PostThreadMsg(MSG_BASE_ONLY, 2), THREADMSG_POST_OK);
    EXPECT_EQ(m_thread.PostThreadMsg(MSG_UNKNOWN, 3), THREADMSG_POST_OK);
    EXPECT_EQ(m_thread.PostThreadMsg(MSG_RECORD, 4), THREADMSG_POST_OK);
    m_shared->gate.Set();
    ASSERT_TRUE(WaitUntil([&] { return m_shared->Seen().size() == 3; }));
    // The leaf's handler hides the middle one; an id no map lists is taken and dropped.
    EXPECT_EQ(m_shared->Seen(), (std::vector<std::string>{"leaf 1", "base-only 2", "leaf 4"}));
    EXPECT_FALSE(m_thread.HasEnded());
}

TEST_F(ThreadBaseTest, QuitGoesToTheHeadAndDiscardsWhatWaits)
{
    CloseGate();
    EXPECT_EQ(m_thread.PostThreadMsg(MSG_RECORD, 1), THREADMSG_POST_OK);
    EXPECT_EQ(m_thread.PostThreadMsg(MSG_RECORD, 2), THREADMSG_POST_OK);
    EXPECT_EQ(m_thread.PostThreadMsg(THREADMSG_QUIT), THREADMSG_POST_OK);
    m_shared->gate.Set();
    ASSERT_TRUE(WaitUntil([&] { return m_thread.HasEnded(); }));
    EXPECT_TRUE(m_shared->Seen().empty());
    EXPECT_EQ(m_thread.PostThreadMsg(MSG_RECORD, 3), THREADMSG_POST_FAILED);
}

TEST_F(ThreadBaseTest, OnlyASynchronousMessageSignalsDoneAndOnlyOnce)
{
    EXPECT_EQ(m_thread.PostThreadMsg(MSG_RECORD, 1), THREADMSG_POST_OK);
    ASSERT_TRUE(WaitUntil([&] { return m_shared->Seen().size() == 1; }));
    EXPECT_FALSE(m_thread.WaitThreadMsgDone(kShortWait));

    EXPECT_EQ(m_thread.PostThreadMsg(Sync(MSG_RECORD, 2)), THREADMSG_POST_OK);
    EXPECT_TRUE(m_thread.WaitThreadMsgDone(kLongWait));
    EXPECT_EQ(m_shared->Seen().size(), 2u);
    EXPECT_FALSE(m_thread.WaitThreadMsgDone(kShortWait));
}

TEST(ThreadBase, APostWhileTheQueueLockStaysBusyIsDropped)
{
    auto shared = std::make_shared<Shared>();
    CMiddleThread thread(shared);
    thread.SetTimeouts({.queueLock = 20ms, .stop = THREADBASE_STOP_TIMEOUT});
    ASSERT_EQ(thread.Start(), S_OK);
    {
        std::thread holder([&] {
            auto lock = thread.LockQueue();
            ASSERT_TRUE(lock.owns_lock());
            EXPECT_EQ(thread.PostThreadMsg(MSG_RECORD, 1), THREADMSG_POST_FAILED);
        });
        holder.join();
    }
    EXPECT_EQ(thread.PostThreadMsg(Sync(MSG_RECORD, 2)), THREADMSG_POST_OK);
    ASSERT_TRUE(thread.WaitThreadMsgDone(kLongWait));
    EXPECT_EQ(shared->Seen(), (std::vector<std::string>{"middle 2"}));
}

TEST(ThreadBase, StopEndsTheThreadEvenWhenTheQuitMessageFindsTheQueueLocked)
{
    auto shared = std::make_shared<Shared>();
    CMiddleThread thread(shared);
    thread.SetTimeouts({.queueLock = 20ms, .stop = THREADBASE_STOP_TIMEOUT});
    ASSERT_EQ(thread.Start(), S_OK);
    port::Event locked{true, false};
    port::Event stopped{true, false};
    std::thread holder([&] {
        auto lock = thread.LockQueue();
        locked.Set();
        stopped.Wait(kLongWait);
    });
    ASSERT_TRUE(locked.Wait(kLongWait));
    EXPECT_EQ(thread.Stop(), 0);
    EXPECT_TRUE(thread.HasEnded());
    stopped.Set();
    holder.join();
}

TEST(ThreadBase, PostsBeforeStartAndAfterStopFail)
{
    auto shared = std::make_shared<Shared>();
    CMiddleThread thread(shared);
    EXPECT_EQ(thread.PostThreadMsg(MSG_RECORD, 1), THREADMSG_POST_FAILED);
    EXPECT_FALSE(thread.HasEnded());
    ASSERT_EQ(thread.Start(), S_OK);
    EXPECT_EQ(thread.Start(), E_FAIL);
    EXPECT_EQ(thread.Stop(), 0);
    EXPECT_TRUE(thread.HasEnded());
    EXPECT_EQ(thread.PostThreadMsg(MSG_RECORD, 2), THREADMSG_POST_FAILED);
    EXPECT_TRUE(shared->Seen().empty());
}

class ThreadBaseException : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(ThreadBaseException, AnExceptionInAHandlerIsReportedOnceAndEndsTheThread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CreateSysLog(dir.filePath(QStringLiteral("thread.log")), TRACELVL_ALL);
    auto shared = std::make_shared<Shared>();
    CMiddleThread thread(shared);
    ASSERT_EQ(thread.Start(), S_OK);
    ASSERT_EQ(thread.PostThreadMsg(MSG_GATE), THREADMSG_POST_OK);
    ASSERT_TRUE(shared->inGate.Wait(kLongWait));
    EXPECT_EQ(thread.PostThreadMsg(GetParam()), THREADMSG_POST_OK);
    EXPECT_EQ(thread.PostThreadMsg(MSG_RECORD, 1), THREADMSG_POST_OK);
    shared->gate.Set();
    ASSERT_TRUE(WaitUntil([&] { return thread.HasEnded(); }));
    EXPECT_EQ(thread.PostThreadMsg(MSG_RECORD, 2), THREADMSG_POST_FAILED);
    EXPECT_TRUE(shared->Seen().empty());
    EXPECT_EQ(thread.Stop(), 0);
    ReleaseSysLog();

    QFile log(dir.filePath(QStringLiteral("thread.lg0")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count(">>ERROR EXCEPTION<<"), 1);
}

INSTANTIATE_TEST_SUITE_P(ProgramAndOtherExceptions, ThreadBaseException,
                         ::testing::Values(MSG_THROW_PROGRAM, MSG_THROW_OTHER));

TEST(ThreadBase, StopSetsTheAbortFlagThatAHandlerPolls)
{
    auto shared = std::make_shared<Shared>();
    CMiddleThread thread(shared);
    EXPECT_EQ(CThreadBase::CurrentAbortFlag(), nullptr);
    ASSERT_EQ(thread.Start(), S_OK);
    EXPECT_EQ(thread.PostThreadMsg(MSG_UNTIL_ABORT), THREADMSG_POST_OK);
    ASSERT_TRUE(shared->inGate.Wait(kLongWait));
    EXPECT_FALSE(thread.IsAbortRequested());
    EXPECT_EQ(thread.Stop(), 0);
    EXPECT_TRUE(thread.HasEnded());
    EXPECT_EQ(shared->Seen(), (std::vector<std::string>{"aborted"}));
}

class CCountedThread final : public CMiddleThread {
public:
    using CMiddleThread::CMiddleThread;
    ~CCountedThread() override
    {
        Stop();
        ++m_shared->destroyed;
    }
};

TEST(ThreadBase, AGivenUpHandlerKeepsItsSharedObjectAliveUntilItReturns)
{
    auto shared = std::make_shared<Shared>();
    auto thread = std::make_shared<CCountedThread>(shared);
    const std::weak_ptr<CCountedThread> watch = thread;
    thread->SetTimeouts({.queueLock = THREADBASE_QUEUE_LOCK_TIMEOUT, .stop = 20ms});
    ASSERT_EQ(thread->Start(), S_OK);
    ASSERT_EQ(thread->PostThreadMsg(MSG_GATE), THREADMSG_POST_OK);
    ASSERT_TRUE(shared->inGate.Wait(kLongWait));
    ASSERT_EQ(thread->PostThreadMsg(MSG_RECORD, 1), THREADMSG_POST_OK);
    EXPECT_EQ(thread->Stop(), THREADBASE_STOP_GAVE_UP);
    thread.reset();
    // The owner let go; the handler still waits and holds the object.
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(shared->destroyed, 0);
    shared->gate.Set();
    // The handler writes into the object after its wait (the sanitizers see a freed one), then
    // the thread drops the last reference and ends without running what was queued behind it.
    ASSERT_TRUE(shared->threadEnd.Wait());
    EXPECT_TRUE(shared->gateReturned);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(shared->destroyed, 1);
    EXPECT_TRUE(shared->Seen().empty());
}

TEST(ThreadBase, TheLastReferenceLetGoDuringAHandlerDestroysTheObjectOnItsThread)
{
    auto shared = std::make_shared<Shared>();
    auto thread = std::make_shared<CCountedThread>(shared);
    ASSERT_EQ(thread->Start(), S_OK);
    ASSERT_EQ(thread->PostThreadMsg(MSG_GATE), THREADMSG_POST_OK);
    ASSERT_TRUE(shared->inGate.Wait(kLongWait));
    ASSERT_EQ(thread->PostThreadMsg(MSG_RECORD, 1), THREADMSG_POST_OK);
    thread.reset();
    EXPECT_EQ(shared->destroyed, 0);
    shared->gate.Set();
    ASSERT_TRUE(shared->threadEnd.Wait());
    EXPECT_EQ(shared->destroyed, 1);
    EXPECT_TRUE(shared->Seen().empty());
}

TEST(ThreadBase, StopReportsTheGiveUpOfAThreadOnAnObjectNotSharedAndItsOwnerKeepsIt)
{
    auto shared = std::make_shared<Shared>();
    CMiddleThread thread(shared);
    thread.SetTimeouts({.queueLock = THREADBASE_QUEUE_LOCK_TIMEOUT, .stop = 20ms});
    ASSERT_EQ(thread.Start(), S_OK);
    ASSERT_EQ(thread.PostThreadMsg(MSG_GATE), THREADMSG_POST_OK);
    ASSERT_TRUE(shared->inGate.Wait(kLongWait));
    EXPECT_EQ(thread.Stop(), THREADBASE_STOP_GAVE_UP);
    EXPECT_TRUE(thread.HasEnded());
    shared->gate.Set();
    ASSERT_TRUE(shared->threadEnd.Wait());
    EXPECT_TRUE(shared->gateReturned);
}

// Forgets Stop in its destructor.
class CUnstoppedThread final : public CThreadBase {};

TEST(ThreadBaseDeathTest, ADerivedDestructorWithoutStopIsCaughtInDebugBuilds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEBUG_DEATH(
        {
            auto thread = std::make_shared<CUnstoppedThread>();
            if (thread->Start() == S_OK)
                thread.reset();
        },
        "");
}

// Handles THREADMSG_QUIT itself by staying busy: each message posts the next one.
class CBusyAfterQuitThread final : public CThreadBase {
public:
    static constexpr int kRoundCap = 2000;

    CBusyAfterQuitThread(std::shared_ptr<std::atomic<int>> rounds, ThreadEnd threadEnd)
        : m_rounds(std::move(rounds)), m_threadEnd(std::move(threadEnd))
    {
    }
    ~CBusyAfterQuitThread() override { Stop(); }

protected:
    const St_ThreadMsgMap* GetThreadMessageMap() const override
    {
        static const St_ThreadMsgMapEntry entries[] = {
            ThreadMsgEntry(THREADMSG_QUIT, &CBusyAfterQuitThread::OnNext),
            ThreadMsgEntry(MSG_RECORD, &CBusyAfterQuitThread::OnNext),
            ThreadMsgMapEnd(),
        };
        static const St_ThreadMsgMap map{&CThreadBase::GetThisMessageMap, entries};
        return &map;
    }

private:
    void OnNext(std::int32_t, std::uint32_t, std::uint32_t)
    {
        m_threadEnd.Watch();
        std::this_thread::sleep_for(2ms);
        if (m_rounds->fetch_add(1) + 1 < kRoundCap)
            PostThreadMsg(MSG_RECORD);
    }

    std::shared_ptr<std::atomic<int>> m_rounds;
    ThreadEnd m_threadEnd;
};

TEST(ThreadBase, StopWaitsOnceEvenForAThreadThatKeepsDispatching)
{
    auto rounds = std::make_shared<std::atomic<int>>(0);
    ThreadEnd threadEnd;
    CBusyAfterQuitThread thread(rounds, threadEnd);
    thread.SetTimeouts({.queueLock = THREADBASE_QUEUE_LOCK_TIMEOUT, .stop = 50ms});
    ASSERT_EQ(thread.Start(), S_OK);
    ASSERT_EQ(thread.PostThreadMsg(MSG_RECORD), THREADMSG_POST_OK);
    EXPECT_EQ(thread.Stop(), THREADBASE_STOP_GAVE_UP);
    EXPECT_LT(rounds->load(), CBusyAfterQuitThread::kRoundCap);
    // Given up, the thread runs no further message and ends by itself.
    ASSERT_TRUE(threadEnd.Wait());
    EXPECT_LT(rounds->load(), CBusyAfterQuitThread::kRoundCap);
}

} // namespace
