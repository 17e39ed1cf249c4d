/*
 * Checks how Linux signals become Windows-style exception codes, records and register contexts,
 * and how a filter's changes to the context decide where the program goes on. The first tests hand
 * made-up siginfo_t and ucontext_t values to the translation; the RealFault tests execute
 * instructions that really fault. Those share g_seen, g_skip and g_escape: a test sets how far to
 * step, RecordingFilter notes the fault and moves Rip, and the test reads the notes once execution
 * resumes. The fixture resets all three before each test.
 */
#include "platform/unhandled_exception.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/fault_guard.h"

#ifdef KOT_SANITIZE
// AddressSanitizer reads these options as it starts. The first lets the program install its own
// SIGSEGV handler, which the filter tests depend on; the second turns off the leak check at exit.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1:detect_leaks=0"; }
#endif

namespace {

using namespace platform;

// The address is written last because si_addr shares its storage with the fields of other signal
// kinds.
siginfo_t Info(int signal, int code, uint64_t address = 0) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = signal;
    info.si_code = code;
    info.si_addr = reinterpret_cast<void*>(address);
    return info;
}

// A zeroed machine context with a stack and an instruction pointer far apart. After Fpu the
// context holds a pointer to this object's own fp, so a copy would still refer to the original.
struct Context {
    ucontext_t uc;
    _libc_fpstate fp;
    Context() {
        // Must come before the registers are set, as it clears the whole object; fpregs stays null
        // until Fpu is called.
        std::memset(this, 0, sizeof *this);
        uc.uc_mcontext.gregs[REG_RSP] = 0x7ffd00100000;
        uc.uc_mcontext.gregs[REG_RIP] = 0x401000;
    }
    Context& Fpu(uint16_t swd, uint16_t cwd, uint32_t mxcsr, int trap) {
        fp.swd = swd;
        fp.cwd = cwd;
        fp.mxcsr = mxcsr;
        uc.uc_mcontext.fpregs = &fp;
        uc.uc_mcontext.gregs[REG_TRAPNO] = trap;
        return *this;
    }
};

