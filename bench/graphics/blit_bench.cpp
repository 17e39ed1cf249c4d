// The main blits of the drawing context in their plain, MMX and SSE forms on 1024 x 768 images,
// beside a memcpy of the same 32-bit rows as the anchor. Throughput in Mpixel/s.
#include <benchmark/benchmark.h>

#include <cstring>

#include "graphics/draw_context.h"
#include "graphics/image_buffer.h"
#include "stdlib/processor.h"

namespace {

constexpr int32_t kWidth = 1024, kHeight = 768;

// The kind selects twice: the source's pixel format in Images and the blit's parameters in
// BlitForm. A new kind left out of either switch gets a plain 32-bit source or a plain copy.
enum class Kind { Copy32, Alpha32, Transparency24, Palette8, Colorize8, Add32, Depth32, ModulateAlpha, Affine };

// Owns the three buffers and releases them together. The target and depth buffers come from the
// member initialisers, so they exist before the constructor body fills them.
struct Images {
    ImageBuffer* target = CreateImageBuffer(IMAGE_FORMAT_RGB, kWidth, kHeight, 32, 0);
    ImageBuffer* depth = CreateImageBuffer(IMAGE_FORMAT_RGB, kWidth, kHeight, 32, 0);
    ImageBuffer* source = nullptr;
    explicit Images(Kind kind) {
        FillImage(target, 0xFF204060);
        FillImage(depth, 0xFFFFFFFF);
        switch (kind) {
            case Kind::Transparency24:
                source = CreateImageBuffer(IMAGE_FORMAT_RGB, kWidth, kHeight, 24, 0);
                break;
            case Kind::Palette8:
            case Kind::Colorize8:
                source = CreateImageBuffer(IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE, kWidth, kHeight, 8, 0);
                break;
            case Kind::Alpha32:
            case Kind::ModulateAlpha:
            case Kind::Affine:
                source = CreateImageBuffer(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, kWidth, kHeight, 32, 0);
                break;
            default:
                source = CreateImageBuffer(IMAGE_FORMAT_RGB, kWidth, kHeight, 32, 0);
                break;
        }
        // Varied pixels: premultiplied alpha ramps, every palette index.
        for (int32_t y = 0; y < kHeight; ++y) {
            uint8_t* row = ImageRow(*source, y);
            for (int32_t x = 0; x < kWidth; ++x) {
                const uint32_t a = uint32_t(x + y) & 0xFF;
                switch (source->bitsPerPixel) {
                    case 8:
                        // Since 7 is odd, any 256 neighbouring pixels of a row hit each index
                        // exactly once.
                        row[x] = uint8_t(x * 7 + y);
                        break;
                    case 24:
                        row[3 * x] = uint8_t(x);
                        row[3 * x + 1] = uint8_t(y);
                        row[3 * x + 2] = uint8_t(x ^ y);
                        break;
                    default: {
                        // Colours must not exceed alpha in premultiplied pixels. For x + y = 200,
                        // alpha is 200 and the colours are 150, 75 and 50, giving 0xC8964B32.
                        const uint32_t c = a * 3 / 4;
                        const uint32_t v = a << 24 | c << 16 | (c / 2) << 8 | c / 3;
                        std::memcpy(row + 4 * x, &v, 4);
                    }
                }
            }
        }
    }
    ~Images() {
        ReleaseImageBuffer(target);
        ReleaseImageBuffer(depth);
        ReleaseImageBuffer(source);
    }
};

void BlitForm(benchmark::State& state, Kind kind, uint32_t features) {
    Images images(kind);
    const uint32_t saved = EnabledProcessorType;
    // Set before the context is created and kept until it is destroyed, so preparation and
    // execution see the same features. The variable is global, so the old value must be restored
    // for later benchmarks.
    EnabledProcessorType = features;
    DrawContext* ctx = CreateDrawContext();
    SetDrawTarget(ctx, images.target, nullptr, images.depth);
    BlitParameters p{};
    p.source = images.source;
    // The parameters keep only a pointer to this array, so it is declared outside the switch to
    // stay alive through the blits.
    float matrix[4];
    ImagePoint at{kWidth / 2, kHeight / 2};
    const ImagePoint origin{kWidth / 2, kHeight / 2};
    switch (kind) {
        case Kind::Alpha32:
            p.flags = BLIT_ALPHA;
            break;
        case Kind::Transparency24:
            p.transparency = 128;
            break;
        case Kind::Colorize8:
            p.flags = BLIT_COLORIZE;
            p.colorB = 0x00FF8040;
            break;
        case Kind::Add32:
            p.flags = BLIT_OP_ADD;
            break;
        case Kind::Depth32:
            p.flags = BLIT_DEPTH_TEST;
            p.transparency = 64;
            p.depthValue = 5;
            break;
        case Kind::ModulateAlpha:
            p.flags = BLIT_ALPHA | BLIT_FILTER_MODULATE;
            p.filterColor = 0xFF80C0FF;
            break;
        case Kind::Affine:
            // A quarter turn keeps every covered pixel inside the source's rows and columns.
            MakeAffineMatrix(matrix, &at, &origin, 0.75f, 0.75f, 30, 90, false);
            p.flags = BLIT_ALPHA;
            p.matrix = matrix;
            break;
        default:
            break;
    }
    p.x = at.x;
    p.y = at.y;
    // Only the affine blit is placed by its centre; the others start at the top left corner and
    // cover the whole target.
    if (kind != Kind::Affine) p.x = p.y = 0;
    // Prepared once, outside the timing. A refusal is reported as an error and skips the loop, but
    // still reaches the clean-up below.
    if (PrepareBlit(ctx, &p) != 0) {
        state.SkipWithError("blit refused");
    } else {
        for (auto _ : state) {
            // The target is not refilled between iterations, so blending kinds work on the
            // previous result.
            ExecuteBlit(ctx);
            benchmark::ClobberMemory();
        }
    }
    // The context was given the image pointers, so it goes first; the images are released when the
    // function returns.
    DestroyDrawContext(ctx);
    EnabledProcessorType = saved;
    const double pixels = double(kWidth) * kHeight;
    // The value is for one iteration, about 0.786 Mpixel; the counter multiplies it by the
    // iterations and divides by the time.
    state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

constexpr uint32_t kPlain = 0, kMmx = PROCESSOR_TYPE_MMX, kSse = PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE;

// Registers one kind three times, so copy32 becomes Blit/copy32/plain, Blit/copy32/mmx and
// Blit/copy32/sse. The last line has no semicolon because the use supplies it.
#define BLIT_FORMS(name, kind)                                                             \
    BENCHMARK_CAPTURE(BlitForm, name##_plain, kind, kPlain)->Name("Blit/" #name "/plain"); \
    BENCHMARK_CAPTURE(BlitForm, name##_mmx, kind, kMmx)->Name("Blit/" #name "/mmx");       \
    BENCHMARK_CAPTURE(BlitForm, name##_sse, kind, kSse)->Name("Blit/" #name "/sse")

BLIT_FORMS(copy32, Kind::Copy32);
BLIT_FORMS(alpha32, Kind::Alpha32);
BLIT_FORMS(transparency24to32, Kind::Transparency24);
BLIT_FORMS(palette8to32, Kind::Palette8);
BLIT_FORMS(colorize8to32, Kind::Colorize8);
BLIT_FORMS(add32, Kind::Add32);
BLIT_FORMS(depth32, Kind::Depth32);
BLIT_FORMS(modulate_alpha32, Kind::ModulateAlpha);
BLIT_FORMS(affine_alpha32, Kind::Affine);

// The anchor: the same 32-bit rows copied with memcpy.
void RowMemcpy(benchmark::State& state) {
    Images images(Kind::Copy32);
    const size_t rowBytes = size_t(kWidth) * 4;
    for (auto _ : state) {
        // Copied row by row through ImageRow, 4,096 bytes each, so the copy does not depend on the
        // rows being adjacent in memory.
        for (int32_t y = 0; y < kHeight; ++y)
            std::memcpy(ImageRow(*images.target, y), ImageRow(*images.source, y), rowBytes);
        benchmark::ClobberMemory();
    }
    const double pixels = double(kWidth) * kHeight;
    state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(RowMemcpy)->Name("Blit/copy32/memcpy");

}  // namespace
