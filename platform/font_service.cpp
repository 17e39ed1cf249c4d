/*
 * Creates fonts from a LOGFONTA description and answers metrics, widths and glyph bitmaps for
 * them, using fontconfig to find a face file and FreeType to load and render it. A requested name
 * is turned into an installed family, the family into a file and face index, and fonts that land
 * on the same file and index share one counted FT_Face while each keeps an FT_Size of its own. One
 * FontService holds the library handle, the shared faces, the glyph cache and the mutex that
 * guards them. The public functions that reach this shared state take the mutex, and the helpers
 * below them expect it to be held already. Drawing and measuring both go through LoadGlyph, which
 * makes the font's own size current before it loads, and their results are kept per font until
 * DeleteFont.
 */
#include "platform/font_service.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/codepage.h"
#include "platform/glyph_cache.h"

namespace platform {
namespace {

// The Japanese face names of the original platform and the families drawn in their place:
// the IPA families first (fixed-pitch for the fixed-pitch faces, proportional for the
// others), then Noto CJK.
const FontSubstitution kSubstitutions[] = {
    {"ＭＳ ゴシック", {"IPAGothic", "Noto Sans Mono CJK JP", "Noto Sans CJK JP", nullptr}},
    {"MS Gothic", {"IPAGothic", "Noto Sans Mono CJK JP", "Noto Sans CJK JP", nullptr}},
    {"ＭＳ Ｐゴシック", {"IPAPGothic", "Noto Sans CJK JP", nullptr, nullptr}},
    {"MS PGothic", {"IPAPGothic", "Noto Sans CJK JP", nullptr, nullptr}},
    {"MS UI Gothic", {"IPAPGothic", "Noto Sans CJK JP", nullptr, nullptr}},
    {"ＭＳ 明朝", {"IPAMincho", "Noto Serif CJK JP", nullptr, nullptr}},
    {"MS Mincho", {"IPAMincho", "Noto Serif CJK JP", nullptr, nullptr}},
    {"ＭＳ Ｐ明朝", {"IPAPMincho", "Noto Serif CJK JP", nullptr, nullptr}},
    {"MS PMincho", {"IPAPMincho", "Noto Serif CJK JP", nullptr, nullptr}},
    {"メイリオ", {"IPAPGothic", "Noto Sans CJK JP", nullptr, nullptr}},
    {"Meiryo", {"IPAPGothic", "Noto Sans CJK JP", nullptr, nullptr}},
    {"Meiryo UI", {"IPAPGothic", "Noto Sans CJK JP", nullptr, nullptr}},
};

// The height a description with height 0 gets, as a cell height.
constexpr int32_t kDefaultCellHeight = 16;
// Largest glyph bitmap side the service renders.
constexpr int32_t kMaxGlyphSide = 4096;
// Weights from here on are drawn bold.
constexpr int32_t kBoldWeight = 600;
constexpr uint8_t SHIFTJIS_CHARSET = 128;
constexpr uint8_t ANSI_CHARSET = 0;

// Folds only the letters A to Z. The bytes of a multi-byte UTF-8 character are 0x80 or higher, so
// Japanese names must match byte for byte.
bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Gives the key of the installed-family table. It folds the same letters as EqualNoCase, so two
// spellings which that function calls equal share one entry.
std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// A loaded face file, shared by every font made from it.
struct FaceEntry {
    FT_Face face = nullptr;
    // Number of fonts that hold this face. AcquireFace raises it, and ReleaseFace closes the face
    // when it falls to 0.
    int users = 0;
};

// Where a family's face lies and what it lacks of the request.
struct FaceChoice {
    // The name that was asked for, not the one fontconfig's match carries.
    std::string family;
    std::string file;
    // Position of the face inside its file, since one collection file can hold several faces.
    int index = 0;
    bool outline = false;
    bool japanese = false;
};

}  // namespace

// What an HFONT points at. It has no destructor of its own that frees the FreeType objects, so a
// font that was handed out must end in DeleteFont and not in a plain delete.
class Font {
  public:
    // Points into the service's face map, whose nodes do not move when other faces come and go.
    FaceEntry* entry = nullptr;
    std::string faceKey;
    // This font's own size on a face it may share. It has to be activated before each load or size
    // change, or the size of another font would be used.
    FT_Size size = nullptr;
    bool embolden = false;
    bool oblique = false;
    std::string family;
    // Filled once by SizeFont before the handle is returned and only read afterwards.
    TEXTMETRIC metrics{};
    // Rounded advances in pixels by Unicode code. A glyph that could not be loaded is kept here as
    // 0.
    std::unordered_map<uint32_t, int32_t> advances;
    // The font's key in the glyph cache, given once per process.
    uint64_t serial = 0;
};

namespace {

class FontService {
  public:
    static FontService& Instance() {
        static FontService service;
        return service;
    }

