// The main window on the offscreen platform: every menu text, separator and key as the command
// table writes them, the status prompts and tool tips, the tool bar, the title, the save
// question, the selection dispatch into the object pane (also when a form refuses to let go),
// the tree's page state, placement and the drop of a skin file.
#include "editor/main_frame.h"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>

#include "editor/commands.h"
#include "editor/import_dialog.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/model/text_convert.h"
#include "editor/pane_registry.h"
#include "editor/skin_editor_app.h"
#include "editor/skin_pane.h"
#include "editor/skin_tree_view.h"
#include "stdlib/description.h"

namespace {

// A pane that records what the frame asks of it and can refuse to commit.
class ProbePane : public SkinPane {
  public:
    // The name is kept as a bare pointer, so it has to outlive the pane; the tests pass string
    // literals. The page is read from the selection once, here, so ShownPage() goes on naming the
    // page that was selected when the pane was made, even after the selection has moved.
    ProbePane(CSkinEditorApp& app, QWidget* parent, const char* name) : SkinPane(app, parent), name(name) {
        page = app.Selection().sel_page;
        ++made;
    }
    ~ProbePane() override { ++deleted; }
    const char* PaneClassName() const override { return name; }
    EDescription* ShownPage() const override { return page; }
    void OnInitialUpdate() override { ++initialUpdates; }
    // A non-zero result is a refusal. The call is counted before the refusal is decided, so a
    // refused request adds to commits just like an accepted one.
    int OnCommit() override {
        ++commits;
        return refuse ? 1 : 0;
    }
    int OnRefresh() override {
        ++refreshes;
        return 0;
    }
    const char* name;
    EDescription* page;
    // The frame makes the panes itself through the registry, so a test has no object to count on.
    // The counters are static and shared by all probes whatever class name they stand in for; a
    // split pane made of two probes therefore adds two commits for one change of selection.
    static inline int made = 0;
    static inline int deleted = 0;
    static inline int commits = 0;
    static inline int initialUpdates = 0;
    static inline int refreshes = 0;
    static inline bool refuse = false;
};

// Puts a factory for probes under the class name the frame looks up for a form. It has to run
// before the selection that needs the form, and the tests call it before Start(). The lambda
// copies the pointer, not the text. Neither init() nor cleanup() takes the entry back.
void RegisterProbe(const char* name) {
    RegisterPaneClass(name, [name](CSkinEditorApp& app, QWidget* parent) -> SkinPane* {
        return new ProbePane(app, parent, name);
    });
}

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each of them. A
// test may fill the profile store first, then calls Start(), and from there drives the frame
// directly while ScriptedPrompts answers the dialogs and records what they said.
class MainFrameTest : public QObject {
    Q_OBJECT

  private:
    // Members are destroyed in reverse order of declaration. The application is given the store
    // and the prompts by reference, so it must stay declared below both.
    std::unique_ptr<MemoryProfileStore> store;
    std::unique_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<CSkinEditorApp> app;
    std::string folder;
    std::string sample;

    CMainFrame* Frame() { return app->Frame(); }
    CSkinTreeView* Tree() { return Frame()->GetTreeView(); }
    // Builds a new application on the store that init() made, so profile values written before
    // this call are what the frame starts with. With openSample the sample's path goes in as a
    // command line argument; without it the document starts untitled.
    void Start(bool openSample = true) {
        // The old application refers to the prompts object that the next line replaces, so it has
        // to be gone first.
        app.reset();
        prompts = std::make_unique<ScriptedPrompts>();
        app = std::make_unique<CSkinEditorApp>(*store, *prompts);
        QStringList arguments;
        if (openSample) arguments << QString::fromStdString(sample);
        QVERIFY(app->InitInstance(arguments));
    }
    // The id alone finds styles, resources and pages while it is unique. For an item the element
    // itself decides, together with the id of its page, because two items of a page may carry the
    // same id.
    QTreeWidgetItem* Node(int32_t kind, const char16_t* id, const EDescription* element = nullptr,
                          const char16_t* page = u"") {
        return Tree()->FindItem(kind, EWideString(id), element, EWideString(page));
    }
    // Counts pages in document order: in the sample 0 is ID_MAIN and 1 is ID_SUB, and pages
    // brought in by a merge follow from 2.
    EDescription* Page(int i) { return app->Document().GetSkinManager().GetPageList().GetContentAt(i); }

    // Runs the command with the progress hook watched: the dialog's caption, the texts it
    // showed per resource, and the window disabled meanwhile and enabled after.
    void CheckProgress(std::function<void(const std::string&, int)>& hook, const std::function<bool()>& run,
                       const QString& caption) {
        // A copy, because the hook itself is overwritten below. The wrapper calls the copy to keep
        // the real dialog working, and the copy is put back once the command is done.
        auto shown = hook;
        QStringList labels;
        QString title;
        // These flags start true and are combined with "and", so a single bad call turns one false
        // for good. They would also stay true if the hook were not called at all; the comparison
        // of the three labels rules that out.
        bool windowDisabled = true;
        bool dialogEnabled = true;
        bool cancelDisabled = true;
        hook = [&](const std::string& text, int position) {
            // The real hook runs first, so the dialog exists and already shows the new text when
            // it is looked at.
            shown(text, position);
            // A negative position is passed on but not examined; what is left at the end is
            // checked after the command has returned.
            if (position < 0) return;
            auto* dialog = Frame()->findChild<CProcessingDlg*>();
            QVERIFY(dialog);
            title = dialog->windowTitle();
            // Calls with an empty text move the position without naming a resource. Skipping them
            // leaves one label per resource.
            if (!text.empty()) labels << dialog->StatusText()->text();
            windowDisabled = windowDisabled && !Frame()->isEnabled();
            dialogEnabled = dialogEnabled && dialog->isEnabled() && !dialog->isModal();
            cancelDisabled = cancelDisabled && !dialog->CancelButton()->isEnabled();
        };
        QVERIFY(run());
        hook = shown;
        QCOMPARE(title, caption);
        QCOMPARE(labels, (QStringList{Q("リソース：ID_BG"), Q("リソース：ID_ICON"), Q("リソース：ID_SE")}));
        QVERIFY(windowDisabled);
        QVERIFY(dialogEnabled);
        QVERIFY(cancelDisabled);
        QVERIFY(Frame()->isEnabled());
        // findChild() also finds hidden children, so hiding the dialog is not enough. It has to be
        // deleted by the time the command returns, without waiting for the event loop.
        QVERIFY(Frame()->findChild<CProcessingDlg*>() == nullptr);
    }

