// Value kinds, the face-list choice and text styles.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "forms/style_values.h"
#include "style_test_support.h"

namespace {

// Expected face names are written in UTF-8, while lfFaceName is compared as code page 932 bytes,
// so literals outside ASCII go through this first.
std::string SystemBytes(const std::string& utf8) {
    std::string cp932;
    platform::Utf8ToCp932(utf8, cp932);
    return cp932;
}

// Each row is read three ways from one attribute v: as an integer with default 77, as a strict
// boolean, and as a keyword with its own default.
TEST(StyleValues, IntegersColoursAndBooleans) {
    FakeResolver resolver;
    struct Case {
        const char* value;  // null: attribute absent
        int integer;        // with default 77
        bool boolean;
    };
    // A trailing letter picks the base: "17O" is 1*8+7 = 15, "101B" is 4+1 = 5, "100T" stays
    // decimal 100 and H is hexadecimal in either case. Text that doesn't parse whole, like
    // "12abc", gives the default and not the leading 12. Only lower-case "true" is a true boolean;
    // "1" is not.
    const Case cases[] = {
        {"0FF000000H", int(0xFF000000u), false},
        {"FF000000H", 77, false},  // no leading decimal digit: no number
        {"00FFFFFFH", 0xFFFFFF, false},
        {"0ffh", 255, false},
        {"-5", -5, false},
        {"17O", 15, false},
        {"101B", 5, false},
        {"100T", 100, false},
        {"12abc", 77, false},
        {"", 77, false},
        {"true", 77, true},
        {"True", 77, false},
        {"TRUE", 77, false},
        {"1", 1, false},
        {nullptr, 77, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        // An absent attribute and an empty one are different inputs, so the null row gets an
        // element without v.
        std::string xml = c.value ? std::string("<style v=\"") + c.value + "\"/>" : "<style/>";
        EDescription* tag = resolver.ReadStyles(xml);
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(tag->GetAttrInteger(u"v", 77), c.integer);
        EXPECT_EQ(GetStyleBoolean(tag, u"v"), c.boolean);
        // The last argument stands in for an absent attribute, so the null row matches "true"
        // although GetStyleBoolean gives false for it. The row with an empty value does not match:
        // the attribute is there, so the default isn't used.
        EXPECT_EQ(IsStyleKeyword(tag, u"v", u"true", u"true"), c.boolean || !c.value);
    }
}

// Families a test declares installed: TrueType and raster ones.
std::set<std::string> g_trueType, g_raster;
// Counts queries to the enumerator, not families reported; a query for a family in neither set
// counts too.
int g_enumerations = 0;

// Reports the queried family once for each set that holds it, raster first, and stops with 0 as
// soon as proc returns 0. The metrics pointer is null, so proc can rely only on the LOGFONTA, the
// font type and param.
int FakeEnumerator(const LOGFONTA& query, StyleFontEnumProc proc, void* param) {
    g_enumerations++;
    EXPECT_EQ(query.lfCharSet, STYLE_DEFAULT_CHARSET);
    EXPECT_EQ(query.lfHeight, 0);
    if (g_raster.count(query.lfFaceName) && !proc(&query, nullptr, 1, param)) return 0;
    if (g_trueType.count(query.lfFaceName) && !proc(&query, nullptr, STYLE_TRUETYPE_FONTTYPE, param)) return 0;
    return 1;
}

class FaceListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_trueType.clear();
        g_raster.clear();
        g_enumerations = 0;
        SetStyleFontEnumerator(FakeEnumerator);
    }
    // The enumerator setting outlives the fixture, so the fake is taken out before the text style
    // tests that follow.
    void TearDown() override { SetStyleFontEnumerator(nullptr); }

    // Runs a face list through the whole text style parser. The list goes into the XML unescaped,
    // so it must hold no quotes or markup characters.
    std::string TextFace(const std::string& face) {
        EDescription* tag = resolver.ReadStyles("<style><font face=\"" + face + "\"/></style>");
        TextStyle style;
        StyleResourceResolver::ParseTextStyle(&style, tag);
        return style.font.lfFaceName;
    }
    FakeResolver resolver;
};

