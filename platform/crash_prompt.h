#pragma once
// Questions asked after a processor fault: a message box with Yes and No (or Yes, No
// and Cancel) and a save-file dialog. The asking side runs inside a signal handler, so
// it neither allocates nor takes a lock. In order, it asks
//   1. the answer table, when one was set (scripted runs and tests): nothing else is asked;
//   2. the prompt program, when one was enabled: a new process (by default this program
//      itself, started again with CrashPromptArgument) that shows the question with a real
//      user interface through CrashPromptMain and writes the answer to its standard output;
//   3. the controlling terminal (/dev/tty).
// When none of them answers, nobody can be asked.
//
// Texts handed to the questions and the paths answered are UTF-8.

#include <cstddef>
#include <initializer_list>

namespace platform {

enum class CrashButtons { kYesNo, kYesNoCancel };
enum class CrashAnswer { kYes, kNo, kCancel, kNobody };

struct CrashSaveFileRequest {
    const char* title;
    const char* filterName;        // the text shown for the file type, "(*.log)" and all
    const char* pattern;           // "*.log"
    const char* defaultExtension;  // added to a name typed without one
};

// The first argument that starts a program as the crash prompt.
constexpr const char* CrashPromptArgument = "--kot-crash-prompt";

// Reads the answer table from the environment variable KOT_CRASH_ANSWERS (answers
// separated by '|') unless one was set already. Not signal-safe; call it before a crash.
void PrepareCrashPrompt();

// Sets the answer table; the questions take its answers in order: "yes", "no" or
// "cancel" for a message box, a path or "cancel" for the save-file dialog. An empty
// list still counts as a table (every question then finds nobody). Not signal-safe.
void SetCrashAnswers(std::initializer_list<const char*> answers);
void ClearCrashAnswers();

// Lets the questions start program (null: this program) as the prompt process. The
// program must hand its arguments to CrashPromptMain before doing anything else.
void EnableCrashPromptProcess(const char* program = nullptr);
void DisableCrashPromptProcess();

// Signal-safe. Asks a message box question.
CrashAnswer AskCrashQuestion(CrashButtons buttons, const char* title, const char* text);
// Signal-safe. Asks for a file to save; false when the dialog was cancelled or nobody
// could be asked. The path is NUL-terminated within capacity.
bool AskCrashSaveFile(const CrashSaveFileRequest& request, char* path, size_t capacity);

// The user interface of the prompt process.
class CrashPromptUi {
  public:
    virtual ~CrashPromptUi() = default;
    virtual CrashAnswer Ask(CrashButtons buttons, const char* title, const char* text) = 0;
    // False when cancelled. The path must name a file that may be written (the dialog
    // asks before an existing file is replaced and refuses a folder that does not exist).
    virtual bool AskSaveFile(const CrashSaveFileRequest& request, char* path, size_t capacity) = 0;
};

// Asks on a terminal through two descriptors (signal-safe: only read and write).
class TerminalCrashPromptUi : public CrashPromptUi {
  public:
    TerminalCrashPromptUi(int input, int output) : input_(input), output_(output) {}
    CrashAnswer Ask(CrashButtons buttons, const char* title, const char* text) override;
    bool AskSaveFile(const CrashSaveFileRequest& request, char* path, size_t capacity) override;

  private:
    int input_;
    int output_;
};

// The prompt process's side: when argv starts the program as the crash prompt, asks the
// question through ui, writes the answer to standard output and returns the exit code
// the program should end with; otherwise returns -1 and does nothing.
int CrashPromptMain(int argc, char** argv, CrashPromptUi& ui);

}  // namespace platform
