/*
 * Runs threads and their message queues against each other: messages go to a thread or a window,
 * and PeekMessage or GetMessage takes them out. Tests that need exact times run on a manual clock,
 * with Worker filling a Received on its own thread; the test reads that record once
 * WaitForThreadIdle or Wait has returned. The memory tests set a thread-local flag through
 * NewRefusal, which NewRefused hands to the replaced operator new, so one thread runs short while
 * the others carry on.
 */
#include "platform/thread_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "platform/tests/support/refused_new.h"
#include "platform/wave_out_clock.h"

using namespace platform;

namespace {

// While set, operator new on this thread has no memory to give.
thread_local bool t_newRefused = false;

// Clearing the flag in the destructor ends the refusal even when an exception leaves the scope.
// Refusals do not nest: the end of an inner one would give memory back to the outer one too.
struct NewRefusal {
    NewRefusal() { t_newRefused = true; }
    ~NewRefusal() { t_newRefused = false; }
};

class ManualClockTest : public ::testing::Test {
  protected:
    void SetUp() override { UseManualClock(true, 1000); }
    void TearDown() override { UseManualClock(false); }
};

// Has no lock of its own: the worker writes it while the test waits, so it may be read only when
// the worker is idle or has ended.
struct Received {
    std::vector<ThreadMessage> messages;
    Event quitSeen{true, false};
    int timers = 0;
};

// A worker that records what it gets until WM_QUIT, killing its timer after three ticks.
int Worker(void* parameter) {
    auto* received = static_cast<Received*>(parameter);
    const uint32_t timer = SetThreadTimer(33);
    ThreadMessage message;
    // GetMessage gives 0 for WM_QUIT, so the quit ends the loop and is never among the recorded
    // messages.
    while (GetMessage(&message) != 0) {
        // The timer is killed while its third tick is being handled, before that tick is recorded,
        // so the record ends up with exactly three.
        if (message.message == WM_TIMER && ++received->timers == 3) KillThreadTimer(timer);
        received->messages.push_back(message);
    }
    received->quitSeen.Set();
    return 7;
}

}  // namespace

// A test takes the memory away from one thread.
bool NewRefused() { return t_newRefused; }

TEST_F(ManualClockTest, PostedMessagesArriveInOrderWithTheirPostTime) {
    Received received;
    auto thread = Thread::Start(&Worker, &received);
    ASSERT_NE(thread, nullptr);
    // The queue exists as soon as the thread is started.
    EXPECT_TRUE(PostThreadMessage(thread->GetId(), WM_USER + 1, 11, 12));
    // Moves the clock between the two posts: the first is stamped 1000 and the second 1005,
    // whenever the worker gets round to them.
    AdvanceManualClock(5);
    EXPECT_TRUE(PostThreadMessage(thread->GetId(), WM_USER + 2, 21, 22));
    ASSERT_TRUE(WaitForThreadIdle(thread->GetId(), 5000));
    EXPECT_TRUE(PostThreadMessage(thread->GetId(), WM_QUIT, 0, 0));
    ASSERT_TRUE(thread->Wait(5000));
    EXPECT_EQ(thread->GetExitCode(), 7);
    EXPECT_TRUE(received.quitSeen.IsSignalled());

    ASSERT_EQ(received.messages.size(), 2u);
    EXPECT_EQ(received.messages[0].message, WM_USER + 1);
    EXPECT_EQ(received.messages[0].wParam, 11u);
    EXPECT_EQ(received.messages[0].lParam, 12);
    EXPECT_EQ(received.messages[0].time, 1000u);
    EXPECT_EQ(received.messages[1].time, 1005u);
    // An ended thread has no queue.
    EXPECT_FALSE(PostThreadMessage(thread->GetId(), WM_USER, 0, 0));
}

TEST_F(ManualClockTest, ThreadTimersFireAsTheClockAdvancesAndStopWhenKilled) {
    Received received;
    auto thread = Thread::Start(&Worker, &received);
    ASSERT_NE(thread, nullptr);
    // The worker must have set its timer before the clock moves, or the 33 ms would count from a
    // later time.
    ASSERT_TRUE(WaitForThreadIdle(thread->GetId(), 5000));
    AdvanceManualClock(32);
    ASSERT_TRUE(WaitForThreadIdle(thread->GetId(), 5000));
    EXPECT_EQ(received.timers, 0);
    // Waiting after each step lets the worker handle a tick at its own time. The clock goes from
    // 1032 to 1065, so the first tick carries 1065 and not 1033, when it fell due.
    for (int i = 0; i < 5; ++i) {
        AdvanceManualClock(33);
        ASSERT_TRUE(WaitForThreadIdle(thread->GetId(), 5000));
    }
    EXPECT_EQ(received.timers, 3);  // killed after the third
    ASSERT_EQ(received.messages.size(), 3u);
    EXPECT_EQ(received.messages[0].message, WM_TIMER);
    EXPECT_EQ(received.messages[0].time, 1000u + 32 + 33);
    PostThreadMessage(thread->GetId(), WM_QUIT, 0, 0);
    ASSERT_TRUE(thread->Wait(5000));
}

