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
#include "port/Ansi.h"
#include "port/AtomicFile.h"
#include "port/PosixFile.h"
#include "port/Tick.h"

namespace {

constexpr int kMillisPerSecond = 1000;
constexpr long kNanosPerMilli = 1000000;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kMinutesPerHour = 60;
constexpr std::size_t kWriteBuffer = 8192; // holds the longest line: a 1023-character message in GBK
constexpr std::size_t kAsctimeBuffer = 32;
constexpr std::size_t kTimeBuffer = 96; // room for any int fields; the record keeps 24 characters
constexpr std::size_t kPrefixBuffer = 128; // the exception and error lines before their text
constexpr auto kBusyPoll = std::chrono::milliseconds(1);
constexpr QChar kPathSeparator = u'/';
constexpr QChar kExtensionDot = u'.';

// The local time's offset from UTC, kept from the last ordinary record for the fault handler,
// which cannot call localtime_r (it may take a lock).
std::atomic<long> s_lUtcOffset{0};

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

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::gettid()); }

using port::TickCount;

// Days since 1970-01-01 to year, month, day (proleptic Gregorian).
void CivilFromDays(std::int64_t days, int& year, int& month, int& day)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Copies at most N - 1 bytes of an 8-bit text and terminates it.
template <std::size_t N>
void CopyCut(char (&out)[N], const char* text)
{
    std::size_t length = 0;
    if (text)
        for (; length < N - 1 && text[length]; ++length)
            out[length] = text[length];
    out[length] = '\0';
}

// The local time as the records show it. In the fault handler the last known UTC offset is used.
void FormatTimeText(char (&result)[SYSLOG_TIME_TEXT_MAX + 1], bool bInFault)
{
    char out[kTimeBuffer] = {};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int millis = static_cast<int>(now.tv_nsec / kNanosPerMilli);
    if (!bInFault) {
        tm local{};
        const time_t seconds = now.tv_sec;
        localtime_r(&seconds, &local);
        s_lUtcOffset.store(local.tm_gmtoff, std::memory_order_relaxed);
        std::snprintf(out, sizeof out, SYSLOG_TIME_FORMAT, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                      local.tm_hour, local.tm_min, local.tm_sec, millis);
        CopyCut(result, out);
        return;
    }
    const std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) + s_lUtcOffset.load(std::memory_order_relaxed);
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t rest = seconds % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    int year = 0, month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    std::snprintf(out, sizeof out, SYSLOG_TIME_FORMAT, year, month, day, static_cast<int>(rest / kSecondsPerHour),
                  static_cast<int>(rest / kSecondsPerMinute % kMinutesPerHour), static_cast<int>(rest % kSecondsPerMinute), millis);
    CopyCut(result, out);
}

// Buffered writes straight to the file descriptor; usable in the fault handler.
class FdWriter final {
public:
    explicit FdWriter(int fd) : m_fd(fd) {}
    FdWriter(const FdWriter&) = delete;
    FdWriter& operator=(const FdWriter&) = delete;
    ~FdWriter() { Flush(); }

    void Put(std::string_view text)
    {
        while (!text.empty()) {
            if (m_used == sizeof m_buffer)
                Flush();
            const std::size_t n = std::min(text.size(), sizeof m_buffer - m_used);
            std::memcpy(m_buffer + m_used, text.data(), n);
            m_used += n;
            text.remove_prefix(n);
        }
    }

    // Outside text: control characters are written escaped ("\r", "\n", "\t", "\xHH"), so
    // that it cannot end its record or forge another. Code page 936 uses no such byte in a
    // character of two bytes.
    void PutEscaped(std::string_view text)
    {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte >= 0x20 && byte != 0x7F)
                continue;
            Put(text.substr(start, i - start));
            start = i + 1;
            if (byte == '\r') {
                Put("\\r");
            } else if (byte == '\n') {
                Put("\\n");
            } else if (byte == '\t') {
                Put("\\t");
            } else {
                const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
                Put(std::string_view(escaped, sizeof escaped));
            }
        }
        Put(text.substr(start));
    }

    __attribute__((format(printf, 2, 3))) void Printf(const char* format, ...)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            va_list args;
            va_start(args, format);
            const int n = std::vsnprintf(m_buffer + m_used, sizeof m_buffer - m_used, format, args);
            va_end(args);
            if (n < 0)
                return;
            if (static_cast<std::size_t>(n) < sizeof m_buffer - m_used) {
                m_used += static_cast<std::size_t>(n);
                return;
            }
            if (m_used == 0) { // longer than the whole buffer: keep what fitted
                m_used = sizeof m_buffer - 1;
                return;
            }
            Flush();
        }
    }

    void Flush()
    {
        // Disk full or a closed file: the rest is lost, nothing else is.
        port::WriteAll(m_fd, m_buffer, m_used);
        m_used = 0;
    }

