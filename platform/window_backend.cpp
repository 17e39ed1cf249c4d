/*
 * Holds the class table, the window table, geometry and painting that window backends share. A
 * window starts from a copy of its class data, gets a record and a client surface, and is then
 * told of its creation by messages; destruction runs the other way and ends by removing the
 * record. Window state is guarded by the recursive lock_, which most paths release before sending
 * a message, because a window procedure may call back in or destroy the window. Code that
 * continues after a send therefore looks the handle up again. Painting flows from an invalidated
 * area through WM_PAINT, BeginPaint and EndPaint to the backend's native hooks.
 */
#include "platform/window_backend.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/codepage.h"
#include "platform/window_backend_headless.h"
#include "platform/window_backend_internal.h"

namespace platform {

using namespace window_internal;

namespace {

// Window classes of the process, shared by every backend. Names compare without regard to the
// case of ASCII letters.
struct ClassEntry {
    // className and menuName inside info point into the two strings below, so an entry must stay
    // where it is; nodes of a std::map do not move when others are added or erased.
    WindowClass info;
    std::string name;
    std::string menuName;
    uint16_t atom = 0;
};

struct ClassTable {
    std::mutex mutex;
    std::map<std::string, ClassEntry> entries;
    // Atoms run from 0xC000 to 0xFFFE, 16383 in all. Unregistering a class does not give its atom
    // back.
    uint16_t nextAtom = 0xC000;
};

// A function-local static is built on first use, so classes can be registered even while other
// static objects are still being constructed.
ClassTable& Classes() {
    static ClassTable table;
    return table;
}

// "MyWnd" and "MYWND" both become "mywnd". A null name gives the empty key, which RegisterClass
// refuses to store, so a lookup with null finds nothing.
std::string ClassKey(const char* name) {
    std::string key(name ? name : "");
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return key;
}

// Largest side of a window's client surface; bigger windows keep a surface of this size.
constexpr int32_t kMaxSurfaceSide = 16384;

// Not owned. Null selects the built-in headless backend in GetWindowBackend.
std::atomic<WindowBackend*> g_current{nullptr};

}  // namespace

WindowBackend::WindowBackend() = default;

WindowBackend::~WindowBackend() {
    // Without this, GetWindowBackend would go on handing out a destroyed backend. If another
    // backend has been made current meanwhile, it stays.
    if (g_current.load() == this) g_current.store(nullptr);
    DetachThreadQueueWakers();
}

// ---- classes

uint16_t WindowBackend::RegisterClass(const WindowClass& windowClass) {
    if (!windowClass.className || !*windowClass.className || !windowClass.procedure) return 0;
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> guard(table.mutex);
    std::string key = ClassKey(windowClass.className);
    // Both checks must come before the operator[] below, which would create an entry; a failed
    // registration leaves the table as it was.
    if (table.entries.count(key) || table.nextAtom == 0xFFFF) return 0;
    ClassEntry& entry = table.entries[key];
    entry.info = windowClass;
    entry.name = windowClass.className;
    entry.menuName = windowClass.menuName ? windowClass.menuName : "";
    // The caller's strings may end after this call, so the stored record is pointed at the entry's
    // own copies. A null menu name stays null and does not turn into an empty string.
    entry.info.className = entry.name.c_str();
    entry.info.menuName = windowClass.menuName ? entry.menuName.c_str() : nullptr;
    entry.atom = table.nextAtom++;
    return entry.atom;
}

bool WindowBackend::UnregisterClass(const char* className) {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> guard(table.mutex);
    return table.entries.erase(ClassKey(className)) != 0;
}

bool WindowBackend::GetClassInfo(const char* className, WindowClass* windowClass) {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.entries.find(ClassKey(className));
    if (it == table.entries.end()) return false;
    // Copies the record but not its strings: className and menuName still point into the table and
    // last until the class is unregistered. A null windowClass only asks whether the class exists.
    if (windowClass) *windowClass = it->second.info;
    return true;
}

// ---- window table

WindowBackend::WindowRecord* WindowBackend::Find(WindowHandle window) {
    // The pointer is good only while the record is in the table, so it must not be carried over a
    // stretch where lock_ was released.
    auto it = windows_.find(Key(window));
    return it == windows_.end() ? nullptr : it->second.get();
}

WindowBackend::ThreadQueue& WindowBackend::QueueOf(std::thread::id thread) {
    std::unique_ptr<ThreadQueue>& queue = queues_[thread];
    if (!queue) queue = std::make_unique<ThreadQueue>();
    return *queue;
}

// A reading below the previous one counts as a wrap of the 32-bit clock, about every 49.7 days.
// After 0xFFFFFFF0, a reading of 0x10 gives 0x100000010, 32 ms later. It has to be called at least
// once per wrap, and any step back of the clock adds 2^32.
uint64_t WindowBackend::Now64() {
    uint32_t now = Now();
    if (now < clockLast_) clockHigh_ += uint64_t(1) << 32;
    clockLast_ = now;
    return clockHigh_ | now;
}

Rect WindowBackend::FrameFor(uint32_t style, bool child) {
    // WS_CAPTION is two bits and contains WS_BORDER, so the whole mask is compared; WS_BORDER
    // alone falls through to the thin frame. A captioned top-level window of 640 by 480 keeps 632
    // by 452 inside its frame. A child with a caption gets one pixel on each side.
    if ((style & WS_CAPTION) == WS_CAPTION && !child) return {4, 24, 4, 4};
    if (style & (WS_BORDER | WS_THICKFRAME)) return {1, 1, 1, 1};
    return {};
}

void WindowBackend::ResizeSurface(WindowRecord& record) {
    Rect client = ClientOf(record);
    // At least one pixel each way, so a window with an empty client area still has a surface to
    // paint on.
    int32_t width = std::clamp(client.right, 1, kMaxSurfaceSide);
    int32_t height = std::clamp(client.bottom, 1, kMaxSurfaceSide);
    // The height is stored negative for top-down rows. An unchanged size keeps the surface and its
    // pixels.
    if (record.bitmap && record.bitmap->Header().width == width && -record.bitmap->Header().height == height) return;
    BitmapInfo info;
    info.header.width = width;
    info.header.height = -height;
    info.header.bitCount = 32;
    std::unique_ptr<Bitmap> bitmap = Bitmap::CreateDibSection(info);
    auto dc = std::make_unique<MemoryDeviceContext>(1, 1);
    // On failure the old surface stays in use. A new window has none, which CreateWindowEx detects
    // by its null dc.
    if (!bitmap) return;
    dc->SelectBitmap(bitmap.get());
    if (record.dc) dc->BitBlt(0, 0, width, height, *record.dc, 0, 0);
    // The context is replaced before the bitmap because the old context still has the old bitmap
    // selected. Pointers handed out earlier by BeginPaint or GetWindowSurface end here, so they
    // must not be kept across a resize.
    record.dc = std::move(dc);
    record.bitmap = std::move(bitmap);
}

// Adds up frames and positions to the top-level window. A top-level window at (100, 100) with the
// caption frame has its client origin at (104, 124); a child at (10, 10) with a one-pixel frame
// then has (115, 135). An owned window lacks WS_CHILD, so its rectangle is already in screen
// coordinates and its owner is not added.
Point WindowBackend::ClientOrigin(const WindowRecord& record) {
    Point origin{record.rect.left + record.frame.left, record.rect.top + record.frame.top};
    if (record.style & WS_CHILD) {
        if (WindowRecord* parent = Find(record.parent)) {
            Point p = ClientOrigin(*parent);
            origin.x += p.x;
            origin.y += p.y;
        }
    }
    return origin;
}

// Climbs through WS_CHILD links only, so an owned window is its own top level. An unknown handle
// gives null.
WindowHandle WindowBackend::TopLevelOf(WindowHandle window) {
    WindowRecord* record = Find(window);
    while (record && (record->style & WS_CHILD)) {
        WindowRecord* parent = Find(record->parent);
        if (!parent) break;
        record = parent;
    }
    return record ? record->handle : nullptr;
}

// Finds the front top-level window under the point first, then repeats among its children until no
// child is hit. Top-level windows compete by z, children by creation order with the newest
// winning. The test uses outer rectangles, so frames count, and a child is reached only where its
// parent was hit too.
WindowHandle WindowBackend::HitTest(Point screen, WindowHandle parent) {
    WindowRecord* best = nullptr;
    for (auto& [key, record] : windows_) {
        bool child = (record->style & WS_CHILD) != 0;
        if (!record->visible || record->destroying) continue;
        // Owned top-level windows also carry a parent, so the parent handle alone does not tell
        // that a window is a child.
        if (parent ? (!child || record->parent != parent) : child) continue;
        Rect outer = record->rect;
        if (child) {
            Point origin = ClientOrigin(*Find(parent));
            outer = {outer.left + origin.x, outer.top + origin.y, outer.right + origin.x, outer.bottom + origin.y};
        }
        if (screen.x < outer.left || screen.x >= outer.right || screen.y < outer.top || screen.y >= outer.bottom)
            continue;
        if (!best || (parent ? record->serial > best->serial : record->z > best->z)) best = record.get();
    }
    if (!best) return parent;
    return HitTest(screen, best->handle);
}

// ---- creation and destruction

WindowHandle WindowBackend::CreateWindowEx(uint32_t exStyle, const char* className, const char* title, uint32_t style,
                                           int32_t x, int32_t y, int32_t width, int32_t height, WindowHandle parent,
                                           intptr_t menu, void* instance, void* createParams) {
    WindowClass info;
    // The class is looked up before lock_ is taken, so the table's mutex and the backend's lock
    // are not held together.
    if (!GetClassInfo(className, &info)) return nullptr;
    Lock lock(lock_);
    bool child = (style & WS_CHILD) != 0;
    if ((child && !parent) || (parent && !Find(parent))) return nullptr;
    auto record = std::make_unique<WindowRecord>();
    WindowHandle handle = reinterpret_cast<WindowHandle>(nextHandle_);
    // The counter only rises, also for windows that are refused later, so an old handle cannot
    // come to mean a new window.
    nextHandle_ += 4;
    record->handle = handle;
    record->className = info.className;
    record->classStyle = info.style;
    record->cursor = info.cursor;
    record->background = info.background;
    record->title = title ? title : "";
    // Visibility lives in record->visible, which starts false; GetStyle puts the bit back. The
    // wish to be visible is read from the style argument at the end.
    record->style = style & ~WS_VISIBLE;
    record->exStyle = exStyle;
    record->parent = parent;
    record->thread = std::this_thread::get_id();
    record->procedure = info.procedure;
    record->enabled = !(style & WS_DISABLED);
    record->frame = FrameFor(style, child);
    // Only x is tested: with CW_USEDEFAULT there, the given y is replaced as well. Width governs
    // height in the same way.
    if (x == CW_USEDEFAULT) x = y = child ? 0 : 32;
    if (width == CW_USEDEFAULT) {
        width = 640;
        height = 480;
    }
    record->rect = {x, y, int32_t(int64_t(x) + std::max(width, 0)), int32_t(int64_t(y) + std::max(height, 0))};
    record->serial = nextSerial_++;
    record->z = nextZ_++;
    ResizeSurface(*record);
    if (!record->dc) return nullptr;
    // Moving the unique_ptr into the table leaves the record itself in place, so this reference
    // stays valid.
    WindowRecord& stored = *record;
    windows_[Key(handle)] = std::move(record);
    BindWindowToThread(handle, GetCurrentThreadId());
    WatchThreadQueue(QueueOf(std::this_thread::get_id()));
    // The window is already in the table and bound to its thread when the backend sees it; a
    // refusal undoes both steps and sends no message.
    if (!NativeCreate(stored)) {
        UnbindWindow(handle);
        windows_.erase(Key(handle));
        return nullptr;
    }
    CreateStruct create;
    create.createParams = createParams;
    create.instance = instance;
    create.menu = menu;
    create.parent = parent;
    create.x = stored.rect.left;
    create.y = stored.rect.top;
    create.width = stored.rect.Width();
    create.height = stored.rect.Height();
    create.style = style;
    // Title and class name are the caller's own pointers, good only during this call; a procedure
    // that needs them later must copy them.
    create.title = title;
    create.className = className;
    create.exStyle = exStyle;
    // From here the window's procedure runs and may use or destroy the window, hence the IsWindow
    // checks after the sends.
    lock.unlock();

    if (SendMessage(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == 0) {
        // Refused before creation: only the final message.
        if (IsWindow(handle)) {
            SendMessage(handle, WM_NCDESTROY, 0, 0);
            FinishDestroy(handle);
        }
        return nullptr;
    }
    if (!IsWindow(handle)) return nullptr;
    // WM_NCCREATE has been accepted by now, so a refusal takes the full path of DestroyWindow,
    // including WM_DESTROY.
    if (SendMessage(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    lock.lock();
    WindowRecord* created = Find(handle);
    if (!created) return nullptr;
    // Until this is set, AfterGeometryChange sends nothing. Moves made while WM_CREATE is handled
    // stay silent, and the call below reports the final size and position once.
    created->created = true;
    lock.unlock();
    AfterGeometryChange(handle, true, true);
    if ((style & WS_VISIBLE) && IsWindow(handle)) ShowWindow(handle, child ? SW_SHOWNA : SW_SHOW);
    return IsWindow(handle) ? handle : nullptr;
}

bool WindowBackend::DestroyWindow(WindowHandle window) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return false;
    // A handler of WM_DESTROY may call DestroyWindow on its own window again; this ends the second
    // call without repeating messages.
    if (record->destroying) return true;
    // Owned top-level windows go first, before the owner hears of its end.
    std::vector<WindowHandle> owned;
    // Handles are gathered first because destroying a window erases from windows_, which would
    // upset this loop.
    for (auto& [key, other] : windows_)
        if (other->parent == window && !(other->style & WS_CHILD)) owned.push_back(other->handle);
    lock.unlock();
    for (WindowHandle w : owned) DestroyWindow(w);
    lock.lock();
    // The procedures of the owned windows ran without the lock and may have ended this window too.
    // The result is then true if its destruction is under way, false if it is gone.
    record = Find(window);
    if (!record || record->destroying) return record != nullptr;
    record->visible = false;
    NativeChanged(*record);
    bool wasActive = active_ == window;
    // Capture is released as well when a child, at any depth, of this top-level window holds it.
    bool hadCapture = capture_ && (capture_ == window || TopLevelOf(capture_) == window);
    lock.unlock();
    if (hadCapture) ReleaseCapture();
    if (wasActive) {
        lock.lock();
        // Cleared before the message, so a handler that asks for the active window no longer gets
        // this one.
        active_ = nullptr;
        lock.unlock();
        SendMessage(window, WM_ACTIVATE, WA_INACTIVE, 0);
    }
    DestroyTree(window);
    return true;
}

// For a window A with a child B the order is WM_DESTROY to A, WM_DESTROY to B, WM_NCDESTROY to B,
// WM_NCDESTROY to A.
void WindowBackend::DestroyTree(WindowHandle window) {
    {
        Lock lock(lock_);
        WindowRecord* record = Find(window);
        if (!record || record->destroying) return;
        // Set before the first message: it stops a second destruction, and HitTest and ShowWindow
        // pass the window over from now on.
        record->destroying = true;
        if (focus_ == window) focus_ = nullptr;
    }
    SendMessage(window, WM_DESTROY, 0, 0);
    std::vector<WindowHandle> children;
    {
        // Children are listed only after WM_DESTROY was handled, so those the handler created or
        // destroyed are accounted for.
        Lock lock(lock_);
        for (auto& [key, other] : windows_)
            if (other->parent == window && (other->style & WS_CHILD)) children.push_back(other->handle);
    }
    for (WindowHandle child : children) DestroyTree(child);
    SendMessage(window, WM_NCDESTROY, 0, 0);
    FinishDestroy(window);
}

void WindowBackend::FinishDestroy(WindowHandle window) {
    Lock lock(lock_);
    if (!Find(window)) return;
    NativeDestroy(window);
    // Every thread's queue is searched, so nothing queued for the window outlives its record.
    for (auto& [thread, queue] : queues_) {
        auto& posted = queue->posted;
        posted.erase(std::remove_if(posted.begin(), posted.end(),
                                    [&](const QueuedMessage& m) { return m.message.window == window; }),
                     posted.end());
        auto& timers = queue->timers;
        timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window; }),
                     timers.end());
        // A sender may be waiting for an answer to this message. Marking it done and waking the
        // sender lets the wait end; the entry is only unlinked here, not deleted.
        for (auto it = queue->sent.begin(); it != queue->sent.end();) {
            if ((*it)->message.window == window) {
                (*it)->done = true;
                Wake(*(*it)->sender);
                it = queue->sent.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Checked again at the end because a handler of the last messages may have given the window
    // capture, focus or activation anew.
    if (capture_ == window) capture_ = nullptr;
    if (focus_ == window) focus_ = nullptr;
    if (active_ == window) active_ = nullptr;
    UnbindWindow(window);
    windows_.erase(Key(window));
}

bool WindowBackend::IsWindow(WindowHandle window) {
    Lock lock(lock_);
    return Find(window) != nullptr;
}

// ---- window data

WindowProcedure WindowBackend::GetWindowProcedure(WindowHandle window) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    return record ? record->procedure : nullptr;
}

WindowProcedure WindowBackend::SetWindowProcedure(WindowHandle window, WindowProcedure procedure) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return nullptr;
    WindowProcedure old = record->procedure;
    record->procedure = procedure;
    return old;
}

intptr_t WindowBackend::GetUserData(WindowHandle window) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    return record ? record->userData : 0;
}

