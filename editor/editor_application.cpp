/*
 * Turns exceptions thrown while events are handled into a message for the user. notify delivers
 * each GUI-thread event through FailureOf, whose FailureText picks one of two fixed texts.
 * RecoverFromFailure then passes that text to the main frame, or to TellFailure while there is no
 * frame. Failures caught at the platform boundary join the same path through RecoverAtBoundary.
 */
#include "editor/editor_application.h"

#include <QThread>
#include <cstdio>

#include "editor/main_frame.h"
#include "editor/model/prompts.h"
#include "editor/skin_editor_app.h"
#include "platform/boundary.h"

void TellFailure(const char* failure) noexcept {
    static bool telling = false;
    if (!failure || telling) return;
    telling = true;
    try {
        if (CSkinEditorApp* app = CSkinEditorApp::Current()) {
            app->GetPrompts().Error(failure);
        } else {
            std::fprintf(stderr, "%s\n", failure);
        }
    } catch (...) {
        // Not even the box could be had: what failed has been given back already.
    }
    // Reached after a caught exception too, so one failed box does not silence later failures.
    telling = false;
}

// Rethrows to sort by type, so the pointer must not be null.
const char* FailureText(std::exception_ptr failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return kCommandOutOfMemory;
    } catch (...) {
        return kCommandFailed;
    }
}

void RecoverFromFailure(const char* failure) noexcept {
    CSkinEditorApp* app = CSkinEditorApp::Current();
    if (CMainFrame* frame = app ? app->Frame() : nullptr) {
        frame->RecoverFrom(failure);
    } else {
        TellFailure(failure);
    }
}

namespace {

void RecoverAtBoundary(std::exception_ptr failure) noexcept { RecoverFromFailure(FailureText(failure)); }

}  // namespace

EditorApplication::EditorApplication(int& argc, char** argv) : QApplication(argc, argv) {
    platform::SetBoundaryFailureHandler(&RecoverAtBoundary);
}

// Runs before the QApplication base is destroyed, so no failure during that teardown reaches the
// handler.
EditorApplication::~EditorApplication() { platform::SetBoundaryFailureHandler(nullptr); }

bool EditorApplication::notify(QObject* receiver, QEvent* event) {
    // Objects of other threads keep Qt's own delivery: no box is shown from there.
    if (QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
    bool taken = false;
    const char* failure = FailureOf([&]() { taken = QApplication::notify(receiver, event); });
    if (!failure) return taken;
    ++escaped;
    if (event->type() == QEvent::Close) event->ignore();
    RecoverFromFailure(failure);
    return false;
}