private:
    int m_fd = -1;
    std::size_t m_used = 0;
    char m_buffer[kWriteBuffer];
};


// A generation file that a running log holds (it keeps an exclusive lock on its file) stays where it is,
// as on systems where an open log cannot be renamed or deleted. Only regular files are log generations.
bool IsMovableLogFile(const QByteArray& path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return !held;
}

bool PathExists(const QByteArray& path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0;
}

void DeleteLogFile(const QString& path)
{
    const QByteArray native = port::NativePath(path);
    if (IsMovableLogFile(native))
        ::unlink(native.constData());
}

// Never replaces an existing file.
void MoveLogFile(const QString& from, const QString& to)
{
    const QByteArray source = port::NativePath(from);
    if (IsMovableLogFile(source))
        ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, port::NativePath(to).constData(), RENAME_NOREPLACE);
}

} // namespace

CSysLog::CSysLog() { m_dwStartTick.store(TickCount()); }

CSysLog::~CSysLog()
{
    if (m_fd.load() >= 0)
        Close();
}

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
    const std::uint32_t count = m_nRefCount.fetch_sub(1) - 1;
    if (count == 0)
        delete this;
    return count;
}

std::uint32_t CSysLog::TicksNow() const { return TickCount() - m_dwStartTick.load(std::memory_order_relaxed); }

HRESULT CSysLog::Open(const QString& strLogPath, std::uint32_t dwLevelMask)
{
    m_dwLevelMask.store(dwLevelMask | TRACELVL_ALWAYS_ON);
    int fd = -1;
    try {
        QString name = strLogPath.left(SYSLOG_FILE_NAME_MAX);
        const qsizetype component = name.lastIndexOf(kPathSeparator) + 1;
        const qsizetype dot = name.lastIndexOf(kExtensionDot);
        if (dot >= component)
            name.truncate(dot);
        name += QLatin1String(SYSLOG_EXTENSION);

        const auto generation = [&name](int digit) {
            QString text = name;
            text[text.size() - 1] = QChar(u'0' + digit);
            return text;
        };
        DeleteLogFile(generation(SYSLOG_GENERATIONS));
        for (int digit = SYSLOG_GENERATIONS; digit > 0; --digit)
            MoveLogFile(generation(digit - 1), generation(digit));

        QString chosen = generation(0);
        for (int digit = 1; PathExists(port::NativePath(chosen)) && digit <= SYSLOG_LAST_FREE_NAME; ++digit)
            chosen = generation(digit);

        fd = ::open(port::NativePath(chosen).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, port::kPrivateFileMode);
        if (fd >= 0) {
            ::fchmod(fd, port::kPrivateFileMode); // also when an existing file (the last free name) was reused
            ::flock(fd, LOCK_EX | LOCK_NB); // marks the file as a running log for other instances
            char started[kAsctimeBuffer] = {};
            const time_t now = std::time(nullptr);
            tm local{};
            localtime_r(&now, &local);
            asctime_r(&local, started);
            const std::string ansiName = port::ToAnsi(chosen);
            FdWriter writer(fd);
            writer.Printf(SYSLOG_HEADER, __DATE__, __TIME__, ansiName.c_str(), started);
        }
        {
            std::lock_guard lock(m_mutex);
            m_strLogFileName = chosen;
            m_bBusy = false;
            m_nPending = 0;
            m_nTotalTraced = 0;
            m_nTotalLogged = 0;
        }
        m_dwStartTick.store(TickCount());
        const int previous = m_fd.exchange(fd);
        if (previous >= 0)
            CloseFile(previous);
    } catch (...) {
        if (fd >= 0 && m_fd.load() != fd)
            ::close(fd);
        fd = -1;
    }
    m_nTlsSlot.store(s_nNextSlot.fetch_add(1));
    AttachThread();
    return fd >= 0 ? S_OK : E_FAIL;
}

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
    DetachThread();
    m_nTlsSlot.store(-1);
    return 0;
}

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
    ++block->nNestingDepth;
    if (block->nStoredDepth >= SYSLOG_MAX_FRAMES)
        return 0;
    St_TraceRecord& frame = block->frames[block->nStoredDepth];
    CopyCut(frame.szSourceFile, pszSourceFile);
    frame.nLine = nLine;
    frame.dwThreadID = block->dwThreadID;
    frame.dwTicks = TicksNow();
    ++block->nStoredDepth;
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
    if (slot.bClaimed.exchange(true, std::memory_order_acquire))
        return 1; // an earlier record of this slot is still being filled
    St_TraceRecord& record = slot.record;
    CopyCut(record.szSourceFile, pszSourceFile);
    record.nLine = nLine;
    record.dwThreadID = self;
    record.dwTicks = TicksNow();
    FormatTimeText(record.szTime, bInFault);
    slot.nTicket.store(ticket, std::memory_order_relaxed);
    slot.bClaimed.store(false, std::memory_order_release);
    return 0;
}

