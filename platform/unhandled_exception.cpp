#include "platform/unhandled_exception.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/fault_guard.h"

namespace platform {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};

// Any si_code of the signal not listed before it.
constexpr int kAnyCode = INT_MIN;

struct SignalCodeMapping {
    int signal;
    int code;
    uint32_t exception;
};

// Searched in order; the first row that matches the signal and its code wins.
constexpr SignalCodeMapping kSignalCodeMappings[] = {
    {SIGSEGV, SEGV_MAPERR, EXCEPTION_ACCESS_VIOLATION},  // or a stack overflow, by the fault address
    {SIGSEGV, SEGV_ACCERR, EXCEPTION_ACCESS_VIOLATION},  // likewise
    {SIGSEGV, SEGV_BNDERR, EXCEPTION_ARRAY_BOUNDS_EXCEEDED},
    {SIGSEGV, SEGV_PKUERR, EXCEPTION_ACCESS_VIOLATION},
    {SIGSEGV, SI_KERNEL, EXCEPTION_ACCESS_VIOLATION},  // protection fault; or a privileged instruction
    {SIGBUS, BUS_ADRALN, EXCEPTION_DATATYPE_MISALIGNMENT},
    {SIGBUS, BUS_ADRERR, EXCEPTION_IN_PAGE_ERROR},
    {SIGBUS, BUS_OBJERR, EXCEPTION_IN_PAGE_ERROR},
    {SIGBUS, BUS_MCEERR_AR, EXCEPTION_IN_PAGE_ERROR},
    {SIGBUS, BUS_MCEERR_AO, EXCEPTION_IN_PAGE_ERROR},
    {SIGFPE, FPE_INTDIV, EXCEPTION_INT_DIVIDE_BY_ZERO},
    {SIGFPE, FPE_INTOVF, EXCEPTION_INT_OVERFLOW},
    {SIGFPE, FPE_FLTDIV, EXCEPTION_FLT_DIVIDE_BY_ZERO},
    {SIGFPE, FPE_FLTOVF, EXCEPTION_FLT_OVERFLOW},
    {SIGFPE, FPE_FLTUND, EXCEPTION_FLT_UNDERFLOW},  // or a denormal operand, by the status words
    {SIGFPE, FPE_FLTRES, EXCEPTION_FLT_INEXACT_RESULT},
    {SIGFPE, FPE_FLTINV, EXCEPTION_FLT_INVALID_OPERATION},  // or the x87 stack check
    {SIGFPE, FPE_FLTSUB, EXCEPTION_ARRAY_BOUNDS_EXCEEDED},
    {SIGFPE, FPE_FLTUNK, EXCEPTION_FLT_INVALID_OPERATION},
    {SIGILL, ILL_ILLOPC, EXCEPTION_ILLEGAL_INSTRUCTION},
    {SIGILL, ILL_ILLOPN, EXCEPTION_ILLEGAL_INSTRUCTION},
    {SIGILL, ILL_ILLADR, EXCEPTION_ILLEGAL_INSTRUCTION},
    {SIGILL, ILL_ILLTRP, EXCEPTION_ILLEGAL_INSTRUCTION},
    {SIGILL, ILL_PRVOPC, EXCEPTION_PRIV_INSTRUCTION},
    {SIGILL, ILL_PRVREG, EXCEPTION_PRIV_INSTRUCTION},
    {SIGILL, ILL_COPROC, EXCEPTION_ILLEGAL_INSTRUCTION},
    {SIGILL, ILL_BADSTK, EXCEPTION_STACK_OVERFLOW},
    {SIGILL, ILL_BADIADDR, EXCEPTION_ILLEGAL_INSTRUCTION},
    {SIGTRAP, TRAP_TRACE, EXCEPTION_SINGLE_STEP},
    {SIGTRAP, TRAP_HWBKPT, EXCEPTION_SINGLE_STEP},  // debug-register breakpoints arrive as single steps
    {SIGTRAP, TRAP_BRANCH, EXCEPTION_SINGLE_STEP},
    {SIGTRAP, TRAP_BRKPT, EXCEPTION_BREAKPOINT},
    {SIGTRAP, SI_KERNEL, EXCEPTION_BREAKPOINT},  // int3
    {SIGTRAP, kAnyCode, EXCEPTION_BREAKPOINT},   // a trap raised by the program itself
};

