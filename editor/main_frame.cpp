/*
 * Builds the editor's main window and routes the user's actions through it. A command table
 * becomes QActions, handlers are plugged in under the same ids, and RunCommand looks the handler
 * up when an action fires. The tree stands on the left; on the right is either singlePane or
 * nestedSplitter with upperPane and lowerPane, and SelectItem commits pending edits, fills the
 * shared selection and then swaps these panes. The document calls back through its hooks to
 * rebuild the tree, renew the title or show progress. Window placement and recent files are kept
 * in the profile, pane sizes in the settings.
 */
#include "editor/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <utility>

#include "editor/boundary.h"
#include "editor/commands.h"
#include "editor/edit_commands.h"
#include "editor/editor_application.h"
#include "editor/import_dialog.h"
#include "editor/lock_keys.h"
#include "editor/manual_window.h"
#include "editor/model/prompts.h"
#include "editor/model/resources.h"
#include "editor/model/text_convert.h"
#include "editor/pane_registry.h"
#include "editor/preview_command.h"
#include "editor/settings_dialog.h"
#include "editor/skin_editor_app.h"
#include "editor/skin_pane.h"
#include "editor/skin_tree_view.h"
#include "editor/zokskin_view.h"
#include "stdlib/description.h"

namespace {

constexpr const char* kSkinFilter = "ZOK skin file (*.zok)|*.zok|All files (*.*)|*.*||";
constexpr const char* kPlacement = "MainFrame";
constexpr const char* kRecentSection = "Recent File List";
constexpr int kRecentCount = 4;

// The tool bar's pictures of the item insertions: the item's first character on a tile.
QIcon ToolIcon(int id) {
    QStyle* style = QApplication::style();
    switch (id) {
        case ID_FILE_NEW: return style->standardIcon(QStyle::SP_FileIcon);
        case ID_FILE_OPEN: return style->standardIcon(QStyle::SP_DialogOpenButton);
        case ID_FILE_SAVE: return style->standardIcon(QStyle::SP_DialogSaveButton);
        case ID_APP_ABOUT: return style->standardIcon(QStyle::SP_MessageBoxQuestion);
        default: break;
    }
    const char* glyph = id == ID_INSERT_IMAGE_ITEM      ? "画"
                        : id == ID_INSERT_FRAME_ITEM    ? "枠"
                        : id == ID_INSERT_TEXT_ITEM     ? "文"
                        : id == ID_INSERT_PROGRESS_ITEM ? "進"
                        : id == ID_INSERT_BUTTON_ITEM   ? "ボ"
                        : id == ID_INSERT_SCROLL_ITEM   ? "ス"
                        : id == ID_INSERT_EDIT_ITEM     ? "編"
                        : id == ID_INSERT_LIST_ITEM     ? "リ"
                                                        : "?";
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0xe8, 0xf0, 0xfa));
    painter.setPen(QColor(0x5a, 0x7a, 0xa8));
    painter.drawRoundedRect(QRectF(1.5, 1.5, 21, 21), 4, 4);
    QFont font = painter.font();
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(QColor(0x20, 0x30, 0x50));
    painter.drawText(QRect(0, 0, 24, 24), Qt::AlignCenter, QString::fromUtf8(glyph));
    return QIcon(pixmap);
}

// The style type's form, or null for a type that has none.
const char* StyleFormClass(const EWideString& type) {
    struct Entry {
        const char16_t* type;
        const char* form;
    };
    static const Entry kForms[] = {
        {u"static_frame", "CFrameStyleDlg"}, {u"static_text", "CTextStyleDlg"}, {u"progress_bar", "CProgressStyleDlg"},
        {u"button", "CButtonStyleDlg"},      {u"scroll_bar", "CScrollStyleDlg"}, {u"edit_text", "CEditStyleDlg"},
        {u"list_view", "CListStyleDlg"},
    };
    for (const Entry& entry : kForms) {
        if (type.Compare(entry.type) == 0) return entry.form;
    }
    // SelectItem shows CZokskinView for a null.
    return nullptr;
}

}  // namespace

CMainFrame::CMainFrame(CSkinEditorApp& owner) : app(owner) {
    setObjectName("CMainFrame");
    // The order matters: menus and tool bar pick their actions from the map BuildCommands fills.
    // The handlers come after the bars and panes because each SetCommandHandler ends in
    // UpdateCommands, which already calls the enabled and checked functions installed so far, and
    // some of those ask toolBar and statusBar.
    BuildCommands();
    BuildMenus();
    BuildToolBar();
    BuildStatusBar();
    BuildPanes();
    InstallOwnHandlers();
    InstallEditCommands(*this, app);
    InstallImportCommands(app, *this);
    InstallPreviewCommand(app, *this);
    HookDocument();
    RestorePlacement();
    setAcceptDrops(true);
    // Rules that depend on the active pane (the tree for copy and paste) follow the focus.
    activeView = treeView;
    focusConnection = Connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        NoteActiveView(now);
        UpdateCommands();
    });
    // Empty entries are skipped, so a gap in the profile closes up: with File1 and File3 filled,
    // the list holds two paths, and UpdateRecentMenu writes them back as File1 and File2.
    for (int i = 1; i <= kRecentCount; ++i) {
        std::string path = app.Profile().GetProfileString(kRecentSection, ("File" + std::to_string(i)).c_str(), "");
        if (!path.empty()) recentFiles.push_back(path);
    }
    UpdateRecentMenu();
    UpdateTitle();
    UpdateCommands();
}

