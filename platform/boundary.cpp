/*
 * Keeps one process-wide failure handler in an atomic, so installing and reading it need no lock
 * across threads.
 */
#include "platform/boundary.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<BoundaryFailureHandler> g_handler{nullptr};
}  // namespace

BoundaryFailureHandler SetBoundaryFailureHandler(BoundaryFailureHandler handler) noexcept {
    return g_handler.exchange(handler);
}

BoundaryFailureHandler GetBoundaryFailureHandler() noexcept { return g_handler.load(); }

}  // namespace platform
