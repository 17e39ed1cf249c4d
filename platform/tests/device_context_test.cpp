/*
 * Draws pixel rows and bitmaps into memory surfaces and reads single pixels back to check
 * orientation, clipping, colour depth and scaling. Surface coordinates count from the top left,
 * while a positive bitmap height means that memory row 0 is the lowest row. StretchDIBits takes
 * raw rows described by a BitmapInfo; StretchBlt and BitBlt copy from one context to another. A
 * selected bitmap becomes the context's surface, so drawing into the context changes the bitmap's
 * own bytes.
 */
#include "platform/device_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using platform::Bitmap;
using platform::BitmapInfo;
using platform::MemoryDeviceContext;

// Sets only size and depth; the other fields keep BitmapInfo's defaults. A positive height makes
// the rows bottom-up, a negative one top-down.
BitmapInfo Info(int32_t width, int32_t height, uint16_t bits) {
    BitmapInfo bi;
    bi.header.width = width;
    bi.header.height = height;
    bi.header.bitCount = bits;
    return bi;
}

TEST(DeviceContext, StretchDIBitsCountsSourceRowsFromTheBottom) {
    // Three bottom-up rows: memory row 0 (value 1) is the lowest row on the surface.
    uint32_t rows[3] = {1, 2, 3};
    BitmapInfo bi = Info(1, 3, 32);
    MemoryDeviceContext dc(1, 3);
    ASSERT_EQ(dc.StretchDIBits(0, 0, 1, 3, 0, 0, 1, 3, rows, bi), 3);
    EXPECT_EQ(dc.GetPixel(0, 0), 3u);
    EXPECT_EQ(dc.GetPixel(0, 2), 1u);
    // sy = 1 from the bottom, one row high: memory row 1.
    MemoryDeviceContext one(1, 1);
    ASSERT_EQ(one.StretchDIBits(0, 0, 1, 1, 0, 1, 1, 1, rows, bi), 1);
    EXPECT_EQ(one.GetPixel(0, 0), 2u);
    // Top-down pixels count from the top.
    bi.header.height = -3;
    ASSERT_EQ(one.StretchDIBits(0, 0, 1, 1, 0, 0, 1, 1, rows, bi), 1);
    EXPECT_EQ(one.GetPixel(0, 0), 1u);
}

TEST(DeviceContext, SourceOutsideThePixelsIsNeverRead) {
    std::vector<uint32_t> pixels(4, 0x00ABCDEF);
    BitmapInfo bi = Info(2, 2, 32);
    // Two rows of two 4-byte pixels.
    bi.header.sizeImage = 16;
    MemoryDeviceContext dc(6, 6);
    // The source rectangle reaches far beyond the 2 x 2 pixels on every side.
    dc.StretchDIBits(0, 0, 6, 6, -2, -2, 6, 6, pixels.data(), bi);
    // The source runs from -2 to 3 both ways at one to one scale. Only columns and rows 0 and 1
    // exist, so 2 x 2 = 4 pixels get drawn.
    int drawn = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) drawn += dc.GetPixel(x, y) == 0x00ABCDEF;
    EXPECT_EQ(drawn, 4);
    // A size image smaller than the rows limits the rows read.
    bi.header.sizeImage = 8;
    MemoryDeviceContext small(2, 2);
    // Eight bytes hold one row, the lowest, which lands at y = 1. The result still counts both
    // requested rows.
    EXPECT_EQ(small.StretchDIBits(0, 0, 2, 2, 0, 0, 2, 2, pixels.data(), bi), 2);
    EXPECT_EQ(small.GetPixel(0, 1), 0x00ABCDEFu);
    // An empty target width draws nothing and gives 0.
    EXPECT_EQ(small.StretchDIBits(0, 0, 0, 2, 0, 0, 2, 2, pixels.data(), bi), 0);
}