CMainFrame::~CMainFrame() {
    // The widgets closing below move the focus and hide the bars; the handlers are gone by
    // then, so nothing reaches this window any more.
    disconnect(focusConnection);
    if (toolBar) toolBar->disconnect(this);
    // The hooks capture this frame, and the document is reached through the application, not owned
    // here. Emptying them keeps a later call of the document from reaching a destroyed frame.
    CZokskinDoc& document = app.Document();
    document.Hooks() = DocumentHooks();
    // Deleting the right-hand panes here lets them go while the frame's members still exist; left
    // to Qt, child widgets would be deleted only after those members are gone.
    DeletePanes();
}

void CMainFrame::BuildCommands() {
    size_t count = 0;
    const EditorCommand* commands = EditorCommands(&count);
    for (size_t i = 0; i < count; ++i) {
        const EditorCommand& command = commands[i];
        auto* action = new QAction(this);
        int id = command.id;
        if (command.text) {
            // The menu shows the keys after the tab as the table writes them.
            QString text = QString::fromUtf8(command.text);
            action->setText(text);
        }
        if (command.keys) {
            action->setShortcut(QKeySequence(QString::fromUtf8(command.keys)));
            // The key is shown by the text itself; Qt's own key column would show it twice.
            action->setShortcutVisibleInContextMenu(false);
        }
        if (command.prompt) {
            QString prompt = QString::fromUtf8(command.prompt);
            // The prompt holds the status text and, after a line break, the tool tip: "Opens a
            // file\nOpen" gives the tip "Open". Without a break the first part serves as both.
            QStringList parts = prompt.split('\n');
            action->setStatusTip(parts.value(0));
            action->setToolTip(parts.value(1, parts.value(0)));
        }
        action->setData(id);
        // Only the id is captured. The handler is looked up at the moment of the trigger, so it
        // can be installed or replaced after the action is made.
        Connect(action, &QAction::triggered, this, [this, id]() { RunCommand(id); });
        actions[id] = action;
        // Keys work also while the menus are hidden.
        addAction(action);
    }
}

// A command names its menu by index into the menu table, and the entries of a menu stand in the
// order of the command table.
void CMainFrame::BuildMenus() {
    size_t menuCount = 0;
    const EditorMenu* menus = EditorMenus(&menuCount);
    size_t count = 0;
    const EditorCommand* commands = EditorCommands(&count);
    for (size_t m = 0; m < menuCount; ++m) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(menus[m].title));
        // The enabled and checked functions read live state that can change without a call to
        // UpdateCommands, so they are asked again as the menu opens.
        Connect(menu, &QMenu::aboutToShow, this, [this]() { UpdateCommands(); });
        for (size_t i = 0; i < count; ++i) {
            if (commands[i].menu != static_cast<int>(m)) continue;
            QAction* action = actions[commands[i].id];
            menu->addAction(action);
            if (commands[i].id == ID_FILE_MRU_FILE1) {
                // The recent entries follow the placeholder as hidden actions. UpdateRecentMenu
                // gives them text, path and visibility; they are not in the actions map, so
                // UpdateCommands does not grey them.
                for (int r = 0; r < kRecentCount; ++r) {
                    auto* recent = new QAction(this);
                    recent->setVisible(false);
                    // The path is read from the action's data at the click, so this one connection
                    // serves whatever file the entry shows by then.
                    Connect(recent, &QAction::triggered, this,
                            [this, recent]() { OpenRecentFile(recent->data().toString()); });
                    menu->addAction(recent);
                    recentActions.push_back(recent);
                }
            }
            if (commands[i].separatorAfter) menu->addSeparator();
        }
    }
}

void CMainFrame::BuildToolBar() {
    toolBar = addToolBar(QStringLiteral("ツールバー"));
    toolBar->setObjectName("ToolBar");
    toolBar->setIconSize(QSize(24, 24));
    size_t count = 0;
    const int* ids = ToolBarCommands(&count);
    for (size_t i = 0; i < count; ++i) {
        // An id of 0 in the list stands for a separator.
        if (ids[i] == 0) {
            toolBar->addSeparator();
            continue;
        }
        // Each id in the tool bar list must also be in the command table: the map would return a
        // null action for another one, and the next line uses it.
        QAction* action = actions[ids[i]];
        action->setIcon(ToolIcon(ids[i]));
        toolBar->addAction(action);
    }
    // The bar can also be hidden without the menu command, for example through Qt's own context
    // menu; this keeps the check mark of ID_VIEW_TOOLBAR in step.
    Connect(toolBar, &QToolBar::visibilityChanged, this, [this]() { UpdateCommands(); });
}

void CMainFrame::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName("StatusBar");
    // The message pane shows the idle text whenever no prompt is shown.
    Connect(bar, &QStatusBar::messageChanged, this, [bar](const QString& text) {
        if (text.isEmpty()) bar->showMessage(QString::fromUtf8(STATUS_IDLE_TEXT));
    });
    bar->showMessage(QString::fromUtf8(STATUS_IDLE_TEXT));
    auto indicator = [bar](const char* name, const char* text) {
        auto* label = new QLabel(QString::fromUtf8(text), bar);
        label->setObjectName(name);
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(label->text()) + 12);
        // The label's disabled look stands for a key that is off, which is the state until the
        // first timer tick.
        label->setEnabled(false);
        bar->addPermanentWidget(label);
        return label;
    };
    kanaIndicator = indicator("KanaIndicator", "カナ");
    capsIndicator = indicator("CapsIndicator", "CAP");
    numIndicator = indicator("NumIndicator", "NUM");
    scrollIndicator = indicator("ScrollIndicator", "SCRL");
    // The lock keys are read a few times a second; an indicator is dark while its key is on.
    auto* timer = new QTimer(this);
    Connect(timer, &QTimer::timeout, this, [this]() {
        LockKeyState keys;
        // The return value is not needed: QueryLockKeys clears the state before reading, so a
        // failed read greys all three indicators.
        QueryLockKeys(&keys);
        capsIndicator->setEnabled(keys.caps);
        numIndicator->setEnabled(keys.num);
        scrollIndicator->setEnabled(keys.scroll);
    });
    timer->start(300);
}

