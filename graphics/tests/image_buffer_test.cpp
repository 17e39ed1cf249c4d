/*
 * Exercises image buffers from creation through pixel access, line reversal, filling, sub-images
 * and duplication to drawing on a memory device context. Many tests write with SetImagePixel and
 * read back with GetImagePixel, which lets them use the same coordinates whatever the depth, row
 * direction or sharing. Most buffers are held by OwnedImage, while the allowance and reference
 * count tests release theirs by hand because the releases are part of what they check. The fill
 * tests set the global EnabledProcessorType before each fill, so one set of expectations covers
 * every processor form.
 */
#include "graphics/image_buffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/image_allowance.h"
#include "graphics/tests/support/owned_image.h"
#include "graphics/tests/support/png_readback.h"
#include "platform/device_context.h"
#include "stdlib/processor.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

using ImageBufferTest = ProcessorFormTest;

TEST_F(ImageBufferTest, GeometryOfNewBuffers) {
    // Row sizes are rounded up to a multiple of 16: 5 pixels at 24 bits need 15 bytes and take 16,
    // while 5 at 32 bits need 20 and take 32. Each mask is the largest run of one bits that does
    // not exceed the side, so 100 gives 63 and both 255 and 256 give 255. Width 0 and height -4
    // are expected to behave like 1.
    struct Case {
        uint32_t bits;
        int32_t width, height;
        int32_t bytesPerLine, rows, widthMask, heightMask;
    } cases[] = {
        {1, 33, 2, 16, 2, 31, 1},         {24, 5, 3, 16, 3, 3, 3},  {32, 5, 1, 32, 1, 3, 1},
        {8, 100, 256, 112, 256, 63, 255}, {16, 0, -4, 16, 1, 1, 1}, {4, 255, 7, 128, 7, 255, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.width << "x" << c.height);
        OwnedImage b(CreateImageBuffer(IMAGE_FORMAT_RGB, c.width, c.height, c.bits, 0));
        ASSERT_NE(b.get(), nullptr);
        EXPECT_EQ(b->size, IMAGE_BUFFER_SIZE);
        EXPECT_EQ(b->bytesPerLine, c.bytesPerLine);
        EXPECT_EQ(b->height, c.rows);
        // One spare row follows the image: the 33 x 2 case has 16-byte rows and so 48 bytes, not
        // 32.
        EXPECT_EQ(b->imageBytes, c.bytesPerLine * (c.rows + 1));
        EXPECT_EQ(b->widthMask, c.widthMask);
        EXPECT_EQ(b->heightMask, c.heightMask);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()) % 16, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b->pixels) % 16, 0u);
        EXPECT_EQ(b->key, 0u);
        for (int32_t y = 0; y < b->height; ++y) EXPECT_EQ(b->lineTable[y], b->pixels + y * b->bytesPerLine);
        // The whole pixel area, spare row included, is zero and writable.
        std::vector<uint8_t> zero(size_t(b->imageBytes), 0);
        EXPECT_EQ(std::memcmp(b->pixels, zero.data(), zero.size()), 0);
        std::memset(b->pixels, 0xA5, size_t(b->imageBytes));
        if (c.bits <= 8) {
            ASSERT_EQ(b->paletteCount, 1u << c.bits);
            // The default palette repeats the index in all three colour bytes without scaling it
            // to the depth, so entry 1 of a 1-bit image is 0x010101 and not white.
            for (uint32_t i = 0; i < b->paletteCount; ++i) EXPECT_EQ(b->palette[i], i * 0x010101u);
        } else {
            EXPECT_EQ(b->palette, nullptr);
            EXPECT_EQ(b->paletteCount, 0u);
        }
    }
}

