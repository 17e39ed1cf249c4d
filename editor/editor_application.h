#pragma once
// EditorApplication: the editor's Qt application. Every event it delivers on the GUI thread runs
// under one guard, so that nothing a handler of any widget, timer or dialog throws goes on into
// the event loop, which would end the program and the designer's unsaved edits with it.
#include <QApplication>
#include <exception>
#include <new>

// What the user is told of work that threw: the memory message for std::bad_alloc, the general
// one for anything else.
inline constexpr const char* kCommandOutOfMemory = "メモリが不足しているため、操作を完了できませんでした。";
inline constexpr const char* kCommandFailed = "予期しないエラーのため、操作を完了できませんでした。";

// What the user is told of the failure in flight (a std::exception_ptr): the memory message for
// std::bad_alloc, the general one for anything else.
const char* FailureText(std::exception_ptr failure) noexcept;

// Runs the work: null when it ended normally, else what the user is told of its failure.
template <class Work>
const char* FailureOf(Work&& work) noexcept {
    try {
        work();
        return nullptr;
    } catch (...) {
        return FailureText(std::current_exception());
    }
}

// Tells a failure in one stop box through the running application's prompts. A failure that
// comes while another is being told (a window that fails to repaint behind the box) is not told
// again, and a box that cannot be had is left out.
void TellFailure(const char* failure) noexcept;

// Gives the main frame back after a failure and tells it (CMainFrame::RecoverFrom); without a
// frame, only tells it.
void RecoverFromFailure(const char* failure) noexcept;

class EditorApplication : public QApplication {
  public:
    // Installs the guard of the editor's boundary with Qt (editor/boundary.h): a failure caught
    // there is recovered from as RecoverFromFailure says.
    EditorApplication(int& argc, char** argv);
    ~EditorApplication() override;

    // The last net, for code that is not the editor's: when an event's handling throws, the
    // frame is given back and the user told, and a close that failed is not taken: the window
    // stays open. Each failure that comes this far is counted.
    bool notify(QObject* receiver, QEvent* event) override;

    // Failures that reached notify: the editor's own code catches its failures at the
    // boundary, so in the tests none of its failures may come this far.
    int EscapedFailures() const { return escaped; }

  private:
    int escaped = 0;
};
