/*
 * Checks the reader and writer that turn a description tree into bytes and back, over three
 * formats and three encodings. Typical tests pass bytes to ReadBytes, compare the DumpTree text,
 * the result and the reports gathered by RecordingDescription, then write the tree again with
 * WriteBytes. Expected bytes are spelled out or come from iconv as an independent converter.
 * TreeMaker supplies random trees, from fixed seeds, for the round trips and for the documents
 * that are then damaged. The last test refuses heap requests one position at a time and looks for
 * partial results and leaked blocks.
 */
#include "stdlib/description_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "stdlib/heap.h"
#include "stdlib/tests/support/heap_refusal.h"
#include "support/description_support.h"

namespace {

const uint32_t kFormats[] = {DESC_FORMAT_XML, DESC_FORMAT_ESCAPED, DESC_FORMAT_XML_DOCUMENT};
// The round-trip test picks a different encoding with (encoding + 1) % 3, which stays inside this
// set only while the values are 0, 1 and 2.
const uint32_t kEncodings[] = {DESC_ENCODING_SHIFT_JIS, DESC_ENCODING_UTF8, DESC_ENCODING_ISO2022JP};

// The bytes of UTF-8 text in an encoding.
std::string Encoded(const std::string& utf8, uint32_t encoding) {
    std::u16string units = FromUtf8(utf8);
    std::string out;
    DescriptionEncodeText(units.data(), units.size(), encoding, out);
    return out;
}

// Reference conversion from UTF-8. The buffer allows four output bytes per input byte plus 16,
// which leaves room for the escape sequences of ISO-2022-JP, and is cut to the bytes written at
// the end.
std::string Iconv(const std::string& utf8, const char* to) {
    iconv_t cd = iconv_open(to, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(utf8.size() * 4 + 16, '\0');
    // iconv takes a pointer to non-const input but does not change the bytes.
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &dst, &dstLeft), static_cast<size_t>(-1));
    // A call without input writes the sequence that returns to the initial state. Without it a
    // text ending in kanji would lack its closing ESC ( B.
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

// Reads into the caller's node when one is given, so that the reports can be examined afterwards;
// otherwise a local node is used and only the dump remains.
std::string ReadDump(const std::string& utf8, uint32_t format = DESC_FORMAT_XML, ResultCode* result = nullptr,
                     RecordingDescription* into = nullptr) {
    RecordingDescription local;
    RecordingDescription& root = into ? *into : local;
    ResultCode r = ReadBytes(root, Encoded(utf8, DESC_ENCODING_UTF8), format, DESC_ENCODING_UTF8);
    if (result) *result = r;
    return DumpTree(root);
}

TEST(DescriptionText, ElementWithAttributesAndText) {
    RecordingDescription root;
    EXPECT_EQ(ReadBytes(root, "<a x=\"1\" y=\"2\">hello</a>", DESC_FORMAT_XML, DESC_ENCODING_UTF8), 0);
    EXPECT_EQ(DumpTree(root), "[]\n  [a] x=\"1\" y=\"2\"\n    [] {hello}\n");
    EXPECT_EQ(root.GetContentAt(0)->GetContentAt(0)->GetParent(), root.GetContentAt(0));
    // The untagged root writes only its children. Text goes on a line of its own, one tab deeper
    // than its element, and lines end in CR LF.
    EXPECT_EQ(WriteBytes(root, DESC_FORMAT_XML, DESC_ENCODING_UTF8), "<a x=\"1\" y=\"2\">\r\n\thello\r\n</a>\r\n");
    // The last argument is the starting depth: two tabs for the element, three for its text.
    EXPECT_EQ(WriteBytes(*root.GetContentAt(0), DESC_FORMAT_XML, DESC_ENCODING_UTF8, 2),
              "\t\t<a x=\"1\" y=\"2\">\r\n\t\t\thello\r\n\t\t</a>\r\n");
    EXPECT_TRUE(root.errors.empty());
    EXPECT_TRUE(root.warnings.empty());
}

TEST(DescriptionText, WriterForms) {
    EDescription root;
    EDescription* a = new EDescription();
    a->SetTag(u"a");
    // Set first but written second, because attributes are kept in order of their names.
    a->SetAttrString(u"v", u"x y<\"&'>");
    // The literal is split before the 7, which would otherwise be taken as part of the escape
    // \x01.
    a->SetAttrString(u"e",
                     u"line\nnext\t\\\"'A\x01"
                     "7");
    root.AddContent(a);
    EDescription* text = new EDescription();
    // A line feed becomes &#10; followed by a real line break that the reader drops. The space
    // after "two" is written as &#32;, since it would otherwise be lost at the end of a line.
    text->SetContent(u"one\ntwo \n");
    a->AddContent(text);
    EDescription* comment = new EDescription();
    comment->SetTag(u"!--");
    comment->SetContent(u"-- note -->");
    a->AddContent(comment);
    EDescription* empty = new EDescription();
    empty->SetTag(u"b");
    a->AddContent(empty);
    // In attribute values the XML format turns spaces, line feeds, tabs and control characters
    // into numeric references and leaves the backslash and apostrophe alone.
    EXPECT_EQ(WriteBytes(root, DESC_FORMAT_XML, DESC_ENCODING_UTF8),
              "<a e=\"line&#10;next&#9;\\&quot;'A&#1;7\" v=\"x&#32;y&lt;&quot;&amp;'&gt;\">\r\n"
              "\tone&#10;\r\n\ttwo&#32;&#10;\r\n"
              "\t<!-- note -->\r\n"
              "\t<b/>\r\n"
              "</a>\r\n");
    // A hexadecimal digit after an escape gets a leading 0 so that it is not read as a digit.
    EXPECT_EQ(WriteBytes(*a, DESC_FORMAT_ESCAPED, DESC_ENCODING_UTF8).substr(0, 57),
              "<a e=\"line\\nnext\\t\\\\\\x22\\x027A\\x0017\" v=\"x y<\\x22&\\x27>\">");
    EXPECT_EQ(WriteBytes(*empty, DESC_FORMAT_XML_DOCUMENT, DESC_ENCODING_ISO2022JP),
              "<?xml version=\"1.0\" encoding=\"iso-2022-jp\"?>\r\n<b/>\r\n");
    // 3 is no encoding: nothing is written, and the result is the address of a message in the
    // system encoding instead of 0 or 1, hence the cast below.
    ResultCode result = 0;
    EXPECT_EQ(WriteBytes(root, DESC_FORMAT_XML, 3, 0, &result), "");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(result)),
              Utf8ToSystem("不正な文字エンコーディングが指定されました。"));
}

