/*
 * Exercises EStreamWideString, from plain reading (numbers, tokens, lines, text files) up to
 * MatchPattern. The read index is checked along with the value, since the next read starts
 * wherever the last one stopped. Match builds a fresh subject and pattern and returns result,
 * captures, message and final index together, so a table row can be compared in one go. The later
 * tests use deep nesting, repetition, long words and random patterns to check that a match ends
 * and that a failed one leaves nothing behind.
 */
#include "stdlib/text_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/system_text.h"
#include "stdlib/memory_file.h"
#include "stdlib/obj_array.h"

namespace {

// Takes the length from the string, not from a terminator, so an embedded NUL stays in the
// comparison.
std::u16string Str(const EWideString& s) { return std::u16string(s.GetText(), s.GetLength()); }

std::u16string Rest(const EStreamWideString& s) {
    return std::u16string(s.GetText() + s.GetReadIndex(), s.GetLength() - s.GetReadIndex());
}

TEST(TextStream, DefaultCharacterClasses) {
    EStreamWideString s;
    // NUL, tab and line breaks end a word just as a space does.
    for (char16_t c = 0; c <= 32; c++) EXPECT_TRUE(s.IsDelimiter(c)) << int(c);
    EXPECT_TRUE(s.IsDelimiter(127));
    for (char16_t c : std::u16string(u"!\"#$%&'()*+,-./:;<=>[\\]^`{|}~")) EXPECT_TRUE(s.IsDelimiter(c)) << char(c);
    for (char16_t c : std::u16string(u"?@_azAZ09")) EXPECT_FALSE(s.IsDelimiter(c)) << char(c);
    for (char16_t c : std::u16string(u"\"'()<>[]{},;")) EXPECT_TRUE(s.IsSymbol(c)) << char(c);
    for (char16_t c : std::u16string(u"+=-./:!")) EXPECT_FALSE(s.IsSymbol(c)) << char(c);
    EXPECT_FALSE(s.IsDelimiter(u'漢'));
    // The full-width left parenthesis is no symbol, although the ASCII one is.
    EXPECT_FALSE(s.IsSymbol(0xFF08));
}

TEST(TextStream, IntegersWithRadixLetters) {
    struct Case {
        const char16_t* text;
        int64_t value;
        // Shows whether the radix letter was passed: "101B" ends at 4, behind the B, while "12.5"
        // ends at 2, in front of the point.
        uint32_t indexAfter;
    };
    // In "19O" the 9 rules out octal, so the value is decimal 19, yet the O is still passed. ".5"
    // has no digit before its point and gives 0 without moving.
    const Case cases[] = {
        {u"0FF000000H", 0xFF000000LL, 10},
        {u"100T", 100, 4},
        {u"17O", 15, 3},
        {u"101B", 5, 4},
        {u"-12", -12, 3},
        {u"+ 7", 7, 3},
        {u"12.5", 12, 2},
        {u"19O", 19, 3},
        {u"  0ffh,", 255, 6},
        {u"abc", 0, 0},
        {u"", 0, 0},
        {u".5", 0, 0},
    };
    for (const Case& c : cases) {
        EStreamWideString s(c.text);
        EXPECT_EQ(s.GetInteger64(0), c.value) << Str(EWideString(c.text)).size();
        EXPECT_EQ(s.GetReadIndex(), c.indexAfter) << std::string(c.text, c.text + 3);
    }
    // GetInteger keeps the low 32 bits, so this comes back as a negative int with the same bit
    // pattern.
    EStreamWideString s(u"0FF000000H");
    EXPECT_EQ(static_cast<uint32_t>(s.GetInteger(0)), 0xFF000000u);
    // A radix below 0 gives 0 before a digit is looked at.
    EStreamWideString negativeRadix(u"12");
    EXPECT_EQ(negativeRadix.GetInteger(-3), 0);
    // With a radix given, reading stops at the first character that does not fit it; 777 in octal
    // is 7*64 + 7*8 + 7 = 511.
    EStreamWideString explicitRadix(u"777x");
    EXPECT_EQ(explicitRadix.GetInteger(8), 511);
    EXPECT_EQ(explicitRadix.GetCurrent(), u'x');
}

TEST(TextStream, NumberRadix) {
    struct Case {
        const char16_t* text;
        int radix;
    };
    // 0 means plain decimal without a letter, -1 no number. "102B" is -1 because the 2 rules out
    // binary and B is no decimal digit; "0FF" is -1 because hexadecimal needs its H.
    const Case cases[] = {
        {u"19O", 0},  {u"17O", 8},   {u"0FFh", 16}, {u".5", 0},  {u".", -1},  {u"abc", -1}, {u"12", 0},
        {u"101B", 2}, {u"102B", -1}, {u"100t", 10}, {u"- 3", 0}, {u"-x", -1}, {u"0FF", -1}, {u"1.2.3", 0},
    };
    for (const Case& c : cases) {
        EStreamWideString s(c.text);
        EXPECT_EQ(s.GetNumberRadix(), c.radix) << Str(s).size() << " " << std::string(c.text, c.text + 2);
        // Finding the radix is a look ahead: the index returns to the start so that the number
        // itself can still be read.
        EXPECT_EQ(s.GetReadIndex(), 0u);
    }
    // Text of nothing but spaces is the exception: the index stays behind them.
    EStreamWideString spaces(u"   ");
    EXPECT_EQ(spaces.GetNumberRadix(), -1);
    EXPECT_EQ(spaces.GetReadIndex(), 3u);
}

TEST(TextStream, RealNumbers) {
    EStreamWideString a(u"12.5");
    EXPECT_DOUBLE_EQ(a.GetReal(0), 12.5);
    // The H makes the fraction hexadecimal too: 8/16 = 0.5.
    EStreamWideString b(u"0.8H");
    EXPECT_DOUBLE_EQ(b.GetReal(0), 0.5);
    EXPECT_TRUE(b.IsAtEnd());
    // The second point ends the number and stays unread.
    EStreamWideString c(u"-1.25.5");
    EXPECT_DOUBLE_EQ(c.GetReal(0), -1.25);
    EXPECT_EQ(c.GetCurrent(), u'.');
    EStreamWideString d(u"x");
    EXPECT_DOUBLE_EQ(d.GetReal(0), 0.0);
}

TEST(TextStream, Tokens) {
    EStreamWideString s(u"  foo+=bar;");
    struct Expect {
        const char16_t* token;
        int kind;
    };
    const Expect expected[] = {{u"foo", TOKEN_CLASS_WORD},
                               {u"+=", TOKEN_CLASS_DELIMITER},
                               {u"bar", TOKEN_CLASS_WORD},
                               {u";", TOKEN_CLASS_SYMBOL},
                               {u"", TOKEN_CLASS_NONE}};
    for (const Expect& e : expected) {
        // Starts from a marker value, so a kind that GetToken left unset would not pass for a
        // result.
        int kind = 99;
        EXPECT_EQ(Str(s.GetToken(&kind)), e.token);
        EXPECT_EQ(kind, e.kind);
    }
    // A symbol ends a delimiter run; a word runs over "?", "@", "_" and non-ASCII text.
    EStreamWideString t(u"+(a?b@c_漢字 x");
    // The run that starts at "+" stops before "(", and "(" stands alone although a word follows at
    // once.
    EXPECT_EQ(Str(t.GetToken(nullptr)), u"+");
    EXPECT_EQ(Str(t.GetToken(nullptr)), u"(");
    EXPECT_EQ(Str(t.GetToken(nullptr)), u"a?b@c_漢字");
    EXPECT_TRUE(t.TakeTokenIf(u"x"));
    EStreamWideString u(u" y z");
    // The token read is "y", so the index goes back to 0, before the space that was skipped.
    EXPECT_FALSE(u.TakeTokenIf(u"z"));
    EXPECT_EQ(u.GetReadIndex(), 0u);
    EXPECT_EQ(u.TakeCharIfIn(u"xy"), u'y');
    // A miss does not go back here: the space before z stays passed, which is why z is current
    // below.
    EXPECT_EQ(u.TakeCharIfIn(u"xy"), 0);
    EXPECT_EQ(u.GetCurrent(), u'z');
}

TEST(TextStream, PassingAndSeeking) {
    EStreamWideString line(u"a\r\nb");
    // 0 says that text remains after the line break, 1 that the end is reached.
    EXPECT_EQ(line.PassLine(), 0);
    EXPECT_EQ(line.GetCurrent(), u'b');
    // LF CR counts as one break, the same as CR LF.
    EStreamWideString lfcr(u"a\n\rb\n");
    EXPECT_EQ(lfcr.PassLine(), 0);
    EXPECT_EQ(lfcr.GetCurrent(), u'b');
    EXPECT_EQ(lfcr.PassLine(), 1);
    EStreamWideString none(u"abc");
    EXPECT_EQ(none.PassLine(), 1);
    EXPECT_TRUE(none.IsAtEnd());

    EStreamWideString until(u"12,34");
    // The comma is passed but left out of the result, so the next read starts at 3.
    EXPECT_EQ(Str(until.GetStringUntil(u',')), u"12");
    EXPECT_EQ(until.GetCurrent(), u'3');
    EXPECT_EQ(Str(until.GetStringUntil(u',')), u"34");
    EXPECT_TRUE(until.IsAtEnd());

    EStreamWideString words(u"  one two");
    EXPECT_EQ(Str(words.GetWord()), u"one");
    EXPECT_EQ(Str(words.GetWord()), u"two");
    EXPECT_EQ(Str(words.GetWord()), u"");
    EXPECT_EQ(words.PassSpace(), 1);

    EStreamWideString seek(u"abc");
    seek.SeekChar(u'c');
    EXPECT_EQ(seek.GetReadIndex(), 2u);
    seek.SeekChar(u'q');
    EXPECT_TRUE(seek.IsAtEnd());
}

TEST(TextStream, ClearTextAndAssignment) {
    EStreamWideString s(u"abc");
    // Moves the index off 0 first, so that the reset checked below means something.
    s.GetWord();
    EXPECT_EQ(s.ClearText(), 0);
    // A cleared text is one NUL character with a second NUL as its terminator, hence a length of
    // 1, not 0.
    EXPECT_EQ(s.GetLength(), 1u);
    EXPECT_EQ(s.GetCapacity(), 15u);
    EXPECT_EQ(s.GetBuffer()[0], 0);
    EXPECT_EQ(s.GetBuffer()[1], 0);
    EXPECT_EQ(s.GetReadIndex(), 0u);
    s = EWideString(u"xyz");
    EXPECT_EQ(s.GetReadIndex(), 0u);
    EXPECT_STREQ(s.GetClassName(), "EStreamWideString");
}

TEST(TextStream, LoadTextFileByByteOrderMark) {
    // UTF-16 with its mark, and CP932 without one.
    const uint8_t wide[] = {0xFF, 0xFE, 'A', 0, 0x22, 0x6F, 'z', 0};
    EMemoryFile a;
    // The two mark bytes are not part of the text; 22 6F is U+6F22, low byte first.
    a.Open(wide, sizeof wide);
    EStreamWideString s;
    EXPECT_EQ(s.LoadTextFile(&a), 0);
    EXPECT_EQ(Str(s), u"A漢z");

    const char narrow[] = "\x8A\xBF\x8E\x9A ab";  // 漢字 ab
    EMemoryFile b;
    // The array's own closing NUL is left out of the file.
    b.Open(narrow, sizeof narrow - 1);
    EXPECT_EQ(s.LoadTextFile(&b), 0);
    EXPECT_EQ(Str(s), u"漢字 ab");
    EXPECT_EQ(s.GetReadIndex(), 0u);

    // One byte only: no mark, read as CP932 from the start.
    const char one[] = "Q";
    EMemoryFile c;
    c.Open(one, 1);
    EXPECT_EQ(s.LoadTextFile(&c), 0);
    EXPECT_EQ(Str(s), u"Q");

    // A file shorter than it says.
    class ShortFile : public EMemoryFile {
      public:
        // Claims ten bytes more than there are, so that Read returns fewer than were asked for.
        uint64_t GetLength() override { return EMemoryFile::GetLength() + 10; }
    };
    ShortFile d;
    d.Open(narrow, sizeof narrow - 1);
    // The CP932 loader reads into a queue first, so a short read leaves the earlier "Q" in place.
    EXPECT_EQ(s.LoadMultiByteText(&d), 1);
    EXPECT_EQ(Str(s), u"Q");
    ShortFile e;
    e.Open(wide + 2, 4);
    // The UTF-16 loader reads straight into the string: of the 14 bytes announced 4 arrive, which
    // gives an error and still two characters of text.
    EXPECT_EQ(s.LoadWideText(&e), 1);
    EXPECT_EQ(Str(s), u"A漢");
}

// --- Patterns ------------------------------------------------------------------------------

struct MatchOutcome {
    ResultCode result;
    std::vector<std::u16string> captures;
    std::string message;
    uint32_t subjectIndex;
};

MatchOutcome Match(const char16_t* subject, const char16_t* pattern) {
    EStreamWideString s(subject);
    EStreamWideString p(pattern);
    EString message;
    EObjArray<EWideString> captures;
    MatchOutcome out;
    out.result = s.MatchPattern(p, message, &captures);
    // Copies the texts out, since the capture array goes away with this function.
    for (uint32_t i = 0; i < captures.GetLength(); i++) out.captures.push_back(Str(*captures.GetAt(int(i))));
    out.message = message.GetText();
    out.subjectIndex = s.GetReadIndex();
    return out;
}

// MatchPattern reports in the system's text encoding, so expected messages take the same
// conversion.
std::string Sys(const char* utf8) { return platform::SystemText(utf8); }

TEST(TextStream, PatternMatches) {
    struct Case {
        const char16_t* subject;
        const char16_t* pattern;
        ResultCode result;
        std::vector<std::u16string> captures;
    };
    // In "a,b,c" the first %t takes a, and the repeated group then takes a comma and a token per
    // round. In "size=(%n)" the capture opens before the space that %n skips, hence " -3". The
    // alternatives blue and green give empty captures, so red stays second.
    const Case cases[] = {
        {u"size = 12", u"size = (%n)", 0, {u"12"}},
        {u"size = 12  ", u"size = %n \\", 0, {}},
        {u"size = 12 x", u"size = %n \\", 1, {}},
        {u"size = -3", u"size=(%n)", 0, {u" -3"}},
        {u"a,b,c", u"(%t)[\\,(%t)]*", 0, {u"a", u"b", u"c"}},
        {u"abc123", u"(<a-z>*)(<0-9>*)", 0, {u"abc", u"123"}},
        {u"x9", u"<-0-9>\\9", 0, {}},
        {u"red", u"{(blue)|(red)|(green)}", 0, {u"", u"red", u""}},
        {u"key: value", u"(%t)%c: (%t)", 0, {u"key", u"value"}},
        {u"foo", u"", 0, {}},
        {u"a-b", u"a\\-b", 0, {}},
        {u"(x)", u"\\((%t)\\)", 0, {u"x"}},
    };
    for (const Case& c : cases) {
        MatchOutcome m = Match(c.subject, c.pattern);
        EXPECT_EQ(m.result, c.result) << std::u16string(c.pattern).size() << m.message;
        EXPECT_EQ(m.captures, c.captures);
    }
}

TEST(TextStream, PatternFailuresRestoreAndExplain) {
    struct Case {
        const char16_t* subject;
        const char16_t* pattern;
        std::string message;
    };
    // Where both alternatives fail, as in "{x|y}", the message is that of the last one tried.
    const Case cases[] = {
        {u"size = x", u"size = %n", Sys("数字文字列が指定されていません。")},
        {u"a", u"%q", "%q" + Sys(" は定義されていないトークンタイプの指定です。")},
        {u"a", u"((a", Sys("() 括弧が二重に定義されています。")},
        {u"a", u"a)", Sys("')' 括弧に対応する '(' 括弧がありません。")},
        {u"x", u"<0-9>", "0-9" + Sys(" に適合しません。")},
        {u"x", u"\\y", Sys("文字 '") + "y" + Sys("' が一致しません。")},
        {u"a b", u"a\\", Sys("末尾に不正な文字を発見しました。")},
        {u"foo", u"bar", Sys("トークン '") + "bar" + Sys("' が一致しません。")},
        {u"z", u"{x|y}", Sys("トークン '") + "y" + Sys("' が一致しません。")},
    };
    for (const Case& c : cases) {
        EStreamWideString s(c.subject);
        s.SetReadIndex(0);
        EStreamWideString p(c.pattern);
        EString message;
        EObjArray<EWideString> captures;
        EXPECT_EQ(s.MatchPattern(p, message, &captures), 1) << c.message;
        EXPECT_EQ(std::string(message.GetText()), c.message);
        EXPECT_EQ(s.GetReadIndex(), 0u);
        EXPECT_EQ(p.GetReadIndex(), 0u);
        EXPECT_EQ(captures.GetLength(), 0u);
    }
    // A match leaves both indexes after what was matched.
    EStreamWideString s(u"size = 12 rest");
    EStreamWideString p(u"size = %n");
    EString message;
    EXPECT_EQ(s.MatchPattern(p, message, nullptr), 0);
    EXPECT_EQ(Rest(s), u" rest");
    EXPECT_TRUE(p.IsAtEnd());
}

}  // namespace