  private slots:
    // Every test gets an empty profile and a folder named after its function, holding a fresh
    // sample.zok. The probe counters and the refusal switch are static and would otherwise carry
    // over from the test before.
    void init() {
        store = std::make_unique<MemoryProfileStore>();
        folder = TemporaryFolder(QTest::currentTestFunction());
        sample = folder + "/sample.zok";
        QVERIFY(WriteBytes(sample, SampleSkin()));
        ProbePane::made = ProbePane::deleted = ProbePane::commits = ProbePane::initialUpdates = 0;
        ProbePane::refreshes = 0;
        ProbePane::refuse = false;
    }
    // Runs after a failed test too, and then the application may not exist yet;
    // closingStoresPlacementAndPaneSizes() also ends without one. The application is destroyed
    // before the folder that holds its document is removed.
    void cleanup() {
        if (app) app->Document().SetModifiedFlag(false);
        app.reset();
        std::filesystem::remove_all(folder);
    }

    void menusShowTheTableTextsInOrder() {
        Start(false);
        // "-" is a separator.
        const std::vector<std::pair<QString, QStringList>> expected = {
            {Q("ファイル(&F)"),
             {Q("新規作成(&N)\tCtrl+N"), Q("開く(&O)...\tCtrl+O"), Q("マージして読み込む(&M)"), Q("上書き保存(&S)\tCtrl+S"),
              Q("名前を付けて保存(&A)..."), "-", Q("リソースを保存(&R)\tCtrl+R"), "-", Q("最新のﾌｧｲﾙ"), "-", Q("終了(&X)")}},
            {Q("編集(&E)"),
             {Q("コピー(&C)\tCtrl+Shift+C"), Q("貼り付け(&P)\tCtrl+Shift+V"), Q("削除(&D)\tCtrl+Del"), "-",
              Q("RGBA32形式に変換"), Q("αチャネル読み込み"), "-", Q("アイテムを手前へ移動\tCtrl+↑"),
              Q("アイテムを最も手前へ移動"), Q("アイテムを奥へ移動\tCtrl+↓"), Q("アイテムを最も奥へ移動")}},
            {Q("スキン(&S)"),
             {Q("リソース挿入"), "-", Q("フレームスタイル挿入\tCtrl+Alt+F"), Q("静テキストスタイル挿入\tCtrl+Alt+I"),
              Q("進捗状況バースタイル挿入\tCtrl+Alt+P"), Q("ボタンスタイル挿入\tCtrl+Alt+B"),
              Q("スクロールバースタイル挿入\tCtrl+Alt+R"), Q("エディットスタイル挿入\tCtrl+Alt+E"),
              Q("リストスタイル挿入\tCtrl+Alt+L"), "-", Q("ページ挿入"), "-", Q("画像アイテム挿入\tCtrl+I"),
              Q("フレーム挿入\tCtrl+F"), Q("静テキスト挿入\tCtrl+T"), Q("進捗状況バー挿入\tCtrl+P"), Q("ボタン挿入\tCtrl+B"),
              Q("スクロールバー挿入\tCtrl+R"), Q("エディットテキスト挿入\tCtrl+E"), Q("リストビュー挿入\tCtrl+L"),
              Q("オブジェクト挿入")}},
            {Q("グリッド(&G)"), {"1 pixel", "2 pixel", "4 pixel", "8 pixel", "16 pixel"}},
            {Q("拡大率(&M)"), {"x1", "x2", "x4", "x8", "x16"}},
            {Q("表示(&V)"),
             {Q("ツールバー(&T)"), Q("ステータスバー(&S)"), "-", Q("アニメーション表示(&A)"), "-", Q("設定(&C)"),
              Q("プレビュー(&P)")}},
            {Q("ヘルプ(&H)"), {Q("バージョン情報 (&A)..."), Q("マニュアル(&M)")}},
        };
        QList<QAction*> menus = Frame()->menuBar()->actions();
        // Comparing the sizes first keeps menus[m] in range below, since QCOMPARE leaves the test
        // when it fails.
        QCOMPARE(menus.size(), static_cast<qsizetype>(expected.size()));
        for (size_t m = 0; m < expected.size(); ++m) {
            QCOMPARE(menus[m]->text(), expected[m].first);
            QStringList texts;
            for (QAction* action : menus[m]->menu()->actions()) {
                // Separators are recorded without asking whether they are visible, while an
                // ordinary entry counts only when it is. A hidden entry therefore drops out of the
                // list and its separators stay.
                if (action->isSeparator()) {
                    texts << "-";
                } else if (action->isVisible()) {
                    texts << action->text();
                }
            }
            // A separator after the last entry of a menu is not drawn.
            if (!texts.isEmpty() && texts.back() == "-") texts.removeLast();
            QCOMPARE(texts, expected[m].second);
        }
    }

