/*
 * Checks the three ways a crash question gets its answer: a table of prepared answers, a prompt
 * process that is this same test program started again, and a text dialog on a terminal. The table
 * and the process switch outlast a single call, so the tests set them up first and clear them at
 * the end. In the process case a function that runs before main sees the prompt argument, answers
 * through ScriptedUi and exits, so no test runs in the child. The terminal dialog is driven
 * through pipes filled with typed input before the dialog starts.
 */
#include "platform/crash_prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace platform;

// Started again as the prompt process, this test program answers from the question's
// text ("[yes]", "[no]", "[cancel]") and names the save-file request's fields in the path.
class ScriptedUi : public CrashPromptUi {
  public:
    CrashAnswer Ask(CrashButtons, const char*, const char* text) override {
        if (strstr(text, "[yes]")) return CrashAnswer::kYes;
        if (strstr(text, "[no]")) return CrashAnswer::kNo;
        if (strstr(text, "[cancel]")) return CrashAnswer::kCancel;
        return CrashAnswer::kNobody;
    }
    bool AskSaveFile(const CrashSaveFileRequest& r, char* path, size_t capacity) override {
        // All four request fields go into the answer, so the caller can tell from the path whether
        // each one reached the prompt process unchanged and in its place.
        std::string joined = std::string(r.title) + "|" + r.filterName + "|" + r.pattern + "|" + r.defaultExtension;
        // The extra byte is the closing NUL, which the copy below takes along.
        if (joined.size() + 1 > capacity) return false;
        memcpy(path, joined.c_str(), joined.size() + 1);
        return true;
    }
};

// Runs before main, and so before the test framework sees the arguments. It takes no parameters
// and reads the command line from /proc instead. In an ordinary test run it returns without
// effect.
[[gnu::constructor]] void AnswerWhenStartedAsPrompt() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<char*> argv;
    // The arguments lie one after another, each closed by a NUL: "a", NUL, "bc", NUL gives
    // pointers at offsets 0 and 2. They point into the string, which must therefore outlive argv.
    for (size_t i = 0; i < all.size(); i += strlen(&all[i]) + 1) argv.push_back(&all[i]);
    if (argv.size() < 2 || strcmp(argv[1], CrashPromptArgument) != 0) return;
    ScriptedUi ui;
    // Leaves at once with the prompt's result as exit status; returning would go on to main and
    // run the tests in the child.
    _exit(CrashPromptMain(static_cast<int>(argv.size()), argv.data(), ui));
}

const CrashSaveFileRequest kRequest{"ログファイル保存", "error log file (*.log)", "*.log", "log"};

TEST(CrashAnswers, TableAnswersInOrderThenNobody) {
    // With the process off, a question that finds the table used up has nobody left to ask, which
    // the kNobody check below relies on.
    DisableCrashPromptProcess();
    // Each call takes one entry, whether it asks a question or for a file: four answers, a path, a
    // declined save and an empty name.
    SetCrashAnswers({"yes", "no", "cancel", "cancel", "/tmp/a.log", "cancel", ""});
    EXPECT_EQ(AskCrashQuestion(CrashButtons::kYesNoCancel, "t", "x"), CrashAnswer::kYes);
    EXPECT_EQ(AskCrashQuestion(CrashButtons::kYesNoCancel, "t", "x"), CrashAnswer::kNo);
    EXPECT_EQ(AskCrashQuestion(CrashButtons::kYesNoCancel, "t", "x"), CrashAnswer::kCancel);
    EXPECT_EQ(AskCrashQuestion(CrashButtons::kYesNo, "t", "x"), CrashAnswer::kNo);  // a Yes/No box has no cancel
    char path[64];
    EXPECT_TRUE(AskCrashSaveFile(kRequest, path, sizeof path));
    EXPECT_STREQ(path, "/tmp/a.log");
    EXPECT_FALSE(AskCrashSaveFile(kRequest, path, sizeof path));
    EXPECT_FALSE(AskCrashSaveFile(kRequest, path, sizeof path));  // an empty name
    // All seven entries are used up by now.
    EXPECT_EQ(AskCrashQuestion(CrashButtons::kYesNo, "t", "x"), CrashAnswer::kNobody);
    EXPECT_FALSE(AskCrashSaveFile(kRequest, path, sizeof path));
    char tiny[4];
    // The path needs 11 bytes with its NUL, and the buffer holds 4.
    SetCrashAnswers({"/tmp/a.log"});
    EXPECT_FALSE(AskCrashSaveFile(kRequest, tiny, sizeof tiny));  // does not fit
    ClearCrashAnswers();
}

