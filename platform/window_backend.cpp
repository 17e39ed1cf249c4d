#include "platform/window_backend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/codepage.h"
#include "platform/wave_out_clock.h"
#include "platform/window_backend_headless.h"

namespace platform {

namespace {

using Lock = std::unique_lock<std::recursive_mutex>;

// Window classes of the process, shared by every backend. Names compare without regard to the
// case of ASCII letters.
struct ClassEntry {
    WindowClass info;
    std::string name;
    std::string menuName;
    uint16_t atom = 0;
};

struct ClassTable {
    std::mutex mutex;
    std::map<std::string, ClassEntry> entries;
    uint16_t nextAtom = 0xC000;
};

ClassTable& Classes() {
    static ClassTable table;
    return table;
}

std::string ClassKey(const char* name) {
    std::string key(name ? name : "");
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return key;
}

uintptr_t Key(WindowHandle window) { return reinterpret_cast<uintptr_t>(window); }

Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return r.Empty() ? Rect{} : r;
}

Rect Union(const Rect& a, const Rect& b) {
    if (a.Empty()) return b;
    if (b.Empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

bool IsButtonDown(uint32_t message) {
    return message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDOWN ||
           message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDOWN || message == WM_MBUTTONDBLCLK;
}

uint32_t ButtonKey(uint32_t message) {
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
            return VK_LBUTTON;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_RBUTTONDBLCLK:
            return VK_RBUTTON;
        default:
            return VK_MBUTTON;
    }
}

// (0, 0, client width, client height) of a window record; never negative.
template <class Record>
Rect ClientOf(const Record& record) {
    return {0, 0, std::max(record.rect.Width() - record.frame.left - record.frame.right, 0),
            std::max(record.rect.Height() - record.frame.top - record.frame.bottom, 0)};
}

// Largest side of a window's client surface; bigger windows keep a surface of this size.
constexpr int32_t kMaxSurfaceSide = 16384;

std::atomic<WindowBackend*> g_current{nullptr};

}  // namespace

// Wakes a thread's loops when the library's threads post to its thread queue. The backend may
// go while a post is under way: it detaches the waker first, and a detached waker does nothing.
class WindowBackend::QueueWaker : public ThreadQueueWaker {
  public:
    QueueWaker(WindowBackend* backend, ThreadQueue* queue) : backend_(backend), queue_(queue) {}
    void OnThreadQueuePosted() override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!backend_) return;
        Lock lock(backend_->lock_);
        backend_->Wake(*queue_);
    }
    void Detach() {
        std::lock_guard<std::mutex> guard(mutex_);
        backend_ = nullptr;
    }

  private:
    std::mutex mutex_;
    WindowBackend* backend_;
    ThreadQueue* queue_;
};

WindowBackend::WindowBackend() = default;

WindowBackend::~WindowBackend() {
    if (g_current.load() == this) g_current.store(nullptr);
    DetachThreadQueueWakers();
}

void WindowBackend::DetachThreadQueueWakers() {
    // Without the lock: a waker under way holds its own lock and then waits for this one.
    std::vector<std::pair<uint32_t, std::shared_ptr<QueueWaker>>> wakers;
    {
        Lock lock(lock_);
        for (auto& [thread, queue] : queues_)
            if (queue->waker) wakers.emplace_back(queue->threadId, std::move(queue->waker));
    }
    for (auto& [threadId, waker] : wakers) {
        RemoveThreadQueueWaker(threadId, waker.get());
        waker->Detach();
    }
}

void WindowBackend::WatchThreadQueue(ThreadQueue& queue) {
    if (queue.waker) return;
    queue.threadId = GetCurrentThreadId();
    queue.waker = std::make_shared<QueueWaker>(this, &queue);
    AddThreadQueueWaker(queue.threadId, queue.waker);
}

// ---- classes

uint16_t WindowBackend::RegisterClass(const WindowClass& windowClass) {
    if (!windowClass.className || !*windowClass.className || !windowClass.procedure) return 0;
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> guard(table.mutex);
    std::string key = ClassKey(windowClass.className);
    if (table.entries.count(key) || table.nextAtom == 0xFFFF) return 0;
    ClassEntry& entry = table.entries[key];
    entry.info = windowClass;
    entry.name = windowClass.className;
    entry.menuName = windowClass.menuName ? windowClass.menuName : "";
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
    if (windowClass) *windowClass = it->second.info;
    return true;
}