TEST(DeviceContext, DepthsOfDeviceIndependentPixels) {
    uint32_t colors[16] = {};
    colors[1] = 0x00112233;
    // The high byte is set to show that it does not reach the surface: the pixel reads back as
    // 0x445566.
    colors[5] = 0xFF445566;
    struct Case {
        uint16_t bits;
        std::vector<uint8_t> row;  // one row of four bytes
        // The leftmost pixel sits in the highest bits: 0x40 gives colours 0 and 1, 0x51 gives 5
        // and 1. At 16 bits, 0x001F is full blue and 0x7C00 full red, each five-bit level of 31
        // widened to 255. At 24 bits the bytes are blue, green, red.
        uint32_t first, second;
    } cases[] = {
        {1, {0x40, 0, 0, 0}, 0, 0x112233},     {4, {0x51, 0, 0, 0}, 0x445566, 0x112233},
        {8, {1, 5, 0, 0}, 0x112233, 0x445566}, {16, {0x1F, 0x00, 0x00, 0x7C}, 0x0000FF, 0xFF0000},
        {24, {1, 2, 3, 4}, 0x030201, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        BitmapInfo bi = Info(2, 1, c.bits);
        bi.colors = colors;
        bi.colorCount = 16;
        MemoryDeviceContext dc(2, 1);
        // A four-byte row holds just one 24-bit pixel, so that case draws one column and the
        // second pixel stays 0.
        ASSERT_EQ(dc.StretchDIBits(0, 0, c.bits == 24 ? 1 : 2, 1, 0, 0, c.bits == 24 ? 1 : 2, 1, c.row.data(), bi), 1);
        EXPECT_EQ(dc.GetPixel(0, 0), c.first);
        EXPECT_EQ(dc.GetPixel(1, 0), c.second);
    }
}

TEST(DeviceContext, BitmapsSelectedIntoAContext) {
    BitmapInfo bi = Info(2, 2, 32);
    auto bitmap = Bitmap::CreateDibSection(bi);
    ASSERT_NE(bitmap, nullptr);
    auto dc = MemoryDeviceContext::CreateCompatible();
    // The result is the bitmap selected before; null stands for the context's own surface.
    EXPECT_EQ(dc->SelectBitmap(bitmap.get()), nullptr);
    EXPECT_EQ(dc->Width(), 2);
    ASSERT_TRUE(dc->SetPixel(1, 0, 0x00FEDCBA));
    // Bottom-up: the top row lies at memory row 1.
    uint32_t v;
    // One row of 8 bytes plus one pixel of 4 leads to byte 12.
    std::memcpy(&v, bitmap->Bits() + 8 + 4, 4);
    EXPECT_EQ(v, 0x00FEDCBAu);
    MemoryDeviceContext big(4, 4);
    // Each source pixel becomes a 2 x 2 block, so the one at (1, 0) covers x 2 to 3 and y 0 to 1.
    ASSERT_TRUE(big.StretchBlt(0, 0, 4, 4, *dc, 0, 0, 2, 2));
    EXPECT_EQ(big.GetPixel(1, 1), 0u);
    EXPECT_EQ(big.GetPixel(2, 1), 0x00FEDCBAu);
    EXPECT_EQ(big.GetPixel(2, 2), 0u);
    // A copy within one surface sees the old pixels; source pixels outside it draw nothing.
    ASSERT_TRUE(dc->SetPixel(0, 1, 0x00000011));
    // Target (0, 1) reads source (1, 0). The other three targets read outside the surface and keep
    // what they had.
    ASSERT_TRUE(dc->BitBlt(0, 0, 2, 2, *dc, 1, -1));
    EXPECT_EQ(dc->GetPixel(0, 1), 0x00FEDCBAu);
    EXPECT_EQ(dc->GetPixel(1, 1), 0u);
    EXPECT_EQ(dc->GetPixel(0, 0), 0u);
    EXPECT_EQ(dc->GetPixel(1, 0), 0x00FEDCBAu);
    EXPECT_EQ(dc->SelectBitmap(nullptr), bitmap.get());
    // Back on its own surface, which is one pixel wide.
    EXPECT_EQ(dc->Width(), 1);

    EXPECT_EQ(Bitmap::CreateDibSection(Info(0, 2, 32)), nullptr);
    EXPECT_EQ(Bitmap::CreateDibSection(Info(2, 2, 12)), nullptr);
    // About 4.29 billion bytes, more than a signed 32-bit size can hold.
    EXPECT_EQ(Bitmap::CreateDibSection(Info(32767, 32767, 32)), nullptr);
    BitmapInfo rle = Info(2, 2, 8);
    rle.header.compression = 1;
    EXPECT_EQ(Bitmap::CreateDibSection(rle), nullptr);
    // Rows are padded to whole 32-bit words: 3 x 24 bits are 9 bytes, padded to 12, and 33 bits
    // need two words.
    EXPECT_EQ(platform::BitmapStride(3, 24), 12);
    EXPECT_EQ(platform::BitmapStride(33, 1), 8);
}

}  // namespace