    // Also protects the fonts' advance tables and the glyph slots of the shared faces. It is not
    // recursive, so code that holds it must not call the public functions that lock it.
    std::mutex mutex;
    // Glyph bitmaps and ABC widths of the live fonts, under the mutex.
    GlyphCache glyphs;
    // Raised before use, so the first font gets 1. Numbers are not reused, which keeps a new font
    // apart from a deleted one even if it lies at the same address.
    uint64_t fontSerial = 0;

    // Starts both libraries at the first call that needs them. A failure is remembered, so later
    // calls answer false without trying again.
    bool Ready() {
        if (!library_ && !failed_) {
            if (FT_Init_FreeType(&library_) != 0 || !FcInit()) {
                library_ = nullptr;
                failed_ = true;
            }
        }
        return library_ != nullptr;
    }

    // True when fontconfig knows a family of exactly that name (ASCII case aside).
    bool FamilyInstalled(const std::string& family, bool* outline = nullptr) {
        // Answers are kept as long as the service lives, misses included. A family installed after
        // it was first asked for is therefore not noticed.
        auto cached = installed_.find(LowerAscii(family));
        if (cached == installed_.end()) {
            int state = 0;  // 0 missing, 1 raster only, 2 outline
            FcPattern* pattern = FcPatternCreate();
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
            FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_OUTLINE, nullptr);
            FcFontSet* set = FcFontList(nullptr, pattern, objects);
            if (set) {
                for (int i = 0; i < set->nfont; ++i) {
                    // The listing is checked again by name, so that only a font really carrying
                    // this name counts.
                    if (!HasFamily(set->fonts[i], family)) continue;
                    FcBool isOutline = FcFalse;
                    FcPatternGetBool(set->fonts[i], FC_OUTLINE, 0, &isOutline);
                    // The best font found decides: one outline font among raster ones makes the
                    // family an outline family.
                    state = std::max(state, isOutline ? 2 : 1);
                }
                FcFontSetDestroy(set);
            }
            FcObjectSetDestroy(objects);
            FcPatternDestroy(pattern);
            cached = installed_.emplace(LowerAscii(family), state).first;
        }
        if (outline) *outline = cached->second == 2;
        return cached->second != 0;
    }

    // Tries the name itself, then the substitutes in table order, then fontconfig's own choice.
    // For example, "MS Gothic" when neither it nor IPAGothic is installed gives "Noto Sans Mono
    // CJK JP" if that is present. An empty request starts from the default face name and goes
    // through the same steps. The result is empty only when fontconfig offers no named match
    // either.
    std::string Resolve(const std::string& requested) {
        std::string face = requested.empty() ? std::string(kDefaultFontFaceUtf8) : requested;
        if (FamilyInstalled(face)) return face;
        for (const FontSubstitution& s : kSubstitutions) {
            if (!EqualNoCase(face, s.faceName)) continue;
            for (const char* family : s.families)
                if (family && FamilyInstalled(family)) return family;
        }
        // Anything else: fontconfig's choice of a Japanese sans-serif face.
        std::string best;
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
        FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
        // FcFontMatch expects a pattern that has been through both substitution steps: the
        // configuration's rules first, then defaults for whatever is still unset.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        if (match) {
            FcChar8* name = nullptr;
            // The name belongs to the match, so it is copied into best before the match is
            // destroyed.
            if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
                best = reinterpret_cast<const char*>(name);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        return best;
    }

    // Finds the file for a family in the wanted style. FcFontMatch returns the nearest font rather
    // than an exact one, so a bold request may yield a regular face, and CreateFontIndirectA makes
    // up the difference. A wrong family would not be noticed here either, which is why callers
    // pass names they got from fontconfig or found installed.
    bool Choose(const std::string& family, bool bold, bool italic, FaceChoice& choice) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcPatternDestroy(pattern);
        if (!match) return false;
        FcChar8* file = nullptr;
        // A match without a file cannot be opened by FreeType, so it counts as no match.
        bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
        if (ok) {
            choice.family = family;
            choice.file = reinterpret_cast<const char*>(file);
            int value = 0;
            choice.index = FcPatternGetInteger(match, FC_INDEX, 0, &value) == FcResultMatch ? value : 0;
            FcBool isOutline = FcFalse;
            FcPatternGetBool(match, FC_OUTLINE, 0, &isOutline);
            choice.outline = isOutline;
            FcLangSet* langs = nullptr;
            // The language set is looked at only when it was read, as langs is still null
            // otherwise.
            choice.japanese = FcPatternGetLangSet(match, FC_LANG, 0, &langs) == FcResultMatch &&
                              FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
        }
        FcPatternDestroy(match);
        return ok;
    }

