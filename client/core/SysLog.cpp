/*
 * Keeps the last trace records in a ring and writes them to a log file together with a message, an
 * error or an exception report, plus a per-thread stack of entered scopes for call-stack dumps.
 * Trace claims a ring slot and a ticket under the mutex and fills the slot outside it. A writer
 * takes the busy flag under the mutex, prints the pending ring records and its text through the
 * file descriptor without the lock, and ReleaseBusy clears the flag and closes any file whose
 * close was deferred. Per-thread state lives in blocks on a thread_local list, found by the slot
 * number Open assigns; each other thread must call AttachThread after Open.
 */
#include "client/core/SysLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include <QFile>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/core/FatalSignals.h"
#include "client/core/SysLogFiles.h"
#include "client/core/SysLogSignalSafe.h"
#include "port/Ansi.h"
#include "port/AtomicFile.h"
#include "port/PosixFile.h"
#include "port/Tick.h"

namespace {

using syslog_detail::CopyCut;
using syslog_detail::FdWriter;
using syslog_detail::FormatTimeText;

constexpr int kMillisPerSecond = 1000;
constexpr long kNanosPerMilli = 1000000;
constexpr std::size_t kPrefixBuffer = 128; // the exception and error lines before their text
// Pause between tries while Close waits for another thread's write to end.
constexpr auto kBusyPoll = std::chrono::milliseconds(1);

// Slot numbers are never reused, so a block of a closed log is never taken for a newer log's.
std::atomic<std::int64_t> s_nNextSlot{0};

// The calling thread's blocks, one per log slot. Trivially initialised, so the fault handler may read it.
thread_local St_ThreadBlock* t_pBlocks = nullptr;

// Frees the blocks a thread still holds when it ends.
struct BlockListOwner {
    BlockListOwner() = default;
    BlockListOwner(const BlockListOwner&) = delete;
    BlockListOwner& operator=(const BlockListOwner&) = delete;
    ~BlockListOwner()
    {
        while (St_ThreadBlock* block = t_pBlocks) {
            t_pBlocks = block->pNext;
            delete block;
        }
    }
};
thread_local BlockListOwner t_blockOwner;

// The kernel thread id, the number that appears in every log line.
std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::gettid()); }

using port::TickCount;

} // namespace

// Ticks count from construction until Open resets the start.
CSysLog::CSysLog() { m_dwStartTick.store(TickCount()); }

CSysLog::~CSysLog()
{
    if (m_fd.load() >= 0)
        Close();
}

