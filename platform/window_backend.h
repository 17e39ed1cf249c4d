#pragma once
// Windows and their messages: window classes, top-level and child windows with a window
// procedure and user data, posted and sent messages in a per-thread queue, paint messages made
// from invalidated areas and painted through a device context, window timers, mouse capture,
// keyboard focus, activation, and a message loop with a nested (modal) form.
//
// The queue, the window table and every rule of message order live here, shared by all
// backends (window_backend.cpp: classes, the window table, geometry and painting;
// window_queue.cpp: the queues, timers and waits; window_input.cpp: capture, focus and input).
// Each window is bound to its thread's queue of platform/thread_queue.h as well, so that
// PostWindowMessage and PostThreadMessage from the library's threads reach the window layer's
// loops too, and wake them at once; a backend adds only what shows a window on a screen and
// how a thread waits for input. The headless backend keeps windows in memory and runs on a
// clock of its own (tests); the Qt backend (platform/qt/) shows each window as a widget and
// turns its events into the input below.
//
// Message numbers and the packing of wParam and lParam are those the libraries' window
// procedures expect: points in lParam as two signed 16-bit halves (x low), key and button
// states in the low half of wParam, the wheel delta in its high half.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_context.h"
#include "platform/font_service.h"  // LOGFONTA of the composition font
#include "platform/thread_queue.h"  // WindowHandle, WM_QUIT, WM_TIMER, WM_USER