namespace {

// Groups nest 63 deep at most: deeper ones, optional or not, fail the whole match with a
// message instead of running the stack out (20000 brackets did) or scanning the pattern once
// per level.
TEST(TextStream, DeeplyNestedPatternsFailWhole) {
    const struct {
        char16_t open, close;
        size_t depth;
        ResultCode result;
    } cases[] = {
        {u'[', u']', 63, 0}, {u'[', u']', 64, 1}, {u'[', u']', 20000, 1},
        {u'{', u'}', 63, 0}, {u'{', u'}', 64, 1}, {u'{', u'}', 20000, 1},
    };
    for (const auto& c : cases) {
        // The " b" behind the group shows that matching goes on after the closing brackets and
        // uses up all three characters of "a b".
        const std::u16string pattern = std::u16string(c.depth, c.open) + u"a" + std::u16string(c.depth, c.close) + u" b";
        const MatchOutcome out = Match(u"a b", pattern.c_str());
        EXPECT_EQ(out.result, c.result) << char(c.open) << c.depth;
        EXPECT_EQ(out.subjectIndex, c.result == 0 ? 3u : 0u) << char(c.open) << c.depth;
        if (c.result != 0) {
            EXPECT_EQ(out.message, Sys("パターンの入れ子が深すぎます。"));
        }
    }
    // The same depth reached by a repeated element inside groups fails too, and the next match
    // on the thread starts afresh.
    const std::u16string repeated = std::u16string(63, u'[') + u"a*" + std::u16string(63, u']');
    // The match itself and the 63 brackets use up all 64 levels, so repeating "a" asks for a 65th.
    EXPECT_EQ(Match(u"a a a", repeated.c_str()).result, 1);
    EXPECT_EQ(Match(u"a", u"[a]").result, 0);
}

// Repeated groups inside each other, matching nothing or one token: each level is matched
// again only when it consumed something (40 levels matched twice each would never end).
TEST(TextStream, NestedRepeatedGroupsEnd) {
    std::u16string pattern = u"x";
    // Each round wraps the pattern in one more repeated group: "[x ]*", then "[[x ]* ]*", up to 40
    // levels.
    for (int i = 0; i < 40; i++) pattern = u"[" + pattern + u" ]*";
    EXPECT_EQ(Match(u"", pattern.c_str()).subjectIndex, 0u);
    const MatchOutcome out = Match(u"x x y", (pattern + u" y").c_str());
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.subjectIndex, 5u);
}

