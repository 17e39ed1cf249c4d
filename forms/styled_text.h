#pragma once
// Text in a TextStyle: laid out into glyph sprites by the style's alignment in its arrange area,
// and rendered into a 32-bit image with alpha, the shadow first, then the text.
#include <cstdint>

#include "forms/style_records.h"
#include "graphics/real_font_image.h"

// Lays the text out in glyphs, in font (made from the style's font record): left-aligned text wraps in
// the area without a bottom limit, top-aligned text runs in columns from the area's right edge,
// right and centred text is one line of its own width, any other alignment one line spread over
// the area's width.
void LayoutStyledText(ERealFontImage& glyphs, platform::HFONT font, const TextStyle& style, const char16_t* text);
// The extent of the laid-out glyphs from (0, 0): largest right and bottom edge + 1.
ImageSize StyledTextExtent(const ERealFontImage& glyphs);
// Blends the glyphs into target: the shadow (unless its transparency is 256) at the shadow
// offset, then the text, each colourised in its colour and transparency. 0, or 1 when the
// target cannot be drawn into.
ResultCode RenderStyledText(ImageInfo* target, const ERealFontImage& glyphs, const TextStyle& style);
