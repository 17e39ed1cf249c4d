#pragma once
// What the object pane on the right of the main window shows: a view or a property form of the
// selected object. The frame creates panes by class name (see pane_registry.h), asks the shown
// panes to write their edits back (OnCommit, whose nonzero answer keeps the old selection),
// tells them to reload (OnRefresh, OnUpdate) and deletes them at the next selection change.
//
// SkinForm is the protocol of the property forms: load the object once when shown, mark the
// document modified while the user edits, write everything back on commit.
#include <QScrollArea>
#include <QWidget>

class CSkinEditorApp;
class EDescription;
class QWheelEvent;

class SkinPane : public QWidget {
    Q_OBJECT

  public:
    SkinPane(CSkinEditorApp& app, QWidget* parent = nullptr);
    ~SkinPane() override;

    // The run-time class name the pane was registered under.
    virtual const char* PaneClassName() const = 0;
    // Called once after the pane was put in place (the default calls OnUpdate).
    virtual void OnInitialUpdate();
    // Reload from the document and redraw.
    virtual void OnUpdate() {}
    // Write the edits back; 0 lets the caller go on, nonzero refuses a selection change.
    virtual int OnCommit() { return 0; }
    // Reload and redraw on request of a form or a command; answers 0.
    virtual int OnRefresh() { return 0; }

    // The page a page canvas shows (null for every other pane): the frame keeps the canvas
    // when another item of the same page is selected.
    virtual EDescription* ShownPage() const { return nullptr; }

    CSkinEditorApp& App() const { return app; }

  protected:
    CSkinEditorApp& app;
};

// A property form: its controls stand in Content(), inside a scroll area that one wheel notch
// scrolls by 32 pixels.
class SkinForm : public SkinPane {
    Q_OBJECT

  public:
    SkinForm(CSkinEditorApp& app, QWidget* parent = nullptr);
    ~SkinForm() override;

    // The form's load routine, then loaded := true.
    void OnInitialUpdate() override;
    // The answer of the store routine.
    int OnCommit() override;

    // Fill the controls from the object.
    virtual void LoadFromDescription() = 0;
    // Write the controls back; nonzero refuses the selection change.
    virtual int StoreToDescription() = 0;

    // The widget the form's controls are laid out in.
    QWidget* Content() const { return content; }
    QScrollArea* ScrollArea() const { return scrollArea; }
    bool IsLoaded() const { return loaded; }

    // Marks the document modified once the form has loaded (always when `always`).
    void NotifyEdited(bool always = false);
    // Connects the edit notifications of a line edit, combo box (selection and typed text),
    // check box or button to NotifyEdited.
    void WatchEdits(QWidget* control, bool always = false);
    // Scrolls by (-delta x 32) / 120 pixels (truncating toward zero); what a wheel turn does.
    void ScrollByWheel(int delta);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool loaded = false;

  private:
    // The keyboard focus is on the control or inside it.
    bool HoldsFocus(const QWidget* control) const;

    QScrollArea* scrollArea;
    QWidget* content;
};