// A long word tried against many optional tokens that fail on it, then matched or not: the
// result of each element is the same as when the word is read afresh for it.
TEST(TextStream, ManyFailingTokensBeforeALongWord) {
    const std::u16string word(20000, u'w');
    std::u16string optional;
    // Both kinds fail because "w" and "ww" are compared with the entire token of 20000 characters,
    // not with its start.
    for (int i = 0; i < 5000; i++) optional += i % 2 ? u"[w]" : u"[{x|ww}]";
    const std::u16string subject = word + u" b";
    // Each failed group puts the index back, so the full word is still there for the element that
    // does match it.
    const MatchOutcome matched = Match(subject.c_str(), (optional + u" " + word + u" b").c_str());
    EXPECT_EQ(matched.result, 0);
    EXPECT_EQ(matched.subjectIndex, subject.size());
    const MatchOutcome missed = Match(subject.c_str(), (optional + u" " + word + u" c").c_str());
    EXPECT_EQ(missed.result, 1);
    EXPECT_EQ(missed.subjectIndex, 0u);
    // Failures inside the optional groups are dropped; the message names the plain token that
    // failed.
    EXPECT_EQ(missed.message, Sys("トークン '") + "c" + Sys("' が一致しません。"));
    // Each match reads its own subject: a new subject at the same place is not taken for the
    // last one.
    EXPECT_EQ(Match(u"ww", u"{x|ww}").result, 0);
    EXPECT_EQ(Match(u"w", u"{x|ww}").result, 1);
}