int CSysLog::WriteRecord(const QString& strText, int nKind)
{
    if (m_fd.load() < 0)
        return 1;
    try {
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
    std::uint32_t count = std::min<std::uint32_t>(pending, SYSLOG_ERROR_RECORDS);
    if (nKind == SYSLOG_KIND_MESSAGE)
        count = std::min<std::uint32_t>(count, SYSLOG_MESSAGE_RECORDS);
    if (state.nTotalLogged > SYSLOG_LATE_AFTER_LINES)
        count = std::min<std::uint32_t>(pending, SYSLOG_LATE_RECORDS);
    {
        FdWriter writer(state.fd);
        for (std::uint32_t k = pending - count; k < pending; ++k) {
            St_RingSlot& slot = m_records[k % SYSLOG_RING_RECORDS];
            const std::uint64_t expected = state.nNextSequence - pending + k + 1;
            if (slot.bClaimed.exchange(true, std::memory_order_acquire))
                continue;
            if (slot.nTicket.load(std::memory_order_relaxed) == expected) {
                const St_TraceRecord& record = slot.record;
                writer.Printf(SYSLOG_RECORD_LINE, record.dwThreadID, record.szTime, record.szSourceFile, record.nLine);
            }
            slot.bClaimed.store(false, std::memory_order_release);
        }
        if (block) {
            const std::string_view text = ansiText.substr(0, std::min(ansiText.size(), ansiText.find('\0')));
            const auto code = static_cast<std::uint32_t>(block->nExceptionCode);
            // The text may be longer than a format buffer: only the part before it goes through printf.
            const char* format = nKind == SYSLOG_KIND_EXCEPTION ? SYSLOG_EXCEPTION_TEXT
                               : nKind == SYSLOG_KIND_ERROR     ? SYSLOG_ERROR_TEXT
                                                                : SYSLOG_MESSAGE_TEXT;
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
        const int valid = std::clamp(block->nValidFrames, 0, SYSLOG_MAX_FRAMES);
        const int count = std::clamp(block->nExceptionDepth, 0, SYSLOG_MAX_FRAMES);
        for (int i = 0; i < count; ++i) {
            const St_TraceRecord& frame = block->frames[i];
            writer.Printf(SYSLOG_DUMP_FRAME, i, frame.dwThreadID, frame.szTime, frame.szSourceFile, frame.nLine);
        }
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
            if (block->bFlagB && m_fd.load() >= 0) {
                AddRecord(pszSourceFile, nLine);
                WriteRecord(QString::fromUtf16(message), SYSLOG_KIND_EXCEPTION);
                DumpCallStack();
            }
        }
    } catch (...) {
    }
    if (pException) {
        try {
            pException->Delete();
        } catch (...) {
        }
    }
    return 0;
}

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
    try {
        (void)port::FormatV(strFormat, args).left(SYSLOG_TEXT_BUFFER - 1);
    } catch (...) {
    }
    return 0;
}
