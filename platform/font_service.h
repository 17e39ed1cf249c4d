#pragma once
// The font service: fonts made from a logical font description, their metrics, glyph
// outlines rendered as one-bit or gray-level bitmaps, character widths and font family
// enumeration. Faces are found through fontconfig and rendered through FreeType.
//
// Face names are CP932 text, as the library keeps them. A name that no installed family
// carries goes through the substitution table (the Japanese face names of the original
// platform map to the IPA families, then to the Noto CJK ones), and when nothing there is
// installed either, to the best Japanese sans-serif face fontconfig offers. Only when the
// machine has no usable font at all is no font made.
//
// Every operation may be called from any thread; the service serialises them.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The logical font description (the platform's record, field for field).
struct LOGFONTA {
    int32_t lfHeight;  // > 0: cell height, < 0: character (em) height, 0: the default height
    int32_t lfWidth;   // average character width, 0: the face's own proportions
    int32_t lfEscapement;
    int32_t lfOrientation;
    int32_t lfWeight;  // 0: normal (400); 600 or more is drawn bold
    uint8_t lfItalic;
    uint8_t lfUnderline;
    uint8_t lfStrikeOut;
    uint8_t lfCharSet;
    uint8_t lfOutPrecision;
    uint8_t lfClipPrecision;
    uint8_t lfQuality;
    uint8_t lfPitchAndFamily;
    char lfFaceName[32];  // CP932, NUL-terminated
};

constexpr uint8_t DEFAULT_CHARSET = 1;
constexpr uint32_t RASTER_FONTTYPE = 1;
constexpr uint32_t TRUETYPE_FONTTYPE = 4;

// Glyph outline formats.
constexpr uint32_t GGO_BITMAP = 1;        // one bit per pixel, most significant bit first, rows of 4-byte units
constexpr uint32_t GGO_GRAY8_BITMAP = 6;  // one byte per pixel, 0..64, rows padded to 4 bytes
// What the glyph and width operations answer on failure.
constexpr uint32_t GDI_ERROR = 0xFFFFFFFF;

// Heights beyond this (either sign) are drawn at this height.
constexpr int32_t kMaxFontHeight = 1024;
// The face used when a description names none.
constexpr const char* kDefaultFontFaceUtf8 = "ＭＳ Ｐゴシック";

struct TEXTMETRIC {
    int32_t tmHeight;  // ascent + descent
    int32_t tmAscent;
    int32_t tmDescent;
    int32_t tmInternalLeading;  // tmHeight - the em height
    int32_t tmExternalLeading;
    int32_t tmAveCharWidth;
    int32_t tmMaxCharWidth;
    int32_t tmWeight;
    uint8_t tmItalic;
};

struct GLYPHMETRICS {
    uint32_t gmBlackBoxX;  // width of the inked box (1 for a glyph without ink)
    uint32_t gmBlackBoxY;
    int32_t gmptGlyphOriginX;  // left of the box from the pen
    int32_t gmptGlyphOriginY;  // top of the box above the baseline
    int16_t gmCellIncX;        // advance
    int16_t gmCellIncY;
};

struct ABC {
    int32_t abcA;   // from the pen to the left of the box
    uint32_t abcB;  // width of the box
    int32_t abcC;   // from the right of the box to the next pen position
};

class Font;
using HFONT = Font*;

// A font made from the description, or null when no font can be loaded at all.
HFONT CreateFontIndirectA(const LOGFONTA& logFont);
// Frees the font; null does nothing.
void DeleteFont(HFONT font);

bool GetTextMetricsA(HFONT font, TEXTMETRIC* metrics);

// The glyph of a UTF-16 code (W) or a system code page code (A: lead byte x 256 + trail
// byte for double-byte characters) in the format. With buffer null: the bytes the bitmap
// needs. Otherwise the bitmap is written when bufferSize holds it and the byte count is
// returned. A glyph without ink answers 0 with a 1 x 1 black box. GDI_ERROR for an unknown
// format, a null font or metrics, a too small buffer, or a glyph that cannot be rendered.
uint32_t GetGlyphOutlineW(HFONT font, uint32_t code, uint32_t format, GLYPHMETRICS* metrics, uint32_t bufferSize,
                          void* buffer);
uint32_t GetGlyphOutlineA(HFONT font, uint32_t code, uint32_t format, GLYPHMETRICS* metrics, uint32_t bufferSize,
                          void* buffer);
// Advances of the codes first..last into widths (last - first + 1 entries, at most 65536).
bool GetCharWidthW(HFONT font, uint32_t first, uint32_t last, int32_t* widths);
bool GetCharWidthA(HFONT font, uint32_t first, uint32_t last, int32_t* widths);
bool GetCharABCWidthsW(HFONT font, uint32_t first, uint32_t last, ABC* widths);
bool GetCharABCWidthsA(HFONT font, uint32_t first, uint32_t last, ABC* widths);

// The family a font was made from (UTF-8), empty for null.
std::string GetFontFamilyName(HFONT font);

// Enumeration: proc gets the description of each family that carries the face name of
// logFont (an empty name: every family), its metrics and its font type, and param; a zero
// answer stops. A name of the substitution table counts as installed while a family it
// maps to is. Returns the last answer of proc, or 1 when it was never called.
using FONTENUMPROCA = int (*)(const LOGFONTA* logFont, const TEXTMETRIC* metrics, uint32_t fontType, void* param);
int EnumFontFamiliesExA(const LOGFONTA& logFont, FONTENUMPROCA proc, void* param);

// One entry of the substitution table: a face name (UTF-8) and the families that stand in
// for it, in order of preference, ending with null.
struct FontSubstitution {
    const char* faceName;
    const char* families[4];
};
const FontSubstitution* GetFontSubstitutions(size_t* count);
// The installed family (UTF-8) a face name (UTF-8) is drawn with: the family itself when
// installed, else the first installed family the table names, else fontconfig's best
// Japanese sans-serif. Empty when no font is installed.
std::string ResolveFontFamily(const std::string& faceUtf8);

}  // namespace platform