TEST(DescriptionText, TextRunsAndWhitespace) {
    // A line break and the indentation after it vanish without leaving a space, so "line" and
    // "second" join, but the two spaces inside the second line stay.
    EXPECT_EQ(ReadDump("<p>\n\tfirst line\n\tsecond  line\n</p>"), "[]\n  [p]\n    [] {first linesecond  line}\n");
    EXPECT_EQ(ReadDump("<p>one<b/>two</p>"), "[]\n  [p]\n    [] {one}\n    [b]\n    [] {two}\n");
    EXPECT_EQ(ReadDump("<p>  lead&#32;x &nbsp;y </p>"), "[]\n  [p]\n    [] {lead x  y }\n");
    // The spaces on both sides of the b element belong to the text and are kept, unlike the spaces
    // directly after <p> in the case above.
    EXPECT_EQ(ReadDump("<p>Hello <b>world</b> again</p>"),
              "[]\n  [p]\n    [] {Hello }\n    [b]\n      [] {world}\n    [] { again}\n");
}

TEST(DescriptionText, CommentsAndInstructions) {
    std::string in = "<!-- note -->\r\n<?pi skipped?><!DOCTYPE x><a/>";
    RecordingDescription root;
    // The processing instruction and the DOCTYPE leave no node, so they are missing from the
    // rewritten text too. A comment becomes a node tagged !-- whose content runs from the first
    // dashes to the closing -->.
    EXPECT_EQ(ReadBytes(root, in, DESC_FORMAT_XML, DESC_ENCODING_UTF8), 0);
    EXPECT_EQ(DumpTree(root), "[]\n  [!--] {-- note -->}\n  [a]\n");
    EXPECT_EQ(WriteBytes(root, DESC_FORMAT_XML, DESC_ENCODING_UTF8), "<!-- note -->\r\n<a/>\r\n");
    // Only --> ends a comment, so the inner dashes are content. In the next case the text ends
    // first and the content simply stops there.
    EXPECT_EQ(ReadDump("<!-- a -- b --><x/>"), "[]\n  [!--] {-- a -- b -->}\n  [x]\n");
    EXPECT_EQ(ReadDump("<!-- open"), "[]\n  [!--] {-- open}\n");
}

