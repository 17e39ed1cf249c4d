// Rasterization through the render context: hand-checked small renders (flat, textured with
// nearest and bilinear filtering, depth-tested, blended, a billboard), the kernel choice and its
// edge cases, the plain and SSE forms against each other, and a PNG dump of a scene.
#include "graphics/rasterize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/primitive.h"
#include "graphics/span_kernels.h"
#include "graphics/tests/support/png_readback.h"
#include "graphics/tone_table.h"
#include "platform/device_context.h"
#include "stdlib/processor.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

constexpr uint32_t kPlain = 0, kSse = PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE;
constexpr float kFocal = 256;

uint32_t Ch(uint32_t c, int k) { return (c >> (8 * k)) & 0xFF; }

// A render context on a w x h target (and a depth image) with the projection centre in the middle.
struct Scene {
    Scene(uint32_t form, int32_t w, int32_t h, bool withDepth = false, uint32_t background = 0) {
        EnabledProcessorType = form;
        image = CreateImageBuffer(IMAGE_FORMAT_RGB, w, h, 32, 0);
        FillImage(image, background);
        if (withDepth) {
            depth = CreateImageBuffer(IMAGE_FORMAT_RGB, w, h, 32, 0);
            FillImage(depth, 0x7F7FFFFF);
        }
        rc = CreateRenderContext();
        ProjectionParameters proj{float(w / 2), float(h / 2), kFocal};
        EXPECT_EQ(rc->ops.Attach(rc, image, nullptr, depth, &proj), 0);
    }
    ~Scene() {
        if (heap) vraStackHeapDestroy(heap);
        DestroyRenderContext(rc);
        ReleaseImageBuffer(image);
        if (depth) ReleaseImageBuffer(depth);
    }
    uint32_t Pixel(int32_t x, int32_t y) const { return GetImagePixel(image, x, y) & 0xFFFFFF; }
    // A flat quad in screen pixels at depth z (z = 0: at the focal length) through PrepareShape2D.
    ResultCode Quad(float x0, float y0, float x1, float y1, uint32_t multiply, uint32_t add, uint32_t transparency = 0,
                    float z = 0, uint32_t flags = 0, const ImageBuffer* texture = nullptr) {
        // Screen points at depth z become camera points that project back onto them.
        const float zz = z == 0 ? kFocal : z;
        const float cx = rc->projection.centreX, cy = rc->projection.centreY;
        auto cam = [&](float x, float y, float* v) {
            v[0] = (x - cx) * zz / kFocal;
            v[1] = (y - cy) * zz / kFocal;
            v[2] = zz;
            v[3] = 0;
        };
        float v[16];
        cam(x0, y0, v);
        cam(x1, y0, v + 4);
        cam(x1, y1, v + 8);
        cam(x0, y1, v + 12);
        ShapeParameters s{};
        s.flags = flags | SHAPE_CENTRE_RELATIVE;
        s.transparency = transparency;
        s.multiplyColor = multiply;
        s.addColor = add;
        s.texture = texture;
        s.vertexCount = 4;
        s.vertices = v;
        const float uv[8] = {0, 0, x1 - x0, 0, x1 - x0, y1 - y0, 0, y1 - y0};
        s.textureCoordinates = texture ? uv : nullptr;
        ResultCode r = rc->ops.PrepareShape2D(rc, &s);
        if (r) return r;
        return rc->ops.DrawPrimitive(rc);
    }
    // Creates, transforms and sets up a primitive; kRejected when the pipeline drops it.
    static constexpr ResultCode kRejected = -100;
    ResultCode Setup(const PrimitiveDescriptor& d) {
        if (!heap) heap = vraStackHeapCreate(4096, 4096, 0);
        Primitive* p = rc->ops.CreatePrimitive(rc, heap, &d);
        if (!p || !rc->ops.TransformPrimitive(rc, heap, p)) return kRejected;
        return rc->ops.SetupPrimitive(rc, p);
    }
    ImageBuffer* image = nullptr;
    ImageBuffer* depth = nullptr;
    RenderContext* rc = nullptr;
    StackHeapHandle heap = nullptr;
};

using RasterizeTest = ProcessorFormTest;

