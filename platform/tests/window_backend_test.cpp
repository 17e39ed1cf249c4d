/*
 * Checks the window layer against the headless backend: queue order, mouse and keyboard routing,
 * capture, activation, destruction order, and calls from other threads. The fixture installs a
 * fresh backend for each test and registers a window class whose procedure appends what it
 * receives to the fixture's vector, reached through a global pointer. Tests raise input or posts,
 * let the backend dispatch them, and compare the recorded sequence with the expected one. Messages
 * sent directly are recorded during the call that causes them, while queued ones appear only once
 * a loop or DispatchPending has run. Two tests also run a worker thread, which they join before
 * reading its results.
 */
#include "platform/window_backend.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_backend_headless.h"

namespace {

using namespace platform;

struct Seen {
    WindowHandle window;
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
};
// A window procedure is a plain function with no access to the fixture, so this pointer leads it
// to the running test's vector. It is null outside SetUp and TearDown, and nothing is recorded
// then.
std::vector<Seen>* g_seen = nullptr;

// Records every message except the creation chatter, then gives the default handling.
LRESULT RecordingProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (g_seen && message != WM_NCCREATE && message != WM_CREATE && message != WM_SIZE && message != WM_MOVE &&
        message != WM_SHOWWINDOW)
        g_seen->push_back({window, message, wParam, lParam});
    // The tests depend on the default handling: it validates a paint, answers 1 to WM_NCCREATE and
    // destroys the window on WM_CLOSE.
    return DefWindowProc(window, message, wParam, lParam);
}

class WindowBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must come before the registration below, which goes through GetWindowBackend().
        SetWindowBackend(&backend);
        // The static runs the registration once per process, although each test has its own
        // backend object. Later tests rely on the class still being known, and a failed
        // registration fails them all at the assertion.
        static const bool registered = [] {
            WindowClass windowClass;
            windowClass.className = "BackendTestClass";
            windowClass.procedure = RecordingProc;
            windowClass.style = CS_DBLCLKS;
            return GetWindowBackend().RegisterClass(windowClass) != 0;
        }();
        ASSERT_TRUE(registered);
        g_seen = &seen;
    }
    // Runs before the fixture's members are destroyed, so neither global is left pointing at a
    // dead object.
    void TearDown() override {
        g_seen = nullptr;
        SetWindowBackend(nullptr);
    }
    // The parent argument makes a child when the style has WS_CHILD, and otherwise names the owner
    // of a top-level window. The caller destroys the window.
    WindowHandle Make(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t style = WS_VISIBLE,
                      WindowHandle parent = nullptr) {
        return backend.CreateWindowEx(0, "BackendTestClass", "", style, x, y, w, h, parent, 0, nullptr, nullptr);
    }
    // A null handle selects the messages of all windows, in the order they arrived.
    std::vector<uint32_t> Messages(WindowHandle only = nullptr) {
        std::vector<uint32_t> out;
        for (const Seen& s : seen)
            if (!only || s.window == only) out.push_back(s.message);
        return out;
    }
    HeadlessWindowBackend backend;
    std::vector<Seen> seen;
};

// The sources are made ready almost in reverse: the timer is due first, then come the paint, the
// quit and the two posts. The expected order therefore shows the queue's priorities and not the
// order of the calls; only the two posts keep their own order.
TEST_F(WindowBackendTest, QueueOrderPostedThenQuitThenPaintThenTimer) {
    WindowHandle w = Make(0, 0, 50, 50);
    // Empties the queue of what the creation left, so that only the messages raised below are
    // counted.
    backend.DispatchPending();
    backend.SetTimer(w, 3, 10);
    backend.AdvanceTime(10);
    backend.InvalidateRect(w, nullptr, false);
    backend.PostQuitMessage(9);
    backend.PostMessage(w, WM_USER + 1, 0, 0);
    backend.PostMessage(w, WM_USER + 2, 0, 0);
    Message m;
    std::vector<uint32_t> order;
    // The limit of five keeps the loop finite should a paint or timer keep coming back.
    for (int i = 0; i < 5 && backend.PeekMessage(&m, PM_REMOVE); ++i) {
        order.push_back(m.message);
        backend.DispatchMessage(&m);
    }
    std::vector<uint32_t> expected = {WM_USER + 1, WM_USER + 2, WM_QUIT, WM_PAINT, WM_TIMER};
    EXPECT_EQ(order, expected);
    // The default procedure validated the paint; the timer waits for its next period.
    EXPECT_FALSE(backend.PeekMessage(&m, PM_NOREMOVE));
    backend.DestroyWindow(w);
}