intptr_t WindowBackend::SetUserData(WindowHandle window, intptr_t value) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return 0;
    intptr_t old = record->userData;
    record->userData = value;
    return old;
}

uint32_t WindowBackend::GetStyle(WindowHandle window) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    return record ? record->style | (record->visible ? WS_VISIBLE : 0) | (record->enabled ? 0 : WS_DISABLED) : 0;
}

// For a top-level window this is its owner, so callers that mean a true parent test WS_CHILD
// first, as DefWindowProc does.
WindowHandle WindowBackend::GetParent(WindowHandle window) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    return record ? record->parent : nullptr;
}

std::string WindowBackend::GetClassNameOf(WindowHandle window) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    return record ? record->className : std::string();
}

std::string WindowBackend::GetWindowText(WindowHandle window) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    return record ? record->title : std::string();
}

bool WindowBackend::SetWindowText(WindowHandle window, const char* text) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return false;
    record->title = text ? text : "";
    NativeChanged(*record);
    return true;
}

// ---- visibility, state and geometry

bool WindowBackend::ShowWindow(WindowHandle window, int32_t command) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record || record->destroying) return false;
    bool was = record->visible;
    bool show = command != SW_HIDE;
    bool child = (record->style & WS_CHILD) != 0;
    // Only a real change repaints, restacks and sends WM_SHOWWINDOW. Showing marks the whole
    // client area for erasing and painting and brings the window to the front of the stacking
    // order, even with a command that does not activate.
    if (was != show) {
        record->visible = show;
        if (show) {
            record->update = ClientOf(*record);
            record->erase = true;
            record->z = nextZ_++;
        }
        NativeChanged(*record);
        Wake(QueueOf(record->thread));
        lock.unlock();
        SendMessage(window, WM_SHOWWINDOW, show ? 1 : 0, 0);
        lock.lock();
    }
    // Runs even when visibility did not change, so SW_SHOW on a visible but inactive window still
    // activates it. Children are never activated here.
    if (!child) {
        bool activate = command == SW_SHOW || command == SW_SHOWNORMAL;
        if (show && activate && active_ != window) {
            lock.unlock();
            SetActiveWindow(window);
        } else if (!show && active_ == window) {
            active_ = nullptr;
            lock.unlock();
            SendMessage(window, WM_ACTIVATE, WA_INACTIVE, 0);
        }
    }
    return was;
}