// The refinements that look past the signal code: the registers, the instruction bytes
// and the floating-point status words.
TEST(ExceptionCodeFromSignal, RefinesByContext) {
    const unsigned char hlt[] = {0xF4}, rexOut[] = {0x66, 0xEE}, wrmsr[] = {0x0F, 0x30}, nop[] = {0x90};
    Context plain;
    const uint64_t rsp = static_cast<uint64_t>(plain.uc.uc_mcontext.gregs[REG_RSP]);
    // A fault near the stack pointer counts as overflow with either signal code: 8 bytes below is
    // where a push would write, and 60000 below is still near enough. At 0x100000 below, or at
    // address 0, it is an ordinary access violation.
    EXPECT_EQ(ExceptionCodeFromSignal(Info(SIGSEGV, SEGV_MAPERR, rsp - 8), plain.uc), EXCEPTION_STACK_OVERFLOW);
    EXPECT_EQ(ExceptionCodeFromSignal(Info(SIGSEGV, SEGV_ACCERR, rsp - 60000), plain.uc), EXCEPTION_STACK_OVERFLOW);
    EXPECT_EQ(ExceptionCodeFromSignal(Info(SIGSEGV, SEGV_MAPERR, rsp - 0x100000), plain.uc),
              EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(ExceptionCodeFromSignal(Info(SIGSEGV, SEGV_MAPERR, 0), plain.uc), EXCEPTION_ACCESS_VIOLATION);

    struct {
        const unsigned char* code;
        uint32_t expected;
    } protection[] = {{hlt, EXCEPTION_PRIV_INSTRUCTION},
                      {rexOut, EXCEPTION_PRIV_INSTRUCTION},
                      {wrmsr, EXCEPTION_PRIV_INSTRUCTION},
                      {nop, EXCEPTION_ACCESS_VIOLATION}};
    for (const auto& c : protection) {
        Context at;
        // Rip points at real bytes because the translation reads the instruction there; the signal
        // itself is the same for all four cases.
        at.uc.uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(c.code);
        EXPECT_EQ(ExceptionCodeFromSignal(Info(SIGSEGV, SI_KERNEL), at.uc), c.expected);
    }

    // In swd, bit 0 is invalid operation, bit 1 denormal, bit 4 underflow and bit 6 stack fault,
    // so 0x41 is a stack check while 0x01 is a plain invalid operation. Underflow wins when both
    // it and denormal are flagged, as in 0x12, and also when cwd masks the denormal. Trap 16 uses
    // the x87 words and trap 19 uses mxcsr, where 0x1F82 & ~0x100 is 0x1E82: denormal flagged and
    // its mask bit clear.
    struct {
        int code;
        uint16_t swd, cwd;
        uint32_t mxcsr;
        int trap;
        uint32_t expected;
    } fpu[] = {
        {FPE_FLTINV, 0x41, 0x0000, 0x1F80, 16, EXCEPTION_FLT_STACK_CHECK},
        {FPE_FLTINV, 0x01, 0x0000, 0x1F80, 16, EXCEPTION_FLT_INVALID_OPERATION},
        {FPE_FLTUND, 0x02, 0x0000, 0x1F80, 16, EXCEPTION_FLT_DENORMAL_OPERAND},
        {FPE_FLTUND, 0x12, 0x0000, 0x1F80, 16, EXCEPTION_FLT_UNDERFLOW},
        {FPE_FLTUND, 0x02, 0x0002, 0x1F80, 16, EXCEPTION_FLT_UNDERFLOW},                  // denormal masked
        {FPE_FLTUND, 0x00, 0x037F, 0x1F82 & ~0x100, 19, EXCEPTION_FLT_DENORMAL_OPERAND},  // SSE, DM clear
        {FPE_FLTUND, 0x00, 0x037F, 0x1F92 & ~0x900, 19, EXCEPTION_FLT_UNDERFLOW},
    };
    for (const auto& f : fpu) {
        Context at;
        at.Fpu(f.swd, f.cwd, f.mxcsr, f.trap);
        EXPECT_EQ(ExceptionCodeFromSignal(Info(SIGFPE, f.code), at.uc), f.expected) << f.code << " " << f.swd;
    }
}

TEST(ExceptionFromSignal, ReadsAndWritesRegisters) {
    Context at;
    greg_t* g = at.uc.uc_mcontext.gregs;
    const int order[] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
                         REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_EFL};
    // A different value in each register makes any swapped pair show up; Rip, the 17th, gets
    // 0x12221.
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) g[order[i]] = static_cast<greg_t>(0x1111 * (i + 1));
    // Four 16-bit selectors share this slot, from the low end CS, GS, FS and SS, which gives 0x33,
    // 0, 0 and 0x2B.
    g[REG_CSGSFS] = static_cast<greg_t>(0x002B000000000033ULL);
    at.uc.uc_flags = 0x2;  // SS saved
    ExceptionRecord record;
    ExceptionContext context;
    ExceptionFromSignal(Info(SIGSEGV, SEGV_MAPERR, 0x10), at.uc, record, context);
    const uint64_t* fields = &context.Rax;  // Rax .. EFlags are laid out in the same order
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) EXPECT_EQ(fields[i], 0x1111 * (i + 1)) << i;
    EXPECT_EQ(context.SegCs, 0x33);
    EXPECT_EQ(context.SegGs, 0);
    EXPECT_EQ(context.SegSs, 0x2B);
    EXPECT_EQ(record.ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(record.ExceptionAddress, context.Rip);
    EXPECT_EQ(record.FaultAddress, 0x10u);

    // Edits the translated copy and writes it back: Rip goes from 0x12221 to 0x12224 in the
    // machine context that g points into.
    context.Rip += 3;
    context.EFlags |= EFLAGS_TRAP;
    context.R15 = 42;
    ApplyExceptionContext(context, at.uc);
    EXPECT_EQ(g[REG_RIP], static_cast<greg_t>(0x1111 * 17 + 3));
    EXPECT_EQ(g[REG_EFL] & 0x100, 0x100);
    EXPECT_EQ(g[REG_R15], 42);
}

