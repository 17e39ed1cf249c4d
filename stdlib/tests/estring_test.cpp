/*
 * Checks the byte string EString and its 16-bit counterpart EWideString with literal tables and
 * short sequences covering construction, growth, number formatting, searching, path splitting,
 * aliased assignment, CP932 conversion and comparison. Expected texts with Japanese characters are
 * mostly UTF-8 literals that pass through Cp932, so that they match the bytes an EString holds,
 * while Text copies a string out by its stored length. Several tests pin GetCapacity and whether
 * GetBuffer is null, so a changed allocation rule fails here even when the text stays right. The
 * tests share no state and can run in any order.
 */
#include "stdlib/estring.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/codepage.h"

namespace {

// CP932 bytes of a UTF-8 literal.
std::string Cp932(const char* utf8) {
    // A failed conversion is recorded against the running test, with the literal in the message,
    // and out is returned as it stands. ASSERT is not possible here because it returns without a
    // value.
    std::string out;
    EXPECT_TRUE(platform::Utf8ToCp932(utf8, out)) << utf8;
    return out;
}

// Copies by length and not up to the first NUL, so an embedded NUL or a wrong stored length shows
// in the comparison.
std::string Text(const EString& s) { return std::string(s.GetText(), s.GetLength()); }
std::u16string Text(const EWideString& s) { return std::u16string(s.GetText(), s.GetLength()); }

}  // namespace

TEST(EString, ClassNames) {
    EString s;
    EWideString w;
    EXPECT_STREQ(s.GetClassName(), "EString");
    EXPECT_STREQ(w.GetClassName(), "EWideString");
    // IsKindOf answers 1 for VRAObject, which is not the object's own class name, and 0 for the
    // sibling string class.
    EXPECT_EQ(s.IsKindOf("VRAObject"), 1);
    EXPECT_EQ(s.IsKindOf("EWideString"), 0);
    EXPECT_EQ(w.DynamicCast("EWideString"), &w);
}

// An empty string has two forms: no buffer with capacity 0, or a one-character buffer that holds
// just the terminator. Null text of the string's own character type and substrings that come out
// empty give the first; an empty literal and a null or empty text of the other character type give
// the second. GetText must return a readable empty text for both, so it is checked apart from
// GetBuffer.
TEST(EString, BufferlessAndNullForms) {
    struct Case {
        const char* what;
        // Each temporary initialises this member directly, without a copy, so the capacity and
        // buffer seen below are those of the constructor or method under test.
        EString s;
        uint32_t capacity;
        bool buffer;
    };
    const Case cases[] = {
        {"default", EString(), 0, false},
        {"null text", EString(static_cast<const char*>(nullptr)), 0, false},
        {"empty text", EString(""), 1, true},
        {"null wide text", EString(static_cast<const char16_t*>(nullptr), -1), 1, true},
        {"empty wide text", EString(u"", -1), 1, true},
        {"Middle past end", EString("abcde").Middle(5), 0, false},
        {"Left 0", EString("abcde").Left(0), 0, false},
        {"title of no name", EString("dir\\").GetFileTitlePart(), 0, false},
        {"directory of no separator", EString("name").GetFileDirectoryPart(), 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.s.GetLength(), 0u) << c.what;
        EXPECT_EQ(c.s.GetCapacity(), c.capacity) << c.what;
        EXPECT_EQ(c.s.GetBuffer() != nullptr, c.buffer) << c.what;
        EXPECT_STREQ(c.s.GetText(), "") << c.what;
    }
    // An explicit count of 0 gives no buffer although the text is not empty, unlike the empty
    // literals in the table.
    EXPECT_EQ(EWideString(u"abc", 0).GetBuffer(), nullptr);
    EXPECT_EQ(EWideString(static_cast<const char16_t*>(nullptr)).GetBuffer(), nullptr);
    EWideString fromNull(static_cast<const char*>(nullptr), -1);
    EXPECT_EQ(fromNull.GetCapacity(), 1u);
    EXPECT_NE(fromNull.GetBuffer(), nullptr);
}