TEST_F(ImageBufferTest, RefusesUnsupportedDepthsAndOversizedImages) {
    EXPECT_EQ(CreateImageBuffer(IMAGE_FORMAT_RGB, 4, 4, 12, 0), nullptr);
    EXPECT_EQ(CreateImageBuffer(IMAGE_FORMAT_RGB, 4, 4, 0, 0), nullptr);
    EXPECT_EQ(CreateImageBuffer(IMAGE_FORMAT_RGB, IMAGE_MAX_SIDE + 1, 1, 8, 0), nullptr);
    EXPECT_EQ(CreateImageBuffer(IMAGE_FORMAT_RGB, 1, IMAGE_MAX_SIDE + 1, 8, 0), nullptr);
    // 32767 x 32767 at 32 bits is over 4 GiB: refused before any allocation.
    EXPECT_EQ(CreateImageBuffer(IMAGE_FORMAT_RGB, IMAGE_MAX_SIDE, IMAGE_MAX_SIDE, 32, 0), nullptr);
    // The same limit has to hold when the pixels would come from a DIB section.
    EXPECT_EQ(CreateImageBuffer(IMAGE_FORMAT_RGB, IMAGE_MAX_SIDE, IMAGE_MAX_SIDE, 32, IMAGE_BUFFER_DIB_SECTION),
              nullptr);
}

// While an allowance is in force, every buffer takes its bytes from it (and from each allowance
// outside it) and one that passes what is left of any is refused; without one nothing is limited.
TEST_F(ImageBufferTest, AllowancesLimitTheBuffersOfTheirThread) {
    const auto make = [] { return CreateImageBuffer(IMAGE_FORMAT_RGB, 64, 64, 32, 0); };
    ImageBuffer* measured = nullptr;
    int64_t one = 0;
    {
        // This allowance is large enough not to refuse the buffer, so what is missing from it
        // afterwards is the exact charge for one. The limits below are multiples of that figure.
        ImageBufferAllowance meter(int64_t(1) << 40);
        measured = make();
        one = (int64_t(1) << 40) - meter.Left();
    }
    ASSERT_NE(measured, nullptr);
    // The charge may be higher than ImageBufferCost, so the cost function is only held to be a
    // lower bound.
    EXPECT_GE(one, ImageBufferCost(64, 64, 32));
    ReleaseImageBuffer(measured);
    {
        // There is room for exactly three buffers: the first here, and the second and third under
        // the inner allowance, which are charged to both.
        ImageBufferAllowance outer(3 * one);
        ImageBuffer* first = make();
        EXPECT_NE(first, nullptr);
        {
            ImageBufferAllowance inner(5 * one);
            ImageBuffer* second = make();
            ImageBuffer* third = make();
            EXPECT_NE(second, nullptr);
            EXPECT_NE(third, nullptr);
            // The outer allowance is spent, although the inner one has room.
            EXPECT_EQ(make(), nullptr);
            EXPECT_EQ(outer.Refusals(), 1);
            EXPECT_EQ(inner.Refusals(), 0);
            // Two of the five shares are gone. The refused buffer was not charged here, although
            // this allowance had room for it, and only the outer one counted the refusal.
            EXPECT_EQ(inner.Left(), 3 * one);
            ReleaseImageBuffer(second);
            ReleaseImageBuffer(third);
        }
        // Released buffers are not given back.
        EXPECT_EQ(outer.Left(), 0);
        // The inner allowance has ended, so this request meets the outer one alone and is still
        // refused.
        EXPECT_EQ(make(), nullptr);
        ReleaseImageBuffer(first);
    }
    ImageBuffer* free = make();
    EXPECT_NE(free, nullptr);
    ReleaseImageBuffer(free);
}

TEST_F(ImageBufferTest, ReferenceCountAndNonBuffers) {
    ImageBuffer* b = CreateImageBuffer(IMAGE_FORMAT_RGB, 8, 8, 32, 0);
    ASSERT_NE(b, nullptr);
    // The 0 returned here and by the releases means success and is not a count. This call raises
    // the count from one to two, so the first release below must leave the block alive.
    EXPECT_EQ(AddRefImageBuffer(b), 0);
    EXPECT_EQ(ReleaseImageBuffer(b), 0);
    // Still owned once: the block must still be usable (the sanitizer build checks this).
    std::memset(b->pixels, 1, size_t(b->imageBytes));
    EXPECT_EQ(b->size, IMAGE_BUFFER_SIZE);
    EXPECT_EQ(ReleaseImageBuffer(b), 0);

    ImageBuffer* source = CreateImageBuffer(IMAGE_FORMAT_RGB, 8, 8, 32, 0);
    ImageInfo view;
    ASSERT_EQ(MakeImageView(&view, source, 0, 0, 4, 4), 0);
    // A view is a bare descriptor over the pixels of another image and has no reference count, so
    // both counting calls turn it down with 1.
    EXPECT_EQ(ReleaseImageBuffer(&view), 1);
    EXPECT_EQ(AddRefImageBuffer(&view), 1);
    EXPECT_EQ(ReleaseImageBuffer(nullptr), 1);
    alignas(16) uint8_t raw[160] = {};
    raw[8] = IMAGE_BUFFER_SIZE;  // a record size of 72 at an unaligned address
    // The record carries the size of a real buffer but starts 8 bytes past a 16-byte boundary,
    // where no created buffer lies. A matching size alone must therefore not make it count as one.
    EXPECT_EQ(ReleaseImageBuffer(reinterpret_cast<ImageInfo*>(raw + 8)), 1);
    EXPECT_EQ(ReleaseImageBuffer(source), 0);
}

