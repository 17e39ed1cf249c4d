// Motion compensation kernels and the motion search: half-pixel rounding, the reference edges,
// the forms against each other, and vectors found on shifted pictures.
#include "codec/motion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/kirvo_encoder.h"
#include "codec/tests/support/lossy_support.h"
#include "codec/tests/support/test_images.h"
#include "stdlib/processor.h"

namespace {

constexpr uint32_t kFeatureWords[] = {0, PROCESSOR_TYPE_MMX, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE};

TEST(Motion, HalfPixelKernelsRoundUp) {
    // Two lines of 17 pixels; every byte of line 0 is 2x, of line 1 2x + 1 and of pixel x + 1
    // one more, so every average lands on a half.
    uint8_t ref[2][17 * 4];
    for (int x = 0; x < 17; ++x)
        for (int c = 0; c < 4; ++c) {
            ref[0][x * 4 + c] = uint8_t(10 * x + c);
            ref[1][x * 4 + c] = uint8_t(10 * x + c + 3);
        }
    for (uint32_t w : kFeatureWords) {
        const MotionLineKernel* k = GetMotionKernelTable(w);
        uint8_t out[64];
        k[1](out, ref[0], sizeof ref[0], false);
        EXPECT_EQ(out[0], 5);  // (0 + 10 + 1) / 2
        k[2](out, ref[0], sizeof ref[0], false);
        EXPECT_EQ(out[4], 12);  // (10 + 13 + 1) / 2
        k[3](out, ref[0], sizeof ref[0], false);
        EXPECT_EQ(out[0], 7);  // avg(avg(0, 10) = 5, avg(3, 13) = 8) = 7 (rounded up twice)
        // At the right edge the 16th pixel averages with itself.
        k[1](out, ref[0], sizeof ref[0], true);
        EXPECT_EQ(out[60], ref[0][60]);
        EXPECT_EQ(out[56], (ref[0][56] + ref[0][60] + 1) / 2);
        // At the last line the vertical step stays on the line.
        k[2](out, ref[1], 0, false);
        EXPECT_EQ(0, std::memcmp(out, ref[1], 64));
        // A second reference averages with what the line holds, rounded up.
        std::memset(out, 1, sizeof out);
        k[4](out, ref[0], 0, false);
        EXPECT_EQ(out[4], (1 + 10 + 1) / 2);
    }
}

TEST(Motion, KernelFormsAgree) {
    std::mt19937 rng(3);
    std::vector<uint8_t> ref(18 * 84 * 4);
    for (uint8_t& b : ref) b = uint8_t(rng());
    for (int kernel = 0; kernel < 8; ++kernel)
        for (int edge = 0; edge < 2; ++edge)
            for (ptrdiff_t down : {ptrdiff_t(0), ptrdiff_t(80 * 4)}) {
                uint8_t a[64], b[64];
                for (int i = 0; i < 64; ++i) a[i] = b[i] = uint8_t(i * 37);
                MotionKernelsPlain[kernel](a, ref.data() + 12, down, edge);
                MotionKernelsSse[kernel](b, ref.data() + 12, down, edge);
                ASSERT_EQ(0, std::memcmp(a, b, 64)) << kernel << " " << edge << " " << down;
            }
    std::vector<uint8_t> other(ref.rbegin(), ref.rend());
    for (bool alpha : {false, true})
        EXPECT_EQ(BlockSad16Plain(ref.data(), 80 * 4, other.data(), 84 * 4, alpha),
                  BlockSad16Sse(ref.data(), 80 * 4, other.data(), 84 * 4, alpha));
}

TEST(Motion, VectorDifferencesRoundTrip) {
    std::mt19937 rng(9);
    std::vector<uint8_t> v(5 * 3 * 4), coded;
    for (uint8_t& b : v) b = uint8_t(rng());
    coded = v;
    ApplyVectorDifferences(coded.data(), 5, 3);
    EXPECT_NE(coded, v);
    UndoVectorDifferences(coded.data(), 5, 3);
    EXPECT_EQ(coded, v);
}

TEST(Motion, BlocksLeavingTheReferenceFallBackToTheirPlace) {
    TestImage ref(32, 48, 32, IMAGE_FORMAT_RGB);
    const MotionReference r{ref.info.pixels, ref.info.bytesPerLine, 32, 48, 4};
    const int8_t types[6] = {1, 1, 1, 1, 0, 2};
    // Macroblock 0 moves 1.5 pixels right: fine; 1 moves off the right edge; 2 and 3 move up and
    // down past the edges; 4 has no prediction; 5 stays with a half pixel at the bottom right.
    const int8_t vectors[24] = {3, 0, 0, 0, 4, 0, 0, 0, 0, -40, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0};
    PredictionEntry e[6];
    BuildPredictionEntries(types, reinterpret_cast<const uint8_t*>(vectors), 2, 3, &r, nullptr, e);
    EXPECT_EQ(e[0].previous, ref.info.pixels + 4);
    EXPECT_EQ(e[0].previousHalf, 1);
    EXPECT_EQ(e[1].previous, ref.info.pixels + 16 * 4);
    EXPECT_EQ(e[2].previous, ImageRow(ref.info, 16));
    EXPECT_EQ(e[3].previous, ImageRow(ref.info, 16) + 16 * 4);
    EXPECT_EQ(e[4].previous, nullptr);
    EXPECT_EQ(e[5].previous, ImageRow(ref.info, 32) + 16 * 4);
    EXPECT_EQ(e[5].previousHalf, 3);
    EXPECT_TRUE(e[5].previousEdgeRight);
    EXPECT_EQ(e[5].previousLines, 16);
    EXPECT_EQ(e[5].next, nullptr);  // no next reference
}

// A picture and the same picture moved by (dx, dy): the search finds the move in whole pixels
// at every interior macroblock.
TEST(Motion, SearchFindsShifts) {
    for (uint32_t w : kFeatureWords) {
        const uint32_t saved = EnabledProcessorType;
        EnabledProcessorType = w;
        const int32_t width = 96, height = 80;
        TestImage before(width, height, 32, IMAGE_FORMAT_RGB);
        FillSmooth(before, 1);
        std::mt19937 rng(2);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width * 4; ++x) before.Row(y)[x] = uint8_t(before.Row(y)[x] + rng() % 40);
        const int dx = 5, dy = -3;
        TestImage after(width, height, 32, IMAGE_FORMAT_RGB);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                int32_t sx = std::clamp(x + dx, 0, width - 1), sy = std::clamp(y + dy, 0, height - 1);
                std::memcpy(after.Row(y) + x * 4, before.Row(sy) + sx * 4, 4);
            }
        KIRVOEncoder encoder;
        ImageInfoHeader h = LossyHeader(KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_411, IMAGE_FORMAT_RGB, 32, width, height);
        ASSERT_EQ(encoder.Initialize(&h), 0);
        int32_t measure = -1;
        TestImage work = after;
        work.info.pixels = work.memory.data();
        ASSERT_EQ(encoder.SearchMotion(&work.info, &before.info, &measure, nullptr), 0);
        EXPECT_GE(measure, 0);
        EXPECT_LT(measure, 0x7FFFFFFF);
        std::vector<int8_t> types, vectors;
        MotionDataForTest(encoder, &types, &vectors);
        std::vector<uint8_t> decoded(vectors.begin(), vectors.end());
        UndoVectorDifferences(decoded.data(), 6, 5);
        for (int r = 1; r < 4; ++r)
            for (int c = 1; c < 5; ++c) {
                const int m = r * 6 + c;
                EXPECT_EQ(types[m], 1) << m;
                EXPECT_EQ(int8_t(decoded[m * 4]), 2 * dx) << m;
                EXPECT_EQ(int8_t(decoded[m * 4 + 1]), 2 * dy) << m;
            }
        // Where the prediction fits exactly the residual is zero.
        const int8_t* residual = reinterpret_cast<const int8_t*>(work.Row(32) + 32 * 4);
        EXPECT_EQ(residual[0], 0);
        EnabledProcessorType = saved;
    }
}

