// Text images: glyph sprites of known characters in the IPA Gothic face (box, ink, gray levels,
// placement), the gray table and outline quirks over scripted glyph functions, laid-out lines
// with kinsoku, hyphenation, forced characters and area limits, vertical writing, fitted
// lines, the system code page form, and a Japanese paragraph dumped as PNG.
#include "graphics/real_font_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "graphics/sprite_server.h"
#include "platform/codepage.h"
#include "platform/device_context.h"
#include "platform/system_text.h"

namespace {

std::u16string Utf16(const char* utf8) { return platform::Cp932ToUtf16(platform::SystemText(utf8)); }

struct Font {
    explicit Font(int32_t height, const char* face = "ＭＳ ゴシック") {
        platform::LOGFONTA lf{};
        lf.lfHeight = height;
        lf.lfCharSet = platform::DEFAULT_CHARSET;
        std::snprintf(lf.lfFaceName, sizeof(lf.lfFaceName), "%s", platform::SystemText(face));
        font = platform::CreateFontIndirectA(lf);
        platform::TEXTMETRIC tm{};
        platform::GetTextMetricsA(font, &tm);
        descent = tm.tmDescent;
    }
    ~Font() { platform::DeleteFont(font); }
    platform::HFONT font;
    int32_t descent = 0;
};

// A renderer over the 16-pixel fixed-pitch face (full width 16, half width 8).
struct Renderer : ERealFontImage {
    explicit Renderer(platform::HFONT font) {
        SetFont(font);
        SetArea(0x7FFF, 0x7FFF);
    }
    using ERealFontImage::SelectGlyphFunctions;
    // Glyph origins (x, y) in order.
    std::vector<std::pair<int32_t, int32_t>> Positions() const {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (int32_t i = 0; i < GetGlyphCount(); ++i) {
            int32_t x = 0, y = 0;
            GetGlyph(i)->GetPosition(&x, &y);
            out.emplace_back(x, y);
        }
        return out;
    }
    // The number of glyphs on each line, lines told apart by their y (or x) in pitch steps.
    std::map<int32_t, int> GlyphsPerLine(bool vertical = false) const {
        std::map<int32_t, int> lines;
        for (auto [x, y] : Positions()) ++lines[(vertical ? x : y) / GetLinePitch()];
        return lines;
    }
};

int Value(const ImageBuffer* image, int32_t x, int32_t y) { return int(GetImagePixel(image, x, y)); }

TEST(RealFontImageTest, GlyphSpriteOfMouthInIpaGothic) {
    Font f(-32);
    Renderer r(f.font);
    EXPECT_STREQ(r.GetClassName(), "ERealFontImage");
    r.SetLinePitch(40);
    r.SetPen(10, 20);
    r.SetColor(0x123456);
    r.SetTransparency(30);
    EXPECT_EQ(r.DrawText(u"口"), 1);
    ASSERT_EQ(r.GetGlyphCount(), 1);
    EXPECT_EQ(r.GetGlyph(1), nullptr);
    EXPECT_EQ(r.GetGlyph(-1), nullptr);
    EImageSprite* glyph = r.GetGlyph(0);
    const ImageBuffer* image = glyph->GetImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format, IMAGE_FORMAT_GRAY);
    EXPECT_EQ(image->bitsPerPixel, 8u);
    const int32_t w = image->width, h = image->height;
    EXPECT_GE(w, 20);
    EXPECT_GE(h, 20);
    EXPECT_LE(w, 32);
    // A hollow box with full ink on its sides and anti-aliased levels between.
    EXPECT_EQ(Value(image, w / 2, h / 2), 0);
    EXPECT_GE(std::max(Value(image, 0, h / 2), Value(image, 1, h / 2)), 200);
    EXPECT_GE(std::max(Value(image, w / 2, 0), Value(image, w / 2, 1)), 200);
    bool full = false, partial = false;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int v = Value(image, x, y);
            full |= v == 255;
            partial |= v > 0 && v < 255;
        }
    EXPECT_TRUE(full);
    EXPECT_TRUE(partial);

    // Placed from the glyph's origin with the baseline at pen y + pitch - descent.
    platform::GLYPHMETRICS gm{};
    platform::GetGlyphOutlineW(f.font, u'口', platform::GGO_GRAY8_BITMAP, &gm, 0, nullptr);
    const SpriteParameters& p = glyph->Parameters();
    EXPECT_EQ(p.x, 10 + gm.gmptGlyphOriginX);
    EXPECT_EQ(p.y, 20 + 40 - f.descent - gm.gmptGlyphOriginY);
    EXPECT_EQ(p.flags, BLIT_ALPHA | BLIT_COLORIZE);
    EXPECT_EQ(p.colorA, 0x123456u);
    EXPECT_EQ(p.colorB, 0x123456u);
    EXPECT_EQ(p.transparency, 30u);
    EXPECT_EQ(p.axisAngle, 90.0f);
    EXPECT_EQ(r.GetPenX(), 10 + 32);

    // Without antialias the same glyph is one-bit.
    r.DeleteAllGlyphs();
    EXPECT_EQ(r.GetGlyphCount(), 0);
    r.SetAntialias(false);
    r.DrawText(u"口");
    ASSERT_EQ(r.GetGlyphCount(), 1);
    image = r.GetGlyph(0)->GetImage();
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x) {
            const int v = Value(image, x, y);
            EXPECT_TRUE(v == 0 || v == 255);
        }
}

