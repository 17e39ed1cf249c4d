#include "platform/event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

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

// More events than a call keeps links for in its own frame, and two calls parked on the same
// events at once: each is woken, each takes one signal, and neither stays registered after.
TEST(Event, WaitAnyOverManyEventsWithTwoWaitersTakesOneSignalEach) {
    std::vector<std::unique_ptr<Event>> owned;
    std::vector<Event*> events;
    for (int i = 0; i < 12; ++i) {
        owned.push_back(std::make_unique<Event>(false, false));
        events.push_back(owned.back().get());
    }
    int first = -2, second = -2;
    std::thread one([&] { first = Event::WaitAny(events.data(), 12, 5000); });
    std::thread two([&] { second = Event::WaitAny(events.data(), 12, 5000); });
    events[10]->Set();
    events[11]->Set();
    one.join();
    two.join();
    EXPECT_EQ(std::min(first, second), 10);
    EXPECT_EQ(std::max(first, second), 11);
    for (Event* event : events) event->Set();
    EXPECT_EQ(Event::WaitAny(events.data(), 12, 0), 0);
}