TEST_F(ImageBufferTest, ViewsClipToTheSource) {
    OwnedImage src(CreateImageBuffer(IMAGE_FORMAT_RGB | IMAGE_FLAG_KEY, 10, 6, 4, 0));
    src->key = 7;
    // The first four fields are the requested corner and size, the last four the expected view.
    // For -2, -1, 5, 4 the far edges are at 3 and 3, so cutting the corner to 0 leaves 3 x 3. In
    // the last case x + w passes the 32-bit signed maximum, and the request must be refused rather
    // than wrap to a negative edge.
    struct Case {
        int32_t x, y, w, h;
        ResultCode result;
        int32_t vx, vy, vw, vh;
    } cases[] = {
        {-20, 0, 5, 3, 1, 0, 0, 0, 0},  // wholly left: negative width
        {0, 0, 4, 0, 1, 0, 0, 0, 0},    // no rows
        {2, 1, 0, 3, 0, 2, 1, 0, 3},    // width 0 is a view
        {-2, -1, 5, 4, 0, 0, 0, 3, 3},  // negative corner cut at 0
        {8, 4, 5, 5, 0, 8, 4, 2, 2},    // cut at the right and bottom edges
        {0, 6, 4, 2, 1, 0, 0, 0, 0},    // below the image
        {2147483000, 0, 2000, 1, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        ImageInfo v{};
        ASSERT_EQ(MakeImageView(&v, src.get(), c.x, c.y, c.w, c.h), c.result);
        if (c.result) continue;
        EXPECT_EQ(v.size, IMAGE_INFO_SIZE);
        EXPECT_EQ(v.width, c.vw);
        EXPECT_EQ(v.height, c.vh);
        // Two 4-bit pixels share a byte, so column 8 starts 4 bytes into the row. The accepted
        // cases all begin on an even column, which keeps the start on a whole byte.
        EXPECT_EQ(v.pixels, src->pixels + c.vy * src->bytesPerLine + c.vx * 4 / 8);
        // A view counts only its own rows, at the full row size of the source and without the
        // spare row: three rows give 48 bytes.
        EXPECT_EQ(v.imageBytes, c.vh * src->bytesPerLine);
        EXPECT_EQ(v.bytesPerLine, src->bytesPerLine);
        EXPECT_EQ(v.format, src->format);
        EXPECT_EQ(v.key, 7u);
        EXPECT_EQ(v.palette, src->palette);
    }
}

TEST_F(ImageBufferTest, PixelsAtEveryDepth) {
    for (uint32_t bits : {1u, 4u, 8u, 16u, 24u, 32u}) {
        SCOPED_TRACE(bits);
        OwnedImage b(CreateImageBuffer(IMAGE_FORMAT_RGB, 11, 3, bits, 0));
        // Values wider than the depth are stored cut to their low bits: at 4 bits, pixel 1, 0 is
        // given 0xA5A5A525 and reads back 5. The 32-bit mask is written out because shifting a
        // 32-bit value by 32 is undefined.
        uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 11; ++x)
                ASSERT_EQ(SetImagePixel(b.get(), x, y, uint32_t(x * 37 + y * 11 + 0xA5A5A500)), 0);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 11; ++x)
                EXPECT_EQ(GetImagePixel(b.get(), x, y), uint32_t(x * 37 + y * 11 + 0xA5A5A500) & mask);
        // An outside read gives 0, which a pixel inside may hold as well. Only the result 1 from
        // SetImagePixel tells a caller that the position was outside.
        EXPECT_EQ(GetImagePixel(b.get(), -1, 0), 0u);
        EXPECT_EQ(GetImagePixel(b.get(), 11, 0), 0u);
        EXPECT_EQ(GetImagePixel(b.get(), 0, 3), 0u);
        EXPECT_EQ(SetImagePixel(b.get(), 0, -1, 1), 1);
        EXPECT_EQ(SetImagePixel(b.get(), 11, 0, 1), 1);
    }
    // Sub-byte layouts: most significant bits first.
    OwnedImage b4(CreateImageBuffer(IMAGE_FORMAT_RGB, 4, 1, 4, 0));
    b4->pixels[0] = 0x3C;
    EXPECT_EQ(GetImagePixel(b4.get(), 0, 0), 3u);
    EXPECT_EQ(GetImagePixel(b4.get(), 1, 0), 12u);
    OwnedImage b1(CreateImageBuffer(IMAGE_FORMAT_RGB, 9, 1, 1, 0));
    b1->pixels[0] = 0x5A;
    // The ninth pixel is the top bit of the second byte, hence 0x80 there and an unchanged first
    // byte.
    ASSERT_EQ(SetImagePixel(b1.get(), 8, 0, 1), 0);
    EXPECT_EQ(b1->pixels[0], 0x5A);
    EXPECT_EQ(b1->pixels[1], 0x80);
    // Pixel 1 is bit 0x40, so clearing it turns 0x5A into 0x1A and leaves its seven neighbours as
    // they were.
    ASSERT_EQ(SetImagePixel(b1.get(), 1, 0, 0), 0);
    EXPECT_EQ(b1->pixels[0], 0x1A);
    // A depth the descriptor should not have reads 0 and refuses to write.
    ImageInfo odd = *b1.get();
    odd.bitsPerPixel = 12;
    EXPECT_EQ(GetImagePixel(&odd, 0, 0), 0u);
    EXPECT_EQ(SetImagePixel(&odd, 0, 0, 1), 1);
}