    // Returns the shared face for the key, opening it at first use, and counts the caller as a
    // user. Each successful call needs one ReleaseFace with the same key.
    FaceEntry* AcquireFace(const std::string& key, const FaceChoice& choice) {
        FaceEntry& entry = faces_[key];
        if (!entry.face) {
            if (FT_New_Face(library_, choice.file.c_str(), choice.index, &entry.face) != 0 ||
                !FT_IS_SCALABLE(entry.face)) {
                // The lookup above has already added an entry. It is removed again on failure,
                // after closing a face that opened but is not scalable, so the map keeps no entry
                // without a face.
                if (entry.face) FT_Done_Face(entry.face);
                faces_.erase(key);
                return nullptr;
            }
        }
        ++entry.users;
        return &entry;
    }

    void ReleaseFace(const std::string& key) {
        auto it = faces_.find(key);
        if (it == faces_.end()) return;
        // Closing the face also ends the sizes made on it, so a font must give up its own size
        // before the last release.
        if (--it->second.users == 0) {
            FT_Done_Face(it->second.face);
            faces_.erase(it);
        }
    }

    // A font may list several family names, for instance a Japanese and an English one, so they
    // are tried in turn until fontconfig has no more.
    static bool HasFamily(FcPattern* font, const std::string& family) {
        FcChar8* name = nullptr;
        for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &name) == FcResultMatch; ++n)
            if (name && EqualNoCase(reinterpret_cast<const char*>(name), family)) return true;
        return false;
    }

  private:
    FontService() = default;
    FT_Library library_ = nullptr;
    bool failed_ = false;
    // Keyed by file name, "#" and face index. Fonts keep pointers to the entries, so the container
    // must be one that leaves its elements in place.
    std::map<std::string, FaceEntry> faces_;
    // Keyed by the name in ASCII lower case: 0 missing, 1 raster only, 2 outline.
    std::unordered_map<std::string, int> installed_;
};

// Rounds halves up for numerators of 0 or more: 7 / 2 becomes (7 + 1) / 2 = 4. A denominator of 0
// or less gives 0 instead of a division fault.
int32_t RoundDiv(int64_t numerator, int64_t denominator) {
    if (denominator <= 0) return 0;
    return static_cast<int32_t>((numerator + denominator / 2) / denominator);
}

std::string FaceNameUtf8(const LOGFONTA& logFont) {
    // A name that fills the whole field has no terminating zero, so the length is bounded by the
    // field.
    size_t length = strnlen(logFont.lfFaceName, sizeof(logFont.lfFaceName));
    std::string utf8;
    // A name that is no valid CP932 names no family; it falls to the default face.
    if (!Cp932ToUtf8(std::string_view(logFont.lfFaceName, length), utf8)) utf8.clear();
    return utf8;
}

