#pragma once
// One clock for tests: the process's tick count (GetTickCount, which thread timers, post times,
// the null wave output device and the controls read) and the time of headless window backends,
// moved together. While a ManualClock exists the process runs on the manual clock; a backend
// attached to it reads that clock as its own and, when a waiting thread has only a window
// timer to wait for, moves it on to that timer's time.
#include <cstdint>

namespace platform {

class HeadlessWindowBackend;

class ManualClock {
  public:
    explicit ManualClock(uint32_t start = 0);
    // Back to the system clock; attached backends keep their own time again, from where the
    // clock stood.
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    // The backend's time is this clock from now on (until it or this clock goes).
    void Attach(HeadlessWindowBackend& backend);
    void Detach(HeadlessWindowBackend& backend);
    // Moves the clock on; whatever runs on time hears of it before this returns.
    void Advance(uint32_t milliseconds);
    uint32_t Now() const;
};

// A headless backend that goes away is no longer attached (the backend calls this).
void ForgetManualClockBackend(HeadlessWindowBackend* backend);

}  // namespace platform