bool WindowBackend::IsWindowVisible(WindowHandle window) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    while (record && record->visible && (record->style & WS_CHILD)) record = Find(record->parent);
    // The climb stops at the first hidden window, so a visible child of a hidden parent counts as
    // hidden. The owner of a top-level window plays no part.
    return record && record->visible;
}

bool WindowBackend::EnableWindow(WindowHandle window, bool enable) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return false;
    bool wasDisabled = !record->enabled;
    if (record->enabled == enable) return wasDisabled;
    record->enabled = enable;
    NativeChanged(*record);
    bool dropCapture = !enable && capture_ == window;
    // Disabling a top-level window also takes the focus from a child inside it.
    if (!enable && focus_ && (focus_ == window || TopLevelOf(focus_) == window)) focus_ = nullptr;
    lock.unlock();
    if (dropCapture) ReleaseCapture();
    SendMessage(window, WM_ENABLE, enable ? 1 : 0, 0);
    return wasDisabled;
}

bool WindowBackend::IsWindowEnabled(WindowHandle window) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    return record && record->enabled;
}

bool WindowBackend::SetWindowPos(WindowHandle window, WindowHandle, int32_t x, int32_t y, int32_t width, int32_t height,
                                 uint32_t flags) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return false;
    // Starting from the current rectangle lets each flag keep its half. With (10, 10, 110, 60),
    // SWP_NOMOVE and a size of 200 by 80, the result is (10, 10, 210, 90). The insertAfter
    // argument is not used.
    Rect rect = record->rect;
    if (!(flags & SWP_NOMOVE)) rect = {x, y, x + rect.Width(), y + rect.Height()};
    if (!(flags & SWP_NOSIZE))
        rect.right = int32_t(int64_t(rect.left) + std::max(width, 0)),
        rect.bottom = int32_t(int64_t(rect.top) + std::max(height, 0));
    Rect oldFrame = record->frame;
    if (flags & SWP_FRAMECHANGED) record->frame = FrameFor(record->style, (record->style & WS_CHILD) != 0);
    bool moved = rect.left != record->rect.left || rect.top != record->rect.top;
    // A new frame alters the client area even when the outer size stays, so it counts as a resize.
    // Rect is four 32-bit integers without padding, which makes the byte comparison exact.
    bool sized = rect.Width() != record->rect.Width() || rect.Height() != record->rect.Height() ||
                 std::memcmp(&oldFrame, &record->frame, sizeof(Rect)) != 0;
    record->rect = rect;
    if (sized) {
        ResizeSurface(*record);
        record->update = ClientOf(*record);
        record->erase = true;
        Wake(QueueOf(record->thread));
    }
    if (moved || sized) NativeChanged(*record);
    lock.unlock();
    AfterGeometryChange(window, moved, sized);
    if (flags & SWP_SHOWWINDOW) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
    return true;
}

