/*
 * Checks the whole-frame pixel operations: copying, averaging, differences and their reversal, the
 * sum of absolute differences, and smoothing. Each case builds small images, runs an operation
 * through their info structures, and compares the bytes with literals or with a plain calculation
 * made here. The smoothing case switches the global EnabledProcessorType to run each form against
 * ReferenceSmooth, so it saves the old value and puts it back.
 */
#include "codec/frame_ops.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/tests/support/test_images.h"
#include "stdlib/processor.h"

namespace {

TEST(FrameOps, CopyFrame) {
    TestImage src32(5, 3, 32, IMAGE_FORMAT_RGB), dst24(5, 3, 24, IMAGE_FORMAT_RGB), dst32(5, 3, 32, IMAGE_FORMAT_RGB);
    src32.FillRandom(1);
    dst32.FillRandom(2);
    TestImage keep = dst32;
    ASSERT_EQ(CopyFrame(&dst24.info, &src32.info), 0);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) ASSERT_EQ(std::memcmp(dst24.Row(y) + x * 3, src32.Row(y) + x * 4, 3), 0);
    // 24 into 32 bits leaves the fourth byte.
    ASSERT_EQ(CopyFrame(&dst32.info, &dst24.info), 0);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            ASSERT_EQ(std::memcmp(dst32.Row(y) + x * 4, src32.Row(y) + x * 4, 3), 0);
            ASSERT_EQ(dst32.Row(y)[x * 4 + 3], keep.Row(y)[x * 4 + 3]);
        }
    // Equal depths, one of them bottom-up: whole pixels, rows matched by address.
    TestImage up(5, 3, 32, IMAGE_FORMAT_RGB, true);
    ASSERT_EQ(CopyFrame(&up.info, &src32.info), 0);
    EXPECT_TRUE(up.SamePixels(src32));

    // A source without pixels zeroes the destination over its own pixel size only.
    TestImage small(5, 3, 24, IMAGE_FORMAT_RGB, false, 0);
    small.FillRandom(3);
    std::vector<uint8_t> tail(small.memory.begin() + 45, small.memory.end());
    ImageInfo none = src32.info;
    none.pixels = nullptr;
    ASSERT_EQ(CopyFrame(&small.info, &none), 0);
    for (size_t i = 0; i < 45; ++i) ASSERT_EQ(small.memory[i], 0);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), small.memory.begin() + 45));

    TestImage other(4, 3, 32, IMAGE_FORMAT_RGB), bytes(5, 3, 8, IMAGE_FORMAT_GRAY);
    // Frames of another size, and 8-bit frames on either side, are refused with 1.
    EXPECT_EQ(CopyFrame(&other.info, &src32.info), 1);
    EXPECT_EQ(CopyFrame(&bytes.info, &src32.info), 1);
    EXPECT_EQ(CopyFrame(&dst32.info, &bytes.info), 1);
}