TEST_F(ImageBufferTest, ReversedLinesTwiceRestore) {
    OwnedImage b(CreateImageBuffer(IMAGE_FORMAT_RGB, 3, 4, 8, 0));
    for (int32_t y = 0; y < 4; ++y) SetImagePixel(b.get(), 0, y, uint32_t(y));
    uint8_t* first = b->pixels;
    ReverseImageLines(b.get());
    EXPECT_EQ(b->bytesPerLine, -16);
    EXPECT_EQ(b->imageBytes, -16 * 5);
    for (int32_t y = 0; y < 4; ++y) {
        EXPECT_EQ(GetImagePixel(b.get(), 0, y), uint32_t(3 - y));
        EXPECT_EQ(b->lineTable[y], first + (3 - y) * 16);
    }
    ReverseImageLines(b.get());
    EXPECT_EQ(b->pixels, first);
    EXPECT_EQ(b->bytesPerLine, 16);
    EXPECT_EQ(b->lineTable[3], first + 48);
}

TEST_F(ImageBufferTest, FillIsTheSameInEveryForm) {
    // The value is cut to the depth, so 0x11223344 at 24 bits fills with 0x223344. The widths give
    // rows of 5, 10, 15, 28 and 33 bytes, none a multiple of 16, so each form also has to handle a
    // partial block at the end.
    struct Case {
        uint32_t bits;
        int32_t width;
        uint32_t value, expect;
    } cases[] = {{8, 5, 0x1234, 0x34},
                 {16, 5, 0xABCD1234, 0x1234},
                 {24, 5, 0x11223344, 0x223344},
                 {32, 7, 0x80FF0102, 0x80FF0102},
                 {8, 33, 0xFE, 0xFE}};
    for (const Case& c : cases) {
        for (uint32_t form : kProcessorForms) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits, form " << form);
            EnabledProcessorType = form;
            for (bool reversed : {false, true}) {
                OwnedImage b(CreateImageBuffer(IMAGE_FORMAT_RGB, c.width, 3, c.bits, 0));
                if (reversed) ReverseImageLines(b.get());
                ASSERT_EQ(FillImage(b.get(), c.value), 0);
                for (int32_t y = 0; y < 3; ++y)
                    for (int32_t x = 0; x < c.width; ++x) ASSERT_EQ(GetImagePixel(b.get(), x, y), c.expect);
                // The spare row below the last is never part of a fill.
                uint8_t* spare = b->bytesPerLine > 0 ? b->pixels + 3 * b->bytesPerLine : b->pixels - b->bytesPerLine;
                for (int32_t i = 0; i < std::abs(b->bytesPerLine); ++i) ASSERT_EQ(spare[i], 0);
            }
        }
    }
    OwnedImage b4(CreateImageBuffer(IMAGE_FORMAT_RGB, 4, 4, 4, 0));
    // Fills need at least 8 bits per pixel here; a 4-bit buffer is refused with 1.
    EXPECT_EQ(FillImage(b4.get(), 1), 1);
    ImageInfo view;
    OwnedImage b8(CreateImageBuffer(IMAGE_FORMAT_RGB, 4, 4, 8, 0));
    ASSERT_EQ(MakeImageView(&view, b8.get(), 0, 0, 4, 4), 0);
    // The depth would do, but a view is refused because FillImage wants a full buffer and not just
    // a descriptor.
    EXPECT_EQ(FillImage(&view, 1), 1);
}

