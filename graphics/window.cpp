/*
 * Ties a native window to an EWindow object and routes its messages. The window's user data holds
 * the object pointer; SharedWindowProc looks it up and calls WindowProc, which offers the message
 * to the hook, then to the interface, and falls back to the default procedure when no interface is
 * set. m_lock guards the hook and interface pointers and is recursive, so callbacks made under it
 * can call the setters again on the same thread.
 */
#include "graphics/window.h"

#include "graphics/window_interface.h"

using platform::GetWindowBackend;
using platform::LPARAM;
using platform::LRESULT;
using platform::WindowHandle;
using platform::WPARAM;

EWindow::EWindow(EWindowInterface* windowInterface) {
    if (windowInterface) SetInterface(windowInterface);
}

// Does not destroy the native window. The interface and hook are told and dropped first, under the
// lock, then a window that still exists is disconnected from the object.
EWindow::~EWindow() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_interface) m_interface->Detach(this);
        m_interface = nullptr;
        if (m_hook) m_hook->OnWindowDestroy(this);
        m_hook = nullptr;
    }
    if (m_hWnd && GetWindowBackend().IsWindow(m_hWnd)) {
        // The window outlives this object: its messages must no longer find it.
        if (GetWindowBackend().GetUserData(m_hWnd) == reinterpret_cast<intptr_t>(this))
            GetWindowBackend().SetUserData(m_hWnd, 0);
        // With DefWindowProc as the previous procedure, SharedWindowProc can stay in place: once
        // the user data is 0 it passes every message there itself.
        if (m_previousProc != platform::DefWindowProc) GetWindowBackend().SetWindowProcedure(m_hWnd, m_previousProc);
    }
}

void EWindow::SetInterface(EWindowInterface* windowInterface) {
    // An interface serves one window: the window it served before lets it go.
    if (windowInterface) {
        EWindow* other = windowInterface->GetWindow();
        if (other && other != this && other->GetInterface() == windowInterface) other->SetInterface(nullptr);
    }
    // Locked only after the other window has let go, so this call does not itself hold both
    // windows' locks at once.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Setting the same interface again causes no Detach and Attach pair.
    if (m_interface == windowInterface) return;
    if (m_interface) m_interface->Detach(this);
    m_interface = windowInterface;
    if (m_interface) m_interface->Attach(this);
}

EWindowInterface* EWindow::GetInterface() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_interface;
}

void EWindow::SetHook(EWindowHook* hook) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_hook = hook;
}

// The hook and PreTranslateMessage get the record by pointer, so changes they make to message,
// wParam or lParam reach the later steps. Either one ends the message with result 0 by returning
// true.
LRESULT EWindow::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    platform::Message record;
    record.window = m_hWnd;
    record.message = message;
    record.wParam = wParam;
    record.lParam = lParam;
    if (m_hook && m_hook->Filter(&record)) return 0;
    EWindowInterface* windowInterface = m_interface;
    if (!windowInterface) {
        lock.unlock();
        return DefaultWindowProc(record.message, record.wParam, record.lParam);
    }
    if (windowInterface->PreTranslateMessage(&record)) return 0;
    // Released before the handler runs, so a long one does not keep other threads waiting in
    // GetInterface or SetHook.
    lock.unlock();
    return windowInterface->WindowProc(this, record.message, record.wParam, record.lParam);
}

LRESULT EWindow::DefaultWindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    return platform::CallWindowProc(m_previousProc, m_hWnd, message, wParam, lParam);
}

ResultCode EWindow::Create(const char* className, const char* title, uint32_t style, uint32_t exStyle, int32_t x,
                           int32_t y, int32_t width, int32_t height, WindowHandle parent, intptr_t menu,
                           void* instance) {
    platform::WindowBackend& backend = GetWindowBackend();
    // Passing this as the creation parameter lets SharedWindowProc connect the object at
    // WM_NCCREATE, before this call returns.
    m_hWnd =
        backend.CreateWindowEx(exStyle, className, title, style, x, y, width, height, parent, menu, instance, this);
    if (!m_hWnd) return ResultText("ウィンドウの作成に失敗しました。");
    // For a class registered with another procedure, these two calls make the connection; messages
    // sent during creation went to that procedure instead.
    backend.SetUserData(m_hWnd, reinterpret_cast<intptr_t>(this));
    backend.SetWindowProcedure(m_hWnd, SharedWindowProc);
    return 0;
}