// Reader recovery: what a broken text gives, the result, and the reports.
TEST(DescriptionText, RecoveryTable) {
    struct Case {
        // In the attribute rows an unquoted value runs up to white space, so v=1> takes the
        // bracket into the value. Inside a quoted value the incomplete references &#; and &lt stay
        // as written without a warning, &AMP; is not recognised because of its case, and "& lt ;"
        // is read as < despite the blanks.
        const char* text;
        const char* tree;
        // 1 as soon as an error was reported; warnings alone leave it 0.
        ResultCode result;
        std::vector<std::string> errors;
        // In the rows with references a missing semicolon still decodes the character: &#65 gives
        // A. An unknown name, a lone & and the form &#x41; stay as text. Hexadecimal is written
        // with a trailing H in either case, so &#41H; is A and &#0FFh; is U+00FF.
        std::vector<std::string> warnings;
    };
    // Closing tags match without regard to case, so </B> closes b. One that matches no open
    // element is reported and splits the text around it into two nodes. In the row with </c>, z
    // and w are not part of the expected tree. Elements still open when the text ends are accepted
    // without a report.
    const Case cases[] = {
        {"<b>x</B>", "[]\n  [b]\n    [] {x}\n", 0, {}, {}},
        {"<a><b>x</c>y</b>z</a>w",
         "[]\n  [a]\n    [b]\n      [] {x}\n      [] {y}\n",
         1,
         {"</c> に対応するタグがありません。"},
         {}},
        {"<a>x</a", "[]\n  [a]\n    [] {x}\n", 1, {"</a> の閉じ括弧がありません。"}, {}},
        {"<a>x</>y</a>", "[]\n  [a]\n    [] {x}\n    [] {y}\n", 1, {"</>> に対応するタグがありません。"}, {}},
        {"<a x>text</a>", "[]\n  [a]\n    [] {text}\n", 1, {"<a> タグの属性の書式が不正です。"}, {}},
        {"<a / >x", "[]\n  [a]\n  [] {x}\n", 0, {}, {}},
        {"<a /x>y", "[]\n  [a]\n  [] {x>y}\n", 1, {"書式中に不正な / 記号を見つけました。"}, {}},
        {"<a><b>open", "[]\n  [a]\n    [b]\n      [] {open}\n", 0, {}, {}},
        {"<>text", "[]\n  [] {text}\n", 0, {}, {}},
        {"a &foo; b", "[]\n  [] {a &foo; b}\n", 0, {}, {"& 記号は &amp; と記述しなければなりません。\n"}},
        {"&amp x", "[]\n  [] {& x}\n", 0, {}, {"特殊文字の終端はセミコロンで終わらなければなりません。\n"}},
        {"&#65 x", "[]\n  [] {A x}\n", 0, {}, {"&#xxx; 構文がセミコロンで閉じられていません。\n"}},
        {"&#x41;", "[]\n  [] {&#x41;}\n", 0, {}, {"&#xxx; 構文で文字コードの指定が不正です。\n"}},
        {"&#41H;&#65;&#0FFh;", "[]\n  [] {AA\xC3\xBF}\n", 0, {}, {}},
        {"a & <b/>", "[]\n  [] {a & }\n  [b]\n", 0, {}, {"& 記号は &amp; と記述しなければなりません。\n"}},
        {"<a v=1 w=\"2\">", "[]\n  [a] v=\"1\" w=\"2\"\n", 0, {}, {}},
        {"<a v=1>", "[]\n  [a] v=\"1>\"\n", 0, {}, {}},
        {"<a v = \"x&#;y&lt\">", "[]\n  [a] v=\"x&#;y&lt\"\n", 0, {}, {}},
        {"<a v=\"&#32;&#9;&quot;&AMP;& lt ;\"/>", "[]\n  [a] v=\" \\x09\"&AMP;<\"\n", 0, {}, {}},
        {"<xml:lang-x.y a:b-c.d=\"1\"/>", "[]\n  [xml:lang-x.y] a:b-c.d=\"1\"\n", 0, {}, {}},
    };
    // Each row gets a fresh root, so reports do not carry over from one row to the next.
    for (const Case& c : cases) {
        RecordingDescription root;
        ResultCode result = 0;
        EXPECT_EQ(ReadDump(c.text, DESC_FORMAT_XML, &result, &root), c.tree) << c.text;
        EXPECT_EQ(result, c.result) << c.text;
        EXPECT_EQ(root.errors, c.errors) << c.text;
        EXPECT_EQ(root.warnings, c.warnings) << c.text;
    }
}

// The trace sink is a plain function and cannot capture a local, so the text is gathered here. A
// test clears it before use.
std::string g_trace;
void CaptureTrace(const char* text) { g_trace += SystemToUtf8(text); }

TEST(DescriptionText, UnmatchedClosingTagGoesToTheTraceOutput) {
    g_trace.clear();
    platform::SetTraceOutputSink(CaptureTrace);
    RecordingDescription root;
    EXPECT_EQ(ReadBytes(root, "<a></b></a>", DESC_FORMAT_XML, DESC_ENCODING_UTF8), 1);
    // Takes the sink out again before the check, so that later tests do not add to g_trace.
    // EXPECT_EQ above does not leave the function, so this line is reached even when the read
    // gives another result.
    platform::SetTraceOutputSink(nullptr);
    EXPECT_EQ(g_trace, "XML 構文エラー : </b> に対応するタグがありません。\n");
}

TEST(DescriptionText, EscapedFormatValues) {
    RecordingDescription root;
    // After C++ has processed the literal, v holds \" \n \101 \x41 \x7 \? \z and \\. Octal 101 is
    // 64 + 1 = 65, the letter A, as is hexadecimal 41. An unknown escape such as \z loses its
    // backslash. In this format &lt; is no reference and stays as it is.
    std::string in = "<a v=\"q\\\"x\\ny\\101\\x41\\x7\\?\\z\\\\\" w=\"&lt;\"/>";
    EXPECT_EQ(ReadBytes(root, in, DESC_FORMAT_ESCAPED, DESC_ENCODING_UTF8), 0);
    EXPECT_EQ(DumpTree(root), "[]\n  [a] v=\"q\"x\\x0AyAA\\x07?z\\x5C\" w=\"&lt;\"\n");
}

