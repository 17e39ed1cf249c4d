#pragma once
// Where a toolkit calls the program's code (a slot, an event handler, a queued call, a window
// procedure reached from a toolkit event): the code runs under the guard the program installs, so
// that nothing it throws goes back through the toolkit's own frames, which keep no cleanup for an
// exception passing through them. Without an installed handler the failure goes on to the caller.
#include <exception>
#include <utility>

namespace platform {

// Told of a failure caught at the boundary, on the thread where it was caught.
using BoundaryFailureHandler = void (*)(std::exception_ptr failure) noexcept;

// Installs the handler (null for none) and returns the one it replaces.
BoundaryFailureHandler SetBoundaryFailureHandler(BoundaryFailureHandler handler) noexcept;
BoundaryFailureHandler GetBoundaryFailureHandler() noexcept;

// Runs the work; true when it ended normally. A throw goes to the installed handler and false is
// returned; with no handler, the throw goes on.
template <class Work>
bool RunAtBoundary(Work&& work) {
    try {
        std::forward<Work>(work)();
        return true;
    } catch (...) {
        BoundaryFailureHandler handler = GetBoundaryFailureHandler();
        if (!handler) throw;
        handler(std::current_exception());
        return false;
    }
}

}  // namespace platform