TEST_F(ImageBufferTest, FillOfASharedSubImageStaysInsideIt) {
    for (uint32_t form : kProcessorForms) {
        EnabledProcessorType = form;
        for (uint32_t bits : {8u, 16u, 32u}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, form " << form);
            OwnedImage src(CreateImageBuffer(IMAGE_FORMAT_RGB, 40, 6, bits, 0));
            // Rectangles include their right and bottom edges, so this one covers 5 x 3 pixels.
            ImageRect r{16, 1, 20, 3};  // starts on a 16-byte boundary for 8 bits
            // Sharing has to be asked for at 8 and 16 bits, as such sources are otherwise
            // converted into a separate 32-bit copy and the fill would never reach src.
            OwnedImage sub(CreateSubImageBuffer(src.get(), &r, IMAGE_BUFFER_SHARE_PIXELS));
            ASSERT_NE(sub.get(), nullptr);
            ASSERT_EQ(FillImage(sub.get(), 0xFFFFFFFF), 0);
            for (int32_t y = 0; y < 6; ++y)
                for (int32_t x = 0; x < 40; ++x) {
                    // At 8 bits the sub-image is only 5 bytes wide, so a fill that rounded up to
                    // 16-byte blocks would show up to the right of column 20.
                    bool inside = x >= 16 && x <= 20 && y >= 1 && y <= 3;
                    ASSERT_EQ(GetImagePixel(src.get(), x, y) != 0, inside) << x << "," << y;
                }
        }
    }
}

TEST_F(ImageBufferTest, SharedSubImagesOfThirtyTwoBitSources) {
    OwnedImage src(CreateImageBuffer(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 10, 8, 32, 0));
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 10; ++x) SetImagePixel(src.get(), x, y, uint32_t(y * 100 + x));
    ImageRect r{2, 3, 5, 9};  // reaches below the source: clipped to 4 x 5
    // A 32-bit source shares its pixels even with flags 0, as the pixel address below shows.
    OwnedImage sub(CreateSubImageBuffer(src.get(), &r, 0));
    ASSERT_NE(sub.get(), nullptr);
    EXPECT_EQ(sub->size, IMAGE_BUFFER_SIZE);
    EXPECT_EQ(sub->width, 4);
    EXPECT_EQ(sub->height, 5);
    // The start is three rows down and two pixels in, at 4 bytes each.
    EXPECT_EQ(sub->pixels, src->pixels + 3 * src->bytesPerLine + 8);
    EXPECT_EQ(sub->widthMask, 3);
    EXPECT_EQ(sub->heightMask, 3);
    EXPECT_EQ(sub->deviceContext, nullptr);
    for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(sub->lineTable[y], sub->pixels + y * sub->bytesPerLine);
    // Pixel 1, 1 here is 3, 4 in the source, where 4 * 100 + 3 was written.
    EXPECT_EQ(GetImagePixel(sub.get(), 1, 1), 403u);
    // Whole source without a rectangle; empty rectangles give nothing.
    OwnedImage whole(CreateSubImageBuffer(src.get(), nullptr, 0));
    ASSERT_NE(whole.get(), nullptr);
    EXPECT_EQ(whole->width, 10);
    // With inclusive edges a bottom equal to the top is still one row, so flat needs a bottom one
    // less than its top to be empty. The third starts beyond the last column, 9.
    ImageRect backwards{5, 0, 3, 2}, flat{0, 2, 3, 1}, outside{20, 0, 25, 2};
    EXPECT_EQ(CreateSubImageBuffer(src.get(), &backwards, 0), nullptr);
    EXPECT_EQ(CreateSubImageBuffer(src.get(), &flat, 0), nullptr);
    EXPECT_EQ(CreateSubImageBuffer(src.get(), &outside, 0), nullptr);
}

