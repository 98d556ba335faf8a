/*
 * Holds the process's one trace log and the scope and thread guards that report to it. Every log
 * that is replaced or released gets an extra reference on a lock-free list that is never emptied,
 * so a pointer loaded just before the switch stays valid. The guards load g_pSysLog on each call
 * and do nothing while it is null.
 */
#include "client/core/btrace.h"

#include <atomic>

#include "client/core/FatalSignals.h"
#include "client/core/SysLog.h"

std::atomic<ISysLog*> g_pSysLog{nullptr};

namespace {

// Every log that was installed keeps one reference held by the process, so a thread that loaded
// g_pSysLog just before ReleaseSysLog finds a closed log and never freed memory.
struct RetiredLog {
    ISysLog* pLog = nullptr;
    RetiredLog* pNext = nullptr;
};
std::atomic<RetiredLog*> s_pRetiredLogs{nullptr};

void Retire(ISysLog* pLog)
{
    pLog->AddRef();
    // On failure, compare_exchange_weak reloads the current head into node->pNext and retries;
    // nodes and their references are never freed.
    auto* node = new RetiredLog{pLog, s_pRetiredLogs.load()};
    while (!s_pRetiredLogs.compare_exchange_weak(node->pNext, node)) {
    }
}

} // namespace

QString UrlForTrace(const QString& url)
{
    const qsizetype scheme = url.indexOf(QLatin1StringView("://"));
    if (scheme < 0)
        return url;
    const qsizetype start = scheme + 3;
    qsizetype end = start;
    while (end < url.size() && url[end] != u'/' && url[end] != u'\\' && url[end] != u'?' && url[end] != u'#')
        ++end;
    const qsizetype at = url.lastIndexOf(u'@', end - 1);
    if (at < start)
        return url;
    return url.left(start) + url.mid(at + 1);
}

int CreateSysLog(const QString& strLogPath, std::uint32_t dwLevelMask)
{
    InstallFatalSignalHandlers();
    EnsureAltStack();
    auto* log = new CSysLog;
    log->AddRef();
    // The previous log is retired before g_pSysLog's reference to it is released, so it stays
    // allocated; it is not closed here.
    if (ISysLog* previous = g_pSysLog.exchange(log)) {
        Retire(previous);
        previous->Release();
    }
    SetFaultLog(log);
    log->Open(strLogPath, dwLevelMask);
    return 0;
}

int ReleaseSysLog()
{
    ISysLog* log = g_pSysLog.load();
    if (!log)
        return 0;
    if (GetFaultLog() == log)
        SetFaultLog(nullptr);
    log->Close();
    Retire(log);
    log->Release();
    // Clears g_pSysLog only while it still holds this log.
    g_pSysLog.compare_exchange_strong(log, nullptr);
    return 0;
}

CTraceScope::CTraceScope(const char* pszSourceFile, int nLine)
{
    if (ISysLog* log = g_pSysLog.load(std::memory_order_acquire))
        log->TraceEnter(pszSourceFile, nLine);
}

CTraceScope::~CTraceScope()
{
    if (ISysLog* log = g_pSysLog.load(std::memory_order_acquire))
        log->TraceLeave();
}

CTraceThread::CTraceThread()
{
    if (ISysLog* log = g_pSysLog.load(std::memory_order_acquire))
        log->AttachThread();
}

CTraceThread::~CTraceThread()
{
    if (ISysLog* log = g_pSysLog.load(std::memory_order_acquire))
        log->DetachThread();
}
