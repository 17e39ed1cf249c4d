// The creator of edit_text items: the item's style (FindItemStyle, "edit_text : "), parsed with
// ParseEditTextStyle into view storage on its own stack, sized by the item's width and height
// (the style's by default), the control created, then SetText with the item's text. Until the
// text edit control exists no edit_text item is made.
#include "forms/form_resource_manager.h"

ESpriteInterface* EFormResourceManager::CreateEditTextItem(ESpriteInterface*, const EDescription*) { return nullptr; }