TEST(ExceptionFromSignal, BreakpointPointsAtTheInstruction) {
    const unsigned char code[] = {0x90, 0xCC, 0x90};
    Context at;
    at.uc.uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(code + 2);  // past the int3
    ExceptionRecord record;
    ExceptionContext context;
    // The processor reports an int3 with Rip already past it, so the translation steps back one
    // byte, from code + 2 to code + 1. Only the translated copy moves, which is why the second
    // call starts from code + 2 again.
    ExceptionFromSignal(Info(SIGTRAP, SI_KERNEL), at.uc, record, context);
    EXPECT_EQ(record.ExceptionCode, EXCEPTION_BREAKPOINT);
    EXPECT_EQ(context.Rip, reinterpret_cast<uint64_t>(code + 1));
    EXPECT_EQ(record.ExceptionAddress, context.Rip);
    // A trap the program raised itself has no instruction to point back at.
    ExceptionFromSignal(Info(SIGTRAP, SI_TKILL), at.uc, record, context);
    EXPECT_EQ(record.ExceptionCode, EXCEPTION_BREAKPOINT);
    EXPECT_EQ(context.Rip, reinterpret_cast<uint64_t>(code + 2));
}

TEST(ReadMemorySafely, StopsAtAnUnreadablePage) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char* map = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    // With the second page closed, edge is the first unreadable byte: 32 bytes asked for at edge -
    // 10 yield 10.
    ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
    std::memset(map, 0x5A, page);
    unsigned char buffer[32];
    const uint64_t edge = reinterpret_cast<uint64_t>(map + page);
    EXPECT_EQ(ReadMemorySafely(edge - 32, buffer, 32), 32u);
    EXPECT_EQ(buffer[31], 0x5A);
    EXPECT_EQ(ReadMemorySafely(edge - 10, buffer, 32), 10u);
    EXPECT_EQ(ReadMemorySafely(edge, buffer, 32), 0u);
    EXPECT_EQ(ReadMemorySafely(0, buffer, 1), 0u);
    munmap(map, 2 * page);
}

// ---- Real faults through a filter that records them and steps over the instruction ----

struct Seen {
    uint32_t code = 0;
    uint64_t address = 0;
    uint64_t fault = 0;
    int calls = 0;
};
Seen g_seen;
uint64_t g_skip = 0;  // bytes to advance Rip by before going on
sigjmp_buf* g_escape = nullptr;

// Resuming at an unchanged Rip would run the faulting instruction again and fault without end,
// hence the step by g_skip.
long RecordingFilter(ExceptionPointers* info) {
    g_seen.code = info->record->ExceptionCode;
    g_seen.address = info->record->ExceptionAddress;
    g_seen.fault = info->record->FaultAddress;
    ++g_seen.calls;
    // Leaves only after the fault has been noted. An exhausted stack cannot be resumed, so this
    // drops the frames that filled it.
    if (g_escape) siglongjmp(*g_escape, 1);
    // With the trap flag still set, the next instruction would trap as well.
    if (g_seen.code == EXCEPTION_SINGLE_STEP) info->context->EFlags &= ~EFLAGS_TRAP;
    info->context->Rip += g_skip;
    return EXCEPTION_CONTINUE_EXECUTION;
}

class RealFault : public ::testing::Test {
  protected:
    void SetUp() override {
        g_seen = Seen();
        g_skip = 0;
        g_escape = nullptr;
        SetUnhandledExceptionFilter(RecordingFilter);
    }
    void TearDown() override { SetUnhandledExceptionFilter(nullptr); }
};