// Glyph functions that answer a scripted outline for code 'A', fail for 'B' in the gray
// format only, and fail for 'C' in both.
uint32_t ScriptedOutline(platform::HFONT, uint32_t code, uint32_t format, platform::GLYPHMETRICS* gm, uint32_t size,
                         void* buffer) {
    static const uint8_t gray[] = {0, 1, 32, 63, 64, 9, 9, 9, 0, 0, 0, 0, 64, 0, 0, 0};  // 2 rows of 8 (one more)
    static const uint8_t bits[] = {0xA0, 0, 0, 0};                                       // 1 row: 1 0 1
    const bool asGray = format == platform::GGO_GRAY8_BITMAP;
    if (code == 'C' || (code == 'B' && asGray)) return platform::GDI_ERROR;
    *gm = {uint32_t(asGray ? 5 : 3), 1, 1, 7, 8, 0};
    const uint32_t need = asGray ? sizeof(gray) : sizeof(bits);
    if (buffer) std::memcpy(buffer, asGray ? gray : bits, std::min(need, size));
    return need;
}
bool ScriptedWidth(platform::HFONT, uint32_t first, uint32_t last, int32_t* widths) {
    for (uint32_t c = first; c <= last; ++c) widths[c - first] = 8;
    return true;
}

struct ScriptedRenderer : ERealFontImage {
    ScriptedRenderer() {
        m_getGlyphOutline = ScriptedOutline;
        m_getCharWidth = ScriptedWidth;
        SetArea(0x7FFF, 0x7FFF);
    }
};

TEST(RealFontImageTest, GrayTableOutlineRowsAndFallbacks) {
    ScriptedRenderer r;
    EXPECT_EQ(r.DrawText(u"ABC D"), 5);
    // A: gray, a row more than the metrics say; B: one-bit; C and the blank: nothing.
    ASSERT_EQ(r.GetGlyphCount(), 3);
    const ImageBuffer* a = r.GetGlyph(0)->GetImage();
    ASSERT_EQ(a->width, 5);
    ASSERT_EQ(a->height, 2);
    const int expected[] = {0, 4, 129, 255, 255};  // v * 255 / 63, at most 255
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Value(a, x, 0), expected[x]) << x;
    EXPECT_EQ(Value(a, 4, 1), 255);
    const ImageBuffer* b = r.GetGlyph(1)->GetImage();
    ASSERT_EQ(b->width, 3);
    EXPECT_EQ(Value(b, 0, 0), 255);
    EXPECT_EQ(Value(b, 1, 0), 0);
    EXPECT_EQ(Value(b, 2, 0), 255);
    // The pen advanced over every character, the skipped ones included.
    int32_t x = 0, y = 0;
    r.GetGlyph(2)->GetPosition(&x, &y);
    EXPECT_EQ(x, 4 * 8 + 1);
    EXPECT_EQ(r.GetPenX(), 5 * 8);
}

