/*
 * Checks a condition about every 5 ms and runs a short nested Qt event loop between checks, so
 * objects on this thread keep handling events until the deadline.
 */
#include "tests/support/EventWait.h"

#include <QEventLoop>
#include <QTimer>

namespace testsupport {

namespace {
constexpr std::chrono::milliseconds kPollStep{5};
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        QEventLoop loop;
        QTimer::singleShot(kPollStep, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace testsupport
