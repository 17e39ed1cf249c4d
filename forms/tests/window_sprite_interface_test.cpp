/*
 * Drives a form root through a headless window backend and checks what arrives at its controls,
 * its window and the painted pixels. The fixture puts two controls on a root, attaches the root to
 * an EWindow and then feeds in input and clock time through the backend. Queued input takes effect
 * when DispatchPending runs, so the tests post, dispatch and only then compare. The controls write
 * their calls to one shared log, which Take empties, so a comparison covers just the calls since
 * the previous one. The whole suite runs once for each entry of kProcessorForms.
 */
#include "forms/window_sprite_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "forms/tests/support/form_test_controls.h"
#include "platform/window_backend_headless.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

using namespace platform;

constexpr const char* kFormClass = "FormSpriteTestWnd";
// The origin is away from 0,0, so screen and client coordinates differ and mixing them up makes a
// test fail.
constexpr int32_t kLeft = 100, kTop = 50, kWidth = 160, kHeight = 120;
constexpr uint32_t kBackground = 0x203040;

// Changes colour on every frame tick.
class Blinker : public TestControl {
  public:
    using TestControl::TestControl;
    // Goes straight to ESpriteInterface's handler and skips TestControl's, so a tick here leaves
    // no log entry. That is why the frame timer test finds only B's ticks in the log.
    int OnTimer(uint32_t id) override {
        ++ticks;
        // Tick 1 paints 0x00FF00 and tick 2 paints 0xFF0000. Neither is the 0x0000FF the control
        // starts with, so one pixel tells which tick was drawn last.
        FillImage(GetImage(), 0xFF000000u | (ticks % 2 ? 0x00FF00u : 0xFF0000u));
        Refresh(nullptr);
        return ESpriteInterface::OnTimer(id);
    }
    int ticks = 0;
};

class WindowSpriteInterfaceTest : public ProcessorWordTest {
  protected:
    void SetUp() override {
        SetWindowBackend(&backend);
        // The static runs the registration for the first test of the process only; later tests
        // read the stored atom, so the class is not registered again.
        static const uint16_t atom = [] {
            WindowClass windowClass;
            windowClass.className = kFormClass;
            return EWindow::RegisterWindowClass(windowClass);
        }();
        ASSERT_NE(atom, 0);
        // Held bottom-up, as the window's bitmaps are, so that the paint shows it upright.
        root.Create(IMAGE_FORMAT_RGB, kWidth, kHeight, 32, IMAGE_BUFFER_DIB_SECTION);
        ReverseImageLines(root.GetImage());
        root.SetBackgroundColor(kBackground);
        // A covers x 10 to 39 and B x 50 to 79, both y 10 to 29. Client points (15,15) and (55,15)
        // are therefore (5,5) inside A and inside B, the coordinates the logs show.
        a = new Blinker(&log, 10, 10, 30, 20, 0x0000FF);
        b = new TestControl(&log, 50, 10, 30, 20);
        a->SetStyle(STYLE_TAB_STOP | STYLE_GROUP | STYLE_TIMER);
        b->SetStyle(STYLE_TAB_STOP | STYLE_GROUP | STYLE_TIMER);
        root.AddChild(u"A", a);
        root.AddChild(u"B", b);
        // Attached before Create, so the root is already in place for messages that come with the
        // creation.
        window.SetInterface(&root);
        ASSERT_EQ(window.Create(kFormClass, "form", WS_POPUP | WS_VISIBLE, 0, kLeft, kTop, kWidth, kHeight, nullptr, 0,
                                nullptr),
                  0);
        handle = window.GetHandle();
        backend.SetActiveWindow(handle);
        backend.SetFocus(handle);
        // Drains what creation, activation and focus left pending, the first paint included. With
        // the log cleared after it, a test starts with no calls recorded and no update rectangle
        // outstanding.
        backend.DispatchPending();
        log.clear();
    }
    void TearDown() override {
        // A test may have destroyed the window itself, as the refresh test does, so the handle is
        // checked first. The backend is removed last because the steps before it still use it.
        if (backend.IsWindow(handle)) window.Destroy();
        window.SetInterface(nullptr);
        SetWindowBackend(nullptr);
    }
    static Point Screen(int32_t x, int32_t y) { return {kLeft + x, kTop + y}; }
    // The top byte is masked off so that the result compares directly with 0xRRGGBB constants.
    uint32_t Pixel(int32_t x, int32_t y) { return backend.GetWindowSurface(handle)->GetPixel(x, y) & 0xFFFFFF; }
    CallLog Take() { return std::exchange(log, {}); }
    // Dispatches after each key event, so one press is fully handled before the next one changes
    // the key state.
    void Key(uint32_t key, bool down) {
        backend.InputKey(key, down, "", handle);
        backend.DispatchPending();
    }