namespace platform {

// A window's handle (WindowHandle, from the thread queues): a number, never dereferenced,
// never reused while the process runs.
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WindowProcedure = LRESULT (*)(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam);

// Messages (WM_QUIT, WM_TIMER and WM_USER come with the thread queues).
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_ENABLE = 0x000A;
constexpr uint32_t WM_SETTEXT = 0x000C;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_SHOWWINDOW = 0x0018;
constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr uint32_t WM_NCCREATE = 0x0081;
constexpr uint32_t WM_NCDESTROY = 0x0082;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
// A typed or composed character the system code page cannot hold: wParam is its code point.
constexpr uint32_t WM_UNICHAR = 0x0109;
constexpr uint32_t WM_IME_STARTCOMPOSITION = 0x010D;
constexpr uint32_t WM_IME_ENDCOMPOSITION = 0x010E;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_VSCROLL = 0x0115;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_CAPTURECHANGED = 0x0215;
constexpr uint32_t WM_DROPFILES = 0x0233;
constexpr uint32_t WM_IME_CHAR = 0x0286;
constexpr uint32_t WM_MOUSELEAVE = 0x02A3;

// Window styles.
constexpr uint32_t WS_OVERLAPPED = 0x00000000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// Class styles.
constexpr uint32_t CS_VREDRAW = 0x0001;
constexpr uint32_t CS_HREDRAW = 0x0002;
constexpr uint32_t CS_DBLCLKS = 0x0008;
constexpr uint32_t CS_NOCLOSE = 0x0200;

// Position and size of a new window left to the system.
constexpr int32_t CW_USEDEFAULT = int32_t(0x80000000);

// ShowWindow commands.
constexpr int32_t SW_HIDE = 0;
constexpr int32_t SW_SHOWNORMAL = 1;
constexpr int32_t SW_SHOWNOACTIVATE = 4;
constexpr int32_t SW_SHOW = 5;
constexpr int32_t SW_SHOWNA = 8;

// SetWindowPos flags.
constexpr uint32_t SWP_NOSIZE = 0x0001;
constexpr uint32_t SWP_NOMOVE = 0x0002;
constexpr uint32_t SWP_NOZORDER = 0x0004;
constexpr uint32_t SWP_NOACTIVATE = 0x0010;
constexpr uint32_t SWP_FRAMECHANGED = 0x0020;
constexpr uint32_t SWP_SHOWWINDOW = 0x0040;
constexpr uint32_t SWP_HIDEWINDOW = 0x0080;

// WM_ACTIVATE states, WM_SIZE kinds, WM_SETCURSOR hit code.
constexpr uint32_t WA_INACTIVE = 0;
constexpr uint32_t WA_ACTIVE = 1;
constexpr uint32_t WA_CLICKACTIVE = 2;
constexpr uint32_t SIZE_RESTORED = 0;
constexpr uint32_t HTCLIENT = 1;

// Button and modifier states in the wParam of mouse messages.
constexpr uint32_t MK_LBUTTON = 0x0001;
constexpr uint32_t MK_RBUTTON = 0x0002;
constexpr uint32_t MK_SHIFT = 0x0004;
constexpr uint32_t MK_CONTROL = 0x0008;
constexpr uint32_t MK_MBUTTON = 0x0010;

// One notch of the wheel.
constexpr int32_t WHEEL_DELTA = 120;

// TrackMouseEvent: a WM_MOUSELEAVE once the mouse leaves the window.
constexpr uint32_t TME_LEAVE = 0x00000002;

// Virtual key codes. Letters and digits are their upper-case ASCII codes.
constexpr uint32_t VK_LBUTTON = 0x01;
constexpr uint32_t VK_RBUTTON = 0x02;
constexpr uint32_t VK_MBUTTON = 0x04;
constexpr uint32_t VK_BACK = 0x08;
constexpr uint32_t VK_TAB = 0x09;
constexpr uint32_t VK_RETURN = 0x0D;
constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_CONTROL = 0x11;
constexpr uint32_t VK_MENU = 0x12;
constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_SPACE = 0x20;
constexpr uint32_t VK_PRIOR = 0x21;
constexpr uint32_t VK_NEXT = 0x22;
constexpr uint32_t VK_END = 0x23;
constexpr uint32_t VK_HOME = 0x24;
constexpr uint32_t VK_LEFT = 0x25;
constexpr uint32_t VK_UP = 0x26;
constexpr uint32_t VK_RIGHT = 0x27;
constexpr uint32_t VK_DOWN = 0x28;
constexpr uint32_t VK_INSERT = 0x2D;
constexpr uint32_t VK_DELETE = 0x2E;
constexpr uint32_t VK_F1 = 0x70;
// A key that types characters but has no virtual key of its own.
constexpr uint32_t VK_PACKET = 0xE7;

// PeekMessage: take the message out of the queue.
constexpr uint32_t PM_NOREMOVE = 0;
constexpr uint32_t PM_REMOVE = 1;

// Packing of points and pairs of 16-bit halves.
constexpr LPARAM MakeLParam(int32_t low, int32_t high) {
    return LPARAM(int32_t((uint32_t(low) & 0xFFFF) | (uint32_t(high) & 0xFFFF) << 16));
}
constexpr WPARAM MakeWParam(uint32_t low, uint32_t high) { return WPARAM((low & 0xFFFF) | (high & 0xFFFF) << 16); }
constexpr int32_t LowSigned(uintptr_t value) { return int16_t(uint16_t(value & 0xFFFF)); }
constexpr int32_t HighSigned(uintptr_t value) { return int16_t(uint16_t((value >> 16) & 0xFFFF)); }
constexpr uint32_t LowWord(uintptr_t value) { return uint32_t(value & 0xFFFF); }
constexpr uint32_t HighWord(uintptr_t value) { return uint32_t((value >> 16) & 0xFFFF); }

struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

// Right and bottom are outside the rectangle.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
};

// One message as the queue hands it out: time in milliseconds of the backend's clock and the
// cursor position in screen coordinates, both at the moment the message was posted.
struct Message {
    WindowHandle window = nullptr;
    uint32_t message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    uint32_t time = 0;
    Point point;
};

// What WM_NCCREATE and WM_CREATE carry in lParam.
struct CreateStruct {
    void* createParams = nullptr;
    void* instance = nullptr;
    intptr_t menu = 0;
    WindowHandle parent = nullptr;
    int32_t height = 0;
    int32_t width = 0;
    int32_t y = 0;
    int32_t x = 0;
    uint32_t style = 0;
    const char* title = nullptr;
    const char* className = nullptr;
    uint32_t exStyle = 0;
};

