/*
 * Drives window objects through a headless backend and checks which messages reach them, in what
 * order and with what answer. A message sent by the backend enters the shared window procedure,
 * which finds the object through the window's user data and offers the message to the hook, the
 * interface's pre-translation, the interface's procedure and the default procedure in turn.
 * Recording versions of these write to one shared log, while the interface also keeps a list of
 * every message that got as far as its procedure. The fixture installs a new backend and log for
 * each test, and both must be in place before a window is created.
 */
#include "graphics/window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/window_interface.h"
#include "platform/window_backend_headless.h"

namespace {

using namespace platform;

constexpr const char* kTestClass = "WindowTestClass";
// Lies in the range left to private messages, so creation, sizing and destruction do not produce
// it and the log holds only what a test sent.
constexpr uint32_t kProbe = WM_USER + 7;

// Points at the running test's log between SetUp and TearDown; at other times it is null and
// entries are dropped.
std::vector<std::string>* g_log = nullptr;
void Log(const std::string& entry) {
    if (g_log) g_log->push_back(entry);
}

// A hook that watches the probe message alone and lets the others pass by answering 0.
class Recorder : public EWindowHook {
  public:
    // The answer to the probe: anything but 0 ends its handling at the hook.
    int consume = 0;
    int destroyNotices = 0;
    // A copy, so that the fields can be checked after the send has returned.
    Message seen;
    int Filter(Message* message) override {
        if (message->message != kProbe) return 0;
        seen = *message;
        Log("hook");
        return consume;
    }
    void OnWindowDestroy(EWindow*) override { ++destroyNotices; }
};

// An interface whose answers a test sets beforehand. Messages other than the probe go on to the
// base class, so the window behaves normally around the one message under test.
class RecordingInterface : public EWindowInterface {
  public:
    // The pre-translation's answer to the probe; other than 0, it keeps the probe from WindowProc.
    int preTranslate = 0;
    bool callDefault = false;
    LRESULT answer = 42;
    // The answer to WM_CREATE when it is not 0; at 0 the base class answers, and creation goes
    // ahead.
    LRESULT createAnswer = 0;
    int attaches = 0;
    int detaches = 0;
    std::vector<uint32_t> messages;
    void Attach(EWindow* window) override {
        ++attaches;
        // Counting alone would replace the attachment, so the base class still has to do its part.
        EWindowInterface::Attach(window);
    }
    void Detach(EWindow* window) override {
        ++detaches;
        EWindowInterface::Detach(window);
    }
    int PreTranslateMessage(Message* message) override {
        if (message->message == kProbe) Log("pre");
        return message->message == kProbe ? preTranslate : 0;
    }
    LRESULT WindowProc(EWindow* window, uint32_t message, WPARAM wParam, LPARAM lParam) override {
        // Recorded before any early return, so that a refused WM_CREATE is listed too. Messages
        // stopped by the hook or by pre-translation do not get here.
        messages.push_back(message);
        if (message == WM_CREATE && createAnswer) return createAnswer;
        if (message != kProbe) return EWindowInterface::WindowProc(window, message, wParam, lParam);
        Log("proc");
        if (callDefault) return EWindowInterface::WindowProc(window, message, wParam, lParam);
        return answer;
    }
};

// Records the default handling of the probe message.
class TestWindow : public EWindow {
  public:
    using EWindow::EWindow;
    // The 7 differs from the interface's 42 and from the 0 of a message that was stopped, so the
    // result of a send tells who answered it.
    LRESULT DefaultWindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override {
        if (message == kProbe) {
            Log("default");
            return 7;
        }
        return EWindow::DefaultWindowProc(message, wParam, lParam);
    }
};

// Gives each test its own backend, with an empty queue and its own clock, and connects the shared
// log.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes before the registration below, which needs a backend to register with.
        SetWindowBackend(&backend);
        // Runs once in the process, because a name that is taken cannot be registered again. Later
        // tests create windows of this class on their own backends, so they rely on the
        // registration outliving the backend it was made with.
        static const uint16_t atom = [] {
            WindowClass windowClass;
            windowClass.className = kTestClass;
            windowClass.background = 0x102030;
            return EWindow::RegisterWindowClass(windowClass);
        }();
        ASSERT_NE(atom, 0);
        g_log = &log;
    }
    void TearDown() override {
        // Cleared while the log still exists: the fixture's members are destroyed after TearDown.
        g_log = nullptr;
        SetWindowBackend(nullptr);
    }
    // Creates a window of 120 x 90 pixels, frame included, at (10, 20). The usual style lacks
    // WS_VISIBLE, so no paint message mixes with those a test expects.
    ResultCode CreateIn(EWindow& window, uint32_t style = WS_CAPTION | WS_SYSMENU) {
        return window.Create(kTestClass, "test", style, 0, 10, 20, 120, 90, nullptr, 0, nullptr);
    }
    HeadlessWindowBackend backend;
    std::vector<std::string> log;
};

