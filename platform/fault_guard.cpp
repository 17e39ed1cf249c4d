#include "platform/fault_guard.h"

#include <setjmp.h>

#include <cstring>
#include <mutex>

namespace platform {

namespace {

// Where a fault under a guard on this thread jumps back to. The jump buffer keeps the signal mask
// of the guard's entry and the jump puts it back. Only the kernel knows that mask: by the time of
// the fault, the guarded code may have blocked or unblocked signals itself, or a signal handler
// that interrupted it may be running with its own signals blocked, so neither the fault's context
// nor anything kept per thread without asking the kernel at entry can tell what it was.
thread_local sigjmp_buf* t_guard = nullptr;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[sizeof(kSignals) / sizeof(kSignals[0])];

void Handler(int sig, siginfo_t* info, void* uc) {
    FaultGuardRecover();
    // Not ours: hand the fault to whoever was installed before, or die by default.
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        if (kSignals[i] != sig) continue;
        const struct sigaction& prev = g_previous[i];
        if (prev.sa_flags & SA_SIGINFO) {
            if (prev.sa_sigaction) {
                prev.sa_sigaction(sig, info, uc);
                return;
            }
        } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
            prev.sa_handler(sig);
            return;
        }
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void InstallOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = Handler;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
            // Faults outside a guard go on to the handler installed before this one.
            sigaction(kSignals[i], &sa, &g_previous[i]);
        }
    });
}

}  // namespace

void FaultGuardRecover() {
    sigjmp_buf* target = t_guard;
    if (!target) return;
    t_guard = nullptr;
    siglongjmp(*target, 1);
}

bool RunFaultGuarded(void (*fn)(void*), void* context) {
    InstallOnce();
    sigjmp_buf env;
    sigjmp_buf* outer = t_guard;
    if (sigsetjmp(env, 1) != 0) {
        t_guard = outer;
        return false;
    }
    t_guard = &env;
    bool ok = true;
    try {
        fn(context);
    } catch (...) {
        ok = false;
    }
    t_guard = outer;
    return ok;
}

}  // namespace platform