void CMainFrame::BuildPanes() {
    mainSplitter = new QSplitter(Qt::Horizontal, this);
    mainSplitter->setObjectName("MainSplitter");
    mainSplitter->setChildrenCollapsible(false);
    // The tree must be the first widget of the splitter and the right side the second:
    // KeepLeadingPanes and ApplyLeftPaneWidth address them by these positions, and sizes()[0] is
    // read as the tree's width.
    treeView = new CSkinTreeView(app, mainSplitter);
    treeView->setMinimumWidth(SETTINGS_MIN_PANE);
    mainSplitter->addWidget(treeView);
    singlePane = new CZokskinView(app, mainSplitter);
    singlePane->setMinimumWidth(SETTINGS_MIN_PANE);
    mainSplitter->addWidget(singlePane);
    KeepLeadingPanes();
    // The splitter has no final width yet, so this is a first setting; showEvent applies the
    // stored width again when the window appears.
    ApplyLeftPaneWidth(app.Settings().left_pane_width);
    setCentralWidget(mainSplitter);
}

void CMainFrame::HookDocument() {
    DocumentHooks& hooks = app.Document().Hooks();
    hooks.beforeDeleteContents = [this]() {
        if (treeView && treeView->Root(0)) treeView->SelectQuietly(treeView->Root(0));
        // The panes show objects of the contents about to go: they go whatever they answer.
        if (SelectItem(SKIN_OBJECT_NONE, EWideString(), nullptr) != 0) DropPanes();
    };
    hooks.rebuildTree = [this]() {
        treeView->Rebuild(nullptr);
        UpdateCommands();
    };
    // A nonzero result means that the edits were refused; SelectItem reads the same call that way.
    hooks.commitEdits = [this]() { return app.CommitEdits(); };
    hooks.modifiedChanged = [this](bool) { UpdateTitle(); };
    hooks.progress = [this](const std::string& text, int position) {
        ShowProgress("書き出し中です…", text, position);
    };
    hooks.readProgress = [this](const std::string& text, int position) {
        ShowProgress("読み込み中です…", text, position);
    };
}