// ---- window table

WindowBackend::WindowRecord* WindowBackend::Find(WindowHandle window) {
    auto it = windows_.find(Key(window));
    return it == windows_.end() ? nullptr : it->second.get();
}

WindowBackend::ThreadQueue& WindowBackend::QueueOf(std::thread::id thread) {
    std::unique_ptr<ThreadQueue>& queue = queues_[thread];
    if (!queue) queue = std::make_unique<ThreadQueue>();
    return *queue;
}

uint64_t WindowBackend::Now64() {
    uint32_t now = Now();
    if (now < clockLast_) clockHigh_ += uint64_t(1) << 32;
    clockLast_ = now;
    return clockHigh_ | now;
}

void WindowBackend::RebaseClock(const std::function<void()>& change) {
    Lock lock(lock_);
    uint64_t before = Now64();
    change();
    clockHigh_ = 0;
    clockLast_ = Now();
    uint64_t after = clockLast_;
    for (auto& [thread, queue] : queues_)
        for (Timer& t : queue->timers) t.due = t.due >= before ? after + (t.due - before) : after;
    for (auto& [thread, queue] : queues_) Wake(*queue);
}

void WindowBackend::WakeAll() {
    Lock lock(lock_);
    for (auto& [thread, queue] : queues_) Wake(*queue);
}

Rect WindowBackend::FrameFor(uint32_t style, bool child) {
    if ((style & WS_CAPTION) == WS_CAPTION && !child) return {4, 24, 4, 4};
    if (style & (WS_BORDER | WS_THICKFRAME)) return {1, 1, 1, 1};
    return {};
}

void WindowBackend::ResizeSurface(WindowRecord& record) {
    Rect client = ClientOf(record);
    int32_t width = std::clamp(client.right, 1, kMaxSurfaceSide);
    int32_t height = std::clamp(client.bottom, 1, kMaxSurfaceSide);
    if (record.bitmap && record.bitmap->Header().width == width && -record.bitmap->Header().height == height) return;
    BitmapInfo info;
    info.header.width = width;
    info.header.height = -height;
    info.header.bitCount = 32;
    std::unique_ptr<Bitmap> bitmap = Bitmap::CreateDibSection(info);
    auto dc = std::make_unique<MemoryDeviceContext>(1, 1);
    if (!bitmap) return;
    dc->SelectBitmap(bitmap.get());
    if (record.dc) dc->BitBlt(0, 0, width, height, *record.dc, 0, 0);
    record.dc = std::move(dc);
    record.bitmap = std::move(bitmap);
}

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

WindowHandle WindowBackend::TopLevelOf(WindowHandle window) {
    WindowRecord* record = Find(window);
    while (record && (record->style & WS_CHILD)) {
        WindowRecord* parent = Find(record->parent);
        if (!parent) break;
        record = parent;
    }
    return record ? record->handle : nullptr;
}

