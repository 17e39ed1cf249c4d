#include "editor/preview_command.h"

#include <QWidget>
#include <QWindow>

#include "editor/commands.h"
#include "editor/main_frame.h"
#include "editor/model/preview_window.h"
#include "editor/skin_editor_app.h"
#include "editor/skin_pane.h"
#include "platform/qt/qt_window_backend.h"

namespace {

// The preview's widget belongs to the frame: it stays in front of it and goes with it.
void OwnByFrame(platform::WindowHandle window, CMainFrame* frame) {
    auto* qt = dynamic_cast<platform::QtWindowBackend*>(&platform::GetWindowBackend());
    QWidget* widget = qt ? qt->WidgetOf(window) : nullptr;
    if (!widget || !frame) return;
    widget->setWindowIcon(frame->windowIcon());
    // The screen names the owner of dialog windows only (X11 sets no transient parent for a
    // plain window): as a dialog the preview stays in front of the frame it disables.
    widget->setWindowFlags((widget->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
    widget->winId();
    if (QWindow* handle = widget->windowHandle()) {
        frame->winId();
        handle->setTransientParent(frame->windowHandle());
    }
}

}  // namespace

bool RunPagePreview(CSkinEditorApp& app) {
    app.CommitEdits();
    EDescription* page = app.Selection().sel_page;
    if (!page) return false;
    CMainFrame* frame = app.Frame();
    const EditorSettings& settings = app.Settings();
    EPagePreviewWnd preview(app.Document().GetSkinManager(), uint32_t(settings.back_color1),
                            uint32_t(settings.back_color2));
    // The preview's build renews the skin manager's sprite map: however the preview ends (also
    // when it could not be made), the canvas builds its page again so that its items are found
    // there, and the frame is usable.
    struct GiveBackFrame {
        CMainFrame* frame;
        ~GiveBackFrame() {
            if (!frame) return;
            try {
                if (SkinPane* upper = frame->GetRightPane(0)) upper->OnRefresh();
            } catch (...) {
                // The canvas shows the page it built last; it is built again when next shown.
            }
            frame->setEnabled(true);
            frame->raise();
            frame->activateWindow();
        }
    } giveBack{frame};
    if (preview.CreatePreview(page) != 0) return false;
    OwnByFrame(preview.GetHandle(), frame);
    if (frame) frame->setEnabled(false);
    preview.ShowWindow(platform::SW_SHOW);
    platform::GetWindowBackend().SetActiveWindow(preview.GetHandle());
    CMainFrame::WorkLoop loop(frame);
    preview.RunModalLoop();
    return true;
}

void InstallPreviewCommand(CSkinEditorApp& app, CMainFrame& frame) {
    EPagePreviewWnd::RegisterPreviewClass();
    frame.SetCommandHandler(
        ID_PREVIEW, [&app]() { RunPagePreview(app); },
        [&app]() {
            int32_t kind = app.Selection().sel_kind;
            return kind == SKIN_OBJECT_PAGE || kind == SKIN_OBJECT_ITEM;
        });
}
