/*
 * Turns text into gray glyph sprites placed along a moving pen. Text is first converted to codes
 * in the form the installed glyph functions take, and the kinsoku set is held in that same form so
 * that the two can be compared. DrawText measures the codes, takes line ranges from a
 * TextLineBreaker and draws them through DrawCharacter, while DrawFittedText places a single
 * horizontal line itself; both use RenderGlyph for the pixels and EmitGlyph for the sprite. Font,
 * colour, pitch and area are members read during the call, so they have to be set before drawing.
 */
#include "graphics/real_font_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/codepage.h"

namespace {

// Gray levels 0..64 of the outlines to 0..255 (63 and 64 both full), looked up per pixel.
constexpr std::array<uint8_t, 256> kGrayLevels = [] {
    std::array<uint8_t, 256> levels{};
    // Level 32 gives 32 * 255 / 63 = 129; level 64 would give 259 and is clamped. Entries above 64
    // are 255 too, so any outline byte is a valid index.
    for (int v = 0; v < 256; ++v) levels[size_t(v)] = uint8_t(std::min(255, v * 255 / 63));
    return levels;
}();

// Pen sums are formed in 64 bits and saturated here, so a far-off position stops at the limit
// instead of wrapping to the other side.
int32_t ClampToInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A length of 0 or more is taken without looking for a NUL; a negative one scans for it. The cap
// bounds the scan as well as the result.
int32_t TextLength(const char16_t* text, int32_t length) {
    if (!text) return 0;
    if (length >= 0) return std::min(length, kMaxTextImageLength);
    int32_t n = 0;
    while (n < kMaxTextImageLength && text[n]) ++n;
    return n;
}

}  // namespace

// SelectGlyphFunctions runs while m_kinsokuText is still empty, so at this point it yields an
// empty set; the default text and its ready-made set are put in afterwards.
ERealFontImage::ERealFontImage() {
    // This platform has the wide-character glyph functions.
    SelectGlyphFunctions(true);
    // The default set in the wide form, sorted once for every layout.
    static const KinsokuSet defaultWide = [] {
        KinsokuSet set;
        const int32_t n = TextLength(kDefaultKinsokuChars, -1);
        const std::vector<uint16_t> codes(kDefaultKinsokuChars, kDefaultKinsokuChars + n);
        set.Assign(codes.data(), n);
        return set;
    }();
    m_kinsokuText.assign(kDefaultKinsokuChars, kDefaultKinsokuChars + TextLength(kDefaultKinsokuChars, -1));
    m_kinsoku = defaultWide;
}

ERealFontImage::~ERealFontImage() = default;

void ERealFontImage::SelectGlyphFunctions(bool wide) {
    m_wideFunctions = wide ? 1 : 0;
    m_getGlyphOutline = wide ? platform::GetGlyphOutlineW : platform::GetGlyphOutlineA;
    m_getCharWidth = wide ? platform::GetCharWidthW : platform::GetCharWidthA;
    m_getCharABCWidths = wide ? platform::GetCharABCWidthsW : platform::GetCharABCWidthsA;
    // CodesOf reads m_wideFunctions, so the flag must already be switched when the set is
    // converted again.
    std::vector<uint16_t> codes = CodesOf(m_kinsokuText.data(), int32_t(m_kinsokuText.size()));
    m_kinsoku.Assign(codes.data(), int32_t(codes.size()));
}

// Gives exactly one code per UTF-16 unit, so an index into the codes is also an index into the
// text; the position DrawText returns depends on this.
std::vector<uint16_t> ERealFontImage::CodesOf(const char16_t* text, int32_t length) const {
    const int32_t n = TextLength(text, length);
    std::vector<uint16_t> codes(size_t(n), 0);
    for (int32_t i = 0; i < n; ++i) {
        if (m_wideFunctions) {
            codes[size_t(i)] = text[i];
            continue;
        }
        // One character of the system code page as lead byte x 256 + trail byte.
        char bytes[2] = {0, 0};
        size_t count = platform::Utf16ToCp932(&text[i], 1, bytes);
        // U+3042 becomes the bytes 82 A0 and so the code 0x82A0; a single-byte character keeps its
        // byte value.
        codes[size_t(i)] = count == 2 ? uint16_t((uint8_t(bytes[0]) << 8) | uint8_t(bytes[1])) : uint8_t(bytes[0]);
    }
    return codes;
}

