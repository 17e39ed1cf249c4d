#pragma once
// The style forms whose fields are image references, numbers and keywords only:
// CFrameStyleDlg (static_frame: nine pieces), CProgressStyleDlg (progress_bar: direction, bar
// offset, frame and bar images) and CScrollStyleDlg (scroll_bar: direction, thumb offset, the
// two button styles and the thumb and track images of four states).
#include "editor/forms/property_form.h"

class CFrameStyleDlg : public PropertyForm {
    Q_OBJECT

  public:
    CFrameStyleDlg(CSkinEditorApp& app, QWidget* parent = nullptr);
    const char* PaneClassName() const override { return "CFrameStyleDlg"; }
    void LoadFromDescription() override;
    int StoreToDescription() override;
};

class CProgressStyleDlg : public PropertyForm {
    Q_OBJECT

  public:
    CProgressStyleDlg(CSkinEditorApp& app, QWidget* parent = nullptr);
    const char* PaneClassName() const override { return "CProgressStyleDlg"; }
    void LoadFromDescription() override;
    int StoreToDescription() override;
};

class CScrollStyleDlg : public PropertyForm {
    Q_OBJECT

  public:
    CScrollStyleDlg(CSkinEditorApp& app, QWidget* parent = nullptr);
    const char* PaneClassName() const override { return "CScrollStyleDlg"; }
    void LoadFromDescription() override;
    // A button style left empty makes no up_button or down_button child: an empty one would
    // make the reader parse it as a button of its own and fail.
    int StoreToDescription() override;
};

// The ids of the styles whose type is exactly the text, in id order.
std::vector<EWideString> StyleIdsOfType(CSkinEditorApp& app, const char16_t* type);
