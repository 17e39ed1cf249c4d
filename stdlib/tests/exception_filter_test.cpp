/*
 * Checks how signals turn into exception codes and names, and how the installed top-level filter
 * reacts to real faults. The table tests call GetExceptionName and ExceptionCodeFromSignal
 * directly, the latter with hand-filled signal data. The death tests run a function in a child
 * process that sets scripted answers, installs the filter and then faults; the parent judges by
 * the exit status or signal and by the log the child wrote. Answers and filter have to be in place
 * before the fault. The children's own _exit codes tell which point they reached if the filter did
 * not end them.
 */
#include "stdlib/exception_filter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/codepage.h"
#include "platform/crash_prompt.h"
#include "platform/fault_guard.h"

#ifdef KOT_SANITIZE
// The filter's own signal handlers must be allowed to replace the sanitizer's.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1:detect_leaks=0"; }
#endif

namespace {

using namespace platform;

// Names and log text are CP932 while the literals here are UTF-8, so results are converted before
// they are compared. Cp932 below goes the other way, for searches in the raw log.
std::string Utf8(const char* cp932) {
    std::string out;
    EXPECT_TRUE(Cp932ToUtf8(cp932, out));
    return out;
}

std::string Cp932(const std::string& utf8) {
    std::string out;
    EXPECT_TRUE(Utf8ToCp932(utf8, out));
    return out;
}

TEST(ExceptionNameTable, NamesEveryCodeAndTheRest) {
    struct {
        uint32_t code;
        const char* name;
    } cases[] = {
        {0xC0000005, "ページアクセス例外"},
        {0x80000002, "アライメント例外"},
        {0xC000008C, "配列境界例外"},
        {0xC000008D, "FPU デノーマルオペランド例外"},
        {0xC000008E, "FPU ゼロ除算例外"},
        {0xC000008F, "FPU 精度例外"},
        {0xC0000090, "FPU 不正オペランド例外"},
        {0xC0000091, "FPU オーバーフロー例外"},
        {0xC0000092, "FPU スタックチェック例外"},
        {0xC0000093, "FPU アンダーフロー例外"},
        {0xC0000094, "ゼロ除算例外"},
        {0xC0000095, "オーバーフロー例外"},
        {0xC0000096, "特権命令例外"},
        {0xC0000006, "ページ例外"},
        {0xC000001D, "無効命令例外"},
        {0xC00000FD, "スタックオーバーフロー例外"},
        {0xC0000026, "不正ディスポジション例外"},
        {0x80000001, "保護ページ例外"},
        {0x12345678, "無効例外"},
        {0xFFFFFFFF, "無効例外"},
        {0x80000003, "無効例外"},  // breakpoints are not named in the table
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8(GetExceptionName(c.code)), c.name) << std::hex << c.code;
    // The rows above give eighteen codes a name of their own. Pinning the size makes an entry
    // added to or removed from the table fail here, so that the rows get updated too.
    EXPECT_EQ(ExceptionNameTableSize, 19u);
}

// Every signal and code a fault can arrive with, and the name it is reported under.
TEST(ExceptionNameTable, EverySignalCodeHasItsName) {
    // Gives the made-up instruction pointer a real, readable byte to point at, in case the mapping
    // looks at the code there.
    const unsigned char nop = 0x90;
    // The signal alone does not settle the code: a SIGSEGV sent by another process (SI_USER) is no
    // memory fault and maps to the unknown code, FPE_FLTSUB counts as an array bound and
    // ILL_BADSTK as a stack overflow.
    struct {
        int signal;
        int code;
        uint32_t exception;
        // Null in the SIGTRAP rows, where only the code is checked.
        const char* name;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, EXCEPTION_ACCESS_VIOLATION, "ページアクセス例外"},
        {SIGSEGV, SEGV_ACCERR, EXCEPTION_ACCESS_VIOLATION, "ページアクセス例外"},
        {SIGSEGV, SEGV_BNDERR, EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "配列境界例外"},
        {SIGSEGV, SEGV_PKUERR, EXCEPTION_ACCESS_VIOLATION, "ページアクセス例外"},
        {SIGSEGV, SI_KERNEL, EXCEPTION_ACCESS_VIOLATION, "ページアクセス例外"},
        {SIGSEGV, SI_USER, EXCEPTION_UNKNOWN, "無効例外"},
        {SIGBUS, BUS_ADRALN, EXCEPTION_DATATYPE_MISALIGNMENT, "アライメント例外"},
        {SIGBUS, BUS_ADRERR, EXCEPTION_IN_PAGE_ERROR, "ページ例外"},
        {SIGBUS, BUS_OBJERR, EXCEPTION_IN_PAGE_ERROR, "ページ例外"},
        {SIGBUS, BUS_MCEERR_AR, EXCEPTION_IN_PAGE_ERROR, "ページ例外"},
        {SIGBUS, BUS_MCEERR_AO, EXCEPTION_IN_PAGE_ERROR, "ページ例外"},
        {SIGFPE, FPE_INTDIV, EXCEPTION_INT_DIVIDE_BY_ZERO, "ゼロ除算例外"},
        {SIGFPE, FPE_INTOVF, EXCEPTION_INT_OVERFLOW, "オーバーフロー例外"},
        {SIGFPE, FPE_FLTDIV, EXCEPTION_FLT_DIVIDE_BY_ZERO, "FPU ゼロ除算例外"},
        {SIGFPE, FPE_FLTOVF, EXCEPTION_FLT_OVERFLOW, "FPU オーバーフロー例外"},
        {SIGFPE, FPE_FLTUND, EXCEPTION_FLT_UNDERFLOW, "FPU アンダーフロー例外"},
        {SIGFPE, FPE_FLTRES, EXCEPTION_FLT_INEXACT_RESULT, "FPU 精度例外"},
        {SIGFPE, FPE_FLTINV, EXCEPTION_FLT_INVALID_OPERATION, "FPU 不正オペランド例外"},
        {SIGFPE, FPE_FLTSUB, EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "配列境界例外"},
        {SIGFPE, FPE_FLTUNK, EXCEPTION_FLT_INVALID_OPERATION, "FPU 不正オペランド例外"},
        {SIGILL, ILL_ILLOPC, EXCEPTION_ILLEGAL_INSTRUCTION, "無効命令例外"},
        {SIGILL, ILL_ILLOPN, EXCEPTION_ILLEGAL_INSTRUCTION, "無効命令例外"},
        {SIGILL, ILL_ILLADR, EXCEPTION_ILLEGAL_INSTRUCTION, "無効命令例外"},
        {SIGILL, ILL_ILLTRP, EXCEPTION_ILLEGAL_INSTRUCTION, "無効命令例外"},
        {SIGILL, ILL_PRVOPC, EXCEPTION_PRIV_INSTRUCTION, "特権命令例外"},
        {SIGILL, ILL_PRVREG, EXCEPTION_PRIV_INSTRUCTION, "特権命令例外"},
        {SIGILL, ILL_COPROC, EXCEPTION_ILLEGAL_INSTRUCTION, "無効命令例外"},
        {SIGILL, ILL_BADSTK, EXCEPTION_STACK_OVERFLOW, "スタックオーバーフロー例外"},
        {SIGILL, ILL_BADIADDR, EXCEPTION_ILLEGAL_INSTRUCTION, "無効命令例外"},
        {SIGTRAP, TRAP_TRACE, EXCEPTION_SINGLE_STEP, nullptr},
        {SIGTRAP, TRAP_HWBKPT, EXCEPTION_SINGLE_STEP, nullptr},
        {SIGTRAP, TRAP_BRANCH, EXCEPTION_SINGLE_STEP, nullptr},
        {SIGTRAP, TRAP_BRKPT, EXCEPTION_BREAKPOINT, nullptr},
        {SIGTRAP, SI_KERNEL, EXCEPTION_BREAKPOINT, nullptr},
        {SIGTRAP, SI_TKILL, EXCEPTION_BREAKPOINT, nullptr},
    };
    for (const auto& c : cases) {
        siginfo_t info;
        // Zeroed so that a field the row does not set reads as 0 and not as leftover stack
        // contents.
        memset(&info, 0, sizeof info);
        info.si_signo = c.signal;
        info.si_code = c.code;
        // Lies far from the stack pointer set below, as in an ordinary bad access. A fault caused
        // by running out of stack is tested with a real thread further down.
        info.si_addr = reinterpret_cast<void*>(0x10);
        ucontext_t uc;
        memset(&uc, 0, sizeof uc);
        uc.uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(&nop);
        uc.uc_mcontext.gregs[REG_RSP] = 0x7ffd00100000;
        const uint32_t exception = ExceptionCodeFromSignal(info, uc);
        EXPECT_EQ(exception, c.exception) << c.signal << "/" << c.code;
        if (c.name) {
            EXPECT_EQ(Utf8(GetExceptionName(exception)), c.name) << c.signal << "/" << c.code;
        }
    }
}

