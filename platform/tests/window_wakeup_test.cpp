// Messages from other threads wake a waiting window loop at once: no timer and no polling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/manual_clock.h"
#include "platform/thread_queue.h"
#include "platform/window_backend_headless.h"

namespace {

using namespace platform;

// Counts how often a waiting thread came out of its wait, and tells when one waits.
class CountingBackend : public HeadlessWindowBackend {
  public:
    std::atomic<int> waits{0};
    std::atomic<int> waiting{0};
    void WaitUntilWaiting() {
        while (waiting.load() == 0) std::this_thread::yield();
    }

  protected:
    void Wait(ThreadQueue& queue, std::unique_lock<std::recursive_mutex>& lock, uint64_t deadline) override {
        ++waiting;
        HeadlessWindowBackend::Wait(queue, lock, deadline);
        --waiting;
        ++waits;
    }
};

LRESULT QuietProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(window, message, wParam, lParam);
}

class WindowWakeupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetWindowBackend(&backend);
        static const bool registered = [] {
            WindowClass windowClass;
            windowClass.className = "WakeupTestClass";
            windowClass.procedure = QuietProc;
            return GetWindowBackend().RegisterClass(windowClass) != 0;
        }();
        ASSERT_TRUE(registered);
    }
    void TearDown() override { SetWindowBackend(nullptr); }
    CountingBackend backend;
};

TEST_F(WindowWakeupTest, PostsFromOtherThreadsWakeTheLoopOnce) {
    WindowHandle window =
        backend.CreateWindowEx(0, "WakeupTestClass", "", 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    backend.DispatchPending();
    const uint32_t self = GetCurrentThreadId();
    // Each way into this thread: its thread queue, the thread queue through a window, and the
    // window layer's own queue.
    for (int way = 0; way < 3; ++way) {
        backend.waits = 0;
        std::thread poster([&] {
            backend.WaitUntilWaiting();
            // Long enough for a polling loop to have come out of its wait several times.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            if (way == 0) PostThreadMessage(self, WM_USER + 1, 7, 0);
            if (way == 1) PostWindowMessage(window, WM_USER + 1, 7, 0);
            if (way == 2) backend.PostMessage(window, WM_USER + 1, 7, 0);
        });
        Message message;
        ASSERT_TRUE(backend.GetMessage(&message));
        poster.join();
        EXPECT_EQ(message.message, WM_USER + 1) << way;
        EXPECT_EQ(message.wParam, 7u);
        EXPECT_EQ(message.window, way == 0 ? nullptr : window);
        // One wake-up for the one message (a spurious one aside).
        EXPECT_LE(backend.waits.load(), 2) << way;
    }
    backend.DestroyWindow(window);
}

TEST_F(WindowWakeupTest, AThreadWithoutWindowsHearsOfItsMessages) {
    // One thread after another: a new thread may take over the system's id of one that ended.
    for (int round = 0; round < 3; ++round) {
        std::atomic<uint32_t> id{0};
        std::atomic<uint32_t> got{0};
        std::thread worker([&] {
            id = GetCurrentThreadId();
            Message message;
            if (backend.GetMessage(&message)) got = message.message;
        });
        while (!id.load()) std::this_thread::yield();
        backend.WaitUntilWaiting();
        EXPECT_TRUE(PostThreadMessage(id, WM_USER + 9, 0, 0));
        worker.join();
        EXPECT_EQ(got.load(), WM_USER + 9);
    }
}

TEST_F(WindowWakeupTest, TheManualClockMovesTheBackendAndThreadTimersTogether) {
    ManualClock clock(1000);
    clock.Attach(backend);
    EXPECT_EQ(backend.Now(), 1000u);
    WindowHandle window =
        backend.CreateWindowEx(0, "WakeupTestClass", "", 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
    backend.DispatchPending();
    backend.SetTimer(window, 1, 50);
    uint32_t threadTimer = SetThreadTimer(30);

    // Waiting moves the one clock to the nearest timer: the thread timer first, then the window's.
    Message message;
    ASSERT_TRUE(backend.GetMessage(&message));
    EXPECT_EQ(message.message, WM_TIMER);
    EXPECT_EQ(message.window, nullptr);
    EXPECT_EQ(message.wParam, threadTimer);
    EXPECT_EQ(GetTickCount(), 1030u);
    ASSERT_TRUE(backend.GetMessage(&message));
    EXPECT_EQ(message.window, window);
    EXPECT_EQ(message.wParam, 1u);
    EXPECT_EQ(GetTickCount(), 1050u);
    EXPECT_EQ(backend.Now(), 1050u);
    KillThreadTimer(threadTimer);

    // Moving either moves both.
    clock.Advance(5);
    EXPECT_EQ(backend.Now(), 1055u);
    backend.AdvanceTime(5);
    EXPECT_EQ(clock.Now(), 1060u);

    // A backend on its own time waits for thread timers on the manual clock until an advance,
    // on any thread, brings them due.
    backend.KillTimer(window, 1);
    clock.Detach(backend);
    threadTimer = SetThreadTimer(100);
    std::thread advancer([&] {
        backend.WaitUntilWaiting();
        clock.Advance(100);
    });
    ASSERT_TRUE(backend.GetMessage(&message));
    advancer.join();
    EXPECT_EQ(message.message, WM_TIMER);
    EXPECT_EQ(message.wParam, threadTimer);
    EXPECT_EQ(clock.Now(), 1160u);
    KillThreadTimer(threadTimer);
    backend.DestroyWindow(window);
}

}  // namespace
