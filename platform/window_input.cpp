// Input to the window layer: mouse capture, keyboard focus and activation, key state, and the
// user's mouse, keyboard and input method input turned into messages.
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/thread_queue.h"
#include "platform/wave_out_clock.h"
#include "platform/window_backend.h"
#include "platform/window_backend_internal.h"

namespace platform {

using namespace window_internal;

// ---- capture, focus, activation, keys

WindowHandle WindowBackend::SetCapture(WindowHandle window) {
    Lock lock(lock_);
    WindowHandle old = capture_;
    // An unknown window leaves the capture where it was.
    if (!Find(window)) return old;
    capture_ = window;
    NativeCaptureChanged(window);
    // SendMessage runs a window procedure or waits for another thread, so the lock is let go
    // first. The capture has already moved by then, and a handler that asks for it sees the new
    // holder.
    lock.unlock();
    if (old && old != window) SendMessage(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    return old;
}

bool WindowBackend::ReleaseCapture() {
    Lock lock(lock_);
    WindowHandle old = capture_;
    // Cleared before the message goes out: a handler that releases the capture again finds none
    // and sends nothing more.
    capture_ = nullptr;
    if (old) NativeCaptureChanged(nullptr);
    lock.unlock();
    if (old) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
    return true;
}

WindowHandle WindowBackend::GetCapture() {
    Lock lock(lock_);
    return capture_;
}

WindowHandle WindowBackend::SetFocus(WindowHandle window) {
    Lock lock(lock_);
    WindowHandle old = focus_;
    // A null window is allowed and takes the focus away; an unknown one changes nothing and gives
    // null.
    if (window && !Find(window)) return nullptr;
    if (window == old) return old;
    WindowHandle top = TopLevelOf(window);
    // The window's top-level window has to be active before it gets the focus. Activation sends
    // messages, so it runs unlocked, and its handlers may move the focus or destroy the window.
    // Both are therefore looked at again afterwards.
    if (window && top != active_) {
        lock.unlock();
        SetActiveWindow(top);
        lock.lock();
        old = focus_;
        if (window == old || !Find(window)) return old;
    }
    // Set before either message, so both handlers already see the new focus. The loser is told
    // first, then the winner.
    focus_ = window;
    bool oldExists = old && Find(old);
    lock.unlock();
    if (oldExists) SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (window) SendMessage(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

WindowHandle WindowBackend::GetFocus() {
    Lock lock(lock_);
    return focus_;
}

WindowHandle WindowBackend::SetActiveWindow(WindowHandle window) {
    Lock lock(lock_);
    WindowHandle old = active_;
    WindowHandle top = TopLevelOf(window);
    // A child stands for its top-level window. A window without one, or one that is active
    // already, changes nothing and sends nothing. The focus is not touched here; SetFocus calls
    // this method, not the other way round.
    if ((window && !top) || top == old) return old;
    window = top;
    active_ = window;
    // A fresh number from the running counter moves the activated window in the z-order.
    if (WindowRecord* record = Find(window)) record->z = nextZ_++;
    bool oldExists = old && Find(old);
    lock.unlock();
    if (oldExists) SendMessage(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
    if (window) SendMessage(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
    return old;
}

WindowHandle WindowBackend::GetActiveWindow() {
    Lock lock(lock_);
    return active_;
}

bool WindowBackend::TrackMouseEvent(uint32_t flags, WindowHandle window) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record || !(flags & TME_LEAVE)) return false;
    // The mouse is already outside: the leave message comes at once.
    if (!InsideClient(*record, HitTest(cursor_, nullptr), cursor_)) {
        // Drops an earlier request too, so that the same leave is not posted a second time by
        // CheckMouseLeave.
        record->trackLeave = false;
        PostLocked(QueueOf(record->thread), Stamp(window, WM_MOUSELEAVE, 0, 0), {}, false);
        return true;
    }
    // Holds for one leave only: CheckMouseLeave clears it when it posts the message, and the
    // window has to ask again.
    record->trackLeave = true;
    return true;
}

int16_t WindowBackend::GetKeyState(uint32_t virtualKey) {
    Lock lock(lock_);
    uint8_t state = keys_[virtualKey & 0xFF];
    // Bit 7 of the stored state means down and bit 0 is the toggle. A key that is down gives a
    // negative value: 0x81 becomes 0xFF81, which is -127. A released key with its toggle on gives
    // 1.
    return int16_t(((state & 0x80) ? 0xFF80 : 0) | (state & 1));
}

bool WindowBackend::GetCursorPos(Point* point) {
    Lock lock(lock_);
    if (!point) return false;
    *point = cursor_;
    return true;
}

uint32_t WindowBackend::GetMessagePos() {
    Lock lock(lock_);
    // The cursor position stamped on the message this thread last removed from its queue, which
    // may lag behind cursor_. Peeking without removal does not change it.
    const Message& last = QueueOf(std::this_thread::get_id()).last;
    return uint32_t(MakeLParam(last.point.x, last.point.y));
}

uint32_t WindowBackend::GetMessageTime() {
    Lock lock(lock_);
    return QueueOf(std::this_thread::get_id()).last.time;
}

// ---- input

uint32_t WindowBackend::MouseKeys() {
    // Read after the key table is updated, so a press carries its own button's flag and a release
    // does not.
    uint32_t keys = 0;
    if (keys_[VK_LBUTTON] & 0x80) keys |= MK_LBUTTON;
    if (keys_[VK_RBUTTON] & 0x80) keys |= MK_RBUTTON;
    if (keys_[VK_MBUTTON] & 0x80) keys |= MK_MBUTTON;
    if (keys_[VK_SHIFT] & 0x80) keys |= MK_SHIFT;
    if (keys_[VK_CONTROL] & 0x80) keys |= MK_CONTROL;
    return keys;
}

bool WindowBackend::InsideClient(const WindowRecord& record, WindowHandle under, Point screen) {
    Point origin = ClientOrigin(record);
    Rect client = ClientOf(record);
    // The window itself must be the one under the point; over a child or an overlapping window the
    // mouse counts as outside. Right and bottom edges are exclusive: an origin of 10 and a width
    // of 100 cover 10 to 109.
    return under == record.handle && screen.x >= origin.x && screen.y >= origin.y &&
           screen.x < origin.x + client.right && screen.y < origin.y + client.bottom;
}

void WindowBackend::CheckMouseLeave(WindowHandle under, Point screen) {
    for (auto& [key, record] : windows_) {
        if (!record->trackLeave || InsideClient(*record, under, screen)) continue;
        record->trackLeave = false;
        PostLocked(QueueOf(record->thread), Stamp(record->handle, WM_MOUSELEAVE, 0, 0), {}, false);
    }
}

void WindowBackend::InputMouseMove(Point screen, WindowHandle under) {
    Lock lock(lock_);
    cursor_ = screen;
    if (!Find(under)) under = HitTest(screen, nullptr);
    // Leaving is judged by the window really under the mouse, even while another one holds the
    // capture.
    CheckMouseLeave(under, screen);
    WindowHandle target = capture_ ? capture_ : under;
    WindowRecord* record = Find(target);
    // A disabled window gets mouse messages only while it holds the capture.
    if (!record || (!record->enabled && !capture_)) return;
    Point origin = ClientOrigin(*record);
    // Coordinates are relative to the client area and can be negative during capture. The final
    // true marks mouse input, for which PeekMessage sends WM_SETCURSOR first when nothing is
    // captured.
    PostLocked(QueueOf(record->thread),
               Stamp(target, WM_MOUSEMOVE, MouseKeys(), MakeLParam(screen.x - origin.x, screen.y - origin.y)), {},
               true);
}

void WindowBackend::InputMouseButton(uint32_t message, Point screen, WindowHandle under) {
    Lock lock(lock_);
    cursor_ = screen;
    uint32_t vk = ButtonKey(message);
    bool down = IsButtonDown(message);
    if (down) {
        // The toggle flips only when the button goes from up to down. From 0x00 a press gives
        // 0x81, the release 0x01, the next press 0x80. This happens before a target is sought, so
        // the key state stays right even when no window takes the message.
        if (!(keys_[vk] & 0x80)) keys_[vk] ^= 1;
        keys_[vk] |= 0x80;
    } else {
        keys_[vk] &= uint8_t(~0x80);
    }
    if (!Find(under)) under = HitTest(screen, nullptr);
    CheckMouseLeave(under, screen);
    WindowHandle target = capture_ ? capture_ : under;
    WindowRecord* record = Find(target);
    if (!record || (!record->enabled && !capture_)) return;
    // A double click reaches only windows whose class asks for it; the others see a press.
    bool dblclk = message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK;
    // Each double click message is two above its press: 0x203 becomes 0x201, WM_LBUTTONDOWN.
    if (dblclk && !(record->classStyle & CS_DBLCLKS)) message -= 2;
    if (down) {
        WindowHandle top = TopLevelOf(target);
        if (top != active_) {
            lock.unlock();
            SetActiveWindow(top);
            lock.lock();
            // Handlers ran while the lock was free and may have destroyed the window, which would
            // leave the old pointer dangling.
            record = Find(target);
            if (!record) return;
        }
    }
    Point origin = ClientOrigin(*record);
    PostLocked(QueueOf(record->thread),
               Stamp(target, message, MouseKeys(), MakeLParam(screen.x - origin.x, screen.y - origin.y)), {}, true);
}

void WindowBackend::InputMouseWheel(int32_t delta, Point screen) {
    Lock lock(lock_);
    cursor_ = screen;
    // The wheel follows the focus and not the mouse; the window under the cursor gets it only when
    // nothing has the focus.
    WindowHandle target = focus_ ? focus_ : HitTest(screen, nullptr);
    WindowRecord* record = Find(target);
    if (!record || !record->enabled) return;
    // Unlike the other mouse messages, this one carries screen coordinates.
    PostLocked(QueueOf(record->thread),
               Stamp(target, WM_MOUSEWHEEL, MakeWParam(MouseKeys(), uint32_t(delta)), MakeLParam(screen.x, screen.y)),
               {}, false);
}

void WindowBackend::InputKey(uint32_t virtualKey, bool down, const std::string& characters, WindowHandle fallback) {
    InputKeyText(virtualKey, down, Cp932ToUtf16(characters), fallback);
}

void WindowBackend::InputKeyText(uint32_t virtualKey, bool down, std::u16string_view characters,
                                 WindowHandle fallback) {
    Lock lock(lock_);
    uint8_t& state = keys_[virtualKey & 0xFF];
    bool repeat = down && (state & 0x80);
    if (down) {
        // Auto-repeat must not flip the toggle, so only the first press does.
        if (!repeat) state ^= 1;
        state |= 0x80;
    } else {
        state &= uint8_t(~0x80);
    }
    WindowHandle target = InputTargetLocked(fallback);
    WindowRecord* record = Find(target);
    if (!record || !record->enabled) return;
    // Repeat count 1; bit 30 the previous state, bit 31 set for a release.
    uint32_t lParam = 1 | (repeat || !down ? 0x40000000u : 0) | (down ? 0 : 0x80000000u);
    // A first press gives 0x00000001, a repeat 0x40000001 and a release 0xC0000001. The text
    // travels with the key press and becomes character messages only if the loop calls
    // TranslateMessage.
    PostLocked(QueueOf(record->thread),
               Stamp(target, down ? WM_KEYDOWN : WM_KEYUP, virtualKey, LPARAM(int32_t(lParam))),
               down ? std::u16string(characters) : std::u16string(), false);
}

void WindowBackend::InputImeCharacters(const std::string& characters, WindowHandle fallback) {
    InputImeText(Cp932ToUtf16(characters), fallback);
}

void WindowBackend::InputImeText(std::u16string_view characters, WindowHandle fallback) {
    Lock lock(lock_);
    WindowHandle target = InputTargetLocked(fallback);
    WindowRecord* record = Find(target);
    if (!record || !record->enabled) return;
    // No key press is involved, so the characters are posted at once. With the input method flag
    // set, a double-byte character goes out as one WM_IME_CHAR instead of two WM_CHAR.
    PostCharacters(QueueOf(record->thread), target, characters, true, 1);
}

// A composition belongs to the window it started in, wherever the focus goes meanwhile; one
// window composes at a time.
WindowBackend::WindowRecord* WindowBackend::ComposingRecord() {
    for (auto& [key, record] : windows_)
        if (record->composition.composing) return record.get();
    return nullptr;
}

void WindowBackend::FinishComposition(WindowRecord& record, std::u16string_view committed) {
    record.composition.composing = false;
    record.composition.text.clear();
    record.composition.cursor = 0;
    ThreadQueue& queue = QueueOf(record.thread);
    // Committed text is queued ahead of the end message, so the window reads it while it still
    // believes it is composing. A disabled window loses the text but still learns of the end.
    if (record.enabled) PostCharacters(queue, record.handle, committed, true, 1);
    PostLocked(queue, Stamp(record.handle, WM_IME_ENDCOMPOSITION, 0, 0), {}, false);
    NativeCompositionChanged(record.handle);
}

WindowHandle WindowBackend::GetComposingWindow() {
    Lock lock(lock_);
    WindowRecord* record = ComposingRecord();
    return record ? record->handle : nullptr;
}

void WindowBackend::InputCompositionStart(WindowHandle fallback) {
    Lock lock(lock_);
    WindowRecord* record = Find(InputTargetLocked(fallback));
    // A second start in the composing window is ignored and keeps its text.
    if (!record || !record->enabled || record->composition.composing) return;
    // What another window was composing is dropped.
    if (WindowRecord* other = ComposingRecord()) FinishComposition(*other, {});
    // Set only after the other composition is finished, or ComposingRecord could find two.
    record->composition.composing = true;
    record->composition.text.clear();
    record->composition.cursor = 0;
    PostLocked(QueueOf(record->thread), Stamp(record->handle, WM_IME_STARTCOMPOSITION, 0, 0), {}, false);
    NativeCompositionChanged(record->handle);
}

void WindowBackend::InputCompositionText(std::u16string_view text, int32_t cursor, WindowHandle) {
    Lock lock(lock_);
    // The handle passed in is ignored: text goes to the window that started composing, and without
    // a start it is dropped.
    WindowRecord* record = ComposingRecord();
    if (!record) return;
    record->composition.text = std::u16string(text);
    // Counted in UTF-16 units: for three units of text, 7 becomes 3 and -1 becomes 0.
    record->composition.cursor = std::clamp<int32_t>(cursor, 0, int32_t(text.size()));
    NativeCompositionChanged(record->handle);
}

void WindowBackend::InputCompositionEnd(std::u16string_view committed, WindowHandle) {
    Lock lock(lock_);
    if (WindowRecord* record = ComposingRecord()) FinishComposition(*record, committed);
}

bool WindowBackend::SetCompositionPoint(WindowHandle window, Point client) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return false;
    // Kept apart from the text: starting or finishing a composition leaves point and font in place
    // for the next one.
    record->composition.hasPoint = true;
    record->composition.point = client;
    NativeCompositionChanged(window);
    return true;
}

bool WindowBackend::SetCompositionFont(WindowHandle window, const LOGFONTA& font) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return false;
    record->composition.hasFont = true;
    record->composition.font = font;
    // The copied name is cut at its last byte so that it always ends in a zero.
    record->composition.font.lfFaceName[sizeof font.lfFaceName - 1] = 0;
    NativeCompositionChanged(window);
    return true;
}

bool WindowBackend::GetCompositionState(WindowHandle window, CompositionState* state) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return false;
    // A null state only asks whether the window exists.
    if (state) *state = record->composition;
    return true;
}

WindowHandle WindowBackend::InputTarget(WindowHandle fallback) {
    Lock lock(lock_);
    return InputTargetLocked(fallback);
}

WindowHandle WindowBackend::InputTargetLocked(WindowHandle fallback) {
    // Focus first, then a known fallback, then the active window. If focus_ names a window that is
    // gone, the result is null and the fallback is not tried.
    WindowHandle target = focus_ ? focus_ : (Find(fallback) ? fallback : active_);
    return Find(target) ? target : nullptr;
}

void WindowBackend::InputMouseLeft() {
    Lock lock(lock_);
    InputMouseLeft(cursor_);
}

void WindowBackend::InputMouseLeft(Point screen) {
    Lock lock(lock_);
    cursor_ = screen;
    // With no window under the mouse none counts as inside, so each window that asked gets its
    // leave message.
    CheckMouseLeave(nullptr, cursor_);
}

int32_t WheelNotches::Add(int32_t delta) {
    // Turning the wheel back drops the unfinished part, so the new direction starts from zero.
    if ((delta > 0 && rest_ < 0) || (delta < 0 && rest_ > 0)) rest_ = 0;
    int64_t sum = int64_t(rest_) + delta;
    // Division rounds towards zero and whole notches of 120 are given out. Three steps of 50
    // return 0, 0 and 120 and leave 30; negative steps mirror this.
    int64_t whole = sum / WHEEL_DELTA * WHEEL_DELTA;
    rest_ = int32_t(sum - whole);
    // The bounds are -32760 and 32760, the last whole notches that fit a signed 16-bit wheel
    // delta. What lies beyond is lost, not carried over in rest_.
    return int32_t(std::clamp<int64_t>(whole, -32768 / WHEEL_DELTA * WHEEL_DELTA, 32767 / WHEEL_DELTA * WHEEL_DELTA));
}

}  // namespace platform