// Declaration sniffing of DESC_FORMAT_XML_DOCUMENT: the text, the encoding passed in, and
// the value of the attribute v as it reads (the bytes of v are the UTF-8 or Shift_JIS of "漢").
TEST(DescriptionText, DeclarationSniffing) {
    const std::string utf8 = "\xE6\xBC\xA2";
    const std::string sjis = "\x8A\xBF";
    struct Case {
        std::string text;
        // Where the declaration names an encoding the reader accepts, this argument is a different
        // one, so a reader that ignored the declaration would decode v wrongly.
        uint32_t encoding;
        const char* value;  // as UTF-8
    };
    // Encoding names are matched without regard to case and may stand unquoted before a space.
    // EUC-JP, and a name in single quotes, lead to Shift_JIS and not to the encoding passed in. A
    // declaration without an encoding, or one broken earlier by a missing equals sign, leaves the
    // passed encoding in force.
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a v=\"" + utf8 + "\"/>", DESC_ENCODING_SHIFT_JIS, "漢"},
        {"<?xml version=\"1.0\" encoding=\"Utf-8\" ?>\n<a v=\"" + utf8 + "\"/>", DESC_ENCODING_SHIFT_JIS, "漢"},
        {"<?xml encoding=\"shift_jis\"?><a v=\"" + sjis + "\"/>", DESC_ENCODING_UTF8, "漢"},
        {"<?xml encoding='UTF-8'?><a v=\"" + sjis + "\"/>", DESC_ENCODING_UTF8, "漢"},
        {"<?xml encoding=\"EUC-JP\"?><a v=\"" + sjis + "\"/>", DESC_ENCODING_UTF8, "漢"},
        {"<?xml version=\"1.0\"?><a v=\"" + utf8 + "\"/>", DESC_ENCODING_UTF8, "漢"},
        {"<?xml version \"1.0\" encoding=\"utf-8\"?><a v=\"" + sjis + "\"/>", DESC_ENCODING_SHIFT_JIS, "漢"},
        {"<?xml encoding=\"iso-2022-jp\"?><a v=\"\x1B$B4A\x1B(B\"/>", DESC_ENCODING_UTF8, "漢"},
        {"<?xml encoding=utf-8 ?><a v=\"" + utf8 + "\"/>", DESC_ENCODING_SHIFT_JIS, "漢"},
        // No declaration: read as DESC_FORMAT_ESCAPED in the given encoding.
        {" <?xml encoding=\"utf-8\"?><a v=\"\\x41" + sjis + "\"/>", DESC_ENCODING_SHIFT_JIS, "A漢"},
        {"\xEF\xBB\xBF<?xml encoding=\"shift_jis\"?><a v=\"\\x41" + utf8 + "\"/>", DESC_ENCODING_UTF8, "A漢"},
    };
    for (const Case& c : cases) {
        EDescription root;
        EXPECT_EQ(ReadBytes(root, c.text, DESC_FORMAT_XML_DOCUMENT, c.encoding), 0) << c.text;
        EDescription* a = root.GetContentTag(0, u"a");
        // Leaves the test on a missing element, because the next line uses the pointer.
        ASSERT_NE(a, nullptr) << c.text;
        EXPECT_EQ(ToUtf8(a->GetAttrString(u"v")), c.value) << c.text;
    }
}

TEST(DescriptionText, BadEncodingLeavesTheNodeUntouched) {
    EDescription root;
    root.SetTag(u"keep");
    root.SetAttrString(u"k", u"v");
    // Encoding 1 is valid: the read drops the attribute k but keeps the tag of the node it reads
    // into.
    EXPECT_EQ(ReadBytes(root, "<a/>", DESC_FORMAT_XML, 1), 0);
    EXPECT_EQ(DumpTree(root), "[keep]\n  [a]\n");  // a read replaces attributes and children
    // Puts back the attribute that the first read removed, so that the refused read below has both
    // an attribute and a child to lose.
    root.SetAttrString(u"k", u"v");
    ResultCode result = ReadBytes(root, "<b/>", DESC_FORMAT_XML, 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(result)),
              Utf8ToSystem("不正な文字エンコーディングが指定されました。"));
    EXPECT_EQ(DumpTree(root), "[keep] k=\"v\"\n  [a]\n");
}

TEST(DescriptionText, Iso2022JpBracketsEveryKanjiRun) {
    // Each kanji or kana run opens with ESC $ B and returns with ESC ( B before the next one-byte
    // text. Half-width katakana are written as single bytes, B6 and C5, outside such a run.
    EXPECT_EQ(Encoded("ab漢字cdかなｶﾅ", DESC_ENCODING_ISO2022JP), "ab\x1B$B4A;z\x1B(Bcd\x1B$B$+$J\x1B(B\xB6\xC5");
    // A lone lead byte neither stops nor loops the conversion.
    std::string out;
    const char16_t text[] = u"a";
    DescriptionEncodeText(text, 1, DESC_ENCODING_ISO2022JP, out);
    EXPECT_EQ(out, "a");
    // The reader takes both designations of JIS X 0208 and both of one-byte text.
    char16_t units[32];
    std::string in = "x\x1B$@4A\x1B(Jy\x1B$B;z\x1B(B";
    // Gives the number of units written, which bounds the text compared below. The input has 18
    // bytes, so 32 units are enough.
    ptrdiff_t n = DescriptionDecodeText(in.data(), in.size(), DESC_ENCODING_ISO2022JP, units);
    EXPECT_EQ(ToUtf8(units, size_t(n)), "x漢y字");
}

