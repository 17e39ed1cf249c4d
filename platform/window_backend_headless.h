#pragma once
// Windows kept in memory, for tests and for runs without a screen. Time is the backend's own:
// it moves only when told to, or, when a thread waits for messages and only a timer can
// bring one, straight to that timer's time. Runs of the same input therefore give the same
// messages in the same order on every machine.
#include <atomic>
#include <cstdint>

#include "platform/window_backend.h"

namespace platform {

class HeadlessWindowBackend : public WindowBackend {
  public:
    uint32_t Now() override { return uint32_t(time_.load()); }
    // Moves the clock on; timers that come due are served by the next GetMessage or PeekMessage.
    void AdvanceTime(uint32_t milliseconds);
    void SetScreenSize(int32_t width, int32_t height);
    // Translates and dispatches every message the calling thread has ready, without waiting
    // and without moving the clock. Returns how many were dispatched; stops at WM_QUIT,
    // which stays queued.
    int32_t DispatchPending();

  protected:
    void Wait(ThreadQueue& queue, std::unique_lock<std::recursive_mutex>& lock, uint64_t deadline) override;
    int32_t ScreenWidth() override { return screenWidth_.load(); }
    int32_t ScreenHeight() override { return screenHeight_.load(); }

  private:
    std::atomic<uint64_t> time_{0};
    std::atomic<int32_t> screenWidth_{1920};
    std::atomic<int32_t> screenHeight_{1080};
};

}  // namespace platform