// Random patterns over the pattern language's own characters end, and a failed match puts
// both read indexes back and appends nothing.
TEST(TextStream, RandomPatternsTerminateAndRestore) {
    // A fixed seed gives the same 3000 pairs on every run, so a failure can be repeated.
    std::mt19937 random(11);
    const std::u16string patternChars = u"%tnc()<>-[]{}|*\\ a1,=x";
    const std::u16string subjectChars = u"a1,= x(-)漢";
    for (int i = 0; i < 3000; i++) {
        std::u16string pattern, subject;
        // Lengths run from 0 to 11, so empty patterns and subjects can come up as well.
        for (int k = int(random() % 12); k > 0; k--) pattern += patternChars[random() % patternChars.size()];
        for (int k = int(random() % 12); k > 0; k--) subject += subjectChars[random() % subjectChars.size()];
        EStreamWideString s(subject.c_str(), int(subject.size()));
        EStreamWideString p(pattern.c_str(), int(pattern.size()));
        EString message;
        EObjArray<EWideString> captures;
        ResultCode result = s.MatchPattern(p, message, &captures);
        ASSERT_TRUE(result == 0 || result == 1);
        if (result == 1) {
            EXPECT_EQ(s.GetReadIndex(), 0u);
            EXPECT_EQ(p.GetReadIndex(), 0u);
            EXPECT_EQ(captures.GetLength(), 0u);
        } else {
            EXPECT_LE(s.GetReadIndex(), s.GetLength());
        }
    }
}

}  // namespace