// A fault this close below (or just above) the stack pointer is the stack running out.
constexpr uint64_t kStackOverflowBelow = 64 * 1024;
constexpr uint64_t kStackOverflowAbove = 256;

// Status bits, the same in the x87 status word and in MXCSR.
constexpr uint32_t kStatusInvalid = 0x01;
constexpr uint32_t kStatusDenormal = 0x02;
constexpr uint32_t kStatusUnderflow = 0x10;
constexpr uint32_t kX87StackFault = 0x40;
constexpr greg_t kTrapSimd = 19;  // SIMD floating-point fault; 16 is the x87 one

bool IsStackOverflow(uint64_t fault, uint64_t rsp) {
    return rsp > kStackOverflowBelow && fault >= rsp - kStackOverflowBelow && fault < rsp + kStackOverflowAbove;
}

// Instructions that raise a protection fault in user mode (after optional prefixes).
bool IsPrivilegedInstruction(uint64_t rip) {
    unsigned char code[8];
    size_t n = ReadMemorySafely(rip, code, sizeof code);
    size_t i = 0;
    while (i < n && (code[i] == 0x66 || code[i] == 0x67 || code[i] == 0xF2 || code[i] == 0xF3 ||
                     (code[i] >= 0x40 && code[i] <= 0x4F)))
        ++i;
    if (i >= n) return false;
    unsigned char op = code[i];
    if (op == 0xF4 || op == 0xFA || op == 0xFB) return true;                    // hlt, cli, sti
    if ((op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF)) return true;  // in, out
    if (op >= 0x6C && op <= 0x6F) return true;                                  // ins, outs
    if (op == 0x0F && i + 1 < n) {
        unsigned char op2 = code[i + 1];
        // clts, invd, wbinvd, mov to and from control and debug registers, wrmsr, rdmsr
        return op2 == 0x06 || op2 == 0x08 || op2 == 0x09 || (op2 >= 0x20 && op2 <= 0x23) || op2 == 0x30 || op2 == 0x32;
    }
    return false;
}

// The kernel names an unmasked denormal operand as an underflow and an x87 stack fault
// as an invalid operation; the status words tell them apart.
uint32_t RefineFloatingPoint(uint32_t exception, const ucontext_t& uc) {
    const _libc_fpstate* fp = uc.uc_mcontext.fpregs;
    if (!fp) return exception;
    const bool simd = uc.uc_mcontext.gregs[REG_TRAPNO] == kTrapSimd;
    const uint32_t raised = simd ? (fp->mxcsr & ~(fp->mxcsr >> 7)) : (fp->swd & ~fp->cwd);
    if (exception == EXCEPTION_FLT_INVALID_OPERATION && !simd && (fp->swd & kX87StackFault))
        return EXCEPTION_FLT_STACK_CHECK;
    if (exception == EXCEPTION_FLT_UNDERFLOW && (raised & kStatusDenormal) &&
        !(raised & (kStatusUnderflow | kStatusInvalid)))
        return EXCEPTION_FLT_DENORMAL_OPERAND;
    return exception;
}

std::atomic<TopLevelExceptionFilterFunction> g_filter{nullptr};

// Default handling: the signal's default action ends the process as soon as the
// handler returns (the signal stays blocked until then).
void EndByDefault(int sig) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    raise(sig);
}

void Handler(int sig, siginfo_t* info, void* ucv) {
    FaultGuardRecover();
    ucontext_t* uc = static_cast<ucontext_t*>(ucv);
    TopLevelExceptionFilterFunction filter = g_filter.load();
    if (!filter) {
        EndByDefault(sig);
        return;
    }
    ExceptionRecord record;
    ExceptionContext context;
    ExceptionFromSignal(*info, *uc, record, context);
    ExceptionPointers pointers{&record, &context};
    if (filter(&pointers) == EXCEPTION_CONTINUE_EXECUTION) {
        ApplyExceptionContext(context, *uc);
        return;
    }
    EndByDefault(sig);
}

void InstallHandlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = Handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A fault inside the filter itself ends the process instead of re-entering it.
    sigemptyset(&sa.sa_mask);
    for (int sig : kFaultSignals) sigaddset(&sa.sa_mask, sig);
    for (int sig : kFaultSignals) sigaction(sig, &sa, nullptr);
}

