#pragma once
// A window object: creates a window of the platform's window layer, finds itself again from
// the window's user data in every message, and routes each message through an optional hook
// and the attached window interface before the default handling.
#include <cstdint>
#include <mutex>

#include "platform/window_backend.h"
#include "stdlib/vra_object.h"

class EWindowInterface;
class EWindow;

// Sees every message of a window before anything else does.
class EWindowHook {
  public:
    virtual ~EWindowHook() = default;
    // Nonzero consumes the message: the window procedure then answers 0.
    virtual int Filter(platform::Message* message) = 0;
    // The window object is going away.
    virtual void OnWindowDestroy(EWindow* window) = 0;
};

class EWindow : public VRAObject {
  public:
    // The interface, when given, is attached at once.
    explicit EWindow(EWindowInterface* windowInterface = nullptr);
    // Detaches the interface and tells the hook; leaves the window itself alone, but it no
    // longer leads to this object.
    ~EWindow() override;
    EWindow(const EWindow&) = delete;
    EWindow& operator=(const EWindow&) = delete;

    VRA_DECLARE_CLASS(EWindow, VRAObject)

  public:
    // Handling of one message of the window: hook, interface pre-translation, interface
    // window procedure, default handling.
    virtual platform::LRESULT WindowProc(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam);
    // The procedure the window had before this object took it over.
    virtual platform::LRESULT DefaultWindowProc(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam);
    // 0, or the message text of a failed creation.
    virtual ResultCode Create(const char* className, const char* title, uint32_t style, uint32_t exStyle, int32_t x,
                              int32_t y, int32_t width, int32_t height, platform::WindowHandle parent, intptr_t menu,
                              void* instance);
    // 0, or the message text of a failed destruction.
    virtual ResultCode Destroy();

    // Detaches the old interface and attaches the new one (null: none).
    void SetInterface(EWindowInterface* windowInterface);
    EWindowInterface* GetInterface();
    // No caller in the libraries sets one.
    void SetHook(EWindowHook* hook);
    platform::WindowHandle GetHandle() const { return m_hWnd; }

    // The procedure of every window of this kind.
    static platform::LRESULT SharedWindowProc(platform::WindowHandle window, uint32_t message, platform::WPARAM wParam,
                                              platform::LPARAM lParam);
    // Registers a copy of the class whose procedure is SharedWindowProc, with 4 window extra
    // bytes. The class atom, 0 on failure.
    static uint16_t RegisterWindowClass(const platform::WindowClass& windowClass);

    // The platform's operations on this object's window.
    bool SetWindowPos(platform::WindowHandle insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                      uint32_t flags);
    bool GetWindowRect(platform::Rect* rect);
    bool GetClientRect(platform::Rect* rect);
    platform::DeviceContext* BeginPaint(platform::PaintStruct* paint);
    bool EndPaint(const platform::PaintStruct* paint);
    bool InvalidateRect(const platform::Rect* rect, bool erase);
    bool ShowWindow(int32_t command);
    bool ScreenToClient(platform::Point* point);
    uintptr_t SetTimer(uintptr_t id, uint32_t elapse);

  protected:
    platform::WindowHandle m_hWnd = nullptr;
    EWindowHook* m_hook = nullptr;
    EWindowInterface* m_interface = nullptr;
    platform::WindowProcedure m_previousProc = platform::DefWindowProc;
    std::recursive_mutex m_lock;  // guards hook and interface
};

// Name of the game window class registered when the program starts.
constexpr const char* kGameWindowClassName = "QuarnKOT_GameWindow";
// Atom of that class (0 when the registration failed).
uint16_t GameWindowClassAtom();
