#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

#include <QString>

#include "client/core/btrace.h"
#include "port/TimedMutex.h"

// One trace point. The 8-bit texts are kept as their bytes.
struct St_TraceRecord {
    char szSourceFile[SYSLOG_SOURCE_FILE_MAX + 1] = {};
    char szTime[SYSLOG_TIME_TEXT_MAX + 1] = {};
    std::int32_t nLine = 0;
    std::uint32_t dwThreadID = 0;
    std::uint32_t dwTicks = 0;
};

// What the log keeps for one attached thread; only that thread reads or writes it.
struct St_ThreadBlock {
    std::uint8_t bFlagA = 0;
    std::uint8_t bFlagB = 0; // exception reports on
    std::uint8_t bFlagC = 0;
    std::int32_t nExceptionType = 0;
    std::int32_t nExceptionCode = 0;
    std::uint32_t dwThreadID = 0;
    std::int32_t nStoredDepth = 0;
    std::int32_t nNestingDepth = 0;
    std::int32_t nExceptionDepth = 0;
    std::int32_t nValidFrames = 0;
    St_TraceRecord frames[SYSLOG_MAX_FRAMES];

    std::int64_t nSlot = -1;           // the log slot the block belongs to
    St_ThreadBlock* pNext = nullptr;   // the thread's blocks of other slots
};

class CSysLog : public ISysLog {
public:
    CSysLog();
    CSysLog(const CSysLog&) = delete;
    CSysLog& operator=(const CSysLog&) = delete;

    HRESULT QueryInterface(const char* riid, void** ppvObject) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    HRESULT Open(const QString& strLogPath, std::uint32_t dwLevelMask) override;
    HRESULT Close() override;
    HRESULT GetLogFileName(char16_t* pszBuffer, std::uint32_t nSize) override;
    HRESULT AttachThread() override;
    HRESULT DetachThread() override;
    HRESULT MarkExceptionDepth() override;
    HRESULT SetThreadFlags(std::uint8_t value) override;
    HRESULT SetThreadFlagA(std::uint8_t value) override;
    HRESULT SetThreadFlagB(std::uint8_t value) override;
    HRESULT SetThreadFlagC(std::uint8_t value) override;
    std::int32_t SetThreadValue(std::int32_t value) override;
    HRESULT Trace(const char* pszSourceFile, int nLine) override;
    HRESULT LogException(CExceptionBase* pException, const char* pszSourceFile, int nLine) override;
    HRESULT LogV(const char* pszSourceFile, int nLine, const QString& strFormat, std::span<const port::FormatArg> args) override;
    HRESULT LogSystemError(const char* pszSourceFile, int nLine, std::uint32_t dwError, const QString& strFormat,
                           std::span<const port::FormatArg> args) override;
    HRESULT LogErrorCode(const char* pszSourceFile, int nLine, std::uint32_t dwError, const QString& strFormat,
                         std::span<const port::FormatArg> args) override;
    HRESULT FormatOnly(const QString& strFormat, std::span<const port::FormatArg> args) override;
    HRESULT TraceEnter(const char* pszSourceFile, int nLine) override;
    HRESULT TraceLeave() override;
    HRESULT IsLevelOn(std::uint32_t dwLevel) override;

    virtual ~CSysLog();
    virtual int DumpCallStack();
    virtual int AddRecord(const char* pszSourceFile, int nLine);
    virtual int WriteRecord(const QString& strText, int nKind);

    // The fault handler's report: LogException's steps without Delete, without heap use,
    // and without waits that could hang on a lock the faulting thread holds.
    void ReportFault(const CSE_Exception& exception, const char* pszSourceFile, int nLine);

    // The calling thread's block, for tests (null when it has none).
    const St_ThreadBlock* CurrentThreadBlock() const { return FindBlock(); }

private:
    // How long a caller waits for the mutex and the busy flag: Normal and Dump drop the work when
    // the mutex is not obtained in time or a write is under way; Close waits for the writer;
    // Fault only tries the mutex, and writes anyway once its time is up.
    enum class Wait { Normal, Dump, Close, Fault };

    // A ring slot. The mutex hands out slot positions; the slot itself is filled outside it.
    // bClaimed makes the filler and the writer take turns on the record, and nTicket (the record's
    // sequence number + 1, stored when it is complete) lets the writer skip a slot that still
    // holds an older record because its filler has not finished.
    struct St_RingSlot {
        St_TraceRecord record;
        std::atomic<bool> bClaimed{false};
        std::atomic<std::uint64_t> nTicket{0};
    };

    // What a writer took over with the busy flag.
    struct St_WriteState {
        int fd = -1;
        std::uint32_t nPending = 0;
        std::uint64_t nNextSequence = 0;
        std::uint32_t nTotalLogged = 0;
        std::uint32_t nTotalTraced = 0;
        bool bOwnsBusy = false;
    };

    St_ThreadBlock* FindBlock() const;
    bool AcquireBusy(Wait wait, St_WriteState& state);
    void ReleaseBusy(const St_WriteState& state, std::uint32_t nLogged, bool bResetPending);
    int AddRecordImpl(const char* pszSourceFile, int nLine, Wait wait);
    // block: the writing thread's (its text is written only with one).
    int WriteRecordImpl(std::string_view ansiText, int nKind, Wait wait, const St_ThreadBlock* block);
    int DumpCallStackImpl(Wait wait, const St_ThreadBlock* block);
    void CloseFile(int fd);
    std::uint32_t TicksNow() const;

    std::atomic<std::uint32_t> m_nRefCount{0};
    std::atomic<std::int64_t> m_nTlsSlot{-1};
    std::atomic<std::uint32_t> m_dwStartTick{0};
    QString m_strLogFileName;                  // guarded by m_mutex
    St_RingSlot m_records[SYSLOG_RING_RECORDS];
    std::atomic<int> m_fd{-1};
    std::atomic<std::uint32_t> m_dwLevelMask{TRACELVL_ALWAYS_ON};

    port::TimedMutex m_mutex;
    // Guarded by m_mutex:
    std::uint32_t m_nPending = 0;
    std::uint32_t m_nTotalTraced = 0;
    std::uint32_t m_nTotalLogged = 0;
    std::uint64_t m_nNextSequence = 0;
    bool m_bBusy = false;
    std::uint32_t m_dwBusyThread = 0;
    int m_nDeferredCloseFd = -1; // closed by the writer that holds busy when Close could not wait
};