ImageBuffer* Texture(int32_t w, int32_t h, uint32_t format = IMAGE_FORMAT_RGB) {
    ImageBuffer* t = CreateImageBuffer(format, w, h, 32, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            SetImagePixel(t, x, y,
                          0xFF000000u | uint32_t(x * 255 / std::max(1, w - 1)) << 16 |
                              uint32_t(y * 255 / std::max(1, h - 1)) << 8 | uint32_t((x * 7 + y * 13) & 0xFF));
    return t;
}

// Whether the scan converter covers pixel (x, y) of a quad's screen points, and whether the write
// draws it: the SSE opaque and background writes leave out the last pixel of a span whose right
// edge covers less than a quarter of it, unless the span ends at the clip rectangle's right edge.
struct Coverage {
    Coverage(const Scene& s, float x0, float y0, float x1, float y1) : entries(size_t(s.image->height)) {
        table = SpanTable{0, -1, s.image->height, entries.data()};
        const float pts[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
        const ImageRect clip{0, 0, s.image->width - 1, s.image->height - 1};
        ScanPolygon(&table, &clip, 4, pts, nullptr);
        clipRight = clip.right;
    }
    bool Covered(int32_t x, int32_t y) const {
        return y >= table.firstRow && y <= table.lastRow && x >= entries[size_t(y)].left &&
               x <= entries[size_t(y)].right;
    }
    bool Drawn(int32_t x, int32_t y, bool sse) const {
        if (!Covered(x, y)) return false;
        const SpanEntry& e = entries[size_t(y)];
        return !(sse && x == e.right && e.rightFraction < 0x4000 && e.right < clipRight);
    }
    std::vector<SpanEntry> entries;
    SpanTable table;
    int32_t clipRight;
};

TEST_F(RasterizeTest, FlatQuadFillsItsSpansWithTheAddColour) {
    for (uint32_t form : kProcessorForms) {
        Scene s(form, 16, 12, false, 0x101010);
        ASSERT_EQ(s.Quad(2, 2, 10, 8, 0, 0xFF0000), 0) << form;
        // The same polygon through the scan converter alone: rows 2..8, columns 2..10 (the top row
        // holds the top vertex only).
        const Coverage c(s, 2, 2, 10, 8);
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 16; ++x)
                EXPECT_EQ(s.Pixel(x, y), c.Drawn(x, y, form == kSse) ? 0xFF0000u : 0x101010u)
                    << form << " " << x << "," << y;
        EXPECT_EQ(s.Pixel(2, 3), 0xFF0000u);
        EXPECT_EQ(s.Pixel(9, 8), 0xFF0000u);
        EXPECT_EQ(s.Pixel(10, 5), form == kSse ? 0x101010u : 0xFF0000u);  // right edge coverage 0
    }
}

TEST_F(RasterizeTest, NothingIsDrawnForInvisibleDegenerateOrNonFiniteShapes) {
    for (uint32_t form : kProcessorForms) {
        Scene s(form, 16, 12, false, 0x101010);
        EXPECT_EQ(s.Quad(2, 2, 10, 8, 0, 0xFF0000, 256), 0);
        EXPECT_EQ(s.rc->ops.DrawPrimitive, DrawNothing);
        EXPECT_EQ(s.Quad(2, 2, 2, 8, 0, 0xFF0000), 0);  // zero width
        EXPECT_EQ(s.Quad(2, 2, std::nanf(""), 8, 0, 0xFF0000), 0);
        EXPECT_EQ(s.Quad(-1e30f, -1e30f, 1e30f, 1e30f, 0, 0xFF0000, 0, 1e-30f), 0);
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(s.Pixel(x, y), 0x101010u) << form;
        // Large coordinates are clipped to the target. (The SSE form takes a polygon whose vertex 0
        // is very far from the eye compared with its plane's distance as seen edge-on.)
        EXPECT_EQ(s.Quad(-1e4f, -1e4f, 1e4f, 1e4f, 0, 0x00FF00), 0);
        for (int32_t y = 1; y < 12; ++y)
            for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(s.Pixel(x, y), 0x00FF00u) << form << " " << x << "," << y;
    }
}

TEST_F(RasterizeTest, TexturesAreRefusedUnlessFull32BitBuffers) {
    Scene s(kPlain, 16, 12);
    ImageBuffer* t24 = CreateImageBuffer(IMAGE_FORMAT_RGB, 4, 4, 24, 0);
    EXPECT_EQ(s.Quad(2, 2, 10, 8, 0xFFFFFF, 0, 0, 0, 0, t24), RESULT_INVALID_PARAMETER);
    ReleaseImageBuffer(t24);
    ImageBuffer* t32 = Texture(4, 4);
    ImageInfo view;
    MakeImageView(&view, t32, 0, 0, 4, 4);
    EXPECT_EQ(s.Quad(2, 2, 10, 8, 0xFFFFFF, 0, 0, 0, 0, reinterpret_cast<ImageBuffer*>(&view)),
              RESULT_INVALID_PARAMETER);
    ReleaseImageBuffer(t32);
    // A billboard without an image.
    const float pos[4] = {0, 0, kFocal, 0}, size[2] = {1, 1};
    PrimitiveDescriptor d{};
    d.kind = PRIMITIVE_BILLBOARD;
    d.position = pos;
    d.size = size;
    EXPECT_EQ(s.Setup(d), RESULT_INVALID_PARAMETER);
}

// Texture coordinates equal to screen offsets: each pixel shows its own texel.
TEST_F(RasterizeTest, TexturedQuadNearestShowsEachTexel) {
    ImageBuffer* tex = Texture(8, 8);
    for (uint32_t form : kProcessorForms) {
        Scene s(form, 16, 16);
        // Multiply colour white, add 0: the plain form adds the texel as it is, SSE scales by 255/256.
        ASSERT_EQ(s.Quad(4, 4, 12, 12, 0xFFFFFF, 0, 0, 0, 0, tex), 0) << form;
        for (int32_t y = 5; y < 12; ++y)
            for (int32_t x = 4; x < 11; ++x) {
                const uint32_t T = GetImagePixel(tex, x - 4, y - 4);
                for (int k = 0; k < 3; ++k) {
                    const uint32_t expected = form == kSse ? Ch(T, k) * 255 / 256 : Ch(T, k);
                    ASSERT_EQ(Ch(s.Pixel(x, y), k), expected) << form << " " << x << "," << y << " ch " << k;
                }
            }
        // Modulated and added: min(255, T * m / 256 + c), the same in both forms.
        ASSERT_EQ(s.Quad(4, 4, 12, 12, 0x808080, 0x000030, 0, 0, 0, tex), 0);
        const uint32_t T = GetImagePixel(tex, 3, 5);
        EXPECT_EQ(Ch(s.Pixel(7, 9), 0), std::min<uint32_t>(255, (Ch(T, 0) * 0x80 >> 8) + 0x30)) << form;
        EXPECT_EQ(Ch(s.Pixel(7, 9), 2), Ch(T, 2) * 0x80 >> 8) << form;
    }
    ReleaseImageBuffer(tex);
}

TEST_F(RasterizeTest, ClampedTexturesRepeatTheirEdgeAndTiledOnesWrap) {
    ImageBuffer* tex = Texture(4, 4);
    for (uint32_t form : kProcessorForms) {
        Scene s(form, 16, 16);
        // Texture coordinates run over 0..12: beyond 3 the clamped fetch repeats the last texel.
        ASSERT_EQ(s.Quad(2, 2, 14, 14, 0x808080, 0, 0, 0, 0, tex), 0);
        EXPECT_EQ(s.Pixel(12, 12), s.Pixel(6, 6)) << form;
        EXPECT_EQ(s.Pixel(12, 3), s.Pixel(5, 3)) << form;
        ASSERT_EQ(s.Quad(2, 2, 14, 14, 0x808080, 0, 0, 0, MATERIAL_TILE, tex), 0);
        for (int32_t y = 3; y < 14; ++y)
            for (int32_t x = 2; x < 13; ++x) {
                if (x >= 6) {
                    ASSERT_EQ(s.Pixel(x, y), s.Pixel(x - 4, y)) << form << " " << x << "," << y;
                }
                if (y >= 7) {
                    ASSERT_EQ(s.Pixel(x, y), s.Pixel(x, y - 4)) << form << " " << x << "," << y;
                }
            }
        EXPECT_NE(s.Pixel(3, 3), s.Pixel(2, 3));
    }
    ReleaseImageBuffer(tex);
}

// A 2 x 2 texture enlarged four times: the SSE form with RENDER_BILINEAR blends between texels,
// checked against a double-precision bilinear reference within 2 per channel.
TEST_F(RasterizeTest, BilinearFilteringInTheSseForm) {
    ImageBuffer* tex = CreateImageBuffer(IMAGE_FORMAT_RGB, 2, 2, 32, 0);
    const uint32_t texels[4] = {0xFF000000, 0xFFFF8040, 0xFF40FF80, 0xFF2040FF};
    for (int i = 0; i < 4; ++i) SetImagePixel(tex, i & 1, i >> 1, texels[i]);
    auto render = [&](uint32_t form, bool option, uint32_t flags) {
        Scene s(form, 16, 16);
        s.rc->ops.SetOptions(s.rc, option ? RENDER_BILINEAR : 0);
        ShapeParameters p{};
        float v[16] = {-6, -6, kFocal, 0, 2, -6, kFocal, 0, 2, 2, kFocal, 0, -6, 2, kFocal, 0};  // pixels 2..10
        const float uv[8] = {0, 0, 2, 0, 2, 2, 0, 2};                                            // 4 pixels per texel
        p.flags = SHAPE_CENTRE_RELATIVE | flags;
        p.multiplyColor = 0x808080;
        p.texture = tex;
        p.vertexCount = 4;
        p.vertices = v;
        p.textureCoordinates = uv;
        EXPECT_EQ(s.rc->ops.PrepareShape2D(s.rc, &p), 0);
        s.rc->ops.DrawPrimitive(s.rc);
        std::vector<uint32_t> out;
        for (int32_t y = 3; y < 10; ++y)
            for (int32_t x = 2; x < 9; ++x) out.push_back(s.Pixel(x, y));
        return out;
    };
    const std::vector<uint32_t> sse = render(kSse, true, MATERIAL_BILINEAR);
    int blended = 0;
    for (int32_t y = 3; y < 10; ++y)
        for (int32_t x = 2; x < 9; ++x) {
            // Pixel x sees u = (x - 2) / 4, clamped at the right texel.
            const double u = (x - 2) / 4.0, v = (y - 2) / 4.0;
            const double fx = u - std::floor(u), fy = v - std::floor(v);
            const int x0 = std::min(1, int(u)), y0 = std::min(1, int(v)), x1 = std::min(1, x0 + 1),
                      y1 = std::min(1, y0 + 1);
            for (int k = 0; k < 3; ++k) {
                auto t = [&](int tx, int ty) { return double(Ch(texels[ty * 2 + tx], k)); };
                const double ref = ((t(x0, y0) * (1 - fx) + t(x1, y0) * fx) * (1 - fy) +
                                    (t(x0, y1) * (1 - fx) + t(x1, y1) * fx) * fy) *
                                   0x80 / 256;
                const double got = Ch(sse[size_t((y - 3) * 7 + (x - 2))], k);
                EXPECT_NEAR(got, ref, 2.0) << x << "," << y << " ch " << k;
            }
            if (fx != 0 || fy != 0) ++blended;
        }
    EXPECT_GT(blended, 30);
    // Without the option, or in the plain form, the fetch is nearest.
    EXPECT_EQ(render(kSse, false, MATERIAL_BILINEAR), render(kSse, false, 0));
    EXPECT_EQ(render(kPlain, true, MATERIAL_BILINEAR), render(kPlain, false, 0));
    EXPECT_NE(render(kSse, false, 0), sse);
    ReleaseImageBuffer(tex);
}

// Two quads at depths 300 (red) and 150 (green) overlapping in the middle: the nearer wins whatever
// the drawing order; without a depth image the later one wins.
TEST_F(RasterizeTest, DepthTestedOverlappingQuads) {
    for (uint32_t form : kProcessorForms) {
        for (bool nearFirst : {false, true}) {
            Scene s(form, 24, 16, true);
            auto red = [&] { return s.Quad(2, 2, 16, 14, 0, 0xFF0000, 0, 300, SHAPE_KEEP_DEPTH); };
            auto green = [&] { return s.Quad(8, 4, 22, 12, 0, 0x00FF00, 0, 150, SHAPE_KEEP_DEPTH); };
            if (nearFirst) {
                ASSERT_EQ(green(), 0);
                ASSERT_EQ(red(), 0);
            } else {
                ASSERT_EQ(red(), 0);
                ASSERT_EQ(green(), 0);
            }
            EXPECT_EQ(s.Pixel(4, 8), 0xFF0000u) << form;
            EXPECT_EQ(s.Pixel(12, 8), 0x00FF00u) << form << nearFirst;
            EXPECT_EQ(s.Pixel(20, 8), 0x00FF00u) << form;
            // The stored depth is the nearer one (the SSE opaque write adds its small bias).
            float d;
            uint32_t bits = GetImagePixel(s.depth, 12, 8);
            std::memcpy(&d, &bits, 4);
            EXPECT_NEAR(d, 150.0f, 0.01f) << form;
        }
        // Without a depth image (no SHAPE_KEEP_DEPTH) they overwrite each other in drawing order.
        Scene s(form, 24, 16, true);
        ASSERT_EQ(s.Quad(8, 4, 22, 12, 0, 0x00FF00, 0, 150), 0);
        ASSERT_EQ(s.Quad(2, 2, 16, 14, 0, 0xFF0000, 0, 300), 0);
        EXPECT_EQ(s.Pixel(12, 8), 0xFF0000u) << form;
        EXPECT_EQ(GetImagePixel(s.depth, 12, 8), 0x7F7FFFFFu);  // the depth image was not touched
    }
}

// Equal depths: the plain opaque write wins ties, the SSE one stores depth + bias and so also wins
// over an equal later primitive only when the bias is 0.
TEST_F(RasterizeTest, OpaqueWriteWinsDepthTiesInThePlainForm) {
    Scene s(kPlain, 16, 12, true);
    ASSERT_EQ(s.Quad(2, 2, 10, 8, 0, 0xFF0000, 0, 200, SHAPE_KEEP_DEPTH), 0);
    ASSERT_EQ(s.Quad(2, 2, 10, 8, 0, 0x0000FF, 0, 200, SHAPE_KEEP_DEPTH), 0);
    EXPECT_EQ(s.Pixel(5, 5), 0x0000FFu);
}

struct BlendCase {
    const char* name;
    uint32_t multiply, add, transparency;
    bool textured;
};

// Blends over a known background against a double-precision reference.
TEST_F(RasterizeTest, BlendedPrimitivesMatchTheReference) {
    const BlendCase cases[] = {
        {"transparent fill", 0, 0xFF2010, 128, false},
        {"background", 0x808080, 0x000040, 0, false},
        {"background with transparency", 0x404040, 0x602000, 96, false},
        {"transparent texture", 0x808080, 0x000010, 64, true},
    };
    ImageBuffer* tex = Texture(8, 8);
    for (uint32_t form : kProcessorForms)
        for (const BlendCase& c : cases) {
            const uint32_t bg = 0x406080;
            Scene s(form, 16, 16, false, bg);
            ASSERT_EQ(s.Quad(4, 4, 12, 12, c.multiply, c.add, c.transparency, 0, 0, c.textured ? tex : nullptr), 0);
            const double t = c.transparency / 256.0;
            for (int32_t y = 5; y < 12; ++y)
                for (int32_t x = 4; x < 11; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const double target = Ch(bg, k);
                        double colour, factor;
                        if (c.textured) {
                            colour = std::min(
                                255.0, std::floor(Ch(GetImagePixel(tex, x - 4, y - 4), k) * Ch(c.multiply, k) / 256.0) +
                                           Ch(c.add, k));
                            factor = 0;
                        } else {
                            colour = Ch(c.add, k);
                            factor = Ch(c.multiply, k);
                        }
                        // target + (1 - t) (colour - (255 - factor) target / 256), saturated.
                        double ref = target * factor / 256 + colour;
                        if (c.transparency) ref = target + (1 - t) * (colour - (255 - factor) * target / 256);
                        ref = std::min(255.0, ref);
                        ASSERT_NEAR(Ch(s.Pixel(x, y), k), ref, 2.0)
                            << c.name << " form " << form << " " << x << "," << y;
                    }
        }
    ReleaseImageBuffer(tex);
}

// A factor of 252 with colour 0 is skipped by the plain background write; the SSE write blends a
// factor of 255 as (c * 255) >> 8 and keeps the depth.
TEST_F(RasterizeTest, BackgroundWriteSkipsAndKeepsDepthAsEachFormDoes) {
    {
        Scene s(kPlain, 16, 12, true, 0x808080);
        ASSERT_EQ(s.Quad(2, 2, 10, 8, 0xFCFCFC, 0, 0, 200, SHAPE_KEEP_DEPTH), 0);
        EXPECT_EQ(s.Pixel(5, 5), 0x808080u);
        EXPECT_EQ(GetImagePixel(s.depth, 5, 5), 0x7F7FFFFFu);
        ASSERT_EQ(s.Quad(2, 2, 10, 8, 0xFBFCFC, 0, 0, 200, SHAPE_KEEP_DEPTH), 0);
        EXPECT_EQ(s.Pixel(5, 5), 0x7D7E7Eu);
    }
    {
        Scene s(kSse, 16, 12, true, 0x808080);
        ASSERT_EQ(s.Quad(2, 2, 10, 8, 0xFFFFFF, 0, 0, 200, SHAPE_KEEP_DEPTH), 0);
        EXPECT_EQ(s.Pixel(5, 5), 0x7F7F7Fu);
        EXPECT_EQ(GetImagePixel(s.depth, 5, 5), 0x7F7FFFFFu);
    }
}

TEST_F(RasterizeTest, AlphaTexturesAsMaskOrBackground) {
    ImageBuffer* tex = CreateImageBuffer(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 2, 1, 32, 0);
    SetImagePixel(tex, 0, 0, 0xFF0000FF);  // opaque blue
    SetImagePixel(tex, 1, 0, 0x20002000);  // mostly clear, premultiplied green
    for (uint32_t form : kProcessorForms) {
        Scene s(form, 16, 8, false, 0x808080);
        // Four pixels per texel; as a mask the clear texel is skipped.
        ShapeParameters p{};
        float v[16] = {-6, -2, kFocal, 0, 2, -2, kFocal, 0, 2, 2, kFocal, 0, -6, 2, kFocal, 0};
        const float uv[8] = {0, 0, 2, 0, 2, 1, 0, 1};
        p.flags = SHAPE_CENTRE_RELATIVE | MATERIAL_ALPHA_MASK;
        p.multiplyColor = 0xFFFFFF;
        p.texture = tex;
        p.vertexCount = 4;
        p.vertices = v;
        p.textureCoordinates = uv;
        ASSERT_EQ(s.rc->ops.PrepareShape2D(s.rc, &p), 0);
        ASSERT_EQ(s.rc->ops.DrawPrimitive(s.rc), 0);
        EXPECT_EQ(Ch(s.Pixel(3, 3), 0), form == kSse ? 254u : 255u);
        EXPECT_EQ(s.Pixel(8, 3), 0x808080u) << form;
        // Without the mask flag the clear texel blends over the background: c + bg * (255 - a) / 256.
        p.flags = SHAPE_CENTRE_RELATIVE;
        ASSERT_EQ(s.rc->ops.PrepareShape2D(s.rc, &p), 0);
        ASSERT_EQ(s.rc->ops.DrawPrimitive(s.rc), 0);
        const uint32_t green = std::min<uint32_t>(255, (0x80 * 0xDF >> 8) + (form == kSse ? 0x20 * 255 / 256 : 0x20));
        EXPECT_EQ(Ch(s.Pixel(8, 3), 1), green) << form;
        EXPECT_EQ(Ch(s.Pixel(8, 3), 0), 0x80u * 0xDF >> 8) << form;
    }
    ReleaseImageBuffer(tex);
}

TEST_F(RasterizeTest, ShapeWithFewPointsDrawsTheWholeTexture) {
    ImageBuffer* tex = Texture(6, 5);
    for (uint32_t form : {kPlain, kSse}) {
        Scene s(form, 16, 16);
        ShapeParameters p{};
        p.flags = SHAPE_POINT_LIST | SHAPE_AT_FOCAL_DEPTH;
        p.multiplyColor = 0x808080;
        p.texture = tex;
        p.position[0] = 3;
        p.position[1] = 4;
        p.pointCount = 2;
        ASSERT_EQ(s.rc->ops.PrepareShape2D(s.rc, &p), 0);
        ASSERT_EQ(s.rc->ops.DrawPrimitive(s.rc), 0);
        // The corners (0, 0) .. (5, 4) land at (3, 4) .. (8, 8).
        const uint32_t T = GetImagePixel(tex, 2, 3);
        EXPECT_EQ(Ch(s.Pixel(5, 7), 2), Ch(T, 2) * 0x80 >> 8) << form;
        EXPECT_EQ(s.Pixel(2, 4), 0u);
        EXPECT_EQ(s.Pixel(9, 8), 0u);
        EXPECT_NE(s.Pixel(4, 5), 0u);
    }
    ReleaseImageBuffer(tex);
}

// Point-list mode with a matrix: the points are turned about the origin and moved to the position.
TEST_F(RasterizeTest, PointListShapeWithAMatrix) {
    ImageBuffer* tex = Texture(8, 8);
    for (uint32_t form : kProcessorForms) {
        Scene s(form, 20, 20);
        // A quarter turn: source (sx, sy) lands at (8 - sy, 8 + sx).
        const float m[16] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        ShapeParameters p{};
        p.flags = SHAPE_POINT_LIST | SHAPE_AT_FOCAL_DEPTH;
        p.multiplyColor = 0x808080;
        p.texture = tex;
        p.position[0] = 8;
        p.position[1] = 8;
        p.matrix = m;
        ASSERT_EQ(s.rc->ops.PrepareShape2D(s.rc, &p), 0);
        ASSERT_EQ(s.rc->ops.DrawPrimitive(s.rc), 0);
        for (int32_t py = 10; py < 14; ++py)
            for (int32_t px = 3; px < 7; ++px) {
                const uint32_t T = GetImagePixel(tex, py - 8, 8 - px);
                EXPECT_EQ(Ch(s.Pixel(px, py), 2), Ch(T, 2) * 0x80 >> 8) << form << " " << px << "," << py;
            }
        EXPECT_EQ(s.Pixel(10, 10), 0u);
    }
    ReleaseImageBuffer(tex);
}

TEST_F(RasterizeTest, BillboardDrawsItsImageThroughTheBlit) {
    ImageBuffer* img = Texture(4, 3);
    for (uint32_t form : kProcessorForms) {
        Scene s(form, 16, 16, true);
        // At z = focal a size of 1 is one target pixel per image pixel; position (2, 1) from the
        // centre (8, 8).
        const float pos[4] = {2, 1, kFocal, 0}, size[2] = {1, 1};
        PrimitiveDescriptor d{};
        d.kind = PRIMITIVE_BILLBOARD;
        d.position = pos;
        d.size = size;
        d.image = img;
        ASSERT_EQ(s.Setup(d), 0);
        ASSERT_EQ(s.rc->ops.DrawPrimitive(s.rc), 0);
        // The affine blit's scan conversion covers only the top vertex on the top row.
        for (int32_t y = 1; y < 3; ++y)
            for (int32_t x = 0; x < 4; ++x)
                EXPECT_EQ(s.Pixel(10 + x, 9 + y), GetImagePixel(img, x, y) & 0xFFFFFF) << form << " " << x << "," << y;
        EXPECT_EQ(s.Pixel(9, 9), 0u);
        // The billboard's depth went into the depth image.
        EXPECT_EQ(GetImagePixel(s.depth, 11, 10), span_kernels::FloatBits(kFocal));
    }
    ReleaseImageBuffer(img);
}

// A scene of every write kind; the plain forms under feature words 0 and MMX give the same image,
// and the SSE form differs from them only within the rounding the forms are allowed.
void DrawScene(Scene& s, const ImageBuffer* tex, const ImageBuffer* alpha) {
    s.rc->ops.SetOptions(s.rc, RENDER_EDGE_ANTIALIAS);
    s.Quad(0, 0, 96, 64, 0, 0x203040);
    s.Quad(4, 4, 40, 30, 0, 0xE02020, 0, 300, SHAPE_KEEP_DEPTH);
    s.Quad(20, 10, 60, 50, 0x606060, 0x002000, 0, 200, SHAPE_KEEP_DEPTH);
    s.Quad(50, 5, 90, 40, 0xC0C0C0, 0x101010, 0, 250, SHAPE_KEEP_DEPTH | MATERIAL_TILE, tex);
    s.Quad(10, 34, 50, 60, 0x808080, 0, 100, 150, SHAPE_KEEP_DEPTH, tex);
    s.Quad(60, 30, 92, 62, 0xFFFFFF, 0, 0, 120, SHAPE_KEEP_DEPTH, alpha);
    s.Quad(30, 20, 70, 44, 0x202020, 0x400040, 80, 100, SHAPE_KEEP_DEPTH);
    // A slanted triangle with per-vertex colours: shading and antialiased edges.
    float v[12] = {-40, -30, kFocal, 0, 10, -28, kFocal, 0, -20, 25, kFocal, 0};
    const ColorPair colors[3] = {{0, 0xFF0000}, {0, 0x00FF00}, {0, 0x0000FF}};
    ShapeParameters p{};
    p.flags = SHAPE_CENTRE_RELATIVE;
    p.vertexCount = 3;
    p.vertices = v;
    p.vertexColors = colors;
    if (s.rc->ops.PrepareShape2D(s.rc, &p) == 0) s.rc->ops.DrawPrimitive(s.rc);
}

TEST_F(RasterizeTest, PlainAndSseFormsAgainstEachOther) {
    ImageBuffer* tex = Texture(16, 16);
    ImageBuffer* alpha = CreateImageBuffer(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 8, 8, 32, 0);
    std::mt19937 rng(7);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            uint32_t a = rng() & 0xFF, c = (rng() & 0xFF) * a / 255;
            SetImagePixel(alpha, x, y, a << 24 | c << 16 | c / 2 << 8 | c / 3);
        }
    std::vector<uint32_t> images[3];
    for (int f = 0; f < 3; ++f) {
        Scene s(kProcessorForms[f], 96, 64, true);
        DrawScene(s, tex, alpha);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 96; ++x) images[f].push_back(s.Pixel(x, y));
    }
    EXPECT_EQ(images[0], images[1]);
    // The SSE form: channels within 2 of the plain form's, except at the right ends of spans.
    int32_t far = 0, equal = 0;
    for (size_t i = 0; i < images[0].size(); ++i) {
        uint32_t worst = 0;
        for (int k = 0; k < 3; ++k)
            worst = std::max<uint32_t>(worst, uint32_t(std::abs(int(Ch(images[0][i], k)) - int(Ch(images[2][i], k)))));
        // The right-end columns of the quads, where the SSE opaque and background writes leave out
        // a pixel the right edge barely covers.
        const size_t x = i % 96;
        const bool rightEnd = x == 40 || x == 50 || x == 60 || x == 70 || x == 90 || x == 92;
        far += worst > 2 && !rightEnd;
        equal += worst == 0;
    }
    EXPECT_EQ(far, 0) << "pixels differing by more than 2";
    EXPECT_GT(equal, int32_t(images[0].size() / 2));
    ReleaseImageBuffer(tex);
    ReleaseImageBuffer(alpha);
}