TEST_F(WindowBackendTest, MouseInputGoesToTheWindowUnderTheCursorOrTheCapture) {
    WindowHandle back = Make(0, 0, 200, 200);
    WindowHandle front = Make(50, 50, 100, 100);
    // A child's position is relative to its parent: 50 + 10 puts it at screen 60 to 79 on both
    // axes. So (65, 65) hits the child, while (55, 55) hits only front, which lies above back.
    WindowHandle child = Make(10, 10, 20, 20, WS_CHILD | WS_VISIBLE, front);
    backend.DispatchPending();
    EXPECT_EQ(backend.WindowFromPoint({65, 65}), child);
    EXPECT_EQ(backend.WindowFromPoint({55, 55}), front);
    EXPECT_EQ(backend.WindowFromPoint({5, 5}), back);
    EXPECT_EQ(backend.WindowFromPoint({500, 5}), nullptr);
    backend.InputKey(VK_SHIFT, true, "");
    backend.DispatchPending();
    seen.clear();
    backend.InputMouseMove({55, 70});
    // x = 55 is left of the child, so front takes the press, at client (55 - 50, 70 - 50) = (5,
    // 20).
    backend.InputMouseButton(WM_LBUTTONDOWN, {55, 70});
    backend.DispatchPending();
    // The cursor is settled before each mouse message; points are client coordinates.
    ASSERT_EQ(Messages(front), (std::vector<uint32_t>{WM_SETCURSOR, WM_MOUSEMOVE, WM_SETCURSOR, WM_LBUTTONDOWN}));
    // This reference is valid only until seen changes, so it is not used after the next clear.
    const Seen& press = seen.back();
    EXPECT_EQ(LowSigned(press.lParam), 5);
    EXPECT_EQ(HighSigned(press.lParam), 20);
    EXPECT_EQ(press.wParam, MK_LBUTTON | MK_SHIFT);
    // The high word of WM_SETCURSOR's lParam names the mouse message that caused it.
    EXPECT_EQ(HighWord(uintptr_t(seen.front().lParam)), WM_MOUSEMOVE);
    EXPECT_LT(backend.GetKeyState(VK_SHIFT), 0);
    // Shift was never released. The down state shows in the sign of the whole value and also in
    // the top bit of its low byte.
    EXPECT_LT(int8_t(backend.GetKeyState(VK_SHIFT) & 0xFF), 0);

    // With the capture set, a point far outside still reaches the captured window, with
    // negative client coordinates and no cursor message.
    backend.SetCapture(back);
    seen.clear();
    backend.InputMouseMove({-30, 5});
    backend.InputMouseButton(WM_LBUTTONUP, {-30, 5});
    backend.DispatchPending();
    ASSERT_EQ(Messages(), (std::vector<uint32_t>{WM_MOUSEMOVE, WM_LBUTTONUP}));
    EXPECT_EQ(LowSigned(seen[0].lParam), -30);
    backend.SetCapture(front);
    // Nothing is dispatched between the change and this check, so the old holder must be told
    // within SetCapture itself.
    EXPECT_EQ(Messages(back).back(), WM_CAPTURECHANGED);
    backend.ReleaseCapture();
    EXPECT_EQ(backend.GetCapture(), nullptr);
    EXPECT_EQ(Messages(front).back(), WM_CAPTURECHANGED);

    // A double click reaches a class that asks for it; the wheel carries a signed delta.
    seen.clear();
    backend.InputMouseButton(WM_LBUTTONDBLCLK, {5, 5});
    // Even with no focus window, the wheel message comes to back, which lies under (5, 5).
    backend.SetFocus(nullptr);
    backend.InputMouseWheel(-WHEEL_DELTA, {5, 5});
    backend.DispatchPending();
    ASSERT_EQ(Messages(back).back(), WM_MOUSEWHEEL);
    EXPECT_EQ(int16_t(HighWord(seen.back().wParam)), -WHEEL_DELTA);
    // HighWord is unsigned: a delta of -120 reads as 65536 - 120 = 65416, so it must be cast to
    // int16_t to recover the sign.
    EXPECT_GT(HighWord(seen.back().wParam), 32767u);
    EXPECT_EQ(LowSigned(seen.back().lParam), 5);  // screen coordinates
    backend.DestroyWindow(front);
    backend.DestroyWindow(back);
}

