#include "editor/zokskin_view.h"

#include "editor/pane_registry.h"

CZokskinView::CZokskinView(CSkinEditorApp& owner, QWidget* parent) : SkinPane(owner, parent) {
    setObjectName("CZokskinView");
}

ZOK_REGISTER_PANE(CZokskinView);