WindowHandle WindowBackend::HitTest(Point screen, WindowHandle parent) {
    WindowRecord* best = nullptr;
    for (auto& [key, record] : windows_) {
        bool child = (record->style & WS_CHILD) != 0;
        if (!record->visible || record->destroying) continue;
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
    if (!GetClassInfo(className, &info)) return nullptr;
    Lock lock(lock_);
    bool child = (style & WS_CHILD) != 0;
    if ((child && !parent) || (parent && !Find(parent))) return nullptr;
    auto record = std::make_unique<WindowRecord>();
    WindowHandle handle = reinterpret_cast<WindowHandle>(nextHandle_);
    nextHandle_ += 4;
    record->handle = handle;
    record->className = info.className;
    record->classStyle = info.style;
    record->cursor = info.cursor;
    record->background = info.background;
    record->title = title ? title : "";
    record->style = style & ~WS_VISIBLE;
    record->exStyle = exStyle;
    record->parent = parent;
    record->thread = std::this_thread::get_id();
    record->procedure = info.procedure;
    record->enabled = !(style & WS_DISABLED);
    record->frame = FrameFor(style, child);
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
    WindowRecord& stored = *record;
    windows_[Key(handle)] = std::move(record);
    BindWindowToThread(handle, GetCurrentThreadId());
    WatchThreadQueue(QueueOf(std::this_thread::get_id()));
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
    create.title = title;
    create.className = className;
    create.exStyle = exStyle;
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
    if (SendMessage(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    lock.lock();
    WindowRecord* created = Find(handle);
    if (!created) return nullptr;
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
    if (record->destroying) return true;
    // Owned top-level windows go first, before the owner hears of its end.
    std::vector<WindowHandle> owned;
    for (auto& [key, other] : windows_)
        if (other->parent == window && !(other->style & WS_CHILD)) owned.push_back(other->handle);
    lock.unlock();
    for (WindowHandle w : owned) DestroyWindow(w);
    lock.lock();
    record = Find(window);
    if (!record || record->destroying) return record != nullptr;
    record->visible = false;
    NativeChanged(*record);
    bool wasActive = active_ == window;
    bool hadCapture = capture_ && (capture_ == window || TopLevelOf(capture_) == window);
    lock.unlock();
    if (hadCapture) ReleaseCapture();
    if (wasActive) {
        lock.lock();
        active_ = nullptr;
        lock.unlock();
        SendMessage(window, WM_ACTIVATE, WA_INACTIVE, 0);
    }
    DestroyTree(window);
    return true;
}

void WindowBackend::DestroyTree(WindowHandle window) {
    {
        Lock lock(lock_);
        WindowRecord* record = Find(window);
        if (!record || record->destroying) return;
        record->destroying = true;
        if (focus_ == window) focus_ = nullptr;
    }
    SendMessage(window, WM_DESTROY, 0, 0);
    std::vector<WindowHandle> children;
    {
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
    for (auto& [thread, queue] : queues_) {
        auto& posted = queue->posted;
        posted.erase(std::remove_if(posted.begin(), posted.end(),
                                    [&](const QueuedMessage& m) { return m.message.window == window; }),
                     posted.end());
        auto& timers = queue->timers;
        timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window; }),
                     timers.end());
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
    Rect rect = record->rect;
    if (!(flags & SWP_NOMOVE)) rect = {x, y, x + rect.Width(), y + rect.Height()};
    if (!(flags & SWP_NOSIZE))
        rect.right = int32_t(int64_t(rect.left) + std::max(width, 0)),
        rect.bottom = int32_t(int64_t(rect.top) + std::max(height, 0));
    Rect oldFrame = record->frame;
    if (flags & SWP_FRAMECHANGED) record->frame = FrameFor(record->style, (record->style & WS_CHILD) != 0);
    bool moved = rect.left != record->rect.left || rect.top != record->rect.top;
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
    Point origin{record->rect.left + record->frame.left, record->rect.top + record->frame.top};
    lock.unlock();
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
    if (area.Empty()) return true;
    record->update = Union(record->update, area);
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
    record->update = {};
    record->erase = false;
    record->painting = paint->paint;
    if (erase) {
        lock.unlock();
        LRESULT erased = SendMessage(window, WM_ERASEBKGND, 0, 0);
        lock.lock();
        record = Find(window);
        if (!record) return nullptr;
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
    Rect all{0, 0, h.width, -h.height};
    Rect area = record->painting.Empty() ? all : Intersect(record->painting, all);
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

// ---- timers

uintptr_t WindowBackend::SetTimer(WindowHandle window, uintptr_t id, uint32_t elapse) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record || id == 0) return 0;
    elapse = std::max<uint32_t>(elapse, 1);
    ThreadQueue& queue = QueueOf(record->thread);
    uint64_t due = Now64() + elapse;
    for (Timer& t : queue.timers)
        if (t.window == window && t.id == id) {
            t.elapse = elapse;
            t.due = due;
            Wake(queue);
            return id;
        }
    queue.timers.push_back({window, id, elapse, due});
    Wake(queue);
    return id;
}

bool WindowBackend::KillTimer(WindowHandle window, uintptr_t id) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return false;
    auto& timers = QueueOf(record->thread).timers;
    auto it =
        std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == timers.end()) return false;
    timers.erase(it);
    return true;
}

