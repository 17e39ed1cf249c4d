#pragma once
// The editor's one table of commands: id, menu, menu text, keys, status-bar prompt and tool
// tip. Menus, accelerators, the tool bar and the status prompts are all built from it; the
// frame's handlers and update rules are found by the same ids.
#include <cstddef>

// Command ids.
enum EditorCommandId : int {
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_MRU_FILE1 = 57616,
    ID_APP_EXIT = 57665,
    ID_APP_ABOUT = 57664,
    ID_EDIT_COPY = 57634,
    ID_EDIT_PASTE = 57637,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_INSERT_RESOURCE = 32771,
    ID_INSERT_TEXT_STYLE = 32772,
    ID_INSERT_PROGRESS_STYLE = 32773,
    ID_INSERT_BUTTON_STYLE = 32774,
    ID_INSERT_SCROLL_STYLE = 32775,
    ID_INSERT_EDIT_STYLE = 32776,
    ID_INSERT_PAGE = 32777,
    ID_INSERT_IMAGE_ITEM = 32778,
    ID_INSERT_TEXT_ITEM = 32779,
    ID_INSERT_PROGRESS_ITEM = 32780,
    ID_INSERT_BUTTON_ITEM = 32781,
    ID_INSERT_SCROLL_ITEM = 32782,
    ID_INSERT_EDIT_ITEM = 32783,
    ID_DELETE = 32784,
    ID_CONVERT_RGBA32 = 32785,
    ID_LOAD_ALPHA_CHANNEL = 32786,
    ID_MOVE_FORWARD = 32787,
    ID_MOVE_TO_FRONT = 32788,
    ID_MOVE_BACKWARD = 32789,
    ID_MOVE_TO_BACK = 32790,
    ID_MERGE_SKIN = 32791,
    ID_SAVE_RESOURCE = 32792,
    ID_GRID_1 = 32793,
    ID_GRID_16 = 32797,
    ID_ZOOM_1 = 32798,
    ID_ZOOM_16 = 32802,
    ID_SETTINGS = 32803,
    ID_PREVIEW = 32804,
    ID_VIEW_ANIMATION = 32805,
    ID_MANUAL = 32806,
    ID_INSERT_OBJECT_ITEM = 32807,
    ID_INSERT_FRAME_STYLE = 32808,
    ID_INSERT_FRAME_ITEM = 32809,
    ID_INSERT_LIST_STYLE = 32810,
    ID_INSERT_LIST_ITEM = 32811,
};

struct EditorCommand {
    int id;
    int menu;             // index into EditorMenus(), -1 for key-only commands
    const char* text;     // menu text, "\t" and the keys shown included; null for key-only
    const char* keys;     // key sequence ("Ctrl+N"), or null
    const char* prompt;   // "status prompt\ntool tip", or null
    bool separatorAfter;  // a separator follows in the menu
};

struct EditorMenu {
    const char* title;
};

// The menus in menu-bar order and the commands in menu order.
const EditorMenu* EditorMenus(size_t* count);
const EditorCommand* EditorCommands(size_t* count);
const EditorCommand* FindEditorCommand(int id);
// The tool bar: command ids, 0 for a gap.
const int* ToolBarCommands(size_t* count);

// The idle text of the status bar's message pane.
inline constexpr const char* STATUS_IDLE_TEXT = "ﾚﾃﾞｨ";
