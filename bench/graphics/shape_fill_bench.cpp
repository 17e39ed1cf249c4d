// Shape fills on a 1920 x 1080 32-bit image: each shape kind (scan conversion and fill, solid and
// blended) under the feature words of the plain, MMX and SSE forms, beside memset of the
// rectangle's rows as the anchor. Mpixel_per_second counts the pixels the shape covers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/image_buffer.h"
#include "graphics/shape_fill.h"
#include "stdlib/processor.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
// The right and bottom edges are inclusive: 1919 and 1079.
const ImageRect kClip{0, 0, kWidth - 1, kHeight - 1};

enum class Shape { Line, Rectangle, Ellipse, Polygon };

// The table points into the vector, so the vector must be declared first and never resized, and a
// Spans must not be copied: the copy's table would still use the first object's entries.
struct Spans {
    std::vector<SpanEntry> entries = std::vector<SpanEntry>(kHeight);
    SpanTable table{0, -1, kHeight, entries.data()};
};

// The shape's spans; lines are a fan of 64 lines drawn one after another, so each produce fills.
bool Produce(Shape shape, Spans& s, int index) {
    switch (shape) {
        case Shape::Line: {
            // 64 steps of 0.049 reach 63 * 0.049 = 3.087 radians, just under half a turn, so the
            // fan holds steep and flat lines without repeating one. With 900 and 520 as reach, the
            // end points stay inside the clip rectangle.
            double a = index * 0.049;
            return ScanLine(&s.table, kClip, 960, 540, int32_t(960 + 900 * std::cos(a)),
                            int32_t(540 + 520 * std::sin(a)));
        }
        case Shape::Rectangle: {
            // Inclusive edges: 1600 columns by 900 rows, 1440000 pixels. ShapeFillMemset uses the
            // same numbers, and the two must change together.
            ImageRect r{160, 90, 1759, 989};
            return ScanRectangle(&s.table, kClip, &r);
        }
        case Shape::Ellipse: {
            ImagePoint centre{960, 540}, radii{800, 450};
            return ScanEllipse(&s.table, kClip, &centre, &radii);
        }
        case Shape::Polygon: {
            // A hexagon turned a little, so that every edge is slanted.
            float points[12];
            for (int i = 0; i < 6; ++i) {
                double a = 0.1 + i * 3.14159265358979 / 3;
                // The first corner, at 0.1 radians, lands near (1756, 588).
                points[2 * i] = float(960 + 800 * std::cos(a));
                points[2 * i + 1] = float(540 + 480 * std::sin(a));
            }
            // ScanPolygon does not return a bool as the other scans are used here; a nonzero
            // result counts as having spans to fill.
            return ScanPolygon(&s.table, &kClip, 6, points, nullptr) != 0;
        }
    }
    // Reached only by a value outside the enum; the caller then skips the fill.
    return false;
}

int64_t Covered(const SpanTable& t) {
    int64_t n = 0;
    // A table whose last row is before its first gives 0 pixels.
    for (int32_t y = t.firstRow; y <= t.lastRow; ++y) n += t.entries[y].right - t.entries[y].left + 1;
    return n;
}

void ShapeFill(benchmark::State& state, Shape shape, bool blend, uint32_t features) {
    ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_RGB, kWidth, kHeight, 32, 0);
    uint32_t saved = EnabledProcessorType;
    EnabledProcessorType = features;
    // The kernel is picked once, outside the loop, so the selection is not timed. Solid and blend
    // kernels share one signature, which lets the loop below pass the same colour and the 64 to
    // both.
    SpanFillKernel kernel = blend ? SelectBlendFill(32, features) : SelectSolidFill(32, features);
    Spans s;
    int shapes = shape == Shape::Line ? 64 : 1;
    int64_t pixels = 0;
    // An untimed pass that adds up the pixels of one iteration. Pixels near the centre that
    // several lines cross count once for each line, as they are also filled that often.
    for (int i = 0; i < shapes; ++i)
        if (Produce(shape, s, i)) pixels += Covered(s.table);
    for (auto _ : state) {
        // The table holds one shape at a time, so each line has to be filled before the next is
        // scanned. Scan conversion is therefore part of the measured time for all shapes.
        for (int i = 0; i < shapes; ++i)
            if (Produce(shape, s, i)) kernel(image, &s.table, 0x80402010, 64);
        benchmark::ClobberMemory();
    }
    EnabledProcessorType = saved;
    state.counters["Mpixel_per_second"] =
        benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    ReleaseImageBuffer(image);
}

constexpr uint32_t kPlain = 0, kMmx = PROCESSOR_TYPE_MMX, kSse = PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE;

// ShapeFill/<form>/<shape>_<solid|blend>, beside ShapeFill/memset/rectangle.
const bool kRegistered = [] {
    const struct {
        Shape shape;
        const char* name;
    } shapes[] = {{Shape::Line, "line"},
                  {Shape::Rectangle, "rectangle"},
                  {Shape::Ellipse, "ellipse"},
                  {Shape::Polygon, "polygon"}};
    const struct {
        uint32_t features;
        const char* name;
    } forms[] = {{kPlain, "ours_plain"}, {kMmx, "ours_mmx"}, {kSse, "ours_sse"}};
    // Four shapes, solid and blended, under three forms: 24 benchmarks.
    for (const auto& shape : shapes)
        for (bool blend : {false, true})
            for (const auto& form : forms) {
                std::string name =
                    std::string("ShapeFill/") + form.name + "/" + shape.name + (blend ? "_blend" : "_solid");
                benchmark::RegisterBenchmark(name.c_str(), ShapeFill, shape.shape, blend, form.features);
            }
    return true;
}();

// The anchor: memset of every row of the benchmark's rectangle.
void ShapeFillMemset(benchmark::State& state) {
    ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_RGB, kWidth, kHeight, 32, 0);
    const int32_t left = 160, right = 1759, top = 90, bottom = 989;
    for (auto _ : state) {
        // Four bytes a pixel: each row starts 640 bytes in and sets 6400 bytes.
        for (int32_t y = top; y <= bottom; ++y)
            std::memset(ImageRow(*image, y) + left * 4, 0x80, size_t(right - left + 1) * 4);
        benchmark::ClobberMemory();
    }
    double pixels = double(right - left + 1) * (bottom - top + 1);
    state.counters["Mpixel_per_second"] =
        benchmark::Counter(pixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    ReleaseImageBuffer(image);
}
BENCHMARK(ShapeFillMemset)->Name("ShapeFill/memset/rectangle");

}  // namespace