// Single kernels on random rows: the untextured fetch and the edge pass are the same in both forms;
// the opaque write without depth conflicts as well.
TEST_F(RasterizeTest, UntexturedFetchIsEqualInBothFormsOnRandomSpans) {
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        Scene s(kPlain, 64, 4);
        RasterState& st = s.rc->raster;
        st.left = int32_t(rng() % 60);
        st.right = st.left + int32_t(rng() % (63 - st.left));
        st.leftEven = st.left & ~1;
        for (int k = 0; k < 8; ++k) {
            st.color[k] = (k & 3) == 3 ? 0 : int16_t(rng() % 32768);
            st.step[k] = (k & 3) == 3 ? 0 : int16_t(int32_t(rng() % 2048) - 1024);
        }
        st.rowQ = float(rng() % 1000) / 100 + 0.5f;
        st.stepQ = (float(rng() % 200) - 100) / 10000;
        st.K = 1000;
        const int32_t words = 6 * span_kernels::PairCount(st);
        span_kernels::PlainFetch(SpanFetchKind::Untextured)(s.rc);
        std::vector<uint32_t> plain(s.rc->spanBuffer, s.rc->spanBuffer + words);
        span_kernels::SseFetch(SpanFetchKind::Untextured)(s.rc);
        std::vector<uint32_t> sse(s.rc->spanBuffer, s.rc->spanBuffer + words);
        ASSERT_EQ(plain, sse) << round;
    }
}