bool WindowBackend::MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height, bool) {
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The rectangle comes from the screen, so unlike SetWindowPos this does not report it back through
// NativeChanged. One that equals the stored rectangle does nothing.
void WindowBackend::MovedByUser(WindowHandle window, Rect rect) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return;
    bool moved = rect.left != record->rect.left || rect.top != record->rect.top;
    bool sized = rect.Width() != record->rect.Width() || rect.Height() != record->rect.Height();
    if (!moved && !sized) return;
    record->rect = rect;
    if (sized) {
        ResizeSurface(*record);
        // InvalidateRect takes lock_ again, which works because the mutex is recursive.
        InvalidateRect(window, nullptr, true);
    }
    lock.unlock();
    AfterGeometryChange(window, moved, sized);
}

void WindowBackend::AfterGeometryChange(WindowHandle window, bool moved, bool sized) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record || !record->created) return;
    Rect client = ClientOf(*record);
    // WM_MOVE carries the client area's corner, for a child relative to its parent's client area;
    // that is why ClientOrigin, which gives screen coordinates, is not used.
    Point origin{record->rect.left + record->frame.left, record->rect.top + record->frame.top};
    lock.unlock();
    // WM_SIZE goes before WM_MOVE. A client of 632 by 452 is packed as 0x01C40278, height in the
    // upper half.
    if (sized) SendMessage(window, WM_SIZE, SIZE_RESTORED, MakeLParam(client.right, client.bottom));
    if (moved) SendMessage(window, WM_MOVE, 0, MakeLParam(origin.x, origin.y));
}