    void keysReachOneCommandEach() {
        Start(false);
        // The key in a menu text and the real shortcut are separate values. ID_MOVE_FORWARD, for
        // one, writes "Ctrl+↑" behind the tab in its menu entry but has to answer to Ctrl+Up. The
        // list is a selection of the keys; the loop further down covers all actions of the frame.
        const std::vector<std::pair<int, QString>> keys = {
            {ID_FILE_NEW, "Ctrl+N"},           {ID_FILE_OPEN, "Ctrl+O"},         {ID_FILE_SAVE, "Ctrl+S"},
            {ID_SAVE_RESOURCE, "Ctrl+R"},      {ID_EDIT_COPY, "Ctrl+Shift+C"},   {ID_EDIT_PASTE, "Ctrl+Shift+V"},
            {ID_DELETE, "Ctrl+Del"},           {ID_MOVE_FORWARD, "Ctrl+Up"},     {ID_MOVE_BACKWARD, "Ctrl+Down"},
            {ID_INSERT_FRAME_STYLE, "Ctrl+Alt+F"}, {ID_INSERT_LIST_STYLE, "Ctrl+Alt+L"}, {ID_INSERT_IMAGE_ITEM, "Ctrl+I"},
            {ID_INSERT_TEXT_ITEM, "Ctrl+T"},   {ID_INSERT_LIST_ITEM, "Ctrl+L"},  {ID_NEXT_PANE, "F6"},
            {ID_PREV_PANE, "Shift+F6"},
        };
        for (auto& [id, key] : keys) QCOMPARE(Frame()->Action(id)->shortcut(), QKeySequence(key));
        // Ctrl+R belongs to saving a resource; the scroll bar item only shows the key in its text.
        QVERIFY(Frame()->Action(ID_INSERT_SCROLL_ITEM)->shortcut().isEmpty());
        // Qt treats a key held by two enabled actions in the same context as ambiguous and
        // triggers neither, so one duplicate would silence both commands.
        std::map<QKeySequence, int> seen;
        for (QAction* action : Frame()->QWidget::actions()) {
            // Actions without a key share the empty sequence and would be reported as duplicates
            // of each other.
            if (action->shortcut().isEmpty()) continue;
            QVERIFY2(seen.count(action->shortcut()) == 0, qPrintable(action->shortcut().toString()));
            seen[action->shortcut()] = 1;
        }
    }

    // The menu text, status prompt and tool tip of a command are worded independently.
    // ID_INSERT_TEXT_STYLE, for example, is "静テキストスタイル挿入" in the menu but "テキストスタイル挿入" in the tip,
    // so none of them can be derived from another.
    void promptsTipsToolBarAndIdleText() {
        Start(false);
        struct Case {
            int id;
            const char* prompt;
            const char* tip;
        } cases[] = {
            {ID_INSERT_RESOURCE, "リソースを挿入します", "リソース挿入"},
            {ID_INSERT_TEXT_STYLE, "テキストスタイルを挿入する", "テキストスタイル挿入"},
            {ID_INSERT_PROGRESS_STYLE, "プログレスバースタイルを挿入します", "プログレスバースタイル挿入"},
            {ID_DELETE, "アイテムを削除します", "アイテム削除"},
            {ID_CONVERT_RGBA32, "RGBA-32 形式へ変換します", "RGBA32形式へ変換"},
            {ID_MOVE_FORWARD, "アイテムを1つ手前に移動します", "手前へ移動"},
            {ID_MERGE_SKIN, "スキンをマージして読み込みます", "マージして読み込む"},
            {ID_SAVE_RESOURCE, "リソースを保存します", "リソース保存"},
            {ID_SETTINGS, "設定", "設定"},
            {ID_VIEW_ANIMATION, "アニメーション表示をオン・オフします", "アニメーション表示"},
            {ID_INSERT_OBJECT_ITEM, "ユーザー定義オブジェクトを挿入します", "ユーザー定義オブジェクト挿入"},
            {ID_INSERT_LIST_ITEM, "リストビューを挿入します", "リストビュー挿入"},
        };
        for (const Case& c : cases) {
            QCOMPARE(Frame()->Action(c.id)->statusTip(), Q(c.prompt));
            QCOMPARE(Frame()->Action(c.id)->toolTip(), Q(c.tip));
        }
        QCOMPARE(Frame()->statusBar()->currentMessage(), Q("ﾚﾃﾞｨ"));
        // Pointing at a command shows its prompt in the message pane.
        Frame()->Action(ID_INSERT_PAGE)->showStatusText(Frame());
        QCOMPARE(Frame()->statusBar()->currentMessage(), Q("新規にページを挿入します"));
        // A plain QStatusBar is empty after clearMessage(). The frame has to put its idle text
        // back itself, whichever message was shown before.
        Frame()->statusBar()->showMessage("x");
        Frame()->statusBar()->clearMessage();
        QCOMPARE(Frame()->statusBar()->currentMessage(), Q("ﾚﾃﾞｨ"));
        QList<int> ids;
        for (QAction* action : Frame()->findChild<QToolBar*>("ToolBar")->actions()) {
            // An action carries its command id as its data, and a separator is written as 0. The
            // order is part of the check: the separators belong at positions 3 and 12 of the
            // fourteen entries.
            ids << (action->isSeparator() ? 0 : action->data().toInt());
        }
        QCOMPARE(ids, (QList<int>{ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, 0, ID_INSERT_IMAGE_ITEM,
                                  ID_INSERT_FRAME_ITEM, ID_INSERT_TEXT_ITEM, ID_INSERT_PROGRESS_ITEM,
                                  ID_INSERT_BUTTON_ITEM, ID_INSERT_SCROLL_ITEM, ID_INSERT_EDIT_ITEM,
                                  ID_INSERT_LIST_ITEM, 0, ID_APP_ABOUT}));
    }

