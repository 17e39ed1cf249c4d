/*
 * Runs the process on a manual tick count while a ManualClock lives and lets headless backends
 * follow it. The attached backends sit in one process-wide list guarded by g_mutex, which is
 * released before a backend is called.
 */
#include "platform/manual_clock.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/wave_out_clock.h"
#include "platform/window_backend_headless.h"

namespace platform {

namespace {

std::mutex g_mutex;
std::vector<HeadlessWindowBackend*> g_attached;

}  // namespace

ManualClock::ManualClock(uint32_t start) { UseManualClock(true, start); }

ManualClock::~ManualClock() {
    std::vector<HeadlessWindowBackend*> attached;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        // Swapping empties the shared list under the lock, so a backend calling
        // ForgetManualClockBackend from the loop below would not block on it.
        attached.swap(g_attached);
    }
    // Backends are released while the manual clock still runs, so that they can go on from its
    // time.
    for (HeadlessWindowBackend* backend : attached) backend->FollowProcessClock(false);
    UseManualClock(false);
}

void ManualClock::Attach(HeadlessWindowBackend& backend) {
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        // Attaching a backend twice leaves a single entry.
        if (std::find(g_attached.begin(), g_attached.end(), &backend) == g_attached.end())
            g_attached.push_back(&backend);
    }
    backend.FollowProcessClock(true);
}

void ManualClock::Detach(HeadlessWindowBackend& backend) { backend.FollowProcessClock(false); }

void ManualClock::Advance(uint32_t milliseconds) { AdvanceManualClock(milliseconds); }

uint32_t ManualClock::Now() const { return GetTickCount(); }

void ForgetManualClockBackend(HeadlessWindowBackend* backend) {
    std::lock_guard<std::mutex> guard(g_mutex);
    // A backend that was not attached is simply not found, and the list stays as it is.
    g_attached.erase(std::remove(g_attached.begin(), g_attached.end(), backend), g_attached.end());
}

}  // namespace platform
