#pragma once
// The preview command: the selected page (or the page of the selected item) runs live in a
// preview window over the main frame, which stays disabled until the preview is closed.
class CMainFrame;
class CSkinEditorApp;

// Registers the preview window's class and plugs the command into the frame.
void InstallPreviewCommand(CSkinEditorApp& app, CMainFrame& frame);
// Commits the open form and runs the preview of the selected page until it is closed. False
// when there is no page or the preview could not be made.
bool RunPagePreview(CSkinEditorApp& app);
