#pragma once
// Stand-in for the system's unhandled-exception filter. Processor faults arrive as
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP); each one is turned into an
// exception record carrying the exception code the filter knows and a context holding
// the x86_64 registers of the interrupted thread. The filter's answer decides whether
// execution goes on at the (possibly changed) context or the process ends by the
// signal's default action.
//
// Faults raised inside platform::RunFaultGuarded never reach the filter.

#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// Exception codes.
constexpr uint32_t EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
constexpr uint32_t EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002;
constexpr uint32_t EXCEPTION_BREAKPOINT = 0x80000003;
constexpr uint32_t EXCEPTION_SINGLE_STEP = 0x80000004;
constexpr uint32_t EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C;
constexpr uint32_t EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008D;
constexpr uint32_t EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
constexpr uint32_t EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
constexpr uint32_t EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
constexpr uint32_t EXCEPTION_FLT_OVERFLOW = 0xC0000091;
constexpr uint32_t EXCEPTION_FLT_STACK_CHECK = 0xC0000092;
constexpr uint32_t EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
constexpr uint32_t EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
constexpr uint32_t EXCEPTION_INT_OVERFLOW = 0xC0000095;
constexpr uint32_t EXCEPTION_PRIV_INSTRUCTION = 0xC0000096;
constexpr uint32_t EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
constexpr uint32_t EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
constexpr uint32_t EXCEPTION_STACK_OVERFLOW = 0xC00000FD;
constexpr uint32_t EXCEPTION_INVALID_DISPOSITION = 0xC0000026;
constexpr uint32_t EXCEPTION_GUARD_PAGE = 0x80000001;
// A signal that no processor exception explains (sent by another process, or a code
// this build does not know).
constexpr uint32_t EXCEPTION_UNKNOWN = 0xFFFFFFFF;

// Answers of a filter.
constexpr long EXCEPTION_CONTINUE_EXECUTION = -1;  // go on at the context
constexpr long EXCEPTION_CONTINUE_SEARCH = 0;      // default handling: the process ends

constexpr uint64_t EFLAGS_TRAP = 0x100;  // the trace flag of the flags register

struct ExceptionRecord {
    uint32_t ExceptionCode;
    uint64_t ExceptionAddress;  // the instruction that raised it (for int3, the 0xCC byte)
    uint64_t FaultAddress;      // the address whose access failed, when the signal names one
    int Signal;                 // as delivered
    int SignalCode;
};

// Registers of the interrupted thread. Rip of a breakpoint points at the 0xCC byte, so
// that a filter continues after it by advancing Rip.
struct ExceptionContext {
    uint64_t Rax, Rbx, Rcx, Rdx, Rsi, Rdi, Rbp, Rsp;
    uint64_t R8, R9, R10, R11, R12, R13, R14, R15;
    uint64_t Rip;
    uint64_t EFlags;
    uint16_t SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
};

struct ExceptionPointers {
    ExceptionRecord* record;
    ExceptionContext* context;
};

// Runs inside the signal handler: only async-signal-safe work is allowed.
using TopLevelExceptionFilterFunction = long (*)(ExceptionPointers* info);

// Makes filter the process's handler of processor faults (null: none, faults end the
// process by default) and returns the previous one. The signal handlers are installed
// on the first call.
TopLevelExceptionFilterFunction SetUnhandledExceptionFilter(TopLevelExceptionFilterFunction filter);

// Gives the calling thread an alternate signal stack, so that a fault raised because the
// thread's own stack is exhausted can still be reported. Kept until the thread ends;
// further calls do nothing. False when no stack could be set up.
bool SetUpExceptionStack();

// The exception code of a delivered signal (signal-safe). Looks at the registers and
// the instruction bytes to tell a stack overflow from other access violations, a
// privileged instruction from other protection faults, and the x87 stack check and
// denormal operand from other floating-point faults.
uint32_t ExceptionCodeFromSignal(const siginfo_t& info, const ucontext_t& context);

// Fills record and context from a delivered signal (signal-safe).
void ExceptionFromSignal(const siginfo_t& info, const ucontext_t& uc, ExceptionRecord& record,
                         ExceptionContext& context);

// Writes the general registers, Rip and the flags of context back into uc.
void ApplyExceptionContext(const ExceptionContext& context, ucontext_t& uc);

// Copies up to size bytes at address of this process into buffer without faulting.
// Returns how many bytes from the start could be read (signal-safe).
size_t ReadMemorySafely(uint64_t address, void* buffer, size_t size);

// The calling thread's id (signal-safe).
uint32_t CurrentThreadId();

}  // namespace platform