// The thread's alternate signal stack, given back when the thread ends. A stack that
// someone else set up before is restored then, so that its owner can release it.
constexpr size_t kExceptionStackSize = 256 * 1024;
constexpr size_t kExceptionStackMinimum = 64 * 1024;

struct ExceptionStack {
    void* mapping = nullptr;
    size_t mappingSize = 0;
    stack_t previous{};
    ~ExceptionStack() {
        if (!mapping) return;
        stack_t current;
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == static_cast<char*>(mapping) + PageSize()) {
            stack_t restore = previous;
            if (restore.ss_flags & SS_DISABLE) {
                restore.ss_sp = nullptr;
                restore.ss_size = kExceptionStackMinimum;
                restore.ss_flags = SS_DISABLE;
            }
            sigaltstack(&restore, nullptr);
        }
        munmap(mapping, mappingSize);
    }
    static size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
};

thread_local ExceptionStack t_exceptionStack;

}  // namespace

TopLevelExceptionFilterFunction SetUnhandledExceptionFilter(TopLevelExceptionFilterFunction filter) {
    static std::once_flag once;
    TopLevelExceptionFilterFunction previous = g_filter.exchange(filter);
    std::call_once(once, InstallHandlers);
    return previous;
}

bool SetUpExceptionStack() {
    ExceptionStack& stack = t_exceptionStack;
    if (stack.mapping) return true;
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0) return false;
    if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= kExceptionStackMinimum) return true;
    // A guard page below the stack turns an overrun of the handler into a plain fault.
    const size_t page = ExceptionStack::PageSize();
    const size_t size = kExceptionStackSize + page;
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return false;
    mprotect(mapping, page, PROT_NONE);
    stack_t ss{};
    ss.ss_sp = static_cast<char*>(mapping) + page;
    ss.ss_size = kExceptionStackSize;
    ss.ss_flags = 0;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(mapping, size);
        return false;
    }
    stack.previous = current;
    stack.mapping = mapping;
    stack.mappingSize = size;
    return true;
}

uint32_t ExceptionCodeFromSignal(const siginfo_t& info, const ucontext_t& uc) {
    uint32_t exception = EXCEPTION_UNKNOWN;
    for (const SignalCodeMapping& m : kSignalCodeMappings) {
        if (m.signal == info.si_signo && (m.code == info.si_code || m.code == kAnyCode)) {
            exception = m.exception;
            break;
        }
    }
    const greg_t* gregs = uc.uc_mcontext.gregs;
    const uint64_t rip = static_cast<uint64_t>(gregs[REG_RIP]);
    const uint64_t rsp = static_cast<uint64_t>(gregs[REG_RSP]);
    if (info.si_signo == SIGSEGV && (info.si_code == SEGV_MAPERR || info.si_code == SEGV_ACCERR) &&
        IsStackOverflow(reinterpret_cast<uint64_t>(info.si_addr), rsp))
        return EXCEPTION_STACK_OVERFLOW;
    if (info.si_signo == SIGSEGV && info.si_code == SI_KERNEL && IsPrivilegedInstruction(rip))
        return EXCEPTION_PRIV_INSTRUCTION;
    if (info.si_signo == SIGFPE) return RefineFloatingPoint(exception, uc);
    return exception;
}

