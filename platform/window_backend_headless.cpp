#include "platform/window_backend_headless.h"

#include <chrono>

namespace platform {

void HeadlessWindowBackend::AdvanceTime(uint32_t milliseconds) { time_ += milliseconds; }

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
    if (deadline != UINT64_MAX) {
        // Nothing but a timer can come: its time has come.
        if (deadline > time_.load()) time_ = deadline;
        return;
    }
    // Only another thread can bring something; its posts to the thread queue wake nobody, so
    // the queue is looked at again after a short while (the clock stays where it is).
    queue.wake.wait_for(lock, std::chrono::milliseconds(10));
}

}  // namespace platform