// The edge pass on a hand-made row: the pixels beside the span move toward the end colours by
// the uncovered part of the left edge and the covered part of the right edge, in both forms alike.
TEST_F(RasterizeTest, EdgePassBlendsThePixelsBesideTheSpan) {
    for (uint32_t form : {kPlain, kSse}) {
        Scene s(form, 16, 1, false, 0x204060);
        RasterState& st = s.rc->raster;
        st.targetView = *s.image;
        st.targetRow = s.image->pixels;
        st.depthRow = reinterpret_cast<uint8_t*>(s.rc->depthScratch);
        st.clip = ImageRect{0, 0, 15, 0};
        st.left = 3, st.right = 9, st.leftEven = 2;
        st.leftCoverage = 0x4000, st.rightCoverage = 0xC000;
        st.bias = 0;
        auto* d = s.rc->depthScratch;
        for (int32_t x = 0; x < 16; ++x) d[x] = span_kernels::FloatBits(5.0f);
        for (int32_t p = 0; p < 4; ++p) {
            uint32_t* pair = s.rc->spanBuffer + 6 * p;
            pair[0] = pair[1] = 0;
            pair[2] = pair[3] = 0xF0A000;
            pair[4] = pair[5] = span_kernels::FloatBits(5.0f);
        }
        st.lastWritten = 8;  // the opaque write left out pixel 9
        GetEdgeAntialiasPass(form == kSse)(s.rc);
        auto moved = [](uint32_t t, uint32_t c, int32_t w) {
            uint32_t out = 0;
            for (int k = 0; k < 3; ++k) {
                int32_t a = int32_t(Ch(t, k)), b = int32_t(Ch(c, k));
                out |= uint32_t(a + (((b - a) * w) >> 8)) << (8 * k);
            }
            return out;
        };
        EXPECT_EQ(s.Pixel(2, 0), moved(0x204060, 0xF0A000, 0xBF)) << form;
        EXPECT_EQ(s.Pixel(9, 0), moved(0x204060, 0xF0A000, 0xC0)) << form;
        EXPECT_EQ(s.Pixel(1, 0), 0x204060u);
        EXPECT_EQ(s.Pixel(10, 0), 0x204060u);
        // A pixel that another primitive won keeps its neighbour untouched; so does a one-pixel span.
        FillImage(s.image, 0x204060);
        d[3] = span_kernels::FloatBits(4.0f);
        st.right = 3;
        GetEdgeAntialiasPass(form == kSse)(s.rc);
        st.right = 9;
        GetEdgeAntialiasPass(form == kSse)(s.rc);
        EXPECT_EQ(s.Pixel(2, 0), 0x204060u) << form;
        EXPECT_EQ(s.Pixel(9, 0), moved(0x204060, 0xF0A000, 0xC0)) << form;
    }
}

