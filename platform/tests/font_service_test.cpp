// The font service on the installed IPA fonts: the substitution table, font metrics, glyphs
// of known characters in both bitmap formats, widths in both code forms, synthetic bold and
// slant, and family enumeration.
#include "platform/font_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"

namespace platform {
namespace {

// Builds a font request from a UTF-8 face name, which is converted because the ANSI structure
// holds CP932 bytes. A positive height asks for the cell height, a negative one for the character
// (em) height, and 0 for the default.
LOGFONTA Describe(const char* faceUtf8, int32_t height, int32_t weight = 0, bool italic = false) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic ? 1 : 0;
    lf.lfCharSet = DEFAULT_CHARSET;
    std::string cp932;
    EXPECT_TRUE(Utf8ToCp932(faceUtf8, cp932));
    // Copies at most 31 bytes; the structure was zeroed, so a NUL always follows the name. A
    // longer name is cut by bytes, possibly inside a two-byte character.
    std::memcpy(lf.lfFaceName, cp932.data(), std::min(cp932.size(), sizeof(lf.lfFaceName) - 1));
    return lf;
}

// Owns one font and deletes it at the end of the scope, also when an ASSERT leaves the test early.
// Do not copy it, since every copy would delete the same font.
struct FontHolder {
    explicit FontHolder(const LOGFONTA& lf) : font(CreateFontIndirectA(lf)) {}
    ~FontHolder() { DeleteFont(font); }
    HFONT font;
};

// A rendered glyph as one byte per pixel (0..64 for gray, 0 or 64 for one-bit).
struct Glyph {
    GLYPHMETRICS metrics{};
    // Stays GDI_ERROR when the size query is refused, so tests can tell that from a blank glyph,
    // whose size is 0.
    uint32_t size = GDI_ERROR;
    std::vector<uint8_t> pixels;  // blackBoxX x blackBoxY
    // Rows follow each other without padding. x and y must lie inside the black box, as nothing is
    // checked here.
    int At(uint32_t x, uint32_t y) const { return pixels[y * metrics.gmBlackBoxX + x]; }
    // Counts pixels that are at least half covered, which makes gray and one-bit glyphs
    // comparable.
    int Ink() const {
        int n = 0;
        for (uint8_t v : pixels) n += v >= 32;
        return n;
    }
};

// Asks twice, as the interface expects: without a buffer for the size, then with one of that size
// for the pixels. Both formats are unpacked to one byte per pixel on the same 0 to 64 scale.
Glyph Render(HFONT font, char16_t code, uint32_t format) {
    Glyph g;
    uint32_t needed = GetGlyphOutlineW(font, code, format, &g.metrics, 0, nullptr);
    if (needed == GDI_ERROR) return g;
    std::vector<uint8_t> raw(needed);
    g.size = GetGlyphOutlineW(font, code, format, &g.metrics, needed, raw.data());
    const uint32_t w = g.metrics.gmBlackBoxX, h = g.metrics.gmBlackBoxY;
    g.pixels.assign(size_t(w) * h, 0);
    // A blank glyph has no bytes to unpack; its black box stays filled with zeros.
    if (g.size == 0) return g;
    // Rows are padded to four bytes. A width of 33 takes 8 bytes per row in one-bit form and 36 in
    // gray.
    const uint32_t pitch = format == GGO_BITMAP ? (w + 31) / 32 * 4 : (w + 3) & ~3u;
    EXPECT_EQ(g.size, pitch * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* row = raw.data() + y * pitch;
            // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, shifted
            // right by 5. The bit times 64 matches full gray ink.
            g.pixels[y * w + x] = format == GGO_BITMAP ? ((row[x / 8] >> (7 - x % 8)) & 1) * 64 : row[x];
        }
    return g;
}

// Covers lookup regardless of letter case ("ms gothic"), installed names that stand for
// themselves, and the empty name, which gets the default family.
TEST(FontServiceTest, SubstitutionTableMapsTheJapaneseFaceNamesToIpaFamilies) {
    const struct {
        const char* face;
        const char* family;
    } cases[] = {
        {"ＭＳ ゴシック", "IPAGothic"}, {"ＭＳ Ｐゴシック", "IPAPGothic"}, {"ＭＳ 明朝", "IPAMincho"},
        {"ＭＳ Ｐ明朝", "IPAPMincho"},  {"MS UI Gothic", "IPAPGothic"},    {"メイリオ", "IPAPGothic"},
        {"ms gothic", "IPAGothic"},     {"IPAMincho", "IPAMincho"},        {"", "IPAPGothic"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveFontFamily(c.face), c.family) << c.face;
        // The same name again through a real font, this time as CP932 bytes; both ways must lead
        // to the same family.
        FontHolder f(Describe(c.face, 16));
        ASSERT_NE(f.font, nullptr) << c.face;
        EXPECT_EQ(GetFontFamilyName(f.font), c.family) << c.face;
    }
    // Every entry names an installed family first or at least one that stands in.
    size_t count = 0;
    const FontSubstitution* table = GetFontSubstitutions(&count);
    // Without this an empty table would pass the loop below unchecked.
    ASSERT_GT(count, 0u);
    for (size_t i = 0; i < count; ++i) EXPECT_FALSE(ResolveFontFamily(table[i].faceName).empty());
}

TEST(FontServiceTest, MissingOrBrokenFaceNamesStillGiveAFont) {
    FontHolder missing(Describe("No Such Face 123", 16));
    ASSERT_NE(missing.font, nullptr);
    // Which family stands in for an unknown name is left open; it only has to be one.
    EXPECT_FALSE(GetFontFamilyName(missing.font).empty());
    LOGFONTA broken = Describe("", 16);
    std::memcpy(broken.lfFaceName, "\x81\x20\xFF", 4);  // lead byte without trail: no valid CP932
    FontHolder b(broken);
    ASSERT_NE(b.font, nullptr);
    // A name that cannot be decoded is treated like an empty one.
    EXPECT_EQ(GetFontFamilyName(b.font), "IPAPGothic");
    // A name filling all 32 bytes without NUL is read up to its end.
    LOGFONTA full = Describe("", 16);
    std::memset(full.lfFaceName, 'A', sizeof(full.lfFaceName));
    FontHolder f(full);
    EXPECT_NE(f.font, nullptr);
}

// A height of 20 is the whole cell, ascent plus descent. A height of -20 is the em alone, so the
// cell may be taller, and the internal leading is exactly the difference.
TEST(FontServiceTest, HeightsGiveCellOrCharacterSizesAndAreCapped) {
    TEXTMETRIC m{};
    FontHolder cell(Describe("ＭＳ ゴシック", 20));
    ASSERT_TRUE(GetTextMetricsA(cell.font, &m));
    EXPECT_EQ(m.tmHeight, 20);
    EXPECT_EQ(m.tmAscent + m.tmDescent, 20);
    EXPECT_GT(m.tmAscent, m.tmDescent);
    FontHolder em(Describe("ＭＳ ゴシック", -20));
    ASSERT_TRUE(GetTextMetricsA(em.font, &m));
    EXPECT_GE(m.tmHeight, 20);
    EXPECT_EQ(m.tmInternalLeading, m.tmHeight - 20);
    FontHolder huge(Describe("ＭＳ ゴシック", 100000));
    ASSERT_TRUE(GetTextMetricsA(huge.font, &m));
    // The cap limits how large a glyph bitmap a request can cause.
    EXPECT_EQ(m.tmHeight, kMaxFontHeight);
    FontHolder defaulted(Describe("ＭＳ ゴシック", 0));
    ASSERT_TRUE(GetTextMetricsA(defaulted.font, &m));
    // Height 0 selects a default cell of 16 pixels.
    EXPECT_EQ(m.tmHeight, 16);
    EXPECT_FALSE(GetTextMetricsA(nullptr, &m));
}

TEST(FontServiceTest, GlyphOfOneLiesAcrossTheMiddleOfTheEmBox) {
    FontHolder f(Describe("ＭＳ ゴシック", -32));
    Glyph g = Render(f.font, u'一', GGO_GRAY8_BITMAP);
    ASSERT_NE(g.size, GDI_ERROR);
    // A wide, thin bar: most of the em wide, a few pixels high, about half the ascent up.
    EXPECT_GE(g.metrics.gmBlackBoxX, 24u);
    EXPECT_LE(g.metrics.gmBlackBoxY, 6u);
    // The origin's y is the distance from the baseline up to the top of the black box, so the bar
    // must start 8 to 20 pixels above the baseline.
    EXPECT_GE(g.metrics.gmptGlyphOriginY, 8);
    EXPECT_LE(g.metrics.gmptGlyphOriginY, 20);
    EXPECT_GE(g.metrics.gmptGlyphOriginX, 0);
    // The right edge of the ink stays within the 32-pixel em.
    EXPECT_LE(g.metrics.gmptGlyphOriginX + int(g.metrics.gmBlackBoxX), 32);
    EXPECT_EQ(g.metrics.gmCellIncX, 32);
}

TEST(FontServiceTest, GlyphOfMouthIsAHollowBoxWithAntialiasedLevels) {
    FontHolder f(Describe("ＭＳ ゴシック", -32));
    Glyph g = Render(f.font, u'口', GGO_GRAY8_BITMAP);
    ASSERT_NE(g.size, GDI_ERROR);
    const uint32_t w = g.metrics.gmBlackBoxX, h = g.metrics.gmBlackBoxY;
    ASSERT_GE(w, 16u);
    ASSERT_GE(h, 16u);
    EXPECT_EQ(g.At(w / 2, h / 2), 0);  // hollow
    int left = 0, top = 0;
    // Adds two neighbouring pixels because an outline edge may fall between them: 40 and 24
    // together still make one full pixel of ink. The best row counts, so gaps elsewhere in the
    // stroke do not matter.
    for (uint32_t y = 0; y < h; ++y) left = std::max(left, g.At(0, y) + g.At(1, y));
    for (uint32_t x = 0; x < w; ++x) top = std::max(top, g.At(x, 0) + g.At(x, 1));
    EXPECT_GE(left, 64);
    EXPECT_GE(top, 64);
    // Levels: 0..64, with full ink and some partial coverage.
    bool full = false, partial = false;
    for (uint8_t v : g.pixels) {
        EXPECT_LE(v, 64);
        full |= v == 64;
        partial |= v > 0 && v < 64;
    }
    EXPECT_TRUE(full);
    EXPECT_TRUE(partial);

    // The one-bit form covers about the same pixels.
    Glyph mono = Render(f.font, u'口', GGO_BITMAP);
    ASSERT_NE(mono.size, GDI_ERROR);
    // The one-bit form decides each pixel as on or off, so edge pixels may differ; a quarter of
    // the gray ink is allowed for that.
    EXPECT_NEAR(double(mono.Ink()), double(g.Ink()), g.Ink() * 0.25);
    for (uint8_t v : mono.pixels) EXPECT_TRUE(v == 0 || v == 64);
}

TEST(FontServiceTest, LatinGlyphWidthsAndBothCodeForms) {
    FontHolder f(Describe("ＭＳ ゴシック", -32));
    Glyph l = Render(f.font, u'L', GGO_GRAY8_BITMAP);
    ASSERT_NE(l.size, GDI_ERROR);
    const uint32_t w = l.metrics.gmBlackBoxX, h = l.metrics.gmBlackBoxY;
    EXPECT_GE(l.At(0, 0) + l.At(1, 0), 48);                  // stem at the top left
    EXPECT_GE(l.At(w - 2, h - 1) + l.At(w - 2, h - 2), 48);  // foot at the bottom right
    // Empty at the top right, which tells the L from a box or a mirrored shape.
    EXPECT_EQ(l.At(w - 1, 0), 0);
    // Stands on (this face: just above) the baseline.
    EXPECT_GE(l.metrics.gmptGlyphOriginY, int(h));
    EXPECT_LE(l.metrics.gmptGlyphOriginY, int(h) + 3);

    int32_t widths[3];
    ASSERT_TRUE(GetCharWidthW(f.font, u'A', u'C', widths));
    EXPECT_EQ(widths[0], 16);  // half width in the fixed-pitch face
    int32_t kana = 0, kanaA = 0;
    ASSERT_TRUE(GetCharWidthW(f.font, u'あ', u'あ', &kana));
    // The ANSI form takes a two-byte character as one number with the lead byte on top: 0x82A0 is
    // あ in CP932.
    ASSERT_TRUE(GetCharWidthA(f.font, 0x82A0, 0x82A0, &kanaA));
    EXPECT_EQ(kana, 32);
    EXPECT_EQ(kanaA, kana);
    GLYPHMETRICS a{}, w16{};
    ASSERT_NE(GetGlyphOutlineA(f.font, 0x82A0, GGO_GRAY8_BITMAP, &a, 0, nullptr), GDI_ERROR);
    ASSERT_NE(GetGlyphOutlineW(f.font, u'あ', GGO_GRAY8_BITMAP, &w16, 0, nullptr), GDI_ERROR);
    EXPECT_EQ(a.gmBlackBoxX, w16.gmBlackBoxX);
    EXPECT_EQ(a.gmptGlyphOriginY, w16.gmptGlyphOriginY);

    ABC abc{};
    ASSERT_TRUE(GetCharABCWidthsW(f.font, u'L', u'L', &abc));
    // A is the space left of the ink, B the ink's width and C the space right of it. A therefore
    // equals the glyph's x origin, and the three add up to the advance of 16.
    EXPECT_EQ(abc.abcA, l.metrics.gmptGlyphOriginX);
    EXPECT_EQ(abc.abcA + int32_t(abc.abcB) + abc.abcC, 16);
    // A range whose first code lies above its last is refused.
    EXPECT_FALSE(GetCharWidthW(f.font, 10, 5, widths));
}

TEST(FontServiceTest, BlankGlyphsAndRefusals) {
    FontHolder f(Describe("ＭＳ ゴシック", -32));
    GLYPHMETRICS m{};
    // A blank is a success with 0 bytes, not an error. Its black box is still 1 wide, and the
    // advance is the normal half width.
    EXPECT_EQ(GetGlyphOutlineW(f.font, u' ', GGO_GRAY8_BITMAP, &m, 0, nullptr), 0u);
    EXPECT_EQ(m.gmBlackBoxX, 1u);
    EXPECT_EQ(m.gmCellIncX, 16);
    // The ideographic space is just as blank but advances a full em.
    EXPECT_EQ(GetGlyphOutlineW(f.font, u'\u3000', GGO_BITMAP, &m, 0, nullptr), 0u);
    EXPECT_EQ(m.gmCellIncX, 32);
    uint8_t small[4];
    // Four bytes are too few for this glyph, and a short buffer is refused instead of being partly
    // filled.
    EXPECT_EQ(GetGlyphOutlineW(f.font, u'口', GGO_GRAY8_BITMAP, &m, sizeof(small), small), GDI_ERROR);
    // Format 2 is neither of the two bitmap formats.
    EXPECT_EQ(GetGlyphOutlineW(f.font, u'口', 2, &m, 0, nullptr), GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineW(nullptr, u'口', GGO_BITMAP, &m, 0, nullptr), GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineW(f.font, u'口', GGO_BITMAP, nullptr, 0, nullptr), GDI_ERROR);
}

// Glyphs are kept per font: asking again, in another size or bold in between, or from a new
// font made where a deleted one was, gives each font its own glyph and widths.
TEST(FontServiceTest, KeptGlyphsFollowTheirFontThroughSizesAndDeletion) {
    // All that is compared for one font: gray pixels with size and metrics, the one-bit pixels,
    // and the ABC widths.
    struct Answer {
        Glyph gray, mono;
        ABC abc{};
        bool operator==(const Answer& o) const {
            return gray.size == o.gray.size && gray.pixels == o.gray.pixels && mono.pixels == o.mono.pixels &&
                   std::memcmp(&gray.metrics, &o.gray.metrics, sizeof(GLYPHMETRICS)) == 0 && abc.abcA == o.abc.abcA &&
                   abc.abcB == o.abc.abcB && abc.abcC == o.abc.abcC;
        }
    };
    // Asks for both formats and the widths of one character, so a mix-up between kept forms would
    // show as well.
    auto ask = [](HFONT font) {
        Answer a;
        a.gray = Render(font, u'口', GGO_GRAY8_BITMAP);
        a.mono = Render(font, u'口', GGO_BITMAP);
        EXPECT_TRUE(GetCharABCWidthsW(font, u'口', u'口', &a.abc));
        return a;
    };
    // Neighbouring entries differ in one or two properties, first size, then weight, then face and
    // size, so a glyph kept under too few of them would go to the wrong font.
    const LOGFONTA kinds[] = {Describe("ＭＳ ゴシック", -32), Describe("ＭＳ ゴシック", -16),
                              Describe("ＭＳ ゴシック", -16, 700), Describe("ＭＳ 明朝", -24)};
    std::vector<Answer> first;
    for (const LOGFONTA& lf : kinds) {
        FontHolder f(lf);
        first.push_back(ask(f.font));
        // The second request on the same font must repeat the first answer exactly.
        EXPECT_TRUE(ask(f.font) == first.back());
    }
    // The kinds must really look different; if they did not, the rounds below would pass even with
    // mixed-up glyphs.
    EXPECT_NE(first[0].gray.metrics.gmBlackBoxX, first[1].gray.metrics.gmBlackBoxX);
    EXPECT_FALSE(first[1] == first[2]);
    // Fonts made and deleted one after another, often at the same address.
    for (int round = 0; round < 3; ++round)
        for (size_t k = 0; k < std::size(kinds); ++k) {
            // Deleted at the end of each pass, so the next font may get the same address. Anything
            // still kept under the old address would give the wrong answer here.
            FontHolder f(kinds[k]);
            EXPECT_TRUE(ask(f.font) == first[k]) << round << " " << k;
        }
}

// Threads making, using and deleting fonts of their own sizes at once each get their own glyphs.
TEST(FontServiceTest, ThreadsShareTheKeptGlyphsSafely) {
    constexpr int kThreads = 4;
    const char16_t codes[] = {u'口', u'A', u'g', u'あ'};
    // Rendered by this thread alone before the others start, as the reference for each size.
    std::vector<std::vector<Glyph>> expected(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // Heights -12, -16, -20 and -24, one for each thread, so a glyph handed to the wrong
        // thread differs in size.
        FontHolder f(Describe("ＭＳ ゴシック", -12 - 4 * t));
        for (char16_t code : codes) expected[size_t(t)].push_back(Render(f.font, code, GGO_GRAY8_BITMAP));
    }
    // Each thread writes only its own element and the totals are read after the joins, so the
    // counters need no lock.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Making and deleting the font in every round lets the threads' font creation, glyph
            // requests and deletion overlap.
            for (int round = 0; round < 20; ++round) {
                FontHolder f(Describe("ＭＳ ゴシック", -12 - 4 * t));
                for (size_t i = 0; i < std::size(codes); ++i) {
                    const Glyph g = Render(f.font, codes[i], GGO_GRAY8_BITMAP);
                    if (g.pixels != expected[size_t(t)][i].pixels || g.size != expected[size_t(t)][i].size)
                        ++mismatches[size_t(t)];
                }
            }
        });
    // Must come before the totals are read and before the captured vectors go out of scope.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[size_t(t)], 0) << t;
}