TEST(DescriptionText, Iso2022JpAgreesWithIconv) {
    const std::string lines[] = {
        "日本語の文章、漢字とひらがなとカタカナ。",
        "ABC漢字def「括弧」ghi",
        "亜唖娃阿哀愛挨姶逢葵茜穐悪握渥旭葦芦鯵梓圧斡扱宛姐虻飴絢綾鮎或粟袷安庵按暗案闇鞍杏",
        "黒鵠鼻鼾齢龍瑤凜熙",
        "０１２３ＡＢＣａｂｃαβγАБВ①",
    };
    for (const std::string& line : lines) {
        // Skips the whole line that contains this character, so the other characters on it are not
        // compared here.
        if (line.find("①") != std::string::npos) {
            continue;  // NEC row 13 is no JIS X 0208
        }
        EXPECT_EQ(Encoded(line, DESC_ENCODING_ISO2022JP), Iconv(line, "ISO-2022-JP")) << line;
    }
    // A whole document: every line is converted by itself.
    EDescription root;
    EDescription* a = new EDescription();
    a->SetTag(u"項目");
    a->SetAttrString(u"名前", u"漢字abc");
    EDescription* text = new EDescription();
    text->SetContent(u"本文です。");
    a->AddContent(text);
    root.AddContent(a);
    std::string expected = "<項目 名前=\"漢字abc\">\r\n\t本文です。\r\n</項目>\r\n";
    // The CR LF at each line end is one-byte text, so the state is back at ASCII there and
    // converting line by line gives the same bytes as iconv over the whole document.
    EXPECT_EQ(WriteBytes(root, DESC_FORMAT_XML, DESC_ENCODING_ISO2022JP), Iconv(expected, "ISO-2022-JP"));
    EXPECT_EQ(WriteBytes(root, DESC_FORMAT_XML, DESC_ENCODING_SHIFT_JIS), Iconv(expected, "CP932"));
    EXPECT_EQ(WriteBytes(root, DESC_FORMAT_XML, DESC_ENCODING_UTF8), expected);
}

TEST(DescriptionText, CharactersBeyondTheBmp) {
    // U+1F600 is written as four bytes of UTF-8, or as a reference where the encoding
    // cannot hold it, and reads back as one surrogate pair.
    const char16_t smile[] = u"a\U0001F600b";
    EDescription root;
    EDescription* e = new EDescription();
    e->SetTag(u"e");
    e->SetAttrString(u"v", smile);
    EDescription* text = new EDescription();
    text->SetContent(smile);
    e->AddContent(text);
    root.AddContent(e);
    // The final b is spelled \x62 because a plain b after \x80 would be read as another digit of
    // that escape.
    EXPECT_EQ(WriteBytes(root, DESC_FORMAT_XML, DESC_ENCODING_UTF8),
              "<e v=\"a\xF0\x9F\x98\x80\x62\">\r\n\ta\xF0\x9F\x98\x80\x62\r\n</e>\r\n");
    // 0x1F600 is 128512 in decimal; one reference stands for both units of the pair.
    EXPECT_EQ(WriteBytes(root, DESC_FORMAT_XML, DESC_ENCODING_SHIFT_JIS),
              "<e v=\"a&#128512;b\">\r\n\ta&#128512;b\r\n</e>\r\n");
    for (uint32_t encoding : kEncodings) {
        EDescription back;
        ASSERT_EQ(ReadBytes(back, WriteBytes(root, DESC_FORMAT_XML, encoding), DESC_FORMAT_XML, encoding), 0);
        EXPECT_EQ(DumpTree(back), DumpTree(root)) << encoding;
    }
    // The three-byte halves of a surrogate pair still read as the pair.
    char16_t units[8];
    // Each half is encoded by itself in three bytes: ED A0 BD is D83D and ED B8 80 is DE00.
    // Together they give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    std::string halves = "\xED\xA0\xBD\xED\xB8\x80";
    ptrdiff_t n = DescriptionDecodeText(halves.data(), halves.size(), DESC_ENCODING_UTF8, units);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
    // A lone surrogate survives every encoding too.
    EDescription lone;
    EDescription* t = new EDescription();
    t->SetContent(u"x\xD800y");
    lone.AddContent(t);
    for (uint32_t encoding : kEncodings) {
        EDescription back;
        // The result of this read is not checked; only the tree has to match.
        ReadBytes(back, WriteBytes(lone, DESC_FORMAT_XML, encoding), DESC_FORMAT_XML, encoding);
        EXPECT_EQ(DumpTree(back), DumpTree(lone));
    }
}

TEST(DescriptionText, UnmappableCharactersBecomeReferencesWhereTheFormatAllows) {
    EDescription root;
    EDescription* e = new EDescription();
    e->SetTag(u"t\u00E9");
    e->SetAttrString(u"v", u"caf\u00E9\u4E02");
    EDescription* text = new EDescription();
    text->SetContent(u"\u00E9t\u00E9");
    e->AddContent(text);
    root.AddContent(e);
    // A tag name cannot hold a reference, so its character becomes a question mark. The attribute
    // and the text get decimal references: U+00E9 is 233 and U+4E02 is 19970.
    EXPECT_EQ(WriteBytes(root, DESC_FORMAT_XML, DESC_ENCODING_SHIFT_JIS),
              "<t? v=\"caf&#233;&#19970;\">\r\n\t&#233;t&#233;\r\n</t?>\r\n");
    // C-style escapes have no form for them.
    EXPECT_EQ(WriteBytes(root, DESC_FORMAT_ESCAPED, DESC_ENCODING_ISO2022JP),
              "<t? v=\"caf??\">\r\n\t&#233;t&#233;\r\n</t?>\r\n");
}

