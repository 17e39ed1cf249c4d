// Where events enter the editor: whatever a handler of a widget, a timer or a dialog throws is
// told in one stop box and leaves the window open and usable and the document as it was; a
// failure of an event that a save's progress pumps is only told, the save keeping the window; a
// merge whose tree cannot be built is taken back with the tree showing the document.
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

#include "editor/commands.h"
#include "editor/editor_application.h"
#include "editor/forms/image_form.h"
#include "editor/forms/property_form.h"
#include "editor/import_dialog.h"
#include "editor/main_frame.h"
#include "editor/model/resources.h"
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
    }
    void cleanup() {
        if (app) app->Document().SetModifiedFlag(false);
        app.reset();
        std::filesystem::remove_all(folder);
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
            {"a timer of a widget the editor made", false,
             [this]() {
                 QTimer::singleShot(0, Frame(), []() { throw std::runtime_error("tick"); });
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
            QTimer::singleShot(0, Frame(), []() { throw std::bad_alloc(); });
            // The first report pumps the events: the timer fails there.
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
};

int main(int argc, char** argv) {
    EditorApplication application(argc, argv);
    EditorFontSetup();
    EventGuardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "event_guard_test.moc"
