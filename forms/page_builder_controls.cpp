// The creators of the interactive controls' items: button, scroll bar, list view and combo list.
// Each reads the item's style with FindItemStyle and the parser of its kind (view storage on its
// own stack, kept until the control's creation has copied what it keeps), sizes the record from
// the item (GetItemExtent), creates the control and answers it, or null after a failure (a
// control whose creation fails is deleted).
#include "forms/form_resource_manager.h"

// "button : " prefix; ButtonStyle, check and radio buttons sized by the item; the six texts; the
// focus_se and pushed_se sounds. Until the button control exists no button item is made.
ESpriteInterface* EFormResourceManager::CreateButtonItem(ESpriteInterface*, const EDescription*) { return nullptr; }

// "scroll_bar : " prefix; ScrollBarStyle sized along the bar by the item's width; a target named
// by an id ending in "_HSB" / "_VSB" among the items built before it. Until the scroll bar
// control exists no scroll bar item is made.
ESpriteInterface* EFormResourceManager::CreateScrollBarItem(ESpriteInterface*, const EDescription*) { return nullptr; }

// "list_view : " prefix; ListViewStyle sized by the item. Until the list view control exists no
// list view item is made.
ESpriteInterface* EFormResourceManager::CreateListViewItem(ESpriteInterface*, const EDescription*) { return nullptr; }

// "combo_list : " prefix; ComboListStyle sized by the item; the control is answered whatever its
// creation reported. Until the combo list control exists no combo list is made.
ESpriteInterface* EFormResourceManager::CreateComboListItem(ESpriteInterface*, const EDescription*) { return nullptr; }