void CMainFrame::ShowProgress(const char* caption, const std::string& text, int position) {
    // A negative position ends the progress. This also works when no dialog is open, since
    // deleting null does nothing, and RecoverFrom relies on that to close whatever may be showing.
    if (position < 0) {
        delete progressDialog;
        progressDialog = nullptr;
        setEnabled(true);
        return;
    }
    if (!progressDialog) {
        // The frame is disabled from the first report to the closing one, so no command can start
        // in the middle of the document's work. closeEvent also refuses to close a disabled frame.
        setEnabled(false);
        // The import's progress dialog, modeless, without a way to cancel.
        progressDialog = new CProcessingDlg(this, app.GetPrompts());
        progressDialog->setModal(false);
        // Nothing in this use asks the dialog whether it was cancelled, so the button is greyed.
        progressDialog->CancelButton()->setEnabled(false);
        progressDialog->SetCaption(caption);
        progressDialog->show();
    }
    // An empty text leaves the last status standing and moves only the bar.
    if (!text.empty()) progressDialog->SetStatusText(text);
    progressDialog->SetProgress(position);
    // One pass of the event loop per resource, so that the dialog repaints.
    WorkLoop pump(this);
    // Keys and clicks are held back during this pass, so the user cannot act on a half-read or
    // half-written document; painting and timers still run.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// The lookup uses find, not the index operator, which would add a null action for an unknown id;
// UpdateCommands would then call through it.
QAction* CMainFrame::Action(int id) const {
    auto it = actions.find(id);
    return it == actions.end() ? nullptr : it->second;
}

void CMainFrame::SetCommandHandler(int id, std::function<void()> run, std::function<bool()> enabled,
                                   std::function<bool()> checked) {
    // A second call for the same id replaces the whole handler. An empty enabled function means
    // that the command is available at all times; a checked function makes its action checkable.
    Handler& handler = handlers[id];
    handler.run = std::move(run);
    handler.enabled = std::move(enabled);
    handler.checked = std::move(checked);
    if (QAction* action = Action(id)) action->setCheckable(static_cast<bool>(handler.checked));
    UpdateCommands();
}

void CMainFrame::RunCommand(int id) {
    RunGuarded([this, id]() {
        UpdateCommands();
        auto it = handlers.find(id);
        if (it == handlers.end() || !it->second.run) return;
        // A shortcut can fire on an action whose greying is out of date, so the handler's own
        // condition is asked again just before the run.
        if (it->second.enabled && !it->second.enabled()) return;
        it->second.run();
    });
}

void CMainFrame::RunGuarded(const std::function<void()>& command) {
    // FailureOf returns null when the command ended well and a text when it failed. No exception
    // of the command is meant to pass beyond this point into Qt's event loop.
    if (const char* failure = FailureOf(command)) {
        RecoverFrom(failure);
        return;
    }
    RefreshCommandsQuietly();
}

void CMainFrame::RefreshCommandsQuietly() noexcept {
    try {
        UpdateTitle();
        UpdateCommands();
    } catch (...) {
        // The work is done or given back; only the title and the greying may lag.
    }
}

void CMainFrame::RecoverFrom(const char* failure) noexcept {
    // Inside a nested loop, such as the import's dialog or the pass in ShowProgress, the outer
    // work is still going on. The failure is told, but the frame stays disabled and the progress
    // stays open.
    if (workLoops > 0) {
        TellFailure(failure);
        return;
    }
    // The document has taken back what it could not finish; the frame is given back first, then
    // the progress closed and the user told.
    try {
        setEnabled(true);
        // The -1 closes the progress dialog; caption and text are not used on that path, so a null
        // caption is allowed here.
        ShowProgress(nullptr, std::string(), -1);
    } catch (...) {
        // The window is enabled, which is what matters.
    }
    TellFailure(failure);
    RefreshCommandsQuietly();
}

void CMainFrame::UpdateCommands() {
    for (auto& [id, action] : actions) {
        auto it = handlers.find(id);
        // A command without a handler stays greyed, so the table may list commands that nothing
        // has been plugged into.
        bool handled = it != handlers.end() && it->second.run;
        action->setEnabled(handled && (!it->second.enabled || it->second.enabled()));
        // A click flips a checkable action by itself; this puts it back to the real state.
        // Choosing zoom 4 while it is already 4 would otherwise leave no zoom marked. setChecked
        // does not emit triggered, so the command does not run again.
        if (handled && it->second.checked) action->setChecked(it->second.checked());
    }
}

void CMainFrame::InstallOwnHandlers() {
    auto always = []() { return true; };
    SetCommandHandler(ID_FILE_NEW, [this]() { FileNew(); }, always);
    SetCommandHandler(ID_FILE_OPEN, [this]() { FileOpen(); }, always);
    SetCommandHandler(ID_MERGE_SKIN, [this]() { FileMerge(); }, always);
    SetCommandHandler(ID_FILE_SAVE, [this]() { FileSave(); }, always);
    SetCommandHandler(ID_FILE_SAVE_AS, [this]() { FileSaveAs(); }, always);
    SetCommandHandler(ID_APP_EXIT, [this]() { close(); }, always);
    SetCommandHandler(ID_APP_ABOUT, [this]() { ShowAbout(); }, always);
    SetCommandHandler(ID_MANUAL, [this]() { OpenManual(); }, always);
    SetCommandHandler(ID_SETTINGS, [this]() {
        CSettingsDlg dialog(app, this);
        dialog.exec();
    }, always);
    SetCommandHandler(ID_VIEW_TOOLBAR, [this]() { toolBar->setVisible(!toolBar->isVisible()); }, always,
                      [this]() { return toolBar->isVisible(); });
    SetCommandHandler(ID_VIEW_STATUS_BAR, [this]() { statusBar()->setVisible(!statusBar()->isVisible()); }, always,
                      [this]() { return statusBar()->isVisible(); });
    SetCommandHandler(ID_VIEW_ANIMATION, [this]() {
        app.Settings().view_animation = app.Settings().view_animation ? 0 : 1;
    }, always, [this]() { return app.Settings().view_animation != 0; });
    // The five grid ids and the five zoom ids must each be consecutive and in the order of these
    // steps: i = 3 ties ID_GRID_1 + 3 and ID_ZOOM_1 + 3 to the value 8. The marks behave like a
    // radio group because each compares the setting with its own value.
    static const int kSteps[] = {1, 2, 4, 8, 16};
    for (int i = 0; i < 5; ++i) {
        int value = kSteps[i];
        SetCommandHandler(ID_GRID_1 + i, [this, value]() { app.Settings().grid_width = value; }, always,
                          [this, value]() { return app.Settings().grid_width == value; });
        SetCommandHandler(ID_ZOOM_1 + i, [this, value]() {
            app.Settings().magnifying = value;
            // GetRightPane(0) gives the upper pane of a split or the single pane, so the new zoom
            // shows at once in either layout.
            if (SkinPane* upper = GetRightPane(0)) upper->OnRefresh();
        }, always, [this, value]() { return app.Settings().magnifying == value; });
    }
    SetCommandHandler(ID_NEXT_PANE, [this]() { FocusNextPane(true); }, always);
    SetCommandHandler(ID_PREV_PANE, [this]() { FocusNextPane(false); }, always);
}

void CMainFrame::FocusNextPane(bool forward) {
    // The panes are listed in the order in which the keys visit them: the tree, then upper and
    // lower pane, or the single pane.
    std::vector<QWidget*> panes{treeView};
    if (nestedSplitter) {
        if (upperPane) panes.push_back(upperPane);
        if (lowerPane) panes.push_back(lowerPane);
    } else if (singlePane) {
        panes.push_back(singlePane);
    }
    // With the focus in none of the panes the walk starts from the tree.
    size_t at = 0;
    QWidget* focus = QApplication::focusWidget();
    for (size_t i = 0; i < panes.size(); ++i) {
        if (focus && (focus == panes[i] || panes[i]->isAncestorOf(focus))) at = i;
    }
    // Adding the size before subtracting keeps the unsigned index from wrapping below zero: with
    // three panes, back from 0 gives (0 + 3 - 1) % 3 = 2, the last one.
    size_t next = forward ? (at + 1) % panes.size() : (at + panes.size() - 1) % panes.size();
    QWidget* target = panes[next];
    // A pane that takes no focus itself gives it to its first control that does.
    QWidget* control = target;
    if (target->focusPolicy() == Qt::NoFocus) {
        for (QWidget* child : target->findChildren<QWidget*>()) {
            if (child->focusPolicy() != Qt::NoFocus && child->isVisible()) {
                control = child;
                break;
            }
        }
    }
    control->setFocus(Qt::OtherFocusReason);
}

void CMainFrame::NoteActiveView(QWidget* focus) {
    // A null focus means that the application lost it, for instance to another program. The last
    // pane stays active then, as it does when the focus moves to a widget outside the panes, such
    // as a tool bar.
    if (!focus) return;
    for (QWidget* pane : {static_cast<QWidget*>(treeView), static_cast<QWidget*>(singlePane),
                          static_cast<QWidget*>(upperPane), static_cast<QWidget*>(lowerPane)}) {
        if (pane && (focus == pane || pane->isAncestorOf(focus))) {
            activeView = pane;
            return;
        }
    }
}

void CMainFrame::ShowAbout() {
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("バージョン情報"));
    box.setIconPixmap(QApplication::windowIcon().pixmap(48, 48));
    box.setText(QString::fromUtf8(APP_TITLE) + QStringLiteral(" バージョン 1.0"));
    box.addButton("OK", QMessageBox::AcceptRole);
    box.exec();
}

