// The smoothing filter: its arithmetic on a known line, the forms against each other, in-place
// filtering, selections and the sizes it leaves alone.
#include "codec/movie_frames.h"

#include <gtest/gtest.h>

#include <random>

#include "codec/tests/support/test_images.h"
#include "stdlib/processor.h"

namespace {

constexpr uint32_t kFeatureWords[] = {0, PROCESSOR_TYPE_MMX, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE};

TEST(SmoothFrame, FiltersWithRoundedUpAverages) {
    TestImage image(3, 3, 32, IMAGE_FORMAT_RGB);
    // The centre's first byte is 101 and the corner's 9: horizontally the centre becomes
    // avg(101, avg(0, 0)) = 51 and the top line's middle avg(0, avg(9, 0) = 5) = 3; vertically the
    // centre becomes avg(51, avg(3, 0) = 2) = 27, every half rounded up. The first and last line
    // are filtered horizontally only, the edge pixels of the middle line vertically only.
    image.Row(1)[4] = 101;
    image.Row(0)[0] = 9;
    ASSERT_EQ(SmoothFrame(&image.info, nullptr, nullptr, 16), 0);
    EXPECT_EQ(image.Row(1)[4], 27);
    EXPECT_EQ(image.Row(1)[0], 3);  // avg(0, avg(9, 0) = 5) = 3
    EXPECT_EQ(image.Row(0)[0], 9);
    EXPECT_EQ(image.Row(0)[4], 3);
}

TEST(SmoothFrame, FormsAgreeAndWorkInPlace) {
    for (int32_t width : {2, 5, 16, 37}) {
        TestImage source(width, 21, 32, IMAGE_FORMAT_RGB);
        source.FillRandom(uint32_t(width));
        std::vector<uint8_t> selection(size_t((width + 15) / 16) * 2);
        for (size_t i = 0; i < selection.size(); ++i) selection[i] = uint8_t(i % 3 == 1);
        for (const uint8_t* sel :
             {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(selection.data())}) {
            TestImage reference(width, 21, 32, IMAGE_FORMAT_RGB);
            const uint32_t saved = EnabledProcessorType;
            for (uint32_t w : kFeatureWords) {
                EnabledProcessorType = w;
                TestImage out(width, 21, 32, IMAGE_FORMAT_RGB), inPlace = source;
                inPlace.info.pixels = inPlace.memory.data();
                ASSERT_EQ(SmoothFrame(&out.info, &source.info, sel, 16), 0);
                ASSERT_EQ(SmoothFrame(&inPlace.info, nullptr, sel, 16), 0);
                EXPECT_TRUE(out.SamePixels(inPlace)) << width;
                if (w == 0) {
                    reference = out;
                    reference.info.pixels = reference.memory.data();
                }
                EXPECT_TRUE(out.SamePixels(reference)) << width << " word " << w;
            }
            EnabledProcessorType = saved;
        }
    }
}

TEST(SmoothFrame, SelectedMacroblocksKeepTheirPixels) {
    TestImage source(32, 16, 32, IMAGE_FORMAT_RGB), out(32, 16, 32, IMAGE_FORMAT_RGB);
    source.FillRandom(8);
    const uint8_t selection[2] = {1, 0};
    ASSERT_EQ(SmoothFrame(&out.info, &source.info, selection, 16), 0);
    for (int32_t y = 0; y < 16; ++y) {
        EXPECT_EQ(0, std::memcmp(out.Row(y), source.Row(y), 16 * 4)) << y;
        // The run's first column is its own edge: filtered vertically only.
    }
    EXPECT_NE(0, std::memcmp(out.Row(5) + 64, source.Row(5) + 64, 64));
}

TEST(SmoothFrame, ThinOrNarrowImagesAreOnlyCopied) {
    for (auto [w, h, bits] : {std::tuple{1, 9, 32u}, std::tuple{9, 1, 32u}, std::tuple{8, 8, 24u}}) {
        TestImage source(w, h, bits, IMAGE_FORMAT_RGB), out(w, h, bits, IMAGE_FORMAT_RGB);
        source.FillRandom(1);
        ASSERT_EQ(SmoothFrame(&out.info, &source.info, nullptr, 16), 0);
        EXPECT_TRUE(out.SamePixels(source));
        TestImage alone = source;
        alone.info.pixels = alone.memory.data();
        ASSERT_EQ(SmoothFrame(&alone.info, nullptr, nullptr, 16), 0);
        EXPECT_TRUE(alone.SamePixels(source));
    }
    TestImage a(8, 8, 32, IMAGE_FORMAT_RGB), b(8, 9, 32, IMAGE_FORMAT_RGB);
    EXPECT_EQ(SmoothFrame(&a.info, &b.info, nullptr, 16), 1);
}

}  // namespace