    void titleAndTheSaveQuestion() {
        Start(false);
        // "[*]" is Qt's placeholder for the modified mark. windowTitle() returns it unexpanded, so
        // the title reads the same for a changed document and the mark has to be checked through
        // isWindowModified().
        QCOMPARE(Frame()->windowTitle(), Q("無題[*] - ゾクのスキンケア"));
        QVERIFY(Frame()->FileOpen(sample));
        QCOMPARE(Frame()->windowTitle(), Q("sample.zok[*] - ゾクのスキンケア"));
        app->Document().SetModifiedFlag(true);
        QVERIFY(Frame()->isWindowModified());

        // Cancel must stop the command before anything is dropped: FileNew() returns false and the
        // document keeps its path.
        prompts->answers = {PromptAnswer::Cancel};
        QVERIFY(!Frame()->FileNew());
        // The list of prompts is not cleared in this test, so a count of one also shows that
        // opening the sample over the unmodified untitled document asked nothing.
        QCOMPARE(prompts->shown.size(), size_t(1));
        QCOMPARE(QString::fromStdString(prompts->shown[0].text), Q("sample.zok への変更を保存しますか？"));
        QVERIFY(prompts->shown[0].buttons == PromptButtons::YesNoCancel);
        QCOMPARE(app->Document().GetPathName(), sample);

        prompts->answers = {PromptAnswer::No};
        QVERIFY(Frame()->FileNew());
        QVERIFY(app->Document().GetPathName().empty());
        QCOMPARE(app->Document().GetSkinManager().GetResourceTable().GetLength(), 0u);
        // The file on disk is untouched by "No".
        QCOMPARE(ReadBytes(sample), SampleSkin());
    }

    void saveAsAppendsTheExtensionAndRemembersTheFile() {
        Start();
        // The path has no extension. The completed name "copy.zok" has to appear in the document,
        // on the disk and in the first recent file entry alike; if one of them used the raw path,
        // the entry would point to a file that does not exist.
        prompts->savePaths = {folder + "/copy"};
        QVERIFY(Frame()->FileSaveAs());
        QCOMPARE(app->Document().GetPathName(), folder + "/copy.zok");
        QVERIFY(std::filesystem::exists(folder + "/copy.zok"));
        QCOMPARE(QString::fromStdString(store->GetProfileString("Recent File List", "File1", "")),
                 QString::fromStdString(folder + "/copy.zok"));
        // The filter is a list of label and pattern pairs divided by "|" and closed by "||".
        // back() is the filter of the latest file dialog, the one for saving.
        QCOMPARE(QString::fromStdString(prompts->filters.back()), Q("ZOK skin file (*.zok)|*.zok|All files (*.*)|*.*||"));
    }

    void savingShowsItsProgressWithTheWindowDisabled() {
        Start();
        // The sample opens unmodified. Without this line the check after the save would pass even
        // if saving left the flag alone.
        app->Document().SetModifiedFlag(true);
        CheckProgress(app->Document().Hooks().progress, [this]() { return Frame()->FileSave(); }, Q("書き出し中です…"));
        QVERIFY(!app->Document().IsModified());
    }

    // Reading reports through its own hook, readProgress, not the one used for writing. Start()
    // has already opened the same file, so the command here replaces a loaded document; that
    // document is unmodified, and the script holds no answer for a save question.
    void openingShowsItsProgressWithTheWindowDisabled() {
        Start();
        prompts->openPaths = {{sample}};
        CheckProgress(app->Document().Hooks().readProgress, [this]() { return Frame()->FileOpen(); },
                      Q("読み込み中です…"));
        QCOMPARE(app->Document().GetPathName(), sample);
        // ID_SE is the last of the three resources named in the progress, so finding it shows that
        // the table was read to its end.
        QVERIFY(app->Document().GetSkinManager().FindResource(u"ID_SE"));
    }

    void failedOpenShowsItsMessageAndLeavesAnUntitledDocument() {
        Start();
        std::string bad = folder + "/bad.zok";
        WriteBytes(bad, ShiftJis("壊れたファイル"));
        prompts->openPaths = {{bad}};
        // Unlike a failed merge, a failed open does not bring the former document back: the path,
        // the title and the resource branch of the tree all end as those of a new document.
        QVERIFY(!Frame()->FileOpen());
        QCOMPARE(prompts->shown.size(), size_t(1));
        QCOMPARE(QString::fromStdString(prompts->shown[0].text), QString::fromStdString(bad) + Q(" は有効な ZOK ファイルではありません。"));
        QVERIFY(app->Document().GetPathName().empty());
        QCOMPARE(Frame()->windowTitle(), Q("無題[*] - ゾクのスキンケア"));
        QCOMPARE(Tree()->Root(0)->childCount(), 0);
    }

    void selectionChoosesTheFormOfTheKind() {
        RegisterProbe("CTextStyleDlg");
        RegisterProbe("SoundFormDlg");
        Start();
        Tree()->setCurrentItem(Node(SKIN_OBJECT_STYLE, u"ID_TEXT"));
        QCOMPARE(app->Selection().sel_kind, int32_t(SKIN_OBJECT_STYLE));
        QCOMPARE(QString(Frame()->GetRightPane(0)->PaneClassName()), QString("CTextStyleDlg"));
        // A new form is given its first update exactly once for the selection that made it.
        QCOMPARE(ProbePane::initialUpdates, 1);
        // A style type without a form of its own shows the empty view.
        EDescription combo;
        combo.SetTag(u"style");
        combo.SetAttrString(u"id", u"ID_COMBO");
        combo.SetAttrString(u"type", u"combo_list");
        app->Document().GetSkinManager().AddStyle(&combo);
        // The style went straight into the manager, so the tree has to be rebuilt before Node()
        // can find an entry for it.
        app->Document().Hooks().rebuildTree();
        Tree()->setCurrentItem(Node(SKIN_OBJECT_STYLE, u"ID_COMBO"));
        // The total since the start: the text form is asked once when it is left, and rebuilding
        // the tree adds no request of its own.
        QCOMPARE(ProbePane::commits, 1);
        QCOMPARE(QString(Frame()->GetRightPane(0)->PaneClassName()), QString("CZokskinView"));
        Tree()->setCurrentItem(Node(SKIN_OBJECT_RESOURCE, u"ID_SE"));
        QCOMPARE(QString(Frame()->GetRightPane(0)->PaneClassName()), QString("SoundFormDlg"));
        // The selection points at the element inside the document, not at a copy, so a form edits
        // the document itself.
        QVERIFY(app->Selection().sel_node == app->Document().GetSkinManager().FindResource(u"ID_SE"));
        QVERIFY(Frame()->NestedSplitter() == nullptr);
    }

