#pragma once
// Runs a call that may raise a processor fault (an access violation through a pointer
// that may not point at a live object) and reports the fault instead of ending the
// process. A process-wide fault handler (the unhandled-exception filter) must give
// faults raised inside a guard to FaultGuardRecover first.

#include <csignal>

namespace platform {

// Runs fn(context). Returns true when it returned normally, false when it raised
// SIGSEGV, SIGBUS, SIGFPE or SIGILL (or threw a C++ exception).
bool RunFaultGuarded(void (*fn)(void*), void* context);

// Called from a signal handler: when the current thread is inside RunFaultGuarded, jumps back to
// the innermost guard with the signal mask put back as it was when that guard was entered, and
// does not return. Otherwise returns.
void FaultGuardRecover();

}  // namespace platform