TEST_F(ImageBufferTest, CopiedSubImagesBecomeThirtyTwoBits) {
    // 8-bit keyed palette image: the key index turns transparent, other entries opaque.
    OwnedImage pal(CreateImageBuffer(IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE | IMAGE_FLAG_KEY, 4, 2, 8, 0));
    pal->key = 2;
    pal->palette[1] = 0x00112233;
    pal->palette[2] = 0x00445566;
    SetImagePixel(pal.get(), 0, 0, 1);
    SetImagePixel(pal.get(), 1, 0, 2);
    OwnedImage a(CreateSubImageBuffer(pal.get(), nullptr, 0));
    ASSERT_NE(a.get(), nullptr);
    EXPECT_EQ(a->bitsPerPixel, 32u);
    EXPECT_EQ(a->format, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
    EXPECT_EQ(GetImagePixel(a.get(), 0, 0), 0xFF112233u);
    EXPECT_EQ(GetImagePixel(a.get(), 1, 0), 0u);
    // This pixel was never written and holds index 0, whose black entry becomes opaque; only the
    // key index gives 0.
    EXPECT_EQ(GetImagePixel(a.get(), 2, 0), 0xFF000000u);

    // 8-bit gray without key: plain RGB, entries as stored.
    OwnedImage gray(CreateImageBuffer(IMAGE_FORMAT_GRAY, 2, 1, 8, 0));
    SetImagePixel(gray.get(), 1, 0, 0x80);
    OwnedImage g(CreateSubImageBuffer(gray.get(), nullptr, 0));
    // Without a key the result has no alpha flag, and the top byte stays 0.
    EXPECT_EQ(g->format, IMAGE_FORMAT_RGB);
    EXPECT_EQ(GetImagePixel(g.get(), 1, 0), 0x00808080u);

    // RGB555 with the top bits repeated; 24 bits made opaque; 4 bits through the palette.
    OwnedImage w16(CreateImageBuffer(IMAGE_FORMAT_RGB, 2, 1, 16, 0));
    // Widening 5 bits to 8 shifts left by 3 and repeats the top bits below: 31 becomes 255, while
    // 1 becomes 8 because its top bits are zero.
    SetImagePixel(w16.get(), 0, 0, 0x7FFF);
    SetImagePixel(w16.get(), 1, 0, 0x0421);  // 1, 1, 1
    OwnedImage e16(CreateSubImageBuffer(w16.get(), nullptr, 0));
    EXPECT_EQ(GetImagePixel(e16.get(), 0, 0), 0x00FFFFFFu);
    EXPECT_EQ(GetImagePixel(e16.get(), 1, 0), 0x00080808u);
    OwnedImage w24(CreateImageBuffer(IMAGE_FORMAT_RGB, 3, 3, 24, 0));
    SetImagePixel(w24.get(), 2, 2, 0x123456);
    ImageRect r{1, 1, 2, 2};
    OwnedImage e24(CreateSubImageBuffer(w24.get(), &r, 0));
    // The rectangle starts at 1, 1, so source pixel 2, 2 arrives at 1, 1.
    EXPECT_EQ(GetImagePixel(e24.get(), 1, 1), 0xFF123456u);
    EXPECT_EQ(GetImagePixel(e24.get(), 0, 0), 0xFF000000u);
    OwnedImage w4(CreateImageBuffer(IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE, 3, 1, 4, 0));
    SetImagePixel(w4.get(), 1, 0, 15);
    OwnedImage e4(CreateSubImageBuffer(w4.get(), nullptr, 0));
    EXPECT_EQ(GetImagePixel(e4.get(), 1, 0), 15u * 0x010101u);

    // A rectangle reaching outside the source keeps its requested size and stays zero.
    ImageRect big{1, 0, 5, 1};
    // Unlike the shared 32-bit case, this rectangle is not clipped to the 3 columns of the source.
    OwnedImage out(CreateSubImageBuffer(w24.get(), &big, 0));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(out->width, 5);
    EXPECT_EQ(out->height, 2);
    // This position falls inside the source, yet it holds 0 and not the opaque black 0xFF000000 of
    // a converted pixel, so nothing was copied at all.
    EXPECT_EQ(GetImagePixel(out.get(), 0, 0), 0u);
}

TEST_F(ImageBufferTest, DuplicatesKeepEverything) {
    OwnedImage src(CreateImageBuffer(IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE | IMAGE_FLAG_KEY, 9, 5, 4, 0));
    src->key = 3;
    src->palette[3] = 0x00ABCDEF;
    // The source is reversed before it is written, so the duplicates also have to keep a negative
    // row size.
    ReverseImageLines(src.get());
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 9; ++x) SetImagePixel(src.get(), x, y, uint32_t(x + y) & 15);
    OwnedImage dup(CreateSubImageBuffer(src.get(), nullptr, IMAGE_BUFFER_SHARE_PIXELS));
    // The second source owns no pixels of its own, and its duplicate must still get separate ones.
    for (const ImageInfo* from : {static_cast<const ImageInfo*>(src.get()), static_cast<const ImageInfo*>(dup.get())}) {
        OwnedImage d(DuplicateImageBuffer(from, 0));
        ASSERT_NE(d.get(), nullptr);
        EXPECT_NE(d->pixels, src->pixels);
        EXPECT_EQ(d->format, src->format);
        EXPECT_EQ(d->key, 3u);
        EXPECT_LT(d->bytesPerLine, 0);
        EXPECT_EQ(d->palette[3], 0x00ABCDEFu);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(GetImagePixel(d.get(), x, y), uint32_t(x + y) & 15);
    }
}

