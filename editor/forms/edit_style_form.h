#pragma once
// CEditStyleDlg: the property form of an edit_text style: the edit type, the three frame
// images, the caret's size, blink period and colour (with an opaque alpha byte), the font, the
// text area and the text and selection colours.
#include "editor/forms/property_form.h"

class CEditStyleDlg : public PropertyForm {
    Q_OBJECT

  public:
    CEditStyleDlg(CSkinEditorApp& app, QWidget* parent = nullptr);
    const char* PaneClassName() const override { return "CEditStyleDlg"; }
    void LoadFromDescription() override;
    int StoreToDescription() override;

  protected:
    void OnButton(int id) override;
};
