// Where Qt calls the editor: whatever a handler of a widget, a timer, a dialog or a signal throws
// is caught in the editor's own code, before it can go back into Qt's frames, told in one stop
// box, and leaves the window open and usable and the document as it was. The application's last
// net is strict here: a failure of the editor's code that reaches it fails the test. A failure of
// an event that a save's progress pumps is only told, the save keeping the window; a merge or
// open whose tree cannot be built is taken back with the tree showing the document; a box the
// import's worker asks for that cannot be shown answers it as a cancel would.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "editor/boundary.h"
#include "editor/commands.h"
#include "editor/editor_application.h"
#include "editor/forms/image_form.h"
#include "editor/forms/property_form.h"
#include "editor/import_dialog.h"
#include "editor/main_frame.h"
#include "editor/model/resources.h"
#include "editor/model/tests/support/import_files.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/pane_registry.h"
#include "editor/skin_editor_app.h"
#include "editor/skin_pane.h"
#include "editor/skin_tree_view.h"
#include "stdlib/description.h"

namespace {

constexpr const char* kOutOfMemory = "メモリが不足しているため、操作を完了できませんでした。";
constexpr const char* kFailed = "予期しないエラーのため、操作を完了できませんでした。";

// Prompts whose file name question may fail as well.
class FailingPrompts : public ScriptedPrompts {
  public:
    bool SaveFile(const std::string& suggested, const std::string& filter, std::string& path) override {
        if (failSaveFile) {
            failSaveFile = false;
            throw std::runtime_error("no name");
        }
        return ScriptedPrompts::SaveFile(suggested, filter, path);
    }
    bool failSaveFile = false;
};

// The button style's form cannot be made: selecting a button style fails.
void RegisterFailingButtonStyleForm() {
    RegisterPaneClass("CButtonStyleDlg", [](CSkinEditorApp&, QWidget*) -> SkinPane* { throw std::bad_alloc(); });
}

}  // namespace

class EventGuardTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<MemoryProfileStore> store;
    std::unique_ptr<FailingPrompts> prompts;
    std::unique_ptr<CSkinEditorApp> app;
    std::string folder;
    std::string sample;
    int escapedBefore = 0;

    static EditorApplication* Application() { return static_cast<EditorApplication*>(QCoreApplication::instance()); }
    CMainFrame* Frame() { return app->Frame(); }
    CSkinTreeView* Tree() { return Frame()->GetTreeView(); }
    ESkinManager& Manager() { return app->Document().GetSkinManager(); }
    QTreeWidgetItem* Node(int32_t kind, const char16_t* id) { return Tree()->FindItem(kind, EWideString(id), nullptr); }
    // A mouse click on the node, as the designer selects it.
    void ClickNode(QTreeWidgetItem* node) {
        QVERIFY(node);
        Tree()->scrollToItem(node);
        QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, Tree()->visualItemRect(node).center());
    }
    // The next box shown throws instead of waiting for its answer.
    void FailNextBox(std::function<void()> fail) {
        prompts->whileShown = [this, fail]() {
            // This closure goes with the hook: what it runs is taken out first.
            ScriptedPrompts* shown = prompts.get();
            const std::function<void()> now = fail;
            shown->whileShown = nullptr;
            now();
        };
    }
    // The window is open, enabled, without a progress, and still does what it is asked: a
    // click on an image resource shows its form.
    void CheckWindowUsable() {
        QVERIFY(Frame()->isVisible());
        QVERIFY(Frame()->isEnabled());
        QVERIFY(Frame()->findChild<CProcessingDlg*>() == nullptr);
        ClickNode(Node(SKIN_OBJECT_RESOURCE, u"ID_SE"));
        QCOMPARE(app->Selection().sel_id.Compare(u"ID_SE"), 0);
        QCOMPARE(std::string(Frame()->GetRightPane(0)->PaneClassName()), std::string("SoundFormDlg"));
        ClickNode(Node(SKIN_OBJECT_RESOURCE, u"ID_BG"));
        QCOMPARE(app->Selection().sel_id.Compare(u"ID_BG"), 0);
        QVERIFY(Frame()->GetRightPane(1));
        QCOMPARE(std::string(Frame()->GetRightPane(1)->PaneClassName()), std::string("CImageFormDlg"));
    }
    // The tree's page nodes are the document's pages, element for element.
    void CheckTreeShowsThePages() {
        EDescription& pages = Manager().GetPageList();
        QTreeWidgetItem* root = Tree()->Root(SKIN_OBJECT_PAGE);
        QVERIFY(root);
        QCOMPARE(root->childCount(), pages.GetContentCount());
        for (int i = 0; i < root->childCount(); ++i) {
            QVERIFY(CSkinTreeView::DataOfItem(root->child(i))->node == pages.GetContentAt(i));
        }
    }

  private slots:
    void init() {
        store = std::make_unique<MemoryProfileStore>();
        folder = TemporaryFolder(QTest::currentTestFunction());
        sample = folder + "/sample.zok";
        QVERIFY(WriteBytes(sample, SampleSkin()));
        prompts = std::make_unique<FailingPrompts>();
        app = std::make_unique<CSkinEditorApp>(*store, *prompts);
        QVERIFY(app->InitInstance({QString::fromStdString(sample)}));
        QVERIFY(QTest::qWaitForWindowExposed(Frame()));
        escapedBefore = Application()->EscapedFailures();
    }
    void cleanup() {
        // The strict net: no failure of the editor's code went past its own guard.
        const int escaped = Application()->EscapedFailures() - escapedBefore;
        if (app) app->Document().SetModifiedFlag(false);
        app.reset();
        std::filesystem::remove_all(folder);
        QCOMPARE(escaped, 0);
    }

    // Each entry point fails with its handler throwing; the window stays open and usable, the
    // document keeps what it held and its modified flag, and the failure is told once, after
    // what the handler showed itself.
    void aHandlerThatThrowsIsToldAndLeavesTheWindowAndTheDocument() {
        struct Case {
            const char* name;
            bool modified;
            std::function<void()> run;
            std::function<std::vector<std::string>()> texts;
        } cases[] = {
            {"closing, with the save question failing", true,
             [this]() {
                 FailNextBox([]() { throw std::bad_alloc(); });
                 QVERIFY(!Frame()->close());
             },
             []() { return std::vector<std::string>{"sample.zok への変更を保存しますか？", kOutOfMemory}; }},
            {"closing, with the save's name failing", true,
             [this]() {
                 app->Document().SetPathName(std::string());
                 prompts->answers = {PromptAnswer::Yes};
                 prompts->failSaveFile = true;
                 QVERIFY(!Frame()->close());
                 app->Document().SetPathName(sample);
             },
             []() { return std::vector<std::string>{"無題 への変更を保存しますか？", kFailed}; }},
            // Typing into the form marks the document, as every edit does.
            {"the image form's apply clicked with the mouse, its message failing", true,
             [this]() {
                 ClickNode(Node(SKIN_OBJECT_RESOURCE, u"ID_BG"));
                 auto* form = qobject_cast<PropertyForm*>(Frame()->GetRightPane(1));
                 QVERIFY(form);
                 form->ControlAs<QLineEdit>(1006)->setText("x");
                 FailNextBox([]() { throw std::bad_alloc(); });
                 QTest::mouseClick(form->ControlAs<QPushButton>(1008), Qt::LeftButton);
                 QCOMPARE(AsImageResource(Manager().FindResource(u"ID_BG"))->hotSpotX, 0);
                 // The form keeps what was typed; the designer puts the hot spot right again.
                 form->ControlAs<QLineEdit>(1006)->setText("0, 0");
             },
             []() { return std::vector<std::string>{"ホットスポットにｘ座標を指定してください。", kOutOfMemory}; }},
            {"a style selected in the tree whose form cannot be made", false,
             [this]() {
                 RegisterFailingButtonStyleForm();
                 ClickNode(Node(SKIN_OBJECT_STYLE, u"ID_BTN"));
             },
             []() { return std::vector<std::string>{kOutOfMemory}; }},
            {"a call the editor delays", false,
             [this]() {
                 Later(0, Frame(), []() { throw std::runtime_error("tick"); });
                 QTest::qWait(20);
             },
             []() { return std::vector<std::string>{kFailed}; }},
        };
        for (const Case& c : cases) {
            qInfo("%s", c.name);
            app->Document().SetModifiedFlag(c.modified);
            prompts->shown.clear();
            prompts->answers.clear();
            const int pages = Manager().GetPageList().GetContentCount();
            const uint32_t resources = Manager().GetResourceTable().GetLength();
            c.run();
            if (QTest::currentTestFailed()) return;
            QCOMPARE(prompts->Texts(), c.texts());
            QCOMPARE(prompts->shown.back().icon, PromptIcon::Stop);
            QCOMPARE(app->Document().IsModified(), c.modified);
            QCOMPARE(Manager().GetPageList().GetContentCount(), pages);
            QCOMPARE(Manager().GetResourceTable().GetLength(), resources);
            app->Document().SetModifiedFlag(false);
            CheckWindowUsable();
            if (QTest::currentTestFailed()) return;
        }
    }

    // An event that fails while a save's progress pumps the events is told, and the save keeps
    // the window disabled with its progress until it ends.
    void aFailureWhileAProgressPumpsIsToldAndTheWorkKeepsTheWindow() {
        std::function<void(const std::string&, int)>& progress = app->Document().Hooks().progress;
        bool heldMeanwhile = false;
        Frame()->SetCommandHandler(ID_MANUAL, [&]() {
            Later(0, Frame(), []() { throw std::bad_alloc(); });
            // The first report pumps the events: the delayed call fails there.
            progress("リソース：ID_BG", 0);
            heldMeanwhile = prompts->shown.size() == 1 && !Frame()->isEnabled() &&
                            Frame()->findChild<CProcessingDlg*>() != nullptr;
            progress(std::string(), -1);
        });
        Frame()->Action(ID_MANUAL)->trigger();
        QVERIFY(heldMeanwhile);
        QCOMPARE(prompts->Texts(), std::vector<std::string>{kOutOfMemory});
        CheckWindowUsable();
    }

    // A merge whose tree fails, once it shows the merged nodes or half way through them: the
    // document is as it was and unmodified, the tree holds no node of what went, and it takes a
    // selection again.
    void aMergeWhoseTreeCannotBeBuiltLeavesTheDocumentAndItsTree() {
        std::function<void()>& rebuild = app->Document().Hooks().rebuildTree;
        const std::function<void()> real = rebuild;
        int rebuilds = 0, inserted = 0, failAtInsert = 0;
        // The tree's nodes go in one at a time: one of them fails.
        connect(Tree()->model(), &QAbstractItemModel::rowsInserted, this, [&]() {
            if (++inserted == failAtInsert) throw std::bad_alloc();
        });
        struct Case {
            const char* name;
            bool afterTheNodes;
            int failAtInsert;
        } cases[] = {
            {"after the nodes", true, 0},
            {"half way", false, 10},
        };
        for (const Case& c : cases) {
            qInfo("%s", c.name);
            prompts->shown.clear();
            rebuilds = inserted = 0;
            failAtInsert = c.failAtInsert;
            rebuild = [&]() {
                real();
                if (c.afterTheNodes && ++rebuilds == 1) throw std::bad_alloc();
            };
            prompts->openPaths = {{sample}};
            Frame()->Action(ID_MERGE_SKIN)->trigger();
            rebuild = real;
            failAtInsert = 0;
            QCOMPARE(prompts->Texts(), std::vector<std::string>{sample + " を開けませんでした。"});
            QCOMPARE(Manager().GetPageList().GetContentCount(), 2);
            QVERIFY(!app->Document().IsModified());
            QVERIFY(!Frame()->isWindowModified());
            QVERIFY(Tree()->updatesEnabled());
            CheckTreeShowsThePages();
            CheckWindowUsable();
            if (QTest::currentTestFailed()) return;
        }
    }

    // Selecting an image while an image's form shows, when the new form cannot be made: no pane
    // that went is asked anything afterwards.
    void aFormThatCannotBeMadeLeavesNoPaneBehind() {
        ClickNode(Node(SKIN_OBJECT_RESOURCE, u"ID_BG"));
        RegisterPaneClass("CImageFormDlg", [failed = false](CSkinEditorApp& app, QWidget* parent) mutable -> SkinPane* {
            if (!std::exchange(failed, true)) throw std::bad_alloc();
            return new CImageFormDlg(app, parent);
        });
        ClickNode(Node(SKIN_OBJECT_RESOURCE, u"ID_ICON"));
        QCOMPARE(prompts->Texts(), std::vector<std::string>{kOutOfMemory});
        QVERIFY(Frame()->GetRightPane(1) == nullptr);
        CheckWindowUsable();
    }

    // An open whose tree cannot be built is taken back: the document is empty and untitled, as
    // after any failed open, and the tree shows it.
    void anOpenWhoseTreeCannotBeBuiltLeavesAnEmptyDocumentAndItsTree() {
        std::function<void()>& rebuild = app->Document().Hooks().rebuildTree;
        const std::function<void()> real = rebuild;
        int rebuilds = 0;
        rebuild = [&]() {
            real();
            // The first rebuild empties the tree before the read; the second follows the read.
            if (++rebuilds == 2) throw std::bad_alloc();
        };
        prompts->openPaths = {{sample}};
        Frame()->Action(ID_FILE_OPEN)->trigger();
        rebuild = real;
        QCOMPARE(prompts->Texts(), std::vector<std::string>{sample + " を開けませんでした。"});
        QCOMPARE(Manager().GetPageList().GetContentCount(), 0);
        QVERIFY(app->Document().GetPathName().empty());
        QVERIFY(!app->Document().IsModified());
        QVERIFY(Tree()->updatesEnabled());
        CheckTreeShowsThePages();
        QVERIFY(Frame()->isEnabled());
        QVERIFY(Frame()->findChild<CProcessingDlg*>() == nullptr);
    }

    // The window comes back to the front and the work that follows the focus fails (the
    // commands' greying reads the clipboard): Qt emits the change outside its event delivery,
    // yet the failure is caught, told once, and the editor goes on.
    void aFocusChangeWhoseWorkFailsIsTold() {
        bool fail = false;
        Frame()->SetCommandHandler(
            ID_MANUAL, []() {},
            [&]() {
                if (std::exchange(fail, false)) throw std::bad_alloc();
                return true;
            });
        QWidget other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QApplication::setActiveWindow(&other);
        prompts->shown.clear();
        fail = true;
        QApplication::setActiveWindow(Frame());
        QVERIFY(!fail);
        QCOMPARE(prompts->Texts(), std::vector<std::string>{kOutOfMemory});
        CheckWindowUsable();
    }

    // The import's worker asks for a box about a file it cannot read, and the box cannot be
    // shown: the worker is answered as by a cancel, so the import stops there, its dialog goes,
    // the failure is told once and the document keeps what it held.
    void anImportWhoseBoxCannotBeShownEndsAsACancel() {
        const std::string broken = folder + "/broken.bmp";
        const std::string next = folder + "/next.bmp";
        QVERIFY(WriteBytes(broken, Bytes{'x', 'y', 'z'}));
        QVERIFY(WriteBytes(next, PatternBitmap(4, 4, 24, 1)));
        const uint32_t resources = Manager().GetResourceTable().GetLength();
        prompts->shown.clear();
        FailNextBox([]() { throw std::bad_alloc(); });
        prompts->openPaths = {{broken, next}};
        Frame()->Action(ID_INSERT_RESOURCE)->trigger();
        QCOMPARE(prompts->shown.size(), size_t(2));
        QCOMPARE(prompts->shown.back().text, std::string(kOutOfMemory));
        QCOMPARE(Manager().GetResourceTable().GetLength(), resources);
        QVERIFY(!Manager().FindResource(u"ID_NEXT"));
        CheckWindowUsable();
    }

    // The last net: a failure of code that is not the editor's (here a timer the test itself
    // made) is still caught by the application and told, and the window stays usable.
    void theApplicationCatchesWhatIsNotTheEditors() {
        QTimer::singleShot(0, Frame(), []() { throw std::runtime_error("tick"); });
        QTest::qWait(20);
        QCOMPARE(prompts->Texts(), std::vector<std::string>{kFailed});
        QCOMPARE(Application()->EscapedFailures() - escapedBefore, 1);
        escapedBefore = Application()->EscapedFailures();
        CheckWindowUsable();
    }
};

int main(int argc, char** argv) {
    EditorApplication application(argc, argv);
    EditorFontSetup();
    EventGuardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "event_guard_test.moc"