TEST(DescriptionText, NestingLimit) {
    std::string deep;
    // Five levels more than allowed. They bring one report and the result 1, and the tree stops at
    // the limit.
    for (int i = 0; i < DESC_MAX_NESTING + 5; i++) deep += "<n>";
    RecordingDescription root;
    EXPECT_EQ(ReadBytes(root, deep, DESC_FORMAT_XML, DESC_ENCODING_UTF8), 1);
    ASSERT_EQ(root.errors.size(), 1u);
    int depth = 0;
    for (const EDescription* node = &root; node->GetContentCount() > 0; node = node->GetContentAt(0)) depth++;
    EXPECT_EQ(depth, DESC_MAX_NESTING);

    // Exactly at the limit, with text inside: accepted.
    std::string limit;
    for (int i = 0; i < DESC_MAX_NESTING; i++) limit += "<n>";
    limit += "<m/>";
    RecordingDescription atLimit;
    EXPECT_EQ(ReadBytes(atLimit, limit, DESC_FORMAT_XML, DESC_ENCODING_UTF8), 1);  // <m/> is one too deep
    // The same number of open elements without the extra child. Missing closing tags are no error,
    // so the result is 0 and shows that the limit itself is accepted.
    std::string ok;
    for (int i = 0; i < DESC_MAX_NESTING; i++) ok += "<n>";
    RecordingDescription fits;
    EXPECT_EQ(ReadBytes(fits, ok, DESC_FORMAT_XML, DESC_ENCODING_UTF8), 0);
    EXPECT_TRUE(fits.errors.empty());

    // The writer leaves out what lies deeper and says so.
    RecordingDescription built;
    EDescription* node = &built;
    // The tree is built directly, since AddContent accepts levels that the reader would refuse.
    for (int i = 0; i < DESC_MAX_NESTING + 3; i++) {
        EDescription* child = new EDescription();
        child->SetTag(u"n");
        node->AddContent(child);
        node = child;
    }
    ResultCode result = 0;
    std::string written = WriteBytes(built, DESC_FORMAT_XML, DESC_ENCODING_UTF8, 0, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(built.errors.size(), 1u);
    RecordingDescription back;
    // What was written must read without an error, so the cut leaves well-formed text within the
    // limit.
    EXPECT_EQ(ReadBytes(back, written, DESC_FORMAT_XML, DESC_ENCODING_UTF8), 0);
}

// --- Random round trips -----------------------------------------------------------------------

class TreeMaker {
  public:
    explicit TreeMaker(uint32_t seed) : random_(seed) {}

    void Fill(EDescription& node, int depth) {
        // Up to five children below the root and up to three further down. None at all is possible
        // and gives an empty element.
        int children = Pick(depth == 0 ? 6 : 4);
        bool lastWasText = false;
        for (int i = 0; i < children; i++) {
            int kind = Pick(10);
            EDescription* child = new EDescription();
            // Two text nodes in a row would read back as one, so after a text node the kinds 0 to
            // 2 fall through to the element branch.
            if (kind < 3 && !lastWasText) {
                // At least one character, because an empty text node has nothing to write. The
                // temporary string lives until the call is over.
                child->SetContent(Text(1 + Pick(12), kValueAlphabet).c_str());
                lastWasText = true;
            } else if (kind == 3) {
                child->SetTag(u"!--");
                // Comment content includes its opening dashes and its end mark, just as the reader
                // stores it.
                child->SetContent((u"-- " + Text(Pick(10), kCommentAlphabet) + u" -->").c_str());
                lastWasText = false;
            } else {
                child->SetTag(Name().c_str());
                int attributes = Pick(4);
                // A name drawn twice replaces the earlier value, so the element may end up with
                // fewer attributes than were picked.
                for (int a = 0; a < attributes; a++)
                    child->SetAttrString(Name().c_str(), Text(Pick(10), kValueAlphabet).c_str());
                // Recursion ends at depth 4, which puts the deepest nodes five levels below the
                // root.
                if (depth < 4) Fill(*child, depth + 1);
                lastWasText = false;
            }
            node.AddContent(child);
        }
    }

  private:
    // Mixes delimiters, white space, both quote-related characters and one-byte and two-byte
    // Japanese characters, so that escaping and switching between runs are exercised together.
    // Characters added here must exist in each encoding of kEncodings or be written as references,
    // which C-style escapes cannot do.
    static constexpr const char16_t* kValueAlphabet = u" <>&\"\r\n\t'\\;=/?漢字かなｶﾅﾞabcXYZ019ー－、①ⅰ";
    // Contains neither - nor >, so the end mark cannot appear early.
    static constexpr const char16_t* kCommentAlphabet = u" \tabc漢字ｶﾅ";

    // Gives 0 to n - 1; n must be greater than 0.
    int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

    std::u16string Text(int length, const char16_t* alphabet) {
        std::u16string chars(alphabet);
        std::u16string out;
        // Picks single UTF-16 units, which is right only while the alphabet holds no surrogate
        // pairs.
        for (int i = 0; i < length; i++) out += chars[Pick(static_cast<int>(chars.size()))];
        return out;
    }

    std::u16string Name() {
        static const char16_t* const names[] = {u"a",    u"style", u"Page", u"xml:lang", u"x-y.z", u"項目",
                                                u"ﾃｷｽﾄ", u"id",    u"ID",   u"b_2",      u"名前"};
        // The 11 must equal the number of names above.
        return names[Pick(11)];
    }

    std::mt19937 random_;
};

TEST(DescriptionText, RandomTreesRoundTripInEveryFormatAndEncoding) {
    for (uint32_t seed = 1; seed <= 60; seed++) {
        EDescription tree;
        // The same tree is used for the nine combinations of format and encoding, and its dump is
        // taken once as the reference.
        TreeMaker(seed).Fill(tree, 0);
        std::string expected = DumpTree(tree);
        for (uint32_t format : kFormats) {
            for (uint32_t encoding : kEncodings) {
                std::string bytes = WriteBytes(tree, format, encoding);
                RecordingDescription back;
                // With a declaration the document names its encoding itself.
                uint32_t readEncoding = format == DESC_FORMAT_XML_DOCUMENT ? (encoding + 1) % 3 : encoding;
                ASSERT_EQ(ReadBytes(back, bytes, format, readEncoding), 0) << seed << " " << format << encoding;
                ASSERT_EQ(DumpTree(back), expected)
                    << "seed " << seed << " format " << format << " encoding " << encoding << "\n"
                    << bytes;
                EXPECT_TRUE(back.errors.empty());
                EXPECT_TRUE(back.warnings.empty());
            }
        }
    }
}

// A comment the text ended in is written closed: what is written after it (here an element
// added after the read) stays out of it.
TEST(DescriptionText, ACommentTheTextEndedInIsWrittenClosed) {
    for (uint32_t format : kFormats) {
        RecordingDescription first;
        // An element and a comment left open by the end of the text are both accepted, so the
        // result is 0.
        ASSERT_EQ(ReadBytes(first, "<skin><!-- note", format, DESC_ENCODING_UTF8), 0);
        EDescription* skin = first.GetContentTag(0, u"skin");
        ASSERT_TRUE(skin);
        ASSERT_EQ(skin->GetContentCount(), 1);
        auto* page = new EDescription();
        page->SetTag(u"page");
        skin->AddContent(page);
        const std::string bytes = WriteBytes(first, format, DESC_ENCODING_UTF8);
        RecordingDescription back;
        ASSERT_EQ(ReadBytes(back, bytes, format, DESC_ENCODING_UTF8), 0) << bytes;
        skin = back.GetContentTag(0, u"skin");
        ASSERT_TRUE(skin) << bytes;
        ASSERT_EQ(skin->GetContentCount(), 2) << bytes;
        // The end mark is added directly after the stored content, without a space: "-- note"
        // becomes "-- note-->".
        EXPECT_EQ(ToUtf8(skin->GetContentAt(0)->GetContent()), "-- note-->");
        EXPECT_EQ(ToUtf8(skin->GetContentAt(1)->GetTag()), "page");
    }
}

// A NUL in a comment (decoded from a byte sequence that gives one) is left out when the comment
// is written: as a byte it would end the written text there.
TEST(DescriptionText, ANulInACommentIsLeftOutWhenWritten) {
    RecordingDescription first;
    // C0 80 decodes to the unit 0. The literal is split before the b, which would otherwise be
    // taken as a digit of the escape \x80.
    ASSERT_EQ(ReadBytes(first,
                        "<skin><!-- a\xC0\x80"
                        "b --><page/></skin>",
                        DESC_FORMAT_XML, DESC_ENCODING_UTF8),
              0);
    EDescription* skin = first.GetContentTag(0, u"skin");
    ASSERT_TRUE(skin);
    ASSERT_EQ(skin->GetContentCount(), 2);
    // Four units for "-- a", one for the NUL, one for b and four for the end mark.
    EXPECT_EQ(skin->GetContentAt(0)->GetContent().GetLength(), 10u);  // the NUL is there
    for (uint32_t encoding : kEncodings) {
        const std::string bytes = WriteBytes(first, DESC_FORMAT_XML, encoding);
        EXPECT_EQ(bytes.find('\0'), std::string::npos);
        RecordingDescription back;
        ASSERT_EQ(ReadBytes(back, bytes, DESC_FORMAT_XML, encoding), 0);
        skin = back.GetContentTag(0, u"skin");
        ASSERT_TRUE(skin);
        ASSERT_EQ(skin->GetContentCount(), 2) << bytes;
        EXPECT_EQ(ToUtf8(skin->GetContentAt(0)->GetContent()), "-- ab -->");
        EXPECT_EQ(ToUtf8(skin->GetContentAt(1)->GetTag()), "page");
    }
}

// Names that begin with a delimiter, as the reader takes them from a document that ends inside
// a start tag or from odd text, are written so that they read back as the same names.
TEST(DescriptionText, NamesBeginningWithADelimiterReadBackAsWritten) {
    for (const char* text : {"<skin><page><.", "<skin><./", "<skin><( . =\"1\" | =\"2\"/><.>t</.></skin>"}) {
        RecordingDescription first;
        ASSERT_EQ(ReadBytes(first, text, DESC_FORMAT_XML, DESC_ENCODING_UTF8), 0) << text;
        // The reference is whatever the first read made of the text. The test asks only that
        // writing and reading again changes nothing.
        const std::string expected = DumpTree(first);
        for (uint32_t format : kFormats) {
            const std::string bytes = WriteBytes(first, format, DESC_ENCODING_UTF8);
            RecordingDescription back;
            ASSERT_EQ(ReadBytes(back, bytes, format, DESC_ENCODING_UTF8), 0) << bytes;
            EXPECT_EQ(DumpTree(back), expected) << bytes;
        }
    }
}

}  // namespace

