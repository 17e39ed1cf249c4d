// The progress bar: its size from the record, the bar drawn up to the position in both
// orientations, range and position kept within their bounds, extreme values and the command.
#include "forms/progress_bar_sprite.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>

#include "forms/tests/support/pixel_golden.h"
#include "graphics/zun_image.h"
#include "stdlib/description.h"
#include "stdlib/stream_buffer.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

using ProgressBarSprite = ProcessorWordTest;

constexpr uint32_t kFrame = 0x404040, kBar = 0x00C000;

// Frame ends of 8, a middle of 4, 10 across; bar ends of 2, a middle of 4, 6 across: laid
// along x for a horizontal bar, along y for a vertical one.
class BarPieces {
  public:
    explicit BarPieces(bool horizontal, int32_t length) {
        const int32_t along[6] = {8, 8, 4, 2, 2, 4}, across[6] = {10, 10, 10, 6, 6, 6};
        ImageInfo** fields[6] = {&style.frame_left, &style.frame_right, &style.frame_way,
                                 &style.bar_left,   &style.bar_right,   &style.bar_way};
        for (int i = 0; i < 6; ++i) {
            ImageBuffer* image =
                holders[i].Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, horizontal ? along[i] : across[i],
                                  horizontal ? across[i] : along[i], 32, 0);
            FillImage(image, 0xFF000000u | (i < 3 ? kFrame : kBar));
            *fields[i] = image;
        }
        style.horizontal = horizontal ? 1 : 0;
        style.bar_x = horizontal ? 0 : 2;
        style.bar_y = horizontal ? 2 : 0;
        (horizontal ? style.width : style.height) = length;
        (horizontal ? style.height : style.width) = 10;
    }
    ProgressBarStyle style{};
    std::array<ZUNImage, 6> holders;
};

// How many pixels along the bar's middle line show the bar colour.
int32_t BarPixels(EProgressBarSprite& bar) {
    const PixelDump dump = DumpImage(bar.GetImage());
    int32_t count = 0;
    if (bar.IsHorizontal()) {
        for (int32_t x = 0; x < dump.width; ++x) count += dump.At(x, 5) == kBar;
    } else {
        for (int32_t y = 0; y < dump.height; ++y) count += dump.At(5, y) == kBar;
    }
    return count;
}

TEST_P(ProgressBarSprite, ShortBarStillGetsOneMiddleTile) {
    BarPieces pieces(true, 10);
    EProgressBarSprite bar;
    ASSERT_EQ(bar.Create(&pieces.style), 0);
    EXPECT_EQ(bar.GetImage()->width, 8 + 4 + 8);
    EXPECT_EQ(bar.GetImage()->height, 10);
    EXPECT_EQ(bar.GetRange(), 100);
    EXPECT_EQ(bar.GetPosition(), 0);
    EXPECT_EQ(BarPixels(bar), 0);
    // A missing piece: no bar.
    pieces.style.bar_way = nullptr;
    EProgressBarSprite broken;
    EXPECT_EQ(broken.Create(&pieces.style), 1);
}

TEST_P(ProgressBarSprite, BarFollowsPositionOverRange) {
    for (bool horizontal : {true, false}) {
        SCOPED_TRACE(horizontal);
        // 8 + 10 x 4 + 8 = 56 long; the bar is 2 + 10 x 4 + 2 = 44 long.
        BarPieces pieces(horizontal, 56);
        EProgressBarSprite bar;
        ASSERT_EQ(bar.Create(&pieces.style), 0);
        bar.SetPosition(50);
        EXPECT_EQ(BarPixels(bar), 2 + 50 * 40 / 100 + (horizontal ? 1 : 0));
        // Range 0 shows only the frame; the position follows the range down.
        bar.SetRange(0);
        EXPECT_EQ(bar.GetPosition(), 0);
        EXPECT_EQ(BarPixels(bar), 0);
        bar.SetRange(40);
        bar.SetPosition(50);
        EXPECT_EQ(bar.GetPosition(), 40);
        EXPECT_EQ(BarPixels(bar), 44);
        bar.SetPosition(-3);
        EXPECT_EQ(bar.GetPosition(), 0);
        bar.SetRange(-1);
        EXPECT_EQ(bar.GetRange(), 0);
        // Both axes share the one position and range.
        bar.SetHorzRange(10);
        bar.SetVertPosition(5);
        EXPECT_EQ(bar.GetHorzPosition(), 5);
        EXPECT_EQ(bar.GetVertRange(), 10);
    }
}

TEST_P(ProgressBarSprite, VerticalBarGrowsUpwards) {
    BarPieces pieces(false, 56);
    EProgressBarSprite bar;
    ASSERT_EQ(bar.Create(&pieces.style), 0);
    bar.SetPosition(25);
    // The bar (44 long from the top) fills from its bottom row: 2 + 25 x 40 / 100 = 12 rows.
    const PixelDump dump = DumpImage(bar.GetImage());
    EXPECT_EQ(dump.At(5, 43), kBar);
    EXPECT_EQ(dump.At(5, 43 - 11), kBar);
    EXPECT_EQ(dump.At(5, 43 - 12), kFrame);
    EXPECT_EQ(dump.At(5, 0), kFrame);
}

TEST_P(ProgressBarSprite, ExtremeRangesAndLengths) {
    BarPieces pieces(true, 56);
    EProgressBarSprite bar;
    ASSERT_EQ(bar.Create(&pieces.style), 0);
    // Position x length / range in 64 bits.
    bar.SetRange(INT_MAX);
    bar.SetPosition(INT_MAX - 1);
    EXPECT_EQ(BarPixels(bar), 2 + int32_t(int64_t(INT_MAX - 1) * 40 / INT_MAX) + 1);
    bar.SetPosition(INT_MAX / 2);
    EXPECT_EQ(BarPixels(bar), 2 + int32_t(int64_t(INT_MAX / 2) * 40 / INT_MAX) + 1);
    // A length beyond what an image may hold is refused.
    BarPieces huge(true, INT_MAX);
    EProgressBarSprite refused;
    EXPECT_EQ(refused.Create(&huge.style), 1);
    BarPieces negative(true, INT_MIN);
    EProgressBarSprite smallest;
    ASSERT_EQ(smallest.Create(&negative.style), 0);
    EXPECT_EQ(smallest.GetImage()->width, 20);
}

TEST_P(ProgressBarSprite, CommandSetsRangeThenPosition) {
    EStreamBuffer queue;
    const std::string xml = R"(<command><bar range="40" pos="50"/><bar range="7" pos="1"/></command>)";
    queue.Write(xml.data(), xml.size());
    EDescription root;
    root.ReadDescription(queue, DESC_FORMAT_XML, DESC_ENCODING_UTF8);
    BarPieces pieces(true, 56);
    EProgressBarSprite bar;
    ASSERT_EQ(bar.Create(&pieces.style), 0);
    EXPECT_EQ(bar.ApplyCommand(root.GetContentTag(0, u"command"), 0), 0);
    EXPECT_EQ(bar.GetRange(), 40);
    EXPECT_EQ(bar.GetPosition(), 40);
}

INSTANTIATE_TEST_SUITE_P(ProcessorForms, ProgressBarSprite, ::testing::ValuesIn(kProcessorForms));

}  // namespace
