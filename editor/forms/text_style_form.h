#pragma once
// CTextStyleDlg: the property form of a static_text style: alignment, line pitch, indent, font,
// text colour and transparency, shadow offset, colour and transparency. Its font and colour
// buttons write their choice into the style at once.
#include "editor/forms/property_form.h"

class CTextStyleDlg : public PropertyForm {
    Q_OBJECT

  public:
    CTextStyleDlg(CSkinEditorApp& app, QWidget* parent = nullptr);
    const char* PaneClassName() const override { return "CTextStyleDlg"; }
    void LoadFromDescription() override;
    int StoreToDescription() override;

  protected:
    void OnButton(int id) override;
};
