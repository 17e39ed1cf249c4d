/*
 * Connects a tree of sprites to a window: window messages go in to the sprites' handlers, and
 * areas the sprites change come back out as window invalidations. WindowProc holds a recursive
 * lock while it decodes a message and calls the handlers, then passes what nobody handled to the
 * default procedure. In queue mode a sprite's notification is not delivered directly but waits in
 * a queue under the same lock, with an event telling a consumer that there is something to take.
 */
#include "forms/window_sprite_interface.h"

using platform::GetWindowBackend;
using platform::LPARAM;
using platform::LRESULT;
using platform::WPARAM;

namespace {

// How long a paint or timer message waits for the frame to be ready.
constexpr uint32_t kFrameReadyWait = 100;

// Holds the interface lock for one message.
class Held {
  public:
    // The result can be ignored: an infinite wait ends only once the lock is owned, so the
    // destructor's Unlock has a match. A copy would unlock twice, hence the deleted copy
    // operations.
    explicit Held(EWindowSpriteInterface* owner) : owner_(owner) { owner_->Lock(platform::INFINITE_WAIT); }
    ~Held() { owner_->Unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

  private:
    EWindowSpriteInterface* owner_;
};

}  // namespace

EWindowSpriteInterface::EWindowSpriteInterface() = default;

// Commands still queued were never handed to a taker, so they are deleted here.
EWindowSpriteInterface::~EWindowSpriteInterface() { commandQueue.DeleteAll(); }

int EWindowSpriteInterface::IsKindOf(const char* className) const {
    if (ClassNameEquals(className, kClassName)) return 1;
    return ESpriteInterface::IsKindOf(className) || EWindowInterface::IsKindOf(className);
}

// The answer is an untyped address that may differ between the two bases, so the caller must cast
// it back to exactly the class it named. A name both bases know resolves through the sprite side.
void* EWindowSpriteInterface::DynamicCast(const char* className) {
    if (ClassNameEquals(className, kClassName)) return static_cast<void*>(this);
    if (void* p = ESpriteInterface::DynamicCast(className)) return p;
    return EWindowInterface::DynamicCast(className);
}

bool EWindowSpriteInterface::TrackMouseLeave(uint32_t flags, platform::WindowHandle window) {
    return GetWindowBackend().TrackMouseEvent(flags, window);
}

platform::WindowHandle EWindowSpriteInterface::BoundHandle() { return m_window ? m_window->GetHandle() : nullptr; }

// Recursive: the owner only raises the depth. A handler run by WindowProc at depth 1 can thus call
// Refresh, which goes to 2 and back to 1, without waiting for itself. False means the timeout
// passed and nothing is owned.
bool InterfaceMutex::Acquire(uint32_t timeoutMs) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(mutex_);
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return true;
    }
    // Tested again after every wake-up, so a spurious one or a lock already taken by another
    // thread does not let two owners in.
    const auto isFree = [this] { return depth_ == 0; };
    if (timeoutMs == platform::INFINITE_WAIT)
        freed_.wait(guard, isFree);
    else if (!freed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), isFree))
        return false;
    owner_ = self;
    depth_ = 1;
    return true;
}

void InterfaceMutex::Free() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Only the holder can let go.
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        // Waking one waiter is enough, since a single thread can take the freed lock and its own
        // last Free wakes the next.
        freed_.notify_one();
    }
}

ResultCode EWindowSpriteInterface::Lock(uint32_t timeoutMs) { return lock.Acquire(timeoutMs) ? 0 : RESULT_TIMEOUT; }

void EWindowSpriteInterface::Unlock() { lock.Free(); }

// The command is dropped without notice when the queue cannot take it.
void EWindowSpriteInterface::PostCommand(const char16_t* senderName, int32_t code, int32_t parameter) {
    EWndSpriteCmd* command = new EWndSpriteCmd(senderName, code, parameter);
    Held held(this);
    if (!commandQueue.TryAdd(command)) {
        delete command;
        return;
    }
    // Set with the lock still held, so it cannot fall between TakeCommand's removal of the last
    // entry and its Reset, which would leave a queued command unsignalled.
    commandAvailable.Set();
}

