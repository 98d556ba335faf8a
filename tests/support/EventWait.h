#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

inline constexpr std::chrono::milliseconds kEventWaitBound{30000};

// Polls condition while this thread's Qt events are served (so a server living on this thread
// answers meanwhile); true as soon as it holds, false when it still fails after bound.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = kEventWaitBound);

} // namespace testsupport