    void imagesAndUnknownResourcesShowTheImageViewAboveTheImageForm() {
        RegisterProbe("CSkinImageView");
        RegisterProbe("CImageFormDlg");
        Start();
        Tree()->setCurrentItem(Node(SKIN_OBJECT_RESOURCE, u"ID_BG"));
        QVERIFY(Frame()->NestedSplitter() != nullptr);
        SkinPane* view = Frame()->GetRightPane(0);
        QCOMPARE(QString(view->PaneClassName()), QString("CSkinImageView"));
        QCOMPARE(QString(Frame()->GetRightPane(1)->PaneClassName()), QString("CImageFormDlg"));
        // The image view is made anew for every image.
        Tree()->setCurrentItem(Node(SKIN_OBJECT_RESOURCE, u"ID_ICON"));
        QVERIFY(Frame()->GetRightPane(0) != view);
        // No tree node exists for this id, so the frame is called directly. An unknown resource is
        // not an error: the result is 0, the selected node is null, and the image form still comes
        // up.
        QCOMPARE(Frame()->SelectItem(SKIN_OBJECT_RESOURCE, EWideString(u"ID_NOPE"), nullptr), 0);
        QVERIFY(app->Selection().sel_node == nullptr);
        QCOMPARE(QString(Frame()->GetRightPane(1)->PaneClassName()), QString("CImageFormDlg"));
        // Both panes were asked to commit at each change.
        QCOMPARE(ProbePane::commits, 4);
    }

    void aRefusedCommitKeepsTheSelectionAndTheTreeNode() {
        RegisterProbe("CTextStyleDlg");
        Start();
        QTreeWidgetItem* text = Node(SKIN_OBJECT_STYLE, u"ID_TEXT");
        Tree()->setCurrentItem(text);
        SkinPane* form = Frame()->GetRightPane(0);
        // Switched on after the form is up, so it is the next change of selection that meets the
        // refusal.
        ProbePane::refuse = true;
        // The tree moves its current item before the frame can ask the form. After a refusal the
        // tree therefore has to be set back to the old node, and the selection must not have been
        // overwritten on the way.
        Tree()->setCurrentItem(Node(SKIN_OBJECT_PAGE, u"ID_MAIN"));
        QCOMPARE(Frame()->GetRightPane(0), form);
        QVERIFY(Tree()->currentItem() == text);
        QCOMPARE(Utf8FromWide(app->Selection().sel_id), std::string("ID_TEXT"));
        // A click on another node: the press selects the node under the mouse after the
        // refusal, and the tree still shows the object the panes show.
        QTreeWidgetItem* page = Node(SKIN_OBJECT_PAGE, u"ID_MAIN");
        // visualItemRect() is in viewport coordinates, so the node has to be scrolled into view
        // for the click to land on it.
        Tree()->scrollToItem(page);
        QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, Tree()->visualItemRect(page).center());
        // Lets work queued during the click run before the state is checked.
        QCoreApplication::processEvents();
        QCOMPARE(Frame()->GetRightPane(0), form);
        QVERIFY(Tree()->currentItem() == text);
        // Qt keeps the current item and the selected items apart, and setting one back does not
        // prove the other. Both have to name the old node, and it has to be the one selected.
        QCOMPARE(Tree()->selectedItems(), QList<QTreeWidgetItem*>{text});
        // Replacing the document drops the panes whatever the form answers.
        prompts->answers = {PromptAnswer::No};
        // The probe is still set to refuse here, so this shows that a new document does not depend
        // on the form's consent.
        QVERIFY(Frame()->FileNew());
        QCOMPARE(QString(Frame()->GetRightPane(0)->PaneClassName()), QString("CZokskinView"));
        QCOMPARE(app->Selection().sel_kind, int32_t(SKIN_OBJECT_NONE));
        QVERIFY(app->Selection().sel_node == nullptr);
    }

    void itemsOfOnePageKeepTheCanvas() {
        RegisterProbe("CPageImageView");
        RegisterProbe("CItemFormDlg");
        RegisterProbe("CPageFormDlg");
        Start();
        EDescription* main = Page(0);
        Tree()->setCurrentItem(Node(SKIN_OBJECT_ITEM, u"", main->GetContentAt(0), u"ID_MAIN"));
        QVERIFY(Frame()->NestedSplitter() != nullptr);
        SkinPane* canvas = Frame()->GetRightPane(0);
        SkinPane* itemForm = Frame()->GetRightPane(1);
        QCOMPARE(QString(canvas->PaneClassName()), QString("CPageImageView"));
        QCOMPARE(QString(itemForm->PaneClassName()), QString("CItemFormDlg"));
        // The second item shares the first one's id: it is found by its element.
        QTreeWidgetItem* second = Node(SKIN_OBJECT_ITEM, u"", main->GetContentAt(1), u"ID_MAIN");
        QVERIFY(second && second != Node(SKIN_OBJECT_ITEM, u"", main->GetContentAt(0), u"ID_MAIN"));
        Tree()->setCurrentItem(second);
        // Both items are on ID_MAIN. The canvas has to be the same object as before, while the
        // lower form is made anew for the second item.
        QCOMPARE(Frame()->GetRightPane(0), canvas);
        QVERIFY(Frame()->GetRightPane(1) != itemForm);
        QVERIFY(app->Selection().sel_node == main->GetContentAt(1));
        QVERIFY(app->Selection().sel_page == main);
        // An item of another page gets a canvas of its own.
        Tree()->setCurrentItem(Node(SKIN_OBJECT_PAGE, u"ID_SUB"));
        QVERIFY(Frame()->GetRightPane(0) != canvas);
        QCOMPARE(QString(Frame()->GetRightPane(1)->PaneClassName()), QString("CPageFormDlg"));
        // Back to nothing: one pane alone, and the upper height kept.
        QApplication::processEvents();
        // QSplitter fits the requested sizes to the space it has, so the height actually given is
        // read back instead of taking 200 for granted.
        Frame()->NestedSplitter()->setSizes({200, 300});
        int upper = Frame()->NestedSplitter()->sizes()[0];
        QVERIFY(upper != 480);
        QVERIFY(Frame()->SelectItem(SKIN_OBJECT_NONE, EWideString(), nullptr) == 0);
        QVERIFY(Frame()->NestedSplitter() == nullptr);
        // Leaving the split view stores the upper height in the settings before the splitter goes.
        // The field is called a width but holds the height of the upper pane.
        QCOMPARE(app->Settings().top_pane_width, upper);
    }

