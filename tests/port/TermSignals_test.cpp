// labels: core tsan

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <vector>

#include <pthread.h>

#include "port/TermSignals.h"

namespace {

int argc = 1;
char arg0[] = "test";
char* argv[] = {arg0, nullptr};

// Runs the loop until `count` signals were seen (a hang guard ends it otherwise).
std::vector<int> SignalsSeen(const std::vector<int>& seen, std::size_t count)
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, &QCoreApplication::quit);
    guard.start(60000);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, qApp, [&] {
        if (seen.size() >= count)
            QCoreApplication::quit();
    });
    poll.start(10);
    QCoreApplication::exec();
    return seen;
}

TEST(TermSignals, TermAndIntFromAnyThreadReachTheLoopsThreadOnceEachAndTheOldActionsReturn)
{
    QCoreApplication app(argc, argv);
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    const pthread_t loopThread = pthread_self();
    std::vector<int> seen;
    std::vector<bool> onLoopThread;
    {
        port::TermSignalNotifier notifier([&](int signal) {
            seen.push_back(signal);
            onLoopThread.push_back(pthread_equal(pthread_self(), loopThread) != 0);
        });
        ASSERT_TRUE(notifier.IsInstalled());
        // A second one at the same time is refused.
        EXPECT_FALSE(port::TermSignalNotifier([](int) {}).IsInstalled());

        std::thread sender([] {
            ::kill(::getpid(), SIGTERM);
            ::kill(::getpid(), SIGINT);
        });
        sender.join();
        // Signals pending together are delivered lowest number first: only the set counts.
        std::vector<int> both = SignalsSeen(seen, 2);
        std::sort(both.begin(), both.end());
        EXPECT_EQ(both, (std::vector<int>{SIGINT, SIGTERM}));
        EXPECT_EQ(onLoopThread, (std::vector<bool>{true, true}));
    }
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);

    // Once the first has gone, a new one takes the signals.
    std::vector<int> again;
    port::TermSignalNotifier next([&](int signal) { again.push_back(signal); });
    ASSERT_TRUE(next.IsInstalled());
    ::raise(SIGTERM);
    EXPECT_EQ(SignalsSeen(again, 1), std::vector<int>{SIGTERM});
}

} // namespace