int32_t ERealFontImage::CharWidth(uint32_t code) {
    int32_t width = 0;
    if (code < 32 || !m_getCharWidth(m_font, code, code, &width)) return 0;
    return width;
}

EImageSprite* ERealFontImage::GetGlyph(int32_t index) const { return m_glyphs.GetAt(index); }

void ERealFontImage::DeleteAllGlyphs() { m_glyphs.DeleteAll(); }

EImageSprite* ERealFontImage::CreateGlyphImage() { return new EImageSprite(); }

void ERealFontImage::AddGlyphImage(EImageSprite* sprite) {
    if (!sprite) return;
    // The sprite is owned here until the list reports that it took it; on failure or an exception
    // it is deleted.
    std::unique_ptr<EImageSprite> held(sprite);
    if (m_glyphs.Add(sprite)) held.release();
}

// The coordinate along the line restarts from the origin, not from the pen: with origin x 10,
// indent 8 and pitch 16, a horizontal pen at (120, 32) moves to (18, 48).
void ERealFontImage::NewLine(int32_t indent) {
    if (m_vertical) {
        m_penX -= m_linePitch;
        m_penY = m_originY + indent;
    } else {
        m_penY += m_linePitch;
        m_penX = m_originX + indent;
    }
}

void ERealFontImage::SetKinsokuChars(const char16_t* chars) {
    m_kinsokuText.assign(chars, chars + TextLength(chars, -1));
    std::vector<uint16_t> codes = CodesOf(m_kinsokuText.data(), int32_t(m_kinsokuText.size()));
    m_kinsoku.Assign(codes.data(), int32_t(codes.size()));
}

bool ERealFontImage::IsKinsokuChar(uint32_t code) const { return m_kinsoku.Contains(code); }

int32_t ERealFontImage::GetTextWidth(const char16_t* text) {
    int64_t sum = 0;
    for (uint16_t code : CodesOf(text, -1)) sum += CharWidth(code);
    return ClampToInt32(sum);
}

// A quarter turn clockwise: rows ab, cd, ef become eca, fdb. The origins are copied unturned, and
// DrawCharacter swaps their roles. The two arguments must be different objects, since the target
// is cleared before the source is read.
void ERealFontImage::RotateGlyph(const GlyphBitmap& glyph, GlyphBitmap& rotated) {
    rotated.width = glyph.height;
    rotated.height = glyph.width;
    rotated.originX = glyph.originX;
    rotated.originY = glyph.originY;
    rotated.pixels.assign(glyph.pixels.size(), 0);
    for (int32_t i = 0; i < rotated.height; ++i)
        for (int32_t j = 0; j < rotated.width; ++j)
            rotated.pixels[size_t(i) * size_t(rotated.width) + size_t(j)] =
                glyph.pixels[size_t(glyph.height - 1 - j) * size_t(glyph.width) + size_t(i)];
}