TEST(RealFontImageTest, LinesFollowKinsokuHyphenationAndAreaLimits) {
    Font f(-16);
    {
        // The line fills just before the comma: "え" goes down with it.
        Renderer r(f.font);
        r.SetArea(63, 0x7FFF);
        EXPECT_EQ(r.DrawText(Utf16("あいうえ、おか").c_str()), 7);
        EXPECT_EQ(r.GlyphsPerLine(), (std::map<int32_t, int>{{0, 3}, {1, 4}}));
    }
    {
        // "ab extrao-" / "rdinary": nine glyphs with the hyphen, then seven.
        Renderer r(f.font);
        r.SetArea(79, 0x7FFF);
        r.DrawText(u"ab extraordinary");
        EXPECT_EQ(r.GlyphsPerLine(), (std::map<int32_t, int>{{0, 9}, {1, 7}}));
        // A three-letter word crossing the end moves whole.
        r.DeleteAllGlyphs();
        r.SetPen(0, 0);
        r.DrawText(u"abcdefg hij");
        EXPECT_EQ(r.GlyphsPerLine(), (std::map<int32_t, int>{{0, 7}, {1, 3}}));
    }
    {
        // Wider than the area: one empty line, then the character alone.
        Renderer r(f.font);
        r.SetArea(7, 0x7FFF);
        EXPECT_EQ(r.DrawText(u"あい"), 2);
        EXPECT_EQ(r.GlyphsPerLine(), (std::map<int32_t, int>{{1, 1}, {3, 1}}));
    }
    {
        // An unlimited area takes a long text whole; a small one stops where it fills.
        std::u16string text;
        for (int i = 0; i < 300; ++i) text += Utf16("日本語の文章、");
        Renderer r(f.font);
        r.SetArea(319, 0x7FFF);
        EXPECT_EQ(r.DrawText(text.c_str()), int32_t(text.size()));
        Renderer small(f.font);
        small.SetArea(319, 47);
        const int32_t consumed = small.DrawText(text.c_str());
        EXPECT_EQ(small.GlyphsPerLine().size(), 3u);
        EXPECT_GT(consumed, 3 * 18);
        EXPECT_LT(consumed, 3 * 21);
        EXPECT_EQ(small.GetPenY(), 48);
    }
    {
        // Line feeds and the indent of new lines.
        Renderer r(f.font);
        r.SetOrigin(5, 0);
        r.SetIndent(16);
        r.DrawText(Utf16("あ\nあ").c_str());
        ASSERT_EQ(r.GetGlyphCount(), 2);
        EXPECT_EQ(r.Positions()[1].first - r.Positions()[0].first, 16 + 5);
        EXPECT_EQ(r.Positions()[1].second - r.Positions()[0].second, 16);
    }
}

TEST(RealFontImageTest, TextOfOutsideLengthIsBounded) {
    Font f(-16);
    Renderer r(f.font);
    std::u16string text(size_t(kMaxTextImageLength) + 100, u' ');
    EXPECT_EQ(r.DrawText(text.c_str()), kMaxTextImageLength);
    EXPECT_EQ(r.DrawText(nullptr), 0);
    EXPECT_EQ(r.GetTextWidth(nullptr), 0);
    Renderer none(nullptr);
    EXPECT_EQ(none.DrawText(u"abc"), 3);
    EXPECT_EQ(none.GetGlyphCount(), 0);
}

TEST(RealFontImageTest, VerticalWritingTurnsGlyphsAndMovesLinesLeft) {
    Font f(-16);
    Renderer r(f.font);
    r.SetVertical(true);
    r.SetArea(0x7FFF, 63);
    r.SetPen(200, 0);
    EXPECT_EQ(r.DrawText(Utf16("一一一一一").c_str()), 5);
    EXPECT_EQ(r.GlyphsPerLine(true), (std::map<int32_t, int>{{13, 4}, {12, 1}}));
    const auto at = r.Positions();
    EXPECT_EQ(at[0].first - at[4].first, 16);
    EXPECT_EQ(at[1].second - at[0].second, 16);
    EXPECT_EQ(r.GetPenX(), 200 - 16);
    // Columns one pitch apart; the bar of "一" stands upright, as tall as the bar was wide.
    platform::GLYPHMETRICS gm{};
    platform::GetGlyphOutlineW(f.font, u'一', platform::GGO_GRAY8_BITMAP, &gm, 0, nullptr);
    const ImageBuffer* one = r.GetGlyph(0)->GetImage();
    EXPECT_EQ(uint32_t(one->height), gm.gmBlackBoxX);
    EXPECT_EQ(uint32_t(one->width), gm.gmBlackBoxY);
    EXPECT_EQ(at[0].first, 200 + gm.gmptGlyphOriginY + f.descent - int32_t(gm.gmBlackBoxY));

    ERealFontImage::GlyphBitmap g{3, 2, 0, 0, {1, 2, 3, 4, 5, 6}}, turned;
    ERealFontImage::RotateGlyph(g, turned);
    EXPECT_EQ(turned.width, 2);
    EXPECT_EQ(turned.height, 3);
    EXPECT_EQ(turned.pixels, (std::vector<uint8_t>{4, 1, 5, 2, 6, 3}));
}

TEST(RealFontImageTest, FittedTextSpreadsOrSqueezesTheCharacters) {
    Font f(-16);
    Renderer r(f.font);
    EXPECT_EQ(r.GetTextWidth(u"AAAA"), 32);
    const struct {
        int32_t width;
        int32_t step;
        int32_t start;
    } cases[] = {{32, 8, 0}, {48, 12, 2}, {24, 6, -1}, {21, 6, -1}};
    for (const auto& c : cases) {
        r.DeleteAllGlyphs();
        EXPECT_EQ(r.DrawFittedText(u"AAAA", 100, 50, c.width), 0);
        ASSERT_EQ(r.GetGlyphCount(), 4);
        platform::ABC abc{};
        platform::GetCharABCWidthsW(f.font, u'A', u'A', &abc);
        const auto at = r.Positions();
        EXPECT_EQ(at[0].first, 100 + c.start + abc.abcA) << c.width;
        for (int i = 1; i < 4; ++i) EXPECT_EQ(at[size_t(i)].first - at[size_t(i) - 1].first, c.step) << c.width;
    }
}