    // Members are destroyed in reverse order: the window goes before the root, the root before the
    // log its controls write to, and the backend after all of them.
    HeadlessWindowBackend backend;
    CallLog log;
    RecordingRoot<EWindowSpriteInterface> root;
    EWindow window;
    WindowHandle handle = nullptr;
    Blinker* a = nullptr;
    TestControl* b = nullptr;
};

TEST_P(WindowSpriteInterfaceTest, FrameTimerDrivesRedrawsOnTheManualClock) {
    // The first paint shows the composed form, rows the right way up.
    EXPECT_EQ(Pixel(15, 15), 0x0000FFu);
    // With the rows upside down, A would show up here at row 104 (120 - 1 - 15) and the background
    // at row 15.
    EXPECT_EQ(Pixel(15, kHeight - 1 - 15), kBackground);
    EXPECT_EQ(Pixel(100, 100), kBackground);
    EXPECT_EQ(a->ticks, 0);

    backend.AdvanceTime(FRAME_TIMER_PERIOD);
    backend.DispatchPending();
    EXPECT_EQ(a->ticks, 1);
    EXPECT_EQ(Pixel(15, 15), 0x00FF00u);
    EXPECT_TRUE(root.FrameDue().IsSignalled());

    // One unit short of the second period must give no tick, and the single unit after it
    // completes the period.
    backend.AdvanceTime(FRAME_TIMER_PERIOD - 1);
    backend.DispatchPending();
    EXPECT_EQ(a->ticks, 1);
    backend.AdvanceTime(1);
    backend.DispatchPending();
    EXPECT_EQ(a->ticks, 2);
    EXPECT_EQ(Pixel(15, 15), 0xFF0000u);
    // Every control with the timer flag hears the tick.
    EXPECT_EQ(Take(), (CallLog{"B:Timer1", "B:Timer1"}));

    const std::string path = ::testing::TempDir() + "form_frame.png";
    ASSERT_TRUE(backend.GetWindowSurface(handle)->WritePng(path.c_str()));
    // Binary mode matters: the PNG signature holds CR, LF and Ctrl-Z bytes, which a text mode may
    // translate.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char magic[8] = {};
    EXPECT_EQ(std::fread(magic, 1, 8, f), 8u);
    std::fclose(f);
    EXPECT_EQ(std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8), 0);
}

TEST_P(WindowSpriteInterfaceTest, RefreshInvalidatesTheInclusiveRectangle) {
    Rect update;
    ASSERT_FALSE(backend.GetUpdateRect(handle, &update));
    ImageRect r{2, 3, 4, 5};
    EXPECT_TRUE(root.Refresh(&r));
    ASSERT_TRUE(backend.GetUpdateRect(handle, &update));
    EXPECT_EQ(update.left, 2);
    EXPECT_EQ(update.top, 3);
    // ImageRect includes its right and bottom edges, while the window's rectangle excludes them,
    // so 4 becomes 5 and 5 becomes 6. Passed on unchanged, the last column and row would not be
    // repainted.
    EXPECT_EQ(update.right, 5);
    EXPECT_EQ(update.bottom, 6);
    // After the window is gone the rectangle is only recorded.
    backend.DispatchPending();
    window.Destroy();
    ImageRect s{20, 20, 30, 30};
    EXPECT_TRUE(root.Refresh(&s));
}

TEST_P(WindowSpriteInterfaceTest, MouseEntersLeavesAndIsTrackedAgain) {
    backend.InputMouseMove(Screen(15, 15));
    backend.DispatchPending();
    EXPECT_EQ(root.up.cursors, std::vector<std::string>{"IDC_FOCUS"});
    // Out of the window: the leave message re-dispatches the cursor position, outside every control.
    backend.InputMouseMove({5, 5});
    backend.DispatchPending();
    EXPECT_EQ(root.GetHoverChild(), nullptr);
    // The first move back asks for the leave message again.
    backend.InputMouseMove(Screen(55, 15));
    backend.DispatchPending();
    backend.InputMouseMove({5, 5});
    backend.DispatchPending();
    EXPECT_EQ(Take(), (CallLog{"A:Move(5,5)", "A:Leave", "B:Move(5,5)", "B:Leave"}));

    // A wheel turned towards the user: the unsigned half of the message, read as -120.
    backend.InputMouseWheel(-WHEEL_DELTA, Screen(15, 15));
    backend.DispatchPending();
    EXPECT_EQ(Take(), (CallLog{"A:Wheel-120"}));
}

