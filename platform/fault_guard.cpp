#include "platform/fault_guard.h"

#include <pthread.h>
#include <setjmp.h>
#include <ucontext.h>

#include <cstring>
#include <mutex>

namespace platform {

namespace {

// A guarded call under way on this thread. The jump buffer keeps no signal mask, so that
// entering a guard costs no system call; a fault records the mask of the code it interrupted,
// and the recovery puts it back (the handler may have run with signals blocked).
struct Guard {
    sigjmp_buf env;
    sigset_t mask;
};

thread_local Guard* t_guard = nullptr;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[sizeof(kSignals) / sizeof(kSignals[0])];

void Handler(int sig, siginfo_t* info, void* uc) {
    FaultGuardRecover(sig, uc);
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

void FaultGuardRecover(int signal, const void* context) {
    Guard* guard = t_guard;
    if (!guard) return;
    t_guard = nullptr;
    if (context) {
        guard->mask = static_cast<const ucontext_t*>(context)->uc_sigmask;
    } else {
        // Without the interrupted context: the mask as the handler runs, less the fault's signal.
        pthread_sigmask(SIG_SETMASK, nullptr, &guard->mask);
        sigdelset(&guard->mask, signal);
    }
    siglongjmp(guard->env, 1);
}

bool RunFaultGuarded(void (*fn)(void*), void* context) {
    InstallOnce();
    Guard guard;
    Guard* outer = t_guard;
    if (sigsetjmp(guard.env, 0) != 0) {
        pthread_sigmask(SIG_SETMASK, &guard.mask, nullptr);
        t_guard = outer;
        return false;
    }
    t_guard = &guard;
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