TEST(ThreadQueue, WindowMessagesGoToTheOwningThreadAndCarryTheWindow) {
    int windowObject = 0;
    WindowHandle window = &windowObject;
    EXPECT_FALSE(PostWindowMessage(window, WM_USER, 1, 2));  // not bound
    BindWindowToThread(window, GetCurrentThreadId());
    EXPECT_TRUE(PostWindowMessage(window, 957, 3, 0));
    ThreadMessage message;
    // Passing false only looks, so the next call finds the same message and takes it; the one
    // after that finds nothing.
    ASSERT_TRUE(PeekMessage(&message, false));
    ASSERT_TRUE(PeekMessage(&message));
    EXPECT_EQ(message.window, window);
    EXPECT_EQ(message.message, 957u);
    EXPECT_EQ(message.wParam, 3u);
    EXPECT_FALSE(PeekMessage(&message));
    UnbindWindow(window);
    EXPECT_FALSE(PostWindowMessage(window, WM_USER, 1, 2));
}

TEST(ThreadQueue, WaitForAThreadThatDoesNotEndGivesUp) {
    Event release(true, false);
    // The exit code tells the two ways out apart: 1 means the event was set, 0 that the thread's
    // own wait ran out.
    auto thread = Thread::Start([](void* p) { return static_cast<Event*>(p)->Wait(5000) ? 1 : 0; }, &release);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(thread->Wait(10));
    release.Set();
    EXPECT_TRUE(thread->Wait(5000));
    EXPECT_EQ(thread->GetExitCode(), 1);
}

TEST(ThreadQueue, AThreadWhoseEntryThrowsEndsWithMinusOneAndTheProcessGoesOn) {
    auto thread = Thread::Start([](void*) -> int { throw std::bad_alloc(); }, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(thread->Wait(5000));
    EXPECT_EQ(thread->GetExitCode(), -1);
}

TEST(ThreadQueue, AQuitThatFindsNoMemoryIsStillRetrievedAfterTheQueuedMessages) {
    const uint32_t self = GetCurrentThreadId();
    ThreadMessage message;
    // Empties what earlier tests may have left on this thread, since the messages are numbered
    // from the first one retrieved.
    while (PeekMessage(&message)) {
    }
    uint32_t accepted = 0;
    bool refused = false;
    bool quitsPosted = true;
    {
        // Results are kept in plain variables and checked after this scope, because a failing
        // assertion needs memory for its text.
        NewRefusal refusal;
        // The queue takes messages while its storage has room, then refuses them.
        while (!refused && accepted < 10000) {
            if (PostThreadMessage(self, WM_USER + accepted, accepted, 0)) {
                ++accepted;
            } else {
                refused = true;
            }
        }
        quitsPosted = PostThreadMessage(self, WM_QUIT, 5, 0) && PostThreadMessage(self, WM_QUIT, 6, 0);
    }
    ASSERT_TRUE(refused);
    EXPECT_TRUE(quitsPosted);

    for (uint32_t i = 0; i < accepted; ++i) {
        ASSERT_TRUE(PeekMessage(&message));
        EXPECT_EQ(message.message, WM_USER + i);
    }
    // Looking leaves the quit in place; it is retrieved once, with the first quit's code.
    ASSERT_TRUE(PeekMessage(&message, false));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(GetMessage(&message), 0);
    EXPECT_EQ(message.window, nullptr);
    EXPECT_EQ(message.wParam, 5u);
    EXPECT_FALSE(PeekMessage(&message));
}

// Messages another thread posts while it has no memory (a device's buffer reports) are kept in
// the order posted, behind those queued before, and ahead of one posted once memory is back.
TEST(ThreadQueue, MessagesPostedWithoutMemoryArriveInOrderBehindTheQueuedOnes) {
    const uint32_t self = GetCurrentThreadId();
    ThreadMessage message;
    while (PeekMessage(&message)) {
    }
    uint32_t posted = 0;
    uint32_t refusedAt = 0;
    std::thread([&] {
        // More than a queue's first block holds, so that some find no memory at all.
        {
            NewRefusal refusal;
            // A refused post leaves the count alone, so the numbers have no gap: if all 48 are
            // accepted, refusedAt is 48 and the post after the refusal makes 49.
            for (; posted < 48 && PostThreadMessage(self, WM_USER + posted, posted, 0); ++posted) {
            }
            refusedAt = posted;
        }
        if (PostThreadMessage(self, WM_USER + posted, posted, 0)) ++posted;
    }).join();
    EXPECT_GE(refusedAt, 32u);
    EXPECT_EQ(posted, refusedAt + 1);
    for (uint32_t i = 0; i < posted; ++i) {
        ASSERT_TRUE(PeekMessage(&message)) << i;
        EXPECT_EQ(message.message, WM_USER + i);
    }
    EXPECT_FALSE(PeekMessage(&message));
}

TEST(ThreadQueue, AThreadWhoseQueueCouldNotBeMadeGetsOneOnItsNextCall) {
    bool firstThrew = false;
    uint32_t id = 0;
    bool peeked = true;
    bool posted = false;
    // A new thread is used because it has no queue yet, so its first call has to make one.
    std::thread([&] {
        {
            NewRefusal refusal;
            try {
                GetCurrentThreadId();
            } catch (const std::bad_alloc&) {
                firstThrew = true;
            }
        }
        id = GetCurrentThreadId();
        ThreadMessage message;
        peeked = PeekMessage(&message);
        posted = PostThreadMessage(id, WM_USER, 1, 2) && PeekMessage(&message) && message.wParam == 1;
    }).join();
    EXPECT_TRUE(firstThrew);
    EXPECT_NE(id, 0u);
    EXPECT_FALSE(peeked);
    EXPECT_TRUE(posted);
}
