// Pixels of the text edit: single- and multi-line edits with a frame, a selection and the caret,
// composed over a plain background and compared with the PNG files in tests/data under each
// processor form.
// KOT_UPDATE_GOLDENS=1 writes the files anew (look at them before keeping them).
#include <gtest/gtest.h>

#include <algorithm>

#include "forms/tests/support/pixel_golden.h"
#include "forms/tests/support/text_edit_support.h"
#include "platform/manual_clock.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

using TextEditDrawingTest = ProcessorWordTest;

// The edit on an opaque page, focused, with the caret shown by the first blink.
class EditOnPage {
  public:
    EditOnPage(const EditTextStyle& style, int32_t width, int32_t height) {
        page.Create(IMAGE_FORMAT_RGB, width, height, 32, 0);
        page.SetBackgroundColor(0xE0E8F0);
        edit = new ETextEditSprite();
        created = edit->Create(style);
        edit->SetPosition(8, 6);
        page.AddChild(u"E", edit);
        edit->SetVisible(1);
    }
    void ShowCaret() {
        edit->OnSetFocus();
        clock.Advance(600);
        edit->OnTimer(1);
    }
    const ImageInfo& Compose() {
        page.UpdateImage();
        return *page.GetImage();
    }

    platform::ManualClock clock;
    ESpriteInterface page;
    ETextEditSprite* edit = nullptr;
    int created = 1;
};

TEST_P(TextEditDrawingTest, SingleLineWithFrameSelectionAndCaret) {
    EditFrameImages frame(24, 4, 16);
    EditTextStyle style = PlainEditStyle(0, 160, 24);
    frame.Into(style);
    style.text_top = 3;
    style.text_bottom = 20;
    EditOnPage on(style, 180, 36);
    ASSERT_EQ(on.created, 0);
    on.edit->SetText(u"漢字 Text 𠮷");
    on.edit->SetSelection(1, 5);
    on.ShowCaret();
    ASSERT_TRUE(on.edit->IsCaretVisible());
    EXPECT_TRUE(MatchesGolden("text_edit_single", DumpImage(&on.Compose())));

    // Scrolled to the end of a long text: the caret stays inside the text area.
    on.edit->SetText(u"とても長い一行のテキストが右端を越えてスクロールする");
    EXPECT_TRUE(MatchesGolden("text_edit_single_scrolled", DumpImage(&on.Compose())));
}

TEST_P(TextEditDrawingTest, MultiLineWithSelectionAcrossLinesAndCaret) {
    // Without frame images the text area is the whole edit: four rows of 18 pixels.
    EditTextStyle style = PlainEditStyle(1, 168, 76);
    EditOnPage on(style, 184, 88);
    ASSERT_EQ(on.created, 0);
    ApplyEditOption(*on.edit, true);
    on.edit->SetText(u"一行目の文章\nsecond line wraps around the edge\n𠮷野家\tタブ");
    on.edit->SetSelection(3, 18);
    on.ShowCaret();
    ASSERT_TRUE(on.edit->IsCaretVisible());
    EXPECT_TRUE(MatchesGolden("text_edit_multi", DumpImage(&on.Compose())));
}

// The glyphs keep their colour whichever processor forms the drawing uses (the program enables
// them at start-up): dark text darkens the field and adds nothing to any channel of it.
class TextEditColourTest : public ProcessorWordTest {};

TEST_P(TextEditColourTest, TextKeepsItsColour) {
    for (uint32_t color : {0x000000u, 0x000080u}) {
        SCOPED_TRACE(::testing::Message() << "colour " << color);
        EditTextStyle style = PlainEditStyle(0, 160, 24);
        style.text_color = int32_t(color);
        EditOnPage on(style, 180, 36);
        ASSERT_EQ(on.created, 0);
        on.edit->SetText(u"Hello 漢字");
        const ImageInfo& image = on.Compose();
        int32_t darkest = 255 * 3, brighter = 0;
        for (int32_t y = 0; y < image.height; ++y) {
            const uint8_t* row = ImageRow(image, y);
            for (int32_t x = 0; x < image.width; ++x) {
                const uint8_t* p = row + x * 4;
                darkest = std::min(darkest, p[0] + p[1] + p[2]);
                brighter += p[0] > 0xF0 || p[1] > 0xE8 || p[2] > 0xE0 ? 1 : 0;
            }
        }
        EXPECT_LE(darkest, int32_t((color & 0xFF) + 0x30)) << "the text is not drawn in its colour";
        EXPECT_EQ(brighter, 0) << "the text lightens the field";
    }
}

INSTANTIATE_TEST_SUITE_P(ProcessorForms, TextEditColourTest, ::testing::ValuesIn(kProcessorForms));

// Styles give colours as 0xRRGGBB without alpha: the selection band is still drawn opaque in the
// caret colour, and the caret itself shows in it.
TEST_P(TextEditDrawingTest, SelectionBandAndCaretShowStyleColoursWithoutAlpha) {
    EditTextStyle style = PlainEditStyle(0, 160, 24);
    style.caret_color = 0x3060C0;
    EditOnPage on(style, 180, 36);
    ASSERT_EQ(on.created, 0);
    on.edit->SetText(u"Hello");
    on.edit->SetSelection(0, 3);
    on.ShowCaret();
    const ImageInfo& image = on.Compose();
    auto rgb = [&](int32_t x, int32_t y) {
        const uint8_t* p = ImageRow(image, y) + x * 4;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    EXPECT_EQ(rgb(8 + 1, 6 + 1), 0x3060C0u) << "the band's top-left corner";
    const int32_t caretX = 8 + on.edit->XOfChar(3);
    EXPECT_EQ(rgb(caretX, 6 + 12), 0x3060C0u) << "the caret";
}

INSTANTIATE_TEST_SUITE_P(ProcessorForms, TextEditDrawingTest, ::testing::ValuesIn(kProcessorForms));

}  // namespace