// Filled by BeginPaint: the context to paint the client area with, whether the background was
// left unerased, and the area that needs painting (client coordinates).
struct PaintStruct {
    DeviceContext* dc = nullptr;
    bool erase = false;
    Rect paint;
};

// What a window told the input method (where its composition goes, in which font) and what the
// input method is composing for it.
struct CompositionState {
    bool hasPoint = false;
    Point point;  // client coordinates where the composed text starts
    bool hasFont = false;
    LOGFONTA font{};
    bool composing = false;  // between WM_IME_STARTCOMPOSITION and WM_IME_ENDCOMPOSITION
    std::u16string text;     // the text being composed (not yet committed)
    int32_t cursor = 0;      // cursor position in text, in UTF-16 units
};

// Sums wheel deltas into whole notches of WHEEL_DELTA: touchpads report many small deltas,
// and a window that moves one step per WHEEL_DELTA must still move. A change of direction
// drops what was left of the other direction.
class WheelNotches {
  public:
    // The delta to pass on now: a multiple of WHEEL_DELTA, 0 while less than a notch is summed.
    int32_t Add(int32_t delta);
    void Reset() { rest_ = 0; }

  private:
    int32_t rest_ = 0;
};

// Background colours of classes: 0xRRGGBB, or none (WM_ERASEBKGND leaves the area alone).
constexpr uint32_t NO_BACKGROUND = 0xFFFFFFFF;
constexpr uint32_t BLACK_BACKGROUND = 0x000000;
constexpr uint32_t WHITE_BACKGROUND = 0xFFFFFF;

// Cursor a class shows over its client area.
enum class ClassCursor : uint8_t { None, Arrow };

// A window class.
struct WindowClass {
    uint32_t style = 0;
    WindowProcedure procedure = nullptr;
    int32_t classExtraBytes = 0;
    int32_t windowExtraBytes = 0;
    void* instance = nullptr;
    intptr_t icon = 0;  // resource number, 0 none
    ClassCursor cursor = ClassCursor::None;
    uint32_t background = NO_BACKGROUND;
    const char* menuName = nullptr;
    const char* className = nullptr;
};

// Default handling of every message; the procedure of last resort.
LRESULT DefWindowProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam);
inline LRESULT CallWindowProc(WindowProcedure procedure, WindowHandle window, uint32_t message, WPARAM wParam,
                              LPARAM lParam) {
    return procedure ? procedure(window, message, wParam, lParam) : DefWindowProc(window, message, wParam, lParam);
}

class WindowBackend {
  public:
    WindowBackend();
    virtual ~WindowBackend();
    WindowBackend(const WindowBackend&) = delete;
    WindowBackend& operator=(const WindowBackend&) = delete;

    // Classes are shared by every backend of the process. The atom is 0 when the record has
    // no name or procedure or the name is taken.
    uint16_t RegisterClass(const WindowClass& windowClass);
    bool UnregisterClass(const char* className);
    bool GetClassInfo(const char* className, WindowClass* windowClass);

    // Creates a window of a registered class: WM_NCCREATE (0 refuses), WM_CREATE (-1
    // refuses), WM_SIZE, WM_MOVE, then shown when the style has WS_VISIBLE. A refused or
    // impossible window gets null. A parent with WS_CHILD makes a child window; a parent
    // without it makes an owned top-level window, destroyed with its owner.
    WindowHandle CreateWindowEx(uint32_t exStyle, const char* className, const char* title, uint32_t style, int32_t x,
                                int32_t y, int32_t width, int32_t height, WindowHandle parent, intptr_t menu,
                                void* instance, void* createParams);
    // WM_DESTROY to the window and then to its children, WM_NCDESTROY children first; its
    // queued messages and timers go with it. False for a window that does not exist.
    bool DestroyWindow(WindowHandle window);
    bool IsWindow(WindowHandle window);

