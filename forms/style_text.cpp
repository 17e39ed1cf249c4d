// Text styles and the shared pieces of every parser: messages and nested style parts.
#include "forms/style_resource_resolver.h"
#include "forms/style_values.h"
#include "platform/system_text.h"

// Writes just the fields below, so the caller must have zeroed the record first, as ParseTextStyle
// does; the other LOGFONTA fields keep what they held.
void ReadStyleFont(LOGFONTA* font, const EDescription* tag, bool faceList) {
    font->lfHeight = tag->GetAttrInteger(u"size", 16);
    font->lfWeight = GetStyleBoolean(tag, u"bold") ? 700 : 0;
    font->lfItalic = GetStyleBoolean(tag, u"italic") ? 1 : 0;
    font->lfCharSet = STYLE_DEFAULT_CHARSET;
    EWideString face = tag->GetAttrString(u"face", STYLE_DEFAULT_FACE);
    if (faceList) face = ChooseFontFace(face);
    SetFontFaceName(font, face.GetText(), face.GetLength());
}

// The defaults come first, so a missing child leaves them in place. A missing child and an empty
// one can still differ: without a font child the font stays all zero, while an empty one gives
// size 16, and an empty shadow child moves the offset from 0, 0 to 1, 1.
int StyleResourceResolver::ParseTextStyle(TextStyle* style, const EDescription* tag) {
    *style = TextStyle{};
    style->line_height = 16;
    // The edges are inclusive: a 640 x 480 area at 0, 0 ends at 639 and 479.
    style->area_right = 639;
    style->area_bottom = 479;
    style->shadow_transparency = 256;
    if (const EDescription* arrange = tag->GetContentTag(0, u"arrange")) {
        EWideString align = arrange->GetAttrString(u"align", u"left");
        if (align.Compare(u"left") == 0) {
            style->align = TEXT_ALIGN_LEFT;
        } else if (align.Compare(u"top") == 0) {
            style->align = TEXT_ALIGN_TOP;
        } else if (align.Compare(u"right") == 0) {
            style->align = TEXT_ALIGN_RIGHT;
        } else if (align.Compare(u"center") == 0) {
            style->align = TEXT_ALIGN_CENTER;
        } else {
            // Any other word lands here, also one that differs in letter case, such as "Left".
            style->align = TEXT_ALIGN_ACCORDANCE;
        }
        style->line_height = arrange->GetAttrInteger(u"line_height", 16);
        style->indent = arrange->GetAttrInteger(u"indent", 0);
        style->area_left = arrange->GetAttrInteger(u"left", 0);
        style->area_top = arrange->GetAttrInteger(u"top", 0);
        // Wrapping arithmetic: the edges of absurd sizes stay defined.
        style->area_right =
            static_cast<int32_t>(uint32_t(style->area_left) + uint32_t(arrange->GetAttrInteger(u"width", 640)) - 1);
        // A top of 10 with a height of 20 gives 29; a height of 0 gives a bottom one above the
        // top.
        style->area_bottom =
            static_cast<int32_t>(uint32_t(style->area_top) + uint32_t(arrange->GetAttrInteger(u"height", 480)) - 1);
    }
    if (const EDescription* font = tag->GetContentTag(0, u"font")) ReadStyleFont(&style->font, font, true);
    if (const EDescription* text = tag->GetContentTag(0, u"text")) {
        style->text_color = text->GetAttrInteger(u"color", 0);
        style->text_transparency = text->GetAttrInteger(u"transparency", 0);
    }
    if (const EDescription* shadow = tag->GetContentTag(0, u"shadow")) {
        style->shadow_x = shadow->GetAttrInteger(u"x", 1);
        style->shadow_y = shadow->GetAttrInteger(u"y", 1);
        style->shadow_color = shadow->GetAttrInteger(u"color", 0);
        // At the default of 256 the shadow is not drawn, so a shadow child shows only when it
        // names a lower transparency.
        style->shadow_transparency = shadow->GetAttrInteger(u"transparency", 256);
    }
    return 0;
}

// The key is the tag's address, not its content. A tag that is changed, or freed and its address
// used again, while a reuse is open would get the old record until ForgetParsedStyles.
int StyleResourceResolver::ParseSharedTextStyle(TextStyle* style, const EDescription* tag) {
    if (referenceReuse <= 0) return ParseTextStyle(style, tag);
    auto kept = parsedTextStyles.find(tag);
    if (kept == parsedTextStyles.end()) {
        TextStyle parsed;
        ParseTextStyle(&parsed, tag);
        kept = parsedTextStyles.emplace(tag, parsed).first;
    }
    *style = kept->second;
    return 0;
}

void StyleResourceResolver::OutputErrorWith(const char* head, const EWideString& inserted, const char* tail) {
    EString message(platform::SystemText(head));
    message += EString(inserted.GetText(), static_cast<int>(inserted.GetLength()));
    message += platform::SystemText(tail);
    OutputError(message.GetText());
}

// Follows one step only: a style attribute on the element found is not looked at here. An id that
// finds nothing falls back to the child without a message.
const EDescription* StyleResourceResolver::ResolveStylePart(const EDescription* child) {
    if (child->GetAttributes().Search(u"style")) {
        EWideString id = child->GetAttrString(u"style");
        if (const EDescription* named = FindStyle(id.GetText())) return named;
    }
    return child;
}