ManualWindow* CMainFrame::Manual() const { return manualWindow; }

void CMainFrame::OpenManual() {
    // The manual stands beside the program; it is opened as a local file, never through a
    // command line.
    QString path = QCoreApplication::applicationDirPath() + "/html_zokskin/index.html";
    if (!QFileInfo::exists(path)) {
        app.GetPrompts().Error(path.toStdString() + " を開けませんでした。");
        return;
    }
    // A launcher set on the frame takes the place of the desktop service, for the first attempt
    // and for the manual window alike.
    auto launch = [this](const QUrl& url) { return urlLauncher ? urlLauncher(url) : QDesktopServices::openUrl(url); };
    if (launch(QUrl::fromLocalFile(path))) return;
    // The desktop has nothing to open the pages with: the editor shows them itself.
    if (!manualWindow) manualWindow = new ManualWindow(path, launch, this);
    manualWindow->ShowIndex();
    manualWindow->show();
    manualWindow->raise();
    manualWindow->activateWindow();
}

void CMainFrame::UpdateTitle() {
    CZokskinDoc& document = app.Document();
    // Qt replaces the [*] with the mark for unsaved changes when setWindowModified is true and
    // hides it otherwise; without it in the title, the next call would have no place for the mark.
    setWindowTitle(QStr(document.GetTitle()) + "[*] - " + QString::fromUtf8(APP_TITLE));
    setWindowModified(document.IsModified());
}

void CMainFrame::UpdateRecentMenu() {
    for (size_t i = 0; i < recentActions.size(); ++i) {
        QAction* action = recentActions[i];
        if (i < recentFiles.size()) {
            QString path = QStr(recentFiles[i]);
            // The number is filled in first and the path last, so a percent sign in the path is
            // not taken for a placeholder. The ampersand makes the digit the entry's access key.
            action->setText(QString("&%1 %2").arg(i + 1).arg(path));
            action->setData(path);
            action->setVisible(true);
        } else {
            action->setVisible(false);
        }
    }
    // The placeholder shows while the list is empty, greyed.
    if (QAction* placeholder = Action(ID_FILE_MRU_FILE1)) placeholder->setVisible(recentFiles.empty());
    // All the keys are written each time, with an empty text for unused places, so entries of a
    // longer earlier list do not come back at the next start.
    for (int i = 0; i < kRecentCount; ++i) {
        std::string key = "File" + std::to_string(i + 1);
        app.Profile().WriteProfileString(kRecentSection, key.c_str(),
                                         i < static_cast<int>(recentFiles.size()) ? recentFiles[i] : std::string());
    }
}

void CMainFrame::AddRecentFile(const std::string& path) {
    // Removing the path before putting it in front keeps it in the list once: opening b with a, b,
    // c listed gives b, a, c. The comparison is of the exact text.
    recentFiles.erase(std::remove(recentFiles.begin(), recentFiles.end(), path), recentFiles.end());
    recentFiles.insert(recentFiles.begin(), path);
    if (recentFiles.size() > kRecentCount) recentFiles.resize(kRecentCount);
    UpdateRecentMenu();
}

void CMainFrame::OpenRecentFile(const QString& path) {
    // The recent entries do not pass through RunCommand, so the guard is set here. FileOpen
    // receives its own copy of the path, which matters because a successful open rewrites the data
    // of these actions.
    RunGuarded([this, &path]() { FileOpen(path.toStdString()); });
}

bool CMainFrame::SaveModified() {
    CZokskinDoc& document = app.Document();
    // True means that the caller may replace or close the document. That covers an unmodified
    // document, the answer No, and a save that succeeded.
    if (!document.IsModified()) return true;
    PromptAnswer answer = app.GetPrompts().Message(document.GetTitle() + " への変更を保存しますか？",
                                                   PromptButtons::YesNoCancel, PromptIcon::Warning);
    if (answer == PromptAnswer::Cancel) return false;
    if (answer == PromptAnswer::No) return true;
    // A failed save, or a cancelled file choice inside it, also returns false and stops the
    // caller, so the changes are not lost.
    return FileSave();
}

bool CMainFrame::FileNew() {
    if (!SaveModified()) return false;
    app.Document().OnNewDocument();
    UpdateTitle();
    UpdateCommands();
    return true;
}

bool CMainFrame::FileOpen(const std::string& given) {
    std::string path = given;
    if (path.empty()) {
        std::vector<std::string> paths;
        if (!app.GetPrompts().OpenFile(kSkinFilter, false, paths) || paths.empty()) return false;
        path = paths.front();
    }
    // The question comes after the choice of a file: a user who cancels the choice is not asked
    // about saving, and one who cancels the question keeps the present document.
    if (!SaveModified()) return false;
    // The absolute form goes into the recent list, so the entry still works when the program is
    // later started from another directory, and one file does not appear under two relative
    // spellings.
    path = QFileInfo(QStr(path)).absoluteFilePath().toStdString();
    bool opened = app.Document().OnOpenDocument(path);
    if (opened) AddRecentFile(path);
    UpdateTitle();
    UpdateCommands();
    return opened;
}

bool CMainFrame::FileMerge() {
    std::vector<std::string> paths;
    if (!app.GetPrompts().OpenFile(kSkinFilter, false, paths) || paths.empty()) return false;
    // The merge works on the present document, so there is no question about saving, and the
    // merged file does not enter the recent list.
    bool merged = app.Document().MergeSkin(paths.front());
    UpdateTitle();
    UpdateCommands();
    return merged;
}