TEST_P(WindowSpriteInterfaceTest, LeavingTheWindowEndsTheHoverWithoutAMoveOutside) {
    backend.InputMouseMove(Screen(15, 15));
    backend.DispatchPending();
    Take();
    // The screen reports only the leave and where the mouse is now.
    backend.InputMouseLeft(Point{5, 5});
    backend.DispatchPending();
    EXPECT_EQ(root.GetHoverChild(), nullptr);
    EXPECT_EQ(Take(), CallLog{"A:Leave"});
}

TEST_P(WindowSpriteInterfaceTest, CaptureFollowsTheControlAndEndsOnDeactivation) {
    backend.InputMouseMove(Screen(15, 15));
    backend.InputMouseButton(WM_LBUTTONDOWN, Screen(15, 15));
    backend.DispatchPending();
    EXPECT_EQ(backend.GetCapture(), handle);
    EXPECT_EQ(root.GetCaptureChild(), a);
    // Captured: a move over the other control still goes to the first.
    backend.InputMouseMove(Screen(55, 15));
    backend.DispatchPending();
    // SendMessage runs the handler before it returns, so the capture can be checked without a
    // dispatch.
    backend.SendMessage(handle, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(backend.GetCapture(), nullptr);
    EXPECT_EQ(root.GetCaptureChild(), nullptr);
    // The captured move is still given relative to A: client (55,15) less A's corner (10,10) is
    // (45,5).
    EXPECT_EQ(Take(), (CallLog{"A:Move(5,5)", "A:LDown(5,5)", "A:Move(45,5)", "A:CancelCapture"}));

    // A press that no control handles goes on to the window-message path; a handled one does not.
    root.windowMessages.clear();
    // Both controls end at x 79 and y 29, so (100,100) lies over neither of them.
    backend.InputMouseButton(WM_LBUTTONDOWN, Screen(100, 100));
    backend.InputMouseButton(WM_LBUTTONUP, Screen(100, 100));
    backend.DispatchPending();
    EXPECT_EQ(std::count(root.windowMessages.begin(), root.windowMessages.end(), WM_LBUTTONDOWN), 1);
    root.windowMessages.clear();
    backend.InputMouseButton(WM_LBUTTONDOWN, Screen(55, 15));
    backend.DispatchPending();
    EXPECT_EQ(std::count(root.windowMessages.begin(), root.windowMessages.end(), WM_LBUTTONDOWN), 0);
}

TEST_P(WindowSpriteInterfaceTest, TabAndShiftTabMoveTheFocus) {
    Key(VK_TAB, true);
    EXPECT_EQ(root.GetFocusChild(), a);
    Key(VK_TAB, true);
    EXPECT_EQ(root.GetFocusChild(), b);
    Key(VK_SHIFT, true);
    Key(VK_TAB, true);
    EXPECT_EQ(root.GetFocusChild(), a);
    Key(VK_SHIFT, false);
    // The focus control gets the keys it handles first.
    Key(VK_SPACE, true);
    EXPECT_EQ(Take(), (CallLog{"A:SetFocus", "A:KillFocus", "B:SetFocus", "B:KillFocus", "A:SetFocus", "A:Space"}));

    // Tab is handled even where no tab stop exists.
    EWindowSpriteInterface bare;
    // This root has neither children nor a window, so the result depends on the key alone.
    EXPECT_TRUE(bare.OnWindowMessage(nullptr, WM_KEYDOWN, VK_TAB, 0));
    EXPECT_FALSE(bare.OnWindowMessage(nullptr, WM_KEYDOWN, VK_SPACE, 0));
}

TEST_P(WindowSpriteInterfaceTest, DisablingTheRootDisablesTheWindowAndEndsTheHover) {
    backend.InputMouseMove(Screen(15, 15));
    backend.DispatchPending();
    Take();
    root.Enable(0);
    EXPECT_FALSE(backend.IsWindowEnabled(handle));
    EXPECT_EQ(Take(), CallLog{"A:Leave"});
    // The control is told that the mouse left, yet the root still names it as its hover child.
    EXPECT_EQ(root.GetHoverChild(), a);
    root.Enable(1);
    EXPECT_TRUE(backend.IsWindowEnabled(handle));
}

TEST_P(WindowSpriteInterfaceTest, NotificationsReachTheRootOrItsQueue) {
    EXPECT_EQ(a->Notify(a, 3, 9), 0);
    EXPECT_EQ(root.up.notifications, std::vector<std::string>{"A:3:9"});
    EXPECT_EQ(root.TakeCommand(), nullptr);

    root.SetQueueMode(1);
    a->Notify(a, 4, -1);
    // A notification without a sender is not queued: once A's command is taken, the queue is
    // empty.
    b->Notify(nullptr, 5, 0);
    EXPECT_TRUE(root.CommandAvailable().IsSignalled());
    // The caller owns the command it takes and has to delete it.
    EWndSpriteCmd* command = root.TakeCommand();
    ASSERT_NE(command, nullptr);
    EXPECT_STREQ(command->GetClassName(), "EWndSpriteCmd");
    EXPECT_EQ(Narrow(command->sender), "A");
    EXPECT_EQ(command->code, 4);
    EXPECT_EQ(command->parameter, -1);
    delete command;
    EXPECT_EQ(root.TakeCommand(), nullptr);
    EXPECT_FALSE(root.CommandAvailable().IsSignalled());
    // A queued command still there goes with the root.
    root.PostCommand(u"late", 1, 1);
}

TEST_P(WindowSpriteInterfaceTest, LockIsReentrantAndTimesOutForOtherThreads) {
    ASSERT_EQ(root.Lock(INFINITE_WAIT), 0);
    // A timeout of 0 succeeds because this thread already holds the lock. Each Lock needs its own
    // Unlock before another thread can get in.
    ASSERT_EQ(root.Lock(0), 0);
    ResultCode other = -100;
    std::thread([&] { other = root.Lock(10); }).join();
    EXPECT_EQ(other, RESULT_TIMEOUT);
    root.Unlock();
    root.Unlock();
    std::thread([&] {
        other = root.Lock(1000);
        if (other == 0) root.Unlock();
    }).join();
    EXPECT_EQ(other, 0);
}

TEST_P(WindowSpriteInterfaceTest, AnotherThreadChangesTheFormUnderTheLock) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int32_t i = 0; i < 40; ++i) {
            ASSERT_EQ(root.Lock(INFINITE_WAIT), 0);
            b->SetPosition(50 + i, 10 + i % 7);
            root.Unlock();
        }
        done = true;
    });
    while (!done) {
        backend.AdvanceTime(FRAME_TIMER_PERIOD);
        backend.DispatchPending();
    }
    worker.join();
    // The worker may have moved the control after the loop's last dispatch, so that move is still
    // to be painted.
    backend.DispatchPending();
    // The last position is what the window shows.
    EXPECT_EQ(Pixel(89 + 15, 13 + 10), 0x808080u);
    // B ends at x 50 + 39 = 89, so its starting corner must have been repainted with the
    // background.
    EXPECT_EQ(Pixel(50, 10), kBackground);
}

