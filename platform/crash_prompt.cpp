/*
 * Puts a question or a save-file request to whoever can answer, using static buffers and plain
 * system calls. Answers come from a preset table, from a child process that writes them into a
 * pipe, or from a dialog on the terminal. A table ends the search even after it has run out, while
 * a child that gives no usable answer lets the terminal take over. The child's side is here as
 * well, and its words and argument order must stay in step with what the parent sends and parses.
 * The set-up functions fill the shared table and program path before a question is asked.
 */
#include "platform/crash_prompt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform {

namespace {

// ---- Signal-safe text helpers ----

void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, strlen(text)); }

// Reads one line without its end; -1 at the end of input before any character.
ssize_t ReadLine(int fd, char* line, size_t capacity) {
    // Reading byte by byte leaves what follows the newline for the next question. A line that is
    // too long is still read to its end but cut: 64 bytes of room keep 63 characters.
    size_t size = 0;
    bool any = false;
    for (;;) {
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        if (c != '\r' && size + 1 < capacity) line[size++] = c;
    }
    line[size] = '\0';
    return any ? static_cast<ssize_t>(size) : -1;
}

// Appends text to buffer (NUL-terminated, never past capacity); false when it did not fit.
bool AppendText(char* buffer, size_t capacity, const char* text) {
    size_t used = strlen(buffer);
    size_t n = strlen(text);
    if (used + n + 1 > capacity) return false;
    memcpy(buffer + used, text, n + 1);
    return true;
}

// Matches whole lower-case words. A cancel where only Yes and No are offered counts as No, and an
// unknown word gives kNobody, which callers take as no answer.
CrashAnswer ParseAnswer(const char* word, CrashButtons buttons) {
    if (strcmp(word, "yes") == 0) return CrashAnswer::kYes;
    if (strcmp(word, "no") == 0) return CrashAnswer::kNo;
    if (strcmp(word, "cancel") == 0)
        return buttons == CrashButtons::kYesNoCancel ? CrashAnswer::kCancel : CrashAnswer::kNo;
    return CrashAnswer::kNobody;
}

// Null for kNobody, which has no word; CrashPromptMain then writes nothing and its parent sees an
// empty output.
const char* AnswerWord(CrashAnswer answer) {
    switch (answer) {
        case CrashAnswer::kYes:
            return "yes";
        case CrashAnswer::kNo:
            return "no";
        case CrashAnswer::kCancel:
            return "cancel";
        case CrashAnswer::kNobody:
            break;
    }
    return nullptr;
}

// ---- The answer table ----

constexpr size_t kMaxAnswers = 64;
constexpr size_t kAnswerTextSize = 16 * 1024;

char g_answerText[kAnswerTextSize];
const char* g_answers[kMaxAnswers];
size_t g_answerCount = 0;
std::atomic<bool> g_haveAnswers{false};
std::atomic<size_t> g_nextAnswer{0};

// Copies the texts, so the caller's strings need not outlive the call. The flag is down during the
// rebuild and goes up last, so that a question starting meanwhile does not use a half-built table.
// Answers past the 64th, and all from the first that no longer fits, are dropped.
void SetAnswersFrom(const char* const* answers, size_t count) {
    g_haveAnswers.store(false);
    size_t used = 0;
    g_answerCount = 0;
    for (size_t i = 0; i < count && g_answerCount < kMaxAnswers; ++i) {
        size_t n = strlen(answers[i]);
        if (used + n + 1 > kAnswerTextSize) break;
        memcpy(g_answerText + used, answers[i], n + 1);
        g_answers[g_answerCount++] = g_answerText + used;
        used += n + 1;
    }
    g_nextAnswer.store(0);
    g_haveAnswers.store(true);
}

// The next answer of the table; null when it has run out.
const char* NextAnswer() {
    // The index keeps growing past the end, so an exhausted table stays exhausted until it is set
    // again.
    size_t i = g_nextAnswer.fetch_add(1);
    return i < g_answerCount ? g_answers[i] : nullptr;
}

