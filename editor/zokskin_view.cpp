/*
 * Builds an empty pane filled with the palette's base colour and registers its class.
 */
#include "editor/zokskin_view.h"

#include "editor/pane_registry.h"

CZokskinView::CZokskinView(CSkinEditorApp& owner, QWidget* parent) : SkinPane(owner, parent) {
    setObjectName("CZokskinView");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

ZOK_REGISTER_PANE(CZokskinView);