TEST(FontServiceTest, SyntheticBoldThickensAndItalicSlants) {
    FontHolder regular(Describe("ＭＳ ゴシック", -32));
    FontHolder bold(Describe("ＭＳ ゴシック", -32, 700));
    FontHolder italic(Describe("ＭＳ ゴシック", -32, 0, true));
    Glyph r = Render(regular.font, u'I', GGO_GRAY8_BITMAP);
    Glyph b = Render(bold.font, u'I', GGO_GRAY8_BITMAP);
    Glyph i = Render(italic.font, u'I', GGO_GRAY8_BITMAP);
    EXPECT_GT(b.Ink(), r.Ink());
    // The slanted stem's top lies right of its bottom.
    auto centre = [](const Glyph& g, uint32_t y) {
        double sum = 0, weight = 0;
        for (uint32_t x = 0; x < g.metrics.gmBlackBoxX; ++x) {
            sum += x * g.At(x, y);
            weight += g.At(x, y);
        }
        return weight > 0 ? sum / weight : 0;
    };
    const uint32_t h = i.metrics.gmBlackBoxY;
    // Rows count downwards, so h / 4 is the upper one. It must lie more than a pixel further
    // right, while the upright letter may differ by at most half a pixel.
    EXPECT_GT(centre(i, h / 4), centre(i, h * 3 / 4) + 1.0);
    EXPECT_NEAR(centre(r, h / 4), centre(r, h * 3 / 4), 0.5);
}

