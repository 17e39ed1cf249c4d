#pragma once
// EWindowSpriteInterface: the root of a live form, bound to one window. It turns the window's
// messages into the sprite interface's mouse, wheel, cursor, timer and keyboard operations,
// paints its composed image into the window, turns its dirty rectangles into invalidations,
// paces animation with a 16 ms window timer, holds the window's mouse capture while a control
// captures the mouse and moves the focus with the Tab key.
//
// Every message is dispatched with the interface lock held, a re-entrant mutex; another thread
// that changes the form takes Lock first and Unlock after.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "forms/sprite_interface.h"
#include "forms/wnd_sprite_cmd.h"
#include "graphics/window.h"
#include "graphics/window_interface.h"
#include "platform/event.h"
#include "stdlib/obj_array.h"

// Id and period of the frame timer that a bound window starts at its creation.
constexpr uintptr_t FRAME_TIMER_ID = 1;
constexpr uint32_t FRAME_TIMER_PERIOD = 16;

// The interface lock: re-entrant for the thread that holds it, with a time-out for the others.
class InterfaceMutex {
  public:
    // False when the time (platform::INFINITE_WAIT: none) ran out first.
    bool Acquire(uint32_t timeoutMs);
    void Free();

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::thread::id owner_;
    uint32_t depth_ = 0;
};

class EWindowSpriteInterface : public ESpriteInterface, public EWindowInterface {
  public:
    EWindowSpriteInterface();
    ~EWindowSpriteInterface() override;

    const char* GetClassName() const override { return "EWindowSpriteInterface"; }
    int IsKindOf(const char* name) const override;
    void* DynamicCast(const char* name) override;
    static constexpr const char* kClassName = "EWindowSpriteInterface";
    using ESpriteInterface::DeleteObject;
    using ESpriteInterface::operator new;
    using ESpriteInterface::operator delete;
    // Both sides have an Attach: the image holder's and the window binding's.
    using ESpriteInterface::Attach;
    using EWindowInterface::Attach;

    // Records the rectangle and invalidates it in the window.
    int Refresh(ImageRect* rect) override;
    // Enables or disables the window as well; a disabled form's hover child sees the mouse leave.
    void Enable(int flag) override;
    // Tab and Shift+Tab move the focus when the focus child leaves the key alone.
    int OnWindowMessage(platform::WindowHandle window, uint32_t message, platform::WPARAM wParam,
                        platform::LPARAM lParam) override;
    // In queue mode notifications become queued commands.
    int Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) override;
    void SetCapture(ESpriteInterface* child) override;
    void ReleaseCapture(ESpriteInterface* child) override;

    platform::LRESULT WindowProc(EWindow* window, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam) override;

    // Waits for the interface lock (platform::INFINITE_WAIT: for ever); RESULT_TIMEOUT when the
    // time ran out, the lock not taken.
    ResultCode Lock(uint32_t timeoutMs);
    void Unlock();
    // Queues a notification and signals that a command is there.
    void PostCommand(const char16_t* senderName, int32_t code, int32_t parameter);
    // The oldest queued command, taken out under the lock (the caller deletes it); null when none.
    EWndSpriteCmd* TakeCommand();
    // Dispatches the cursor position again, as a move with no buttons.
    void UpdateHover();

    void SetQueueMode(int flag) { queueMode = flag ? 1 : 0; }
    int GetQueueMode() const { return queueMode; }
    platform::Event& CommandAvailable() { return commandAvailable; }
    platform::Event& FrameDue() { return frameDue; }

  protected:
    // Asks the window system for a leave message once the mouse leaves the window.
    using TrackFunction = bool (*)(uint32_t flags, platform::WindowHandle window);
    static bool TrackMouseLeave(uint32_t flags, platform::WindowHandle window);
    platform::WindowHandle BoundHandle();

    TrackFunction trackFunction = &TrackMouseLeave;
    uint8_t leaveTrackingNeeded = 1;
    InterfaceMutex lock;
    platform::Event frameDue{true, false};
    platform::Event frameReady{true, true};
    uint8_t queueMode = 0;
    platform::Event commandAvailable{true, false};
    EObjArray<EWndSpriteCmd> commandQueue;
};