namespace {

// Broken documents of every kind: the reader reports what it finds and keeps a sound tree
// (the sanitizer build checks every access), and the writer writes what was kept.
TEST(DescriptionText, MutatedDocumentsReadSafely) {
    // One generator runs through all the loops, so the damage to a document depends on the draws
    // made before it; leaving out a seed changes the edits that follow.
    std::mt19937 random(7);
    // Markup characters, the ESC that starts a designation, and bytes that begin a longer
    // character in Shift_JIS or UTF-8. Each piece is a terminated string, and the remainder by 16
    // below must match their number.
    const char pieces[][4] = {"<", ">", "&",    "\"",   "\\",   "/", "\x1B", "#",
                              ";", "=", "\x82", "\xF0", "\xE3", "-", "!",    "?"};
    for (uint32_t seed = 1; seed <= 40; seed++) {
        EDescription tree;
        TreeMaker(seed).Fill(tree, 0);
        for (uint32_t format : kFormats) {
            for (uint32_t encoding : kEncodings) {
                std::string bytes = WriteBytes(tree, format, encoding);
                for (int round = 0; round < 3; round++) {
                    std::string broken = bytes;
                    int edits = 1 + int(random() % 6);
                    // Stops once the text is empty, because the remainder by its size would then
                    // divide by zero.
                    for (int e = 0; e < edits && !broken.empty(); e++) {
                        size_t at = random() % broken.size();
                        switch (random() % 3) {
                            case 0:
                                broken.insert(at, pieces[random() % 16]);
                                break;
                            case 1:
                                // Takes out one to four bytes, possibly half a character; erase
                                // stops at the end of the string by itself.
                                broken.erase(at, 1 + random() % 4);
                                break;
                            default:
                                broken.resize(at);
                                break;
                        }
                    }
                    RecordingDescription back;
                    ResultCode result = ReadBytes(back, broken, format, encoding);
                    // The encoding is valid here, so the result must be 0 or 1 and not the address
                    // of a message.
                    EXPECT_TRUE(result == 0 || result == 1);
                    WriteBytes(back, format, encoding);
                }
            }
        }
    }
}

}  // namespace

