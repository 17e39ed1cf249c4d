#pragma once
// CMainFrame: the editor's main window. Menus, accelerators, tool bar and status prompts come
// from one command table; the splitter shows the skin tree on the left and the object pane on
// the right: one pane alone, or a view above a form in a nested splitter. SelectItem turns a
// selection made in the tree into the application's selection record and the panes that show
// it.
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "editor/model/skin_object.h"

class CProcessingDlg;
class CSkinEditorApp;
class CSkinTreeView;
class ManualWindow;
class QAction;
class QMenu;
class QLabel;
class QSplitter;
class QToolBar;
class QUrl;
class SkinPane;
struct EditorCommand;

class CMainFrame : public QMainWindow {
    Q_OBJECT

  public:
    explicit CMainFrame(CSkinEditorApp& app);
    ~CMainFrame() override;

    CSkinTreeView* GetTreeView() const { return treeView; }
    // Row 0: the single pane, or the upper pane of the nested splitter; row 1: its lower pane.
    SkinPane* GetRightPane(int row) const;
    // 0 when the selection was taken, 1 when refused (the open form refused to commit).
    int SelectItem(int32_t kind, const EWideString& id, EDescription* element);
    // Drops the panes without asking them to commit (the document is about to lose what they
    // show) and shows the empty view with the selection cleared.
    void DropPanes();

    QAction* Action(int id) const;
    // Plugs a command of the table in: what it does and, optionally, when it is enabled and
    // when it shows a check mark. A command without a handler stays greyed.
    void SetCommandHandler(int id, std::function<void()> run, std::function<bool()> enabled = {},
                           std::function<bool()> checked = {});
    // Greys and checks every command by its update rule.
    void UpdateCommands();
    // Runs the command as its menu entry would.
    void RunCommand(int id);
    // Runs one command of the editor (a command of the table, a recent file, dropped files) so
    // that nothing it throws goes on into the event loop: a progress it left open ends, the
    // window is usable again, and the user is told that it could not be done (for lack of
    // memory when that was why).
    void RunGuarded(const std::function<void()>& command);
    // Gives the window back after work that threw: a progress it left open ends, the window is
    // enabled and the failure is told (TellFailure). A failure of an event that work holding the
    // window runs itself (WorkLoop) is only told: that work gives the window back when it ends.
    void RecoverFrom(const char* failure) noexcept;
    // Marks the events that work holding the window runs itself: the preview's loop, the pump of
    // a save's or a read's progress.
    class WorkLoop {
      public:
        explicit WorkLoop(CMainFrame* frame) : frame(frame) {
            if (frame) ++frame->workLoops;
        }
        ~WorkLoop() {
            if (frame) --frame->workLoops;
        }
        WorkLoop(const WorkLoop&) = delete;
        WorkLoop& operator=(const WorkLoop&) = delete;

      private:
        CMainFrame* frame;
    };
    // The title bar: document title, a mark while modified, and the application title.
    void UpdateTitle();

    // Placement from and to the profile section "MainFrame".
    void RestorePlacement();
    void StorePlacement();
    bool WantsMaximized() const { return maximized; }
    QSplitter* MainSplitter() const { return mainSplitter; }
    QSplitter* NestedSplitter() const { return nestedSplitter; }

    // File commands (new, open, save, save as), each asking to save a modified document first
    // where the document would be replaced. True when done.
    bool FileNew();
    bool FileOpen(const std::string& path = std::string());
    bool FileSave();
    bool FileSaveAs();
    bool FileMerge();
    // Asks "<name> への変更を保存しますか？" when modified; false when the user cancels or the
    // save fails.
    bool SaveModified();
    void OpenRecentFile(const QString& path);
    void AddRecentFile(const std::string& path);

    // Files dropped on the window: one skin file is opened; other files go to the drop
    // handler (resource import) when one is set.
    void OnDropFiles(const std::vector<std::string>& paths);
    void SetDropHandler(std::function<void(const std::vector<std::string>&)> handler) {
        dropHandler = std::move(handler);
    }
    // F6 and Shift+F6: the focus moves to the next or previous pane.
    void FocusNextPane(bool forward);
    // The pane the designer worked in last: the tree or a pane of the object pane. The menu bar,
    // an open menu, the tool bar or a dialog taking the focus leaves it as it is, so the commands
    // whose rules depend on it (copy and paste need the tree) read the same in the menu as at the
    // key. Null after that pane was replaced.
    QWidget* ActiveView() const { return activeView; }
    // What opens a local page or an address on the desktop (the desktop's own handler unless
    // set); false when it could not. The manual is shown in a window of the editor then.
    void SetUrlLauncher(std::function<bool(const QUrl&)> launcher) { urlLauncher = std::move(launcher); }
    // The manual's window of the editor, once shown.
    ManualWindow* Manual() const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    struct Handler {
        std::function<void()> run;
        std::function<bool()> enabled;
        std::function<bool()> checked;
    };
    void BuildCommands();
    // The title and the commands' greying brought up to date, if memory lets them.
    void RefreshCommandsQuietly() noexcept;
    void InstallOwnHandlers();
    void HookDocument();
    // The modeless progress dialog of a save or a read (the window disabled meanwhile): made
    // with the caption at the first call, the text and position 0 to 256 at each, gone at -1.
    void ShowProgress(const char* caption, const std::string& text, int position);
    void ShowAbout();
    void OpenManual();
    void BuildMenus();
    void BuildToolBar();
    void BuildStatusBar();
    void BuildPanes();
    void NoteActiveView(QWidget* focus);
    void UpdateRecentMenu();
    SkinPane* MakePane(const char* className, QWidget* parent);
    void ShowSingle(const char* className);
    bool ShowSplit(const char* upperClass, const char* lowerClass, bool keepUpper);
    void StoreTopPaneHeight();
    void NoteNormalPlacement();
    void KeepLeadingPanes();
    int CurrentLeftPaneWidth() const;
    void ApplyLeftPaneWidth(int width);
    void DeletePanes();

    CSkinEditorApp& app;
    CSkinTreeView* treeView = nullptr;
    QSplitter* mainSplitter = nullptr;
    QSplitter* nestedSplitter = nullptr;
    SkinPane* singlePane = nullptr;
    SkinPane* upperPane = nullptr;
    SkinPane* lowerPane = nullptr;
    QToolBar* toolBar = nullptr;
    QLabel* kanaIndicator = nullptr;
    QLabel* capsIndicator = nullptr;
    QLabel* numIndicator = nullptr;
    QLabel* scrollIndicator = nullptr;
    std::map<int, QAction*> actions;
    std::map<int, Handler> handlers;
    std::vector<QAction*> recentActions;
    std::vector<std::string> recentFiles;
    CProcessingDlg* progressDialog = nullptr;
    std::function<void(const std::vector<std::string>&)> dropHandler;
    bool maximized = false;
    bool shownOnce = false;
    int workLoops = 0;
    QMetaObject::Connection focusConnection;
    QPointer<QWidget> activeView;
    std::function<bool(const QUrl&)> urlLauncher;
    QPointer<ManualWindow> manualWindow;
    // The placement of the normal (not maximized) window: its outer corner in the work area and
    // its size. Taken while the window is in the normal state, since a window manager may draw a
    // maximized window without its borders; a window that was never normal keeps the one it
    // was restored to.
    QRect normalPlacement;
};