bool WindowBackend::GetWindowRect(WindowHandle window, Rect* rect) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record || !rect) return false;
    *rect = record->rect;
    if (record->style & WS_CHILD) {
        if (WindowRecord* parent = Find(record->parent)) {
            // The parent's client origin is added, not the window's own, since the result is the
            // outer rectangle with the frame included.
            Point origin = ClientOrigin(*parent);
            *rect = {rect->left + origin.x, rect->top + origin.y, rect->right + origin.x, rect->bottom + origin.y};
        }
    }
    return true;
}

bool WindowBackend::GetClientRect(WindowHandle window, Rect* rect) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record || !rect) return false;
    *rect = ClientOf(*record);
    return true;
}

bool WindowBackend::ScreenToClient(WindowHandle window, Point* point) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record || !point) return false;
    Point origin = ClientOrigin(*record);
    point->x -= origin.x;
    point->y -= origin.y;
    return true;
}

bool WindowBackend::ClientToScreen(WindowHandle window, Point* point) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record || !point) return false;
    Point origin = ClientOrigin(*record);
    point->x += origin.x;
    point->y += origin.y;
    return true;
}

WindowHandle WindowBackend::WindowFromPoint(Point point) {
    Lock lock(lock_);
    return HitTest(point, nullptr);
}