TEST_F(FaceListTest, FirstInstalledTrueTypeFamilyElseLastName) {
    g_trueType = {"Second", "Third"};
    EXPECT_EQ(TextFace("First;Second;Third"), "Second");
    // First is queried and not found, Second is TrueType and ends the search, so Third costs no
    // query.
    EXPECT_EQ(g_enumerations, 2);
    g_trueType = {"First", "Second"};
    EXPECT_EQ(TextFace("First;Second;Third"), "First");
    g_trueType.clear();
    g_raster = {"First", "Second"};  // a raster family does not count
    // The count has run on through the calls above and must restart for the check below.
    g_enumerations = 0;
    EXPECT_EQ(TextFace("First;Second;Third"), "Third");
    EXPECT_EQ(g_enumerations, 2);            // the last name is never tested
    EXPECT_EQ(TextFace(";Third"), "Third");  // an empty name names no family
    // First is only a raster family, so the choice falls to the last name, which is empty after
    // the semicolon and is taken as it stands.
    EXPECT_EQ(TextFace("First;"), "");
}

TEST_F(FaceListTest, SingleNameIsTakenUntested) {
    EXPECT_EQ(TextFace("Nowhere"), "Nowhere");
    EXPECT_EQ(g_enumerations, 0);
}

TEST_F(FaceListTest, FaceIsCutToWholeCharactersOf31Bytes) {
    EXPECT_EQ(TextFace(std::string(40, 'a')), std::string(31, 'a'));
    // Twenty double-byte characters: fifteen fit, the sixteenth would be cut in half.
    std::string wide;
    for (int i = 0; i < 20; i++) wide += "あ";
    std::string fifteen;
    for (int i = 0; i < 15; i++) fifteen += "あ";
    // Fifteen characters take 30 bytes; byte 31 would be the lead byte of the sixteenth, so it is
    // dropped.
    EXPECT_EQ(TextFace(wide), SystemBytes(fifteen));
    // The single-byte letter shifts the pairs: 1 + 15*2 = 31 fills the limit exactly.
    EXPECT_EQ(TextFace("a" + wide), SystemBytes("a" + fifteen));
}

TEST(TextStyle, WithoutChildren) {
    FakeResolver resolver;
    TextStyle style;
    // The non-zero fill makes a field the parser leaves unwritten show up, as the zeros expected
    // below can't then come from fresh memory.
    std::memset(&style, 0x5A, sizeof(style));
    EXPECT_EQ(StyleResourceResolver::ParseTextStyle(&style, resolver.ReadStyles("<style type=\"static_text\"/>")), 0);
    EXPECT_EQ(style.align, TEXT_ALIGN_LEFT);
    EXPECT_EQ(style.text, nullptr);
    LOGFONTA zero{};
    // Without a font element the whole LOGFONTA is zero; the default face and height come only
    // with an element, even an empty one.
    EXPECT_EQ(std::memcmp(&style.font, &zero, sizeof(zero)), 0);
    EXPECT_EQ(style.area_left, 0);
    EXPECT_EQ(style.area_top, 0);
    // Right and bottom are inclusive, so the default area from 0 to 639 and 0 to 479 covers 640 x
    // 480.
    EXPECT_EQ(style.area_right, 639);
    EXPECT_EQ(style.area_bottom, 479);
    EXPECT_EQ(style.text_color, 0);
    EXPECT_EQ(style.text_transparency, 0);
    EXPECT_EQ(style.shadow_color, 0);
    EXPECT_EQ(style.shadow_transparency, 256);
    EXPECT_EQ(style.shadow_x, 0);
    EXPECT_EQ(style.shadow_y, 0);
    EXPECT_EQ(style.line_height, 16);
    EXPECT_EQ(style.indent, 0);
}

