#pragma once

#include <cstdint>

#include <QString>
#include <QStringView>

#include "client/core/btrace.h"

// True when a line of level would reach the trace log (TRACELVL_ALWAYS_ON: a TraceCall line):
// masking is skipped otherwise.
inline bool IsTraceLevelOn(std::uint32_t level)
{
    ISysLog* log = g_pSysLog.load(std::memory_order_acquire);
    return log && SUCCEEDED(log->IsLevelOn(level));
}

// Secrets never reach the trace log in clear. A name is secret when it is "authenticcode" or
// contains "password" or "pwd", without regard to case.
bool IsSecretFieldName(QStringView name);

// XML text (an envelope, a body, a reply; well-formed or not): the content of every element with
// a secret name is replaced by asterisks. An opening tag without its closing tag hides the text up
// to the next tag.
QString MaskTraceXml(QStringView xml);

// Form data "name=value&...": the value of every field with a secret name is replaced by asterisks.
QString MaskFormData(QStringView form);