int32_t WindowBackend::GetScreenWidth() { return ScreenWidth(); }
int32_t WindowBackend::GetScreenHeight() { return ScreenHeight(); }

// ---- painting

bool WindowBackend::InvalidateRect(WindowHandle window, const Rect* rect, bool erase) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return false;
    Rect client = ClientOf(*record);
    Rect area = rect ? Intersect(*rect, client) : client;
    // An area wholly outside the client succeeds without waking the thread.
    if (area.Empty()) return true;
    record->update = Union(record->update, area);
    // Erasing sticks: a later call without it does not cancel an earlier request.
    record->erase = record->erase || erase;
    Wake(QueueOf(record->thread));
    return true;
}

bool WindowBackend::ValidateRect(WindowHandle window, const Rect* rect) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return false;
    // The update area is one rectangle: validating a part that covers it clears it.
    if (!rect || (rect->left <= record->update.left && rect->top <= record->update.top &&
                  rect->right >= record->update.right && rect->bottom >= record->update.bottom)) {
        // Otherwise nothing changes: with (0, 0, 60, 60) pending, validating (0, 0, 60, 30) leaves
        // all of it to be painted.
        record->update = {};
        record->erase = false;
    }
    return true;
}

bool WindowBackend::GetUpdateRect(WindowHandle window, Rect* rect) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return false;
    if (rect) *rect = record->update;
    return !record->update.Empty();
}