TEST(TextStyle, EmptyChildrenGiveTheirDefaults) {
    FakeResolver resolver;
    TextStyle style;
    StyleResourceResolver::ParseTextStyle(
        &style, resolver.ReadStyles("<style><ARRANGE/><font/><text/><shadow/></style>"));  // tags case-blind
    EXPECT_EQ(style.align, TEXT_ALIGN_LEFT);
    EXPECT_EQ(style.area_right, 639);
    EXPECT_EQ(style.area_bottom, 479);
    EXPECT_EQ(style.line_height, 16);
    EXPECT_EQ(style.font.lfHeight, 16);
    EXPECT_EQ(style.font.lfWeight, 0);
    EXPECT_EQ(style.font.lfItalic, 0);
    EXPECT_EQ(style.font.lfCharSet, 1);
    EXPECT_EQ(style.font.lfWidth, 0);
    EXPECT_EQ(style.font.lfFaceName, SystemBytes("ＭＳ Ｐゴシック"));
    EXPECT_EQ(style.text_color, 0);
    EXPECT_EQ(style.text_transparency, 0);
    // An empty shadow element moves the offset from 0 to 1 each way, but transparency stays at 256
    // as with no element.
    EXPECT_EQ(style.shadow_x, 1);
    EXPECT_EQ(style.shadow_y, 1);
    EXPECT_EQ(style.shadow_color, 0);
    EXPECT_EQ(style.shadow_transparency, 256);
}

TEST(TextStyle, EveryAttribute) {
    FakeResolver resolver;
    TextStyle style;
    StyleResourceResolver::ParseTextStyle(
        &style, resolver.ReadStyles("<style>"
                                    "<arrange align=\"center\" line_height=\"20\" indent=\"3\" left=\"10\" top=\"5\""
                                    " width=\"100\" height=\"50\"/>"
                                    "<font size=\"12\" face=\"Sans\" bold=\"true\" italic=\"true\"/>"
                                    "<text color=\"0FF8000H\" transparency=\"64\"/>"
                                    "<shadow x=\"2\" y=\"-1\" color=\"00FFFFFFH\" transparency=\"0\"/>"
                                    "</style>"));
    EXPECT_EQ(style.align, TEXT_ALIGN_CENTER);
    EXPECT_EQ(style.line_height, 20);
    EXPECT_EQ(style.indent, 3);
    EXPECT_EQ(style.area_left, 10);
    EXPECT_EQ(style.area_top, 5);
    // The inclusive edge is left + width - 1, here 10 + 100 - 1 = 109; likewise the bottom is 5 +
    // 50 - 1 = 54.
    EXPECT_EQ(style.area_right, 109);
    EXPECT_EQ(style.area_bottom, 54);
    EXPECT_EQ(style.font.lfHeight, 12);
    EXPECT_EQ(style.font.lfWeight, 700);
    EXPECT_EQ(style.font.lfItalic, 1);
    EXPECT_STREQ(style.font.lfFaceName, "Sans");
    EXPECT_EQ(style.text_color, 0xFF8000);
    EXPECT_EQ(style.text_transparency, 64);
    EXPECT_EQ(style.shadow_x, 2);
    EXPECT_EQ(style.shadow_y, -1);
    EXPECT_EQ(style.shadow_color, 0xFFFFFF);
    EXPECT_EQ(style.shadow_transparency, 0);
}

TEST(TextStyle, AlignKeywordsAndBoldInCapitals) {
    FakeResolver resolver;
    // Align words are matched with case, unlike tag names: "Left" gives 4, the same value as
    // "accordance" and an empty word, and doesn't fall back to left.
    const std::pair<const char*, TextAlign> cases[] = {{"left", 0}, {"top", 1},        {"right", 2}, {"center", 3},
                                                       {"Left", 4}, {"accordance", 4}, {"", 4}};
    for (const auto& [word, align] : cases) {
        TextStyle style;
        StyleResourceResolver::ParseTextStyle(
            &style, resolver.ReadStyles(std::string("<style><arrange align=\"") + word + "\"/></style>"));
        EXPECT_EQ(style.align, align) << word;
    }
    TextStyle style;
    StyleResourceResolver::ParseTextStyle(&style,
                                          resolver.ReadStyles("<style><font bold=\"TRUE\" italic=\"True\"/></style>"));
    EXPECT_EQ(style.font.lfWeight, 0);
    EXPECT_EQ(style.font.lfItalic, 0);
}

}  // namespace