// ---- capture, focus, activation, keys

WindowHandle WindowBackend::SetCapture(WindowHandle window) {
    Lock lock(lock_);
    WindowHandle old = capture_;
    if (!Find(window)) return old;
    capture_ = window;
    NativeCaptureChanged(window);
    lock.unlock();
    if (old && old != window) SendMessage(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    return old;
}

bool WindowBackend::ReleaseCapture() {
    Lock lock(lock_);
    WindowHandle old = capture_;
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
    if (window && !Find(window)) return nullptr;
    if (window == old) return old;
    WindowHandle top = TopLevelOf(window);
    if (window && top != active_) {
        lock.unlock();
        SetActiveWindow(top);
        lock.lock();
        old = focus_;
        if (window == old || !Find(window)) return old;
    }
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
    if ((window && !top) || top == old) return old;
    window = top;
    active_ = window;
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
        record->trackLeave = false;
        PostLocked(QueueOf(record->thread), Stamp(window, WM_MOUSELEAVE, 0, 0), {}, false);
        return true;
    }
    record->trackLeave = true;
    return true;
}

int16_t WindowBackend::GetKeyState(uint32_t virtualKey) {
    Lock lock(lock_);
    uint8_t state = keys_[virtualKey & 0xFF];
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
    const Message& last = QueueOf(std::this_thread::get_id()).last;
    return uint32_t(MakeLParam(last.point.x, last.point.y));
}

uint32_t WindowBackend::GetMessageTime() {
    Lock lock(lock_);
    return QueueOf(std::this_thread::get_id()).last.time;
}

// ---- the queue

Message WindowBackend::Stamp(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    Message m;
    m.window = window;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = uint32_t(Now64());
    m.point = cursor_;
    return m;
}

void WindowBackend::PostLocked(ThreadQueue& queue, const Message& message, std::u16string characters, bool input) {
    QueuedMessage q;
    q.message = message;
    q.characters = std::move(characters);
    q.input = input;
    queue.posted.push_back(std::move(q));
    Wake(queue);
}

bool WindowBackend::PostMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    Lock lock(lock_);
    std::thread::id thread = std::this_thread::get_id();
    if (window) {
        WindowRecord* record = Find(window);
        if (!record) return false;
        thread = record->thread;
    }
    PostLocked(QueueOf(thread), Stamp(window, message, wParam, lParam), {}, false);
    return true;
}

LRESULT WindowBackend::SendMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return 0;
    if (record->thread == std::this_thread::get_id()) {
        WindowProcedure procedure = record->procedure;
        lock.unlock();
        return CallWindowProc(procedure, window, message, wParam, lParam);
    }
    ThreadQueue& target = QueueOf(record->thread);
    ThreadQueue& own = QueueOf(std::this_thread::get_id());
    SentMessage sent;
    sent.message = Stamp(window, message, wParam, lParam);
    sent.sender = &own;
    target.sent.push_back(&sent);
    Wake(target);
    // While waiting, messages that other threads send to this one are handled, so that two
    // threads sending to each other do not wait for ever.
    while (!sent.done) {
        if (!own.sent.empty()) {
            SentMessage* incoming = own.sent.front();
            own.sent.pop_front();
            WindowRecord* to = Find(incoming->message.window);
            WindowProcedure procedure = to ? to->procedure : nullptr;
            lock.unlock();
            LRESULT result = to ? CallWindowProc(procedure, incoming->message.window, incoming->message.message,
                                                 incoming->message.wParam, incoming->message.lParam)
                                : 0;
            lock.lock();
            incoming->result = result;
            incoming->done = true;
            Wake(*incoming->sender);
            continue;
        }
        own.wake.wait(lock);
    }
    return sent.result;
}