TEST(FrameOps, AverageSubtractAndHalfDifferences) {
    TestImage a(3, 2, 32, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA), b(3, 2, 32, IMAGE_FORMAT_RGB),
        d(3, 2, 32, IMAGE_FORMAT_RGB);
    a.FillRandom(4);
    b.FillRandom(5);
    ASSERT_EQ(AverageFrames(&d.info, &a.info, &b.info), 0);
    // The average rounds down and covers all four bytes of a pixel, 12 bytes for a row of three.
    for (int32_t y = 0; y < 2; ++y)
        for (int i = 0; i < 12; ++i) ASSERT_EQ(d.Row(y)[i], (a.Row(y)[i] + b.Row(y)[i]) / 2);
    TestImage d24(3, 2, 24, IMAGE_FORMAT_RGB);
    ASSERT_EQ(AverageFrames(&d24.info, &a.info, &b.info), 0);
    // The third byte of the second pixel lies at 1 * 3 + 2 = 5 in 24 bits and at 1 * 4 + 2 = 6 in
    // 32 bits.
    EXPECT_EQ(d24.Row(1)[5], (a.Row(1)[6] + b.Row(1)[6]) / 2);

    TestImage s = a;
    // SubtractFrame overwrites its first image, so info must point at the copy's own bytes; a has
    // to stay intact for the check that follows.
    s.info.pixels = s.memory.data();
    ASSERT_EQ(SubtractFrame(&s.info, &b.info), 0);
    // Differences wrap modulo 256 instead of clamping: 3 - 5 gives 254. Byte 7 is the fourth byte
    // of the second pixel, so that byte is subtracted too.
    EXPECT_EQ(s.Row(1)[7], uint8_t(a.Row(1)[7] - b.Row(1)[7]));
    EXPECT_EQ(SubtractFrame(&s.info, &d24.info), 1);

    // Half difference: equal frames give zeros and 0; otherwise the halved signed difference
    // and the largest jump between successive differences of one channel (alpha included).
    TestImage h = a;
    h.info.pixels = h.memory.data();
    EXPECT_EQ(MakeHalfDifference(&h.info, &a.info), 0);
    for (int32_t y = 0; y < 2; ++y)
        for (int i = 0; i < 12; ++i) ASSERT_EQ(h.Row(y)[i], 0);
    TestImage p(2, 1, 32, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA), q(2, 1, 32, IMAGE_FORMAT_RGB);
    const uint8_t pv[8] = {10, 0, 255, 100, 0, 7, 0, 0}, qv[8] = {0, 3, 0, 0, 200, 0, 0, 0};
    std::memcpy(p.Row(0), pv, 8);
    std::memcpy(q.Row(0), qv, 8);
    EXPECT_EQ(MakeHalfDifference(&p.info, &q.info), 255);  // red: 0, then 255, then 0
    // Halving rounds towards minus infinity: (0 - 3) / 2 gives -2, while 7 / 2 gives 3. The jump
    // returned above is measured on the differences before halving; the first channel goes from 10
    // to -200, a jump of only 210.
    const int8_t half[8] = {5, -2, 127, 50, -100, 3, 0, 0};
    EXPECT_EQ(std::memcmp(p.Row(0), half, 8), 0);
    // Frames that do not match give 512, which no real result can reach: the widest jump, from
    // -255 to 255, is 510.
    EXPECT_EQ(MakeHalfDifference(&p.info, &d24.info), 512);

    // Adding twice the residual back, clamped; without a source from zero.
    TestImage r(2, 1, 24, IMAGE_FORMAT_RGB), base(2, 1, 24, IMAGE_FORMAT_RGB);
    // Here the residual is stored with 128 added, unlike the plain signed bytes that
    // MakeHalfDifference leaves. So 128 means no change, 129 adds 2 (254 becomes 256, clamped to
    // 255), and 100 adds 2 * -28 = -56, taking 70 to 14.
    const uint8_t rv[6] = {128, 129, 0, 255, 100, 200}, bv[6] = {10, 254, 10, 200, 70, 0};
    std::memcpy(r.Row(0), rv, 6);
    std::memcpy(base.Row(0), bv, 6);
    // Copied before the call below, which replaces the residual in r with the sum.
    TestImage r2 = r;
    r2.info.pixels = r2.memory.data();
    ASSERT_EQ(AddHalfDifference(&r.info, &base.info), 0);
    const uint8_t sum[6] = {10, 255, 0, 255, 14, 144};
    EXPECT_EQ(std::memcmp(r.Row(0), sum, 6), 0);
    ASSERT_EQ(AddHalfDifference(&r2.info, nullptr), 0);
    const uint8_t alone[6] = {0, 2, 0, 254, 0, 144};
    EXPECT_EQ(std::memcmp(r2.Row(0), alone, 6), 0);
}

TEST(FrameOps, SumOfAbsoluteDifferences) {
    TestImage a(2, 1, 32, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA), b(2, 1, 32, IMAGE_FORMAT_RGB);
    const uint8_t av[8] = {10, 20, 30, 40, 0, 0, 0, 255}, bv[8] = {0, 25, 30, 0, 1, 1, 1, 0};
    std::memcpy(a.Row(0), av, 8);
    std::memcpy(b.Row(0), bv, 8);
    // Even width of 32-bit pixels with alpha in a: the alpha bytes count.
    EXPECT_EQ(SumOfAbsoluteDifferences(&a.info, &b.info), 10 + 5 + 40 + 3 + 255);
    // Only the first image's alpha flag counts, so swapping the arguments drops the 40 and the
    // 255.
    EXPECT_EQ(SumOfAbsoluteDifferences(&b.info, &a.info), 10 + 5 + 3);
    TestImage odd(3, 1, 32, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA), odd2(3, 1, 32, IMAGE_FORMAT_RGB);
    odd.Row(0)[3] = 9;
    // With an odd width the alpha bytes are left out even though the first image has the flag, so
    // the 9 adds nothing.
    EXPECT_EQ(SumOfAbsoluteDifferences(&odd.info, &odd2.info), 0);
    TestImage c(2, 1, 24, IMAGE_FORMAT_RGB), small(1, 1, 32, IMAGE_FORMAT_RGB);
    EXPECT_EQ(SumOfAbsoluteDifferences(&a.info, &c.info), 10 + 20 + 30 + 0);
    // Frames of different sizes give the largest int, so they can never look like a closer match
    // than a real sum.
    EXPECT_EQ(SumOfAbsoluteDifferences(&a.info, &small.info), 0x7FFFFFFF);
}

