// Sprite canvases: several alive at once, one after another and on several threads each draw
// into their own target only, whatever drawing context they were given.
#include "forms/sprite_canvas.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "graphics/image_buffer.h"
#include "graphics/zun_image.h"

namespace {

constexpr int32_t kSide = 24;

// An 8-bit ramp to colourise and a 32-bit picture to copy.
struct Sources {
    // The largest ramp value is 23 * 10 + 23 = 253, so each pixel fits the 8-bit image without
    // wrapping.
    Sources() {
        ramp.Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE, kSide, kSide, 8, 0);
        picture.Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, kSide / 2, kSide / 2, 32, 0);
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x) SetImagePixel(ramp.GetImage(), x, y, uint32_t(x * 10 + y));
        // Each colour channel stays below 256 at x = y = 11 (143, 165 and 88), so nothing carries
        // into the top byte and alpha stays 0x80, half transparent.
        for (int32_t y = 0; y < kSide / 2; ++y)
            for (int32_t x = 0; x < kSide / 2; ++x)
                SetImagePixel(picture.GetImage(), x, y, 0x80000000u | uint32_t(x * 0x0A0503 + y * 0x030A05));
    }
    ZUNImage ramp, picture;
};

// What one canvas draws for the colour: the ramp colourised, the picture blended over it.
std::vector<uint32_t> Draw(const Sources& sources, uint32_t color, int32_t offset) {
    ZUNImage target;
    ImageBuffer* image = target.Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, kSide, kSide, 32, 0);
    {
        // The inner scope destroys the canvas before the pixels are read, so the result is what
        // the target holds once the canvas is gone.
        SpriteCanvas canvas(image);
        EXPECT_TRUE(canvas.IsReady());
        BlitParameters request{};
        request.flags = BLIT_ALPHA | BLIT_COLORIZE;
        request.source = sources.ramp.GetImage();
        request.colorB = color;
        EXPECT_TRUE(canvas.Blit(request));
        EXPECT_TRUE(canvas.Draw(sources.picture.GetImage(), offset, offset, BLIT_ALPHA));
    }
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) pixels.push_back(GetImagePixel(image, x, y));
    return pixels;
}

TEST(SpriteCanvas, CanvasesAliveAtOnceDrawIntoTheirOwnTargets) {
    const Sources sources;
    const std::vector<uint32_t> red = Draw(sources, 0xFF0000, 2), blue = Draw(sources, 0x0000FF, 9);
    // If both reference pictures were equal, drawing into the wrong target would go unnoticed
    // below.
    ASSERT_NE(red, blue);
    ZUNImage a, b;
    ImageBuffer* first = a.Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, kSide, kSide, 32, 0);
    ImageBuffer* second = b.Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, kSide, kSide, 32, 0);
    {
        SpriteCanvas outer(first);
        SpriteCanvas inner(second);
        BlitParameters request{};
        request.flags = BLIT_ALPHA | BLIT_COLORIZE;
        request.source = sources.ramp.GetImage();
        request.colorB = 0x0000FF;
        // The two canvases take turns, and the one created last starts. Colours and offsets repeat
        // those of the reference calls, blue with 9 and red with 2, so each target must match its
        // own reference.
        ASSERT_TRUE(inner.Blit(request));
        request.colorB = 0xFF0000;
        ASSERT_TRUE(outer.Blit(request));
        ASSERT_TRUE(inner.Draw(sources.picture.GetImage(), 9, 9, BLIT_ALPHA));
        ASSERT_TRUE(outer.Draw(sources.picture.GetImage(), 2, 2, BLIT_ALPHA));
    }
    // Draw stores pixels row by row, so index 25 is column 1, row 1 for a side of 24.
    for (int32_t i = 0; i < kSide * kSide; ++i) {
        ASSERT_EQ(GetImagePixel(first, i % kSide, i / kSide), red[size_t(i)]) << i;
        ASSERT_EQ(GetImagePixel(second, i % kSide, i / kSide), blue[size_t(i)]) << i;
    }
    // A canvas without a target draws nothing, and the next one still works.
    SpriteCanvas none(nullptr);
    EXPECT_FALSE(none.IsReady());
    EXPECT_EQ(Draw(sources, 0xFF0000, 2), red);
}

TEST(SpriteCanvas, CanvasesOnSeveralThreadsDrawWhatOneThreadDraws) {
    const Sources sources;
    constexpr int kThreads = 4;
    std::vector<std::vector<uint32_t>> expected;
    // The references are drawn before any thread starts. Offsets run 0, 3, 6, 9, and even 9 + 12 =
    // 21 keeps the 12-pixel picture inside the target.
    for (int t = 0; t < kThreads; ++t) expected.push_back(Draw(sources, 0x102030u * uint32_t(t + 1), t * 3));
    // Each thread counts in its own element, so no lock is needed.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round)
                if (Draw(sources, 0x102030u * uint32_t(t + 1), t * 3) != expected[size_t(t)]) ++mismatches[size_t(t)];
        });
    // Joining comes before the counts are read and before the locals captured by reference go
    // away.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[size_t(t)], 0) << t;
}

}  // namespace
