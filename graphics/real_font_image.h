#pragma once
// ERealFontImage: turns text into glyph sprites. It lays a text out line by line in an area,
// horizontally or in vertical writing (lines run top to bottom, successive lines to the
// left), with word wrap, hyphenation of long Latin words and the rule that certain
// characters may not begin a line; renders every glyph from the font's outlines into an
// 8-bit gray image (0 empty .. 255 full); and hands out one image sprite per glyph, drawn
// through the colourising blit in the text colour.
#include <cstdint>
#include <vector>

#include "graphics/image_sprite.h"
#include "graphics/text_layout.h"
#include "platform/font_service.h"
#include "stdlib/obj_array.h"
#include "stdlib/vra_object.h"

// The most characters one drawing call lays out; the rest is reported as not laid out.
constexpr int32_t kMaxTextImageLength = 65536;

class ERealFontImage : public VRAObject {
    VRA_DECLARE_CLASS(ERealFontImage, VRAObject)

  public:
    // One rendered glyph: width x height bytes 0..255, rows top-down, and where its box lies
    // from the pen (origin y: the top above the baseline).
    struct GlyphBitmap {
        int32_t width = 0;
        int32_t height = 0;
        int32_t originX = 0;
        int32_t originY = 0;
        std::vector<uint8_t> pixels;
    };

    ERealFontImage();
    ~ERealFontImage() override;
    ERealFontImage(const ERealFontImage&) = delete;
    ERealFontImage& operator=(const ERealFontImage&) = delete;

    // Lays the text (UTF-16, null is empty; length -1: up to the NUL) out from the pen and
    // renders it while lines fit the area. The index of the first character not laid out:
    // the length unless the area filled up. Both drawing calls throw std::bad_alloc when a
    // glyph's sprite or image cannot be had from the heap (the glyphs made before it stay in the
    // list); a glyph image the thread's image allowance refuses is left out.
    virtual int32_t DrawText(const char16_t* text, int32_t length = -1);
    // One line at (x, y) spread to width: the difference to the text's own width is shared
    // evenly between the characters (negative when narrower). Always 0.
    virtual int32_t DrawFittedText(const char16_t* text, int32_t x, int32_t y, int32_t width);
    // A new glyph sprite; with AddGlyphImage, what a subclass overrides to keep glyphs elsewhere.
    virtual EImageSprite* CreateGlyphImage();
    // Appends the sprite to the glyph list, which owns it; the sprite is deleted and
    // std::bad_alloc thrown when the list cannot grow.
    virtual void AddGlyphImage(EImageSprite* sprite);

    int32_t GetGlyphCount() const { return int32_t(m_glyphs.GetLength()); }
    // Null out of range.
    EImageSprite* GetGlyph(int32_t index) const;
    void DeleteAllGlyphs();

    // The next line: horizontally one pitch down at origin x + indent, vertically one pitch
    // to the left at origin y + indent.
    void NewLine(int32_t indent);
    // The characters that may not begin a line (UTF-16, null: none).
    void SetKinsokuChars(const char16_t* chars);
    // Whether a code (in the form the text is held in) is one of them.
    bool IsKinsokuChar(uint32_t code) const;
    // The sum of the character widths of the text in the current font.
    int32_t GetTextWidth(const char16_t* text);

    // The new image's row i holds the old column i read from the bottom row upwards.
    static void RotateGlyph(const GlyphBitmap& glyph, GlyphBitmap& rotated);

    void SetFont(platform::HFONT font) { m_font = font; }
    platform::HFONT GetFont() const { return m_font; }
    void SetOrigin(int32_t x, int32_t y) {
        m_originX = x;
        m_originY = y;
    }
    // The limits of the layout (0x7FFF: no limit).
    void SetArea(int32_t width, int32_t height) {
        m_areaWidth = width;
        m_areaHeight = height;
    }
    void SetColor(uint32_t color) { m_color = color; }
    void SetTransparency(uint32_t transparency) { m_transparency = transparency; }
    void SetPen(int32_t x, int32_t y) {
        m_penX = x;
        m_penY = y;
    }
    int32_t GetPenX() const { return m_penX; }
    int32_t GetPenY() const { return m_penY; }
    void SetLinePitch(int32_t pitch) { m_linePitch = pitch; }
    int32_t GetLinePitch() const { return m_linePitch; }
    void SetIndent(int32_t indent) { m_indent = indent; }
    void SetHyphenationLength(int32_t length) { m_hyphenationLength = length; }
    void SetVertical(bool vertical) { m_vertical = vertical ? 1 : 0; }
    void SetAntialias(bool antialias) { m_antialias = antialias ? 1 : 0; }

  protected:
    using GlyphOutlineFunction = uint32_t (*)(platform::HFONT, uint32_t, uint32_t, platform::GLYPHMETRICS*, uint32_t,
                                              void*);
    using CharWidthFunction = bool (*)(platform::HFONT, uint32_t, uint32_t, int32_t*);
    using CharABCWidthsFunction = bool (*)(platform::HFONT, uint32_t, uint32_t, platform::ABC*);

    // Picks the wide-character glyph functions or their system code page forms; the kinsoku
    // set is kept in the same form.
    void SelectGlyphFunctions(bool wide);
    // The text as codes in the form the glyph functions take, at most kMaxTextImageLength.
    std::vector<uint16_t> CodesOf(const char16_t* text, int32_t length) const;
    int32_t CharWidth(uint32_t code);
    // The glyph of a code with the antialias setting; false when the font has none.
    bool RenderGlyph(uint32_t code, GlyphBitmap& glyph);
    // Makes a sprite of the glyph at (x, y) and passes it to AddGlyphImage.
    void EmitGlyph(const GlyphBitmap& glyph, int32_t x, int32_t y);
    // Renders a character of 32 or above at the pen (32 only advances) and advances the pen
    // along the writing direction.
    void DrawCharacter(uint32_t code, int32_t width);

    platform::HFONT m_font = nullptr;
    EObjArray<EImageSprite> m_glyphs;
    int32_t m_originX = 0;
    int32_t m_originY = 0;
    int32_t m_areaWidth = 640;
    int32_t m_areaHeight = 480;
    uint32_t m_color = 0xFFFFFF;
    uint32_t m_transparency = 0;
    int32_t m_penX = 0;
    int32_t m_penY = 0;
    int32_t m_linePitch = 16;
    int32_t m_indent = 0;
    int32_t m_hyphenationLength = 6;
    KinsokuSet m_kinsoku;
    std::vector<char16_t> m_kinsokuText;  // the set as given, to convert again when the form changes
    uint8_t m_vertical = 0;
    uint8_t m_antialias = 1;
    uint8_t m_wideFunctions = 1;
    GlyphOutlineFunction m_getGlyphOutline = nullptr;
    CharWidthFunction m_getCharWidth = nullptr;
    CharABCWidthsFunction m_getCharABCWidths = nullptr;

    int32_t m_descent = 0;           // of the font, taken by each drawing call
    std::vector<uint8_t> m_outline;  // scratch buffer of the glyph functions
};
