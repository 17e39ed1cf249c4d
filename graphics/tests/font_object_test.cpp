// Font descriptions: the three constructors, the field accessors, face names cut at 31 bytes
// on a character boundary, and fonts made and deleted.
#include "graphics/font_object.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/system_text.h"

namespace {

TEST(FontObjectTest, ConstructorsFillTheDescription) {
    EFontObject plain;
    EXPECT_STREQ(plain.GetClassName(), "EFontObject");
    EXPECT_EQ(plain.GetLogFont().lfCharSet, platform::DEFAULT_CHARSET);
    EXPECT_EQ(plain.GetSize(), 0);
    EXPECT_STREQ(plain.GetFaceName(), "");
    EXPECT_EQ(plain.GetFont(), nullptr);

    const char* gothic = platform::SystemText("ＭＳ ゴシック");
    // The asserts below tie the positional arguments to fields: the first is the size, the second
    // the width, the fifth the weight, the sixth the italic flag and the ninth the character set.
    EFontObject made(-20, 10, 0, 0, 700, 1, 0, 0, 128, 0, 0, 0, 0, gothic);
    int32_t width = 0;
    EXPECT_EQ(made.GetSize(&width), -20);
    EXPECT_EQ(width, 10);
    EXPECT_EQ(made.GetWeight(), 700);
    EXPECT_TRUE(made.IsItalic());
    EXPECT_EQ(made.GetLogFont().lfCharSet, 128);
    EXPECT_STREQ(made.GetFaceName(), gothic);

    EFontObject copy(made.GetLogFont());
    // Comparing the whole structure also covers the bytes behind the name's terminator, so the
    // constructor has to carry over more than the visible string.
    EXPECT_EQ(std::memcmp(&copy.GetLogFont(), &made.GetLogFont(), sizeof(platform::LOGFONTA)), 0);
    EFontObject nameless(16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, nullptr);
    EXPECT_STREQ(nameless.GetFaceName(), "");
}

TEST(FontObjectTest, FaceNamesAreClearedByNullAndCutAt31Bytes) {
    EFontObject font;
    font.SetFaceName("IPAGothic");
    EXPECT_STREQ(font.GetFaceName(), "IPAGothic");
    font.SetFaceName(nullptr);
    EXPECT_STREQ(font.GetFaceName(), "");
    font.SetFaceName("0123456789012345678901234567890123456789");
    // The 40-byte name keeps 31 bytes because the 32-byte face field needs its last byte for the
    // terminator.
    EXPECT_EQ(std::strlen(font.GetFaceName()), 31u);
    // Sixteen double-byte characters: the sixteenth would end at byte 32, so fifteen stay.
    const char* kana = platform::SystemText("あいうえおかきくけこさしすせそた");
    font.SetFaceName(kana);
    // The name held before was 31 bytes long, so a length of 30 also needs a new terminator
    // written over its old end.
    EXPECT_EQ(std::strlen(font.GetFaceName()), 30u);
    EXPECT_EQ(std::strncmp(font.GetFaceName(), kana, 30), 0);
    font.SetSize(24);
    font.SetWeight(400);
    font.SetItalic(false);
    EXPECT_EQ(font.GetSize(), 24);
    EXPECT_FALSE(font.IsItalic());
}

TEST(FontObjectTest, CreateFontMakesANewFontFromTheCurrentFields) {
    EFontObject font(16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, platform::SystemText("ＭＳ 明朝"));
    platform::HFONT first = font.CreateFont();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(platform::GetFontFamilyName(first), "IPAMincho");
    font.SetFaceName(platform::SystemText("ＭＳ ゴシック"));
    EXPECT_EQ(font.GetFont(), first);  // unchanged until made again
    platform::HFONT second = font.CreateFont();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(platform::GetFontFamilyName(second), "IPAGothic");
    font.DeleteFont();
    EXPECT_EQ(font.GetFont(), nullptr);
    // No font is held at this point, so a repeated DeleteFont has to accept the null handle.
    font.DeleteFont();
}

}  // namespace