// ---- Real faults in a child process, answered from the answer table ----

void FaultAt0x10() {
    uint64_t address = 0x10;
    // Written in assembly so that register and code bytes are known: the "a" constraint puts the
    // address in RAX, and the load assembles to 8A 00. SavesTheLog looks for both in the log, so a
    // change here must be made there too.
    asm volatile("movb (%0), %%al" : "+a"(address) : : "memory");
}

// Runs in the child. Exit status 0 would mean that execution went past the fault; no caller
// expects it, so such a run fails its test.
void Crash(std::initializer_list<const char*> answers) {
    SetCrashAnswers(answers);
    InstallTopLevelExceptionFilter();
    FaultAt0x10();
    _exit(0);
}

class LogFile {
  public:
    LogFile() {
        // The folder is named after the process that builds the object, here the parent. The child
        // has to be forked with the object already built; a death test style that runs the test
        // program anew would compute a different path.
        dir_ = std::filesystem::temp_directory_path() / ("exception_filter_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "crash.log").string();
    }
    // Runs in the parent, after the log has been read. A child that ends by a signal or an exit
    // call does not destroy this local object, so it leaves the folder in place.
    ~LogFile() { std::filesystem::remove_all(dir_); }
    // Valid as long as this object lives, so the object must outlast the answers that hold the
    // pointer.
    const char* path() const { return path_.c_str(); }
    // A log that was not written reads as an empty text, and the caller's search then reports the
    // failure.
    std::string Read() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The header, up to the code dump, as UTF-8.
    std::string Header() const {
        std::string all = Read();
        // If the marker is missing, find returns npos and substr yields the whole text.
        return Utf8(all.substr(0, all.find(Cp932("コードダンプ"))).c_str());
    }

  private:
    std::filesystem::path dir_;
    std::string path_;
};

TEST(ExceptionFilterDeathTest, CancelEndsTheProcess) {
    EXPECT_EXIT(Crash({"cancel"}), testing::ExitedWithCode(255), "");
}

TEST(ExceptionFilterDeathTest, NoRunsTheInstructionAgainAndAsksAgain) {
    // Each "no" returns to the same instruction, which faults again and takes the next answer, so
    // "cancel" answers the third fault.
    EXPECT_EXIT(Crash({"no", "no", "cancel"}), testing::ExitedWithCode(255), "");
}

TEST(ExceptionFilterDeathTest, NobodyToAskLeavesItToTheDefault) {
    EXPECT_EXIT(Crash({}), testing::KilledBySignal(SIGSEGV), "");
}

TEST(ExceptionFilterDeathTest, SavesTheLog) {
    LogFile log;
    // Answers are used up in the order of the questions: yes to saving, then the path, then no to
    // carrying on, which leaves the process to its signal.
    EXPECT_EXIT(Crash({"yes", log.path(), "no"}), testing::KilledBySignal(SIGSEGV), "");
    const std::string header = log.Header();
    char exe[4096];
    // readlink adds no terminator, so one byte is kept free for it. The check for n > 0 must come
    // before n is used as an index, since a failure returns -1.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    EXPECT_EQ(header.find(std::string("モジュール：") + exe + "\r\n例外エラーがスレッド "), 0u) << header;
    // The thread number between the two pieces differs from run to run, so the header is matched
    // in two parts around it.
    EXPECT_NE(
        header.find("H で発生しました。\r\n例外エラーコード：C0000005H\r\n例外エラーの種類：ページアクセス例外\r\n"),
        std::string::npos)
        << header;
    // 10 hex is the address that FaultAt0x10 loaded into RAX.
    EXPECT_NE(header.find("\r\nRAX = 0000000000000010, RBX = "), std::string::npos) << header;
    const std::string all = log.Read();
    EXPECT_NE(all.find(Cp932("スタックダンプ；\r\n        RSP+0000H : ")), std::string::npos);
    EXPECT_NE(all.find("        RIP+0000H : 8A 00 "), std::string::npos);  // movb (%rax), %al
}

TEST(ExceptionFilterDeathTest, SavedLogThenContinueAsksAgain) {
    LogFile log;
    // Carrying on returns to the faulting instruction, so a second question follows and "cancel"
    // answers it. The log from the first round must still be there afterwards.
    EXPECT_EXIT(Crash({"yes", log.path(), "yes", "cancel"}), testing::ExitedWithCode(255), "");
    EXPECT_NE(log.Read().find(Cp932("例外エラーコード：C0000005H")), std::string::npos);
}

TEST(ExceptionFilterDeathTest, LogThatCannotBeCreatedLeavesItToTheDefault) {
    // The last "yes" would mean carrying on; death by the signal shows that it has no effect once
    // the file cannot be created.
    EXPECT_EXIT(Crash({"yes", "/nonexistent-folder/crash.log", "yes"}), testing::KilledBySignal(SIGSEGV), "");
    // Here "cancel" answers the question for the path, so the process ends by the signal and not
    // with 255 as after a cancel at the first question.
    EXPECT_EXIT(Crash({"yes", "cancel"}), testing::KilledBySignal(SIGSEGV), "");
}

void Breakpoint(std::initializer_list<const char*> answers) {
    SetCrashAnswers(answers);
    InstallTopLevelExceptionFilter();
    // A breakpoint trap is reported with the instruction pointer already past int3, unlike a
    // fault, so resuming goes on to _exit(7) and does not trap again.
    asm volatile("int3");
    _exit(7);
}

TEST(ExceptionFilterDeathTest, BreakpointYesResumesAfterTheInstruction) {
    EXPECT_EXIT(Breakpoint({"yes"}), testing::ExitedWithCode(7), "");
    EXPECT_EXIT(Breakpoint({"no"}), testing::KilledBySignal(SIGTRAP), "");
}

void SingleStep() {
    SetCrashAnswers({});  // asking anything would end the process by the signal
    InstallTopLevelExceptionFilter();
    // Sets bit 8 (0x100), the trap flag, in the flags copy on the stack and loads it with popf, so
    // the processor traps after the instruction that follows. If the filter left the flag set in
    // the saved context, the instructions after that would go on trapping.
    asm volatile("pushf\n\torq $0x100, (%%rsp)\n\tpopf\n\tnop\n\tnop" : : : "memory", "cc");
    _exit(7);
}

TEST(ExceptionFilterDeathTest, SingleStepClearsTheTraceFlag) {
    EXPECT_EXIT(SingleStep(), testing::ExitedWithCode(7), "");
}

// Volatile, so the address is read at run time and the compiler cannot see the bad write and drop
// it.
volatile uintptr_t g_unmapped = 16;  // below every mapping
void FaultNow(void*) { *reinterpret_cast<volatile int*>(g_unmapped) = 1; }

void GuardedFault() {
    SetCrashAnswers({});
    InstallTopLevelExceptionFilter();
    // 7 means the guard caught the fault and returned false, 1 that no fault was seen. With no
    // answers set, a fault that reached the filter would end the child by its signal.
    _exit(RunFaultGuarded(FaultNow, nullptr) ? 1 : 7);
}

TEST(ExceptionFilterDeathTest, GuardedFaultsNeverReachTheFilter) {
    EXPECT_EXIT(GuardedFault(), testing::ExitedWithCode(7), "");
}

// The volatile array takes 512 bytes per level, and adding frame[0] after the call keeps the
// recursion from becoming a loop. A stack of 256 KiB holds fewer than 256 * 1024 / 512 = 512 such
// frames, so it runs out long before the limit of 1 << 30.
[[gnu::noinline]] int Recurse(int n) {
    volatile char frame[512];
    frame[0] = static_cast<char>(n);
    return n < 1 << 30 ? Recurse(n + 1) + frame[0] : 0;
}

void* OverflowingTask(void*) {
    // On Linux an alternate signal stack belongs to the thread that sets it, and a handler cannot
    // run on a stack that is used up, so the filter is installed on this thread and not on its
    // creator.
    InstallTopLevelExceptionFilter();  // as every thread that starts a task does
    Recurse(0);
    return nullptr;
}

void StackOverflow(std::initializer_list<const char*> answers) {
    SetCrashAnswers(answers);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // Status 3 marks a failed set-up, 0 after the join an overflow that did not end the process.
    if (pthread_create(&thread, &attr, OverflowingTask, nullptr) != 0) _exit(3);
    pthread_join(thread, nullptr);
    _exit(0);
}

TEST(ExceptionFilterDeathTest, StackOverflowOnATaskThreadIsReported) {
    LogFile log;
    EXPECT_EXIT(StackOverflow({"yes", log.path(), "no"}), testing::KilledBySignal(SIGSEGV), "");
    const std::string header = log.Header();
    // Linux raises SIGSEGV for an overflow as for any bad access, so the ending signal is the same
    // and only the code in the log tells the two apart.
    EXPECT_NE(header.find("例外エラーコード：C00000FDH\r\n例外エラーの種類：スタックオーバーフロー例外\r\n"),
              std::string::npos)
        << header;
}

void InPageError(std::initializer_list<const char*> answers) {
    SetCrashAnswers(answers);
    InstallTopLevelExceptionFilter();
    // A mapping past the end of its file: every access is an in-page error.
    char name[] = "/tmp/in_page_XXXXXX";
    // mkstemp replaces the XXXXXX in place, so the name must be a writable array. The new file is
    // empty, which puts the whole mapped page past its end.
    int fd = mkstemp(name);
    if (fd < 0) _exit(3);
    // The open descriptor keeps the file usable, while its name is already gone when the child is
    // killed.
    unlink(name);
    // Volatile makes the discarded read below a real memory access.
    volatile char* map = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    if (map == MAP_FAILED) _exit(3);
    (void)map[0];
    _exit(0);
}

TEST(ExceptionFilterDeathTest, InPageErrorIsRetriedAFewTimesThenReported) {
    EXPECT_EXIT(InPageError({"cancel"}), testing::ExitedWithCode(255), "");
    LogFile log;
    EXPECT_EXIT(InPageError({"yes", log.path(), "no"}), testing::KilledBySignal(SIGBUS), "");
    EXPECT_NE(log.Header().find("例外エラーコード：C0000006H\r\n例外エラーの種類：ページ例外\r\n"), std::string::npos);
}

}  // namespace