// ---- The prompt process ----

char g_program[PATH_MAX];
std::atomic<bool> g_promptProcess{false};

// Starts the prompt program with args after the prompt argument and collects what it
// writes to its standard output. -1 when it could not be started or wrote nothing.
ssize_t RunPromptProcess(const char* const* args, size_t argCount, char* output, size_t capacity) {
    const char* argv[12];
    // The program, the prompt argument and the closing null take three places, which leaves nine
    // for args.
    if (argCount + 3 > sizeof argv / sizeof argv[0]) return -1;
    argv[0] = g_program;
    argv[1] = CrashPromptArgument;
    for (size_t i = 0; i < argCount; ++i) argv[2 + i] = args[i];
    argv[2 + argCount] = nullptr;

    int fds[2];
    // Close-on-exec keeps both pipe ends out of the new program; the copy dup2 makes on standard
    // output does not inherit the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    // A raw clone rather than fork(): no fork handlers run, which could take locks that
    // the faulting thread holds. The child only redirects and executes.
    long pid = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        execve(g_program, const_cast<char* const*>(argv), environ);
        _exit(127);
    }
    // The parent must give up its write end, or the read below would never see the end of input.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    size_t size = 0;
    for (;;) {
        if (size + 1 >= capacity) break;
        ssize_t n = read(fds[0], output + size, capacity - 1 - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<size_t>(n);
    }
    output[size] = '\0';
    // Closing comes before the wait because the buffer may have filled up: a child still writing
    // then gets an error or SIGPIPE instead of blocking on a full pipe.
    close(fds[0]);
    int status;
    while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
    }
    return size > 0 ? static_cast<ssize_t>(size) : -1;
}

// Splits "word\nrest" in place; returns rest (possibly empty).
char* SplitFirstLine(char* text) {
    char* end = strchr(text, '\n');
    if (!end) return text + strlen(text);
    *end = '\0';
    return end + 1;
}

constexpr size_t kProcessOutputSize = PATH_MAX + 64;
char g_processOutput[kProcessOutputSize];