bool CMainFrame::FileSave() {
    CZokskinDoc& document = app.Document();
    // A document that has no path yet goes through the file choice; its answer, including a
    // cancel, becomes the result here.
    if (document.GetPathName().empty()) return FileSaveAs();
    bool saved = document.OnSaveDocument(document.GetPathName());
    UpdateTitle();
    return saved;
}

bool CMainFrame::FileSaveAs() {
    CZokskinDoc& document = app.Document();
    std::string suggested = document.GetPathName().empty() ? document.GetTitle() + ".zok" : document.GetPathName();
    std::string path;
    if (!app.GetPrompts().SaveFile(suggested, kSkinFilter, path)) return false;
    // Only a name without any suffix is completed: "skin" becomes "skin.zok", while "skin.old" is
    // kept as typed.
    if (QFileInfo(QStr(path)).suffix().isEmpty()) path += ".zok";
    bool saved = document.OnSaveDocument(path);
    if (saved) AddRecentFile(path);
    UpdateTitle();
    return saved;
}

SkinPane* CMainFrame::GetRightPane(int row) const {
    // Without a split only row 0 exists. Callers must expect null, since a pane may be missing
    // while the layout is being changed.
    if (!nestedSplitter) return row == 0 ? singlePane : nullptr;
    return row == 0 ? upperPane : lowerPane;
}

SkinPane* CMainFrame::MakePane(const char* className, QWidget* parent) {
    SkinPane* pane = className ? CreatePane(className, app, parent) : nullptr;
    // A null class name, or a class the registry cannot make, falls back to the plain view, so the
    // callers can use the result without a check.
    if (!pane) pane = new CZokskinView(app, parent);
    pane->setMinimumSize(SETTINGS_MIN_PANE, 64);
    return pane;
}

void CMainFrame::StoreTopPaneHeight() {
    if (!nestedSplitter) return;
    QList<int> sizes = nestedSplitter->sizes();
    // In a vertical splitter sizes()[0] is the upper pane's height, and that is what
    // top_pane_width holds. A height of 0 means there has been no layout yet and does not
    // overwrite the setting.
    if (!sizes.isEmpty() && sizes[0] > 0) app.Settings().top_pane_width = std::max(sizes[0], SETTINGS_MIN_PANE);
}

void CMainFrame::DeletePanes() {
    // The panes go before the splitter that holds them. The splitter deletes its children, so the
    // other order would leave upperPane and lowerPane pointing at deleted widgets and delete them
    // twice.
    delete singlePane;
    singlePane = nullptr;
    delete upperPane;
    upperPane = nullptr;
    delete lowerPane;
    lowerPane = nullptr;
    delete nestedSplitter;
    nestedSplitter = nullptr;
}

int CMainFrame::CurrentLeftPaneWidth() const {
    QList<int> sizes = mainSplitter->sizes();
    // Before the window is shown the splitter's sizes are not the user's, so the stored setting is
    // used until then.
    return isVisible() && !sizes.isEmpty() && sizes[0] > 0 ? sizes[0] : app.Settings().left_pane_width;
}

void CMainFrame::ApplyLeftPaneWidth(int width) {
    // The sizes share the splitter's width less its handles; a larger sum would be scaled down and
    // narrow the tree a little at every change of the right pane.
    int handles = mainSplitter->handleWidth() * std::max(mainSplitter->count() - 1, 0);
    int room = mainSplitter->width() - handles;
    // With a width of 250, a splitter of 1000 and a handle of 5, room is 995 and the sizes become
    // 250 and 745. A splitter not yet laid out may be narrower than the tree; then 640 is assumed
    // for the right side, giving 250 and 640.
    int total = room > width ? room : width + 640;
    mainSplitter->setSizes({width, std::max(total - width, SETTINGS_MIN_PANE)});
}

void CMainFrame::showEvent(QShowEvent* event) {
    GuardEvent(event, [&]() {
        QMainWindow::showEvent(event);
        // Only the first show sets width and focus. Later ones, as after minimizing, leave the
        // handle and the focus where the user put them.
        if (!shownOnce) {
            shownOnce = true;
            ApplyLeftPaneWidth(app.Settings().left_pane_width);
            // The tree is the active view at start: the keys walk it and copy and paste follow it.
            if (activeView == treeView) treeView->setFocus(Qt::OtherFocusReason);
        }
    });
}

void CMainFrame::KeepLeadingPanes() {
    // A pane made anew has no stretch of its own: without this every pane would grow and shrink
    // with the window. The tree keeps its width and the form below the canvas its height; the
    // object pane, and in it the canvas (or the image), take the change, so that a larger
    // window shows more of the page.
    mainSplitter->setStretchFactor(0, 0);
    mainSplitter->setStretchFactor(1, 1);
    // ShowSplit calls this once while the nested splitter is still empty, where only the main
    // splitter's factors can be set, and again when both panes are in.
    if (nestedSplitter && nestedSplitter->count() == 2) {
        nestedSplitter->setStretchFactor(0, 1);
        nestedSplitter->setStretchFactor(1, 0);
    }
}

void CMainFrame::ShowSingle(const char* className) {
    // Width and height are measured before the old panes are deleted, because their removal makes
    // the splitter share out its space anew.
    int left = CurrentLeftPaneWidth();
    StoreTopPaneHeight();
    DeletePanes();
    singlePane = MakePane(className, mainSplitter);
    mainSplitter->addWidget(singlePane);
    KeepLeadingPanes();
    ApplyLeftPaneWidth(left);
    singlePane->show();
    // The pane is told to fill itself last, when it stands in the layout and is visible. The
    // selection it may read has to be set before ShowSingle is called.
    singlePane->OnInitialUpdate();
}

