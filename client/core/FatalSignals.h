#pragma once

#include <csignal>

#include <ucontext.h>

#include "client/core/btrace.h"

class CSysLog;

// Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL) are caught on an alternate stack, written to the
// log as an exception report, and raised again with the default action: no process goes on after a fault.

// Installs the handlers for the whole process (once).
void InstallFatalSignalHandlers();
// Gives the calling thread an alternate signal stack unless it has one; freed when the thread ends.
void EnsureAltStack();
// The log that fault reports go to (null: none).
void SetFaultLog(CSysLog* pLog);
CSysLog* GetFaultLog();
// The exception record of a fault, as the system would have made it.
St_ExceptionRecord MakeFaultRecord(int nSignal, const siginfo_t* pInfo, const ucontext_t* pContext);