void WindowBackend::PostQuitMessage(int32_t exitCode) {
    Lock lock(lock_);
    ThreadQueue& queue = QueueOf(std::this_thread::get_id());
    queue.quit = true;
    queue.quitCode = exitCode;
    Wake(queue);
}

bool WindowBackend::TakeMessage(ThreadQueue& queue, Message* message, bool remove, QueuedMessage* full) {
    if (!queue.posted.empty()) {
        *message = queue.posted.front().message;
        if (remove) {
            if (full) *full = std::move(queue.posted.front());
            queue.posted.pop_front();
        }
        return true;
    }
    if (queue.quit) {
        *message = Stamp(nullptr, WM_QUIT, WPARAM(queue.quitCode), 0);
        if (remove) queue.quit = false;
        return true;
    }
    std::thread::id thread = std::this_thread::get_id();
    for (auto& [key, record] : windows_) {
        if (record->thread != thread || record->update.Empty() || record->destroying) continue;
        bool shown = record->visible;
        for (WindowRecord* r = record.get(); shown && r && (r->style & WS_CHILD); r = Find(r->parent))
            shown = r->visible && (!Find(r->parent) || Find(r->parent)->visible);
        if (!shown) continue;
        *message = Stamp(record->handle, WM_PAINT, 0, 0);
        return true;
    }
    uint64_t now = Now64();
    Timer* next = nullptr;
    for (Timer& t : queue.timers)
        if (t.due <= now && (!next || t.due < next->due)) next = &t;
    if (next) {
        *message = Stamp(next->window, WM_TIMER, next->id, 0);
        if (remove) next->due = now + next->elapse;
        return true;
    }
    return false;
}

bool WindowBackend::GetMessage(Message* message) {
    for (;;) {
        // Window procedures run with no lock held, so the lock is taken only to wait.
        if (PeekMessage(message, PM_REMOVE)) return message->message != WM_QUIT;
        Lock lock(lock_);
        ThreadQueue& queue = QueueOf(std::this_thread::get_id());
        Message probe;
        if (!queue.sent.empty() || TakeMessage(queue, &probe, false, nullptr)) continue;
        uint64_t deadline = UINT64_MAX;
        for (const Timer& t : queue.timers) deadline = std::min(deadline, t.due);
        ++queue.waiting;
        Wait(queue, lock, deadline);
        --queue.waiting;
    }
}

bool WindowBackend::PeekMessage(Message* message, uint32_t removeFlags) {
    Lock lock(lock_);
    ThreadQueue& queue = QueueOf(std::this_thread::get_id());
    // Messages sent by other threads are handled here, before anything is taken.
    while (!queue.sent.empty()) {
        SentMessage* incoming = queue.sent.front();
        queue.sent.pop_front();
        WindowRecord* to = Find(incoming->message.window);
        WindowProcedure procedure = to ? to->procedure : nullptr;
        lock.unlock();
        LRESULT result = to ? CallWindowProc(procedure, incoming->message.window, incoming->message.message,
                                             incoming->message.wParam, incoming->message.lParam)
                            : 0;
        lock.lock();
        incoming->result = result;
        incoming->done = true;
        Wake(*incoming->sender);
    }
    // What the library's threads posted to this thread's queue joins the window queue, in order;
    // from now on a post there wakes this thread.
    WatchThreadQueue(queue);
    ThreadMessage posted;
    while (platform::PeekMessage(&posted, true))
        PostLocked(queue, Stamp(posted.window, posted.message, posted.wParam, posted.lParam), {}, false);
    QueuedMessage full;
    bool remove = (removeFlags & PM_REMOVE) != 0;
    if (!TakeMessage(queue, message, remove, &full)) return false;
    if (!remove) return true;
    queue.last = *message;
    queue.lastCharacters = std::move(full.characters);
    if (full.input && !capture_ && Find(message->window)) {
        // The cursor shape is settled before the mouse message is handed out.
        WindowHandle window = message->window;
        uint32_t mouse = message->message;
        lock.unlock();
        SendMessage(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MakeLParam(HTCLIENT, int32_t(mouse)));
    }
    return true;
}

