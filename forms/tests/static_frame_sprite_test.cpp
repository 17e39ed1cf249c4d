// The static frame: sizes snapped to whole pane tiles, missing pieces and pane, and the composed
// picture against one drawn cell by cell in order.
#include "forms/static_frame_sprite.h"

#include <gtest/gtest.h>

#include <array>

#include "forms/sprite_canvas.h"
#include "forms/tests/support/pixel_golden.h"
#include "graphics/zun_image.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

using StaticFrameSprite = ProcessorWordTest;

// Nine pieces, each filled with a colour of its own and a mark in its top-left pixel.
class FramePieces {
  public:
    // overhang: how much longer than the pane's step the edge pieces are along their edge.
    FramePieces(int32_t corner, int32_t pane, ImageFormat format = IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA,
                int32_t overhang = 0) {
        const int32_t widths[3] = {corner, pane, corner + 2};
        const int32_t heights[3] = {corner + 1, pane, corner};
        for (int i = 0; i < FRAME_PIECE_COUNT; ++i) {
            const bool edgeAcross = i == 1 || i == 7, edgeDown = i == 3 || i == 5;
            ImageBuffer* image = holders[i].Create(format, widths[i % 3] + (edgeAcross ? overhang : 0),
                                                   heights[i / 3] + (edgeDown ? overhang : 0), 32, 0);
            FillImage(image, 0xFF000000u | uint32_t(0x203040 * (i + 1)));
            SetImagePixel(image, 0, 0, 0xFFFFFFFF);
            style.images[i] = image;
        }
    }
    FrameStyle style{};
    std::array<ZUNImage, FRAME_PIECE_COUNT> holders;
};

// The frame drawn as the layout describes it: every cell in turn, row by row.
PixelDump CellByCell(const FrameStyle& style, int32_t columns, int32_t rows, const ImageInfo* like) {
    ZUNImage image;
    ImageBuffer* target = image.Create(like->format, like->width, like->height, 32, 0);
    SpriteCanvas canvas(target);
    const ImageInfo* const* p = style.images;
    const int32_t left = p[0]->width, top = p[0]->height, paneW = p[4]->width, paneH = p[4]->height;
    for (int32_t j = 0; j <= rows + 1; ++j) {
        const int band = j == 0 ? 0 : j <= rows ? 1 : 2;
        for (int32_t k = 0; k <= columns + 1; ++k) {
            const int column = k == 0 ? 0 : k <= columns ? 1 : 2;
            canvas.Draw(p[band * 3 + column], k == 0 ? 0 : left + (k - 1) * paneW, j == 0 ? 0 : top + (j - 1) * paneH);
        }
    }
    return DumpImage(target);
}

TEST_P(StaticFrameSprite, SizeSnapsDownToWholePaneTiles) {
    FramePieces pieces(8, 16);
    EStaticFrameSprite frame;
    ASSERT_EQ(frame.Create(&pieces.style, 100, 60), 0);
    // Columns (100 - 8 - 10) / 16 = 5, rows (60 - 9 - 8) / 16 = 2.
    EXPECT_EQ(frame.GetColumns(), 5);
    EXPECT_EQ(frame.GetRows(), 2);
    EXPECT_EQ(frame.GetImage()->width, 8 + 5 * 16 + 10);
    EXPECT_EQ(frame.GetImage()->height, 9 + 2 * 16 + 8);
    EXPECT_EQ(frame.GetImage()->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
    // Too small for one tile: only the edges.
    ASSERT_EQ(frame.Layout(4, 4), 0);
    EXPECT_EQ(frame.GetColumns(), 0);
    EXPECT_EQ(frame.GetImage()->width, 18);
    EXPECT_EQ(frame.GetImage()->height, 17);
}

TEST_P(StaticFrameSprite, ComposesAsDrawnCellByCell) {
    // Edge pieces longer than the pane's step overlap the next cell, the last one the corner.
    struct {
        int32_t corner, pane, width, height, overhang;
    } cases[] = {{8, 16, 100, 60, 0}, {3, 1, 97, 41, 0},   {8, 16, 8, 8, 0},
                 {2, 5, 300, 7, 0},   {8, 16, 100, 90, 5}, {4, 4, 41, 37, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        FramePieces pieces(c.corner, c.pane, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, c.overhang);
        EStaticFrameSprite frame;
        ASSERT_EQ(frame.Create(&pieces.style, c.width, c.height), 0);
        const PixelDump expected = CellByCell(pieces.style, frame.GetColumns(), frame.GetRows(), frame.GetImage());
        const PixelDump actual = DumpImage(frame.GetImage());
        EXPECT_EQ(actual.pixels, expected.pixels);
    }
}

TEST_P(StaticFrameSprite, MissingPiecesAndPane) {
    FramePieces pieces(8, 16, IMAGE_FORMAT_RGB);
    // Without corners, the edges give the column and row sizes; missing cells stay blank.
    pieces.style.images[0] = pieces.style.images[8] = nullptr;
    EStaticFrameSprite frame;
    ASSERT_EQ(frame.Create(&pieces.style, 64, 64), 0);
    EXPECT_EQ(frame.GetImage()->format, IMAGE_FORMAT_RGB);
    EXPECT_EQ(GetImagePixel(frame.GetImage(), 0, 0), 0u);
    EXPECT_EQ(frame.GetImage()->width, 8 + 2 * 16 + 10);  // left from "left", right from "right"
    EXPECT_EQ(frame.GetImage()->height, 9 + 2 * 16 + 8);  // top from "upper", bottom from "under"
    // Without a pane there is no frame.
    pieces.style.images[4] = nullptr;
    EStaticFrameSprite paneless;
    EXPECT_EQ(paneless.Create(&pieces.style, 64, 64), 1);
    EXPECT_EQ(paneless.GetImage(), nullptr);
}

TEST_P(StaticFrameSprite, LargeFramesOfTinyPanes) {
    FramePieces pieces(1, 1);
    EStaticFrameSprite frame;
    // Thousands of tiles each way compose by doubling copies.
    ASSERT_EQ(frame.Create(&pieces.style, 2048, 1536), 0);
    EXPECT_EQ(frame.GetColumns(), 2048 - 1 - 3);
    const PixelDump expected = CellByCell(pieces.style, 20, 20, frame.GetImage());
    const PixelDump actual = DumpImage(frame.GetImage());
    // The top-left corner region matches; the far corner holds the under_right piece.
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(actual.At(x, y), expected.At(x, y)) << x << "," << y;
    EXPECT_EQ(GetImagePixel(frame.GetImage(), actual.width - 1, actual.height - 1), 0xFF000000u | 0x203040u * 9);
    // Beyond what an image may hold: refused.
    EXPECT_EQ(frame.Create(&pieces.style, 32767, 32767), 1);
}

INSTANTIATE_TEST_SUITE_P(ProcessorForms, StaticFrameSprite, ::testing::ValuesIn(kProcessorForms));

}  // namespace
