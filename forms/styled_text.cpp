/*
 * Places text as glyph sprites, measures them and blends them into an image. LayoutStyledText must
 * run first: it leaves the positions in the ERealFontImage, and StyledTextExtent and
 * RenderStyledText just read them. Layout uses the alignment, area and spacing of the TextStyle,
 * rendering its colours, transparencies and shadow offset, so a change of colour needs no new
 * layout.
 */
#include "forms/styled_text.h"

#include <algorithm>

#include "graphics/draw_context.h"

namespace {

// The bottom of a left-aligned text's area: it wraps on without a limit.
constexpr int32_t kNoBottom = 0x7FFF;

// Style attributes can hold any integer: -5 becomes 0, and a value past the invisible end becomes
// that end.
uint32_t Transparency(int32_t value) { return uint32_t(std::clamp(value, 0, int32_t(BLIT_TRANSPARENCY_INVISIBLE))); }

}  // namespace

// Earlier glyphs are dropped, so a second call replaces the text instead of adding to it. Area,
// line pitch, indent and direction are set before the drawing calls, which do not take them as
// arguments.
void LayoutStyledText(ERealFontImage& glyphs, platform::HFONT font, const TextStyle& style, const char16_t* text) {
    glyphs.DeleteAllGlyphs();
    glyphs.SetFont(font);
    glyphs.SetOrigin(style.area_left, style.area_top);
    glyphs.SetArea(style.area_right, style.align == TEXT_ALIGN_LEFT ? kNoBottom : style.area_bottom);
    glyphs.SetLinePitch(style.line_height);
    glyphs.SetIndent(style.indent);
    if (!text) text = u"";
    switch (style.align) {
        case TEXT_ALIGN_LEFT:
            glyphs.SetVertical(false);
            glyphs.SetPen(style.area_left, style.area_top);
            glyphs.DrawText(text);
            break;
        case TEXT_ALIGN_TOP:
            glyphs.SetVertical(true);
            glyphs.SetPen(style.area_right, style.area_top);
            glyphs.DrawText(text);
            break;
        default: {
            glyphs.SetVertical(false);
            // The edges are inclusive, hence the + 1. In an area from 0 to 639 a text 100 wide
            // starts at 540 when right-aligned and at 270 when centred; otherwise it starts at 0
            // and is fitted to 640. A centred text 700 wide starts at -30, outside the area. The
            // 64-bit sums keep extreme edges from overflowing.
            const int32_t w = glyphs.GetTextWidth(text);
            const int64_t left = style.area_left, right = style.area_right;
            int64_t x = left, width = w;
            if (style.align == TEXT_ALIGN_RIGHT)
                x = right - w + 1;
            else if (style.align == TEXT_ALIGN_CENTER)
                x = left + (right - left - w + 1) / 2;
            else
                width = right - left + 1;
            glyphs.DrawFittedText(text, int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)), style.area_top,
                                  int32_t(std::clamp<int64_t>(width, INT32_MIN, INT32_MAX)));
            break;
        }
    }
}

// No glyphs give 0 x 0, and parts left of or above the origin add nothing. The shadow offset is
// not counted, so a caller that sizes an image by this must add room for it.
ImageSize StyledTextExtent(const ERealFontImage& glyphs) {
    int64_t width = 0, height = 0;
    for (int32_t i = 0; i < glyphs.GetGlyphCount(); ++i) {
        const ImageRect r = glyphs.GetGlyph(i)->GetRect();
        width = std::max<int64_t>(width, int64_t(r.right) + 1);
        height = std::max<int64_t>(height, int64_t(r.bottom) + 1);
    }
    return {int32_t(std::min<int64_t>(width, IMAGE_MAX_SIDE)), int32_t(std::min<int64_t>(height, IMAGE_MAX_SIDE))};
}

// The whole shadow is drawn before any text, so the shadow of one glyph cannot cover its
// neighbour. When the target is refused the loop is skipped, but the context is still destroyed. A
// glyph without an image, or one that PrepareBlit turns down, is left out and does not change the
// result.
ResultCode RenderStyledText(ImageInfo* target, const ERealFontImage& glyphs, const TextStyle& style) {
    DrawContext* dc = CreateDrawContext();
    if (!dc) return 1;
    ResultCode result = SetDrawTarget(dc, target, nullptr, nullptr);
    for (int pass = 0; pass < 2 && result == 0; ++pass) {
        const bool shadow = pass == 0;
        if (shadow && Transparency(style.shadow_transparency) >= BLIT_TRANSPARENCY_INVISIBLE) continue;
        for (int32_t i = 0; i < glyphs.GetGlyphCount(); ++i) {
            EImageSprite* glyph = glyphs.GetGlyph(i);
            const SpriteParameters& p = glyph->Parameters();
            BlitParameters blit{};
            blit.flags = BLIT_ALPHA | BLIT_COLORIZE;
            blit.x = shadow ? int32_t(std::clamp<int64_t>(int64_t(p.x) + style.shadow_x, INT32_MIN, INT32_MAX)) : p.x;
            blit.y = shadow ? int32_t(std::clamp<int64_t>(int64_t(p.y) + style.shadow_y, INT32_MIN, INT32_MAX)) : p.y;
            blit.source = glyph->GetImage();
            blit.colorA = blit.colorB = uint32_t(shadow ? style.shadow_color : style.text_color) & 0xFFFFFF;
            blit.transparency = Transparency(shadow ? style.shadow_transparency : style.text_transparency);
            if (blit.source && PrepareBlit(dc, &blit) == 0) ExecuteBlit(dc);
        }
    }
    DestroyDrawContext(dc);
    return result;
}
