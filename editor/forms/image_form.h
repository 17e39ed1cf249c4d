#pragma once
// CImageFormDlg: the property form of an image resource: its id, size, frame count and pixel
// format, the animation's hot spot, total time and sequence table, and the rectangle selected
// in the image view above it, which it remembers per image and offers as a reference.
#include "editor/forms/property_form.h"

class EImageResource;

class CImageFormDlg : public PropertyForm {
    Q_OBJECT

  public:
    CImageFormDlg(CSkinEditorApp& app, QWidget* parent = nullptr);
    const char* PaneClassName() const override { return "CImageFormDlg"; }

    void OnUpdate() override;
    void LoadFromDescription() override;
    // Checks every field first and changes the animation only when all of them are valid;
    // 1 after showing the first failure.
    int StoreToDescription() override;

    // The rectangle the image view selected (right and bottom exclusive; -1 for none).
    void SetSelectionRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // Shows the selection and remembers it under the image's id.
    void ShowSelection();
    // Adds the selection as id:RECT(x,y,w,h) to the recent image references.
    void OnRememberSelection();

    EImageResource* Resource() const { return resource; }
    int32_t sel_left = -1, sel_top = -1, sel_right = -1, sel_bottom = -1;

  protected:
    void OnButton(int id) override;

  private:
    EImageResource* resource = nullptr;
};

// The sequence table typed into the image form: frame numbers separated by ",". Empty text is
// a valid empty list. On failure *message receives the UTF-8 message and false is returned.
bool ParseSequenceTable(const EWideString& text, uint32_t frameCount, std::vector<uint32_t>* frames,
                        std::string* message);
// The hot spot "x, y"; false with the message on failure.
bool ParseHotSpot(const EWideString& text, int32_t* x, int32_t* y, std::string* message);