    void zoomRefreshesTheUpperViewAndChecksItsEntry() {
        RegisterProbe("CPageImageView");
        RegisterProbe("CPageFormDlg");
        Start();
        Tree()->setCurrentItem(Node(SKIN_OBJECT_PAGE, u"ID_MAIN"));
        // The zoom ids have to be consecutive in menu order: offset 2 from ID_ZOOM_1 is the third
        // entry, x4, and gives a magnification of 4.
        Frame()->RunCommand(ID_ZOOM_1 + 2);
        QCOMPARE(app->Settings().magnifying, 4);
        // Both panes are probes here and share the counter, so 1 means that the page form below
        // was not refreshed along with the view.
        QCOMPARE(ProbePane::refreshes, 1);
        Frame()->UpdateCommands();
        QVERIFY(Frame()->Action(ID_ZOOM_1 + 2)->isChecked());
        QVERIFY(!Frame()->Action(ID_ZOOM_1)->isChecked());
        Frame()->RunCommand(ID_GRID_16);
        QCOMPARE(app->Settings().grid_width, 16);
        Frame()->RunCommand(ID_VIEW_ANIMATION);
        QCOMPARE(int(app->Settings().view_animation), 0);
        // UpdateCommands() is not called after this command, so the check mark has to be off by
        // the time RunCommand() returns.
        QVERIFY(!Frame()->Action(ID_VIEW_ANIMATION)->isChecked());
    }

    void expandingAPageStoresItsStateInThePage() {
        Start();
        QTreeWidgetItem* sub = Node(SKIN_OBJECT_PAGE, u"ID_SUB");
        QVERIFY(!sub->isExpanded());
        QVERIFY(Node(SKIN_OBJECT_PAGE, u"ID_MAIN")->isExpanded());
        // Opening the file puts the pages into their stored state, ID_MAIN open and ID_SUB closed.
        // That must not count as an edit, although it is a change of the same tree state that
        // marks the document when the user makes it.
        QVERIFY(!app->Document().IsModified());
        sub->setExpanded(true);
        QCOMPARE(Utf8FromWide(Page(1)->GetAttrString(u"edit_tree")), std::string("open"));
        QVERIFY(app->Document().IsModified());
        // Cleared so that the last check can only be met by the collapse, not by the earlier
        // expansion.
        app->Document().SetModifiedFlag(false);
        Node(SKIN_OBJECT_PAGE, u"ID_MAIN")->setExpanded(false);
        QCOMPARE(Utf8FromWide(Page(0)->GetAttrString(u"edit_tree")), std::string("close"));
        QVERIFY(app->Document().IsModified());
    }

    void placementIsClampedToTheScreen() {
        QRect screen = QApplication::primaryScreen()->availableGeometry();
        // Written before Start(), because the frame takes its placement from the profile while it
        // is being set up. The left edge at -50 is brought to 0, the top at 10 is kept, the width
        // loses its extra 500, and the height of 20 is raised to the minimum. Positions count from
        // the corner of the available area, not of the whole screen.
        store->WriteProfileInt("MainFrame", "left", -50);
        store->WriteProfileInt("MainFrame", "top", 10);
        store->WriteProfileInt("MainFrame", "width", screen.width() + 500);
        store->WriteProfileInt("MainFrame", "height", 20);
        Start(false);
        // The position is the outer corner: the title bar is on the screen.
        QCOMPARE(Frame()->frameGeometry().left() - screen.left(), 0);
        QCOMPARE(Frame()->geometry().width(), screen.width());
        // As low as the bars let the window be.
        QCOMPARE(Frame()->geometry().height(), std::max(128, Frame()->minimumSizeHint().height()));
        QCOMPARE(Frame()->frameGeometry().top() - screen.top(), 10);
        QVERIFY(!Frame()->WantsMaximized());
    }

    void closingStoresPlacementAndPaneSizes() {
        store->WriteProfileInt("MainFrame", "left", 30);
        store->WriteProfileInt("MainFrame", "top", 40);
        store->WriteProfileInt("MainFrame", "width", 500);
        store->WriteProfileInt("MainFrame", "height", 400);
        Start(false);
        QCOMPARE(Frame()->frameGeometry().topLeft() - QApplication::primaryScreen()->availableGeometry().topLeft(),
                 QPoint(30, 40));
        Frame()->MainSplitter()->setSizes({250, 600});
        int left = Frame()->MainSplitter()->sizes()[0];
        QVERIFY(left != 320);
        // Closing works in two stages. The window placement goes to the profile at once, while the
        // tree width only reaches the settings in memory; those are written when the application
        // is destroyed. The check that "left_pane_width" is still absent keeps the two stages
        // apart.
        QVERIFY(Frame()->close());
        QCOMPARE(app->Settings().left_pane_width, left);
        QVERIFY(store->Has("MainFrame", "width"));
        QCOMPARE(store->GetProfileInt("MainFrame", "maximized", -1), 0);
        // The window comes back where it was.
        QCOMPARE(store->GetProfileInt("MainFrame", "left", -1), 30);
        QCOMPARE(store->GetProfileInt("MainFrame", "top", -1), 40);
        // The settings go to the profile when the application ends.
        QVERIFY(!store->Has("window", "left_pane_width"));
        app.reset();
        QCOMPARE(store->GetProfileInt("window", "left_pane_width", -1), left);
        // This test does not touch the value, so finding it in the profile shows that settings
        // which were not changed are written as well.
        QCOMPARE(store->GetProfileInt("config", "guide_line", -1), 0x40004080);
    }

