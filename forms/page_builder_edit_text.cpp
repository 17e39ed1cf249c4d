// The creator of edit_text items: the item's style (FindItemStyle, "edit_text : "), parsed with
// ParseEditTextStyle into view storage on its own stack, sized by the item's width and height
// (the style's by default), the control created, its option command applied, then SetText with
// the item's text.
#include <memory>
#include <new>

#include "forms/form_resource_manager.h"
#include "forms/text_edit_sprite.h"
#include "graphics/image_buffer.h"
#include "stdlib/description.h"

ESpriteInterface* EFormResourceManager::CreateEditTextItem(ESpriteInterface*, const EDescription* element) {
    EDescription* styleElement = FindItemStyle(element, "edit_text : ");
    if (!styleElement) return nullptr;
    ImageInfo views[STYLE_VIEWS_EDIT_TEXT] = {};
    EditTextStyle style{};
    if (ParseEditTextStyle(&style, styleElement, {views, STYLE_VIEWS_EDIT_TEXT}) != 0) return nullptr;
    style.width = GetItemExtent(element, u"width", style.width);
    style.height = GetItemExtent(element, u"height", style.height);
    // Its face, the frame and the text layer.
    if (!CanvasFits(3 * ImageBufferCost(style.width, style.height, 32))) return nullptr;
    std::unique_ptr<ETextEditSprite> edit(new ETextEditSprite);
    if (edit->Create(style) != 0) return nullptr;
    // The option decides whether the initial text keeps its line breaks and how much of it fits,
    // so it comes before the text (CreateItem applying it again changes nothing).
    if (EDescription* command = element->GetContentTag(0, u"command")) edit->ApplyCommand(command, 0);
    // A text that memory fails, for its glyphs or its drawing, fails the build.
    if (edit->SetText(element->GetAttrString(u"text").GetText()) != 0 || edit->IsRedrawPending())
        throw std::bad_alloc();
    return edit.release();
}
