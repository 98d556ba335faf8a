#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include <QString>
#include <ucontext.h>

#include "port/Format.h"
#include "port/HResult.h"

// Trace levels: bits of the log's level mask (bits 0 to 3 are always on).
inline constexpr std::uint32_t TRACELVL_SERVICE_URL = 0x1;
inline constexpr std::uint32_t TRACELVL_PLAYER_CHECK = 0x8;
inline constexpr std::uint32_t TRACELVL_SERVICES = 0x10;
inline constexpr std::uint32_t TRACELVL_PUBLISHER = 0x20;
inline constexpr std::uint32_t TRACELVL_NETWORK = 0x40;
inline constexpr std::uint32_t TRACELVL_DOWNLOAD = 0x100;
inline constexpr std::uint32_t TRACELVL_CLEANUP = 0x200;
inline constexpr std::uint32_t TRACELVL_ALWAYS_ON = 0xF;
inline constexpr std::uint32_t TRACELVL_ALL = 0xFFFFFFFF;

inline constexpr char IID_IUnknown[] = "{00000000-0000-0000-C000-000000000046}";
inline constexpr char IID_ISysLog[] = "{858C0E84-7105-11D3-8105-00A0C99C93A8}";

// Limits of the log (characters of its texts, records, frames).
inline constexpr int SYSLOG_FILE_NAME_MAX = 252;
inline constexpr int SYSLOG_SOURCE_FILE_MAX = 259;
inline constexpr int SYSLOG_TIME_TEXT_MAX = 24;
inline constexpr int SYSLOG_RING_RECORDS = 128;
inline constexpr int SYSLOG_MESSAGE_RECORDS = 32;
inline constexpr int SYSLOG_ERROR_RECORDS = SYSLOG_RING_RECORDS;
inline constexpr int SYSLOG_LATE_RECORDS = 2;
inline constexpr std::uint32_t SYSLOG_LATE_AFTER_LINES = 100000;
inline constexpr int SYSLOG_MAX_FRAMES = 512;
inline constexpr int SYSLOG_TEXT_BUFFER = 1024; // formatted texts keep at most 1023 characters
inline constexpr int SYSLOG_SYSERR_CUT = 1016;
inline constexpr int SYSLOG_ERRCODE_LIMIT = 1020;
inline constexpr int SYSLOG_MUTEX_WAIT_MS = 1000;
inline constexpr int SYSLOG_DUMP_WAIT_MS = 10000;
inline constexpr int SYSLOG_GENERATIONS = 3; // .lg1 .. .lg3 kept at Open
inline constexpr int SYSLOG_LAST_FREE_NAME = 9; // .lg1 .. .lg9 tried when .lg0 stays

// Kinds of WriteRecord.
inline constexpr int SYSLOG_KIND_MESSAGE = 0;
inline constexpr int SYSLOG_KIND_EXCEPTION = 1;
inline constexpr int SYSLOG_KIND_ERROR = 2;