// Oldest command first; null when the queue is empty. The caller owns the command and deletes it.
EWndSpriteCmd* EWindowSpriteInterface::TakeCommand() {
    Held held(this);
    if (commandQueue.GetLength() == 0) return nullptr;
    EWndSpriteCmd* command = commandQueue.GetAt(0);
    commandQueue.RemoveAt(0);
    if (commandQueue.GetLength() == 0) commandAvailable.Reset();
    return command;
}

int EWindowSpriteInterface::Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) {
    if (queueMode && sender) {
        // The sender goes along by name, not as a pointer. The return value 0 says nothing about
        // how the command is later treated.
        PostCommand(sender->GetName().GetText(), code, parameter);
        return 0;
    }
    return ESpriteInterface::Notify(sender, code, parameter);
}

int EWindowSpriteInterface::Refresh(ImageRect* rect) {
    Held held(this);
    const int recorded = ESpriteInterface::Refresh(rect);
    platform::WindowHandle handle = BoundHandle();
    if (recorded && handle && GetWindowBackend().IsWindow(handle)) {
        // The server's rectangles are inclusive, the window's are not.
        if (rect) {
            // Columns 10 to 19 inclusive become 10 to 20, still ten pixels wide; without the +1
            // the last column and row would stay stale.
            const platform::Rect area{rect->left, rect->top, rect->right + 1, rect->bottom + 1};
            GetWindowBackend().InvalidateRect(handle, &area, false);
        } else {
            GetWindowBackend().InvalidateRect(handle, nullptr, false);
        }
    }
    return recorded;
}

void EWindowSpriteInterface::Enable(int flag) {
    platform::WindowHandle handle = BoundHandle();
    if (handle) GetWindowBackend().EnableWindow(handle, flag != 0);
    ESpriteInterface::Enable(flag);
    // A disabled window gets no more mouse input, so the hovered child is told of the leave here
    // or it would keep its hover state.
    if (enabled || !hoverChild) return;
    platform::Point cursor;
    if (handle) {
        GetWindowBackend().GetCursorPos(&cursor);
        GetWindowBackend().ScreenToClient(handle, &cursor);
    }
    hoverChild->OnMouseLeave(0, cursor.x, cursor.y);
}

void EWindowSpriteInterface::SetCapture(ESpriteInterface* child) {
    // The window must hold the capture as well, or moves and releases outside it would not arrive
    // for the child.
    if (platform::WindowHandle handle = BoundHandle()) GetWindowBackend().SetCapture(handle);
    ESpriteInterface::SetCapture(child);
}

void EWindowSpriteInterface::ReleaseCapture(ESpriteInterface* child) {
    GetWindowBackend().ReleaseCapture();
    ESpriteInterface::ReleaseCapture(child);
}

int EWindowSpriteInterface::OnWindowMessage(platform::WindowHandle window, uint32_t message, WPARAM wParam,
                                            LPARAM lParam) {
    // Sprites come first, so one that consumes Tab itself keeps it from moving the focus.
    if (ESpriteInterface::OnWindowMessage(window, message, wParam, lParam)) return 1;
    if (message == platform::WM_KEYDOWN && wParam == platform::VK_TAB) {
        const bool shift = (GetWindowBackend().GetKeyState(platform::VK_SHIFT) & 0x80) != 0;
        MoveFocus(shift ? 0 : 1);
        return 1;
    }
    return 0;
}

void EWindowSpriteInterface::UpdateHover() {
    platform::WindowHandle handle = BoundHandle();
    if (!handle) return;
    platform::WindowBackend& backend = GetWindowBackend();
    platform::Point cursor;
    backend.GetCursorPos(&cursor);
    // Looked up before ScreenToClient overwrites the screen position with client coordinates.
    platform::WindowHandle under = backend.WindowFromPoint(cursor);
    backend.ScreenToClient(handle, &cursor);
    // Outside the client area no child is hit, so the hover child sees the mouse leave.
    OnMouseMove(0, cursor.x, cursor.y);
    // With another window under the cursor, its shape is that window's business.
    if (under == handle) OnSetCursor(cursor.x, cursor.y);
}