// Tries the gray format first, then the one-bit format; a failed call or inconsistent sizes move
// on to the next one. The glyph is written only after the checks have passed.
bool ERealFontImage::RenderGlyph(uint32_t code, GlyphBitmap& glyph) {
    platform::GLYPHMETRICS gm{};
    for (const uint32_t format : {platform::GGO_GRAY8_BITMAP, platform::GGO_BITMAP}) {
        if (format == platform::GGO_GRAY8_BITMAP && !m_antialias) continue;
        // Without a buffer the call only reports the size needed; the second call fetches the
        // data.
        const uint32_t size = m_getGlyphOutline(m_font, code, format, &gm, 0, nullptr);
        if (size == platform::GDI_ERROR) continue;
        if (size == 0) return false;  // a glyph without ink: nothing to show
        m_outline.resize(size);
        const uint32_t got = m_getGlyphOutline(m_font, code, format, &gm, size, m_outline.data());
        if (got == platform::GDI_ERROR || got > size) continue;
        const bool gray = format == platform::GGO_GRAY8_BITMAP;
        // Rows are padded to four bytes: a width of 13 takes 16 bytes in gray and 4 in one-bit
        // form.
        const uint64_t rowBytes =
            gray ? (uint64_t(gm.gmBlackBoxX) + 3) & ~uint64_t(3) : (uint64_t(gm.gmBlackBoxX) + 31) / 32 * 4;
        uint64_t rows = gm.gmBlackBoxY;
        // The outline may hold one row more than the metrics say.
        if (got == rowBytes * (rows + 1)) ++rows;
        if (rowBytes * rows > got || gm.gmBlackBoxX == 0 || rows == 0) continue;
        glyph.width = int32_t(gm.gmBlackBoxX);
        glyph.height = int32_t(rows);
        glyph.originX = gm.gmptGlyphOriginX;
        glyph.originY = gm.gmptGlyphOriginY;
        glyph.pixels.assign(size_t(glyph.width) * size_t(glyph.height), 0);
        for (int32_t y = 0; y < glyph.height; ++y) {
            const uint8_t* row = m_outline.data() + size_t(y) * rowBytes;
            uint8_t* out = glyph.pixels.data() + size_t(y) * size_t(glyph.width);
            // In the one-bit form the leftmost pixel is the top bit: x = 10 reads byte 1, shifted
            // right by 5.
            for (int32_t x = 0; x < glyph.width; ++x)
                out[x] = gray ? kGrayLevels[row[x]] : ((row[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0;
        }
        return true;
    }
    return false;
}

void ERealFontImage::EmitGlyph(const GlyphBitmap& glyph, int32_t x, int32_t y) {
    std::unique_ptr<EImageSprite> sprite(CreateGlyphImage());
    if (!sprite) return;
    // A glyph image the heap cannot give throws; one the image allowance refuses is left out.
    ImageBuffer* image =
        MakeImageBuffer([&] { return sprite->Create(IMAGE_FORMAT_GRAY, glyph.width, glyph.height, 8, 0); });
    if (!image) return;
    for (int32_t row = 0; row < glyph.height; ++row)
        std::memcpy(ImageRow(*image, row), glyph.pixels.data() + size_t(row) * size_t(glyph.width),
                    size_t(glyph.width));
    // The current parameters are read first so that fields not set below keep the sprite's own
    // values.
    SpriteParameters p;
    sprite->GetParameters(&p);
    p.flags = BLIT_ALPHA | BLIT_COLORIZE;
    p.x = x;
    p.y = y;
    p.originX = p.originY = 0;
    p.scaleX = p.scaleY = 1.0f;
    p.rotation = 0.0f;
    p.axisAngle = 90.0f;
    p.colorA = p.colorB = m_color;
    p.transparency = m_transparency;
    sprite->SetParameters(&p);
    AddGlyphImage(sprite.release());
}

// Codes below 32 neither draw nor advance. A character without a glyph image still advances the
// pen by its width.
void ERealFontImage::DrawCharacter(uint32_t code, int32_t width) {
    if (code < 32) return;
    GlyphBitmap glyph;
    if (code > 32 && RenderGlyph(code, glyph)) {
        if (m_vertical) {
            GlyphBitmap rotated;
            RotateGlyph(glyph, rotated);
            // After the turn the glyph's foot faces left: pen x 100, descent 3, origin y 12 and
            // height 14 put the left edge at 101 and the baseline at 103.
            EmitGlyph(rotated, ClampToInt32(int64_t(m_penX) + glyph.originY + m_descent - glyph.height),
                      ClampToInt32(int64_t(m_penY) + glyph.originX));
        } else {
            // The baseline lies descent above the bottom of the line: pen y 0, pitch 16 and
            // descent 3 put it at 13, so origin y 12 gives a top edge of 1.
            EmitGlyph(glyph, ClampToInt32(int64_t(m_penX) + glyph.originX),
                      ClampToInt32(int64_t(m_penY) + m_linePitch - m_descent - glyph.originY));
        }
    }
    if (m_vertical)
        m_penY = ClampToInt32(int64_t(m_penY) + width);
    else
        m_penX = ClampToInt32(int64_t(m_penX) + width);
}

int32_t ERealFontImage::DrawText(const char16_t* text, int32_t length) {
    const std::vector<uint16_t> codes = CodesOf(text, length);
    const int32_t count = int32_t(codes.size());
    platform::TEXTMETRIC tm{};
    m_descent = platform::GetTextMetricsA(m_font, &tm) ? tm.tmDescent : 0;
    std::vector<int32_t> widths(codes.size());
    for (int32_t i = 0; i < count; ++i) widths[size_t(i)] = CharWidth(codes[size_t(i)]);
    const int32_t hyphenWidth = CharWidth('-');

    TextLineBreaker breaker(codes.data(), widths.data(), count, hyphenWidth, m_hyphenationLength, m_kinsoku);
    int32_t position = 0;
    while (position < count) {
        // For pitch 16, a vertical line is still drawn at pen x -16 but not at -17; a horizontal
        // one in an area 480 high is drawn at pen y 465 but not at 466.
        const bool fits = m_vertical ? int64_t(m_penX) + m_linePitch >= 0
                                     : int64_t(m_penY) + m_linePitch <= int64_t(m_areaHeight) + 1;
        if (!fits) break;
        const int32_t pen = m_vertical ? m_penY : m_penX;
        const int32_t limit = ClampToInt32(int64_t(m_vertical ? m_areaHeight : m_areaWidth) + 1);
        const TextLine line = breaker.BreakLine(position, pen, limit);
        for (int32_t i = line.start; i < line.end; ++i) DrawCharacter(codes[size_t(i)], widths[size_t(i)]);
        if (line.hyphen) DrawCharacter('-', hyphenWidth);
        position = line.next;
        // After a last line without a line feed the pen stays behind the text, so a further call
        // continues on the same line.
        if (line.lineFeed || position < count) NewLine(m_indent);
    }
    return position;
}

// Ignores the vertical setting and the area limits. Empty text returns early, which also keeps the
// division by the character count valid.
int32_t ERealFontImage::DrawFittedText(const char16_t* text, int32_t x, int32_t y, int32_t width) {
    const std::vector<uint16_t> codes = CodesOf(text, -1);
    if (codes.empty()) return 0;
    platform::TEXTMETRIC tm{};
    m_descent = platform::GetTextMetricsA(m_font, &tm) ? tm.tmDescent : 0;
    std::vector<int32_t> widths(codes.size());
    int64_t sum = 0;
    for (size_t i = 0; i < codes.size(); ++i) sum += widths[i] = CharWidth(codes[i]);
    // Four characters of 20 in a width of 100 get 5 extra each, and the first starts 2 to the
    // right of x, so that each sits near the middle of its share. A remainder of the division is
    // not distributed.
    const int32_t extra = ClampToInt32((int64_t(width) - sum) / int64_t(codes.size()));
    m_penX = ClampToInt32(int64_t(x) + (extra >> 1));
    m_penY = y;
    for (size_t i = 0; i < codes.size(); ++i) {
        GlyphBitmap glyph;
        if (codes[i] > 32 && RenderGlyph(codes[i], glyph)) {
            platform::ABC abc{};
            // Without ABC widths the outline's own left offset takes the place of the A width.
            const int32_t a = m_getCharABCWidths(m_font, codes[i], codes[i], &abc) ? abc.abcA : glyph.originX;
            EmitGlyph(glyph, ClampToInt32(int64_t(m_penX) + a),
                      ClampToInt32(int64_t(y) + m_linePitch - glyph.originY - m_descent));
        }
        m_penX = ClampToInt32(int64_t(m_penX) + widths[i] + extra);
    }
    return 0;
}
