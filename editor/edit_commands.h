#pragma once
// The editing and insertion commands of the main frame: copy and paste of styles, pages and
// items through the clipboard, delete, item and page order, save one resource, convert an
// image to RGBA32, load an alpha channel, and the insertion of styles, pages and items. Each
// plugs its handler and update rule into the frame's command table.
#include <cstdint>

class CMainFrame;
class CSkinEditorApp;
class QTreeWidgetItem;

void InstallEditCommands(CMainFrame& frame, CSkinEditorApp& app);

// The handlers, callable on their own (tests run them through the frame's command table).
class EditCommands {
  public:
    EditCommands(CMainFrame& frame, CSkinEditorApp& app) : frame(frame), app(app) {}

    void OnEditCopy();
    void OnEditPaste();
    void OnDelete();
    void OnSaveResource();
    void OnConvertRgba32();
    void OnLoadAlphaChannel();
    // direction: MOVE_EARLIER, MOVE_FIRST, MOVE_LATER, MOVE_LAST.
    void MoveItem(int direction);
    void MovePage(int direction);
    void OnInsertStyle(int kind);
    void OnInsertPage();
    void OnInsertItem(const char16_t* tag);

    bool TreeIsActive() const;
    bool CanCopy() const;
    bool CanPaste() const;

  private:
    // Moves the tree's selection off the node (or the node above the selection) about to go.
    void LeaveNode(QTreeWidgetItem* node);
    void RefreshUpperPane();

    CMainFrame& frame;
    CSkinEditorApp& app;
};
