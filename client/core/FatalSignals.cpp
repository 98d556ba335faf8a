/*
 * Turns SIGSEGV, SIGBUS, SIGFPE and SIGILL into an exception record, hands it to the fault log,
 * and then lets the signal end the process with its default action. InstallFatalSignalHandlers
 * sets one handler for the whole process. Alternate stacks are per thread, so each thread calls
 * EnsureAltStack to give the handler a stack of its own; without one the handler runs on the
 * thread's normal stack. The handler only reads the log pointer atomically, so SetFaultLog may run
 * at any time. Only the first faulting thread reports, and any other faulting thread waits for it
 * to end the process.
 */
#include "client/core/FatalSignals.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

#include "client/core/SysLog.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kAltStackSize = 64 * 1024;
#if defined(__x86_64__)
constexpr long long kPageFaultWriteBit = 0x2; // bit 1 of the page-fault error code
#endif

std::atomic<CSysLog*> s_pFaultLog{nullptr};
// The gettid of the reporting thread; 0 means no report has started, as no thread id is 0.
std::atomic<std::uint32_t> s_dwReportingThread{0};
std::once_flag s_installOnce;

// The alternate stack this module gave the thread.
struct AltStack {
    AltStack() = default;
    AltStack(const AltStack&) = delete;
    AltStack& operator=(const AltStack&) = delete;
    ~AltStack()
    {
        if (!pStack)
            return;
        // The alternate stack is turned off only while it is still the one mapped here, so a stack
        // that other code installed later stays in place; the mapping is freed either way.
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == pStack) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
        munmap(pStack, kAltStackSize);
    }
    void* pStack = nullptr;
};
// Being thread_local, its destructor runs as each thread ends and frees that thread's stack.
thread_local AltStack t_altStack;

void OnFatalSignal(int nSignal, siginfo_t* pInfo, void* pContext)
{
    const auto self = static_cast<std::uint32_t>(::gettid());
    std::uint32_t reporting = 0;
    // The first faulting thread swaps 0 for its own id and reports; a failed swap leaves the
    // owner's id in reporting, and the owner itself falls through to the default action.
    if (s_dwReportingThread.compare_exchange_strong(reporting, self)) {
        const auto* context = static_cast<const ucontext_t*>(pContext);
        const St_ExceptionRecord record = MakeFaultRecord(nSignal, pInfo, context);
        const St_ExceptionPointers pointers{&record, context};
        if (CSysLog* log = s_pFaultLog.load()) {
            CSE_Exception exception(record.ExceptionCode, &pointers);
            log->ReportFault(exception, __FILE__, __LINE__);
        }
    } else if (reporting != self) {
        for (;;)
            pause(); // another thread reports its fault and then ends the process
    }
    // Resetting to SIG_DFL first keeps the raised signal from entering this handler again.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(nSignal, &action, nullptr);
    raise(nSignal); // delivered with the default action when the handler returns
}

} // namespace

void InstallFatalSignalHandlers()
{
    // call_once makes later calls do nothing.
    std::call_once(s_installOnce, [] {
        struct sigaction action {};
        action.sa_sigaction = OnFatalSignal;
        // SA_ONSTACK runs the handler on the thread's alternate stack when it has one, so a fault
        // from an exhausted stack can still be reported.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        // All four stay blocked while the handler runs, so a second fatal signal on the same
        // thread cannot interrupt a report in progress.
        for (int signal : kFatalSignals)
            sigaddset(&action.sa_mask, signal);
        for (int signal : kFatalSignals)
            sigaction(signal, &action, nullptr);
    });
}

void EnsureAltStack()
{
    stack_t current{};
    // A failed query counts as having no stack, and one is mapped.
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return;
    void* stack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    // On an mmap or sigaltstack failure the thread is left without an alternate stack, and nothing
    // is reported.
    if (stack == MAP_FAILED)
        return;
    stack_t altStack{};
    altStack.ss_sp = stack;
    altStack.ss_size = kAltStackSize;
    if (sigaltstack(&altStack, nullptr) != 0) {
        munmap(stack, kAltStackSize);
        return;
    }
    // It is recorded only after sigaltstack succeeds, so the destructor unmaps only a stack that
    // was installed.
    t_altStack.pStack = stack;
}

void SetFaultLog(CSysLog* pLog) { s_pFaultLog.store(pLog); }

CSysLog* GetFaultLog() { return s_pFaultLog.load(); }

St_ExceptionRecord MakeFaultRecord(int nSignal, const siginfo_t* pInfo, const ucontext_t* pContext)
{
    St_ExceptionRecord record;
    // A null pInfo gives code 0 and address 0; a null context, or an architecture other than
    // x86_64 and aarch64, leaves the instruction address unset here and bWrite false.
    const int code = pInfo ? pInfo->si_code : 0;
    const auto address = pInfo ? reinterpret_cast<std::uintptr_t>(pInfo->si_addr) : 0;
    bool bWrite = false;
    if (pContext) {
#if defined(__x86_64__)
        record.ExceptionAddress = static_cast<std::uintptr_t>(pContext->uc_mcontext.gregs[REG_RIP]);
        bWrite = (pContext->uc_mcontext.gregs[REG_ERR] & kPageFaultWriteBit) != 0;
#elif defined(__aarch64__)
        record.ExceptionAddress = static_cast<std::uintptr_t>(pContext->uc_mcontext.pc);
#endif
    }
    switch (nSignal) {
    case SIGSEGV:
        record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
        record.NumberParameters = 2;
        // A write to 0x10 on x86_64 sets error bit 1 and gives {1, 0x10}, and a read gives {0,
        // 0x10}; on aarch64 the first entry is always 0.
        record.ExceptionInformation[0] = bWrite ? 1 : 0;
        record.ExceptionInformation[1] = address;
        break;
    case SIGBUS:
        // Only BUS_ADRALN counts as misalignment; every other SIGBUS code becomes an in-page
        // error.
        record.ExceptionCode = code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
        record.NumberParameters = 2;
        record.ExceptionInformation[0] = bWrite ? 1 : 0;
        record.ExceptionInformation[1] = address;
        break;
    case SIGFPE:
        switch (code) {
        case FPE_INTOVF: record.ExceptionCode = EXCEPTION_INT_OVERFLOW; break;
        case FPE_FLTDIV: record.ExceptionCode = EXCEPTION_FLT_DIVIDE_BY_ZERO; break;
        case FPE_FLTOVF: record.ExceptionCode = EXCEPTION_FLT_OVERFLOW; break;
        case FPE_FLTUND: record.ExceptionCode = EXCEPTION_FLT_UNDERFLOW; break;
        case FPE_FLTRES: record.ExceptionCode = EXCEPTION_FLT_INEXACT_RESULT; break;
        case FPE_FLTINV: record.ExceptionCode = EXCEPTION_FLT_INVALID_OPERATION; break;
        case FPE_FLTSUB: record.ExceptionCode = EXCEPTION_ARRAY_BOUNDS_EXCEEDED; break;
        // FPE_INTDIV and any unlisted code end here; SIGFPE and SIGILL set no parameters.
        default: record.ExceptionCode = EXCEPTION_INT_DIVIDE_BY_ZERO; break;
        }
        break;
    case SIGILL:
        record.ExceptionCode = code == ILL_PRVOPC || code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
        break;
    default:
        // Reached only for a signal outside the four, which the handler never passes.
        record.ExceptionCode = EXCEPTION_NONCONTINUABLE_EXCEPTION;
        break;
    }
    return record;
}
