#include "platform/event.h"

#include <gtest/gtest.h>

#include <thread>

using platform::Event;

TEST(Event, ManualResetStaysSignalledAutoResetClearsOnWait) {
    Event manual(true, false);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.IsSignalled());

    Event automatic(false, true);
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
}

TEST(Event, SetFromAnotherThreadWakesTheWaiter) {
    Event ready(false, false);
    std::thread setter([&ready] { ready.Set(); });
    EXPECT_TRUE(ready.Wait(5000));
    setter.join();
}

TEST(Event, WaitAnyGivesTheFirstSignalledAndTakesOnlyItsSignal) {
    Event a(false, false), b(false, false), c(true, false);
    Event* events[] = {&a, &b, &c};
    EXPECT_EQ(Event::WaitAny(events, 3, 0), platform::WAIT_TIMED_OUT);

    b.Set();
    c.Set();
    EXPECT_EQ(Event::WaitAny(events, 3, 0), 1);
    EXPECT_FALSE(b.IsSignalled());  // auto-reset: taken
    EXPECT_EQ(Event::WaitAny(events, 3, 0), 2);
    EXPECT_TRUE(c.IsSignalled());  // manual reset: stays

    // A Set while WaitAny is parked wakes it.
    c.Reset();
    std::thread setter([&a] { a.Set(); });
    EXPECT_EQ(Event::WaitAny(events, 3, 5000), 0);
    setter.join();
    EXPECT_FALSE(a.IsSignalled());
}