TEST(RealFontImageTest, SystemCodePageFormLaysOutAlike) {
    struct AnsiRenderer : Renderer {
        using Renderer::Renderer;
    };
    Font f(-16);
    const std::u16string text = Utf16("あいうえ、おかabc extraordinary");
    Renderer wide(f.font);
    AnsiRenderer ansi(f.font);
    ansi.SelectGlyphFunctions(false);
    for (Renderer* r : {static_cast<Renderer*>(&wide), static_cast<Renderer*>(&ansi)}) {
        r->SetArea(63, 0x7FFF);
        EXPECT_EQ(r->DrawText(text.c_str()), int32_t(text.size()));
    }
    EXPECT_EQ(ansi.Positions(), wide.Positions());
    EXPECT_TRUE(ansi.IsKinsokuChar(0x8141));  // "、" in the code page
    EXPECT_FALSE(ansi.IsKinsokuChar(u'、'));
    EXPECT_TRUE(wide.IsKinsokuChar(u'、'));
    wide.SetKinsokuChars(nullptr);
    EXPECT_FALSE(wide.IsKinsokuChar(u'、'));
}

// Glyphs put straight into a sprite server in place of the glyph list.
struct ServerFontImage : Renderer {
    ServerFontImage(platform::HFONT font, ESpriteServer* server) : Renderer(font), server(server) {}
    void AddGlyphImage(EImageSprite* sprite) override {
        sprite->SetVisible(1);
        if (server->AddSprite(0, sprite) != 0) delete sprite;
    }
    ESpriteServer* server;
};

TEST(RealFontImageTest, JapaneseParagraphDump) {
    constexpr int32_t kWidth = 320, kHeight = 200;
    ESpriteServer server;
    ASSERT_NE(server.Create(IMAGE_FORMAT_RGB, kWidth, kHeight, 32, 0), nullptr);
    server.SetBackgroundFill(1);
    server.SetBackgroundColor(0xFFFFFF);
    Font f(-18, "ＭＳ Ｐゴシック");
    ServerFontImage r(f.font, &server);
    r.SetOrigin(8, 8);
    r.SetPen(8, 8);
    r.SetArea(kWidth - 9, kHeight - 9);
    r.SetLinePitch(22);
    r.SetColor(0x000000);
    const std::u16string text = Utf16(
        "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所で"
        "ニャーニャー泣いていた事だけは記憶している。Kinsoku and hyphenation: extraordinarily long words "
        "break with a hyphen、句読点は行頭に来ない。\n改行の後の行。");
    EXPECT_EQ(r.DrawText(text.c_str()), int32_t(text.size()));
    EXPECT_EQ(r.GetGlyphCount(), 0);
    EXPECT_GT(server.GetSpriteCount(), 100);
    server.UpdateImage();

    // Ink lies inside the area's columns, on as many lines as were laid out.
    const ImageBuffer* page = server.GetImage();
    int32_t inkLeft = kWidth, inkRight = -1, inkBottom = -1;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            if ((GetImagePixel(page, x, y) & 0xFF) < 128) {
                inkLeft = std::min(inkLeft, x);
                inkRight = std::max(inkRight, x);
                inkBottom = std::max(inkBottom, y);
            }
    EXPECT_GE(inkLeft, 8);
    EXPECT_LE(inkRight, kWidth - 8);
    EXPECT_GT(inkBottom, r.GetPenY());
    EXPECT_LE(inkBottom, r.GetPenY() + 22);
    EXPECT_GE(r.GetPenY(), 8 + 6 * 22);

    platform::MemoryDeviceContext dc(kWidth, kHeight);
    // The context shows the lowest-addressed row at the bottom: copy into bottom-up rows.
    ImageBuffer* shown = CreateImageBuffer(IMAGE_FORMAT_RGB, kWidth, kHeight, 32, 0);
    ASSERT_NE(shown, nullptr);
    ReverseImageLines(shown);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) SetImagePixel(shown, x, y, GetImagePixel(page, x, y));
    ASSERT_EQ(DrawImageToDC(&dc, shown, 0, 0, nullptr, nullptr), 0);
    ReleaseImageBuffer(shown);
    const std::string path = testing::TempDir() + "real_font_image_paragraph.png";
    ASSERT_TRUE(dc.WritePng(path.c_str()));
    std::printf("paragraph written to %s\n", path.c_str());
}

}  // namespace
