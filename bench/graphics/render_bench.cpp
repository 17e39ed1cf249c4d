// The software renderer on a 1024 x 768 32-bit target: triangles of about 49000 pixels prepared
// through PrepareShape2D and drawn, flat, shaded, textured (nearest and bilinear), transparent and
// alpha-blended, under the feature words of the plain, MMX and SSE forms, beside the drawing
// context's polygon fill of the same triangle as the anchor. Counters: triangles_per_second and
// Mpixel_per_second (pixels the triangle covers).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "graphics/primitive.h"
#include "graphics/rasterize.h"
#include "graphics/render_context.h"
#include "stdlib/processor.h"

namespace {

constexpr int32_t kWidth = 1024, kHeight = 768;
// Used both as the projection's last parameter and as the depth of the vertices in Render; the two
// must stay equal.
constexpr float kFocal = 512;
// Screen points of the triangle, in pixels.
constexpr float kTriangle[6] = {200, 100, 700, 180, 320, 300};

// Render turns the kind into a texture format, options and shape fields. Flat has no case of its
// own: it is what remains when no other setting applies.
enum class Kind { Flat, Shaded, Textured, Bilinear, Transparent, Alpha };

// Runs the scan conversion once to find how many pixels one drawing of the triangle covers, so the
// pixel rate follows kTriangle if its points change.
int64_t CoveredPixels() {
    // The table is indexed directly by row number, so it needs one entry for each row of the
    // target.
    std::vector<SpanEntry> entries(kHeight);
    SpanTable t{0, -1, kHeight, entries.data()};
    const ImageRect clip{0, 0, kWidth - 1, kHeight - 1};
    ScanPolygon(&t, &clip, 3, kTriangle, nullptr);
    int64_t n = 0;
    // Both span ends are inside the shape, hence the + 1: left 200 and right 203 are 4 pixels.
    for (int32_t y = t.firstRow; y <= t.lastRow; ++y) n += entries[size_t(y)].right - entries[size_t(y)].left + 1;
    return n;
}

void SetCounters(benchmark::State& state) {
    state.counters["triangles_per_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // The library divides a rate counter by the elapsed time, so the total handed over is in
    // millions of pixels for the whole run.
    state.counters["Mpixel_per_second"] =
        benchmark::Counter(double(CoveredPixels()) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void Render(benchmark::State& state, Kind kind, uint32_t features) {
    const uint32_t saved = EnabledProcessorType;
    // Set before the context is created and attached, so a choice of processor form made at any of
    // those steps sees the tested word. It is restored after everything is released.
    EnabledProcessorType = features;
    ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_RGB, kWidth, kHeight, 32, 0);
    const uint32_t textureFormat = kind == Kind::Alpha ? IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA : IMAGE_FORMAT_RGB;
    ImageBuffer* texture = CreateImageBuffer(textureFormat, 256, 256, 32, 0);
    // The multiplication repeats one byte in all four channels: x 5 and y 3 give 6, stored as
    // 0x06060606. The value never exceeds 255, so no channel carries into the next. The alpha byte
    // varies in the same way, which gives the Alpha kind mixed opacities.
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x) SetImagePixel(texture, x, y, uint32_t(x ^ y) * 0x01010101u);
    RenderContext* rc = CreateRenderContext();
    ProjectionParameters proj{kWidth / 2.0f, kHeight / 2.0f, kFocal};
    rc->ops.Attach(rc, image, nullptr, nullptr, &proj);
    rc->ops.SetOptions(rc, kind == Kind::Bilinear ? RENDER_BILINEAR : 0);

    float vertices[12];
    for (int i = 0; i < 3; ++i) {
        vertices[4 * i] = kTriangle[2 * i];
        vertices[4 * i + 1] = kTriangle[2 * i + 1];
        // The depth equals the projection's 512, so their ratio is 1 and the points keep their
        // pixel size.
        vertices[4 * i + 2] = kFocal;
        vertices[4 * i + 3] = 0;
    }
    // The coordinates reach 300 on a texture 256 wide, and the textured kinds set the tile flag to
    // go with that.
    const float uv[6] = {0, 0, 300, 40, 60, 250};
    const ColorPair colors[3] = {{0, 0xFF0000}, {0, 0x00FF00}, {0, 0x0000FF}};
    // Zero initialisation leaves the texture, the vertex colours and the transparency unset unless
    // the kind fills them in below.
    ShapeParameters s{};
    s.vertexCount = 3;
    s.vertices = vertices;
    s.multiplyColor = 0x808080;
    s.addColor = 0x204060;
    const bool textured = kind == Kind::Textured || kind == Kind::Bilinear || kind == Kind::Alpha;
    if (textured) {
        s.texture = texture;
        s.textureCoordinates = uv;
        // Bilinear is asked for twice, here in the material flags and above in the context's
        // options.
        s.flags = MATERIAL_TILE | (kind == Kind::Bilinear ? MATERIAL_BILINEAR : 0);
    } else {
        // Without a texture there is nothing to multiply, so the colour comes from addColor,
        // 0x204060, the same as the colour of the polygon fill anchor.
        s.multiplyColor = 0;
    }
    if (kind == Kind::Shaded) s.vertexColors = colors;
    if (kind == Kind::Transparent) s.transparency = 96;

    for (auto _ : state) {
        // Preparation is part of the measured time, and drawing happens only when it returns 0.
        if (rc->ops.PrepareShape2D(rc, &s) == 0) rc->ops.DrawPrimitive(rc);
        benchmark::ClobberMemory();
    }
    SetCounters(state);
    DestroyRenderContext(rc);
    ReleaseImageBuffer(texture);
    ReleaseImageBuffer(image);
    EnabledProcessorType = saved;
}

// The anchor: the same triangle through the drawing context's polygon fill (scan conversion and
// a solid span fill).
void FillAnchor(benchmark::State& state) {
    ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_RGB, kWidth, kHeight, 32, 0);
    DrawContext* dc = CreateDrawContext();
    SetDrawTarget(dc, image, nullptr, nullptr);
    ImagePoint points[3];
    // The points are whole numbers, so the conversion to integers loses nothing and both paths get
    // the same triangle.
    for (int i = 0; i < 3; ++i) points[i] = ImagePoint{int32_t(kTriangle[2 * i]), int32_t(kTriangle[2 * i + 1])};
    for (auto _ : state) {
        if (PreparePolygon(dc, points, 3, 0xFF204060, 0, 0) == 0) ExecuteFill(dc);
        benchmark::ClobberMemory();
    }
    SetCounters(state);
    DestroyDrawContext(dc);
    ReleaseImageBuffer(image);
}
BENCHMARK(FillAnchor)->Name("Render/polygon_fill/flat");

constexpr uint32_t kPlain = 0, kMmx = PROCESSOR_TYPE_MMX, kSse = PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE;

// Render/<form>/<kind>.
const bool kRegistered = [] {
    const struct {
        Kind kind;
        const char* name;
    } kinds[] = {{Kind::Flat, "flat"},         {Kind::Shaded, "shaded"},           {Kind::Textured, "textured"},
                 {Kind::Bilinear, "bilinear"}, {Kind::Transparent, "transparent"}, {Kind::Alpha, "alpha"}};
    const struct {
        uint32_t features;
        const char* name;
    } forms[] = {{kPlain, "ours_plain"}, {kMmx, "ours_mmx"}, {kSse, "ours_sse"}};
    // Six kinds under three forms give 18 benchmarks.
    for (const auto& kind : kinds)
        for (const auto& form : forms) {
            const std::string name = std::string("Render/") + form.name + "/" + kind.name;
            benchmark::RegisterBenchmark(name.c_str(), Render, kind.kind, form.features);
        }
    return true;
}();

}  // namespace