TEST(CrashAnswers, TableFromTheEnvironment) {
    ClearCrashAnswers();
    // The bar separates entries, so the blank inside the path belongs to the name.
    setenv("KOT_CRASH_ANSWERS", "yes|/tmp/b c.log|no", 1);
    PrepareCrashPrompt();
    // The table was taken over by PrepareCrashPrompt, so the answers below no longer need the
    // variable.
    unsetenv("KOT_CRASH_ANSWERS");
    char path[64];
    EXPECT_EQ(AskCrashQuestion(CrashButtons::kYesNoCancel, "t", "x"), CrashAnswer::kYes);
    EXPECT_TRUE(AskCrashSaveFile(kRequest, path, sizeof path));
    EXPECT_STREQ(path, "/tmp/b c.log");
    EXPECT_EQ(AskCrashQuestion(CrashButtons::kYesNo, "t", "x"), CrashAnswer::kNo);
    ClearCrashAnswers();
}

TEST(CrashPromptProcess, AsksThroughThisProgramStartedAgain) {
    // A table would answer in place of the process, so it has to be empty here.
    ClearCrashAnswers();
    EnableCrashPromptProcess();
    EXPECT_EQ(AskCrashQuestion(CrashButtons::kYesNoCancel, "◆　例外エラー情報　◆", "▼ [cancel]\n"),
              CrashAnswer::kCancel);
    EXPECT_EQ(AskCrashQuestion(CrashButtons::kYesNoCancel, "t", "[yes]"), CrashAnswer::kYes);
    EXPECT_EQ(AskCrashQuestion(CrashButtons::kYesNo, "t", "[no]"), CrashAnswer::kNo);
    char path[256];
    EXPECT_TRUE(AskCrashSaveFile(kRequest, path, sizeof path));
    // The child joined the fields of kRequest; finding them here shows that non-ASCII text
    // survives the way there and back.
    EXPECT_STREQ(path, "ログファイル保存|error log file (*.log)|*.log|log");
    DisableCrashPromptProcess();
}

TEST(CrashPromptMain, IgnoresOrdinaryArguments) {
    ScriptedUi ui;
    char program[] = "zokskin", file[] = "a.zok", prompt[] = "--kot-crash-prompt", what[] = "what";
    char* plain[] = {program, file, nullptr};
    char* wrong[] = {program, prompt, what, nullptr};
    // -1 means that the arguments are no prompt call and the program should go on as usual. The
    // next check passes a count of 1, so the file name is left out.
    EXPECT_EQ(CrashPromptMain(2, plain, ui), -1);
    EXPECT_EQ(CrashPromptMain(1, plain, ui), -1);
    // The prompt argument is recognised but the kind of question after it is not, which gives 2
    // instead of -1.
    EXPECT_EQ(CrashPromptMain(3, wrong, ui), 2);
}

// Runs the terminal dialog over pipes: input is what the user types.
struct Terminal {
    int in[2], out[2];
    // Writes all the input before anyone reads it, so it must fit in the pipe's buffer. Closing
    // the write end makes the dialog see end of input after the last line instead of waiting
    // forever.
    explicit Terminal(const std::string& input) {
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(in[1]);
    }
    ~Terminal() {
        close(in[0]);
        close(out[0]);
    }
    // Call it once, after the dialog has finished: it closes the write end, without which the last
    // read would wait for more output and never return 0.
    std::string Shown() {
        close(out[1]);
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        return text;
    }
};