// The write kernels of both forms on random rows whose depths all pass: opaque and alpha-mask writes
// are equal, transparency blends within 2 (two truncations against a halved weight), background writes equal where the
// plain form does not skip (factors below 252).
TEST_F(RasterizeTest, WriteKernelsOfBothFormsOnRandomRows) {
    const struct {
        SpanWriteKind kind;
        int tolerance;
    } kinds[] = {{SpanWriteKind::Opaque, 0},       {SpanWriteKind::AlphaMask, 0},
                 {SpanWriteKind::Transparency, 2}, {SpanWriteKind::AlphaMaskTransparency, 2},
                 {SpanWriteKind::Background, 0},   {SpanWriteKind::BackgroundTransparency, 2}};
    std::mt19937 rng(11);
    for (const auto& k : kinds)
        for (int round = 0; round < 50; ++round) {
            std::vector<uint32_t> results[2];
            const int32_t left = int32_t(rng() % 30), right = left + int32_t(rng() % 30);
            const int32_t t = int32_t(rng() % 255) + 1;
            std::vector<uint32_t> span(6 * 20), target(64);
            for (uint32_t& w : span) w = rng() & 0xFFFFFF;
            for (uint32_t& w : target) w = rng();
            for (size_t p = 0; p < 20; ++p) {
                span[6 * p + 4] = span[6 * p + 5] = span_kernels::FloatBits(10.0f + float(p) / 64);
                for (int lane = 0; lane < 2; ++lane) {
                    uint32_t& f = span[6 * p + size_t(lane)];
                    if (Ch(f, 0) >= 252 && Ch(f, 1) >= 252 && Ch(f, 2) >= 252) f &= 0xFFFF00;
                }
            }
            for (int f = 0; f < 2; ++f) {
                Scene s(f ? kSse : kPlain, 64, 1);
                std::memcpy(s.image->pixels, target.data(), 64 * 4);
                RasterState& st = s.rc->raster;
                st.targetRow = s.image->pixels;
                st.depthRow = reinterpret_cast<uint8_t*>(s.rc->depthScratch);
                for (int32_t x = 0; x < 80; ++x) s.rc->depthScratch[x] = RENDER_FAR_DEPTH;
                st.clip = ImageRect{0, 0, 63, 0};
                st.left = left, st.right = right, st.leftEven = left & ~1;
                st.rightCoverage = 0xFFFF;
                st.transparency = k.kind == SpanWriteKind::Opaque || k.kind == SpanWriteKind::AlphaMask ||
                                          k.kind == SpanWriteKind::Background
                                      ? 0
                                      : t;
                st.Ny = 0, st.K = 1;
                MakeToneTable(st.sourceTone, -st.transparency, TONE_TABLE_FADE);
                MakeToneTable(st.targetTone, st.transparency - 256, TONE_TABLE_FADE);
                std::memcpy(s.rc->spanBuffer + 6 * ((left & ~1) / 2), span.data(), span.size() * 4);
                s.rc->ops.EdgeAntialiasPass = nullptr;
                GetSpanWrite(k.kind, f == 1)(s.rc);
                for (int32_t x = 0; x < 64; ++x) results[f].push_back(GetImagePixel(s.image, x, 0));
            }
            for (int32_t x = 0; x < 64; ++x) {
                ASSERT_EQ(results[0][size_t(x)] >> 24, results[1][size_t(x)] >> 24);  // the fourth byte is kept
                for (int c = 0; c < 3; ++c)
                    ASSERT_LE(std::abs(int(Ch(results[0][size_t(x)], c)) - int(Ch(results[1][size_t(x)], c))),
                              k.tolerance)
                        << int(k.kind) << " round " << round << " x " << x;
            }
        }
}