bool WindowBackend::UpdateWindow(WindowHandle window) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return false;
    // The area is not cleared here. That is left to BeginPaint or ValidateRect, so a handler that
    // calls neither leaves the paint pending.
    bool due = !record->update.Empty() && record->visible;
    lock.unlock();
    if (due) SendMessage(window, WM_PAINT, 0, 0);
    return true;
}

DeviceContext* WindowBackend::BeginPaint(WindowHandle window, PaintStruct* paint) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record || !paint) return nullptr;
    paint->paint = record->update;
    paint->erase = false;
    bool erase = record->erase;
    // Cleared before any message goes out, so an area invalidated during erasing or painting is
    // kept and leads to another paint.
    record->update = {};
    record->erase = false;
    // The update area is empty by now, so EraseBackground takes its limits from this copy.
    record->painting = paint->paint;
    if (erase) {
        lock.unlock();
        LRESULT erased = SendMessage(window, WM_ERASEBKGND, 0, 0);
        lock.lock();
        // The erase handler may have destroyed the window, or resized it and so replaced its
        // context; dc is read only after this lookup.
        record = Find(window);
        if (!record) return nullptr;
        // An answer of 0 means that nothing erased the background, which leaves it to the painting
        // code.
        paint->erase = erased == 0;
    }
    paint->dc = record->dc.get();
    return paint->dc;
}