    WindowProcedure GetWindowProcedure(WindowHandle window);
    // Returns the previous procedure, null for a window that does not exist.
    WindowProcedure SetWindowProcedure(WindowHandle window, WindowProcedure procedure);
    intptr_t GetUserData(WindowHandle window);
    // Returns the previous value.
    intptr_t SetUserData(WindowHandle window, intptr_t value);
    uint32_t GetStyle(WindowHandle window);
    WindowHandle GetParent(WindowHandle window);
    std::string GetClassNameOf(WindowHandle window);
    std::string GetWindowText(WindowHandle window);
    bool SetWindowText(WindowHandle window, const char* text);

    // Returns whether the window was visible before.
    bool ShowWindow(WindowHandle window, int32_t command);
    bool IsWindowVisible(WindowHandle window);
    // Returns whether the window was disabled before.
    bool EnableWindow(WindowHandle window, bool enable);
    bool IsWindowEnabled(WindowHandle window);
    // Outer rectangle: screen coordinates for top-level windows, the parent's client
    // coordinates for children. Sends WM_MOVE and WM_SIZE when they change.
    bool SetWindowPos(WindowHandle window, WindowHandle insertAfter, int32_t x, int32_t y, int32_t width,
                      int32_t height, uint32_t flags);
    bool MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
    // Outer rectangle in screen coordinates.
    bool GetWindowRect(WindowHandle window, Rect* rect);
    // (0, 0, client width, client height).
    bool GetClientRect(WindowHandle window, Rect* rect);
    bool ScreenToClient(WindowHandle window, Point* point);
    bool ClientToScreen(WindowHandle window, Point* point);
    // The deepest visible window under a screen point, null when none.
    WindowHandle WindowFromPoint(Point point);
    int32_t GetScreenWidth();
    int32_t GetScreenHeight();

    // Painting. The update area is kept as one rectangle; a null rectangle is the whole client.
    bool InvalidateRect(WindowHandle window, const Rect* rect, bool erase);
    bool ValidateRect(WindowHandle window, const Rect* rect);
    bool GetUpdateRect(WindowHandle window, Rect* rect);
    // Sends WM_PAINT at once when the window has an update area.
    bool UpdateWindow(WindowHandle window);
    // Sends WM_ERASEBKGND when the area was invalidated with erasing, clears the update area
    // and gives the context of the window's client surface; null for no window.
    DeviceContext* BeginPaint(WindowHandle window, PaintStruct* paint);
    bool EndPaint(WindowHandle window, const PaintStruct* paint);
    // Fills the update area with the class background (WM_ERASEBKGND's default); false when
    // the class has none.
    bool EraseBackground(WindowHandle window);
    // The window's client surface (what has been painted so far); null for no window.
    MemoryDeviceContext* GetWindowSurface(WindowHandle window);

    // Window timers: WM_TIMER (wParam the id) every elapse milliseconds, taken from the queue
    // when nothing else waits. Setting an id again restarts it. 0 on failure.
    uintptr_t SetTimer(WindowHandle window, uintptr_t id, uint32_t elapse);
    bool KillTimer(WindowHandle window, uintptr_t id);

    // Mouse capture: every mouse message goes to the capturing window. WM_CAPTURECHANGED
    // tells the window that loses it.
    WindowHandle SetCapture(WindowHandle window);
    bool ReleaseCapture();
    WindowHandle GetCapture();
    // Keyboard focus (WM_KILLFOCUS, WM_SETFOCUS); returns the previous focus.
    WindowHandle SetFocus(WindowHandle window);
    WindowHandle GetFocus();
    // Activation of top-level windows (WM_ACTIVATE to the old and the new one); null leaves
    // no window active.
    WindowHandle SetActiveWindow(WindowHandle window);
    WindowHandle GetActiveWindow();
    // Asks for one WM_MOUSELEAVE when the mouse leaves the window's client area.
    bool TrackMouseEvent(uint32_t flags, WindowHandle window);
    // Key state: the high bits (0xFF80) set while the key is down, bit 0 toggled by each press.
    int16_t GetKeyState(uint32_t virtualKey);
    bool GetCursorPos(Point* point);
    // Cursor position of the message last taken from the queue, x in the low half.
    uint32_t GetMessagePos();
    uint32_t GetMessageTime();