// Interface IDs are compared as strings; either one yields the ISysLog pointer with one more
// reference, and a null riid gives E_NOINTERFACE.
HRESULT CSysLog::QueryInterface(const char* riid, void** ppvObject)
{
    if (!ppvObject)
        return E_POINTER;
    if (riid && (std::strcmp(riid, IID_IUnknown) == 0 || std::strcmp(riid, IID_ISysLog) == 0)) {
        *ppvObject = static_cast<ISysLog*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

std::uint32_t CSysLog::AddRef() { return m_nRefCount.fetch_add(1) + 1; }

std::uint32_t CSysLog::Release()
{
    // The count is kept in a local so it can still be returned after delete this.
    const std::uint32_t count = m_nRefCount.fetch_sub(1) - 1;
    if (count == 0)
        delete this;
    return count;
}

// The difference is returned as 32 bits, so it stays right modulo 2^32 even when the tick counter
// wraps.
std::uint32_t CSysLog::TicksNow() const { return TickCount() - m_dwStartTick.load(std::memory_order_relaxed); }

HRESULT CSysLog::Open(const QString& strLogPath, std::uint32_t dwLevelMask)
{
    // TRACELVL_ALWAYS_ON is always added, so those levels pass IsLevelOn whatever mask is given.
    m_dwLevelMask.store(dwLevelMask | TRACELVL_ALWAYS_ON);
    int fd = -1;
    try {
        QString chosen;
        fd = syslog_detail::OpenLogFile(strLogPath, chosen);
        {
            std::lock_guard lock(m_mutex);
            m_strLogFileName = chosen;
            m_bBusy = false;
            m_nPending = 0;
            m_nTotalTraced = 0;
            m_nTotalLogged = 0;
        }
        m_dwStartTick.store(TickCount());
        // The new descriptor is swapped in before the old one is closed; a write in progress on
        // the old one defers its close through CloseFile.
        const int previous = m_fd.exchange(fd);
        if (previous >= 0)
            CloseFile(previous);
    } catch (...) {
        // A descriptor already installed belongs to the log and is not closed here.
        if (fd >= 0 && m_fd.load() != fd)
            ::close(fd);
        fd = -1;
    }
    // Every Open, even a failed one, gets a fresh slot, so blocks attached under an earlier Open
    // are no longer found by FindBlock.
    m_nTlsSlot.store(s_nNextSlot.fetch_add(1));
    AttachThread();
    return fd >= 0 ? S_OK : E_FAIL;
}

// While a writer holds the busy flag the close is left to its ReleaseBusy; otherwise the
// descriptor is closed outside the lock.
void CSysLog::CloseFile(int fd)
{
    std::unique_lock lock(m_mutex);
    if (m_bBusy) {
        m_nDeferredCloseFd = fd;
        return;
    }
    lock.unlock();
    ::close(fd);
}

HRESULT CSysLog::Close()
{
    if (m_fd.load() >= 0) {
        St_WriteState state;
        // Close waits for the busy flag up to SYSLOG_DUMP_WAIT_MS and, once it has it, writes the
        // totals line before closing.
        if (AcquireBusy(Wait::Close, state)) {
            {
                FdWriter writer(state.fd);
                writer.Printf(SYSLOG_TERMINATED, static_cast<int>(state.nTotalTraced), static_cast<int>(state.nTotalLogged));
            }
            m_fd.store(-1);
            ::close(state.fd);
            ReleaseBusy(state, 0, false);
        } else {
            // A writer is still busy: it closes the file when it is done.
            std::lock_guard lock(m_mutex);
            const int fd = m_fd.exchange(-1);
            if (fd >= 0) {
                if (m_bBusy)
                    m_nDeferredCloseFd = fd;
                else
                    ::close(fd);
            }
        }
    }
    // Must run before the slot is cleared, since FindBlock finds the caller's block by that slot.
    DetachThread();
    m_nTlsSlot.store(-1);
    return 0;
}

// Copies at most nSize - 1 UTF-16 units and terminates; it returns 0 on every path, the null
// buffer included.
HRESULT CSysLog::GetLogFileName(char16_t* pszBuffer, std::uint32_t nSize)
{
    if (!pszBuffer || nSize == 0)
        return 0;
    std::lock_guard lock(m_mutex);
    const std::size_t count = std::min<std::size_t>(nSize - 1, static_cast<std::size_t>(m_strLogFileName.size()));
    std::memcpy(pszBuffer, m_strLogFileName.utf16(), count * sizeof(char16_t));
    pszBuffer[count] = 0;
    return 0;
}

// Walks only the calling thread's list; a closed log, whose slot is -1, finds nothing.
St_ThreadBlock* CSysLog::FindBlock() const
{
    const std::int64_t slot = m_nTlsSlot.load(std::memory_order_acquire);
    if (slot < 0)
        return nullptr;
    for (St_ThreadBlock* block = t_pBlocks; block; block = block->pNext)
        if (block->nSlot == slot)
            return block;
    return nullptr;
}

HRESULT CSysLog::AttachThread()
{
    const std::int64_t slot = m_nTlsSlot.load(std::memory_order_acquire);
    if (slot < 0)
        return 0;
    (void)&t_blockOwner; // frees the thread's blocks when it ends
    DetachThread();      // a thread that attaches again gets a fresh block
    auto block = std::make_unique<St_ThreadBlock>();
    // A fresh block starts with all three flags on, so its exceptions are written.
    block->bFlagA = block->bFlagB = block->bFlagC = 1;
    block->dwThreadID = CurrentThreadId();
    block->nSlot = slot;
    block->pNext = t_pBlocks;
    t_pBlocks = block.release();
    EnsureAltStack();
    return 0;
}

HRESULT CSysLog::DetachThread()
{
    St_ThreadBlock* block = FindBlock();
    if (!block)
        return 0;
    // Unlinks through a pointer to each link, so the list head needs no special case.
    for (St_ThreadBlock** link = &t_pBlocks; *link; link = &(*link)->pNext) {
        if (*link == block) {
            *link = block->pNext;
            break;
        }
    }
    delete block;
    return 0;
}

HRESULT CSysLog::MarkExceptionDepth()
{
    // Frames below this depth were open when the exception was made; DumpCallStackImpl lists them
    // first.
    if (St_ThreadBlock* block = FindBlock())
        block->nExceptionDepth = block->nNestingDepth;
    return 0;
}

HRESULT CSysLog::SetThreadFlags(std::uint8_t value)
{
    if (St_ThreadBlock* block = FindBlock())
        block->bFlagA = block->bFlagB = block->bFlagC = value;
    return 0;
}

HRESULT CSysLog::SetThreadFlagA(std::uint8_t value)
{
    if (St_ThreadBlock* block = FindBlock())
        block->bFlagA = value;
    return 0;
}

HRESULT CSysLog::SetThreadFlagB(std::uint8_t value)
{
    if (St_ThreadBlock* block = FindBlock())
        block->bFlagB = value;
    return 0;
}

HRESULT CSysLog::SetThreadFlagC(std::uint8_t value)
{
    if (St_ThreadBlock* block = FindBlock())
        block->bFlagC = value;
    return 0;
}

// Sets the code the next exception or error line shows, and returns the value even when the thread
// is not attached.
std::int32_t CSysLog::SetThreadValue(std::int32_t value)
{
    if (St_ThreadBlock* block = FindBlock())
        block->nExceptionCode = value;
    return value;
}

HRESULT CSysLog::Trace(const char* pszSourceFile, int nLine)
{
    if (m_fd.load(std::memory_order_relaxed) >= 0)
        AddRecord(pszSourceFile, nLine);
    return 0;
}

HRESULT CSysLog::TraceEnter(const char* pszSourceFile, int nLine)
{
    St_ThreadBlock* block = FindBlock();
    if (!block)
        return 0;
    // The nesting depth always counts; frames are stored only up to SYSLOG_MAX_FRAMES, and deeper
    // enters are only counted.
    ++block->nNestingDepth;
    if (block->nStoredDepth >= SYSLOG_MAX_FRAMES)
        return 0;
    St_TraceRecord& frame = block->frames[block->nStoredDepth];
    CopyCut(frame.szSourceFile, pszSourceFile);
    frame.nLine = nLine;
    frame.dwThreadID = block->dwThreadID;
    frame.dwTicks = TicksNow();
    ++block->nStoredDepth;
    // Left frames are not forgotten: after entering A and B and leaving B, stored depth is 1 but
    // valid frames stay 2, so a dump still shows B until the next enter.
    block->nValidFrames = block->nStoredDepth;
    return 0;
}

HRESULT CSysLog::TraceLeave()
{
    St_ThreadBlock* block = FindBlock();
    if (!block)
        return 0;
    --block->nNestingDepth;
    // A leave without its enter (a scope opened before the thread attached) must not take the
    // stored depth below 0, where the next enter would write outside the frames.
    if (block->nNestingDepth < SYSLOG_MAX_FRAMES && block->nStoredDepth > 0)
        --block->nStoredDepth;
    return 0;
}

HRESULT CSysLog::IsLevelOn(std::uint32_t dwLevel)
{
    return (dwLevel & m_dwLevelMask.load(std::memory_order_relaxed)) != 0 ? S_OK : E_FAIL;
}

// Normal and Dump give up as soon as another thread holds the flag. Close and Fault keep trying
// until their deadline, and a fault may take over the flag its own thread already holds, as when
// it struck in the middle of a write.
bool CSysLog::AcquireBusy(Wait wait, St_WriteState& state)
{
    const std::uint32_t self = CurrentThreadId();
    const auto timeout = std::chrono::milliseconds(wait == Wait::Normal ? SYSLOG_MUTEX_WAIT_MS : SYSLOG_DUMP_WAIT_MS);
    const auto deadline = std::chrono::steady_clock::now() + (wait == Wait::Fault ? std::chrono::milliseconds(SYSLOG_MUTEX_WAIT_MS) : timeout);
    for (;;) {
        const bool locked = wait == Wait::Fault ? m_mutex.try_lock() : m_mutex.try_lock_until(deadline);
        if (locked) {
            std::unique_lock lock(m_mutex, std::adopt_lock);
            const bool mayTake = !m_bBusy || (wait == Wait::Fault && m_dwBusyThread == self);
            if (mayTake) {
                state.fd = m_fd.load();
                if (state.fd < 0)
                    return false;
                m_bBusy = true;
                m_dwBusyThread = self;
                state.nPending = m_nPending;
                state.nNextSequence = m_nNextSequence;
                state.nTotalLogged = m_nTotalLogged;
                state.nTotalTraced = m_nTotalTraced;
                state.bOwnsBusy = true;
                return true;
            }
            if (wait == Wait::Normal || wait == Wait::Dump)
                return false; // another thread writes: this one is dropped
        } else if (wait != Wait::Fault) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        // nanosleep is on the POSIX list of async-signal-safe functions, so the fault path uses
        // it.
        if (wait == Wait::Fault) {
            const timespec pause{0, kNanosPerMilli};
            nanosleep(&pause, nullptr);
        } else {
            std::this_thread::sleep_for(kBusyPoll);
        }
    }
    if (wait != Wait::Fault)
        return false;
    // The process is about to end: write without the flag rather than lose the report.
    state.fd = m_fd.load();
    state.bOwnsBusy = false;
    return state.fd >= 0;
}

void CSysLog::ReleaseBusy(const St_WriteState& state, std::uint32_t nLogged, bool bResetPending)
{
    // A write made without the flag leaves the counters and any deferred close to the flag's
    // owner.
    if (!state.bOwnsBusy)
        return;
    std::lock_guard lock(m_mutex);
    m_nTotalLogged += nLogged;
    if (bResetPending)
        m_nPending = 0;
    m_bBusy = false;
    m_dwBusyThread = 0;
    if (m_nDeferredCloseFd >= 0) {
        ::close(m_nDeferredCloseFd);
        m_nDeferredCloseFd = -1;
    }
}

int CSysLog::AddRecord(const char* pszSourceFile, int nLine) { return AddRecordImpl(pszSourceFile, nLine, Wait::Normal); }

// Normal mode waits up to SYSLOG_MUTEX_WAIT_MS for the mutex and drops the record while a write is
// busy; fault mode polls with try_lock until the same deadline.
int CSysLog::AddRecordImpl(const char* pszSourceFile, int nLine, Wait wait)
{
    const bool bInFault = wait == Wait::Fault;
    const std::uint32_t self = CurrentThreadId();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SYSLOG_MUTEX_WAIT_MS);
    std::uint32_t index = 0;
    std::uint64_t ticket = 0;
    for (;;) {
        // A fault report waits for another thread's write to end instead of dropping its record.
        const bool locked = bInFault ? m_mutex.try_lock() : m_mutex.try_lock_until(deadline);
        if (locked) {
            std::unique_lock lock(m_mutex, std::adopt_lock);
            if (!m_bBusy || (bInFault && m_dwBusyThread == self)) {
                // The ring index wraps, so newer records overwrite older ones; the ticket lets a
                // writer tell them apart.
                index = m_nPending % SYSLOG_RING_RECORDS;
                ++m_nPending;
                ++m_nTotalTraced;
                ticket = ++m_nNextSequence;
                break;
            }
        }
        if (!bInFault || std::chrono::steady_clock::now() >= deadline)
            return 1;
        const timespec pause{0, kNanosPerMilli};
        nanosleep(&pause, nullptr);
    }
    St_RingSlot& slot = m_records[index];
    // A slot still being filled or being read is skipped, and its old ticket stays, so writers
    // will not print it as this record.
    if (slot.bClaimed.exchange(true, std::memory_order_acquire))
        return 1; // an earlier record of this slot is still being filled
    St_TraceRecord& record = slot.record;
    CopyCut(record.szSourceFile, pszSourceFile);
    record.nLine = nLine;
    record.dwThreadID = self;
    record.dwTicks = TicksNow();
    FormatTimeText(record.szTime, bInFault);
    // The ticket is stored before the release, so a writer that acquires the slot sees fields and
    // ticket together.
    slot.nTicket.store(ticket, std::memory_order_relaxed);
    slot.bClaimed.store(false, std::memory_order_release);
    return 0;
}

int CSysLog::WriteRecord(const QString& strText, int nKind)
{
    if (m_fd.load() < 0)
        return 1;
    try {
        // A string conversion that throws ends the write with 1.
        return WriteRecordImpl(port::ToAnsi(strText), nKind, Wait::Normal, FindBlock());
    } catch (...) {
        return 1;
    }
}

int CSysLog::WriteRecordImpl(std::string_view ansiText, int nKind, Wait wait, const St_ThreadBlock* block)
{
    if (m_fd.load() < 0)
        return 1;
    St_WriteState state;
    if (!AcquireBusy(wait, state))
        return 1;
    const std::uint32_t pending = state.nPending;
    // The newest records are written: at most SYSLOG_ERROR_RECORDS, fewer for a message, and once
    // the log passes SYSLOG_LATE_AFTER_LINES lines at most SYSLOG_LATE_RECORDS of any kind.
    std::uint32_t count = std::min<std::uint32_t>(pending, SYSLOG_ERROR_RECORDS);
    if (nKind == SYSLOG_KIND_MESSAGE)
        count = std::min<std::uint32_t>(count, SYSLOG_MESSAGE_RECORDS);
    if (state.nTotalLogged > SYSLOG_LATE_AFTER_LINES)
        count = std::min<std::uint32_t>(pending, SYSLOG_LATE_RECORDS);
    {
        FdWriter writer(state.fd);
        for (std::uint32_t k = pending - count; k < pending; ++k) {
            St_RingSlot& slot = m_records[k % SYSLOG_RING_RECORDS];
            // Tickets are consecutive, so with pending 3 and next sequence 10 the records expect
            // 8, 9 and 10; while the flag is held AddRecordImpl claims no index, except a fault on
            // this thread.
            const std::uint64_t expected = state.nNextSequence - pending + k + 1;
            if (slot.bClaimed.exchange(true, std::memory_order_acquire))
                continue;
            // A different ticket means the slot was overwritten by a newer record or never
            // finished, and it is left out.
            if (slot.nTicket.load(std::memory_order_relaxed) == expected) {
                const St_TraceRecord& record = slot.record;
                writer.Printf(SYSLOG_RECORD_LINE, record.dwThreadID, record.szTime, record.szSourceFile, record.nLine);
            }
            slot.bClaimed.store(false, std::memory_order_release);
        }
        // A thread without a block writes only the ring records, none of its text.
        if (block) {
            // The text ends at its first NUL, or at its end when it has none.
            const std::string_view text = ansiText.substr(0, std::min(ansiText.size(), ansiText.find('\0')));
            const auto code = static_cast<std::uint32_t>(block->nExceptionCode);
            // The text may be longer than a format buffer: only the part before it goes through printf.
            const char* format = nKind == SYSLOG_KIND_EXCEPTION ? SYSLOG_EXCEPTION_TEXT
                               : nKind == SYSLOG_KIND_ERROR     ? SYSLOG_ERROR_TEXT
                                                                : SYSLOG_MESSAGE_TEXT;
            // A message goes out without a prefix, as the escaped text alone.
            if (nKind == SYSLOG_KIND_EXCEPTION || nKind == SYSLOG_KIND_ERROR) {
                char prefix[kPrefixBuffer] = {};
                std::snprintf(prefix, sizeof prefix, format, block->nExceptionType, code, "");
                std::string_view head(prefix);
                head.remove_suffix(2); // the "\n\n" after the text
                writer.Put(head);
            }
            writer.PutEscaped(text);
            writer.Put("\n\n");
        }
    }
    // Resetting pending makes the next write start from records added after this one.
    ReleaseBusy(state, count, true);
    return 0;
}

int CSysLog::DumpCallStack() { return DumpCallStackImpl(Wait::Dump, FindBlock()); }

int CSysLog::DumpCallStackImpl(Wait wait, const St_ThreadBlock* block)
{
    if (m_fd.load() < 0)
        return 1;
    if (!block)
        return 1;
    St_WriteState state;
    if (!AcquireBusy(wait, state))
        return 1;
    {
        FdWriter writer(state.fd);
        const std::uint32_t tid = block->dwThreadID;
        writer.Printf(SYSLOG_DUMP_BEGIN, tid, block->nValidFrames, block->nExceptionDepth, block->nStoredDepth,
                      block->nNestingDepth);
        // The stored counters may exceed SYSLOG_MAX_FRAMES, so both are clamped to keep indexes
        // inside the frames.
        const int valid = std::clamp(block->nValidFrames, 0, SYSLOG_MAX_FRAMES);
        const int count = std::clamp(block->nExceptionDepth, 0, SYSLOG_MAX_FRAMES);
        for (int i = 0; i < count; ++i) {
            const St_TraceRecord& frame = block->frames[i];
            writer.Printf(SYSLOG_DUMP_FRAME, i, frame.dwThreadID, frame.szTime, frame.szSourceFile, frame.nLine);
        }
        // Frames past the exception depth go in a second section with their ticks as seconds and
        // milliseconds, e.g. 12345 ticks give 12 and 345.
        if (count < valid) {
            writer.Printf(SYSLOG_DUMP_MORE, tid);
            for (int i = count; i < valid; ++i) {
                const St_TraceRecord& frame = block->frames[i];
                char ticks[SYSLOG_TIME_TEXT_MAX + 1] = {};
                std::snprintf(ticks, sizeof ticks, SYSLOG_DUMP_TICKS, frame.dwTicks / kMillisPerSecond,
                              frame.dwTicks % kMillisPerSecond);
                writer.Printf(SYSLOG_DUMP_FRAME, i, frame.dwThreadID, ticks, frame.szSourceFile, frame.nLine);
            }
        }
        writer.Printf(SYSLOG_DUMP_END, tid);
    }
    ReleaseBusy(state, 0, false);
    return 0;
}

HRESULT CSysLog::LogException(CExceptionBase* pException, const char* pszSourceFile, int nLine)
{
    try {
        if (St_ThreadBlock* block = FindBlock()) {
            // Starts zeroed, so the unknown text copied below needs no terminator of its own.
            char16_t message[SYSLOG_TEXT_BUFFER] = {};
            if (pException) {
                block->nExceptionType = pException->m_nExceptionType;
                block->nExceptionCode = pException->m_nExceptionCode;
                pException->GetErrorMessage(message, SYSLOG_TEXT_BUFFER);
            } else {
                block->nExceptionType = EXCEPTION_TYPE_UNKNOWN;
                block->nExceptionCode = 0;
                for (std::size_t i = 0; SYSLOG_UNKNOWN_EXCEPTION[i]; ++i)
                    message[i] = static_cast<char16_t>(SYSLOG_UNKNOWN_EXCEPTION[i]);
            }
            message[SYSLOG_TEXT_BUFFER - 1] = 0;
            // Only when flag B is on: the call site goes into the ring, then the ring and text are
            // written, then the stack is dumped.
            if (block->bFlagB && m_fd.load() >= 0) {
                AddRecord(pszSourceFile, nLine);
                WriteRecord(QString::fromUtf16(message), SYSLOG_KIND_EXCEPTION);
                DumpCallStack();
            }
        }
    } catch (...) {
    }
    // The exception is deleted on every path, logged or not, attached or not.
    if (pException) {
        try {
            pException->Delete();
        } catch (...) {
        }
    }
    return 0;
}

// No exceptions and no QString: the wide text is narrowed by hand, non-ASCII characters become
// port::kAnsiReplacement, and every step uses the fault wait mode.
void CSysLog::ReportFault(const CSE_Exception& exception, const char* pszSourceFile, int nLine)
{
    St_ThreadBlock* block = FindBlock();
    if (!block) {
        // A thread that never attached: its report goes out with a block of no frames. Only
        // one thread reports a fault, so one block serves.
        static St_ThreadBlock s_unattached;
        block = &s_unattached;
        block->bFlagA = block->bFlagB = block->bFlagC = 1;
        block->dwThreadID = CurrentThreadId();
    }
    block->nExceptionType = exception.m_nExceptionType;
    block->nExceptionCode = exception.m_nExceptionCode;
    char16_t wide[SYSLOG_TEXT_BUFFER] = {};
    exception.GetErrorMessage(wide, SYSLOG_TEXT_BUFFER);
    char message[SYSLOG_TEXT_BUFFER] = {};
    for (int i = 0; i < SYSLOG_TEXT_BUFFER - 1 && wide[i]; ++i)
        message[i] = wide[i] < 0x80 ? static_cast<char>(wide[i]) : port::kAnsiReplacement;
    if (!block->bFlagB || m_fd.load() < 0)
        return;
    AddRecordImpl(pszSourceFile, nLine, Wait::Fault);
    WriteRecordImpl(message, SYSLOG_KIND_EXCEPTION, Wait::Fault, block);
    DumpCallStackImpl(Wait::Fault, block);
}

HRESULT CSysLog::LogV(const char* pszSourceFile, int nLine, const QString& strFormat, std::span<const port::FormatArg> args)
{
    try {
        // The text is cut to SYSLOG_TEXT_BUFFER - 1 characters; a formatting failure is swallowed
        // and 0 returned.
        const QString text = port::FormatV(strFormat, args).left(SYSLOG_TEXT_BUFFER - 1);
        if (m_fd.load() >= 0) {
            AddRecord(pszSourceFile, nLine);
            WriteRecord(text, SYSLOG_KIND_MESSAGE);
        }
    } catch (...) {
    }
    return 0;
}

HRESULT CSysLog::LogSystemError(const char* pszSourceFile, int nLine, std::uint32_t dwError, const QString& strFormat,
                                std::span<const port::FormatArg> args)
{
    try {
        QString text = port::FormatV(strFormat, args).left(SYSLOG_SYSERR_CUT);
        text += QLatin1String(SYSLOG_ERROR_SEPARATOR);
        // glibc's strerrordesc_np gives null for an unknown number, leaving only the separator
        // after the text.
        if (const char* description = strerrordesc_np(static_cast<int>(dwError)))
            text += QString::fromUtf8(description).left(SYSLOG_TEXT_BUFFER - 1 - text.size());
        if (m_fd.load() >= 0) {
            AddRecord(pszSourceFile, nLine);
            WriteRecord(text, SYSLOG_KIND_ERROR);
        }
    } catch (...) {
    }
    return 0;
}

HRESULT CSysLog::LogErrorCode(const char* pszSourceFile, int nLine, std::uint32_t dwError, const QString& strFormat,
                              std::span<const port::FormatArg> args)
{
    try {
        QString text = port::FormatV(strFormat, args).left(SYSLOG_SYSERR_CUT);
        text += QLatin1String(SYSLOG_ERROR_SEPARATOR);
        // Win32 codes and HRESULTs have no message text here: the code is written instead.
        char code[SYSLOG_TIME_TEXT_MAX] = {};
        std::snprintf(code, sizeof code, SYSLOG_ERROR_CODE_TEXT, dwError);
        // std::max keeps the count from going negative, where QString::left would return the whole
        // string.
        text += QString::fromLatin1(code).left(std::max<qsizetype>(0, SYSLOG_ERRCODE_LIMIT - text.size()));
        if (m_fd.load() >= 0) {
            AddRecord(pszSourceFile, nLine);
            WriteRecord(text, SYSLOG_KIND_ERROR);
        }
    } catch (...) {
    }
    return 0;
}

HRESULT CSysLog::FormatOnly(const QString& strFormat, std::span<const port::FormatArg> args)
{
    // Runs the formatting and discards the result, writing nothing; any exception is swallowed.
    try {
        (void)port::FormatV(strFormat, args).left(SYSLOG_TEXT_BUFFER - 1);
    } catch (...) {
    }
    return 0;
}