bool WindowBackend::EndPaint(WindowHandle window, const PaintStruct* paint) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record || !paint) return false;
    record->painting = {};
    NativePainted(window, paint->paint);
    return true;
}

bool WindowBackend::EraseBackground(WindowHandle window) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record || record->background == NO_BACKGROUND || !record->bitmap) return false;
    const BitmapInfoHeader& h = record->bitmap->Header();
    // The header's height is negative, so it is negated to get the number of rows.
    Rect all{0, 0, h.width, -h.height};
    // Outside a BeginPaint, or when its area was empty, the whole surface is filled. Clipping
    // keeps the writes below inside the bitmap, which can be smaller than the client area.
    Rect area = record->painting.Empty() ? all : Intersect(record->painting, all);
    // One 32-bit value per pixel, rows from the top: in a surface 632 wide, x 5 in row 2 is
    // element 1269.
    uint32_t* pixels = reinterpret_cast<uint32_t*>(record->bitmap->Bits());
    for (int32_t y = area.top; y < area.bottom; ++y)
        std::fill(pixels + size_t(y) * size_t(h.width) + area.left, pixels + size_t(y) * size_t(h.width) + area.right,
                  record->background);
    return true;
}

MemoryDeviceContext* WindowBackend::GetWindowSurface(WindowHandle window) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    return record ? record->dc.get() : nullptr;
}

// ---- default handling and the current backend

LRESULT DefWindowProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    WindowBackend& backend = GetWindowBackend();
    switch (message) {
        case WM_NCCREATE:
            // Nonzero lets creation go on. WM_CREATE needs no case, since the default 0 is not the
            // -1 that refuses.
            return 1;
        case WM_CLOSE:
            backend.DestroyWindow(window);
            return 0;
        case WM_PAINT: {
            PaintStruct paint;
            // The empty pair clears the update area; without it the same WM_PAINT would stay due.
            if (backend.BeginPaint(window, &paint)) backend.EndPaint(window, &paint);
            return 0;
        }
        case WM_ERASEBKGND:
            return backend.EraseBackground(window) ? 1 : 0;
        case WM_ACTIVATE:
            // An activated window takes the focus unless one of its children has it.
            if (LowWord(wParam) != WA_INACTIVE) {
                // Climbs from the focus window through its parents. Reaching this window means
                // that it or a child already has the focus; with no focus at all the climb ends at
                // null and the window takes it.
                WindowHandle focus = backend.GetFocus();
                WindowHandle f = focus;
                while (f && f != window && (backend.GetStyle(f) & WS_CHILD)) f = backend.GetParent(f);
                if (f != window) backend.SetFocus(window);
            }
            return 0;
        case WM_MOUSEWHEEL:
        case WM_SETCURSOR:
            // A child passes these on to its parent.
            if (backend.GetStyle(window) & WS_CHILD) {
                WindowHandle parent = backend.GetParent(window);
                // Each parent that also ends up here passes the message on, up to the first
                // procedure that handles it or the top-level window, and the answer travels back
                // down.
                if (parent) return backend.SendMessage(parent, message, wParam, lParam);
            }
            return 0;
        default:
            return 0;
    }
}

WindowBackend& GetWindowBackend() {
    WindowBackend* current = g_current.load();
    if (current) return *current;
    // Built only when first needed and not stored in g_current, so setting null leads back to this
    // same object. Each backend has its own window table, so handles do not carry over when the
    // current one is switched.
    static HeadlessWindowBackend builtIn;
    return builtIn;
}

void SetWindowBackend(WindowBackend* backend) { g_current.store(backend); }

}  // namespace platform