// Capacity after each append of one character to an empty string: L + L/2 + 1 whenever
// the length reaches the capacity.
TEST(EString, GrowthTable) {
    // Each row is a length and the capacity expected there. Capacity includes the terminator, so a
    // length equal to it forces growth: 1 gives 1 + 0 + 1 = 2, 2 gives 2 + 1 + 1 = 4, 4 gives 7, 7
    // gives 11, 11 gives 17, 17 gives 26 and 26 gives 40. Lengths such as 3, 6 and 10 check that
    // nothing grows early.
    const uint32_t expected[][2] = {{1, 2},  {2, 4},   {3, 4},   {4, 7},   {5, 7},   {6, 7},  {7, 11},
                                    {8, 11}, {10, 11}, {11, 17}, {16, 17}, {17, 26}, {26, 40}};
    EString s;
    EWideString w;
    uint32_t length = 0;
    for (const auto& row : expected) {
        // The length carries over from row to row, so the rows have to stay in ascending order.
        while (length < row[0]) {
            // The narrow string appends a text and the wide one a single character; both ways must
            // grow alike.
            s += "x";
            w += u'x';
            ++length;
        }
        EXPECT_EQ(s.GetCapacity(), row[1]) << "length " << row[0];
        EXPECT_EQ(w.GetCapacity(), row[1]) << "length " << row[0];
    }
    EXPECT_EQ(Text(s), std::string(26, 'x'));

    // Capacities of the other ways of building a string from a text of length L.
    struct Case {
        const char* what;
        uint32_t capacity;
        uint32_t expected;
    };
    EString ten("0123456789");
    // A one-digit number gets 16 characters where the growth rule would give 2 for length 1. That
    // gap shows whether the copy and the assignment below take over the source's capacity or work
    // out a new one.
    EString reserved(static_cast<int>(1), 0);  // capacity 16
    EString copy(reserved);
    EString assigned;
    assigned = reserved;
    EString fromText;
    fromText = "abcdef";
    EString appended;
    appended += "abc";
    // The text rows apply the growth rule to their own length: 10 + 5 + 1 = 16, 6 + 3 + 1 = 10, 3
    // + 1 + 1 = 5, and 16 joined characters give 16 + 8 + 1 = 25. Wide digits need their count
    // plus a terminator, so 20 give 21 and 16 give 17, while the short number 12345 gets 16. A
    // string made from one wide character has a capacity of its own, 15.
    const Case cases[] = {
        {"text of 10", ten.GetCapacity(), 16},
        {"copy keeps capacity", copy.GetCapacity(), 16},
        {"assignment takes the source's capacity", assigned.GetCapacity(), 16},
        {"assigned text of 6", fromText.GetCapacity(), 10},
        {"3 appended to nothing", appended.GetCapacity(), 5},
        {"concatenation of 10 and 6", (ten + "abcdef").GetCapacity(), 25},
        {"Middle of 3", ten.Middle(2, 3).GetCapacity(), 5},
        {"wide character", EWideString(u'a').GetCapacity(), 15},
        {"converted text of 4", EWideString("abcd", -1).GetCapacity(), 7},
        {"decimal", EString(12345).GetCapacity(), 16},
        {"decimal, 20 digits", EString(7, 20).GetCapacity(), 21},
        {"hexadecimal, 16 digits", EString(7u, 16).GetCapacity(), 17},
    };
    for (const Case& c : cases) EXPECT_EQ(c.capacity, c.expected) << c.what;
}

