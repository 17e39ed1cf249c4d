// The creators of the interactive controls' items: button, scroll bar, list view and combo list.
// Each reads the item's style with FindItemStyle and the parser of its kind (view storage on its
// own stack, kept until the control's creation has copied what it keeps), sizes the record from
// the item (GetItemExtent), creates the control and answers it, or null after a failure (a
// control whose creation fails is deleted).
#include "forms/form_resource_manager.h"
#include "forms/list_view_sprite.h"
#include "stdlib/description.h"

// "button : " prefix; ButtonStyle, check and radio buttons sized by the item; the six texts; the
// focus_se and pushed_se sounds. Until the button control exists no button item is made.
ESpriteInterface* EFormResourceManager::CreateButtonItem(ESpriteInterface*, const EDescription*) { return nullptr; }

// "scroll_bar : " prefix; ScrollBarStyle sized along the bar by the item's width; a target named
// by an id ending in "_HSB" / "_VSB" among the items built before it. Until the scroll bar
// control exists no scroll bar item is made.
ESpriteInterface* EFormResourceManager::CreateScrollBarItem(ESpriteInterface*, const EDescription*) {
    return nullptr;
}

ESpriteInterface* EFormResourceManager::CreateListViewItem(ESpriteInterface*, const EDescription* element) {
    const EDescription* styleElement = FindItemStyle(element, "list_view : ");
    if (!styleElement) return nullptr;
    ListViewStyle record;
    if (ParseListViewStyle(&record, styleElement) != 0) return nullptr;
    record.width = GetItemExtent(element, u"width", 16);
    record.height = GetItemExtent(element, u"height", 16);
    EListViewSprite* list = new EListViewSprite;
    if (list->Create(record) != 0) {
        delete list;
        return nullptr;
    }
    return list;
}

// "combo_list : " prefix; ComboListStyle sized by the item; the control is answered whatever its
// creation reported. Until the combo list control exists no combo list is made.
ESpriteInterface* EFormResourceManager::CreateComboListItem(ESpriteInterface*, const EDescription*) {
    return nullptr;
}