    void aDisabledFrameStaysOpen() {
        // While the preview runs or a save writes, the frame is disabled: the window manager's
        // close button must not take the window away under them.
        Start(false);
        Frame()->setEnabled(false);
        // close() sends its event to a disabled widget too, so disabling alone does not hold the
        // window; the frame has to turn the event down, and close() then returns false.
        QVERIFY(!Frame()->close());
        QVERIFY(Frame()->isVisible());
        Frame()->setEnabled(true);
        QVERIFY(Frame()->close());
    }

    void aMaximizedWindowStoresItsNormalPlacement() {
        store->WriteProfileInt("MainFrame", "left", 30);
        store->WriteProfileInt("MainFrame", "top", 40);
        store->WriteProfileInt("MainFrame", "width", 500);
        store->WriteProfileInt("MainFrame", "height", 400);
        Start(false);
        Frame()->move(Frame()->frameGeometry().topLeft() + QPoint(10, 20));
        // The move has to be processed before the window is maximized, so that it becomes part of
        // the normal geometry.
        QApplication::processEvents();
        Frame()->showMaximized();
        QApplication::processEvents();
        QVERIFY(Frame()->isMaximized());
        QVERIFY(Frame()->close());
        QCOMPARE(store->GetProfileInt("MainFrame", "maximized", -1), 1);
        // The position before maximizing is stored: 30 + 10 = 40 and 40 + 20 = 60, with the size
        // still 500 by 400. Storing the geometry of the maximized window would lose the place it
        // returns to.
        QCOMPARE(store->GetProfileInt("MainFrame", "left", -1), 40);
        QCOMPARE(store->GetProfileInt("MainFrame", "top", -1), 60);
        QCOMPARE(store->GetProfileInt("MainFrame", "width", -1), 500);
        QCOMPARE(store->GetProfileInt("MainFrame", "height", -1), 400);
    }

    void changingTheSelectionKeepsTheTreeWidth() {
        Start();
        QApplication::processEvents();
        int left = Frame()->MainSplitter()->sizes()[0];
        QCOMPARE(left, app->Settings().left_pane_width);
        // Single and split panes in turn, each made anew.
        const char16_t* styles[] = {u"ID_TEXT", u"ID_BTN", u"ID_TEXT", u"ID_BTN"};
        for (const char16_t* style : styles) {
            Tree()->setCurrentItem(Node(SKIN_OBJECT_STYLE, style));
            QApplication::processEvents();
            QCOMPARE(Frame()->MainSplitter()->sizes()[0], left);
            Tree()->setCurrentItem(Node(SKIN_OBJECT_RESOURCE, u"ID_BG"));
            QApplication::processEvents();
            QCOMPARE(Frame()->MainSplitter()->sizes()[0], left);
            Tree()->setCurrentItem(Node(SKIN_OBJECT_PAGE, u"ID_MAIN"));
            QApplication::processEvents();
            QCOMPARE(Frame()->MainSplitter()->sizes()[0], left);
        }
        // Resizing the window leaves the tree and the lower form as they are: the object pane and
        // the canvas in it take the change, with a single pane and with a split one.
        int upper = Frame()->NestedSplitter()->sizes()[0];
        int lower = Frame()->NestedSplitter()->sizes()[1];
        int height = Frame()->height();
        for (QSize size : {QSize(900, 700), QSize(1000, 800)}) {
            Frame()->resize(size);
            QApplication::processEvents();
            QCOMPARE(Frame()->MainSplitter()->sizes()[0], left);
            QCOMPARE(Frame()->NestedSplitter()->sizes()[1], lower);
            // Calculated from the first measurement, not from the step before, so small shifts
            // cannot add up unnoticed. If the frame grows by 100, the upper pane has to grow by
            // 100 and the lower one by nothing.
            QCOMPARE(Frame()->NestedSplitter()->sizes()[0], upper + Frame()->height() - height);
        }
        Tree()->setCurrentItem(Node(SKIN_OBJECT_STYLE, u"ID_TEXT"));
        Frame()->resize(850, 650);
        QApplication::processEvents();
        QCOMPARE(Frame()->MainSplitter()->sizes()[0], left);
    }

    void changingTheSelectionKeepsTheUpperPaneHeight() {
        Start();
        QApplication::processEvents();
        Tree()->setCurrentItem(Node(SKIN_OBJECT_RESOURCE, u"ID_BG"));
        QApplication::processEvents();
        // The first split pane sets the height that all later ones have to reproduce. The style in
        // each pass removes the nested splitter altogether, so the height has to be kept outside
        // it and applied to the next one.
        int upper = Frame()->NestedSplitter()->sizes()[0];
        // The split panes are made anew, from an image to a page and back, and after a single pane.
        const char16_t* resources[] = {u"ID_ICON", u"ID_BG", u"ID_ICON"};
        for (const char16_t* resource : resources) {
            Tree()->setCurrentItem(Node(SKIN_OBJECT_PAGE, u"ID_MAIN"));
            QApplication::processEvents();
            QCOMPARE(Frame()->NestedSplitter()->sizes()[0], upper);
            Tree()->setCurrentItem(Node(SKIN_OBJECT_STYLE, u"ID_TEXT"));
            QApplication::processEvents();
            Tree()->setCurrentItem(Node(SKIN_OBJECT_RESOURCE, resource));
            QApplication::processEvents();
            QCOMPARE(Frame()->NestedSplitter()->sizes()[0], upper);
        }
    }

