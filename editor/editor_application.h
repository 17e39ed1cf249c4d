#pragma once
// EditorApplication: the editor's Qt application. Every event it delivers on the GUI thread runs
// under one guard, so that nothing a handler of any widget, timer or dialog throws goes on into
// the event loop, which would end the program and the designer's unsaved edits with it.
#include <QApplication>
#include <new>

// What the user is told of work that threw: the memory message for std::bad_alloc, the general
// one for anything else.
inline constexpr const char* kCommandOutOfMemory = "メモリが不足しているため、操作を完了できませんでした。";
inline constexpr const char* kCommandFailed = "予期しないエラーのため、操作を完了できませんでした。";

// Runs the work: null when it ended normally, else what the user is told of its failure.
template <class Work>
const char* FailureOf(Work&& work) noexcept {
    try {
        work();
        return nullptr;
    } catch (const std::bad_alloc&) {
        return kCommandOutOfMemory;
    } catch (...) {
        return kCommandFailed;
    }
}

// Tells a failure in one stop box through the running application's prompts. A failure that
// comes while another is being told (a window that fails to repaint behind the box) is not told
// again, and a box that cannot be had is left out.
void TellFailure(const char* failure) noexcept;

class EditorApplication : public QApplication {
  public:
    EditorApplication(int& argc, char** argv);

    // Delivers the event. When its handling throws, the main frame is given back and the user
    // told (CMainFrame::RecoverFrom), and a close that failed is not taken: the window stays open.
    bool notify(QObject* receiver, QEvent* event) override;
};