TEST_F(RealFault, ContinuesAtTheChangedContext) {
    g_skip = 2;  // movb (%rax), %al
    // The constraint keeps the address in rax, where the load is two bytes long, matching g_skip.
    uint64_t value = 0x10;
    asm volatile("movb (%0), %%al" : "+a"(value) : : "memory");
    EXPECT_EQ(g_seen.code, EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(g_seen.fault, 0x10u);

    g_skip = 2;  // ud2
    asm volatile("ud2");
    EXPECT_EQ(g_seen.code, EXCEPTION_ILLEGAL_INSTRUCTION);

    g_skip = 3;  // div %rcx
    // Clears the divisor and the upper half of the dividend, so the fault can only come from
    // dividing 1 by zero.
    asm volatile("xor %%ecx, %%ecx\n\tmov $1, %%eax\n\txor %%edx, %%edx\n\tdiv %%rcx" : : : "rax", "rcx", "rdx");
    EXPECT_EQ(g_seen.code, EXCEPTION_INT_DIVIDE_BY_ZERO);
    EXPECT_EQ(g_seen.calls, 3);
}

TEST_F(RealFault, BreakpointAndSingleStep) {
    g_skip = 1;  // Rip points at the int3: step over it
    uint64_t where;
    // The local label gives the address of the int3 itself, to compare with the reported one.
    asm volatile("lea 0f(%%rip), %0\n0:\tint3" : "=r"(where));
    EXPECT_EQ(g_seen.code, EXCEPTION_BREAKPOINT);
    EXPECT_EQ(g_seen.address, where);

    g_skip = 0;
    // Sets the trap flag through the stack; the trap comes after the nop, with Rip already past
    // it, so nothing needs skipping.
    asm volatile("pushf\n\torq $0x100, (%%rsp)\n\tpopf\n\tnop" : : : "memory", "cc");
    EXPECT_EQ(g_seen.code, EXCEPTION_SINGLE_STEP);
    EXPECT_EQ(g_seen.calls, 2);
}

volatile uintptr_t g_unmapped = 16;  // below every mapping
void FaultNow(void*) { *reinterpret_cast<volatile int*>(g_unmapped) = 1; }

TEST_F(RealFault, GuardedCallsDoNotReachTheFilter) {
    EXPECT_FALSE(RunFaultGuarded(FaultNow, nullptr));
    EXPECT_EQ(g_seen.calls, 0);
}

// Returning normally would run the faulting store again, so the recovery has to leave through the
// guard.
void BlockingHandler(int, siginfo_t*, void*) { FaultGuardRecover(); }

// A handler that runs with the fault signals blocked (as the filter's does) hands the fault to
// the guard: the mask of the guard's entry comes back, so the next fault is caught again and a
// signal blocked before the guard stays blocked.
TEST_F(RealFault, GuardRestoresTheSignalMaskOfTheGuardedCode) {
    RunFaultGuarded([](void*) {}, nullptr);  // the guard's own handler installed first
    struct sigaction blocking, previous;
    std::memset(&blocking, 0, sizeof blocking);
    blocking.sa_sigaction = BlockingHandler;
    blocking.sa_flags = SA_SIGINFO;
    sigemptyset(&blocking.sa_mask);
    // Both signals are blocked while the handler runs. Had the guard left SIGSEGV blocked after
    // the first fault, the second would end the process.
    sigaddset(&blocking.sa_mask, SIGSEGV);
    sigaddset(&blocking.sa_mask, SIGUSR2);
    ASSERT_EQ(sigaction(SIGSEGV, &blocking, &previous), 0);
    sigset_t before, after, usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &before);
    EXPECT_FALSE(RunFaultGuarded(FaultNow, nullptr));
    EXPECT_FALSE(RunFaultGuarded(FaultNow, nullptr));
    // Puts the old mask back and in the same call fetches the one the guarded calls left, so the
    // checks below run with the mask restored.
    pthread_sigmask(SIG_SETMASK, &before, &after);
    sigaction(SIGSEGV, &previous, nullptr);
    EXPECT_EQ(sigismember(&after, SIGSEGV), 0);
    EXPECT_EQ(sigismember(&after, SIGUSR2), 0);
    EXPECT_EQ(sigismember(&after, SIGUSR1), 1);
    EXPECT_EQ(g_seen.calls, 0);
}

int g_depth = 0;
// The volatile frame and the addition after the call keep this from becoming a loop. Each level
// takes at least 512 bytes, so a 256 KiB stack holds at most 512 levels.
[[gnu::noinline]] int Recurse(int n) {
    volatile char frame[512];
    frame[0] = static_cast<char>(n);
    g_depth = n;
    return n < 1 << 30 ? Recurse(n + 1) + frame[0] : 0;
}

void* OverflowThread(void*) {
    // Each thread needs its own alternate stack, since a handler cannot run on the one that has
    // just overflowed.
    SetUpExceptionStack();
    sigjmp_buf escape;
    // The nonzero argument saves the signal mask, so the jump also unblocks what was blocked while
    // the filter ran.
    if (sigsetjmp(escape, 1) == 0) {
        g_escape = &escape;
        Recurse(0);
    }
    g_escape = nullptr;
    return nullptr;
}

TEST_F(RealFault, StackOverflowIsReportedOnTheAlternateStack) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, OverflowThread, nullptr), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.code, EXCEPTION_STACK_OVERFLOW);
    EXPECT_GT(g_depth, 100);
}

}  // namespace