LRESULT EWindowSpriteInterface::WindowProc(EWindow* window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    platform::WindowBackend& backend = GetWindowBackend();
    if (message == platform::WM_PAINT || message == platform::WM_TIMER) {
        // Asks for a frame and waits before taking the lock, so a thread that needs the lock to
        // finish the frame is not blocked. After the timeout the message goes on with the image as
        // it stands.
        frameDue.Set();
        frameReady.Wait(kFrameReadyWait);
    }
    platform::WindowHandle handle = window ? window->GetHandle() : nullptr;
    {
        Held held(this);
        // Signed, because captured moves can lie left of or above the window: a low word of 0xFFFB
        // is x = -5, not 65531.
        const int32_t x = platform::LowSigned(uintptr_t(lParam));
        const int32_t y = platform::HighSigned(uintptr_t(lParam));
        const uint32_t flags = uint32_t(wParam);
        int handled = 0;
        switch (message) {
            case platform::WM_PAINT: {
                platform::PaintStruct paint;
                // Begun and ended even without an image, since an update region left invalid would
                // bring WM_PAINT again at once.
                platform::DeviceContext* dc = window ? window->BeginPaint(&paint) : nullptr;
                if (ImageBuffer* img = GetImage()) {
                    UpdateImage();
                    if (dc) DrawImageToDC(dc, img, 0, 0, nullptr, nullptr);
                }
                if (window) window->EndPaint(&paint);
                return 0;
            }
            case platform::WM_MOUSEMOVE:
                if (leaveTrackingNeeded) {
                    if (trackFunction && handle) trackFunction(platform::TME_LEAVE, handle);
                    // A leave request serves for one leave only; WM_MOUSELEAVE sets the flag again
                    // so that the next move renews it.
                    leaveTrackingNeeded = 0;
                }
                OnMouseMove(flags, x, y);
                break;
            case platform::WM_LBUTTONDOWN:
                handled = OnLButtonDown(flags, x, y);
                break;
            case platform::WM_LBUTTONUP:
                handled = OnLButtonUp(flags, x, y);
                break;
            case platform::WM_LBUTTONDBLCLK:
                handled = OnLButtonDblClk(flags, x, y);
                break;
            case platform::WM_RBUTTONDOWN:
                handled = OnRButtonDown(flags, x, y);
                break;
            case platform::WM_RBUTTONUP:
                handled = OnRButtonUp(flags, x, y);
                break;
            case platform::WM_RBUTTONDBLCLK:
                handled = OnRButtonDblClk(flags, x, y);
                break;
            case platform::WM_MOUSEWHEEL: {
                // The point of a wheel message is on the screen.
                platform::Point p{x, y};
                if (handle) backend.ScreenToClient(handle, &p);
                OnMouseWheel(platform::LowWord(wParam), platform::HighWord(wParam), p.x, p.y);
                break;
            }
            case platform::WM_SETCURSOR: {
                // The parameters of this message carry no position, so it is taken from the
                // message's own screen point.
                const uint32_t pos = backend.GetMessagePos();
                platform::Point p{platform::LowSigned(pos), platform::HighSigned(pos)};
                if (handle) backend.ScreenToClient(handle, &p);
                handled = OnSetCursor(p.x, p.y);
                break;
            }
            case platform::WM_TIMER:
                handled = OnTimer(uint32_t(wParam));
                break;
            case platform::WM_MOUSELEAVE:
                leaveTrackingNeeded = 1;
                UpdateHover();
                return 0;
            case platform::WM_ACTIVATE:
                // Ends a drag when the window loses activation, as the button release may go
                // elsewhere.
                if (platform::LowWord(wParam) == platform::WA_INACTIVE) ReleaseCapture(nullptr);
                break;
            case platform::WM_CREATE:
                // This timer's WM_TIMER messages keep asking for frames at the top of this
                // function.
                if (window) window->SetTimer(FRAME_TIMER_ID, FRAME_TIMER_PERIOD);
                break;
            default:
                break;
        }
        if (handled) return 0;
        // Reached by keys, by mouse moves and wheel turns, whose handlers report no result, and by
        // clicks no sprite took.
        if (OnWindowMessage(handle, message, wParam, lParam)) return 0;
    }
    // The default handling runs with the lock released.
    return EWindowInterface::WindowProc(window, message, wParam, lParam);
}