// A tiled second texture is added at weight 256 - fade: min(255, T * m / 256 + c + T2 * w / 256).
TEST_F(RasterizeTest, SecondTextureIsAddedAtItsWeight) {
    ImageBuffer* tex = Texture(4, 4);
    ImageBuffer* second = CreateImageBuffer(IMAGE_FORMAT_RGB, 2, 2, 32, 0);
    for (int i = 0; i < 4; ++i) SetImagePixel(second, i & 1, i >> 1, 0x00402010u * uint32_t(i + 1));
    for (uint32_t form : kProcessorForms) {
        Scene s(form, 16, 16);
        float v[16] = {-4, -4, kFocal, 0, 4, -4, kFocal, 0, 4, 4, kFocal, 0, -4, 4, kFocal, 0};  // pixels 4..12
        const float uv[8] = {0, 0, 8, 0, 8, 8, 0, 8};
        ShapeParameters p{};
        p.flags = SHAPE_CENTRE_RELATIVE | MATERIAL_TILE;
        p.multiplyColor = 0x808080;
        p.addColor = 0x000008;
        p.texture = tex;
        p.secondTexture = second;
        p.secondFade = 128;
        p.vertexCount = 4;
        p.vertices = v;
        p.textureCoordinates = uv;
        ASSERT_EQ(s.rc->ops.PrepareShape2D(s.rc, &p), 0);
        ASSERT_EQ(s.rc->ops.DrawPrimitive(s.rc), 0);
        for (int32_t y = 5; y < 12; ++y)
            for (int32_t x = 4; x < 11; ++x) {
                const uint32_t T = GetImagePixel(tex, (x - 4) & 3, (y - 4) & 3);
                const uint32_t T2 = GetImagePixel(second, (x - 4) & 1, (y - 4) & 1);
                for (int k = 0; k < 3; ++k) {
                    uint32_t c = std::min<uint32_t>(255, (Ch(T, k) * 0x80 >> 8) + Ch(0x000008, k));
                    c = std::min<uint32_t>(255, c + (Ch(T2, k) * 128 >> 8));
                    ASSERT_EQ(Ch(s.Pixel(x, y), k), c) << form << " " << x << "," << y;
                }
            }
    }
    ReleaseImageBuffer(tex);
    ReleaseImageBuffer(second);
}

