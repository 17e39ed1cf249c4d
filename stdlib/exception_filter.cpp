/*
 * Decides what happens to a processor exception that reaches the process's top-level filter.
 * Single steps and a limited number of in-page errors are resumed without asking; breakpoints and
 * the rest go to the user through a prompt, and an error log may be saved on the way. The prompt,
 * the log and its path live in static storage, so a faulting thread must hold the turn before it
 * touches them. Installation prepares the names, log and prompt first, so that handling a fault
 * finds them ready.
 */
#include "stdlib/exception_filter.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>

#include "platform/crash_prompt.h"
#include "platform/system_text.h"
#include "stdlib/error_log.h"

using namespace platform;

const ExceptionNameEntry ExceptionNameTable[] = {
    {EXCEPTION_ACCESS_VIOLATION, "ページアクセス例外"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "アライメント例外"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "配列境界例外"},
    {EXCEPTION_FLT_DENORMAL_OPERAND, "FPU デノーマルオペランド例外"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "FPU ゼロ除算例外"},
    {EXCEPTION_FLT_INEXACT_RESULT, "FPU 精度例外"},
    {EXCEPTION_FLT_INVALID_OPERATION, "FPU 不正オペランド例外"},
    {EXCEPTION_FLT_OVERFLOW, "FPU オーバーフロー例外"},
    {EXCEPTION_FLT_STACK_CHECK, "FPU スタックチェック例外"},
    {EXCEPTION_FLT_UNDERFLOW, "FPU アンダーフロー例外"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "ゼロ除算例外"},
    {EXCEPTION_INT_OVERFLOW, "オーバーフロー例外"},
    {EXCEPTION_PRIV_INSTRUCTION, "特権命令例外"},
    {EXCEPTION_IN_PAGE_ERROR, "ページ例外"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "無効命令例外"},
    {EXCEPTION_STACK_OVERFLOW, "スタックオーバーフロー例外"},
    {EXCEPTION_INVALID_DISPOSITION, "不正ディスポジション例外"},
    {EXCEPTION_GUARD_PAGE, "保護ページ例外"},
    {0xFFFFFFFF, "無効例外"},
};
const size_t ExceptionNameTableSize = sizeof ExceptionNameTable / sizeof ExceptionNameTable[0];

namespace {

constexpr const char* kTitle = "◆　例外エラー情報　◆";
constexpr const char* kBreakpointFormat = "ブレークポイント例外が %016XH で発生しました。\n処理を続行しますか？";
// The placeholders take their values in the order OnException passes them: name, SegCs, Rip. The
// zero padding makes a CS of 0x33 appear as 0033.
constexpr const char* kExceptionFormat =
    "▼ プログラム実行中に以下の例外エラーが発生しました。\n"
    "    %s\n"
    "    CS:RIP = %04X:%016X\n"
    "\n"
    "詳細をログファイルに保存しますか？\n"
    "\n"
    "※このログファイルをプログラム開発者に送ると何らかの修正情報が得られるかもしれません。\n"
    "\n"
    "≫ログを保存して実行を継続する場合には「はい」を、\n"
    "≫ログを保存せずに実行を継続する場合には「いいえ」を、\n"
    "≫ログを保存せずに終了する場合には「キャンセル」を選択してください。";
constexpr const char* kSavedText = "ログファイルを保存しました。\n処理を続行しますか？";
constexpr CrashSaveFileRequest kSaveRequest{"ログファイル保存", "error log file (*.log)", "*.log", "log"};

constexpr unsigned char kBreakpointInstruction = 0xCC;

// An in-page error runs the instruction again; a page that stays unreadable is reported
// after a few tries instead of being retried for ever.
constexpr int kInPageRetries = 3;
constexpr long kInPageRetryPauseNs = 10 * 1000 * 1000;

// Runs parallel to ExceptionNameTable, so one index from NameIndex serves both. The prompt takes
// the UTF-8 name from the table, the log the CP932 one from here.
const char* g_cp932Names[sizeof ExceptionNameTable / sizeof ExceptionNameTable[0]];
std::atomic<bool> g_namesPrepared{false};

void PrepareNames() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (size_t i = 0; i < ExceptionNameTableSize; ++i) g_cp932Names[i] = SystemText(ExceptionNameTable[i].name);
        // The release store pairs with the acquire load in GetExceptionName: a thread that sees
        // true also sees every pointer filled in, and can skip call_once inside the signal
        // handler.
        g_namesPrepared.store(true, std::memory_order_release);
    });
}

size_t NameIndex(uint32_t code) {
    size_t i = 0;
    while (i + 1 < ExceptionNameTableSize && ExceptionNameTable[i].code != code) ++i;
    return i;
}

// The texts and the log are built in static buffers; one faulting thread at a time uses
// them, the others wait for their turn.
FixedTextBuffer<4096> g_prompt;
using ErrorLogFile = FixedTextBuffer<kErrorLogCapacity>;
ErrorLogFile g_log;
char g_logPath[PATH_MAX];
// Thread id of the turn's holder; 0 means the turn is free.
std::atomic<uint32_t> g_turnOwner{0};

// nanosleep writes the time still left back into t, so a signal that interrupts it only makes the
// loop sleep the remainder. The argument must stay below one second (1,000,000,000), because any
// nanosleep failure repeats the loop.
void Pause(long nanoseconds) {
    timespec t{0, nanoseconds};
    while (nanosleep(&t, &t) != 0) {
    }
}

