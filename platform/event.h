#pragma once
// Events: a signalled/unsignalled flag that threads wait on. A manual-reset event stays
// signalled until Reset and releases every waiter; an auto-reset event releases one waiter
// and clears itself as that waiter returns. WaitAny waits for the first of several events.
// Timeouts are milliseconds on the system's steady clock (never the manual test clock), so
// that a lost signal never blocks a thread for ever unless it asked for INFINITE_WAIT.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFF;
// WaitAny's answer when the time ran out.
constexpr int WAIT_TIMED_OUT = -1;

class Event {
  public:
    Event(bool manualReset, bool initiallySignalled);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSignalled() const;
    // True when the event was signalled within the time (an auto-reset event is cleared).
    bool Wait(uint32_t timeoutMs = INFINITE_WAIT);
    // The index of the first signalled event (cleared when auto-reset), or WAIT_TIMED_OUT.
    // Up to 8 events it allocates nothing, so it waits also while memory is short.
    static int WaitAny(Event* const* events, int count, uint32_t timeoutMs = INFINITE_WAIT);

  private:
    struct Waiter;
    struct WaiterLink;
    // With the event's mutex held: takes the signal when there is one.
    bool TryTake();

    const bool m_manualReset;
    bool m_signalled;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    WaiterLink* m_waiters = nullptr;  // WaitAny calls parked on this event, each by a link in its frame
};

}  // namespace platform