// Records the type of each family reported. Returning 1 asks for the next one.
int CountFamilies(const LOGFONTA*, const TEXTMETRIC* metrics, uint32_t fontType, void* param) {
    auto* found = static_cast<std::vector<uint32_t>*>(param);
    found->push_back(fontType);
    EXPECT_GT(metrics->tmHeight, 0);
    return 1;
}

TEST(FontServiceTest, EnumerationFindsInstalledAndSubstitutedFamiliesOnly) {
    const struct {
        const char* face;
        bool found;
    } cases[] = {{"ＭＳ Ｐゴシック", true}, {"IPAMincho", true}, {"IPA明朝", true}, {"No Such Face 123", false}};
    for (const auto& c : cases) {
        std::vector<uint32_t> found;
        EnumFontFamiliesExA(Describe(c.face, 0), CountFamilies, &found);
        // Exactly one call per known name; this also makes reading the first element below valid.
        ASSERT_EQ(found.size(), c.found ? 1u : 0u) << c.face;
        if (c.found) {
            EXPECT_EQ(found[0], TRUETYPE_FONTTYPE);
        }
    }
    // Every family, stopped after the first by the callback's answer.
    int calls = 0;
    // Captures nothing, so it can be passed as a plain function pointer; the counter comes in
    // through param. Its 0 ends the enumeration and becomes the enumeration's own result.
    auto first = [](const LOGFONTA*, const TEXTMETRIC*, uint32_t, void* param) {
        ++*static_cast<int*>(param);
        return 0;
    };
    EXPECT_EQ(EnumFontFamiliesExA(Describe("", 0), first, &calls), 0);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform
