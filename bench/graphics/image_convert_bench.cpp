// The main image conversions, alpha merges and the 2x enlargement on a 1920 x 1080 frame in
// every processor form they have (plain = feature word 0, mmx = MMX, sse = MMX | SSE), beside
// memcpy of the same destination area as the speed anchor. bytes_per_second counts destination
// bytes, so every line compares with the memcpy line of its destination depth.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "graphics/alpha_channel.h"
#include "graphics/image_buffer.h"
#include "graphics/image_convert.h"
#include "stdlib/processor.h"

namespace {

// Enlarge halves both sizes for its source, so they must stay even for the 2x result to match the
// destination exactly.
constexpr int32_t W = 1920, H = 1080;

// Returns a new image that the caller must release. The generator starts from the same seed on
// each call, so two forms of one conversion work on identical bytes and their times can be
// compared.
ImageBuffer* Frame(ImageFormat format, uint32_t bits) {
    ImageBuffer* b = CreateImageBuffer(format, W, H, bits, 0);
    std::mt19937 rng(1);
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = ImageRow(*b, y);
        // The low byte of each random number is kept. The loop runs over bytesPerLine, not the
        // pixel width, so row padding is filled as well.
        for (int32_t i = 0; i < b->bytesPerLine; ++i) row[i] = uint8_t(rng());
    }
    return b;
}

// Counts pixels without row padding: 1920 * 1080 * 32 / 8 = 8294400 bytes at 32 bits, 2073600 at 8
// bits. The multiplication comes before the division, in 64 bits.
int64_t FrameBytes(const ImageInfo* b) { return int64_t(W) * H * b->bitsPerPixel / 8; }

// Runs op under one feature word and reports destination bytes.
template <typename Op>
void Run(benchmark::State& state, uint32_t features, const ImageInfo* dst, Op op) {
    // EnabledProcessorType is a global shared by the whole program, so it is put back after the
    // loop; otherwise the next benchmark would inherit this feature word. The callers build their
    // images before this point, under the word that was in force earlier.
    uint32_t saved = EnabledProcessorType;
    EnabledProcessorType = features;
    for (auto _ : state) {
        op();
        // Makes the compiler assume the destination is read, so the writes of op cannot be dropped
        // as unused.
        benchmark::ClobberMemory();
    }
    EnabledProcessorType = saved;
    // The iteration count is final only after the loop. Items are pixels, so items_per_second does
    // not depend on the destination depth while bytes_per_second does.
    state.SetBytesProcessed(int64_t(state.iterations()) * FrameBytes(dst));
    state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
}

// Both images are made and released outside the timed loop, so allocation and random filling do
// not count.
void Convert(benchmark::State& state, ImageFormat sf, uint32_t sb, ImageFormat df, uint32_t db, uint32_t features) {
    ImageBuffer* src = Frame(sf, sb);
    ImageBuffer* dst = CreateImageBuffer(df, W, H, db, 0);
    Run(state, features, dst, [&] { ConvertImageFormat(dst, src); });
    ReleaseImageBuffer(src);
    ReleaseImageBuffer(dst);
}

void Memcpy(benchmark::State& state, uint32_t bits) {
    ImageBuffer* src = Frame(IMAGE_FORMAT_RGB, bits);
    ImageBuffer* dst = CreateImageBuffer(IMAGE_FORMAT_RGB, W, H, bits, 0);
    // Pixel bytes of one row without padding, for example 1920 * 24 / 8 = 5760.
    size_t rowBytes = size_t(W) * bits / 8;
    Run(state, 0, dst, [&] {
        // Copies row by row, so padding is left out and the bytes moved equal what FrameBytes
        // reports.
        for (int32_t y = 0; y < H; ++y) std::memcpy(ImageRow(*dst, y), ImageRow(*src, y), rowBytes);
    });
    ReleaseImageBuffer(src);
    ReleaseImageBuffer(dst);
}

constexpr uint32_t PLAIN = 0, MMX = PROCESSOR_TYPE_MMX, SSE = PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE;
constexpr ImageFormat RGB = IMAGE_FORMAT_RGB, RGBA = IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA;
constexpr ImageFormat PAL = IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE;

// The colour image, the 8-bit mask and the destination are separate buffers, so no iteration
// changes the input of the next. The trailing 4 and 15 are passed whatever the flags are.
void Merge(benchmark::State& state, ImageFormat colourFormat, uint32_t flags, uint32_t features) {
    ImageBuffer* colour = Frame(colourFormat, 32);
    ImageBuffer* mask = Frame(IMAGE_FORMAT_GRAY, 8);
    ImageBuffer* dst = CreateImageBuffer(RGB, W, H, 32, 0);
    Run(state, features, dst, [&] { MergeAlphaChannel(dst, colour, mask, flags, 4, 15); });
    ReleaseImageBuffer(colour);
    ReleaseImageBuffer(mask);
    ReleaseImageBuffer(dst);
}

// The image is both source and destination and is not refilled, so the random bytes are the input
// of the first iteration alone; later ones work on the previous result.
void PremultiplyInPlace(benchmark::State& state, uint32_t features) {
    ImageBuffer* img = Frame(RGBA, 32);
    Run(state, features, img, [&] { MergeAlphaChannel(img, nullptr, nullptr, 0, 0, 0); });
    ReleaseImageBuffer(img);
}

void Enlarge(benchmark::State& state, uint32_t features) {
    // A quarter of the destination's pixels: 960 x 540 becomes 1920 x 1080. The reported bytes are
    // still those of the full destination.
    ImageBuffer* src = CreateImageBuffer(RGB, W / 2, H / 2, 32, 0);
    ImageBuffer* dst = CreateImageBuffer(RGB, W, H, 32, 0);
    FillImage(src, 0x80402010);
    Run(state, features, dst, [&] { EnlargeImage2x(dst, src); });
    ReleaseImageBuffer(src);
    ReleaseImageBuffer(dst);
}

// The lambda runs while the program's statics are initialised, which puts the benchmarks in the
// list before main runs them. The bool exists to trigger that call.
const bool registered = [] {
    benchmark::RegisterBenchmark("ImageConvert/memcpy/8", Memcpy, 8u);
    benchmark::RegisterBenchmark("ImageConvert/memcpy/16", Memcpy, 16u);
    benchmark::RegisterBenchmark("ImageConvert/memcpy/24", Memcpy, 24u);
    benchmark::RegisterBenchmark("ImageConvert/memcpy/32", Memcpy, 32u);
    struct Conversion {
        const char* name;
        ImageFormat sourceFormat;
        uint32_t sourceBits;
        ImageFormat destinationFormat;
        uint32_t destinationBits;
        uint32_t features;
    };
    const ImageFormat YCBCR = IMAGE_FORMAT_YCBCR, HLS = IMAGE_FORMAT_HLS, GRAY = IMAGE_FORMAT_GRAY;
    const Conversion conversions[] = {
        {"rgb32_to_ycbcr32/ours_plain", RGB, 32, YCBCR, 32, PLAIN},
        {"rgb32_to_ycbcr32/ours_sse", RGB, 32, YCBCR, 32, SSE},
        {"ycbcr32_to_rgb32/ours_plain", YCBCR, 32, RGB, 32, PLAIN},
        {"ycbcr32_to_rgb32/ours_mmx", YCBCR, 32, RGB, 32, MMX},
        {"rgb24_to_ycbcr24/ours_plain", RGB, 24, YCBCR, 24, PLAIN},
        {"rgb24_to_ycbcr24/ours_sse", RGB, 24, YCBCR, 24, SSE},
        {"rgb32_to_hls32/ours_plain", RGB, 32, HLS, 32, PLAIN},
        {"hls32_to_rgb32/ours_plain", HLS, 32, RGB, 32, PLAIN},
        {"rgb32_to_gray8/ours_plain", RGB, 32, GRAY, 8, PLAIN},
        {"rgb32_to_gray8/ours_sse", RGB, 32, GRAY, 8, SSE},
        {"rgb24_to_gray8/ours_plain", RGB, 24, GRAY, 8, PLAIN},
        {"rgb32_to_rgb32/ours_plain", RGB, 32, RGB, 32, PLAIN},
        {"rgb32_to_rgb32/ours_sse", RGB, 32, RGB, 32, SSE},
        {"rgb24_to_rgb32/ours_plain", RGB, 24, RGB, 32, PLAIN},
        {"rgb32_to_rgb24/ours_plain", RGB, 32, RGB, 24, PLAIN},
        {"pal8_to_rgb32/ours_plain", PAL, 8, RGBA, 32, PLAIN},
        {"rgb555_to_rgb32/ours_plain", RGB, 16, RGB, 32, PLAIN},
        {"rgb24_to_rgb555/ours_plain", RGB, 24, RGB, 16, PLAIN},
    };
    // The library copies the name and the arguments, so the temporary string and the local table
    // may disappear after registration.
    for (const Conversion& c : conversions)
        benchmark::RegisterBenchmark((std::string("ImageConvert/") + c.name).c_str(), Convert, c.sourceFormat,
                                     c.sourceBits, c.destinationFormat, c.destinationBits, c.features);
    benchmark::RegisterBenchmark("AlphaMerge/with_alpha/ours_plain", Merge, RGBA, 0u, PLAIN);
    benchmark::RegisterBenchmark("AlphaMerge/with_alpha/ours_sse", Merge, RGBA, 0u, SSE);
    benchmark::RegisterBenchmark("AlphaMerge/scaled/ours_plain", Merge, RGB, ALPHA_MERGE_OFFSET | ALPHA_MERGE_SCALE,
                                 PLAIN);
    benchmark::RegisterBenchmark("AlphaMerge/scaled/ours_sse", Merge, RGB, ALPHA_MERGE_OFFSET | ALPHA_MERGE_SCALE, SSE);
    benchmark::RegisterBenchmark("AlphaMerge/premultiplied/ours_plain", Merge, RGB, ALPHA_MERGE_PREMULTIPLY, PLAIN);
    benchmark::RegisterBenchmark("AlphaMerge/premultiplied/ours_mmx", Merge, RGB, ALPHA_MERGE_PREMULTIPLY, MMX);
    // Passes the same zero flags as the with_alpha pair; the difference is the colour format,
    // which here carries no alpha flag.
    benchmark::RegisterBenchmark("AlphaMerge/copy/ours_plain", Merge, RGB, 0u, PLAIN);
    benchmark::RegisterBenchmark("AlphaMerge/in_place/ours_plain", PremultiplyInPlace, PLAIN);
    benchmark::RegisterBenchmark("AlphaMerge/in_place/ours_mmx", PremultiplyInPlace, MMX);
    benchmark::RegisterBenchmark("Enlarge2x/32/ours_plain", Enlarge, PLAIN);
    benchmark::RegisterBenchmark("Enlarge2x/32/ours_sse", Enlarge, SSE);
    return true;
}();

}  // namespace