void WindowBackend::Wait(ThreadQueue& queue, std::unique_lock<std::recursive_mutex>& lock, uint64_t deadline) {
    // Posts, sends, posts to the thread queue and advances of the manual clock wake the thread;
    // only timers are waited for by time.
    uint64_t now = Now64();
    uint64_t wait = deadline > now ? deadline - now : 0;
    if (deadline == UINT64_MAX) wait = UINT64_MAX;
    uint32_t threadTimer = 0;
    if (!IsManualClock() && NextThreadTimerDue(&threadTimer)) wait = std::min<uint64_t>(wait, threadTimer);
    if (wait == 0) return;
    if (wait == UINT64_MAX)
        queue.wake.wait(lock);
    else
        queue.wake.wait_for(lock, std::chrono::milliseconds(wait));
}

bool WindowBackend::TranslateMessage(const Message* message) {
    if (!message || message->message != WM_KEYDOWN) return false;
    Lock lock(lock_);
    ThreadQueue& queue = QueueOf(std::this_thread::get_id());
    if (queue.lastCharacters.empty() || queue.last.window != message->window ||
        queue.last.message != message->message || queue.last.lParam != message->lParam)
        return false;
    std::u16string characters = std::move(queue.lastCharacters);
    queue.lastCharacters.clear();
    PostCharacters(queue, message->window, characters, false, message->lParam);
    return true;
}

void WindowBackend::PostCharacters(ThreadQueue& queue, WindowHandle target, std::u16string_view characters, bool ime,
                                   LPARAM lParam) {
    for (size_t i = 0; i < characters.size(); ++i) {
        char16_t unit = characters[i];
        bool pair = unit >= 0xD800 && unit < 0xDC00 && i + 1 < characters.size() && characters[i + 1] >= 0xDC00 &&
                    characters[i + 1] < 0xE000;
        if (pair) {
            uint32_t codePoint = 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(characters[++i]) - 0xDC00);
            PostLocked(queue, Stamp(target, WM_UNICHAR, codePoint, lParam), {}, false);
            continue;
        }
        char bytes[2];
        size_t length = Utf16ToCp932(&unit, 1, bytes);
        if (length == 1 && bytes[0] == kCp932ReplacementByte && unit != u'?') {
            PostLocked(queue, Stamp(target, WM_UNICHAR, unit, lParam), {}, false);
        } else if (ime) {
            WPARAM code = length == 2 ? WPARAM((unsigned char)bytes[0]) << 8 | (unsigned char)bytes[1]
                                      : WPARAM((unsigned char)bytes[0]);
            PostLocked(queue, Stamp(target, WM_IME_CHAR, code, lParam), {}, false);
        } else {
            for (size_t b = 0; b < length; ++b)
                PostLocked(queue, Stamp(target, WM_CHAR, (unsigned char)bytes[b], lParam), {}, false);
        }
    }
}

LRESULT WindowBackend::DispatchMessage(const Message* message) {
    if (!message || !message->window) return 0;
    Lock lock(lock_);
    WindowRecord* record = Find(message->window);
    if (!record) return 0;
    WindowProcedure procedure = record->procedure;
    lock.unlock();
    return CallWindowProc(procedure, message->window, message->message, message->wParam, message->lParam);
}

int32_t WindowBackend::RunMessageLoop() {
    Message message;
    while (GetMessage(&message)) {
        TranslateMessage(&message);
        DispatchMessage(&message);
    }
    return int32_t(message.wParam);
}

// ---- input