// Texts of the log file.
inline constexpr char SYSLOG_EXTENSION[] = ".lg0";
inline constexpr char SYSLOG_HEADER[] = "File DateTime: %s %s\nLogFile: %s start at: %s\n";
inline constexpr char SYSLOG_TIME_FORMAT[] = "%04d/%02d/%02d %02d:%02d:%02d:%03d";
inline constexpr char SYSLOG_RECORD_LINE[] = "<%04X:%s> %s (%d)\n";
inline constexpr char SYSLOG_MESSAGE_TEXT[] = "%s\n\n";
inline constexpr char SYSLOG_EXCEPTION_TEXT[] = "\n>>ERROR EXCEPTION<<   Exception(%d:0x%08X) : %s\n\n";
inline constexpr char SYSLOG_ERROR_TEXT[] = "\n>>ERROR MESSAGE<<   Error(%d:0x%08X) : %s\n\n";
inline constexpr char SYSLOG_DUMP_BEGIN[] = "\n>>Dumping callstack for <%08X>  Depth: all: %d  SE:%d  current: %d  %d\n";
inline constexpr char SYSLOG_DUMP_FRAME[] = "  %03d: <%08X:%s> %s (%d)\n";
inline constexpr char SYSLOG_DUMP_MORE[] = ">>Dumping more valid callstack for <%08X>\n";
inline constexpr char SYSLOG_DUMP_TICKS[] = "%u.%03u"; // seconds.milliseconds of a "more valid" frame
inline constexpr char SYSLOG_DUMP_END[] = ">>Dumping callstack for <%08X> finished\n\n";
inline constexpr char SYSLOG_TERMINATED[] = "\n>>SYSTEM TERMINATED NORMALLY<<  Total Trace : %d   Total Logged : %d\n\n";
inline constexpr char SYSLOG_ERROR_SEPARATOR[] = " -- ";
inline constexpr char SYSLOG_ERROR_CODE_TEXT[] = "%08X";
inline constexpr char SYSLOG_UNKNOWN_EXCEPTION[] = "UnknownException";

// Exception types of CExceptionBase.
inline constexpr std::int32_t EXCEPTION_TYPE_BASE = 0;
inline constexpr std::int32_t EXCEPTION_TYPE_SE = 2;
inline constexpr std::int32_t EXCEPTION_TYPE_UNKNOWN = 3;

// Exception codes of the system exception records.
inline constexpr std::uint32_t EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
inline constexpr std::uint32_t EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002;
inline constexpr std::uint32_t EXCEPTION_BREAKPOINT = 0x80000003;
inline constexpr std::uint32_t EXCEPTION_SINGLE_STEP = 0x80000004;
inline constexpr std::uint32_t EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
inline constexpr std::uint32_t EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
inline constexpr std::uint32_t EXCEPTION_NONCONTINUABLE_EXCEPTION = 0xC0000025;
inline constexpr std::uint32_t EXCEPTION_INVALID_DISPOSITION = 0xC0000026;
inline constexpr std::uint32_t EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C;
inline constexpr std::uint32_t EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008D;
inline constexpr std::uint32_t EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
inline constexpr std::uint32_t EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
inline constexpr std::uint32_t EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
inline constexpr std::uint32_t EXCEPTION_FLT_OVERFLOW = 0xC0000091;
inline constexpr std::uint32_t EXCEPTION_FLT_STACK_CHECK = 0xC0000092;
inline constexpr std::uint32_t EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
inline constexpr std::uint32_t EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
inline constexpr std::uint32_t EXCEPTION_INT_OVERFLOW = 0xC0000095;
inline constexpr std::uint32_t EXCEPTION_PRIV_INSTRUCTION = 0xC0000096;
inline constexpr std::uint32_t EXCEPTION_STACK_OVERFLOW = 0xC00000FD;
inline constexpr std::uint32_t EXCEPTION_NONCONTINUABLE = 0x1; // record flag
inline constexpr std::uint32_t EXCEPTION_MAXIMUM_PARAMETERS = 15;

// Texts of CSE_Exception::GetErrorMessage.
inline constexpr char SE_ACCESS_VIOLATION_TEXT[] = "Access Violation(0x%08X): IP: 0x%08llX %s Address: 0x%08llX  %s";
inline constexpr char SE_NAMED_TEXT[] = "%s(0x%08X): IP: 0x%08llX  %s";
inline constexpr char SE_UNKNOWN_TEXT[] = "Unknown exception(0x%08X): Addr: 0x%08llX  %s";
inline constexpr char SE_NESTED_TEXT[] = "\n      Nested exception: ";
inline constexpr int SE_NESTED_MIN_ROOM = 50;
inline constexpr char SE_WRITE[] = "Write";
inline constexpr char SE_READ[] = "Read";
inline constexpr char SE_CONTINUABLE[] = "Continuable";
inline constexpr char SE_NONCONTINUABLE[] = "Non-continuable";

