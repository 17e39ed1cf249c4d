// Line breaking as tables: kinsoku characters, Latin word wrap and hyphenation, forced
// characters on lines the rules leave empty, line feeds, and mixed Japanese and Latin text
// at several widths. Full-width characters are 16 pixels wide, the others 8.
#include "graphics/text_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"

namespace {

std::u16string Utf16(const char* utf8) {
    std::string cp932;
    EXPECT_TRUE(platform::Utf8ToCp932(utf8, cp932));
    return platform::Cp932ToUtf16(cp932);
}

std::string Utf8(const std::u16string& text) {
    std::string utf8;
    EXPECT_TRUE(platform::Cp932ToUtf8(platform::Utf16ToCp932(text), utf8));
    return utf8;
}

KinsokuSet DefaultKinsoku() {
    std::u16string set = kDefaultKinsokuChars;
    KinsokuSet kinsoku;
    kinsoku.Assign(reinterpret_cast<const uint16_t*>(set.data()), int32_t(set.size()));
    return kinsoku;
}

// The lines of a text, each starting with the pen at 0; a hyphen is shown as "-", a line
// feed not at all.
std::vector<std::string> Lines(const char* textUtf8, int32_t limit, int32_t hyphenationLength = 6) {
    const std::u16string text = Utf16(textUtf8);
    std::vector<int32_t> widths;
    for (char16_t c : text) widths.push_back(c >= 0x3000 ? 16 : 8);
    const KinsokuSet kinsoku = DefaultKinsoku();
    TextLineBreaker breaker(reinterpret_cast<const uint16_t*>(text.data()), widths.data(), int32_t(text.size()), 8,
                            hyphenationLength, kinsoku);
    std::vector<std::string> lines;
    for (int32_t start = 0; start < int32_t(text.size()) && lines.size() < 100;) {
        TextLine line = breaker.BreakLine(start, 0, limit);
        std::u16string part = text.substr(size_t(start), size_t(line.end - start));
        if (line.lineFeed) part.pop_back();
        lines.push_back(Utf8(part) + (line.hyphen ? "-" : ""));
        start = line.next;
    }
    return lines;
}

TEST(TextLayoutTest, DefaultKinsokuSetHoldsItsFortyTwoCharacters) {
    EXPECT_EQ(std::u16string(kDefaultKinsokuChars).size(), 42u);
    const KinsokuSet kinsoku = DefaultKinsoku();
    EXPECT_EQ(kinsoku.GetCount(), 42);
    for (const char* c : {"、", "。", "」", "ッ", "ょ", ")", ",", "！"})
        EXPECT_TRUE(kinsoku.Contains(Utf16(c)[0])) << c;
    for (const char* c : {"あ", "「", "(", "A", "ー"}) EXPECT_FALSE(kinsoku.Contains(Utf16(c)[0])) << c;
    EXPECT_FALSE(kinsoku.Contains(0x10000 + u'、'));
}

TEST(TextLayoutTest, LineBreakingRules) {
    using V = std::vector<std::string>;
    const struct {
        const char* text;
        int32_t limit;
        V lines;
    } cases[] = {
        // Plain breaks at the area's width (four full-width characters in 64 pixels).
        {"あいうえおか", 64, V{"あいうえ", "おか"}},
        {"あいうえ", 64, V{"あいうえ"}},
        // A comma that would begin the line takes the character before it along.
        {"あいうえ、おか", 64, V{"あいう", "え、おか"}},
        {"あいう」」おか", 48, V{"あい", "う」」", "おか"}},
        {"まちょっと", 48, V{"ま", "ちょっ", "と"}},
        // After the kinsoku step, the letters before the break follow the word-wrap rule.
        {"ABCDEFG)", 56, V{"ABCDEF-", "G)"}},
        // Nothing but kinsoku characters: an empty line, then one character forced.
        {"」」」」", 32, V{"", "」", "", "」", "」」"}},
        // A character wider than the area stands alone after one empty line.
        {"あ", 8, V{"", "あ"}},
        // Line feeds end lines after themselves.
        {"あい\nう\n\nえ", 64, V{"あい", "う", "", "え"}},
        // A long word crossing the end with more than two letters before it is hyphenated,
        // letters removed until the hyphen fits.
        {"ab extraordinary", 80, V{"ab extrao-", "rdinary"}},
        // Two letters before the break, or too short a word: the word moves whole.
        {"abcdefg hij", 80, V{"abcdefg ", "hij"}},
        {"abcd efgh", 64, V{"abcd ", "efgh"}},
        // A word that ends at the break is counted too: long enough, it is hyphenated.
        {"abcdefgh ij", 64, V{"abcdefg-", "h ij"}},
        {"abc de", 24, V{"", "a", "bc ", "de"}},
        // Mixed Japanese and Latin text at three widths.
        {"日本語のtextを折り返す", 64, V{"日本語の", "textを折", "り返す"}},
        {"日本語のtextを折り返す", 72, V{"日本語の", "textを折", "り返す"}},
        {"日本語のtextを折り返す", 96, V{"日本語の", "textを折り返", "す"}},
        {"これはwordwrappingです。", 96, V{"これはwordw-", "rappingで", "す。"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Lines(c.text, c.limit), c.lines) << c.text << " at " << c.limit;
}

TEST(TextLayoutTest, HyphenationLengthAndPenPosition) {
    // Raised past the word's length, the word is not hyphenated but moves to the next line.
    EXPECT_EQ(Lines("ab extraordinary", 80, 20).front(), "ab ");
    // The pen's start counts against the limit.
    const std::u16string text = u"あいうえ";
    const int32_t widths[] = {16, 16, 16, 16};
    const KinsokuSet kinsoku = DefaultKinsoku();
    TextLineBreaker breaker(reinterpret_cast<const uint16_t*>(text.data()), widths, 4, 8, 6, kinsoku);
    TextLine line = breaker.BreakLine(0, 32, 64);
    EXPECT_EQ(line.end, 2);
    EXPECT_FALSE(line.lineFeed);
    line = breaker.BreakLine(2, 0, 64);
    EXPECT_EQ(line.end, 4);
    EXPECT_EQ(line.next, 4);
}

}  // namespace