TEST_F(WindowTest, GameWindowClassIsRegisteredAtStartUp) {
    WindowClass info;
    // No test registers this class, so an atom here shows that it was done before the tests ran.
    ASSERT_NE(GameWindowClassAtom(), 0);
    ASSERT_TRUE(backend.GetClassInfo(kGameWindowClassName, &info));
    EXPECT_EQ(info.style, CS_NOCLOSE);
    EXPECT_EQ(info.background, BLACK_BACKGROUND);
    EXPECT_EQ(info.windowExtraBytes, 4);
    EXPECT_EQ(info.procedure, &EWindow::SharedWindowProc);
    // A registered class name cannot be taken twice.
    EXPECT_EQ(EWindow::RegisterWindowClass(info), 0);
}

TEST_F(WindowTest, MessagesPassHookPreTranslationInterfaceAndDefaultInOrder) {
    // One row for each way through the chain. The result is 0 when the hook or pre-translation
    // stops the probe (the stopper's own 1 is not passed on), 42 from the interface and 7 from the
    // default procedure.
    struct Case {
        const char* name;
        bool hook;
        int consume;
        bool withInterface;
        int preTranslate;
        bool callDefault;
        std::vector<std::string> order;
        LRESULT result;
    } cases[] = {
        {"hook consumes", true, 1, true, 0, false, {"hook"}, 0},
        {"no interface", true, 0, false, 0, false, {"hook", "default"}, 7},
        {"no hook, no interface", false, 0, false, 0, false, {"default"}, 7},
        {"pre-translation swallows", true, 0, true, 1, false, {"hook", "pre"}, 0},
        {"interface answers", true, 0, true, 0, false, {"hook", "pre", "proc"}, 42},
        {"interface falls back to default", false, 0, true, 0, true, {"pre", "proc", "default"}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder hook;
        hook.consume = c.consume;
        RecordingInterface windowInterface;
        windowInterface.preTranslate = c.preTranslate;
        windowInterface.callDefault = c.callDefault;
        // Declared after the hook and the interface so that it is destroyed before them: its
        // destructor still notifies the one and detaches the other.
        TestWindow window(c.withInterface ? &windowInterface : nullptr);
        if (c.hook) window.SetHook(&hook);
        ASSERT_EQ(CreateIn(window), 0);
        log.clear();
        EXPECT_EQ(backend.SendMessage(window.GetHandle(), kProbe, 5, 6), c.result);
        EXPECT_EQ(log, c.order);
        if (c.hook) {
            // The record the hook sees: handle, message and parameters, no time, no point.
            EXPECT_EQ(hook.seen.window, window.GetHandle());
            EXPECT_EQ(hook.seen.message, kProbe);
            EXPECT_EQ(hook.seen.wParam, 5u);
            EXPECT_EQ(hook.seen.lParam, 6);
            EXPECT_EQ(hook.seen.time, 0u);
            EXPECT_EQ(hook.seen.point.x, 0);
            EXPECT_EQ(hook.seen.point.y, 0);
        }
        // The window is destroyed by hand, since the end of the object alone would leave it open
        // in the backend.
        EXPECT_EQ(window.Destroy(), 0);
    }
}

TEST_F(WindowTest, CreationSubclassesTheWindowAndDestructionClearsTheHandle) {
    RecordingInterface windowInterface;
    EWindow window(&windowInterface);
    // The constructor attaches the interface, so it is there before a window handle exists.
    EXPECT_EQ(windowInterface.attaches, 1);
    EXPECT_EQ(windowInterface.GetWindow(), &window);
    EXPECT_EQ(window.GetHandle(), nullptr);
    ASSERT_EQ(CreateIn(window), 0);
    WindowHandle handle = window.GetHandle();
    ASSERT_TRUE(backend.IsWindow(handle));
    // The shared procedure finds its object through this pointer.
    EXPECT_EQ(backend.GetUserData(handle), reinterpret_cast<intptr_t>(&window));
    EXPECT_EQ(backend.GetWindowProcedure(handle), &EWindow::SharedWindowProc);
    // WM_NCCREATE heads the list, so the object is already tied to the window when the very first
    // message arrives, not just after creation returns.
    std::vector<uint32_t> creation = {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE};
    EXPECT_EQ(windowInterface.messages, creation);

    // The wrappers act on the object's window: the frame of a captioned window is counted in.
    Rect outer, client;
    ASSERT_TRUE(window.GetWindowRect(&outer));
    ASSERT_TRUE(window.GetClientRect(&client));
    EXPECT_EQ(outer.left, 10);
    EXPECT_EQ(outer.Width(), 120);
    EXPECT_LT(client.Width(), 120);
    // Outer minus client size is the frame, which stays the same, so adding it to 200 x 100 gives
    // the outer size needed. With a frame 6 pixels wide, the width would be 120 + 200 - 114 = 206.
    // SWP_NOMOVE makes the two zeros for the position count for nothing.
    ASSERT_TRUE(window.SetWindowPos(nullptr, 0, 0, outer.Width() + 200 - client.Width(),
                                    outer.Height() + 100 - client.Height(), SWP_NOZORDER | SWP_NOMOVE));
    ASSERT_TRUE(window.GetClientRect(&client));
    EXPECT_EQ(client.Width(), 200);
    EXPECT_EQ(client.Height(), 100);
    Point p{outer.left + 50, outer.top + 60};
    ASSERT_TRUE(window.ScreenToClient(&p));
    // The point is 50 pixels from the outer left edge; client coordinates start inside the border,
    // so less than 50 remains.
    EXPECT_LT(p.x, 50);

    // Drops the creation and sizing messages, so that the list below holds the destruction alone.
    windowInterface.messages.clear();
    EXPECT_EQ(window.Destroy(), 0);
    EXPECT_EQ(window.GetHandle(), nullptr);
    EXPECT_FALSE(backend.IsWindow(handle));
    std::vector<uint32_t> destruction = {WM_DESTROY, WM_NCDESTROY};
    EXPECT_EQ(windowInterface.messages, destruction);
    // A second destruction fails with the message text; so does creating an unknown class.
    EXPECT_EQ(window.Destroy(), ResultText("ウィンドウの破棄に失敗しました。"));
    EXPECT_EQ(window.Create("NoSuchClass", "", 0, 0, 0, 0, 10, 10, nullptr, 0, nullptr),
              ResultText("ウィンドウの作成に失敗しました。"));
    EXPECT_EQ(window.GetHandle(), nullptr);
}

TEST_F(WindowTest, RefusedCreationLeavesNoWindow) {
    RecordingInterface windowInterface;
    // An answer of -1 to WM_CREATE tells the system to give up the creation.
    windowInterface.createAnswer = -1;
    EWindow window(&windowInterface);
    EXPECT_EQ(CreateIn(window), ResultText("ウィンドウの作成に失敗しました。"));
    EXPECT_EQ(window.GetHandle(), nullptr);
    // The refused window was destroyed with its messages.
    std::vector<uint32_t> seen = {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY};
    EXPECT_EQ(windowInterface.messages, seen);
}

// Follows the attach and detach counts while interfaces are replaced, set twice, moved between
// windows and deleted. An interface belongs to one window at a time, and both sides must forget
// each other when either goes.
TEST_F(WindowTest, InterfacesAttachDetachAndLeaveSafely) {
    RecordingInterface first, second;
    Recorder hook;
    {
        EWindow window(&first);
        window.SetHook(&hook);
        // Replacing an interface detaches the old one, which no longer knows the window
        // afterwards.
        window.SetInterface(&second);
        EXPECT_EQ(first.detaches, 1);
        EXPECT_EQ(first.GetWindow(), nullptr);
        EXPECT_EQ(second.attaches, 1);
        EXPECT_EQ(window.GetInterface(), &second);
        // Setting the same interface again reports nothing.
        window.SetInterface(&second);
        EXPECT_EQ(second.attaches, 1);
        // Moving an interface to another window takes it from the first.
        EWindow other;
        other.SetInterface(&second);
        EXPECT_EQ(window.GetInterface(), nullptr);
        EXPECT_EQ(second.GetWindow(), &other);
        other.SetInterface(nullptr);
        window.SetInterface(&second);
        // One detach came from the move to the other window and one from setting that window's
        // interface to null; attaching here again adds none.
        EXPECT_EQ(second.detaches, 2);
    }
    // The window object's end detached the interface and told the hook.
    EXPECT_EQ(second.detaches, 3);
    // The interface outlives the window object, so a pointer left in it would lead to a destroyed
    // object.
    EXPECT_EQ(second.GetWindow(), nullptr);
    EXPECT_EQ(hook.destroyNotices, 1);

    // Deleting an attached interface leaves the window without one: a plain default window.
    TestWindow window;
    auto* doomed = new RecordingInterface;
    window.SetInterface(doomed);
    ASSERT_EQ(CreateIn(window), 0);
    // Deleted while attached to a live window: the window has to drop its pointer, or the probe
    // sent below would go to freed memory.
    delete doomed;
    EXPECT_EQ(window.GetInterface(), nullptr);
    log.clear();
    EXPECT_EQ(backend.SendMessage(window.GetHandle(), kProbe, 0, 0), 7);
    EXPECT_EQ(log, std::vector<std::string>{"default"});
    EXPECT_EQ(window.Destroy(), 0);
}

TEST_F(WindowTest, MessagesWithoutTheirObjectGetDefaultHandling) {
    // A window of the class whose user data leads nowhere (no object was given at creation):
    // the shared procedure hands everything to the default procedure, which closes it.
    WindowHandle bare = backend.CreateWindowEx(0, kTestClass, "bare", 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(backend.GetUserData(bare), 0);
    // The 0 is the backend's own default answer; the 7 of TestWindow needs an object.
    EXPECT_EQ(backend.SendMessage(bare, kProbe, 0, 0), 0);
    backend.SendMessage(bare, WM_CLOSE, 0, 0);
    EXPECT_FALSE(backend.IsWindow(bare));

    // A window whose object went away first: its messages no longer reach the object.
    WindowHandle orphan;
    {
        // Leaving this block ends the window object and then the interface, without Destroy, while
        // the backend's window stays open.
        RecordingInterface windowInterface;
        TestWindow window(&windowInterface);
        ASSERT_EQ(CreateIn(window), 0);
        orphan = window.GetHandle();
    }
    ASSERT_TRUE(backend.IsWindow(orphan));
    log.clear();
    // A stale pointer in the user data would lead the shared procedure to the object that is gone;
    // 0 and an empty log show that it is not followed.
    EXPECT_EQ(backend.SendMessage(orphan, kProbe, 0, 0), 0);
    EXPECT_TRUE(log.empty());
    // With its object gone, the window can be destroyed only through the backend.
    EXPECT_TRUE(backend.DestroyWindow(orphan));
}

// Tries each way a message can arrive late: queued before the destruction, due from a timer,
// posted or sent afterwards, and dispatched from a record that was already fetched.
TEST_F(WindowTest, MessagesToADestroyedWindowAreDropped) {
    RecordingInterface windowInterface;
    EWindow window(&windowInterface);
    ASSERT_EQ(CreateIn(window), 0);
    WindowHandle handle = window.GetHandle();
    ASSERT_TRUE(backend.PostMessage(handle, kProbe, 1, 2));
    ASSERT_TRUE(window.SetTimer(1, 16));
    // Stands for a message that a loop has taken from the queue but not yet dispatched when its
    // window is destroyed.
    Message kept;
    kept.window = handle;
    kept.message = kProbe;
    ASSERT_EQ(window.Destroy(), 0);
    windowInterface.messages.clear();
    log.clear();
    // The queued message and the timer went with the window; late ones are refused.
    backend.AdvanceTime(100);
    // In the 100 ms just passed, a timer of 16 ms still alive would have come due, at the latest
    // by this dispatch.
    EXPECT_EQ(backend.DispatchPending(), 0);
    EXPECT_FALSE(backend.PostMessage(handle, kProbe, 0, 0));
    EXPECT_EQ(backend.SendMessage(handle, kProbe, 0, 0), 0);
    EXPECT_EQ(backend.DispatchMessage(&kept), 0);
    EXPECT_TRUE(windowInterface.messages.empty());
    EXPECT_TRUE(log.empty());
}

// Paints a 4 x 4 checkerboard of two colours over the whole client area.
class CheckerInterface : public EWindowInterface {
  public:
    int paints = 0;
    bool erased = false;
    LRESULT WindowProc(EWindow* window, uint32_t message, WPARAM wParam, LPARAM lParam) override {
        // Other messages take the normal way, including the erasing of the background that is
        // checked below.
        if (message != WM_PAINT) return EWindowInterface::WindowProc(window, message, wParam, lParam);
        ++paints;
        PaintStruct paint;
        DeviceContext* dc = window->BeginPaint(&paint);
        if (dc) {
            // The background was erased with the class colour before the paint.
            erased = dc->GetPixel(0, 0) == 0x102030;
            uint32_t cells[16];
            // Row i / 4 and column i % 4 decide the colour: cell 0 has an even sum and gets
            // 0x0040FF, cell 1 an odd one and gets 0xFF8000.
            for (int i = 0; i < 16; ++i) cells[i] = ((i / 4 + i % 4) & 1) ? 0x00FF8000 : 0x000040FF;
            BitmapInfo info;
            info.header.width = 4;
            // A negative height means the rows run from the top down, so cell 0 is at the top
            // left. With 4 instead, cell 12 would be there, which has the other colour.
            info.header.height = -4;
            info.header.bitCount = 32;
            Rect client;
            window->GetClientRect(&client);
            dc->StretchDIBits(0, 0, client.Width(), client.Height(), 0, 0, 4, 4, cells, info);
        }
        // Called even when there was no device context, so that each BeginPaint has its EndPaint.
        window->EndPaint(&paint);
        return 0;
    }
};

TEST_F(WindowTest, PaintGoesThroughTheWindowSurfaceAndDumpsAsPng) {
    CheckerInterface checker;
    EWindow window(&checker);
    // WS_VISIBLE is added because a hidden window would get no paint.
    ASSERT_EQ(CreateIn(window, WS_CAPTION | WS_SYSMENU | WS_VISIBLE), 0);
    Rect client;
    ASSERT_TRUE(window.GetClientRect(&client));
    // Shown: the first paint comes when nothing else waits.
    EXPECT_GT(backend.DispatchPending(), 0);
    EXPECT_EQ(checker.paints, 1);
    EXPECT_TRUE(checker.erased);
    MemoryDeviceContext* surface = backend.GetWindowSurface(window.GetHandle());
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->Width(), client.Width());
    // The mask leaves out the top byte, which is no part of the colour.
    EXPECT_EQ(surface->GetPixel(0, 0) & 0xFFFFFF, 0x0040FFu);
    // A quarter of the width is where the second cell starts; one pixel more keeps clear of
    // rounding at the edge. Row 0, column 1 has an odd sum, hence the other colour.
    EXPECT_EQ(surface->GetPixel(client.Width() / 4 + 1, 0) & 0xFFFFFF, 0xFF8000u);
    // Validated: no second paint until something is invalidated again.
    EXPECT_EQ(backend.DispatchPending(), 0);
    Rect part{0, 0, 5, 5};
    // Even a small part of the client area is enough to bring a new paint.
    ASSERT_TRUE(window.InvalidateRect(&part, false));
    backend.DispatchPending();
    EXPECT_EQ(checker.paints, 2);

    std::string path = ::testing::TempDir() + "window_paint.png";
    ASSERT_TRUE(surface->WritePng(path.c_str()));
    // Binary mode matters: the signature compared below holds line-end bytes that text mode could
    // change.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char magic[8] = {};
    EXPECT_EQ(std::fread(magic, 1, 8, f), 8u);
    std::fclose(f);
    EXPECT_EQ(std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(window.Destroy(), 0);
}

TEST_F(WindowTest, TimerTicksComeAfterPostedMessages) {
    RecordingInterface windowInterface;
    EWindow window(&windowInterface);
    ASSERT_EQ(CreateIn(window), 0);
    // The timer's id comes back from SetTimer, and WM_TIMER later carries it in wParam.
    ASSERT_EQ(window.SetTimer(1, 16), 1u);
    windowInterface.messages.clear();
    // The tick is due before the probe is posted, yet the probe must be handled first: the order
    // goes by kind, not by age.
    backend.AdvanceTime(16);
    backend.PostMessage(window.GetHandle(), kProbe, 0, 0);
    backend.DispatchPending();
    std::vector<uint32_t> order = {kProbe, WM_TIMER};
    EXPECT_EQ(windowInterface.messages, order);
    // A waiting loop runs the clock on to the next tick.
    windowInterface.messages.clear();
    Message message;
    // The queue is empty and the clock stands at 16, so the wait moves it to the next tick at 16 +
    // 16 = 32 instead of blocking. This counts on the test's backend having started its clock at
    // 0.
    ASSERT_TRUE(backend.GetMessage(&message));
    EXPECT_EQ(message.message, WM_TIMER);
    EXPECT_EQ(message.wParam, 1u);
    EXPECT_EQ(message.time, 32u);
    EXPECT_EQ(window.Destroy(), 0);
}

}  // namespace
