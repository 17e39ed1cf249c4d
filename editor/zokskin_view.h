#pragma once
// CZokskinView: the empty view the object pane shows when nothing with a form is selected.
#include "editor/skin_pane.h"

class CZokskinView : public SkinPane {
    Q_OBJECT

  public:
    CZokskinView(CSkinEditorApp& app, QWidget* parent = nullptr);
    const char* PaneClassName() const override { return "CZokskinView"; }
};