// The filter written out directly: rounded-up averages, borders of each rectangle kept.
void ReferenceSmooth(TestImage& out, const TestImage& in, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    // Rounds a half up. The nesting of these averages matters: for the neighbours 0 and 5 around
    // 10, up(0, 5) = 3 and up(10, 3) = 7, while a single rounded (0 + 20 + 5 + 2) / 4 would give
    // 6.
    auto up = [](int a, int b) { return (a + b + 1) >> 1; };
    auto hs = [&](int32_t x, int32_t y, int c) {
        const uint8_t* r = in.Row(y);
        if (x == x0 || x == x0 + w - 1) return int(r[x * 4 + c]);
        return up(r[x * 4 + c], up(r[(x - 1) * 4 + c], r[(x + 1) * 4 + c]));
    };
    // Rows are filtered horizontally first, then blended with the filtered rows above and below.
    // The first and last rows get the horizontal step only, so the corners keep their values.
    // Reading from in while writing to out keeps every neighbour unfiltered.
    for (int32_t y = y0; y < y0 + h; ++y)
        for (int32_t x = x0; x < x0 + w; ++x)
            for (int c = 0; c < 4; ++c)
                out.Row(y)[x * 4 + c] = uint8_t(
                    (y == y0 || y == y0 + h - 1) ? hs(x, y, c) : up(hs(x, y, c), up(hs(x, y - 1, c), hs(x, y + 1, c))));
}

TEST(FrameOps, SmoothFrameInEveryForm) {
    const uint32_t saved = EnabledProcessorType;
    for (uint32_t form : {0u, PROCESSOR_TYPE_MMX, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE}) {
        EnabledProcessorType = form;
        for (int32_t width : {2, 3, 7, 16, 37})
            for (int32_t height : {2, 3, 19}) {
                SCOPED_TRACE(testing::Message() << "form " << form << " " << width << "x" << height);
                TestImage src(width, height, 32, IMAGE_FORMAT_RGB), expect(width, height, 32, IMAGE_FORMAT_RGB);
                src.FillRandom(uint32_t(width * 100 + height));
                ReferenceSmooth(expect, src, 0, 0, width, height);
                // A bottom-up destination also checks that rows are matched by position in the
                // picture when source and destination run in opposite directions.
                TestImage out(width, height, 32, IMAGE_FORMAT_RGB, true);
                ASSERT_EQ(SmoothFrame(&out.info, &src.info, nullptr, 16), 0);
                ASSERT_TRUE(out.SamePixels(expect));
                // This must come last, because it overwrites the source that the two steps before
                // it read.
                ASSERT_EQ(SmoothFrame(&src.info, nullptr, nullptr, 16), 0);  // in place
                ASSERT_TRUE(src.SamePixels(expect));
            }
    }
    // A selection filters each run of unselected macroblocks as a rectangle of its own.
    TestImage src(40, 20, 32, IMAGE_FORMAT_RGB), expect(40, 20, 32, IMAGE_FORMAT_RGB);
    src.FillRandom(9);
    // Selected macroblocks are not filtered, so the expected image starts out as a copy of the
    // source.
    expect.memory = src.memory;
    // At 16 pixels a macroblock, 40x20 makes three columns (16, 16 and 8 wide) and two rows (16
    // and 4 high). A nonzero entry leaves its macroblock alone: the first row splits into two
    // rectangles, and the second joins its first two macroblocks into one 32 wide.
    const uint8_t selection[6] = {0, 1, 0, 0, 0, 1};
    ReferenceSmooth(expect, src, 0, 0, 16, 16);
    ReferenceSmooth(expect, src, 32, 0, 8, 16);
    ReferenceSmooth(expect, src, 0, 16, 32, 4);
    ASSERT_EQ(SmoothFrame(&src.info, nullptr, selection, 16), 0);
    EXPECT_TRUE(src.SamePixels(expect));
    EnabledProcessorType = saved;

    // Thin or shallow images are copied, or left alone without a source.
    TestImage thin(1, 5, 32, IMAGE_FORMAT_RGB), thinSrc(1, 5, 32, IMAGE_FORMAT_RGB);
    thinSrc.FillRandom(2);
    ASSERT_EQ(SmoothFrame(&thin.info, &thinSrc.info, nullptr, 16), 0);
    EXPECT_TRUE(thin.SamePixels(thinSrc));
    TestImage flat(5, 1, 32, IMAGE_FORMAT_RGB);
    flat.FillRandom(3);
    TestImage before = flat;
    before.info.pixels = before.memory.data();
    ASSERT_EQ(SmoothFrame(&flat.info, nullptr, nullptr, 16), 0);
    EXPECT_TRUE(flat.SamePixels(before));
    TestImage other(5, 4, 32, IMAGE_FORMAT_RGB), small(4, 4, 32, IMAGE_FORMAT_RGB);
    EXPECT_EQ(SmoothFrame(&other.info, &small.info, nullptr, 16), 1);
}

}  // namespace