int OpenTerminal() { return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

// ---- The terminal dialog ----

bool HasExtension(const char* path) {
    // Only the last path part counts: /a.b/log has no extension, while .log and log. both have
    // one.
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    return strchr(name, '.') != nullptr;
}

// Looks up the folder part of a file path: logs/a.log checks logs, while a.log and /a.log pass
// without a lookup.
bool FolderExists(const char* path) {
    const char* slash = strrchr(path, '/');
    if (!slash) return true;  // the current folder
    char folder[PATH_MAX];
    size_t n = static_cast<size_t>(slash - path);
    if (n == 0) return true;  // the root
    if (n >= sizeof folder) return false;
    memcpy(folder, path, n);
    folder[n] = '\0';
    struct stat st;
    return stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void PrepareCrashPrompt() {
    if (g_haveAnswers.load()) return;
    const char* env = getenv("KOT_CRASH_ANSWERS");
    if (!env) return;
    // Split on '|' into the table's own storage.
    static char copy[kAnswerTextSize];
    size_t n = strlen(env);
    if (n >= sizeof copy) n = sizeof copy - 1;
    memcpy(copy, env, n);
    copy[n] = '\0';
    const char* parts[kMaxAnswers];
    size_t count = 0;
    char* start = copy;
    for (char* p = copy;; ++p) {
        // Each separator ends a part, so yes||no gives three answers, the middle one empty. The
        // end is noted before the character is overwritten, since afterwards both cases look
        // alike.
        if (*p == '|' || *p == '\0') {
            bool last = *p == '\0';
            *p = '\0';
            if (count < kMaxAnswers) parts[count++] = start;
            if (last) break;
            start = p + 1;
        }
    }
    SetAnswersFrom(parts, count);
}

void SetCrashAnswers(std::initializer_list<const char*> answers) { SetAnswersFrom(answers.begin(), answers.size()); }

void ClearCrashAnswers() {
    g_haveAnswers.store(false);
    g_answerCount = 0;
}

// A path that does not fit leaves the previous setting in force. The flag stays down while the
// path is copied, so that a question starting then does not execute a half-written one.
void EnableCrashPromptProcess(const char* program) {
    const char* path = program ? program : "/proc/self/exe";
    size_t n = strlen(path);
    if (n >= sizeof g_program) return;
    g_promptProcess.store(false);
    memcpy(g_program, path, n + 1);
    g_promptProcess.store(true);
}

void DisableCrashPromptProcess() { g_promptProcess.store(false); }

CrashAnswer AskCrashQuestion(CrashButtons buttons, const char* title, const char* text) {
    if (g_haveAnswers.load()) {
        const char* answer = NextAnswer();
        return answer ? ParseAnswer(answer, buttons) : CrashAnswer::kNobody;
    }
    if (g_promptProcess.load()) {
        const char* args[] = {"question", buttons == CrashButtons::kYesNo ? "yesno" : "yesnocancel", title, text};
        if (RunPromptProcess(args, 4, g_processOutput, kProcessOutputSize) > 0) {
            SplitFirstLine(g_processOutput);
            CrashAnswer answer = ParseAnswer(g_processOutput, buttons);
            // An unknown word counts like a failed start, and the terminal is asked next.
            if (answer != CrashAnswer::kNobody) return answer;
        }
    }
    int tty = OpenTerminal();
    if (tty < 0) return CrashAnswer::kNobody;
    TerminalCrashPromptUi ui(tty, tty);
    CrashAnswer answer = ui.Ask(buttons, title, text);
    close(tty);
    return answer;
}

bool AskCrashSaveFile(const CrashSaveFileRequest& request, char* path, size_t capacity) {
    if (capacity == 0) return false;
    path[0] = '\0';
    if (g_haveAnswers.load()) {
        const char* answer = NextAnswer();
        if (!answer || strcmp(answer, "cancel") == 0 || answer[0] == '\0') return false;
        return AppendText(path, capacity, answer);
    }
    if (g_promptProcess.load()) {
        const char* args[] = {"savefile", request.title, request.filterName, request.pattern, request.defaultExtension};
        if (RunPromptProcess(args, 5, g_processOutput, kProcessOutputSize) > 0) {
            char* rest = SplitFirstLine(g_processOutput);
            if (strcmp(g_processOutput, "cancel") == 0) return false;
            if (strcmp(g_processOutput, "file") == 0) {
                // CrashPromptMain sends the path without a newline, but one at the end is
                // tolerated. An empty or oversized path gives false here without turning to the
                // terminal.
                size_t n = strlen(rest);
                if (n > 0 && rest[n - 1] == '\n') rest[n - 1] = '\0';
                return rest[0] != '\0' && AppendText(path, capacity, rest);
            }
        }
    }
    int tty = OpenTerminal();
    if (tty < 0) return false;
    TerminalCrashPromptUi ui(tty, tty);
    bool chosen = ui.AskSaveFile(request, path, capacity);
    close(tty);
    return chosen;
}

// The first character after blanks decides, so y, Y and yes all mean Yes. Anything else, including
// C when Cancel is not offered, shows the question again, ten times at most, so wrong input cannot
// hold the program forever.
CrashAnswer TerminalCrashPromptUi::Ask(CrashButtons buttons, const char* title, const char* text) {
    constexpr int kAttempts = 10;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        WriteText(output_, "\n");
        WriteText(output_, title);
        WriteText(output_, "\n\n");
        WriteText(output_, text);
        WriteText(output_, buttons == CrashButtons::kYesNoCancel ? "\n\nはい(Y) / いいえ(N) / キャンセル(C) : "
                                                                 : "\n\nはい(Y) / いいえ(N) : ");
        char line[64];
        if (ReadLine(input_, line, sizeof line) < 0) return CrashAnswer::kNobody;
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        switch (*p) {
            case 'y':
            case 'Y':
                return CrashAnswer::kYes;
            case 'n':
            case 'N':
                return CrashAnswer::kNo;
            case 'c':
            case 'C':
                if (buttons == CrashButtons::kYesNoCancel) return CrashAnswer::kCancel;
                break;
            default:
                break;
        }
    }
    return CrashAnswer::kNobody;
}

bool TerminalCrashPromptUi::AskSaveFile(const CrashSaveFileRequest& request, char* path, size_t capacity) {
    constexpr int kAttempts = 10;
    if (capacity == 0) return false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        path[0] = '\0';
        WriteText(output_, "\n");
        WriteText(output_, request.title);
        WriteText(output_, "\nファイルの種類(T): ");
        WriteText(output_, request.filterName);
        WriteText(output_, "\nファイル名(N) (空欄で取り消し) : ");
        ssize_t n = ReadLine(input_, path, capacity);
        if (n <= 0) {
            path[0] = '\0';
            return false;
        }
        // The extension is added before the checks below so that they see the final name: crash
        // with log becomes crash.log. What a failed append leaves is discarded when the next
        // attempt clears path.
        if (request.defaultExtension && request.defaultExtension[0] && !HasExtension(path) &&
            (!AppendText(path, capacity, ".") || !AppendText(path, capacity, request.defaultExtension))) {
            WriteText(output_, "ファイル名が長すぎます。\n");
            continue;
        }
        if (!FolderExists(path)) {
            WriteText(output_, path);
            WriteText(output_, "\nパスが存在しません。\nパスが正しいかどうか確認してください。\n");
            continue;
        }
        struct stat st;
        if (stat(path, &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                WriteText(output_, path);
                WriteText(output_, "\nフォルダーには保存できません。\n");
                continue;
            }
            char question[PATH_MAX + 128] = "";
            AppendText(question, sizeof question, path);
            AppendText(question, sizeof question, " は既に存在します。\n上書きしますか？");
            CrashAnswer answer = Ask(CrashButtons::kYesNo, request.title, question);
            // With nobody left to confirm, the dialog ends as a cancel; No goes back to the file
            // name.
            if (answer == CrashAnswer::kNobody) break;
            if (answer != CrashAnswer::kYes) continue;
        }
        return true;
    }
    path[0] = '\0';
    return false;
}

