#pragma once
// A style element parsed as each kind of style, with every attribute value taken as an image
// reference: what the skin and clipboard harnesses do with each style they meet.
#include "forms/form_resource_manager.h"
#include "stdlib/description.h"

inline void FuzzParseAsEveryKind(EFormResourceManager& m, const EDescription* element) {
    ImageInfo views[STYLE_VIEWS_COMBO_LIST + STYLE_VIEWS_SCROLL_BAR + 8] = {};
    const StyleViewStorage storage{views, int(sizeof views / sizeof views[0])};
    {
        TextStyle s;
        StyleResourceResolver::ParseTextStyle(&s, element);
    }
    {
        FrameStyle s;
        m.ParseFrameStyle(&s, element, storage);
    }
    {
        ProgressBarStyle s;
        m.ParseProgressBarStyle(&s, element, storage);
    }
    {
        ButtonStyle s;
        m.ParseButtonStyle(&s, element, storage);
    }
    {
        ScrollBarStyle s;
        m.ParseScrollBarStyle(&s, element, storage);
    }
    {
        EditTextStyle s;
        m.ParseEditTextStyle(&s, element, storage);
    }
    {
        ListViewStyle s;
        m.ParseListViewStyle(&s, element);
    }
    {
        ComboListStyle s;
        m.ParseComboListStyle(&s, element, storage);
    }
    // Every attribute value as an image reference.
    const auto& attributes = element->GetAttributes();
    for (uint32_t i = 0; i < attributes.GetLength(); ++i) {
        const auto* attribute = attributes.GetAt(int(i));
        if (!attribute || !attribute->object) continue;
        ImageInfo view{};
        m.GetReferencedImage(attribute->object->GetText(), &view);
    }
}
