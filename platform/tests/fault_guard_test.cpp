// The signal mask a fault under the guard leaves behind: always the one the guard was entered
// with, whatever the guarded code or a signal handler that interrupted it blocked in between.
#include "platform/fault_guard.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <bitset>
#include <csignal>
#include <cstdint>
#include <cstring>

#ifdef KOT_SANITIZE
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1:detect_leaks=0"; }
#endif

namespace {

using platform::RunFaultGuarded;

using Mask = std::bitset<NSIG>;

// The signals this thread has blocked (no allocation: handlers call it too).
Mask Blocked() {
    sigset_t set;
    sigemptyset(&set);
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    Mask mask;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&set, sig) == 1) mask.set(size_t(sig));
    return mask;
}

void Change(int how, int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(how, &set, nullptr);
}

volatile uintptr_t g_unmapped = 16;  // below every mapping
void FaultNow(void*) { *reinterpret_cast<volatile int*>(g_unmapped) = 1; }

// Each test starts from and leaves the thread's mask and SIGUSR2's handler as it found them.
class FaultGuardMask : public ::testing::Test {
  protected:
    void SetUp() override {
        pthread_sigmask(SIG_BLOCK, nullptr, &saved);
        Change(SIG_UNBLOCK, SIGUSR1);
        Change(SIG_UNBLOCK, SIGUSR2);
        sigaction(SIGUSR2, nullptr, &savedUsr2);
    }
    void TearDown() override {
        sigaction(SIGUSR2, &savedUsr2, nullptr);
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    // SIGUSR2 runs the handler with SIGUSR1 blocked besides its own signal.
    static void HandleUsr2(void (*handler)(int)) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        sigaddset(&sa.sa_mask, SIGUSR1);
        ASSERT_EQ(sigaction(SIGUSR2, &sa, nullptr), 0);
    }
    sigset_t saved;
    struct sigaction savedUsr2;
};

// SIGUSR1 blocked or not on entry, blocked, unblocked or left alone by the guarded code before it
// faults: the guard's caller gets back the mask it entered with.
TEST_F(FaultGuardMask, AFaultPutsBackTheMaskOfTheEntry) {
    struct Case {
        bool blockedOnEntry;
        int change;  // SIG_BLOCK or SIG_UNBLOCK of SIGUSR1 by the guarded code, -1: none
    };
    const Case cases[] = {{false, SIG_BLOCK}, {false, -1}, {true, -1}, {true, SIG_UNBLOCK}, {true, SIG_BLOCK}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.blockedOnEntry << " " << c.change);
        Change(c.blockedOnEntry ? SIG_BLOCK : SIG_UNBLOCK, SIGUSR1);
        const Mask entry = Blocked();
        int change = c.change;
        EXPECT_FALSE(RunFaultGuarded(
            [](void* how) {
                if (*static_cast<int*>(how) >= 0) Change(*static_cast<int*>(how), SIGUSR1);
                FaultNow(nullptr);
            },
            &change));
        EXPECT_EQ(Blocked(), entry);
        EXPECT_EQ(Blocked().test(SIGUSR1), c.blockedOnEntry);
    }
}

int g_handled = 0;
bool g_resumed = false;

// Guarded code interrupted by SIGUSR2's handler; goes on when the handler returns.
void RaiseUsr2(void*) {
    raise(SIGUSR2);
    g_resumed = true;
}

void FaultingHandler(int) {
    ++g_handled;
    FaultNow(nullptr);
}

// A SIGUSR2 handler that interrupted guarded code faults: the guard returns false with neither
// the handler's signal nor the ones its action blocked left blocked, so the signal is handled
// again afterwards.
TEST_F(FaultGuardMask, AFaultInAHandlerThatInterruptedGuardedCodeLeavesItsSignalsUnblocked) {
    HandleUsr2(FaultingHandler);
    g_handled = 0;
    const Mask entry = Blocked();
    for (int round = 1; round <= 2; ++round) {
        g_resumed = false;
        EXPECT_FALSE(RunFaultGuarded(RaiseUsr2, nullptr));
        EXPECT_EQ(g_handled, round);
        EXPECT_FALSE(g_resumed);
        EXPECT_EQ(Blocked(), entry);
        EXPECT_FALSE(Blocked().test(SIGUSR2));
    }
}

Mask g_inHandler, g_afterInnerGuard;
bool g_innerGuard = true;

void GuardingHandler(int) {
    g_inHandler = Blocked();
    g_innerGuard = RunFaultGuarded(FaultNow, nullptr);
    g_afterInnerGuard = Blocked();
}

// A guard entered inside a SIGUSR2 handler that interrupted guarded code: its fault puts back the
// handler's mask (SIGUSR2 still blocked inside the handler), the handler returns, the interrupted
// guarded code goes on, and SIGUSR2 is not left blocked.
TEST_F(FaultGuardMask, AGuardInsideAHandlerPutsBackTheHandlersMask) {
    HandleUsr2(GuardingHandler);
    const Mask entry = Blocked();
    g_resumed = false;
    EXPECT_TRUE(RunFaultGuarded(RaiseUsr2, nullptr));
    EXPECT_FALSE(g_innerGuard);
    EXPECT_TRUE(g_inHandler.test(SIGUSR2));
    EXPECT_TRUE(g_inHandler.test(SIGUSR1));
    EXPECT_EQ(g_afterInnerGuard, g_inHandler);
    EXPECT_TRUE(g_resumed);
    EXPECT_EQ(Blocked(), entry);
}

// Nested guards: the inner fault goes to the inner guard with the mask of its entry, the outer
// fault to the outer guard with the mask of the outer entry.
TEST_F(FaultGuardMask, NestedGuardsEachPutBackTheirOwnEntryMask) {
    struct Nest {
        Mask innerEntry, afterInner;
        bool inner = true;
    } nest;
    const Mask entry = Blocked();
    EXPECT_FALSE(RunFaultGuarded(
        [](void* context) {
            Nest& n = *static_cast<Nest*>(context);
            Change(SIG_BLOCK, SIGUSR1);
            n.innerEntry = Blocked();
            n.inner = RunFaultGuarded(
                [](void*) {
                    Change(SIG_BLOCK, SIGUSR2);
                    Change(SIG_UNBLOCK, SIGUSR1);
                    FaultNow(nullptr);
                },
                nullptr);
            n.afterInner = Blocked();
            FaultNow(nullptr);
        },
        &nest));
    EXPECT_FALSE(nest.inner);
    EXPECT_TRUE(nest.innerEntry.test(SIGUSR1));
    EXPECT_EQ(nest.afterInner, nest.innerEntry);
    EXPECT_EQ(Blocked(), entry);
    EXPECT_FALSE(Blocked().test(SIGUSR1));
    EXPECT_FALSE(Blocked().test(SIGUSR2));
}

}  // namespace