// The positions mirror the args arrays of the asking functions, behind the program name and the
// prompt argument: four entries make argc 6, five make 7. The exit code is 0 for a written answer,
// 1 when nobody answered and 2 for an unknown request.
int CrashPromptMain(int argc, char** argv, CrashPromptUi& ui) {
    if (argc < 2 || strcmp(argv[1], CrashPromptArgument) != 0) return -1;
    if (argc == 6 && strcmp(argv[2], "question") == 0) {
        CrashButtons buttons = strcmp(argv[3], "yesno") == 0 ? CrashButtons::kYesNo : CrashButtons::kYesNoCancel;
        const char* word = AnswerWord(ui.Ask(buttons, argv[4], argv[5]));
        if (!word) return 1;
        WriteText(STDOUT_FILENO, word);
        WriteText(STDOUT_FILENO, "\n");
        return 0;
    }
    if (argc == 7 && strcmp(argv[2], "savefile") == 0) {
        CrashSaveFileRequest request{argv[3], argv[4], argv[5], argv[6]};
        static char path[PATH_MAX];
        // A cancelled dialog is an answer too and must be written, since silence would send the
        // parent on to the terminal.
        if (ui.AskSaveFile(request, path, sizeof path)) {
            WriteText(STDOUT_FILENO, "file\n");
            WriteText(STDOUT_FILENO, path);
        } else {
            WriteText(STDOUT_FILENO, "cancel\n");
        }
        return 0;
    }
    return 2;
}

}  // namespace platform