// A 2 x 2 picture with one distinct pixel per corner, rows stored bottom-up as loaders hold them.
ImageBuffer* Corners(uint32_t flags) {
    ImageBuffer* b = CreateImageBuffer(IMAGE_FORMAT_RGB, 2, 2, 32, flags);
    ReverseImageLines(b);
    SetImagePixel(b, 0, 0, 0x000000FF);
    SetImagePixel(b, 1, 0, 0x0000FF00);
    SetImagePixel(b, 0, 1, 0x00FF0000);
    SetImagePixel(b, 1, 1, 0x00FFFFFF);
    return b;
}

TEST_F(ImageBufferTest, DrawingShowsBottomUpImagesUpright) {
    for (uint32_t flags : {0u, IMAGE_BUFFER_DIB_SECTION}) {
        SCOPED_TRACE(flags);
        OwnedImage b(Corners(flags));
        // Only a buffer made with the DIB section flag has a device context of its own, so the
        // loop takes DrawImageToDC through both kinds of source.
        EXPECT_EQ(GetImageDC(b.get()) != nullptr, flags != 0);
        platform::MemoryDeviceContext dc(6, 6);
        // Null for the size and the source rectangle draws the whole image at its own size.
        ASSERT_EQ(DrawImageToDC(&dc, b.get(), 1, 2, nullptr, nullptr), 0);
        EXPECT_EQ(dc.GetPixel(1, 2) & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(dc.GetPixel(2, 2) & 0xFFFFFF, 0x00FF00u);
        EXPECT_EQ(dc.GetPixel(1, 3) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(dc.GetPixel(2, 3) & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(dc.GetPixel(0, 2), 0u);
        EXPECT_EQ(dc.GetPixel(3, 3), 0u);

        // A source rectangle: the lower right pixel alone; stretched to 2 x 3.
        platform::MemoryDeviceContext dc2(6, 6);
        ImageRect one{1, 1, 1, 1};
        ImageSize s{2, 3};
        // The size is the target size, so a single source pixel fills 2 x 3 pixels and nothing
        // beyond them.
        ASSERT_EQ(DrawImageToDC(&dc2, b.get(), 0, 0, &s, &one), 0);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) EXPECT_EQ(dc2.GetPixel(x, y) & 0xFFFFFF, (x < 2 && y < 3) ? 0xFFFFFFu : 0u);

        // A rectangle reaching outside the image is cut: only the image's pixels are drawn,
        // where they would have landed.
        platform::MemoryDeviceContext dc3(6, 6);
        // Columns -1 to 5 of row 0 are asked for. Column -1 keeps its place at x = 0 but draws
        // nothing, so image column 0 lands at x = 1 and column 1 at x = 2.
        ImageRect wide{-1, 0, 5, 0};
        ASSERT_EQ(DrawImageToDC(&dc3, b.get(), 0, 0, nullptr, &wide), 0);
        EXPECT_EQ(dc3.GetPixel(0, 0), 0u);
        EXPECT_EQ(dc3.GetPixel(1, 0) & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(dc3.GetPixel(2, 0) & 0xFFFFFF, 0x00FF00u);
        EXPECT_EQ(dc3.GetPixel(3, 0), 0u);
        EXPECT_EQ(dc3.GetPixel(1, 1), 0u);

        ImageRect none{1, 0, 0, 1};
        // An empty rectangle and one wholly outside the image both return 1.
        EXPECT_EQ(DrawImageToDC(&dc3, b.get(), 0, 0, nullptr, &none), 1);
        ImageRect away{5, 5, 6, 6};
        EXPECT_EQ(DrawImageToDC(&dc3, b.get(), 0, 0, nullptr, &away), 1);
    }
    // New buffers are top-down in memory, so the platform shows them upside down.
    OwnedImage top(CreateImageBuffer(IMAGE_FORMAT_RGB, 1, 2, 32, 0));
    SetImagePixel(top.get(), 0, 0, 0x123456);
    platform::MemoryDeviceContext dc(1, 2);
    ASSERT_EQ(DrawImageToDC(&dc, top.get(), 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(dc.GetPixel(0, 1) & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(dc.GetPixel(0, 0), 0u);
}

TEST_F(ImageBufferTest, DrawingPaletteImagesAndViews) {
    OwnedImage pal(CreateImageBuffer(IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE, 5, 3, 8, 0));
    ReverseImageLines(pal.get());
    pal->palette[9] = 0x00102030;
    SetImagePixel(pal.get(), 4, 2, 9);
    ImageInfo view;
    // The view starts at 3, 1, so the marked pixel 4, 2 becomes its pixel 1, 1. It can only be
    // drawn correctly if the view carries the palette and the negative row size of its source.
    ASSERT_EQ(MakeImageView(&view, pal.get(), 3, 1, 2, 2), 0);
    platform::MemoryDeviceContext dc(4, 4);
    ASSERT_EQ(DrawImageToDC(&dc, &view, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(dc.GetPixel(1, 1) & 0xFFFFFF, 0x102030u);
    EXPECT_EQ(dc.GetPixel(0, 0) & 0xFFFFFF, 0u);
}

#ifdef KOT_HAVE_PNG
TEST_F(ImageBufferTest, PngDumpOfADrawing) {
    OwnedImage b(Corners(0));
    // The picture is drawn one column in, so column 0 of the file must keep the untouched
    // background of 0.
    platform::MemoryDeviceContext dc(3, 2);
    ASSERT_EQ(DrawImageToDC(&dc, b.get(), 1, 0, nullptr, nullptr), 0);
    std::string path = testing::TempDir() + "image_buffer_dump.png";
    ASSERT_TRUE(dc.WritePng(path.c_str()));

    PngPixels image;
    ASSERT_TRUE(ReadPngPixels(path, &image));
    ASSERT_EQ(image.width, 3u);
    ASSERT_EQ(image.height, 2u);
    EXPECT_EQ(image.At(0, 0), 0u);
    // The colours read from the file are expected in the same byte order as the values given to
    // SetImagePixel, so swapped red and blue would fail here.
    EXPECT_EQ(image.At(1, 0), 0x0000FFu);
    EXPECT_EQ(image.At(2, 0), 0x00FF00u);
    EXPECT_EQ(image.At(1, 1), 0xFF0000u);
    EXPECT_EQ(image.At(2, 1), 0xFFFFFFu);
    std::remove(path.c_str());
}
#endif

}  // namespace