class FilterTurn {
  public:
    FilterTurn() {
        const uint32_t self = CurrentThreadId();
        for (;;) {
            // Reset on every pass, because a failed exchange overwrites it with the current owner,
            // which the check for self then reads.
            uint32_t expected = 0;
            if (g_turnOwner.compare_exchange_strong(expected, self)) {
                taken_ = true;
                return;
            }
            if (expected == self) return;  // a fault inside the filter itself
            Pause(10 * 1000 * 1000);
        }
    }
    ~FilterTurn() {
        // Only the object that took the turn gives it back. A nested one on the same thread leaves
        // it with the outer call, which is still using the buffers.
        if (taken_) g_turnOwner.store(0);
    }
    bool taken() const { return taken_; }

  private:
    bool taken_ = false;
};

std::atomic<uint64_t> g_inPageAddress{0};
std::atomic<int> g_inPageTries{0};

// Counts tries in a row at one address; a fault at another address starts again from 0. fetch_add
// yields the old count, so with kInPageRetries at 3 the faults seeing 0, 1 and 2 are retried, and
// the fourth sees 3, resets the count and is reported.
bool RetryInPageError(uint64_t address) {
    if (g_inPageAddress.exchange(address) != address) g_inPageTries.store(0);
    if (g_inPageTries.fetch_add(1) >= kInPageRetries) {
        g_inPageTries.store(0);
        return false;
    }
    Pause(kInPageRetryPauseNs);
    return true;
}

long OnBreakpoint(const ExceptionRecord& record, ExceptionContext& context) {
    FilterTurn turn;
    // The turn is refused only when this thread already holds it, so a fault raised while
    // prompting or logging is passed on instead of prompting again over the same buffers.
    if (!turn.taken()) return EXCEPTION_CONTINUE_SEARCH;
    g_prompt.Clear();
    g_prompt.Format(kBreakpointFormat, {record.ExceptionAddress});
    if (AskCrashQuestion(CrashButtons::kYesNo, kTitle, g_prompt.data()) != CrashAnswer::kYes)
        return EXCEPTION_CONTINUE_SEARCH;
    unsigned char byte = 0;
    // If Rip still points at the int3 byte, resuming there would hit the same breakpoint, so it is
    // moved past that one byte. An unreadable address or a different byte leaves Rip alone.
    if (ReadMemorySafely(context.Rip, &byte, 1) == 1 && byte == kBreakpointInstruction) context.Rip += 1;
    return EXCEPTION_CONTINUE_EXECUTION;
}

long OnException(const ExceptionRecord& record, const ExceptionContext& context) {
    FilterTurn turn;
    if (!turn.taken()) return EXCEPTION_CONTINUE_SEARCH;
    g_prompt.Clear();
    g_prompt.Format(kExceptionFormat,
                    {ExceptionNameTable[NameIndex(record.ExceptionCode)].name, context.SegCs, context.Rip});
    switch (AskCrashQuestion(CrashButtons::kYesNoCancel, kTitle, g_prompt.data())) {
        case CrashAnswer::kCancel:
            // Ends the process at once, without running exit handlers or static destructors, while
            // this thread still holds the turn.
            _exit(-1);  // seen by the parent as 255
        case CrashAnswer::kNo:
            return EXCEPTION_CONTINUE_EXECUTION;
        case CrashAnswer::kNobody:
            return EXCEPTION_CONTINUE_SEARCH;
        case CrashAnswer::kYes:
            break;
    }
    // Without a path or a saved log the exception is passed on, and the question about continuing
    // is not asked.
    if (!AskCrashSaveFile(kSaveRequest, g_logPath, sizeof g_logPath)) return EXCEPTION_CONTINUE_SEARCH;
    g_log.Clear();
    FormatErrorLog(g_log, record, context, GetExceptionName(record.ExceptionCode), CurrentThreadId());
    if (!SaveErrorLog(g_log, g_logPath)) return EXCEPTION_CONTINUE_SEARCH;
    return AskCrashQuestion(CrashButtons::kYesNo, kTitle, kSavedText) == CrashAnswer::kYes
               ? EXCEPTION_CONTINUE_EXECUTION
               : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

const char* GetExceptionName(uint32_t code) {
    if (!g_namesPrepared.load(std::memory_order_acquire)) PrepareNames();
    return g_cp932Names[NameIndex(code)];
}

long TopLevelExceptionFilter(ExceptionPointers* info) {
    const ExceptionRecord& record = *info->record;
    ExceptionContext& context = *info->context;
    switch (record.ExceptionCode) {
        case EXCEPTION_SINGLE_STEP:
            // With the trap flag left set, the processor would raise another single step after the
            // next instruction.
            context.EFlags &= ~EFLAGS_TRAP;
            return EXCEPTION_CONTINUE_EXECUTION;
        case EXCEPTION_BREAKPOINT:
            return OnBreakpoint(record, context);
        case EXCEPTION_IN_PAGE_ERROR:
            if (RetryInPageError(record.FaultAddress)) return EXCEPTION_CONTINUE_EXECUTION;
            break;
        default:
            break;
    }
    return OnException(record, context);
}

void InstallTopLevelExceptionFilter() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Everything the filter needs that allocates or locks is done here, before any fault.
        PrepareNames();
        PrepareErrorLog();
        PrepareCrashPrompt();
        // Set last, so that the filter cannot be entered through it before the names, log and
        // prompt are ready.
        SetUnhandledExceptionFilter(TopLevelExceptionFilter);
    });
    // Outside the once block because an alternate signal stack belongs to a single thread, whereas
    // the filter serves the whole process.
    SetUpExceptionStack();
}