// Goes on one byte after each match, so overlapping matches count too: "aa" occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(TerminalCrashPromptUi, AsksUntilTheAnswerIsOneOfTheButtons) {
    struct {
        const char* typed;
        CrashButtons buttons;
        CrashAnswer expected;
        // How often the whole question is shown. For "what", then "  n", it is 2: the first line
        // matches no button, and the second is accepted despite its leading blanks.
        size_t asked;
    } cases[] = {
        {"Y\n", CrashButtons::kYesNoCancel, CrashAnswer::kYes, 1},
        {"what\n  n\n", CrashButtons::kYesNoCancel, CrashAnswer::kNo, 2},
        {"c\r\n", CrashButtons::kYesNoCancel, CrashAnswer::kCancel, 1},
        {"c\nyes\n", CrashButtons::kYesNo, CrashAnswer::kYes, 2},  // no cancel button
        {"", CrashButtons::kYesNo, CrashAnswer::kNobody, 1},
    };
    for (const auto& c : cases) {
        Terminal terminal(c.typed);
        TerminalCrashPromptUi ui(terminal.in[0], terminal.out[1]);
        EXPECT_EQ(ui.Ask(c.buttons, "◆　例外エラー情報　◆", "本文"), c.expected) << c.typed;
        std::string shown = terminal.Shown();
        EXPECT_EQ(Count(shown, "◆　例外エラー情報　◆\n\n本文"), c.asked) << c.typed;
        // The cancel label appears once per showing, and not at all in a Yes/No box.
        EXPECT_EQ(Count(shown, "キャンセル(C)"), c.buttons == CrashButtons::kYesNoCancel ? c.asked : 0u);
    }
}

TEST(TerminalCrashPromptUi, SaveFileDialog) {
    namespace fs = std::filesystem;
    // The process number keeps test runs at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("crash_prompt_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "old.log") << "old";
    // A directory whose name looks like a log file, so the dialog has to check what the path is
    // and not only its extension.
    fs::create_directories(dir / "folder.log");
    const std::string d = dir.string();
    struct {
        // Lines answer the prompts in turn. With old.log, "n", new, the overwrite is refused, the
        // name is asked for again and new becomes new.log. After an error message, the empty line
        // gives up.
        std::string typed;
        bool chosen;
        std::string path;
        const char* shown;
    } cases[] = {
        {d + "/crash\n", true, d + "/crash.log", "ファイル名(N)"},  // the default extension
        {d + "/crash.txt\n", true, d + "/crash.txt", "error log file (*.log)"},
        {d + "/old.log\nn\n" + d + "/new\n", true, d + "/new.log", "は既に存在します。\n上書きしますか？"},
        {d + "/old.log\ny\n", true, d + "/old.log", "上書きしますか？"},
        {d + "/missing/crash\n\n", false, "", "パスが存在しません。"},
        {d + "/folder.log\n\n", false, "", "フォルダーには保存できません。"},
        {"\n", false, "", "ログファイル保存"},
        {"", false, "", "ログファイル保存"},
    };
    for (const auto& c : cases) {
        Terminal terminal(c.typed);
        TerminalCrashPromptUi ui(terminal.in[0], terminal.out[1]);
        char path[1024];
        EXPECT_EQ(ui.AskSaveFile(kRequest, path, sizeof path), c.chosen) << c.typed;
        // On a refusal the buffer's content is not checked.
        if (c.chosen) {
            EXPECT_EQ(path, c.path);
        }
        EXPECT_NE(terminal.Shown().find(c.shown), std::string::npos) << c.typed;
    }
    fs::remove_all(dir);
}

}  // namespace