    // Messages. Posting to a window that does not exist fails; a null window posts to the
    // calling thread. Sending to a window of another thread waits until that thread has
    // handled it; a window that does not exist gives 0.
    bool PostMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam);
    LRESULT SendMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam);
    void PostQuitMessage(int32_t exitCode);
    // Order: messages sent by other threads, posted messages and input in the order they came,
    // the quit message, paint messages, timer messages. False for WM_QUIT.
    bool GetMessage(Message* message);
    bool PeekMessage(Message* message, uint32_t removeFlags);
    // Turns a key press that carries characters into WM_CHAR messages (CP932 bytes, one
    // message per byte); true when it did.
    bool TranslateMessage(const Message* message);
    // Calls the window's procedure; a message for a window that no longer exists is dropped.
    LRESULT DispatchMessage(const Message* message);
    // Gets, translates and dispatches until WM_QUIT; returns its exit code.
    int32_t RunMessageLoop();
    // A nested loop: gets, translates and dispatches until done() is true after a dispatch, or
    // WM_QUIT arrives, which is posted again for the outer loop. True when done() ended it.
    template <class Done>
    bool RunModalLoop(Done done) {
        Message message;
        while (GetMessage(&message)) {
            TranslateMessage(&message);
            DispatchMessage(&message);
            if (done()) return true;
        }
        PostQuitMessage(int32_t(message.wParam));
        return false;
    }

    // Input from the user: the headless backend's tests and the Qt host widgets call these.
    // Positions are screen coordinates; characters are CP932.
    // A screen that knows which window is under the mouse names it in under; otherwise the
    // window is found from the point.
    void InputMouseMove(Point screen, WindowHandle under = nullptr);
    // A button message (WM_LBUTTONDOWN ... WM_MBUTTONDBLCLK).
    void InputMouseButton(uint32_t message, Point screen, WindowHandle under = nullptr);
    void InputMouseWheel(int32_t delta, Point screen);
    // A key press or release; characters typed by a press go with it for TranslateMessage.
    // Without a focus window the key goes to fallback.
    void InputKey(uint32_t virtualKey, bool down, const std::string& characters, WindowHandle fallback = nullptr);
    // Characters committed by an input method: one WM_IME_CHAR per character.
    void InputImeCharacters(const std::string& characters, WindowHandle fallback = nullptr);
    // The mouse left every window of the backend; with the point where it went, which is then
    // the cursor position (the window learns of the leave from GetCursorPos).
    void InputMouseLeft();
    void InputMouseLeft(Point screen);
    // Characters as Unicode: a press's characters become WM_CHAR (one per CP932 byte) when
    // TranslateMessage handles it, and WM_UNICHAR (the code point) for a character CP932
    // lacks.
    void InputKeyText(uint32_t virtualKey, bool down, std::u16string_view characters, WindowHandle fallback = nullptr);
    // Committed input method text as Unicode: one WM_IME_CHAR per character that CP932 holds
    // (a double-byte character as lead byte << 8 | trail byte), WM_UNICHAR for any other.
    void InputImeText(std::u16string_view characters, WindowHandle fallback = nullptr);
    // A composition of the input method: WM_IME_STARTCOMPOSITION when it starts; its text as
    // it changes (the host shows it at the composition point; no message); the committed
    // text (as InputImeText) and WM_IME_ENDCOMPOSITION when it ends. An empty commit cancels.
    // The composition stays with the window it started in (fallback matters only for the
    // start); a start in another window cancels it there.
    void InputCompositionStart(WindowHandle fallback = nullptr);
    void InputCompositionText(std::u16string_view text, int32_t cursor, WindowHandle fallback = nullptr);
    void InputCompositionEnd(std::u16string_view committed, WindowHandle fallback = nullptr);

    // The input method's side of a window (what platform/input_method.h sets).
    bool SetCompositionPoint(WindowHandle window, Point client);
    bool SetCompositionFont(WindowHandle window, const LOGFONTA& font);
    // False for a window that does not exist.
    bool GetCompositionState(WindowHandle window, CompositionState* state);
    // The window a composition is open in; null when none is.
    WindowHandle GetComposingWindow();
    // The window that keyboard and input method input goes to now (the focus, else fallback,
    // else the active window); null when none.
    WindowHandle InputTarget(WindowHandle fallback = nullptr);

    // Milliseconds of the backend's clock.
    virtual uint32_t Now() = 0;

  protected:
    struct Timer {
        WindowHandle window;
        uintptr_t id;
        uint32_t elapse;
        uint64_t due;
    };
    struct WindowRecord {
        WindowHandle handle = nullptr;
        std::string className;
        uint32_t classStyle = 0;
        ClassCursor cursor = ClassCursor::None;
        uint32_t background = NO_BACKGROUND;
        std::string title;
        uint32_t style = 0;
        uint32_t exStyle = 0;
        WindowHandle parent = nullptr;  // parent of a child, owner of a top-level window
        std::thread::id thread;
        WindowProcedure procedure = nullptr;
        intptr_t userData = 0;
        Rect rect;   // outer: screen (top-level) or parent client coordinates (child)
        Rect frame;  // frame thickness on each side (left, top, right, bottom)
        bool visible = false;
        bool enabled = true;
        bool destroying = false;
        bool created = false;  // WM_CREATE was accepted
        Rect update;           // empty: nothing to paint
        Rect painting;         // area of the BeginPaint in progress
        bool erase = false;
        bool trackLeave = false;
        CompositionState composition;
        std::unique_ptr<Bitmap> bitmap;  // client surface, 32-bit top-down
        std::unique_ptr<MemoryDeviceContext> dc;
        uint64_t serial = 0;  // creation order
        uint64_t z = 0;       // stacking order of top-level windows (higher is in front)
    };
    struct QueuedMessage {
        Message message;
        std::u16string characters;  // of a key press, for TranslateMessage
        bool input = false;         // mouse input: WM_SETCURSOR goes first
    };
    struct ThreadQueue;
    struct SentMessage {
        Message message;
        ThreadQueue* sender = nullptr;
        LRESULT result = 0;
        bool done = false;
    };
    class QueueWaker;
    struct ThreadQueue {
        std::deque<QueuedMessage> posted;
        std::deque<SentMessage*> sent;
        std::vector<Timer> timers;
        bool quit = false;
        int32_t quitCode = 0;
        std::condition_variable_any wake;
        Message last;                   // the message last taken out
        std::u16string lastCharacters;  // characters of that message, when it was a key press
        int32_t waiting = 0;            // inside GetMessage's wait
        // Wakes the thread when the library's threads post to its thread queue.
        std::shared_ptr<QueueWaker> waker;
        uint32_t threadId = 0;  // of the thread queues
    };

    // Frame of a new or changed window: the headless metrics unless a backend knows better.
    virtual Rect FrameFor(uint32_t style, bool child);
    // A backend's own side of a window; false refuses the window.
    virtual bool NativeCreate(const WindowRecord&) { return true; }
    virtual void NativeDestroy(WindowHandle) {}
    // Position, size, visibility, enabled state or title changed.
    virtual void NativeChanged(const WindowRecord&) {}
    // Pixels of the area were painted.
    virtual void NativePainted(WindowHandle, const Rect&) {}
    virtual void NativeCaptureChanged(WindowHandle) {}
    // The composition point, font or text of a window changed (lock held).
    virtual void NativeCompositionChanged(WindowHandle) {}
    // Waits until work may be there for the calling thread: a post or a send wakes it, and
    // deadline (a time of Now, or UINT64_MAX) is the next timer. Called with lock held.
    virtual void Wait(ThreadQueue& queue, std::unique_lock<std::recursive_mutex>& lock, uint64_t deadline);
    // Something was queued for a thread (called with lock held).
    virtual void Wake(ThreadQueue& queue) { queue.wake.notify_all(); }
    virtual int32_t ScreenWidth() { return 1920; }
    virtual int32_t ScreenHeight() { return 1080; }

    // Only for backends: the record of a window (lock held) and the queue of a thread.
    WindowRecord* Find(WindowHandle window);
    ThreadQueue& QueueOf(std::thread::id thread);
    // Time of the clock widened to 64 bits (lock held).
    uint64_t Now64();
    // Runs change, which switches the clock Now reads, and moves the timers so that each stays
    // as far from due as it was (lock not held).
    void RebaseClock(const std::function<void()>& change);
    // Wakes every thread waiting for messages, so that it looks at its timers again.
    void WakeAll();
    // Posts to the thread queues no longer wake this backend's loops; a backend calls it first
    // thing in its destructor (the base destructor does it too).
    void DetachThreadQueueWakers();
    // Applies a position or size that the screen gave the window (frame counted in).
    void MovedByUser(WindowHandle window, Rect rect);
    // Records a new client surface size and sends WM_MOVE/WM_SIZE as needed (lock not held).
    void AfterGeometryChange(WindowHandle window, bool moved, bool sized);

    std::recursive_mutex lock_;

    // Makes posts to the calling thread's thread queue wake its loops; queue is the calling
    // thread's (lock held).
    void WatchThreadQueue(ThreadQueue& queue);

  private:
    bool TakeMessage(ThreadQueue& queue, Message* message, bool remove, QueuedMessage* full);
    void AnswerSent(ThreadQueue& queue, std::unique_lock<std::recursive_mutex>& lock);
    void PostLocked(ThreadQueue& queue, const Message& message, std::u16string characters, bool input);
    // Posts the messages of characters: ime selects WM_IME_CHAR (one per character) over WM_CHAR
    // (one per byte); characters CP932 lacks go as WM_UNICHAR (lock held).
    void PostCharacters(ThreadQueue& queue, WindowHandle target, std::u16string_view characters, bool ime,
                        LPARAM lParam);
    WindowHandle InputTargetLocked(WindowHandle fallback);
    WindowRecord* ComposingRecord();
    // Ends the record's composition with the committed text (empty: cancelled).
    void FinishComposition(WindowRecord& record, std::u16string_view committed);
    Message Stamp(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam);
    void ResizeSurface(WindowRecord& record);
    Point ClientOrigin(const WindowRecord& record);
    WindowHandle HitTest(Point screen, WindowHandle parent);
    uint32_t MouseKeys();
    WindowHandle TopLevelOf(WindowHandle window);
    void DestroyTree(WindowHandle window);
    void FinishDestroy(WindowHandle window);
    void CheckMouseLeave(WindowHandle under, Point screen);
    // The point is over the window's client area and under is the window.
    bool InsideClient(const WindowRecord& record, WindowHandle under, Point screen);

    std::map<uintptr_t, std::unique_ptr<WindowRecord>> windows_;
    std::map<std::thread::id, std::unique_ptr<ThreadQueue>> queues_;
    // Wakers of ended threads whose queue a new thread took over; detached with the others.
    std::vector<std::shared_ptr<QueueWaker>> retiredWakers_;
    uintptr_t nextHandle_ = 0x10000;
    uint64_t nextSerial_ = 1;
    uint64_t clockHigh_ = 0;
    uint32_t clockLast_ = 0;
    WindowHandle capture_ = nullptr;
    WindowHandle focus_ = nullptr;
    WindowHandle active_ = nullptr;
    Point cursor_;
    uint8_t keys_[256] = {};
    uint64_t nextZ_ = 1;
};

// The backend every window of the process goes through: the one set last, or a headless
// backend made on first use.
WindowBackend& GetWindowBackend();
// Makes backend the current one (null: back to the built-in headless backend). The caller
// keeps it alive while it is current.
void SetWindowBackend(WindowBackend* backend);

}  // namespace platform
