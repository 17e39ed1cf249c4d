#include "platform/wave_out_clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Period of the ticker thread that drives listeners on the system clock.
constexpr auto kTickerPeriod = std::chrono::milliseconds(5);

struct ListenerEntry {
    ClockListener* listener;
    bool wantsSystemTicks;
};

struct ClockState {
    std::atomic<bool> manual{false};
    std::atomic<uint32_t> manualNow{0};

    // Held while listeners are called: ticks reach the listeners one at a time and in order,
    // and removal waits for a running call. Adding a listener does not take it, so a listener
    // may be added under a lock that listeners take (a window is made, and with it a thread's
    // queue, under the window layer's lock, which a tick reaches through the queue's wakers).
    std::recursive_mutex dispatchMutex;
    // Guards the list alone; never held while a listener runs.
    std::mutex listMutex;
    std::vector<ListenerEntry> listeners;

    std::mutex tickerMutex;
    std::condition_variable tickerWake;
    std::thread ticker;
    bool tickerStop = false;

    ~ClockState() {
        {
            std::lock_guard<std::mutex> guard(tickerMutex);
            tickerStop = true;
        }
        tickerWake.notify_all();
        if (ticker.joinable()) ticker.join();
    }
};

ClockState& State() {
    static ClockState state;
    return state;
}

uint32_t SystemNow() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Calls every listener (or, on the system clock, those that want ticks) with the time now.
void Dispatch(bool systemTick) {
    ClockState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.dispatchMutex);
    const uint32_t now = GetTickCount();
    std::vector<ListenerEntry> listeners;
    try {
        std::lock_guard<std::mutex> list(state.listMutex);
        listeners = state.listeners;
    } catch (const std::bad_alloc&) {
        // No memory for the copy: this tick is left out, and the next one comes as usual (the
        // ticker's thread must go on).
        return;
    }
    for (const ListenerEntry& entry : listeners) {
        if (!systemTick || entry.wantsSystemTicks) entry.listener->OnClockTick(now);
    }
}

void TickerLoop() {
    ClockState& state = State();
    std::unique_lock<std::mutex> lock(state.tickerMutex);
    while (!state.tickerStop) {
        state.tickerWake.wait_for(lock, kTickerPeriod);
        if (state.tickerStop) break;
        if (state.manual.load()) continue;
        lock.unlock();
        Dispatch(true);
        lock.lock();
    }
}

}  // namespace

uint32_t GetTickCount() {
    ClockState& state = State();
    return state.manual.load() ? state.manualNow.load() : SystemNow();
}

void UseManualClock(bool manual, uint32_t start) {
    ClockState& state = State();
    state.manualNow.store(start);
    state.manual.store(manual);
}

bool IsManualClock() { return State().manual.load(); }

void AdvanceManualClock(uint32_t ms) {
    ClockState& state = State();
    if (!state.manual.load()) return;
    state.manualNow.fetch_add(ms);
    Dispatch(false);
}

void AddClockListener(ClockListener* listener, bool wantsSystemTicks) {
    ClockState& state = State();
    {
        std::lock_guard<std::mutex> list(state.listMutex);
        state.listeners.push_back({listener, wantsSystemTicks});
    }
    if (!wantsSystemTicks) return;
    std::lock_guard<std::mutex> guard(state.tickerMutex);
    if (!state.ticker.joinable() && !state.tickerStop) state.ticker = std::thread(TickerLoop);
}

void RemoveClockListener(ClockListener* listener) {
    ClockState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.dispatchMutex);
    std::lock_guard<std::mutex> listGuard(state.listMutex);
    auto& list = state.listeners;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [listener](const ListenerEntry& entry) { return entry.listener == listener; }),
               list.end());
}

}  // namespace platform