// A copy of a system exception record. Addresses are pointer-sized.
struct St_ExceptionRecord {
    std::uint32_t ExceptionCode = 0;
    std::uint32_t ExceptionFlags = 0;
    const St_ExceptionRecord* ExceptionRecord = nullptr; // nested record
    std::uintptr_t ExceptionAddress = 0;
    std::uint32_t NumberParameters = 0;
    std::uintptr_t ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS] = {};
};

// What the fault handler hands over: the record and the processor context at the fault.
struct St_ExceptionPointers {
    const St_ExceptionRecord* ExceptionRecord = nullptr;
    const ucontext_t* ContextRecord = nullptr;
};

// Base of the program's exception objects, thrown and caught by pointer.
class CExceptionBase {
public:
    explicit CExceptionBase(bool bAutoDelete);
    CExceptionBase(const CExceptionBase&) = delete;
    CExceptionBase& operator=(const CExceptionBase&) = delete;
    virtual ~CExceptionBase() = default;

    // Writes at most nMaxChars - 1 characters and a terminator.
    virtual void GetErrorMessage(char16_t* pszBuffer, std::uint32_t nMaxChars) const = 0;
    // Destroys the object when it was made with auto-delete.
    virtual void Delete();
    virtual int Report(std::uint32_t nType, std::uint32_t nMessageID);

    std::int32_t m_nExceptionType = EXCEPTION_TYPE_BASE;
    std::int32_t m_nExceptionCode = 0;
    std::uint32_t m_bAutoDelete = 0;
};

// A processor fault, made by the fault handler from the system's record.
class CSE_Exception final : public CExceptionBase {
public:
    CSE_Exception(std::uint32_t nSeCode, const St_ExceptionPointers* pExceptionPointers);

    void GetErrorMessage(char16_t* pszBuffer, std::uint32_t nMaxChars) const override;

    St_ExceptionRecord m_record;
    ucontext_t m_context = {};
};

// The trace log interface; the first three operations are those of IUnknown.
class ISysLog {
public:
    virtual HRESULT QueryInterface(const char* riid, void** ppvObject) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

    virtual HRESULT Open(const QString& strLogPath, std::uint32_t dwLevelMask) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetLogFileName(char16_t* pszBuffer, std::uint32_t nSize) = 0;
    virtual HRESULT AttachThread() = 0;
    virtual HRESULT DetachThread() = 0;
    virtual HRESULT MarkExceptionDepth() = 0;
    virtual HRESULT SetThreadFlags(std::uint8_t value) = 0;
    virtual HRESULT SetThreadFlagA(std::uint8_t value) = 0;
    virtual HRESULT SetThreadFlagB(std::uint8_t value) = 0;
    virtual HRESULT SetThreadFlagC(std::uint8_t value) = 0;
    virtual std::int32_t SetThreadValue(std::int32_t value) = 0;
    virtual HRESULT Trace(const char* pszSourceFile, int nLine) = 0;
    // Deletes the object (through Delete) in every case.
    virtual HRESULT LogException(CExceptionBase* pException, const char* pszSourceFile, int nLine) = 0;
    virtual HRESULT LogV(const char* pszSourceFile, int nLine, const QString& strFormat, std::span<const port::FormatArg> args) = 0;
    virtual HRESULT LogSystemError(const char* pszSourceFile, int nLine, std::uint32_t dwError, const QString& strFormat,
                                   std::span<const port::FormatArg> args) = 0;
    virtual HRESULT LogErrorCode(const char* pszSourceFile, int nLine, std::uint32_t dwError, const QString& strFormat,
                                 std::span<const port::FormatArg> args) = 0;
    virtual HRESULT FormatOnly(const QString& strFormat, std::span<const port::FormatArg> args) = 0;
    virtual HRESULT TraceEnter(const char* pszSourceFile, int nLine) = 0;
    virtual HRESULT TraceLeave() = 0;
    virtual HRESULT IsLevelOn(std::uint32_t dwLevel) = 0;

protected:
    virtual ~ISysLog() = default;
};