bool CMainFrame::ShowSplit(const char* upperClass, const char* lowerClass, bool keepUpper) {
    int left = CurrentLeftPaneWidth();
    bool existed = nestedSplitter != nullptr;
    if (existed) {
        StoreTopPaneHeight();
    } else {
        // The first split replaces the single pane, so the nested splitter takes its place as the
        // second widget. A split that already exists is reused, and only its panes are changed.
        delete singlePane;
        singlePane = nullptr;
        nestedSplitter = new QSplitter(Qt::Vertical, mainSplitter);
        nestedSplitter->setObjectName("NestedSplitter");
        nestedSplitter->setChildrenCollapsible(false);
        mainSplitter->addWidget(nestedSplitter);
        KeepLeadingPanes();
        ApplyLeftPaneWidth(left);
    }
    // The upper pane is kept only if the split was there before, the caller asks for it and there
    // is a pane to keep; a missing condition makes a new one.
    bool newUpper = !(existed && keepUpper && upperPane);
    // A pane that cannot be made leaves its place empty, never a pane that is gone.
    if (newUpper) {
        delete std::exchange(upperPane, nullptr);
        upperPane = MakePane(upperClass, nestedSplitter);
        nestedSplitter->insertWidget(0, upperPane);
    }
    delete std::exchange(lowerPane, nullptr);
    lowerPane = MakePane(lowerClass, nestedSplitter);
    nestedSplitter->insertWidget(1, lowerPane);
    KeepLeadingPanes();
    // As for the main splitter: the panes share the height less the handle (a larger sum would be
    // scaled down and shorten the upper pane at every change of the selection); a splitter made
    // just now is not laid out yet and will take the main splitter's height.
    int room = (existed ? nestedSplitter->height() : mainSplitter->height()) - nestedSplitter->handleWidth();
    int total = room > app.Settings().top_pane_width ? room : app.Settings().top_pane_width + 240;
    // With a stored height of 300, a splitter of 800 and a handle of 5, the panes get 300 and 495.
    // If the room is no more than 300, the total is taken as 540, and they get 300 and 240.
    nestedSplitter->setSizes({app.Settings().top_pane_width, std::max(total - app.Settings().top_pane_width, 64)});
    nestedSplitter->show();
    upperPane->show();
    lowerPane->show();
    // A kept upper pane is not initialized again, so it goes on with what it shows; the lower pane
    // is new each time.
    if (newUpper) upperPane->OnInitialUpdate();
    lowerPane->OnInitialUpdate();
    return true;
}

void CMainFrame::DropPanes() {
    // The selection is cleared before the new pane is made, so that pane finds no pointer into
    // contents about to be deleted. Unlike SelectItem, this path does not ask for pending edits
    // and cannot be refused.
    app.Selection().Clear();
    ShowSingle("CZokskinView");
    UpdateCommands();
}

int CMainFrame::SelectItem(int32_t kind, const EWideString& id, EDescription* element) {
    // The edits are committed while the selection still names the object they belong to. A refusal
    // returns 1 with selection and panes untouched.
    if (app.CommitEdits() != 0) return 1;
    SelectionRecord& selection = app.Selection();
    ESkinManager& manager = app.Document().GetSkinManager();
    selection.sel_kind = kind;
    selection.sel_id = id;
    // Both pointers are cleared first, so a kind that finds nothing does not keep an object of the
    // selection before.
    selection.sel_page = nullptr;
    selection.sel_node = nullptr;
    switch (kind) {
        case SKIN_OBJECT_RESOURCE: selection.sel_node = manager.FindResource(id.GetText()); break;
        case SKIN_OBJECT_STYLE: selection.sel_node = manager.FindStyle(id.GetText()); break;
        case SKIN_OBJECT_PAGE: {
            EDescription& pages = manager.GetPageList();
            for (int i = 0; i < pages.GetContentCount(); ++i) {
                EDescription* page = pages.GetContentAt(i);
                // Pages may share an id after a merge: the tree's own element is the one meant.
                if (page && (element ? page == element : page->GetAttrString(u"id").Compare(id.GetText()) == 0)) {
                    selection.sel_node = page;
                    selection.sel_page = page;
                    break;
                }
            }
            break;
        }
        case SKIN_OBJECT_ITEM:
            // An item is taken from the tree's element alone; the id is recorded but not searched
            // for. A null element gives an empty selection with no page.
            selection.sel_node = element;
            selection.sel_page = element ? element->GetParent() : nullptr;
            break;
        default: break;
    }

    switch (kind) {
        case SKIN_OBJECT_RESOURCE:
            if (AsSoundResource(selection.sel_node)) {
                ShowSingle("SoundFormDlg");
            } else if (IsPaneClassRegistered("CSkinImageView") || IsPaneClassRegistered("CImageFormDlg")) {
                // The upper pane is made anew for each image resource, since keeping it would
                // leave the earlier image's pane in place.
                ShowSplit("CSkinImageView", "CImageFormDlg", false);
            } else {
                ShowSingle("CZokskinView");
            }
            break;
        case SKIN_OBJECT_STYLE: {
            // A style that was not found, or is not an EDescription, gives null here and ends in
            // the plain view, like a type without a form.
            auto* style = SafeDynamicCast<EDescription>(selection.sel_node);
            const char* form = style ? StyleFormClass(style->GetAttrString(u"type")) : nullptr;
            ShowSingle(form ? form : "CZokskinView");
            break;
        }
        case SKIN_OBJECT_PAGE:
        case SKIN_OBJECT_ITEM: {
            const char* lower = kind == SKIN_OBJECT_PAGE ? "CPageFormDlg" : "CItemFormDlg";
            // One registered class of the two is enough for a split: MakePane puts the plain view
            // in the place of the other.
            if (IsPaneClassRegistered("CPageImageView") || IsPaneClassRegistered(lower)) {
                // Moving between items of one page, or between the page and its items, keeps the
                // canvas and changes only the form below. The class is compared too, because the
                // upper pane may be the image view of a resource.
                bool keep = upperPane && std::string(upperPane->PaneClassName()) == "CPageImageView" &&
                            upperPane->ShownPage() == selection.sel_page;
                ShowSplit("CPageImageView", lower, keep);
            } else {
                ShowSingle("CZokskinView");
            }
            break;
        }
        default: ShowSingle("CZokskinView"); break;
    }
    UpdateCommands();
    return 0;
}