TEST(Motion, HalfPixelShiftIsFoundAndEdgesStayIntra) {
    // Each pixel of `after` is the average of two horizontal neighbours of `before`: a move of
    // half a pixel.
    const int32_t width = 64, height = 40;
    TestImage before(width, height, 32, IMAGE_FORMAT_RGB), after(width, height, 32, IMAGE_FORMAT_RGB);
    std::mt19937 rng(4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width * 4; ++x) before.Row(y)[x] = uint8_t(rng());
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                int32_t x1 = std::min(x + 1, width - 1);
                after.Row(y)[x * 4 + c] = uint8_t((before.Row(y)[x * 4 + c] + before.Row(y)[x1 * 4 + c]) >> 1);
            }
    KIRVOEncoder encoder;
    ImageInfoHeader h = LossyHeader(KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB, 32, width, height);
    ASSERT_EQ(encoder.Initialize(&h), 0);
    int32_t measure = 0;
    ASSERT_EQ(encoder.SearchMotion(&after.info, &before.info, &measure, nullptr), 0);
    std::vector<int8_t> types, vectors;
    MotionDataForTest(encoder, &types, &vectors);
    std::vector<uint8_t> decoded(vectors.begin(), vectors.end());
    UndoVectorDifferences(decoded.data(), 4, 3);
    EXPECT_EQ(int8_t(decoded[(1 * 4 + 1) * 4]), 1);
    EXPECT_EQ(int8_t(decoded[(1 * 4 + 1) * 4 + 1]), 0);
    // The bottom row reaches past the image (40 lines): intra, with the picture halved.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(types[2 * 4 + c], 0);
}

TEST(Motion, SearchThatCannotRunAsksForAKeyFrame) {
    KIRVOEncoder encoder;
    ImageInfoHeader h = LossyHeader(KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB, 32, 32, 32);
    ASSERT_EQ(encoder.Initialize(&h), 0);
    TestImage work(32, 32, 32, IMAGE_FORMAT_RGB), small(32, 16, 32, IMAGE_FORMAT_RGB),
        narrow(32, 32, 24, IMAGE_FORMAT_RGB);
    work.FillRandom(1);
    TestImage copy = work;
    int32_t measure = 0;
    EXPECT_EQ(encoder.SearchMotion(&work.info, &small.info, &measure, nullptr), 1);
    EXPECT_EQ(measure, 0x7FFFFFFF);
    measure = 0;
    EXPECT_EQ(encoder.SearchMotion(&work.info, &work.info, &measure, &narrow.info), 1);
    EXPECT_EQ(measure, 0x7FFFFFFF);
    EXPECT_TRUE(work.SamePixels(copy));
}

}  // namespace