uint32_t WindowBackend::MouseKeys() {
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
    CheckMouseLeave(under, screen);
    WindowHandle target = capture_ ? capture_ : under;
    WindowRecord* record = Find(target);
    if (!record || (!record->enabled && !capture_)) return;
    Point origin = ClientOrigin(*record);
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
    if (dblclk && !(record->classStyle & CS_DBLCLKS)) message -= 2;
    if (down) {
        WindowHandle top = TopLevelOf(target);
        if (top != active_) {
            lock.unlock();
            SetActiveWindow(top);
            lock.lock();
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
    WindowHandle target = focus_ ? focus_ : HitTest(screen, nullptr);
    WindowRecord* record = Find(target);
    if (!record || !record->enabled) return;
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
    PostCharacters(QueueOf(record->thread), target, characters, true, 1);
}

void WindowBackend::InputCompositionStart(WindowHandle fallback) {
    Lock lock(lock_);
    WindowHandle target = InputTargetLocked(fallback);
    WindowRecord* record = Find(target);
    if (!record || !record->enabled || record->composition.composing) return;
    record->composition.composing = true;
    record->composition.text.clear();
    record->composition.cursor = 0;
    PostLocked(QueueOf(record->thread), Stamp(target, WM_IME_STARTCOMPOSITION, 0, 0), {}, false);
    NativeCompositionChanged(target);
}

void WindowBackend::InputCompositionText(std::u16string_view text, int32_t cursor, WindowHandle fallback) {
    Lock lock(lock_);
    WindowHandle target = InputTargetLocked(fallback);
    WindowRecord* record = Find(target);
    if (!record || !record->enabled || !record->composition.composing) return;
    record->composition.text = std::u16string(text);
    record->composition.cursor = std::clamp<int32_t>(cursor, 0, int32_t(text.size()));
    NativeCompositionChanged(target);
}

void WindowBackend::InputCompositionEnd(std::u16string_view committed, WindowHandle fallback) {
    Lock lock(lock_);
    WindowHandle target = InputTargetLocked(fallback);
    WindowRecord* record = Find(target);
    if (!record || !record->composition.composing) return;
    record->composition.composing = false;
    record->composition.text.clear();
    record->composition.cursor = 0;
    ThreadQueue& queue = QueueOf(record->thread);
    if (record->enabled) PostCharacters(queue, target, committed, true, 1);
    PostLocked(queue, Stamp(target, WM_IME_ENDCOMPOSITION, 0, 0), {}, false);
    NativeCompositionChanged(target);
}

bool WindowBackend::SetCompositionPoint(WindowHandle window, Point client) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return false;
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
    record->composition.font.lfFaceName[sizeof font.lfFaceName - 1] = 0;
    NativeCompositionChanged(window);
    return true;
}

bool WindowBackend::GetCompositionState(WindowHandle window, CompositionState* state) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return false;
    if (state) *state = record->composition;
    return true;
}

WindowHandle WindowBackend::InputTarget(WindowHandle fallback) {
    Lock lock(lock_);
    return InputTargetLocked(fallback);
}

WindowHandle WindowBackend::InputTargetLocked(WindowHandle fallback) {
    WindowHandle target = focus_ ? focus_ : (Find(fallback) ? fallback : active_);
    return Find(target) ? target : nullptr;
}

void WindowBackend::InputMouseLeft() {
    Lock lock(lock_);
    CheckMouseLeave(nullptr, cursor_);
}

// ---- default handling and the current backend

int32_t WheelNotches::Add(int32_t delta) {
    if ((delta > 0 && rest_ < 0) || (delta < 0 && rest_ > 0)) rest_ = 0;
    int64_t sum = int64_t(rest_) + delta;
    int64_t whole = sum / WHEEL_DELTA * WHEEL_DELTA;
    rest_ = int32_t(sum - whole);
    return int32_t(std::clamp<int64_t>(whole, -32768 / WHEEL_DELTA * WHEEL_DELTA, 32767 / WHEEL_DELTA * WHEEL_DELTA));
}

LRESULT DefWindowProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    WindowBackend& backend = GetWindowBackend();
    switch (message) {
        case WM_NCCREATE:
            return 1;
        case WM_CLOSE:
            backend.DestroyWindow(window);
            return 0;
        case WM_PAINT: {
            PaintStruct paint;
            if (backend.BeginPaint(window, &paint)) backend.EndPaint(window, &paint);
            return 0;
        }
        case WM_ERASEBKGND:
            return backend.EraseBackground(window) ? 1 : 0;
        case WM_ACTIVATE:
            // An activated window takes the focus unless one of its children has it.
            if (LowWord(wParam) != WA_INACTIVE) {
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
    static HeadlessWindowBackend builtIn;
    return builtIn;
}

void SetWindowBackend(WindowBackend* backend) { g_current.store(backend); }

}  // namespace platform