// The one log of the process; null means no tracing. A log once installed stays allocated
// until the process ends, so a pointer loaded from here never dangles (it may find the log closed).
extern std::atomic<ISysLog*> g_pSysLog;

// Installs the fault handler for the process (and an alternate stack for the calling thread),
// creates the log and opens it. Returns 0 whether or not the file opened.
int CreateSysLog(const QString& strLogPath, std::uint32_t dwLevelMask);
// Close, Release, then g_pSysLog = null. Returns 0.
int ReleaseSysLog();

// TraceCall(__FILE__, __LINE__, "format", args...): a message in the trace log, when there is one.
// The format is checked against the arguments when compiling; outside text is always an argument.
template <typename... Args>
void TraceCall(const char* file, int line, port::FormatText<Args...> format, const Args&... args)
{
    if (ISysLog* log = g_pSysLog.load(std::memory_order_acquire)) {
        const port::FormatArg list[sizeof...(Args) + 1] = {port::FormatArg(args)..., port::FormatArg()};
        log->LogV(file, line, format.Get(), std::span<const port::FormatArg>(list, sizeof...(Args)));
    }
}

// TraceCallLevel(TRACELVL_..., __FILE__, __LINE__, "format", args...): written only when the level is on.
template <typename... Args>
void TraceCallLevel(std::uint32_t level, const char* file, int line, port::FormatText<Args...> format, const Args&... args)
{
    ISysLog* log = g_pSysLog.load(std::memory_order_acquire);
    if (log && SUCCEEDED(log->IsLevelOn(level))) {
        const port::FormatArg list[sizeof...(Args) + 1] = {port::FormatArg(args)..., port::FormatArg()};
        log->LogV(file, line, format.Get(), std::span<const port::FormatArg>(list, sizeof...(Args)));
    }
}

// An error message followed by " -- " and the system's text for an errno value.
template <typename... Args>
void LogSystemError(const char* file, int line, std::uint32_t dwError, port::FormatText<Args...> format, const Args&... args)
{
    if (ISysLog* log = g_pSysLog.load(std::memory_order_acquire)) {
        const port::FormatArg list[sizeof...(Args) + 1] = {port::FormatArg(args)..., port::FormatArg()};
        log->LogSystemError(file, line, dwError, format.Get(), std::span<const port::FormatArg>(list, sizeof...(Args)));
    }
}

// An error message followed by " -- " and the code (a Win32 code or HRESULT) as "%08X".
template <typename... Args>
void LogErrorCode(const char* file, int line, std::uint32_t dwError, port::FormatText<Args...> format, const Args&... args)
{
    if (ISysLog* log = g_pSysLog.load(std::memory_order_acquire)) {
        const port::FormatArg list[sizeof...(Args) + 1] = {port::FormatArg(args)..., port::FormatArg()};
        log->LogErrorCode(file, line, dwError, format.Get(), std::span<const port::FormatArg>(list, sizeof...(Args)));
    }
}

// A URL as the trace log may show it: without the user name and password of its authority.
QString UrlForTrace(const QString& url);

// Keeps the enclosing function on the calling thread's frame stack: CTraceScope scope(__FILE__, __LINE__);
class CTraceScope final {
public:
    CTraceScope(const char* pszSourceFile, int nLine);
    ~CTraceScope();
    CTraceScope(const CTraceScope&) = delete;
    CTraceScope& operator=(const CTraceScope&) = delete;
};

// Attaches the calling thread to the log for the object's life (a thread procedure holds one).
class CTraceThread final {
public:
    CTraceThread();
    ~CTraceThread();
    CTraceThread(const CTraceThread&) = delete;
    CTraceThread& operator=(const CTraceThread&) = delete;
};