TEST_F(WindowBackendTest, LeaveTrackingSendsOneLeaveAndMustBeAskedAgain) {
    WindowHandle w = Make(0, 0, 100, 100);
    // The mouse has to be inside before tracking is asked for, since a request made while it is
    // outside is answered at once. Of the two exits below, only the first then produces a leave.
    backend.InputMouseMove({10, 10});
    ASSERT_TRUE(backend.TrackMouseEvent(TME_LEAVE, w));
    backend.InputMouseMove({20, 20});
    backend.InputMouseMove({300, 300});
    backend.InputMouseMove({20, 20});
    backend.InputMouseMove({300, 300});
    backend.DispatchPending();
    std::vector<uint32_t> leaves;
    for (uint32_t m : Messages(w))
        if (m == WM_MOUSELEAVE) leaves.push_back(m);
    EXPECT_EQ(leaves.size(), 1u);
    // Asked while the mouse is outside: the leave comes at once.
    seen.clear();
    backend.TrackMouseEvent(TME_LEAVE, w);
    backend.DispatchPending();
    EXPECT_EQ(Messages(w), std::vector<uint32_t>{WM_MOUSELEAVE});
    backend.DestroyWindow(w);
}

TEST_F(WindowBackendTest, KeysGoToTheFocusAndCharactersFollowTheirKey) {
    WindowHandle a = Make(0, 0, 100, 100);
    WindowHandle b = Make(200, 0, 100, 100);
    backend.DispatchPending();
    EXPECT_EQ(backend.GetActiveWindow(), b);
    EXPECT_EQ(backend.GetFocus(), b);
    seen.clear();
    backend.SetFocus(a);
    // Focusing a window that is not active activates it first: b hears that it is inactive before
    // the focus moves. All four messages are sent within SetFocus, with no dispatch needed.
    EXPECT_EQ(Messages(), (std::vector<uint32_t>{WM_ACTIVATE, WM_ACTIVATE, WM_KILLFOCUS, WM_SETFOCUS}));
    EXPECT_EQ(seen[0].window, b);
    EXPECT_EQ(seen[0].wParam, WA_INACTIVE);
    seen.clear();
    backend.InputKey('A', true, "a");
    backend.InputKey('A', false, "");
    backend.InputKey(VK_TAB, true, "");
    backend.DispatchPending();
    // Three key events but one character: the release and the tab were given empty text and so
    // bring no WM_CHAR.
    ASSERT_EQ(Messages(a), (std::vector<uint32_t>{WM_KEYDOWN, WM_KEYUP, WM_KEYDOWN, WM_CHAR}));
    EXPECT_EQ(seen[3].wParam, WPARAM('a'));
    // Bits 30 and 31 mark a key that was down before and is now being released.
    EXPECT_EQ(uint32_t(seen[1].lParam) & 0xC0000000u, 0xC0000000u);
    // Input method text arrives as double-byte codes.
    seen.clear();
    backend.InputImeCharacters("\x82\xA0x");
    backend.DispatchPending();
    ASSERT_EQ(Messages(a), (std::vector<uint32_t>{WM_IME_CHAR, WM_IME_CHAR}));
    // A two-byte character arrives as one code with its first byte in the high half; the
    // single-byte x follows as a message of its own.
    EXPECT_EQ(seen[0].wParam, 0x82A0u);
    EXPECT_EQ(seen[1].wParam, WPARAM('x'));
    // A disabled window takes no input.
    backend.EnableWindow(a, false);
    seen.clear();
    // The last argument names the disabled window as the target, so the key is dropped even when
    // aimed straight at it.
    backend.InputKey('B', true, "b", a);
    backend.DispatchPending();
    EXPECT_TRUE(Messages(a).empty());
    backend.DestroyWindow(a);
    backend.DestroyWindow(b);
}

TEST_F(WindowBackendTest, DestructionReachesChildrenAndOwnedWindowsInOrder) {
    WindowHandle top = Make(0, 0, 100, 100);
    WindowHandle child = Make(0, 0, 10, 10, WS_CHILD | WS_VISIBLE, top);
    WindowHandle owned = Make(0, 0, 10, 10, WS_VISIBLE, top);
    backend.DispatchPending();
    seen.clear();
    ASSERT_TRUE(backend.DestroyWindow(top));
    std::vector<std::pair<WindowHandle, uint32_t>> order;
    // Destruction also brings other messages, such as activation changes, which are left out of
    // the comparison.
    for (const Seen& s : seen)
        if (s.message == WM_DESTROY || s.message == WM_NCDESTROY) order.push_back({s.window, s.message});
    // The owned window is gone completely before top starts. Then WM_DESTROY runs from parent to
    // child and WM_NCDESTROY from child to parent, so top still has its child while handling
    // WM_DESTROY.
    std::vector<std::pair<WindowHandle, uint32_t>> expected = {{owned, WM_DESTROY},   {owned, WM_NCDESTROY},
                                                               {top, WM_DESTROY},     {child, WM_DESTROY},
                                                               {child, WM_NCDESTROY}, {top, WM_NCDESTROY}};
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(backend.IsWindow(child));
    EXPECT_FALSE(backend.IsWindow(owned));
    EXPECT_FALSE(backend.DestroyWindow(top));
}

