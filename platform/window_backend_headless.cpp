#include "platform/window_backend_headless.h"

#include <algorithm>

#include "platform/manual_clock.h"

namespace platform {

HeadlessWindowBackend::~HeadlessWindowBackend() { FollowProcessClock(false); }

uint32_t HeadlessWindowBackend::Now() { return follow_.load() ? GetTickCount() : uint32_t(time_.load()); }

void HeadlessWindowBackend::AdvanceTime(uint32_t milliseconds) {
    if (follow_.load())
        AdvanceManualClock(milliseconds);
    else
        time_ += milliseconds;
}

void HeadlessWindowBackend::FollowProcessClock(bool follow) {
    if (follow == follow_.load()) return;
    if (follow) {
        RebaseClock([this] { follow_ = true; });
        AddClockListener(this, false);
    } else {
        RemoveClockListener(this);
        ForgetManualClockBackend(this);
        // The backend's own time goes on from where the clock stood.
        RebaseClock([this] {
            time_ = GetTickCount();
            follow_ = false;
        });
    }
}

void HeadlessWindowBackend::OnClockTick(uint32_t) { WakeAll(); }

void HeadlessWindowBackend::SetScreenSize(int32_t width, int32_t height) {
    screenWidth_ = width;
    screenHeight_ = height;
}

int32_t HeadlessWindowBackend::DispatchPending() {
    int32_t count = 0;
    Message message;
    while (PeekMessage(&message, PM_NOREMOVE) && message.message != WM_QUIT) {
        PeekMessage(&message, PM_REMOVE);
        TranslateMessage(&message);
        DispatchMessage(&message);
        ++count;
    }
    return count;
}

void HeadlessWindowBackend::Wait(ThreadQueue& queue, std::unique_lock<std::recursive_mutex>& lock, uint64_t deadline) {
    // On the manual clock a thread timer of this thread is a timer to move the clock to as well.
    uint32_t threadTimer = 0;
    bool hasThreadTimer = follow_.load() && NextThreadTimerDue(&threadTimer);
    if (deadline != UINT64_MAX || hasThreadTimer) {
        // Nothing but a timer can come: its time has come.
        uint64_t now = Now64();
        uint64_t step = deadline > now ? deadline - now : 0;
        if (hasThreadTimer) step = std::min<uint64_t>(step, threadTimer);
        if (step == 0) return;
        if (!follow_.load()) {
            time_ = deadline;
            return;
        }
        // Listeners of the clock run without the window layer's lock.
        lock.unlock();
        AdvanceManualClock(uint32_t(std::min<uint64_t>(step, UINT32_MAX)));
        lock.lock();
        return;
    }
    // Only another thread can bring something: a post to this thread (window or thread
    // queue) or an advance of the clock wakes it.
    WindowBackend::Wait(queue, lock, deadline);
}

}  // namespace platform