namespace {

// The work area the placement is measured in.
QRect WorkArea() {
    QScreen* screen = QApplication::primaryScreen();
    // Without a screen a fixed size stands in, so the clamping in RestorePlacement still has a
    // usable range.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
}

}  // namespace

void CMainFrame::RestorePlacement() {
    QRect available = WorkArea();
    ProfileStore& profile = app.Profile();
    int screenWidth = available.width();
    int screenHeight = available.height();
    QRect current = geometry();
    int width = profile.GetProfileInt(kPlacement, "width", std::max(current.width(), 1024));
    int height = profile.GetProfileInt(kPlacement, "height", std::max(current.height(), 720));
    // std::clamp needs its upper bound to be no less than the lower one, so the screen size is
    // raised to the minimum pane size if it is smaller.
    width = std::clamp(width, SETTINGS_MIN_PANE, std::max(screenWidth, SETTINGS_MIN_PANE));
    height = std::clamp(height, SETTINGS_MIN_PANE, std::max(screenHeight, SETTINGS_MIN_PANE));
    int left = std::max(profile.GetProfileInt(kPlacement, "left", std::max(current.left(), 0)), 0);
    int top = std::max(profile.GetProfileInt(kPlacement, "top", std::max(current.top(), 0)), 0);
    // A window reaching past the edge is moved back, not shrunk: on a work area 1920 wide, a left
    // of 1200 with a width of 1024 becomes 896. The lower limit of 0 keeps the corner on the
    // screen.
    if (left + width >= screenWidth) left = std::max(screenWidth - width, 0);
    if (top + height >= screenHeight) top = std::max(screenHeight - height, 0);
    // left and top are the window's outer corner in the work area, as a window manager places
    // the frame: the window is moved, not given a client geometry, so that its title bar stays
    // on the screen.
    resize(width, height);
    move(available.left() + left, available.top() + top);
    normalPlacement = QRect(left, top, width, height);
    // The state is only noted here; the size and position set above are those of the normal
    // window, to which it returns from maximized.
    maximized = profile.GetProfileInt(kPlacement, "maximized", 0) == 1;
}

void CMainFrame::NoteNormalPlacement() {
    // Hidden, maximized, minimized and full-screen states are passed over, so normalPlacement
    // keeps the last normal rectangle.
    if (!isVisible() || windowState() != Qt::WindowNoState) return;
    // The outer corner, in the work area: what RestorePlacement moves the window to.
    normalPlacement = QRect(frameGeometry().topLeft() - WorkArea().topLeft(), size());
}

void CMainFrame::moveEvent(QMoveEvent* event) {
    GuardEvent(event, [&]() {
        QMainWindow::moveEvent(event);
        NoteNormalPlacement();
    });
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
    GuardEvent(event, [&]() {
        QMainWindow::resizeEvent(event);
        NoteNormalPlacement();
    });
}

void CMainFrame::StorePlacement() {
    // For a maximized window this changes nothing, so the normal rectangle is written beside the
    // maximized flag.
    NoteNormalPlacement();
    ProfileStore& profile = app.Profile();
    profile.WriteProfileInt(kPlacement, "left", normalPlacement.left());
    profile.WriteProfileInt(kPlacement, "top", normalPlacement.top());
    profile.WriteProfileInt(kPlacement, "width", normalPlacement.width());
    profile.WriteProfileInt(kPlacement, "height", normalPlacement.height());
    profile.WriteProfileInt(kPlacement, "maximized", isMaximized() ? 1 : 0);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // A close whose question or save fails is not taken (GuardEvent): the window stays.
    GuardEvent(event, [&]() {
        // A disabled frame waits for the preview or a save to end: a window manager's close
        // button still reaches it, but the window goes only once they are done.
        if (!isEnabled() || !SaveModified()) {
            event->ignore();
            return;
        }
        StorePlacement();
        QList<int> sizes = mainSplitter->sizes();
        if (!sizes.isEmpty() && sizes[0] > 0) app.Settings().left_pane_width = std::max(sizes[0], SETTINGS_MIN_PANE);
        StoreTopPaneHeight();
        event->accept();
    });
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    GuardEvent(event, [&]() {
        // Any URL is welcome at this stage; dropEvent sorts out the ones that are not local files.
        if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    });
}

void CMainFrame::dropEvent(QDropEvent* event) {
    GuardEvent(event, [&]() {
        std::vector<std::string> paths;
        for (const QUrl& url : event->mimeData()->urls()) {
            if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
        }
        // A drop with no local file, such as a web link, ends here without being accepted.
        if (paths.empty()) return;
        event->acceptProposedAction();
        // The guard inside the event's own guard treats a failed open or import like a failed
        // command: the frame is enabled again, the progress closed and the failure told.
        RunGuarded([this, &paths]() { OnDropFiles(paths); });
    });
}

void CMainFrame::OnDropFiles(const std::vector<std::string>& paths) {
    // A single skin file is opened as the document, whatever the case of its suffix, so "A.ZOK"
    // counts. Two or more files go to the drop handler together, even when there are skin files
    // among them.
    if (paths.size() == 1 && QFileInfo(QStr(paths[0])).suffix().compare("zok", Qt::CaseInsensitive) == 0) {
        FileOpen(paths[0]);
        return;
    }
    if (dropHandler) dropHandler(paths);
}
