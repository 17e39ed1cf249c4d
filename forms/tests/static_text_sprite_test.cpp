// The static text: its text image and scroll range against the box, scrolling kept within the
// range, text and face changes, the messages, and extreme boxes and areas.
#include "forms/static_text_sprite.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "forms/font_face_name.h"
#include "forms/tests/support/skin_test_manager.h"
#include "platform/codepage.h"

namespace {

TextStyle Style(TextAlign align, int32_t width, int32_t height) {
    TextStyle style{};
    style.align = align;
    style.font.lfHeight = 14;
    style.font.lfCharSet = 1;
    SetFontFaceName(&style.font, u"ＭＳ Ｐゴシック");
    style.area_right = width - 1;
    style.area_bottom = height - 1;
    style.text_color = 0xFFFFFF;
    style.shadow_transparency = 256;
    style.line_height = 16;
    return style;
}

std::string Message(ResultCode result) { return SystemTextToUtf8(reinterpret_cast<const char*>(result)); }

TEST(StaticTextSprite, ShortTextKeepsTheBoxAndDoesNotScroll) {
    EStaticTextSprite label;
    TextStyle style = Style(TEXT_ALIGN_LEFT, 80, 20);
    style.text = u"短い";
    ASSERT_EQ(label.Create(&style, 80, 20), 0);
    EXPECT_EQ(label.GetTextImage()->width, 80);
    EXPECT_EQ(label.GetTextImage()->height, 20);
    EXPECT_EQ(label.GetVertRange(), 0);
    label.SetVertPosition(5);
    EXPECT_EQ(label.GetVertPosition(), 0);
    EXPECT_EQ(std::u16string(label.GetText()), u"短い");
    EXPECT_EQ(label.HitTest(1, 1), 0);
    // The stored style points at the control's own copy of the text.
    EXPECT_EQ(label.GetStyleRecord().text, label.GetText());
}

TEST(StaticTextSprite, TallTextScrollsWithinItsRange) {
    EStaticTextSprite label;
    TextStyle style = Style(TEXT_ALIGN_LEFT, 40, 20);
    style.text = u"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
    ASSERT_EQ(label.Create(&style, 40, 20), 0);
    const ImageBuffer* text = label.GetTextImage();
    ASSERT_GT(text->height, 20);
    EXPECT_EQ(label.GetVertRange(), text->height - 20);
    EXPECT_EQ(label.GetImage()->height, 20);
    // Past the range shows the last rows; below 0 the first.
    label.SetVertPosition(label.GetVertRange() + 10);
    EXPECT_EQ(label.GetVertPosition(), label.GetVertRange());
    EXPECT_EQ(label.GetImage()->pixels, ImageRow(*text, label.GetVertRange()));
    label.SetVertPosition(-7);
    EXPECT_EQ(label.GetVertPosition(), 0);
    EXPECT_EQ(label.GetImage()->pixels, ImageRow(*text, 0));
}

TEST(StaticTextSprite, ChangeTextAndFaceLayOutAgain) {
    EStaticTextSprite label;
    EXPECT_EQ(Message(label.ChangeText(u"x")), "静テキストオブジェクトが作成されていません。");
    EXPECT_EQ(label.SetText(u"x"), 1);
    EXPECT_EQ(label.GetTextImage(), nullptr);

    TextStyle style = Style(TEXT_ALIGN_CENTER, 60, 16);
    style.text = u"A";
    ASSERT_EQ(label.Create(&style, 60, 16), 0);
    EXPECT_EQ(label.SetText(u"Longer text"), 0);
    EXPECT_EQ(std::u16string(label.GetText()), u"Longer text");
    EXPECT_EQ(label.GetVisibleWidth(), 60);
    // The text itself as the new text.
    EXPECT_EQ(label.SetText(label.GetText()), 0);
    EXPECT_EQ(std::u16string(label.GetText()), u"Longer text");

    // A long double-byte face is cut on a character boundary, 31 bytes at most.
    label.SetFontFace(u"ＭＳ Ｐゴシックとても長い書体の名前です");
    const char* face = label.GetStyleRecord().font.lfFaceName;
    const size_t length = std::strlen(face);
    EXPECT_EQ(length, 31u);
    std::string utf8;
    platform::Cp932ToUtf8(face, utf8);
    EXPECT_EQ(utf8, "ＭＳ Ｐゴシックとても長い書体の");
    label.SetFontFace(u"ＭＳ Ｐゴシックとても長い書体の名前");
    EXPECT_EQ(std::strlen(face), 31u);
    label.SetFontFace(u"Ｐゴシックとても長い書体の名前です");
    EXPECT_EQ(std::strlen(face), 30u);  // the 16th character would end at byte 32
    EXPECT_EQ(std::u16string(label.GetText()), u"Longer text");
}

TEST(StaticTextSprite, ExtremeBoxesAndAreas) {
    // A box beyond what an image may hold.
    EStaticTextSprite huge;
    TextStyle style = Style(TEXT_ALIGN_LEFT, 32767, 32767);
    style.text = u"x";
    EXPECT_EQ(Message(huge.Create(&style, 32767, 32767)), "画像バッファの作成に失敗しました。");
    EXPECT_EQ(huge.GetImage(), nullptr);
    EXPECT_EQ(Message(huge.ChangeText(u"y")), "静テキストオブジェクトが作成されていません。");

    // Areas at the ends of 32 bits, in every alignment, and an empty box.
    for (TextAlign align :
         {TEXT_ALIGN_LEFT, TEXT_ALIGN_TOP, TEXT_ALIGN_RIGHT, TEXT_ALIGN_CENTER, TEXT_ALIGN_ACCORDANCE}) {
        SCOPED_TRACE(align);
        TextStyle far = Style(align, 10, 10);
        far.text = u"端";
        far.area_left = INT_MIN;
        far.area_top = INT_MIN;
        far.area_right = INT_MAX;
        far.area_bottom = INT_MAX;
        EStaticTextSprite label;
        EXPECT_EQ(label.Create(&far, 10, 10), 0);
        EStaticTextSprite empty;
        far.text = nullptr;
        EXPECT_EQ(empty.Create(&far, 0, 0), 0);
        EXPECT_EQ(empty.GetVertRange(), 0);
        EXPECT_EQ(std::u16string(empty.GetText()), u"");
    }
}

}  // namespace
