#include "platform/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

TEST(Codepage, RoundTripKeepsBackslashTrailBytes) {
    std::string cp, back;
    ASSERT_TRUE(platform::Utf8ToCp932("表ソ能\\", cp));
    EXPECT_EQ(cp, "\x95\x5c\x83\x5c\x94\x5c\x5c");
    ASSERT_TRUE(platform::Cp932ToUtf8(cp, back));
    EXPECT_EQ(back, "表ソ能\\");
}

TEST(Codepage, InvalidInputGivesEmpty) {
    std::string out = "x";
    EXPECT_FALSE(platform::Cp932ToUtf8("\x81", out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(platform::Utf8ToCp932("\xF0\x9F\x98\x80", out));
    EXPECT_TRUE(out.empty());
}

namespace {

// An independent iconv "CP932" reference for the table converter.
class IconvReference {
  public:
    IconvReference() : decoder_(iconv_open("UTF-16LE", "CP932")), encoder_(iconv_open("CP932", "UTF-16LE")) {}
    ~IconvReference() {
        iconv_close(decoder_);
        iconv_close(encoder_);
    }
    bool Ok() const { return decoder_ != Bad() && encoder_ != Bad(); }

    // UTF-16 of bytes that must convert as a whole; false when iconv refuses them.
    bool Decode(const std::string& in, std::u16string& out) {
        std::string bytes;
        if (!Run(decoder_, in, bytes)) return false;
        out.assign(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
        return true;
    }
    bool Encode(const std::u16string& in, std::string& out) {
        return Run(encoder_, std::string(reinterpret_cast<const char*>(in.data()), in.size() * 2), out);
    }

  private:
    static iconv_t Bad() { return reinterpret_cast<iconv_t>(-1); }
    static bool Run(iconv_t cd, const std::string& in, std::string& out) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        out.assign(in.size() * 2 + 8, '\0');
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char* dst = out.data();
        size_t dstLeft = out.size();
        bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && srcLeft == 0;
        out.resize(out.size() - dstLeft);
        return ok;
    }
    iconv_t decoder_;
    iconv_t encoder_;
};

}  // namespace

// Every UTF-16 unit, one at a time and all in one text, against iconv; units iconv cannot
// convert (surrogates among them) give "?".
TEST(CodepageUtf16, EncodesEveryUnitAsIconv) {
    IconvReference ref;
    ASSERT_TRUE(ref.Ok());
    std::u16string all;
    std::string expectedAll;
    int mapped = 0;
    for (uint32_t u = 0; u < 0x10000; ++u) {
        std::u16string unit(1, static_cast<char16_t>(u));
        std::string expected;
        if (ref.Encode(unit, expected))
            ++mapped;
        else
            expected = "?";
        ASSERT_EQ(platform::Utf16ToCp932(unit), expected) << std::hex << "U+" << u;
        ASSERT_EQ(platform::Utf16ToCp932(unit.data(), 1, nullptr), expected.size());
        // Low surrogates right after high ones would pair up; keep the text unpaired.
        if (u >= 0xDC00 && u < 0xE000) continue;
        all += unit;
        expectedAll += expected;
    }
    EXPECT_GT(mapped, 9000);
    EXPECT_EQ(platform::Utf16ToCp932(all), expectedAll);
}

// Every single byte and every lead byte with every second byte, against iconv.
TEST(CodepageUtf16, DecodesEveryCp932SequenceAsIconv) {
    IconvReference ref;
    ASSERT_TRUE(ref.Ok());
    std::u16string singles[256];
    for (int b = 0; b < 256; ++b) {
        std::string in(1, static_cast<char>(b));
        std::u16string expected;
        if (!ref.Decode(in, expected)) expected = u"\u30FB";
        singles[b] = expected;
        ASSERT_EQ(platform::Cp932ToUtf16(in), expected) << std::hex << b;
    }
    std::string allValid;
    std::u16string expectedAll;
    int valid = 0;
    for (int lead = 0x80; lead < 256; ++lead) {
        if (!platform::IsDBCSLeadByte(static_cast<unsigned char>(lead))) continue;
        for (int trail = 0; trail < 256; ++trail) {
            std::string in{static_cast<char>(lead), static_cast<char>(trail)};
            std::u16string expected;
            bool converts = ref.Decode(in, expected) && expected.size() == 1;
            if (converts) {
                ++valid;
                allValid += in;
                expectedAll += expected;
            } else if (platform::IsDBCSTrailByte(static_cast<unsigned char>(trail))) {
                expected = u"\u30FB";  // a pair without a mapping
            } else {
                expected = u"\u30FB" + singles[trail];  // the lead alone, then the byte afresh
            }
            ASSERT_EQ(platform::Cp932ToUtf16(in), expected) << std::hex << lead << " " << trail;
            ASSERT_EQ(platform::Cp932ToUtf16(in.data(), 2, nullptr), expected.size());
            // What iconv takes as a character is always a lead and a trail byte.
            if (converts) {
                ASSERT_TRUE(platform::IsDBCSTrailByte(static_cast<unsigned char>(trail)));
            }
        }
    }
    EXPECT_GT(valid, 9000);
    EXPECT_EQ(platform::Cp932ToUtf16(allValid), expectedAll);
    std::string back;
    ASSERT_TRUE(ref.Encode(expectedAll, back));
    EXPECT_EQ(platform::Utf16ToCp932(expectedAll), back);
}

TEST(CodepageUtf16, ReplacementRule) {
    struct Case {
        std::string cp932;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"a\\~", u"a\\~"},                                             // 0x5C and 0x7E stay ASCII
        {"\x95\x5c\x83\x5c\x94\x5c", u"表ソ能"},                       // trail bytes 0x5C
        {"\x95", u"\u30FB"},                                           // lead byte at the end
        {"\x95\\", u"表"},                                             //
        {std::string("\x95\0x", 3), std::u16string(u"\u30FB\0x", 3)},  // a NUL is never swallowed
        {"\x81\x7F"
         "a",
         u"\u30FB\x7F"
         "a"},  // 0x7F is no trail byte
        {"\x80\xA0\xFD\xFE\xFF", u"\u30FB\u30FB\u30FB\u30FB\u30FB"},
        {"\xA6\xDF", u"\uFF66\uFF9F"},  // half-width katakana
    };
    for (const Case& c : cases) EXPECT_EQ(platform::Cp932ToUtf16(c.cp932), c.utf16);
    EXPECT_EQ(platform::Utf16ToCp932(u"\U0001F600"), "?");     // a pair: one "?"
    EXPECT_EQ(platform::Utf16ToCp932(u"\xDC00\xD800"), "??");  // lone surrogates
    EXPECT_EQ(platform::Utf16ToCp932(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(platform::Utf16ToCp932(u"\xD800", 1, nullptr), 1u);
    EXPECT_EQ(platform::Cp932ToUtf16(nullptr, 0, nullptr), 0u);
}
