#pragma once
// Windows kept in memory, for tests and for runs without a screen. Time is the backend's own:
// it moves only when told to, or, when a thread waits for messages and only a timer can
// bring one, straight to that timer's time. Runs of the same input therefore give the same
// messages in the same order on every machine. Attached to a ManualClock
// (platform/manual_clock.h), the backend's time is the process's manual clock instead.
#include <atomic>
#include <cstdint>

#include "platform/wave_out_clock.h"
#include "platform/window_backend.h"

namespace platform {

class HeadlessWindowBackend : public WindowBackend, private ClockListener {
  public:
    ~HeadlessWindowBackend() override;
    uint32_t Now() override;
    // Moves the clock on; timers that come due are served by the next GetMessage or PeekMessage.
    void AdvanceTime(uint32_t milliseconds);
    void SetScreenSize(int32_t width, int32_t height);
    // Translates and dispatches every message the calling thread has ready, without waiting
    // and without moving the clock. Returns how many were dispatched; stops at WM_QUIT,
    // which stays queued.
    int32_t DispatchPending();
    // Reads the process clock (GetTickCount) as the backend's time and moves it when the
    // backend's time moves; off: the backend keeps its own time, from where the clock stood.
    // ManualClock::Attach and Detach call this.
    void FollowProcessClock(bool follow);

  protected:
    void Wait(ThreadQueue& queue, std::unique_lock<std::recursive_mutex>& lock, uint64_t deadline) override;
    int32_t ScreenWidth() override { return screenWidth_.load(); }
    int32_t ScreenHeight() override { return screenHeight_.load(); }

  private:
    void OnClockTick(uint32_t now) override;

    std::atomic<uint64_t> time_{0};
    std::atomic<bool> follow_{false};
    std::atomic<int32_t> screenWidth_{1920};
    std::atomic<int32_t> screenHeight_{1080};
};

}  // namespace platform
