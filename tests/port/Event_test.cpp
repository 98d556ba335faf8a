// labels: core tsan
#include "port/Event.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(Event, AutoResetWakesOneWaitManualResetStays)
{
    // The checks show the arguments as (manual reset, initially set). The event starts set,
    // satisfies one wait and then clears itself, so the second wait times out.
    port::Event autoEvent(false, true);
    EXPECT_TRUE(autoEvent.Wait(0ms));
    EXPECT_FALSE(autoEvent.Wait(10ms));

    port::Event manual(true, false);
    manual.Set();
    EXPECT_TRUE(manual.Wait(0ms));
    EXPECT_TRUE(manual.Wait(0ms));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0ms));
}

TEST(Event, WaitAnyReturnsTheSignalledIndexOrTimeout)
{
    port::Event a, b;
    EXPECT_EQ(port::Event::WaitAny({&a, &b}, 20ms), port::Event::kTimeout);
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        b.Set();
    });
    // WaitAny returns the index of b in the list. It consumes b's signal, which is why IsSet is
    // false afterwards.
    EXPECT_EQ(port::Event::WaitAny({&a, &b}), 1);
    setter.join();
    EXPECT_FALSE(b.IsSet());
}

} // namespace