// A read while the library heap runs out, at every request a whole read makes, once and from then
// on: the read throws, reports a failure, or holds the whole document; it never reads into an
// element the list could not take, and the nodes it made go with the root.
TEST(DescriptionText, AReadThatRunsOutOfMemoryHoldsTheWholeDocumentOrFails) {
    const std::string document =
        "<skin><page id=\"main\" x=\"1\"><item/><item style=\"a\">text</item><!-- note --></page>"
        "<notes>one<b/>two</notes></skin>";
    std::string whole;
    int64_t requests = 0;
    {
        // With this limit no request is refused in practice. The pass only counts the requests of
        // a full read and records the tree it gives.
        HeapRefusal none(INT64_MAX, false);
        RecordingDescription root;
        ASSERT_EQ(ReadBytes(root, document, DESC_FORMAT_XML, DESC_ENCODING_UTF8), 0);
        whole = DumpTree(root);
        // Read while the counting object still exists. The number is the upper bound of the loop
        // below, so that each request gets its turn to fail.
        requests = HeapRefusal::Requests();
    }
    for (bool onlyOne : {false, true}) {
        for (int64_t n = 0; n < requests; ++n) {
            SCOPED_TRACE(::testing::Message() << n << (onlyOne ? " only" : " on"));
            // Taken before the root is made and compared after the scope below has destroyed it,
            // so a node or string left behind shows as a difference.
            const size_t before = vraHeapCountBlocks(nullptr);
            {
                auto root = std::make_unique<RecordingDescription>();
                ResultCode result = 1;
                bool threw = false;
                {
                    // Covers the read alone: the root is created before refusal begins, and the
                    // dump is made after it has ended.
                    HeapRefusal refusal(n, onlyOne);
                    try {
                        result = ReadBytes(*root, document, DESC_FORMAT_XML, DESC_ENCODING_UTF8);
                    } catch (const std::bad_alloc&) {
                        threw = true;
                    }
                }
                // A partial tree is acceptable only together with an exception or a result other
                // than 0.
                if (!threw && result == 0) EXPECT_EQ(DumpTree(*root), whole);
            }
            EXPECT_EQ(vraHeapCountBlocks(nullptr), before);
        }
    }
}
