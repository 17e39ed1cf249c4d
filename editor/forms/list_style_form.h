#pragma once
// CListStyleDlg: the property form of a list_view style: the list type and line height, the
// alignment, font line pitch, shadow offset and font every state shares, and per state the
// text and shadow colours and transparencies and the line's background colour and alpha.
#include "editor/forms/property_form.h"

struct ListStateIds {
    const char16_t* tag;
    const char* label;
    StateColourIds colours;
    int backColour, backSwatch, backButton, backAlpha;
};
extern const ListStateIds kListStates[4];

class CListStyleDlg : public PropertyForm {
    Q_OBJECT

  public:
    CListStyleDlg(CSkinEditorApp& app, QWidget* parent = nullptr);
    const char* PaneClassName() const override { return "CListStyleDlg"; }
    void LoadFromDescription() override;
    // Refuses (1, with a message, nothing written) a back alpha that is a number outside 0..255.
    int StoreToDescription() override;
};