TEST_F(WindowBackendTest, OtherThreadsPostAndSendIntoTheWindowsThread) {
    WindowHandle w = Make(0, 0, 10, 10);
    backend.DispatchPending();
    seen.clear();
    LRESULT sentResult = -1;
    std::thread worker([&] {
        backend.PostMessage(w, WM_USER + 5, 1, 0);
        // The library's threads post through the thread queues; those messages come too.
        EXPECT_TRUE(PostWindowMessage(w, WM_USER + 6, 2, 0));
        // RecordingProc does not record WM_NCCREATE, so this send is missing from the expected
        // list and shows only in its result. It blocks until the window's thread answers, which
        // puts the WM_CLOSE post after it.
        sentResult = backend.SendMessage(w, WM_NCCREATE, 0, 0);  // the default answers 1
        backend.PostMessage(w, WM_CLOSE, 0, 0);
    });
    // The modal loop ends after the window is gone; the quit message is not needed.
    EXPECT_TRUE(backend.RunModalLoop([&] { return !backend.IsWindow(w); }));
    // The join makes sentResult, written by the worker, readable here without a race.
    worker.join();
    EXPECT_EQ(sentResult, 1);
    // The last three come from the default handling of WM_CLOSE, which destroys the window and so
    // ends the modal loop.
    std::vector<uint32_t> expected = {WM_USER + 5, WM_USER + 6, WM_CLOSE, WM_ACTIVATE, WM_DESTROY, WM_NCDESTROY};
    EXPECT_EQ(Messages(), expected);
}

// A window procedure that fails on WM_USER + 7.
LRESULT ThrowingProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 7) throw std::runtime_error("procedure failed");
    return DefWindowProc(window, message, wParam, lParam);
}

TEST_F(WindowBackendTest, ASendToAProcedureThatThrowsReturnsToItsSender) {
    static const bool registered = [] {
        WindowClass windowClass;
        windowClass.className = "ThrowingTestClass";
        windowClass.procedure = ThrowingProc;
        return GetWindowBackend().RegisterClass(windowClass) != 0;
    }();
    ASSERT_TRUE(registered);
    WindowHandle w = backend.CreateWindowEx(0, "ThrowingTestClass", "", 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
    ASSERT_TRUE(w);
    LRESULT sentResult = -1;
    std::thread sender([&] {
        sentResult = backend.SendMessage(w, WM_USER + 7, 0, 0);
        // The sender goes on after its answer.
        backend.PostMessage(w, WM_USER + 8, 0, 0);
    });
    // The window's thread takes the send while it waits for messages: the procedure's failure
    // comes to it, and the sender has its answer.
    bool failed = false;
    Message message;
    for (;;) {
        try {
            // The send is handled inside GetMessage, so the exception leaves from there and the
            // loop carries on. WM_USER + 8 is posted only after SendMessage has returned, so
            // reaching it proves that the sender was released.
            if (!backend.GetMessage(&message) || message.message == WM_USER + 8) break;
        } catch (const std::runtime_error&) {
            failed = true;
        }
    }
    sender.join();
    EXPECT_TRUE(failed);
    // The sender gets 0 in place of a result, overwriting the initial -1.
    EXPECT_EQ(sentResult, 0);
    backend.DestroyWindow(w);
}

TEST_F(WindowBackendTest, NestedLoopHandsTheQuitMessageOn) {
    WindowHandle w = Make(0, 0, 10, 10);
    backend.PostMessage(w, WM_USER, 0, 0);
    backend.PostQuitMessage(4);
    // The condition never holds, so only the quit message can end this loop, and the false result
    // says that it did.
    EXPECT_FALSE(backend.RunModalLoop([] { return false; }));
    // The outer loop sees the quit message again, with its code.
    EXPECT_EQ(backend.RunMessageLoop(), 4);
    backend.DestroyWindow(w);
}

}  // namespace