ResultCode EWindow::Destroy() {
    if (!GetWindowBackend().DestroyWindow(m_hWnd)) return ResultText("ウィンドウの破棄に失敗しました。");
    // Cleared only after success: messages that arrive during DestroyWindow still need the handle
    // to match in SharedWindowProc, and a failed call keeps the window usable.
    m_hWnd = nullptr;
    return 0;
}

LRESULT EWindow::SharedWindowProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    platform::WindowBackend& backend = GetWindowBackend();
    EWindow* object;
    if (message == platform::WM_NCCREATE) {
        // The creation parameter must be an EWindow pointer or null for windows of classes that
        // use this procedure, as it is cast unchecked.
        auto* create = reinterpret_cast<const platform::CreateStruct*>(lParam);
        object = create ? static_cast<EWindow*>(create->createParams) : nullptr;
        backend.SetUserData(window, reinterpret_cast<intptr_t>(object));
        // CreateWindowEx has not returned yet, so the handle is stored here; otherwise the test
        // below would send the creation messages to DefWindowProc.
        if (object) object->m_hWnd = window;
    } else {
        object = reinterpret_cast<EWindow*>(backend.GetUserData(window));
    }
    // Covers messages that come before WM_NCCREATE, while the user data is still 0, and objects
    // that now hold a different handle.
    if (!object || object->m_hWnd != window) return platform::DefWindowProc(window, message, wParam, lParam);
    return object->WindowProc(message, wParam, lParam);
}

uint16_t EWindow::RegisterWindowClass(const platform::WindowClass& windowClass) {
    // Works on a copy, so the caller's structure keeps its own procedure, which is ignored here.
    platform::WindowClass copy = windowClass;
    copy.procedure = SharedWindowProc;
    copy.windowExtraBytes = 4;
    return GetWindowBackend().RegisterClass(copy);
}

bool EWindow::SetWindowPos(WindowHandle insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                           uint32_t flags) {
    return GetWindowBackend().SetWindowPos(m_hWnd, insertAfter, x, y, width, height, flags);
}
bool EWindow::GetWindowRect(platform::Rect* rect) { return GetWindowBackend().GetWindowRect(m_hWnd, rect); }
bool EWindow::GetClientRect(platform::Rect* rect) { return GetWindowBackend().GetClientRect(m_hWnd, rect); }
platform::DeviceContext* EWindow::BeginPaint(platform::PaintStruct* paint) {
    return GetWindowBackend().BeginPaint(m_hWnd, paint);
}
bool EWindow::EndPaint(const platform::PaintStruct* paint) { return GetWindowBackend().EndPaint(m_hWnd, paint); }
bool EWindow::InvalidateRect(const platform::Rect* rect, bool erase) {
    return GetWindowBackend().InvalidateRect(m_hWnd, rect, erase);
}
bool EWindow::ShowWindow(int32_t command) { return GetWindowBackend().ShowWindow(m_hWnd, command); }
bool EWindow::ScreenToClient(platform::Point* point) { return GetWindowBackend().ScreenToClient(m_hWnd, point); }
uintptr_t EWindow::SetTimer(uintptr_t id, uint32_t elapse) { return GetWindowBackend().SetTimer(m_hWnd, id, elapse); }

namespace {

// The game window class, there before the program's main function runs.
const uint16_t g_gameWindowClass = [] {
    // Runs during static initialization, so GetWindowBackend must already work before main.
    platform::WindowClass windowClass;
    windowClass.style = platform::CS_NOCLOSE;
    windowClass.background = platform::BLACK_BACKGROUND;
    windowClass.className = kGameWindowClassName;
    return EWindow::RegisterWindowClass(windowClass);
}();

}  // namespace

// Static initializers in other source files may run earlier and would read 0 here.
uint16_t GameWindowClassAtom() { return g_gameWindowClass; }