// A textured floor below the eye: each pixel shows the texel of the point of the plane it sees
// (checked against a double-precision ray cast), and fog turns the far rows to the fog colour.
TEST_F(RasterizeTest, PlaneWithPerPixelDepthAndFog) {
    ImageBuffer* tex = Texture(4, 4);
    std::vector<uint32_t> images[2];
    for (int f = 0; f < 2; ++f) {
        Scene s(f ? kSse : kPlain, 48, 32);
        Material m{};
        m.colors = ColorPair{0xFFFFFF, 0};
        m.texture.image = tex;
        const float origin[4] = {0, 2, 0, 0}, u[4] = {1, 0, 0, 0}, v[4] = {0, 0, 1, 0};
        PrimitiveDescriptor d{};
        d.kind = PRIMITIVE_PLANE;
        d.material = &m;
        d.origin = origin;
        d.uAxis = u;
        d.vAxis = v;
        ASSERT_EQ(s.Setup(d), 0);
        ASSERT_EQ(s.rc->ops.DrawPrimitive, RasterizeShadedPolygon);
        ASSERT_EQ(s.rc->ops.DrawPrimitive(s.rc), 0);
        int32_t mismatches = 0, checked = 0;
        for (int32_t y = 18; y < 32; ++y)
            for (int32_t x = 0; x < 47; ++x) {
                const double t = 2.0 / (y - 16), px = t * (x - 24), pz = t * kFocal;
                const int32_t tx = int32_t(std::lrint(px)) & 3, ty = int32_t(std::lrint(pz)) & 3;
                const uint32_t T = GetImagePixel(tex, tx, ty) & 0xFFFFFF;
                const uint32_t got = s.Pixel(x, y);
                bool same = true;
                for (int k = 0; k < 3; ++k)
                    same &= std::abs(int(Ch(got, k)) - int(f ? Ch(T, k) * 255 / 256 : Ch(T, k))) <= 0;
                mismatches += !same;
                ++checked;
            }
        EXPECT_LE(mismatches, checked / 20) << "form " << f;  // rounding at texel boundaries
        EXPECT_EQ(s.Pixel(10, 10), 0u);                       // above the horizon
        // With fog of density 1/64 the farthest rows are the fog colour.
        d.fogDensity = 1.0f / 64;
        d.fogColor = 0x406080;
        ASSERT_EQ(s.Setup(d), 0);
        ASSERT_EQ(s.rc->ops.DrawPrimitive(s.rc), 0);
        EXPECT_EQ(s.Pixel(20, 17), 0x406080u) << f;  // depth 256 x 2: f = 2048
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 48; ++x) images[f].push_back(s.Pixel(x, y));
        // An untextured plane draws nothing.
        m.texture.image = nullptr;
        EXPECT_EQ(s.Setup(d), 0);
        EXPECT_EQ(s.rc->ops.DrawPrimitive, DrawNothing);
    }
    // The two forms' fogged floors agree within the rounding of their fog blends and texel choice.
    int32_t far = 0;
    for (size_t i = 0; i < images[0].size(); ++i)
        for (int k = 0; k < 3; ++k) far += std::abs(int(Ch(images[0][i], k)) - int(Ch(images[1][i], k))) > 3;
    EXPECT_LE(far, int32_t(images[0].size() / 20));
    ReleaseImageBuffer(tex);
}

#ifdef KOT_HAVE_PNG
TEST_F(RasterizeTest, PngDumpOfAScene) {
    ImageBuffer* tex = Texture(16, 16);
    ImageBuffer* alpha = Texture(8, 8, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
    Scene s(kSse, 96, 64, true);
    DrawScene(s, tex, alpha);
    platform::MemoryDeviceContext dc(96, 64);
    ASSERT_EQ(DrawImageToDC(&dc, s.image, 0, 0, nullptr, nullptr), 0);
    const std::string path = testing::TempDir() + "render_scene.png";
    ASSERT_TRUE(dc.WritePng(path.c_str()));
    RecordProperty("scene", path);
    PngPixels png;
    ASSERT_TRUE(ReadPngPixels(path, &png));
    ASSERT_EQ(png.width, 96u);
    // The file shows the image bottom-up, as the device context shows every image.
    int32_t same = 0;
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 96; ++x) same += png.At(x, 63 - y) == s.Pixel(x, y);
    EXPECT_EQ(same, 96 * 64);
    ReleaseImageBuffer(tex);
    ReleaseImageBuffer(alpha);
}
#endif

}  // namespace