void ExceptionFromSignal(const siginfo_t& info, const ucontext_t& uc, ExceptionRecord& record,
                         ExceptionContext& context) {
    const greg_t* g = uc.uc_mcontext.gregs;
    context.Rax = static_cast<uint64_t>(g[REG_RAX]);
    context.Rbx = static_cast<uint64_t>(g[REG_RBX]);
    context.Rcx = static_cast<uint64_t>(g[REG_RCX]);
    context.Rdx = static_cast<uint64_t>(g[REG_RDX]);
    context.Rsi = static_cast<uint64_t>(g[REG_RSI]);
    context.Rdi = static_cast<uint64_t>(g[REG_RDI]);
    context.Rbp = static_cast<uint64_t>(g[REG_RBP]);
    context.Rsp = static_cast<uint64_t>(g[REG_RSP]);
    context.R8 = static_cast<uint64_t>(g[REG_R8]);
    context.R9 = static_cast<uint64_t>(g[REG_R9]);
    context.R10 = static_cast<uint64_t>(g[REG_R10]);
    context.R11 = static_cast<uint64_t>(g[REG_R11]);
    context.R12 = static_cast<uint64_t>(g[REG_R12]);
    context.R13 = static_cast<uint64_t>(g[REG_R13]);
    context.R14 = static_cast<uint64_t>(g[REG_R14]);
    context.R15 = static_cast<uint64_t>(g[REG_R15]);
    context.Rip = static_cast<uint64_t>(g[REG_RIP]);
    context.EFlags = static_cast<uint64_t>(g[REG_EFL]);
    // CS, GS, FS and (when the kernel says it saved it) SS share one word; DS and ES are
    // not saved, and signal delivery leaves them as they were.
    const uint64_t segments = static_cast<uint64_t>(g[REG_CSGSFS]);
    context.SegCs = static_cast<uint16_t>(segments);
    context.SegGs = static_cast<uint16_t>(segments >> 16);
    context.SegFs = static_cast<uint16_t>(segments >> 32);
    uint16_t ds, es, ss;
    asm volatile("mov %%ds, %0" : "=r"(ds));
    asm volatile("mov %%es, %0" : "=r"(es));
    asm volatile("mov %%ss, %0" : "=r"(ss));
    context.SegDs = ds;
    context.SegEs = es;
    constexpr unsigned long kSigcontextSs = 0x2;
    context.SegSs = (uc.uc_flags & kSigcontextSs) ? static_cast<uint16_t>(segments >> 48) : ss;

    record.ExceptionCode = ExceptionCodeFromSignal(info, uc);
    record.ExceptionAddress = context.Rip;
    record.FaultAddress = reinterpret_cast<uint64_t>(info.si_addr);
    record.Signal = info.si_signo;
    record.SignalCode = info.si_code;
    // After int3 the instruction pointer is already past the 0xCC byte; point at it, so
    // the breakpoint is reported at its own address and a filter steps over it.
    if (record.ExceptionCode == EXCEPTION_BREAKPOINT && info.si_code == SI_KERNEL) {
        unsigned char byte = 0;
        if (ReadMemorySafely(context.Rip - 1, &byte, 1) == 1 && byte == 0xCC) {
            context.Rip -= 1;
            record.ExceptionAddress = context.Rip;
        }
    }
}

void ApplyExceptionContext(const ExceptionContext& context, ucontext_t& uc) {
    greg_t* g = uc.uc_mcontext.gregs;
    g[REG_RAX] = static_cast<greg_t>(context.Rax);
    g[REG_RBX] = static_cast<greg_t>(context.Rbx);
    g[REG_RCX] = static_cast<greg_t>(context.Rcx);
    g[REG_RDX] = static_cast<greg_t>(context.Rdx);
    g[REG_RSI] = static_cast<greg_t>(context.Rsi);
    g[REG_RDI] = static_cast<greg_t>(context.Rdi);
    g[REG_RBP] = static_cast<greg_t>(context.Rbp);
    g[REG_RSP] = static_cast<greg_t>(context.Rsp);
    g[REG_R8] = static_cast<greg_t>(context.R8);
    g[REG_R9] = static_cast<greg_t>(context.R9);
    g[REG_R10] = static_cast<greg_t>(context.R10);
    g[REG_R11] = static_cast<greg_t>(context.R11);
    g[REG_R12] = static_cast<greg_t>(context.R12);
    g[REG_R13] = static_cast<greg_t>(context.R13);
    g[REG_R14] = static_cast<greg_t>(context.R14);
    g[REG_R15] = static_cast<greg_t>(context.R15);
    g[REG_RIP] = static_cast<greg_t>(context.Rip);
    g[REG_EFL] = static_cast<greg_t>(context.EFlags);
}

size_t ReadMemorySafely(uint64_t address, void* buffer, size_t size) {
    // The kernel copies for us and reports an unreadable page as a short or failed read.
    size_t done = 0;
    const pid_t self = getpid();
    while (done < size) {
        iovec local{static_cast<char*>(buffer) + done, size - done};
        iovec remote{reinterpret_cast<void*>(address + done), size - done};
        ssize_t n = process_vm_readv(self, &local, 1, &remote, 1, 0);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < remote.iov_len) break;
    }
    return done;
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

}  // namespace platform