// Sets the font's size on its face and fills its metrics. Called with the lock held.
void SizeFont(Font* font, const LOGFONTA& logFont) {
    FT_Face face = font->entry->face;
    // Never 0, because it is used as a divisor below.
    const int64_t unitsPerEm = face->units_per_EM ? face->units_per_EM : 1000;
    // FreeType gives the descender as a negative number below the baseline. Here it is turned into
    // a positive depth.
    int64_t ascender = face->ascender, descender = -face->descender, averageWidth = 0;
    if (const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
        // The OS/2 table's Windows ascent and descent define the cell when they are present. If
        // both are 0, the face's general values stay.
        if (os2->usWinAscent + os2->usWinDescent > 0) {
            ascender = os2->usWinAscent;
            descender = os2->usWinDescent;
        }
        averageWidth = os2->xAvgCharWidth;
    }
    // Without usable values the em is split 7 to 1, so 1000 units give 875 above and 125 below.
    // This also keeps cellUnits above 0 for the division that follows.
    if (ascender + descender <= 0) {
        ascender = unitsPerEm * 7 / 8;
        descender = unitsPerEm - ascender;
    }
    const int64_t cellUnits = ascender + descender;

    // The em height in 1/64 pixel, from a cell height or a character height.
    int32_t height = std::clamp(logFont.lfHeight, -kMaxFontHeight, kMaxFontHeight);
    if (height == 0) height = kDefaultCellHeight;
    // A positive height covers ascent plus descent, a negative one the em alone. With 1000 units
    // per em, ascent 1000 and descent 250, height 20 gives 20 * 64 * 1000 / 1250 = 1024, an em of
    // 16 pixels, while height -20 gives 1280, an em of 20 pixels.
    int64_t emY = height > 0 ? int64_t(height) * 64 * unitsPerEm / cellUnits : int64_t(-height) * 64;
    emY = std::max<int64_t>(emY, 64);
    int64_t emX = emY;
    if (logFont.lfWidth > 0 && averageWidth > 0) {
        // The average width asked for, against the face's own at this height.
        int64_t width = std::min(logFont.lfWidth, kMaxFontHeight);
        // Stretches the glyphs horizontally only. Width 8 with an average of 500 units in a
        // 1000-unit em gives 8 * 64 * 1000 / 500 = 1024, or 16 pixels. The result stays between
        // one pixel and the largest font height.
        emX = std::clamp<int64_t>(width * 64 * unitsPerEm / averageWidth, 64, int64_t(kMaxFontHeight) * 64);
    }
    // FT_Set_Char_Size changes whichever size is active on the face. Without this call it would
    // resize another font that shares the face.
    FT_Activate_Size(font->size);
    // At 72 dots per inch a point is a pixel, so the em values in 1/64 pixel can be passed as they
    // are.
    FT_Set_Char_Size(face, emX, emY, 72, 72);

    TEXTMETRIC& m = font->metrics;
    m.tmAscent = RoundDiv(ascender * emY, unitsPerEm * 64);
    // A cell height is reported exactly as asked, with the descent taking what the rounded ascent
    // leaves: height 20 and ascent 16 give descent 4. For a character height both parts are
    // rounded separately and added, so -20 in the example above gives 20 + 5 = 25.
    if (height > 0) {
        m.tmHeight = height;
        m.tmDescent = std::max(0, height - m.tmAscent);
    } else {
        m.tmDescent = RoundDiv(descender * emY, unitsPerEm * 64);
        m.tmHeight = m.tmAscent + m.tmDescent;
    }
    // The part of the cell beyond the em: 20 - 16 = 4 in the cell height example, 25 - 20 = 5 in
    // the other.
    m.tmInternalLeading = std::max(0, m.tmHeight - RoundDiv(emY, 64));
    m.tmExternalLeading = 0;
    // Without an average width in the face, half the em is used: 1024 / 128 = 8 pixels.
    m.tmAveCharWidth = averageWidth > 0 ? RoundDiv(averageWidth * emX, unitsPerEm * 64) : RoundDiv(emX, 128);
    m.tmMaxCharWidth = RoundDiv(int64_t(face->bbox.xMax - face->bbox.xMin) * emX, unitsPerEm * 64);
    m.tmWeight = logFont.lfWeight > 0 ? logFont.lfWeight : 400;
    m.tmItalic = logFont.lfItalic ? 1 : 0;
}

// Loads the glyph of a Unicode code into the face's slot, with the synthetic bold and
// slant the font needs. Called with the lock held; false when it cannot be loaded.
bool LoadGlyph(Font* font, uint32_t code) {
    FT_Face face = font->entry->face;
    // The face may have been left at the size of another font. The glyph slot is shared in the
    // same way, so callers must read it before the next load on this face.
    FT_Activate_Size(font->size);
    // A code the face does not have gives index 0, the face's missing-glyph shape. That still
    // loads, so it is not reported as a failure.
    FT_UInt index = FT_Get_Char_Index(face, code);
    // Embedded bitmaps are refused because the slant and the emboldening work on outlines here,
    // and the measuring reads the outline as well.
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL) != 0) return false;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    if (font->oblique) FT_GlyphSlot_Oblique(face->glyph);
    if (font->embolden) FT_GlyphSlot_Embolden(face->glyph);
    return true;
}

