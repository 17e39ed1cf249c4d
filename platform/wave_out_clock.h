#pragma once
// The process's millisecond tick clock (the multimedia timer of the wave output service). It
// runs on the steady system clock, or, for deterministic tests, on a manual clock that moves
// only when the test advances it. Whatever runs on time (the null wave output device, thread
// timers, message post times) reads this clock and hears of its advances through listeners.
#include <cstdint>

namespace platform {

// Milliseconds on the process clock; wraps around like a 32-bit tick count.
uint32_t GetTickCount();

// Switches the process to the manual clock, standing at start, or back to the system clock.
void UseManualClock(bool manual, uint32_t start = 0);
bool IsManualClock();
// Moves the manual clock on by ms and tells every listener, on the calling thread, before
// returning. Does nothing on the system clock.
void AdvanceManualClock(uint32_t ms);

// Something that runs on time. OnClockTick is called with the new time after every advance
// of the manual clock; on the system clock it is called every few milliseconds from a ticker
// thread, but only for listeners that asked for ticks. Ticks reach the listeners one at a time.
// A listener must not be removed from inside another listener's call. Adding a listener never
// waits for a tick, so it may be done under a lock that listeners take; advancing the clock
// and removing a listener wait for a running tick and must not.
class ClockListener {
  public:
    virtual ~ClockListener() = default;
    virtual void OnClockTick(uint32_t now) = 0;
};

void AddClockListener(ClockListener* listener, bool wantsSystemTicks);
// After this returns, the listener is not being called and will not be called again.
void RemoveClockListener(ClockListener* listener);

}  // namespace platform
