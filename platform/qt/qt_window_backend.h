#pragma once
// Windows shown on the screen through Qt Widgets. Every window is a host widget (a top-level
// widget, or a child widget of its parent's); the widget's events become the input of the
// window layer, and its paint events show what the window painted into its client surface.
// Messages of the GUI thread are dispatched from Qt's own event loop when no message loop of
// the window layer is waiting, so windows run under QApplication::exec() and in nested
// loops alike. Windows can be made on the GUI thread only; any thread may post to them.
// While the backend lives, the clipboard and the pop-up menus are Qt's as well (its
// constructor makes them current, its destructor puts the built-in ones back).
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "platform/wave_out_clock.h"
#include "platform/window_backend.h"

class QWidget;

namespace platform {

class QtClipboard;
class QtPopupMenuHost;

// Its time is the process clock (GetTickCount); a test that runs it on the manual clock
// switches to that clock before making the backend.
class QtWindowBackend : public WindowBackend, private ClockListener {
  public:
    // Needs a QApplication; the calling thread is taken as the GUI thread.
    QtWindowBackend();
    ~QtWindowBackend() override;

    uint32_t Now() override;
    // The widget of a window (for tests, and as the owner of the editor's own dialogs).
    QWidget* WidgetOf(WindowHandle window);

  protected:
    Rect FrameFor(uint32_t style, bool child) override;
    bool NativeCreate(const WindowRecord& record) override;
    void NativeDestroy(WindowHandle window) override;
    void NativeChanged(const WindowRecord& record) override;
    void NativePainted(WindowHandle window, const Rect& rect) override;
    void NativeCaptureChanged(WindowHandle window) override;
    void NativeCompositionChanged(WindowHandle window) override;
    void Wait(ThreadQueue& queue, std::unique_lock<std::recursive_mutex>& lock, uint64_t deadline) override;
    void Wake(ThreadQueue& queue) override;
    int32_t ScreenWidth() override;
    int32_t ScreenHeight() override;

  private:
    class HostWidget;
    class Pump;
    friend class HostWidget;
    friend class Pump;

    // Dispatches the GUI thread's messages when no loop of the window layer waits for them.
    void PumpMessages();
    void OnClockTick(uint32_t now) override;
    void ArmTimer(ThreadQueue& queue);

    std::thread::id guiThread_;
    std::map<WindowHandle, HostWidget*> widgets_;
    Pump* pump_ = nullptr;
    std::atomic<bool> pumpScheduled_{false};
    std::unique_ptr<QtClipboard> clipboard_;
    std::unique_ptr<QtPopupMenuHost> menus_;
};

}  // namespace platform