    void mergedPagesSharingAnIdAreToldApart() {
        Start();
        prompts->openPaths = {{sample}};
        QVERIFY(Frame()->FileMerge());
        QVERIFY(app->Document().IsModified());
        // The sample is merged into itself: two pages of its own and two merged ones. The merged
        // pages follow, so child 2 of the page branch is the second ID_MAIN.
        QCOMPARE(Tree()->Root(2)->childCount(), 4);
        QTreeWidgetItem* second = Tree()->Root(2)->child(2);
        QCOMPARE(second->text(0), QString("ID_MAIN"));
        Tree()->setCurrentItem(second);
        // The node has to lead to its own element. A lookup by id would stop at the first ID_MAIN,
        // and later edits would go to the wrong page.
        QVERIFY(app->Selection().sel_page == Page(2));
        // Renaming relabels that node, not the first page of the id.
        QCOMPARE(app->RenameSelection(EWideString(u"ID_MAIN2")), 0);
        QCOMPARE(second->text(0), QString("ID_MAIN2"));
        QCOMPARE(Tree()->Root(2)->child(0)->text(0), QString("ID_MAIN"));
        // And an item of that page by its element.
        EDescription* item = Page(2)->GetContentAt(2);
        // The page was renamed above, so its item is looked up under the new page id.
        Tree()->setCurrentItem(Node(SKIN_OBJECT_ITEM, u"", item, u"ID_MAIN2"));
        QVERIFY(app->Selection().sel_node == item);
        QCOMPARE(app->RenameSelection(EWideString(u"ID_RENAMED")), 0);
        // An item's label is its id and its type joined by a colon, so a rename has to rebuild the
        // label rather than replace it with the id.
        QCOMPARE(Tree()->currentItem()->text(0), QString("ID_RENAMED:button"));
        // The item at the same place in the original page keeps its id, so the rename reached the
        // merged copy alone.
        QCOMPARE(Page(0)->GetContentAt(2)->GetAttrString(u"id").Compare(u"ID_OK"), 0);
    }

    // What a command throws stops at the command: the progress it left open ends, the window is
    // usable, and the user is told, for lack of memory or for another failure.
    void aCommandThatThrowsIsToldAndLeavesTheWindowUsable() {
        Start();
        struct Case {
            std::function<void()> fail;
            const char* text;
        } cases[] = {
            {[]() { throw std::bad_alloc(); }, "メモリが不足しているため、操作を完了できませんでした。"},
            {[]() { throw std::runtime_error("broken"); }, "予期しないエラーのため、操作を完了できませんでした。"},
        };
        for (const Case& c : cases) {
            // The prompts add up over both cases, and the comparison below expects exactly one
            // text.
            prompts->shown.clear();
            Frame()->SetCommandHandler(ID_MANUAL, [this, &c]() {
                // Opens the progress dialog and disables the window, and the handler throws before
                // any closing call. Whoever catches the exception has to end the progress as well.
                app->Document().Hooks().progress("リソース：ID_BG", 0);
                QVERIFY(!Frame()->isEnabled());
                c.fail();
            });
            // Triggered through the action, as a menu click would do it. The exception has to be
            // caught before it gets back into Qt's signal handling, which is not built to let one
            // pass.
            Frame()->Action(ID_MANUAL)->trigger();
            QVERIFY(Frame()->isEnabled());
            QVERIFY(Frame()->findChild<CProcessingDlg*>() == nullptr);
            QCOMPARE(prompts->Texts(), std::vector<std::string>{c.text});
            QCOMPARE(prompts->shown[0].icon, PromptIcon::Stop);
        }
    }

    // A merge that runs out of memory while its resources are read leaves the document as it was
    // and the window usable.
    void aMergeThatRunsOutOfMemoryLeavesTheDocumentAndTheWindow() {
        Start();
        std::function<void(const std::string&, int)>& hook = app->Document().Hooks().readProgress;
        auto shown = hook;
        int told = 0;
        hook = [&](const std::string& text, int position) {
            shown(text, position);
            // The second report throws, so the merge breaks off with its reading already under
            // way.
            if (position >= 0 && ++told == 2) throw std::bad_alloc();
        };
        prompts->openPaths = {{sample}};
        Frame()->Action(ID_MERGE_SKIN)->trigger();
        hook = shown;
        // The merge reports the failure itself, with the file's name. The general message for lack
        // of memory, which a throwing command gets, must not appear in its place or after it.
        QCOMPARE(prompts->Texts(), std::vector<std::string>{sample + " を開けませんでした。"});
        // The counts are those of the sample alone: three resources and two pages. A finished
        // merge would have left four pages, and a partial one would show in the resources or in
        // the tree.
        QCOMPARE(app->Document().GetSkinManager().GetResourceTable().GetLength(), 3u);
        QCOMPARE(app->Document().GetSkinManager().GetPageList().GetContentCount(), 2);
        QVERIFY(!app->Document().IsModified());
        QVERIFY(Frame()->isEnabled());
        QVERIFY(Frame()->findChild<CProcessingDlg*>() == nullptr);
        QCOMPARE(Tree()->Root(0)->childCount(), 3);
    }

    void droppingOneSkinFileOpensIt() {
        Start(false);
        // The extension is in capitals, so it has to be compared without regard to case, and the
        // document must keep the path as it was dropped.
        std::string upper = folder + "/UPPER.ZOK";
        WriteBytes(upper, SampleSkin());
        Frame()->OnDropFiles({upper});
        QCOMPARE(app->Document().GetPathName(), upper);
        QCOMPARE(app->Document().GetSkinManager().GetResourceTable().GetLength(), 3u);
    }
};

// Written out rather than left to Qt's macro so that the font setup can run between the two steps:
// it follows the QApplication, which Qt needs for fonts and widgets, and comes before the first
// frame is made. The result of qExec() is the exit code, non-zero when a test failed.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    EditorFontSetup();
    MainFrameTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "main_frame_test.moc"
