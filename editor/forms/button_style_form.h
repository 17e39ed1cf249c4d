#pragma once
// CButtonStyleDlg: the property form of a button style: the button type and hit-test mask, the
// text area, alignment, line pitch, font and shadow offset that every state shares, the offset
// of the pushed states, and per state its image with text and shadow colours and transparencies.
#include "editor/forms/property_form.h"

// The controls of one state group, from the image combo to the shadow transparency.
struct ButtonStateIds {
    const char16_t* tag;
    const char* label;
    int image;
    StateColourIds colours;
};
extern const ButtonStateIds kButtonStates[6];

class CButtonStyleDlg : public PropertyForm {
    Q_OBJECT

  public:
    CButtonStyleDlg(CSkinEditorApp& app, QWidget* parent = nullptr);
    const char* PaneClassName() const override { return "CButtonStyleDlg"; }
    void LoadFromDescription() override;
    int StoreToDescription() override;

  protected:
    void OnComboChanged(int id, bool selected) override;

  private:
    // Enables or disables the six fields of a state group after its image combo.
    void EnableGroup(const ButtonStateIds& state, bool enable);
    bool stateExisted[6] = {};
};
