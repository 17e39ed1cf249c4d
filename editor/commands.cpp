/*
 * Holds the fixed tables from which the editor's menus, keys, tool bar and status prompts are
 * built, and hands them out as a pointer with a count. Each command row names its menu by
 * position, so the menu list and the index enum have to stay in the same order. The tool bar holds
 * bare ids, whose texts and prompts are found by looking the id up in the command table. The
 * tables are constant and live as long as the program, so callers may keep the pointers and have
 * nothing to free.
 */
#include "editor/commands.h"

namespace {

// These values are positions in kMenus and are stored in each command row. A menu put in the
// middle of one list must go to the same place in the other, or the commands after it land under
// the wrong title.
enum MenuIndex { kFile, kEdit, kSkin, kGrid, kZoom, kView, kHelp };

// The letter after "&" is the menu's Alt key, so it should differ from title to title: F, E, S, G,
// M, V and H are taken.
const EditorMenu kMenus[] = {
    {"ファイル(&F)"}, {"編集(&E)"}, {"スキン(&S)"}, {"グリッド(&G)"}, {"拡大率(&M)"}, {"表示(&V)"}, {"ヘルプ(&H)"},
};

// Ctrl+R is bound to saving a resource alone: one key, one command. The scroll bar item's menu
// text keeps its "\tCtrl+R" as the menu shows it, but the key does not reach it.
const EditorCommand kCommands[] = {
    {ID_FILE_NEW, kFile, "新規作成(&N)\tCtrl+N", "Ctrl+N", "新しいスキンを作成します\n新規作成", false},
    {ID_FILE_OPEN, kFile, "開く(&O)...\tCtrl+O", "Ctrl+O", "既存のスキンを開きます\n開く", false},
    {ID_MERGE_SKIN, kFile, "マージして読み込む(&M)", nullptr, "スキンをマージして読み込みます\nマージして読み込む", false},
    {ID_FILE_SAVE, kFile, "上書き保存(&S)\tCtrl+S", "Ctrl+S", "スキンを上書き保存します\n上書き保存", false},
    {ID_FILE_SAVE_AS, kFile, "名前を付けて保存(&A)...", nullptr, nullptr, true},
    {ID_SAVE_RESOURCE, kFile, "リソースを保存(&R)\tCtrl+R", "Ctrl+R", "リソースを保存します\nリソース保存", true},
    {ID_FILE_MRU_FILE1, kFile, "最新のﾌｧｲﾙ", nullptr, nullptr, true},
    {ID_APP_EXIT, kFile, "終了(&X)", nullptr, nullptr, false},

    {ID_EDIT_COPY, kEdit, "コピー(&C)\tCtrl+Shift+C", "Ctrl+Shift+C", nullptr, false},
    {ID_EDIT_PASTE, kEdit, "貼り付け(&P)\tCtrl+Shift+V", "Ctrl+Shift+V", nullptr, false},
    {ID_DELETE, kEdit, "削除(&D)\tCtrl+Del", "Ctrl+Del", "アイテムを削除します\nアイテム削除", true},
    {ID_CONVERT_RGBA32, kEdit, "RGBA32形式に変換", nullptr, "RGBA-32 形式へ変換します\nRGBA32形式へ変換", false},
    {ID_LOAD_ALPHA_CHANNEL, kEdit, "αチャネル読み込み", nullptr, "αチャネル画像を読み込みます\nαチャネル読み込み", true},
    {ID_MOVE_FORWARD, kEdit, "アイテムを手前へ移動\tCtrl+↑", "Ctrl+Up", "アイテムを1つ手前に移動します\n手前へ移動", false},
    {ID_MOVE_TO_FRONT, kEdit, "アイテムを最も手前へ移動", nullptr, "アイテムを最も手前へ移動します\n最も手前へ移動", false},
    {ID_MOVE_BACKWARD, kEdit, "アイテムを奥へ移動\tCtrl+↓", "Ctrl+Down", "アイテムを1つ奥に移動します\n奥へ移動", false},
    {ID_MOVE_TO_BACK, kEdit, "アイテムを最も奥へ移動", nullptr, "アイテムを最も奥へ移動します\n最も奥へ移動", false},

    {ID_INSERT_RESOURCE, kSkin, "リソース挿入", nullptr, "リソースを挿入します\nリソース挿入", true},
    {ID_INSERT_FRAME_STYLE, kSkin, "フレームスタイル挿入\tCtrl+Alt+F", "Ctrl+Alt+F", "フレームスタイルを挿入する\nフレームスタイル挿入", false},
    {ID_INSERT_TEXT_STYLE, kSkin, "静テキストスタイル挿入\tCtrl+Alt+I", "Ctrl+Alt+I", "テキストスタイルを挿入する\nテキストスタイル挿入", false},
    {ID_INSERT_PROGRESS_STYLE, kSkin, "進捗状況バースタイル挿入\tCtrl+Alt+P", "Ctrl+Alt+P", "プログレスバースタイルを挿入します\nプログレスバースタイル挿入", false},
    {ID_INSERT_BUTTON_STYLE, kSkin, "ボタンスタイル挿入\tCtrl+Alt+B", "Ctrl+Alt+B", "ボタンスタイルを挿入します\nボタンスタイル挿入", false},
    {ID_INSERT_SCROLL_STYLE, kSkin, "スクロールバースタイル挿入\tCtrl+Alt+R", "Ctrl+Alt+R", "スクロールバースタイルを挿入します\nスクロールバースタイル挿入", false},
    {ID_INSERT_EDIT_STYLE, kSkin, "エディットスタイル挿入\tCtrl+Alt+E", "Ctrl+Alt+E", "エディットスタイルを挿入します\nエディットスタイル挿入", false},
    {ID_INSERT_LIST_STYLE, kSkin, "リストスタイル挿入\tCtrl+Alt+L", "Ctrl+Alt+L", "リストスタイルを挿入します\nリストスタイル挿入", true},
    {ID_INSERT_PAGE, kSkin, "ページ挿入", nullptr, "新規にページを挿入します\nページ挿入", true},
    {ID_INSERT_IMAGE_ITEM, kSkin, "画像アイテム挿入\tCtrl+I", "Ctrl+I", "画像アイテムを挿入します\n画像アイテム挿入", false},
    {ID_INSERT_FRAME_ITEM, kSkin, "フレーム挿入\tCtrl+F", "Ctrl+F", "フレームを挿入します\nフレーム挿入", false},
    {ID_INSERT_TEXT_ITEM, kSkin, "静テキスト挿入\tCtrl+T", "Ctrl+T", "静テキストアイテムを挿入します\n静テキスト挿入", false},
    {ID_INSERT_PROGRESS_ITEM, kSkin, "進捗状況バー挿入\tCtrl+P", "Ctrl+P", "進捗状況バーを挿入します\n進捗状況バー挿入", false},
    {ID_INSERT_BUTTON_ITEM, kSkin, "ボタン挿入\tCtrl+B", "Ctrl+B", "ボタンアイテムを挿入します\nボタン挿入", false},
    {ID_INSERT_SCROLL_ITEM, kSkin, "スクロールバー挿入\tCtrl+R", nullptr, "スクロールバーを挿入します\nスクロールバー挿入", false},
    {ID_INSERT_EDIT_ITEM, kSkin, "エディットテキスト挿入\tCtrl+E", "Ctrl+E", "エディットテキストアイテムを挿入します\nエディットテキスト挿入", false},
    {ID_INSERT_LIST_ITEM, kSkin, "リストビュー挿入\tCtrl+L", "Ctrl+L", "リストビューを挿入します\nリストビュー挿入", false},
    {ID_INSERT_OBJECT_ITEM, kSkin, "オブジェクト挿入", nullptr, "ユーザー定義オブジェクトを挿入します\nユーザー定義オブジェクト挿入", false},

    {ID_GRID_1, kGrid, "1 pixel", nullptr, nullptr, false},
    {ID_GRID_1 + 1, kGrid, "2 pixel", nullptr, nullptr, false},
    {ID_GRID_1 + 2, kGrid, "4 pixel", nullptr, nullptr, false},
    {ID_GRID_1 + 3, kGrid, "8 pixel", nullptr, nullptr, false},
    {ID_GRID_16, kGrid, "16 pixel", nullptr, nullptr, false},

    {ID_ZOOM_1, kZoom, "x1", nullptr, nullptr, false},
    {ID_ZOOM_1 + 1, kZoom, "x2", nullptr, nullptr, false},
    {ID_ZOOM_1 + 2, kZoom, "x4", nullptr, nullptr, false},
    {ID_ZOOM_1 + 3, kZoom, "x8", nullptr, nullptr, false},
    {ID_ZOOM_16, kZoom, "x16", nullptr, nullptr, false},

    {ID_VIEW_TOOLBAR, kView, "ツールバー(&T)", nullptr, nullptr, false},
    {ID_VIEW_STATUS_BAR, kView, "ステータスバー(&S)", nullptr, nullptr, true},
    {ID_VIEW_ANIMATION, kView, "アニメーション表示(&A)", nullptr, "アニメーション表示をオン・オフします\nアニメーション表示", true},
    {ID_SETTINGS, kView, "設定(&C)", nullptr, "設定\n設定", false},
    {ID_PREVIEW, kView, "プレビュー(&P)", nullptr, "プレビューを表示します\nプレビュー", false},

    {ID_APP_ABOUT, kHelp, "バージョン情報 (&A)...", nullptr, "バージョン情報を表示します\nバージョン情報", false},
    {ID_MANUAL, kHelp, "マニュアル(&M)", nullptr, "マニュアルを表示します\nマニュアル", false},

    {ID_NEXT_PANE, -1, nullptr, "F6", nullptr, false},
    {ID_PREV_PANE, -1, nullptr, "Shift+F6", nullptr, false},
};

// Three groups parted by gaps: file commands, the item insertions and the version box. Zero can
// mark a gap because no command has that id. An id added here needs a row in kCommands too, or
// FindEditorCommand answers null for it.
const int kToolBar[] = {
    ID_FILE_NEW,          ID_FILE_OPEN,          ID_FILE_SAVE,        0,
    ID_INSERT_IMAGE_ITEM, ID_INSERT_FRAME_ITEM,  ID_INSERT_TEXT_ITEM, ID_INSERT_PROGRESS_ITEM,
    ID_INSERT_BUTTON_ITEM, ID_INSERT_SCROLL_ITEM, ID_INSERT_EDIT_ITEM, ID_INSERT_LIST_ITEM,
    0,                    ID_APP_ABOUT,
};

}  // namespace

// The count is written without a test, so the caller must pass a valid pointer; the same holds for
// the other two table getters.
const EditorMenu* EditorMenus(size_t* count) {
    *count = sizeof kMenus / sizeof kMenus[0];
    return kMenus;
}

// The length comes from the array itself, so a new row needs no other change here. The rows of one
// menu stand in the order they are shown, while the two pane commands at the end carry menu -1 and
// have keys only.
const EditorCommand* EditorCommands(size_t* count) {
    *count = sizeof kCommands / sizeof kCommands[0];
    return kCommands;
}

// A plain search from the top, so rows need not be sorted by id. Ids are unique in the table; were
// one repeated, the first row would win. An unknown id, the tool bar's 0 included, gives null.
const EditorCommand* FindEditorCommand(int id) {
    for (const EditorCommand& command : kCommands) {
        if (command.id == id) return &command;
    }
    return nullptr;
}

// The count takes in the gaps: 14 entries stand for 12 commands.
const int* ToolBarCommands(size_t* count) {
    *count = sizeof kToolBar / sizeof kToolBar[0];
    return kToolBar;
}