TEST_P(WindowSpriteInterfaceTest, NamesAndTheWayToTheWindow) {
    EXPECT_STREQ(root.GetClassName(), "EWindowSpriteInterface");
    EXPECT_TRUE(root.IsKindOf("EWindowInterface"));
    EXPECT_TRUE(root.IsKindOf("ESpriteInterface"));
    EXPECT_TRUE(root.IsKindOf("ESpriteServer"));
    // A cast to one of several bases can change the address, so the result is compared with the
    // matching static_cast.
    EXPECT_EQ(root.DynamicCast("EWindowInterface"), static_cast<EWindowInterface*>(&root));
    EXPECT_EQ(root.DynamicCast("ESpriteInterface"), static_cast<ESpriteInterface*>(&root));
    EXPECT_EQ(root.DynamicCast("Nothing"), nullptr);
    EXPECT_EQ(b->GetWindowInterface(), &root);
    EXPECT_EQ(root.GetWindow(), &window);
    ImagePoint p{1, 2};
    EXPECT_EQ(b->ToWindowPoint(&p), 0);
    // B's corner (50,10) plus (1,2) gives (51,12).
    EXPECT_EQ(p.x, 51);
    EXPECT_EQ(p.y, 12);
}

INSTANTIATE_TEST_SUITE_P(ProcessorForms, WindowSpriteInterfaceTest, ::testing::ValuesIn(kProcessorForms));

}  // namespace
