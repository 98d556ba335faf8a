#include "client/core/btrace.h"

// Placeholder until the log itself lands: no log is ever installed.
namespace btrace_detail {
bool HasLog() { return false; }
bool IsLevelOn(std::uint32_t) { return false; }
void LogText(const char*, int, const QString&) {}
} // namespace btrace_detail
