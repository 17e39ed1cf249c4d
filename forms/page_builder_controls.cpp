// The creators of the interactive controls' items: button, scroll bar, list view and combo list.
// Each reads the item's style with FindItemStyle and the parser of its kind (view storage on its
// own stack, kept until the control's creation has copied what it keeps), sizes the record from
// the item (GetItemExtent), creates the control and answers it, or null after a failure (a
// control whose creation fails is deleted).
#include <memory>

#include "forms/button_sprite.h"
#include "forms/combo_list_sprite.h"
#include "forms/form_resource_manager.h"
#include "forms/list_view_sprite.h"
#include "forms/scroll_bar_sprite.h"
#include "graphics/image_buffer.h"
#include "stdlib/description.h"

namespace {

// A control's creation failed: its own message, when it gave one, goes to the error output.
void ReportCreation(EFormResourceManager* manager, ResultCode result) {
    // A buffer the build's canvas budget refused is told by the build, once.
    if (manager->CanvasRefusedInBuild()) return;
    if (result > 0xFFFF) manager->OutputError(reinterpret_cast<const char*>(result));
}

}  // namespace

ESpriteInterface* EFormResourceManager::CreateButtonItem(ESpriteInterface*, const EDescription* element) {
    const EDescription* styleElement = FindItemStyle(element, "button : ");
    if (!styleElement) return nullptr;
    ImageInfo views[STYLE_VIEWS_BUTTON] = {};
    ButtonStyle record;
    if (ParseButtonStyle(&record, styleElement, {views, STYLE_VIEWS_BUTTON}) != 0) return nullptr;
    if (record.type == BUTTON_TYPE_CHECK || record.type == BUTTON_TYPE_RADIO) {
        record.width = GetItemExtent(element, u"width", 16);
        record.height = GetItemExtent(element, u"height", 16);
    }
    const EWideString text = element->GetAttrString(u"text");
    for (TextStyle& state : record.texts) state.text = text.GetText();
    // Each state's face and its text layer.
    if (!CanvasFits(2 * BUTTON_STATE_COUNT * ImageBufferCost(record.width, record.height, 32))) return nullptr;
    std::unique_ptr<EButtonSprite> button(new EButtonSprite);
    if (const ResultCode result = button->Create(record); result != 0) {
        ReportCreation(this, result);
        return nullptr;
    }
    const EWideString focusSound = element->GetAttrString(u"focus_se");
    const EWideString pushedSound = element->GetAttrString(u"pushed_se");
    if (!focusSound.IsEmpty()) button->SetFocusSound(focusSound.GetText());
    if (!pushedSound.IsEmpty()) button->SetPushedSound(pushedSound.GetText());
    return button.release();
}

ESpriteInterface* EFormResourceManager::CreateScrollBarItem(ESpriteInterface* page, const EDescription* element) {
    const EDescription* styleElement = FindItemStyle(element, "scroll_bar : ");
    if (!styleElement) return nullptr;
    ImageInfo views[STYLE_VIEWS_SCROLL_BAR] = {};
    ScrollBarStyle record;
    if (ParseScrollBarStyle(&record, styleElement, {views, STYLE_VIEWS_SCROLL_BAR}) != 0) return nullptr;
    // The bar's length along its axis: the item's width, else the style's own extent.
    LayoutScrollBarStyle(&record, GetItemExtent(element, u"width", record.horizontal ? record.width : record.height));
    // "<target>_HSB" on a horizontal bar and "<target>_VSB" on a vertical one drive the target.
    const EWideString id = element->GetAttrString(u"id");
    EWideString targetName;
    if (id.GetLength() >= 4 && id.Right(4).Compare(record.horizontal ? u"_HSB" : u"_VSB") == 0)
        targetName = id.Left(int(id.GetLength()) - 4);
    // Its face and a track strip for each state.
    if (!CanvasFits((1 + SCROLL_BAR_STATE_COUNT) * ImageBufferCost(record.width, record.height, 32))) return nullptr;
    std::unique_ptr<EScrollBarSprite> bar(new EScrollBarSprite);
    if (const ResultCode result = bar->Create(record); result != 0) {
        ReportCreation(this, result);
        return nullptr;
    }
    if (!targetName.IsEmpty() && page)
        if (ESpriteInterface* target = page->FindChild(targetName.GetText(), 1)) bar->AttachTarget(target);
    return bar.release();
}

ESpriteInterface* EFormResourceManager::CreateListViewItem(ESpriteInterface*, const EDescription* element) {
    const EDescription* styleElement = FindItemStyle(element, "list_view : ");
    if (!styleElement) return nullptr;
    ListViewStyle record;
    if (ParseListViewStyle(&record, styleElement) != 0) return nullptr;
    record.width = GetItemExtent(element, u"width", 16);
    record.height = GetItemExtent(element, u"height", 16);
    if (!CanvasFits(ImageBufferCost(record.width, record.height, 32))) return nullptr;
    std::unique_ptr<EListViewSprite> list(new EListViewSprite);
    if (list->Create(record) != 0) return nullptr;
    return list.release();
}

ESpriteInterface* EFormResourceManager::CreateComboListItem(ESpriteInterface*, const EDescription* element) {
    const EDescription* styleElement = FindItemStyle(element, "combo_list : ");
    if (!styleElement) return nullptr;
    ImageInfo views[STYLE_VIEWS_COMBO_LIST] = {};
    ComboListStyle record;
    if (ParseComboListStyle(&record, styleElement, {views, STYLE_VIEWS_COMBO_LIST}) != 0) return nullptr;
    record.width = GetItemExtent(element, u"width", 16);
    record.height = GetItemExtent(element, u"height", 16);
    if (!CanvasFits(ImageBufferCost(record.width, record.height, 32))) return nullptr;
    // The combo is the item whatever its creation made of it.
    std::unique_ptr<EComboListSprite> combo(new EComboListSprite);
    combo->Create(record);
    return combo.release();
}