int32_t AdvanceOf(Font* font, uint32_t code) {
    auto it = font->advances.find(code);
    if (it != font->advances.end()) return it->second;
    // The advance is in 1/64 pixel and is rounded to the nearest pixel: 680 is 10.6 pixels, and
    // (680 + 32) >> 6 gives 11.
    int32_t advance = LoadGlyph(font, code) ? int32_t((font->entry->face->glyph->advance.x + 32) >> 6) : 0;
    font->advances.emplace(code, advance);
    return advance;
}

// The cache's kind of an ABC width entry (the bitmap entries are kept under their format).
constexpr uint32_t kAbcWidthsKind = 0x10000;

// Renders the glyph of a Unicode code in the format: the bitmap, rows padded as the format
// says, and its metrics. Called with the lock held.
CachedGlyph Rasterize(Font* font, uint32_t code, uint32_t format) {
    CachedGlyph glyph;
    // Stays in place at the early returns below that mean failure. A result of 0 means something
    // else: a valid glyph with no pixels.
    glyph.result = GDI_ERROR;
    if (!LoadGlyph(font, code)) return glyph;
    FT_GlyphSlot slot = font->entry->face->glyph;
    const int32_t advance = int32_t((slot->advance.x + 32) >> 6);
    // Used for glyphs without pixels, such as a space: a 1 x 1 box and the real advance, so that
    // text still moves on.
    const GLYPHMETRICS blank = {1, 1, 0, 0, int16_t(advance), 0};
    if (slot->outline.n_contours == 0) {
        glyph.metrics = blank;
        glyph.result = 0;
        return glyph;
    }
    if (FT_Render_Glyph(slot, format == GGO_BITMAP ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    const int32_t width = int32_t(bitmap.width), rows = int32_t(bitmap.rows);
    if (width > kMaxGlyphSide || rows > kMaxGlyphSide) return glyph;
    // An outline can also render to nothing. It is then treated like a space and not as an error.
    if (width == 0 || rows == 0) {
        glyph.metrics = blank;
        glyph.result = 0;
        return glyph;
    }
    glyph.metrics = {uint32_t(width), uint32_t(rows), slot->bitmap_left, slot->bitmap_top, int16_t(advance), 0};
    // Rows are padded to 4 bytes in both formats, with 8 pixels to the byte in the bitmap format
    // and one in the gray format. A width of 33 gives (33 + 31) / 32 * 4 = 8 bytes or (33 + 3) &
    // ~3 = 36 bytes.
    const uint32_t pitch = format == GGO_BITMAP ? uint32_t((width + 31) / 32 * 4) : uint32_t((width + 3) & ~3);
    glyph.result = pitch * uint32_t(rows);
    // Zero filling leaves the padding bytes at the row ends defined.
    glyph.bits.assign(glyph.result, 0);
    for (int32_t y = 0; y < rows; ++y) {
        // Rows are stored top first whatever the sign of the source pitch. With 5 rows and a pitch
        // of -8, row 0 is read at (0 - 5 + 1) * -8 = 32 and row 4 at 0.
        const uint8_t* row = bitmap.buffer + (bitmap.pitch >= 0 ? int64_t(y) : int64_t(y - rows + 1)) * bitmap.pitch;
        uint8_t* target = glyph.bits.data() + size_t(y) * pitch;
        // One-bit rows are copied as they are, without the source's own padding. Gray pixels are
        // rescaled, so 255 becomes 64 and 128 becomes 32.
        if (format == GGO_BITMAP) {
            std::memcpy(target, row, size_t((width + 7) / 8));
        } else {
            // 256 levels to the 65 of the gray format, rounded.
            for (int32_t x = 0; x < width; ++x) target[x] = uint8_t((row[x] * 64 + 127) / 255);
        }
    }
    return glyph;
}

// A glyph is rendered once per font and format; both calls of a size query and the copy that
// follows it, and every later text with the glyph, are answered from the cache.
uint32_t RenderGlyph(Font* font, uint32_t code, uint32_t format, GLYPHMETRICS* metrics, uint32_t bufferSize,
                     void* buffer) {
    // Checked before the font's serial is used. Formats other than these two are refused, which
    // also keeps them from meeting the cache kind used for ABC widths.
    if (!font || !metrics || (format != GGO_BITMAP && format != GGO_GRAY8_BITMAP)) return GDI_ERROR;
    GlyphCache& cache = FontService::Instance().glyphs;
    // Declared outside the block because glyph may point at it until the copy at the end.
    CachedGlyph made;
    const CachedGlyph* glyph = cache.Find(font->serial, code, format);
    if (!glyph) {
        made = Rasterize(font, code, format);
        glyph = cache.Store(font->serial, code, format, std::move(made));
        // When the cache hands back no entry, the answer comes from the local glyph. This relies
        // on Store leaving its argument untouched when it returns null.
        if (!glyph) glyph = &made;
    }
    if (glyph->result == GDI_ERROR) return GDI_ERROR;
    *metrics = glyph->metrics;
    // A null buffer makes this a size query: the caller gets the byte count and the metrics. A
    // glyph without pixels answers 0 whether or not a buffer is given.
    if (glyph->result == 0 || !buffer) return glyph->result;
    // The metrics have already been written at this point, even though the call fails.
    if (bufferSize < glyph->result) return GDI_ERROR;
    std::memcpy(buffer, glyph->bits.data(), glyph->result);
    return glyph->result;
}

// The ABC widths of a Unicode code. Called with the lock held.
ABC MeasureAbc(Font* font, uint32_t code) {
    ABC abc = {0, 0, 0};
    if (!LoadGlyph(font, code)) return abc;
    FT_GlyphSlot slot = font->entry->face->glyph;
    const int32_t advance = int32_t((slot->advance.x + 32) >> 6);
    if (slot->outline.n_contours == 0) {
        // A glyph without an outline puts its whole advance into C, so A + B + C still equals the
        // advance.
        abc.abcC = advance;
        return abc;
    }
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    // The box is widened to whole pixels, left edge down and right edge up. xMin 70 and xMax 650
    // give 1 and 11, so A is 1 and B is 10, and an advance of 12 leaves C = 1.
    const int32_t left = int32_t(box.xMin >> 6), right = int32_t((box.xMax + 63) >> 6);
    abc.abcA = left;
    abc.abcB = uint32_t(std::max(0, right - left));
    // C is whatever remains, so the three add up to the advance. It is negative when the glyph
    // reaches beyond its advance.
    abc.abcC = advance - left - int32_t(abc.abcB);
    return abc;
}

// The Unicode code of a system code page code (lead byte x 256 + trail byte).
uint32_t UnicodeOfAnsi(uint32_t code) {
    char bytes[2];
    size_t length = 0;
    // Codes up to 0xFF are a single byte. Larger ones are split with the lead byte first: 0x82A0
    // becomes 82 A0, which is U+3042.
    if (code > 0xFF) bytes[length++] = char((code >> 8) & 0xFF);
    bytes[length++] = char(code & 0xFF);
    char16_t units[2];
    size_t count = Cp932ToUtf16(bytes, length, units);
    // Anything that does not convert to exactly one UTF-16 unit is replaced, so the caller still
    // gets a code it can look up.
    return count == 1 ? units[0] : kCp932ReplacementUnit;
}

using CodeMap = uint32_t (*)(uint32_t);
// The map of the W functions, whose codes are Unicode already.
uint32_t SameCode(uint32_t code) { return code; }

bool CharWidths(HFONT font, uint32_t first, uint32_t last, int32_t* widths, CodeMap map) {
    // The order of the tests matters: last - first is unsigned and would wrap if last were
    // smaller. The caller's array needs last - first + 1 entries, so 0x20 to 0x7E fills 95.
    if (!font || !widths || last < first || last - first >= 0x10000) return false;
    std::lock_guard<std::mutex> lock(FontService::Instance().mutex);
    for (uint32_t code = first; code <= last; ++code) widths[code - first] = AdvanceOf(font, map(code));
    return true;
}

bool CharABCWidths(HFONT font, uint32_t first, uint32_t last, ABC* widths, CodeMap map) {
    if (!font || !widths || last < first || last - first >= 0x10000) return false;
    FontService& service = FontService::Instance();
    std::lock_guard<std::mutex> lock(service.mutex);
    for (uint32_t code = first; code <= last; ++code) {
        const uint32_t unicode = map(code);
        if (const CachedGlyph* kept = service.glyphs.Find(font->serial, unicode, kAbcWidthsKind)) {
            widths[code - first] = kept->abc;
            continue;
        }
        CachedGlyph measured;
        // The caller's entry is written before the value is moved on, so the answer does not
        // depend on the cache keeping it.
        measured.abc = widths[code - first] = MeasureAbc(font, unicode);
        service.glyphs.Store(font->serial, unicode, kAbcWidthsKind, std::move(measured));
    }
    return true;
}

}  // namespace

// Returns null when the libraries do not start, no family or file is found, or the face cannot be
// opened or sized. The caller owns the result and gives it back through DeleteFont.
HFONT CreateFontIndirectA(const LOGFONTA& logFont) {
    FontService& service = FontService::Instance();
    std::lock_guard<std::mutex> lock(service.mutex);
    if (!service.Ready()) return nullptr;
    const std::string family = service.Resolve(FaceNameUtf8(logFont));
    if (family.empty()) return nullptr;
    const bool bold = logFont.lfWeight >= kBoldWeight, italic = logFont.lfItalic != 0;
    FaceChoice choice;
    if (!service.Choose(family, bold, italic, choice)) return nullptr;
    // The index belongs to the key because two faces of one collection file must not share an
    // entry.
    const std::string key = choice.file + "#" + std::to_string(choice.index);
    // The font and its names are made before the face is taken: memory that runs out there
    // leaves nothing behind.
    auto font = std::make_unique<Font>();
    font->faceKey = key;
    font->family = choice.family;
    FaceEntry* entry = service.AcquireFace(key, choice);
    if (!entry) return nullptr;
    font->serial = ++service.fontSerial;
    font->entry = entry;
    // What the face itself lacks of the request is made up when glyphs are loaded.
    font->embolden = bold && !(entry->face->style_flags & FT_STYLE_FLAG_BOLD);
    font->oblique = italic && !(entry->face->style_flags & FT_STYLE_FLAG_ITALIC);
    if (FT_New_Size(entry->face, &font->size) != 0) {
        // The face was counted for this font above and has to be given back by hand. The
        // unique_ptr frees only the Font itself.
        service.ReleaseFace(key);
        return nullptr;
    }
    SizeFont(font.get(), logFont);
    return font.release();
}

// Accepts null. The size goes before the face is released, because that release may close the face
// and the size with it.
void DeleteFont(HFONT font) {
    if (!font) return;
    FontService& service = FontService::Instance();
    std::lock_guard<std::mutex> lock(service.mutex);
    // Drops the glyphs kept under this serial. No later font gets the same number, so nothing
    // could find them again.
    service.glyphs.Forget(font->serial);
    FT_Done_Size(font->size);
    service.ReleaseFace(font->faceKey);
    delete font;
}

// Needs no lock, as the metrics do not change once the font has been handed out.
bool GetTextMetricsA(HFONT font, TEXTMETRIC* metrics) {
    if (!font || !metrics) return false;
    *metrics = font->metrics;
    return true;
}

uint32_t GetGlyphOutlineW(HFONT font, uint32_t code, uint32_t format, GLYPHMETRICS* metrics, uint32_t bufferSize,
                          void* buffer) {
    // Held through the copy into the caller's buffer, because the glyph being copied may lie in
    // the shared cache.
    std::lock_guard<std::mutex> lock(FontService::Instance().mutex);
    return RenderGlyph(font, code, format, metrics, bufferSize, buffer);
}

uint32_t GetGlyphOutlineA(HFONT font, uint32_t code, uint32_t format, GLYPHMETRICS* metrics, uint32_t bufferSize,
                          void* buffer) {
    // The code is converted before the lock is taken, and from there both variants are the same.
    return GetGlyphOutlineW(font, UnicodeOfAnsi(code), format, metrics, bufferSize, buffer);
}

bool GetCharWidthW(HFONT font, uint32_t first, uint32_t last, int32_t* widths) {
    return CharWidths(font, first, last, widths, SameCode);
}
bool GetCharWidthA(HFONT font, uint32_t first, uint32_t last, int32_t* widths) {
    return CharWidths(font, first, last, widths, UnicodeOfAnsi);
}
bool GetCharABCWidthsW(HFONT font, uint32_t first, uint32_t last, ABC* widths) {
    return CharABCWidths(font, first, last, widths, SameCode);
}
bool GetCharABCWidthsA(HFONT font, uint32_t first, uint32_t last, ABC* widths) {
    return CharABCWidths(font, first, last, widths, UnicodeOfAnsi);
}

// Gives the family that was resolved, so a font made through a substitution reports the substitute
// and not the face name requested.
std::string GetFontFamilyName(HFONT font) { return font ? font->family : std::string(); }

// Works in two steps: it collects the names under the lock, then calls proc for each without it.
// An empty face name lists the installed families and the usable substitutions, any other name at
// most one entry.
int EnumFontFamiliesExA(const LOGFONTA& logFont, FONTENUMPROCA proc, void* param) {
    if (!proc) return 1;
    struct Found {
        std::string name;  // UTF-8, as it is reported
        bool outline;
        bool japanese;
    };
    std::vector<Found> found;
    const std::string face = FaceNameUtf8(logFont);
    {
        FontService& service = FontService::Instance();
        std::lock_guard<std::mutex> lock(service.mutex);
        if (!service.Ready()) return 1;
        // The reported name and the family looked up differ for a substitution: the caller sees
        // the requested face name with the properties of the family drawn for it.
        auto report = [&](const std::string& name, const std::string& family) {
            FaceChoice choice;
            if (!service.Choose(family, false, false, choice)) return;
            found.push_back({name, choice.outline, choice.japanese});
        };
        if (!face.empty()) {
            bool outline = false;
            if (service.FamilyInstalled(face, &outline)) {
                report(face, face);
            } else {
                for (const FontSubstitution& s : kSubstitutions) {
                    if (!EqualNoCase(face, s.faceName)) continue;
                    for (const char* family : s.families) {
                        if (family && service.FamilyInstalled(family)) {
                            report(face, family);
                            break;
                        }
                    }
                    break;
                }
            }
        } else {
            FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
            FcPattern* pattern = FcPatternCreate();
            FcFontSet* set = FcFontList(nullptr, pattern, objects);
            std::vector<std::string> families;
            if (set) {
                for (int i = 0; i < set->nfont; ++i) {
                    FcChar8* name = nullptr;
                    // Only the first name of each font is listed, so a font with names in several
                    // languages appears once.
                    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch && name)
                        families.emplace_back(reinterpret_cast<const char*>(name));
                }
                FcFontSetDestroy(set);
            }
            FcPatternDestroy(pattern);
            FcObjectSetDestroy(objects);
            // Fontconfig may list a family once for each of its fonts. Sorting brings equal names
            // together, which std::unique needs in order to drop them.
            std::sort(families.begin(), families.end());
            families.erase(std::unique(families.begin(), families.end()), families.end());
            for (const std::string& family : families) report(family, family);
            for (const FontSubstitution& s : kSubstitutions) {
                // A face name that is really installed is not offered a second time as a
                // substitution.
                if (service.FamilyInstalled(s.faceName)) continue;
                for (const char* family : s.families) {
                    if (family && service.FamilyInstalled(family)) {
                        report(s.faceName, family);
                        break;
                    }
                }
            }
        }
    }
    // The lock has been released by now. CreateFontIndirectA and DeleteFont below take it
    // themselves, and proc is free to call font functions too.
    int answer = 1;
    for (const Found& f : found) {
        LOGFONTA description{};
        // Starts from the caller's description, so weight, italic and the other fields not set
        // below are passed on as requested.
        description = logFont;
        std::string cp932;
        // Names that CP932 cannot express are skipped, and so are names that would leave no room
        // for the terminating zero.
        if (!Utf8ToCp932(f.name, cp932) || cp932.size() >= sizeof(description.lfFaceName)) continue;
        std::memset(description.lfFaceName, 0, sizeof(description.lfFaceName));
        std::memcpy(description.lfFaceName, cp932.data(), cp932.size());
        description.lfCharSet = f.japanese ? SHIFTJIS_CHARSET : ANSI_CHARSET;
        description.lfHeight = kDefaultCellHeight;
        // Stays all zero when no font can be made for the description, and proc is called all the
        // same.
        TEXTMETRIC metrics{};
        if (HFONT font = CreateFontIndirectA(description)) {
            GetTextMetricsA(font, &metrics);
            DeleteFont(font);
        }
        answer = proc(&description, &metrics, f.outline ? TRUETYPE_FONTTYPE : RASTER_FONTTYPE, param);
        // A 0 from proc ends the enumeration and is returned. Otherwise the result is proc's last
        // answer, or 1 when it was not called.
        if (answer == 0) break;
    }
    return answer;
}

// The table is static and stays the service's own. A null count is accepted when only the table is
// wanted.
const FontSubstitution* GetFontSubstitutions(size_t* count) {
    if (count) *count = sizeof(kSubstitutions) / sizeof(kSubstitutions[0]);
    return kSubstitutions;
}

// Applies the same name resolution as CreateFontIndirectA without opening a face. The result is
// empty when the libraries did not start or nothing matched.
std::string ResolveFontFamily(const std::string& faceUtf8) {
    FontService& service = FontService::Instance();
    std::lock_guard<std::mutex> lock(service.mutex);
    if (!service.Ready()) return std::string();
    return service.Resolve(faceUtf8);
}

}  // namespace platform
