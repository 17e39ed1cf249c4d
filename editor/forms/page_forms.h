#pragma once
// CPageFormDlg: the form of a page or window element (its id, whether it is a window with a
// background image, mask and title or a page of a size with a base page). CItemFormDlg: the
// form of an item element of a page (id, style or image, position, size, sounds, group flag,
// text, and the command dialog). Both have an apply button that stores and lets the page
// canvas above them rebuild.
#include "editor/forms/property_form.h"

// Widths and heights a page or item may be given.
constexpr int32_t FORM_MAX_PAGE_SIDE = 4096;

class CPageFormDlg : public PropertyForm {
    Q_OBJECT

  public:
    CPageFormDlg(CSkinEditorApp& app, QWidget* parent = nullptr);
    const char* PaneClassName() const override { return "CPageFormDlg"; }
    void LoadFromDescription() override;
    // Refuses (1, nothing written) a width or height outside 0..4096; rebuilds the page table.
    int StoreToDescription() override;
    // Window mode enables the window group's fields, page mode the page group's.
    void SetWindowMode(bool window);

  protected:
    void OnButton(int id) override;
};

class CItemFormDlg : public PropertyForm {
    Q_OBJECT

  public:
    CItemFormDlg(CSkinEditorApp& app, QWidget* parent = nullptr);
    const char* PaneClassName() const override { return "CItemFormDlg"; }
    void OnInitialUpdate() override;
    void OnUpdate() override;
    // The canvas changed the item (it was dragged): what was typed into fields whose
    // attribute the canvas left alone is written first, then the form loads again.
    int OnRefresh() override;
    void LoadFromDescription() override;
    int StoreToDescription() override;
    // Runs the command dialog of the item; true when it ended with OK.
    bool EditCommands();

  protected:
    void OnButton(int id) override;

  private:
    EWideString tag;
    int loadedGroup = -1;  // the group check's state after the load
};

// Asks the upper pane (the page canvas) to rebuild after an apply.
void RefreshUpperPane(CSkinEditorApp& app);
// Refuses a size field holding a number outside 0..4096: the message is shown and false returned.
bool CheckSizeFields(PropertyForm& form, std::initializer_list<int> ids);