// The second argument is the total width, sign included. 0 or a negative width means as many
// digits as needed, a larger one pads with zeros after the sign, and a smaller one drops leading
// digits without an error. So -1234 in width 3 keeps the sign and two digits, "-34", and -5 in
// width 1 has room for the sign alone.
TEST(EString, NumberTexts) {
    struct Case {
        EString s;
        const char* text;
    };
    // The argument type selects the base: int gives decimal, unsigned gives upper-case
    // hexadecimal, so the u suffix matters. INT_MIN is an edge case because its magnitude does not
    // fit an int, and 0 because it must still yield one digit.
    const Case cases[] = {
        {EString(-5, 3), "-05"},
        {EString(0, 0), "0"},
        {EString(INT_MIN, 0), "-2147483648"},
        {EString(INT_MAX), "2147483647"},
        {EString(1234, 2), "34"},
        {EString(-5, 1), "-"},
        {EString(-1234, 3), "-34"},
        {EString(42, -3), "42"},
        {EString(7, 20), "00000000000000000007"},
        {EString(0x1Fu, 4), "001F"},
        {EString(0x10000000u, 0), "10000000"},
        {EString(0u, 0), "0"},
        {EString(0xABCDEFu, 2), "EF"},
        {EString(0xFFFFFFFFu, 10), "00FFFFFFFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.s), c.text);
    EXPECT_EQ(Text(EWideString(-5, 3)), u"-05");
    EXPECT_EQ(Text(EWideString(0xBEEFu, 0)), u"BEEF");
}

TEST(EString, Substrings) {
    EString five("abcde");
    // A count past the end is cut to what is left: ten characters are wanted from index 2, three
    // remain.
    EXPECT_EQ(Text(five.Middle(2, 10)), "cde");
    EXPECT_EQ(Text(five.Middle(1, 2)), "bc");
    EXPECT_EQ(Text(five.Middle(0)), "abcde");
    // A negative start gives an empty text and is not clamped to 0, whereas a negative count
    // passed to Left means the whole string.
    EXPECT_EQ(Text(five.Middle(-1, 2)), "");
    EXPECT_EQ(Text(five.Left(3)), "abc");
    EXPECT_EQ(Text(five.Left(-1)), "abcde");
    EXPECT_EQ(Text(five.Left(9)), "abcde");
    EXPECT_EQ(Text(EString().Middle(0, 1)), "");

    EWideString w(u"xyz");
    EXPECT_EQ(Text(w.Right(10)), u"xyz");
    EXPECT_EQ(Text(w.Right(2)), u"yz");
    EXPECT_EQ(Text(w.Right(0)), u"");
    EXPECT_EQ(Text(w.Middle(1)), u"yz");
    EXPECT_EQ(w.GetAt(2), u'z');
    // GetAt answers 0 outside the text and for a string without buffer, so a 0 alone does not tell
    // the end from a stored NUL character; the length does.
    EXPECT_EQ(w.GetAt(3), 0);
    EXPECT_EQ(w.GetAt(-1), 0);
    EXPECT_EQ(EWideString().GetAt(0), 0);
    EXPECT_EQ(w.Find(u'z'), 2);
    EXPECT_EQ(w.Find(u'x', 1), -1);
    EXPECT_EQ(w.Find(u'z', 3), -1);

    // Exact counts keep NUL characters.
    EWideString withNul(u"a\0b", 3);
    EXPECT_EQ(withNul.GetLength(), 3u);
    EXPECT_EQ(withNul.GetAt(2), u'b');
}

TEST(EString, Find) {
    EString s("abcabc");
    EXPECT_EQ(s.Find('c'), 2);
    EXPECT_EQ(s.Find('c', 3), 5);
    EXPECT_EQ(s.Find('z'), -1);
    EXPECT_EQ(s.Find("bc"), 1);
    EXPECT_EQ(s.Find("bc", 2), 4);
    // An empty or null pattern matches right at the start position, so the answer is that position
    // and not -1.
    EXPECT_EQ(s.Find("", 3), 3);
    EXPECT_EQ(s.Find(static_cast<const char*>(nullptr), 1), 1);
    // Start 6 equals the length, so no character is left to match.
    EXPECT_EQ(s.Find("a", 6), -1);
    EXPECT_EQ(s.Find("abcabcd"), -1);
    EXPECT_EQ(EString().Find("a"), -1);

    // The trail byte 0x5C of a double-byte character is not a "\".
    EString kanji(Cp932("表\\x").c_str());
    // The bytes are 95 5C 5C 78. The character search steps over the pair 95 5C and stops at index
    // 2, while the text search below matches the trail byte at index 1. Both answers are byte
    // offsets, not character counts.
    EXPECT_EQ(kanji.Find('\\'), 2);
    // The byte search does not look at characters.
    EXPECT_EQ(kanji.Find("\\"), 1);
    // A lead byte at the very end is stepped over without reading past the text.
    EString broken("a\x95");
    EXPECT_EQ(broken.Find('\\'), -1);
}

// Names whose double-byte characters end in 0x5C: 表, ソ, 能.
TEST(EString, PathPartsAreDoubleByteAware) {
    struct Case {
        const char* path;  // UTF-8
        const char* name;
        const char* extension;
        const char* title;
        const char* directory;
    };
    // The directory keeps its trailing separator, so directory plus name gives the path again. The
    // last dot starts the extension, but only within the name: "dir.x\file" has none, and
    // ".hidden" is all extension with an empty title. In the Japanese rows a plain byte search for
    // 5C would split 表 (95 5C) and leave an empty name.
    const Case cases[] = {
        {"C:\\dir\\name.ext", "name.ext", "ext", "name", "C:\\dir\\"},
        {"a.b.c", "a.b.c", "c", "a.b", ""},
        {"dir.x\\file", "file", "", "file", "dir.x\\"},
        {"dir/sub\\x.y", "x.y", "y", "x", "dir/sub\\"},
        {".hidden", ".hidden", "hidden", "", ""},
        {"C:\\表示\\ソフト能.txt", "ソフト能.txt", "txt", "ソフト能", "C:\\表示\\"},
        {"表", "表", "", "表", ""},
        {"ソ\\能", "能", "", "能", "ソ\\"},
        {"d\\能.表", "能.表", "表", "能", "d\\"},
        {"能ソ表", "能ソ表", "", "能ソ表", ""},
        {"ソ.能\\表", "表", "", "表", "ソ.能\\"},
    };
    for (const Case& c : cases) {
        EString path(Cp932(c.path).c_str());
        // Name and extension run to the end of the path, so a pointer into it is enough; title and
        // directory stop earlier and come back as strings of their own.
        EXPECT_EQ(std::string(path.GetFileNamePart()), Cp932(c.name)) << c.path;
        EXPECT_EQ(std::string(path.GetFileExtensionPart()), Cp932(c.extension)) << c.path;
        EXPECT_EQ(Text(path.GetFileTitlePart()), Cp932(c.title)) << c.path;
        EXPECT_EQ(Text(path.GetFileDirectoryPart()), Cp932(c.directory)) << c.path;
    }

    // The pointers point into the string's own buffer.
    EString p("a\\b.c");
    EXPECT_EQ(p.GetFileNamePart(), p.GetBuffer() + 2);
    EXPECT_EQ(p.GetFileExtensionPart(), p.GetBuffer() + 4);
    EString q("abc");
    // Without a dot the result points at the terminator, here index 3, so the caller reads an
    // empty text and does not get null.
    EXPECT_EQ(q.GetFileExtensionPart(), q.GetBuffer() + 3);

    // A string without buffer gets an empty 16-character one.
    EString empty;
    const char* name = empty.GetFileNamePart();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "");
    // Asking for the name is what creates the buffer: a default string has capacity 0 until then,
    // so this getter changes the object.
    EXPECT_EQ(empty.GetCapacity(), 16u);
    EXPECT_EQ(name, empty.GetBuffer());

    // A broken lead byte at the end does not hide the last separator before it.
    EString broken("dir\\x\x95");
    EXPECT_STREQ(broken.GetFileNamePart(), "x\x95");
}

// Apart from Middle, which returns a string of its own, the sources here lie inside the target's
// buffer. An operator that released or overwrote the buffer before reading the source would
// produce garbage.
TEST(EString, AssigningPartsOfItself) {
    EString s(Cp932("C:\\表示\\ソフト能.txt").c_str());
    s = s.GetFileNamePart();
    EXPECT_EQ(Text(s), Cp932("ソフト能.txt"));
    s = s.GetFileExtensionPart();
    EXPECT_EQ(Text(s), "txt");

    EString t("abcdef");
    const char* before = t.GetBuffer();
    uint32_t capacity = t.GetCapacity();
    t = t.GetBuffer();  // its own buffer: nothing happens
    EXPECT_EQ(t.GetBuffer(), before);
    EXPECT_EQ(t.GetCapacity(), capacity);
    // Offset 4 is inside the buffer but not its start, so this is a real assignment in which the
    // tail moves to the front.
    t = t.GetBuffer() + 4;
    EXPECT_EQ(Text(t), "ef");

    EString u("abcdefgh");
    u += u.GetBuffer() + 5;  // grows while appending a part of itself
    EXPECT_EQ(Text(u), "abcdefghfgh");
    // The result of 22 characters outgrows the buffer, so source and target move together. The old
    // text must be readable until it is copied, and the count of 11 has to be taken before the
    // length changes.
    u += u;
    EXPECT_EQ(Text(u), "abcdefghfghabcdefghfgh");
    const EString& same = u;
    u = same;  // assigned to itself
    EXPECT_EQ(Text(u), "abcdefghfghabcdefghfgh");
    u = u.Middle(3, 2);
    EXPECT_EQ(Text(u), "de");

    EWideString w(u"0123456789");
    w += w.GetBuffer() + 7;
    EXPECT_EQ(Text(w), u"0123456789789");
    w = w.GetBuffer() + 10;
    EXPECT_EQ(Text(w), u"789");
    w += w;
    EXPECT_EQ(Text(w), u"789789");
}

TEST(EString, AssignmentForms) {
    EString s("abc");
    EString empty;
    s = empty;  // an empty source keeps the buffer
    // Having no buffer does not pass from source to target, so callers must test the length and
    // not a null buffer to detect an empty string.
    EXPECT_NE(s.GetBuffer(), nullptr);
    EXPECT_EQ(s.GetLength(), 0u);
    s = "longer text";
    EXPECT_EQ(Text(s), "longer text");
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_STREQ(s.GetText(), "");

    EString blank;
    blank = static_cast<const char*>(nullptr);  // already empty: left untouched
    EXPECT_EQ(blank.GetBuffer(), nullptr);

    EString fromWide;
    fromWide = u"表";
    EXPECT_EQ(Text(fromWide), Cp932("表"));
    fromWide = static_cast<const char16_t*>(nullptr);
    EXPECT_EQ(fromWide.GetLength(), 0u);
    // Null of the other character type leaves a buffer with room for the terminator alone, whereas
    // null of the own type left blank without any.
    EXPECT_EQ(fromWide.GetCapacity(), 1u);

    EWideString w;
    w = Cp932("ソ能").c_str();
    EXPECT_EQ(Text(w), u"ソ能");
    w = static_cast<const char*>(nullptr);
    EXPECT_EQ(w.GetLength(), 0u);
    EXPECT_EQ(w.GetCapacity(), 1u);

    EXPECT_EQ(Text(EString("ab") + EString("cd")), "abcd");
    // A text on the left cannot call a member of EString, so this needs an operator+ outside the
    // class.
    EXPECT_EQ(Text("x" + EString("y")), "xy");
    EXPECT_EQ(Text(EString("x") + static_cast<const char*>(nullptr)), "x");
    EXPECT_EQ(Text(EWideString(u"ab") + u"c"), u"abc");
    EXPECT_EQ(Text(u"z" + EWideString(u"w")), u"zw");
    EXPECT_EQ(Text(EWideString() + EWideString()), u"");
}

TEST(EString, Conversions) {
    // CP932 keeps 0x5C as "\" and its trail bytes inside their characters.
    EString narrow(u"表ソ能\\", -1);
    // Four characters become seven bytes: 95 5C, 83 5C, 94 5C and a single 5C for the backslash.
    // Converting back must pair them the same way.
    EXPECT_EQ(Text(narrow), "\x95\x5c\x83\x5c\x94\x5c\x5c");
    EWideString wide(narrow.GetText(), -1);
    EXPECT_EQ(Text(wide), u"表ソ能\\");
    // The count is in units of the source: two wide characters here, which make four bytes, and
    // three bytes on the next line, the NUL among them. -1 reads up to the terminator.
    EXPECT_EQ(Text(EString(wide.GetText(), 2)), "\x95\x5c\x83\x5c");
    EXPECT_EQ(Text(EWideString("a\0b", 3)), std::u16string(u"a\0b", 3));

    // The rule of platform/codepage.h for what has no counterpart.
    EXPECT_EQ(Text(EString(u"a\xD800z", -1)), "a?z");
    // This character takes two UTF-16 units, a surrogate pair, yet gives a single "?".
    EXPECT_EQ(Text(EString(u"a\U0001F600z", -1)), "a?z");
    EXPECT_EQ(Text(EString(u"\u00E9", -1)), "?");
    EXPECT_EQ(Text(EWideString("\x95", -1)), u"\u30FB");
    // A space (20) cannot be a trail byte, so only the 95 is replaced and the space survives as a
    // character of its own.
    EXPECT_EQ(Text(EWideString("\x95 x", -1)), u"\u30FB x");
    EXPECT_EQ(Text(EWideString("\xFF\x80", -1)), u"\u30FB\u30FB");
    // B1 is a complete single-byte character in CP932, a half-width katakana, and needs no trail
    // byte.
    EXPECT_EQ(Text(EWideString("\xB1", -1)), u"\uFF71");
}

TEST(EString, Comparisons) {
    struct Case {
        int actual;
        int expected;
    };
    // The result is the difference of the first two characters that differ, with the end of a text
    // or a null counting as 0: "ab" against "abc" gives 0 - 'c'. StringCompare takes bytes as
    // unsigned but the member Compare as signed, so the two order 95 and "a" in opposite ways.
    // Ignoring case folds to upper case, which puts "[" (5B) after "a" (41 once folded).
    const Case cases[] = {
        {StringCompare(nullptr, ""), 0},
        {StringCompare("", nullptr), 0},
        {StringCompare(nullptr, "a"), -'a'},
        {StringCompare("abc", "abd"), 'c' - 'd'},
        {StringCompare("ab", "abc"), -'c'},
        {StringCompare("\x95", "a"), 0x95 - 'a'},
        {StringCompareNoCase("File.BMP", "file.bmp"), 0},
        {StringCompareNoCase("a", "B"), 'A' - 'B'},
        {StringCompareNoCase(nullptr, ""), 0},
        {StringCompareNoCase("[", "a"), '[' - 'A'},
        {EString("abc").Compare("abc"), 0},
        {EString("\x95").Compare("a"), static_cast<signed char>('\x95') - 'a'},
        {EString().Compare("b"), -'b'},
        {EString("b").Compare(nullptr), 'b'},
        {EString().Compare(nullptr), 0},
        {EString("Dir\\Name.TXT").CompareNoCase("dir\\name.txt"), 0},
        {EString().CompareNoCase(nullptr), 0},
        {EString().CompareNoCase("a"), -'A'},
        {EWideString(u"a").Compare(u"\xFFFF"), 'a' - 0xFFFF},
        {EWideString().Compare(u"b"), -'b'},
        {EWideString(u"b").Compare(nullptr), 'b'},
        {EWideString(u"A").Compare(u"a"), 'A' - 'a'},
        {WideStringCompare(nullptr, u""), 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;

    // The trail bytes of double-byte characters are no letters: "ウ" (83 45) and "テ"
    // (83 65) are different names, whatever the case of ASCII letters.
    ASSERT_EQ(Cp932("ウ"), "\x83\x45");
    ASSERT_EQ(Cp932("テ"), "\x83\x65");
    // 45 and 65 are also the codes of "E" and "e", so folding byte by byte would make the two
    // names equal. The raw difference of -32 shows that trail bytes are left alone.
    EXPECT_EQ(StringCompareNoCase(Cp932("ウ").c_str(), Cp932("テ").c_str()), 0x45 - 0x65);
    EXPECT_NE(EString(Cp932("ウa").c_str()).CompareNoCase(Cp932("テA").c_str()), 0);
    // Folding resumes after the two-byte character, so "a" and "A" behind it compare equal.
    EXPECT_EQ(EString(Cp932("テa").c_str()).CompareNoCase(Cp932("テA").c_str()), 0);
}
