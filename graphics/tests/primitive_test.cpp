// The primitive pipeline: creation and rejection, near-plane clipping, lighting, colour
// application, bounds, planes cut by their horizon, billboards and sorting, in both forms.
#include "graphics/primitive.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "graphics/render_context.h"
#include "stdlib/processor.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

// Fixture that owns one stack heap, one 64 by 48 image and the current render context. A test
// calls Make first, because Polygon and the tests go through rc_->ops. The heap and image last for
// the whole test, while the context is replaced by each Make, which also drops the lights, depth
// range and camera set on the old one.
class PrimitiveTest : public ProcessorFormTest {
  protected:
    void SetUp() override {
        ProcessorFormTest::SetUp();
        heap_ = vraStackHeapCreate(16384, 16384, 0);
        image_ = CreateImageBuffer(IMAGE_FORMAT_RGB, 64, 48, 32, 0);
    }
    // The context is attached to image_, so it is destroyed before the image is released. The null
    // check covers a test that ends before its first Make.
    void TearDown() override {
        ProcessorFormTest::TearDown();
        if (rc_) DestroyRenderContext(rc_);
        vraStackHeapDestroy(heap_);
        ReleaseImageBuffer(image_);
    }
    // Replaces the context with one for the given processor form. The global is written before
    // CreateRenderContext, so that the new context's ops match the form. The projection puts the
    // centre at (32, 24), the middle of the image, with scale 100, so a point projects to x * 100
    // / z + 32 and y * 100 / z + 24. The expected pixel values in the tests rest on these numbers.
    RenderContext* Make(uint32_t form) {
        EnabledProcessorType = form;
        if (rc_) DestroyRenderContext(rc_);
        rc_ = CreateRenderContext();
        ProjectionParameters proj{32, 24, 100};
        // EXPECT rather than ASSERT, as a fatal assertion returns without a value and this
        // function must return the context.
        EXPECT_EQ(rc_->ops.Attach(rc_, image_, nullptr, nullptr, &proj), 0);
        return rc_;
    }
    // A polygon descriptor over the given positions (4 floats each).
    Primitive* Polygon(const std::vector<std::array<float, 4>>& pos, uint32_t kind = 0, const Material* m = nullptr,
                       const std::vector<std::array<float, 4>>* normals = nullptr,
                       const std::vector<ColorPair>* colors = nullptr) {
        // The descriptor points into this local vector, and the vertices point into pos, which is
        // often a temporary of the caller. Both are gone when the tests read the returned
        // primitive, so nothing read from it may point back at them.
        std::vector<PrimitiveVertex> v(pos.size());
        for (size_t i = 0; i < pos.size(); ++i) {
            v[i].position = pos[i].data();
            // normals and colors are indexed without a size check, so they need at least as many
            // entries as pos.
            v[i].normal = normals ? (*normals)[i].data() : nullptr;
            if (colors) v[i].colors = (*colors)[i];
        }
        PrimitiveDescriptor d{};
        d.kind = kind;
        d.material = m;
        d.vertexCount = int32_t(pos.size());
        d.vertices = v.data();
        return rc_->ops.CreatePrimitive(rc_, heap_, &d);
    }
    RenderContext* rc_ = nullptr;
    // Primitives are allocated here rather than in the context, so one heap serves the primitives
    // of each form.
    StackHeapHandle heap_ = nullptr;
    ImageBuffer* image_ = nullptr;
};

using P4 = std::vector<std::array<float, 4>>;

TEST_F(PrimitiveTest, PolygonsAreRejectedWhenDegenerateEdgeOnOrFacingAway) {
    for (uint32_t form : kProcessorForms) {
        Make(form);
        // A square at depth 10 facing the eye: the plane normal and distance.
        Primitive* p = Polygon(P4{{-1, -1, 10, 0}, {1, -1, 10, 0}, {1, 1, 10, 0}, {-1, 1, 10, 0}});
        ASSERT_NE(p, nullptr) << form;
        // The absolute value leaves the sign of the normal open, as it depends on the winding. The
        // square lies in z = 10, so the unit normal is (0, 0, 1) or its opposite and the distance
        // is 10.
        EXPECT_FLOAT_EQ(std::fabs(p->plane[2]), 1.0f);
        EXPECT_FLOAT_EQ(std::fabs(p->plane[3]), 10.0f);
        EXPECT_EQ(p->centroid[2], 10.0f);
        EXPECT_EQ(Polygon(P4{{0, 0, 10, 0}, {1, 1, 10, 0}, {2, 2, 10, 0}}), nullptr) << form;  // collinear
        EXPECT_EQ(Polygon(P4{{0, 0, 10, 0}, {1, 1, 10, 0}}), nullptr) << form;                 // two vertices
        // The plane x = 0 passes through the eye at the origin, so its distance is 0 and the
        // polygon would project to a line, although its area is not zero.
        EXPECT_EQ(Polygon(P4{{0, -1, 5, 0}, {0, 1, 5, 0}, {0, 1, 15, 0}}), nullptr) << form;   // edge-on (x = 0)
        // A NaN makes each ordered comparison false. A check of the form "reject when below the
        // limit" would let it through, so this case holds the rejection to a test that NaN also
        // fails.
        EXPECT_EQ(Polygon(P4{{0, 0, 10, 0}, {1, 0, std::nanf(""), 0}, {0, 1, 10, 0}}), nullptr) << form;
        // Per-vertex normals pointing away from the eye, culled with the material flag.
        Material m{};
        m.flags = MATERIAL_CULL_BACK;
        const P4 tri{{-1, -1, 10, 0}, {1, -1, 10, 0}, {0, 1, 10, 0}};
        // The polygon lies at z = 10, so a normal of +z runs along the view direction and faces
        // away, while -z points back to the eye. The first normal of toward has length 2 to show
        // that creation normalises it.
        const P4 away{{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}}, toward{{0, 0, -2, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
        EXPECT_EQ(Polygon(tri, PRIMITIVE_NORMALS, &m, &away), nullptr) << form;
        Primitive* lit = Polygon(tri, PRIMITIVE_NORMALS, &m, &toward);
        ASSERT_NE(lit, nullptr) << form;
        EXPECT_FLOAT_EQ(lit->normals[0][2], -1.0f);  // normalised
        // A flat polygon is not culled.
        EXPECT_NE(Polygon(tri, 0, &m), nullptr) << form;
    }
}

TEST_F(PrimitiveTest, FormsDifferInTheEdgeOnThreshold) {
    // View factor |d| / |centroid| about 0.0176: below the plain threshold 3/128 and above the SSE
    // threshold 3/256 measured at vertex 0.
    const P4 tilted{{-1, 0, 10, 0}, {1, 0, 10, 0}, {0, 1, 10.0f + 1 / 0.0176f, 0}};
    Make(0);
    Primitive* plain = Polygon(tilted);
    // This destroys the context that made plain. The pointer is only compared with null
    // afterwards.
    Make(PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE);
    Primitive* sse = Polygon(tilted);
    EXPECT_EQ(plain, nullptr);
    EXPECT_NE(sse, nullptr);
}

TEST_F(PrimitiveTest, NearPlaneClipInterpolatesPositionsAndColours) {
    for (uint32_t form : kProcessorForms) {
        RenderContext* rc = Make(form);
        const P4 tri{{1, 1, 0, 0}, {3, 1, 4, 0}, {1, 3, 4, 0}};
        const std::vector<ColorPair> colors{{0, 0}, {0xFF, 0xFF0000}, {0xFF, 0xFF0000}};
        Primitive* p = Polygon(tri, PRIMITIVE_COLORS, nullptr, nullptr, &colors);
        ASSERT_NE(p, nullptr);
        // A visible primitive is transformed in place and the same pointer comes back; null means
        // that nothing is left to draw.
        ASSERT_EQ(rc->ops.TransformPrimitive(rc, heap_, p), p);
        // Vertex 0 lies before near = 1: both its edges are cut at a quarter.
        ASSERT_EQ(p->vertexCount, 4) << form;
        ASSERT_EQ(p->litCount, 4);
        for (int i = 0; i < 4; ++i) EXPECT_GE(p->positions[i][2], 1.0f);
        EXPECT_FLOAT_EQ(p->positions[0][0], 1.5f);
        EXPECT_EQ(p->colors[0].multiply, 0x3Fu);  // 255 * 64 / 256
        EXPECT_EQ(p->colors[0].add, 0x3F0000u);
        // This is 107, to the right of the 64 pixel wide image: the transform cuts at the near
        // plane but leaves points beyond the image's sides alone.
        EXPECT_FLOAT_EQ(p->screen[1][0], 3 * 100 / 4.0f + 32);
        // Wholly behind the near plane: invisible.
        Primitive* behind = Polygon(P4{{0, 0, 0.5f, 0}, {1, 0, 0.5f, 0}, {0, 1, 0.25f, 0}});
        // Creation accepts a polygon before the near plane; depth is judged only in the transform.
        // The same holds for the far triangle below.
        ASSERT_NE(behind, nullptr);
        EXPECT_EQ(rc->ops.TransformPrimitive(rc, heap_, behind), nullptr);
        // Beyond far.
        rc->ops.SetDepthRange(rc, 1, 50);
        Primitive* far = Polygon(P4{{0, 0, 60, 0}, {1, 0, 60, 0}, {0, 1, 60, 0}});
        ASSERT_NE(far, nullptr);
        EXPECT_EQ(rc->ops.TransformPrimitive(rc, heap_, far), nullptr);
    }
}

TEST_F(PrimitiveTest, LightVertex) {
    for (uint32_t form : kProcessorForms) {
        RenderContext* rc = Make(form);
        Material m{};
        m.flags = 1;
        // 256 stands for a factor of one: a channel is scaled by sum / 256, so 0x80 * 256 / 256
        // stays 0x80.
        m.emissive = 256;
        const float n[4] = {0, 0, -1, 0}, p[4] = {0, 0, 10, 0};
        ColorPair c{0x804020, 0x102030};
        ASSERT_EQ(rc->ops.LightVertex(rc, &m, n, p, &c), 0);
        EXPECT_EQ(c.multiply, 0x804020u) << form;  // no lights, emissive 256: unchanged
        EXPECT_EQ(c.add, 0x102030u) << form;
        // Lighting off: nothing changes, whatever the sums.
        Material off{};
        // With lighting on and no lights, a zero emissive would turn the multiply colour black.
        // The unchanged colour therefore shows that the cleared flag skips the whole calculation.
        off.emissive = 0;
        ColorPair d{0x804020, 0x102030};
        rc->ops.LightVertex(rc, &off, n, p, &d);
        EXPECT_EQ(d.multiply, 0x804020u);
        // A white directional light along +z seen head-on with diffuse 1: sum = 256 per channel.
        const LightRecord light{LIGHT_DIRECTIONAL, 0xFFFFFF, 256.0f / 255, 0, {0, 0, 1}, 0};
        rc->ops.SetLights(rc, 0, 1, &light);
        Material lit{};
        lit.flags = 1;
        lit.diffuse = 256;
        ColorPair e{0x804020, 0x102030};
        rc->ops.LightVertex(rc, &lit, n, p, &e);
        EXPECT_EQ(e.multiply, 0x804020u) << form;
        // Full fog at distance 5 or less.
        const LightRecord fog{LIGHT_FOG, 0x0A0B0C, 5, 0, {0, 0, 0}, 0};
        rc->ops.SetLights(rc, 0, 1, &fog);
        Material fogged{};
        fogged.flags = 1;
        fogged.emissive = 256;
        ColorPair g{0x804020, 0x102030};
        rc->ops.LightVertex(rc, &fogged, n, p, &g);
        EXPECT_EQ(g.multiply, 0u);
        EXPECT_EQ(g.add, 0x0A0B0Cu);
    }
}

TEST_F(PrimitiveTest, ApplyPrimitiveColorCombinesTransparencies) {
    RenderContext* rc = Make(0);
    Primitive* p = Polygon(P4{{-1, -1, 10, 0}, {1, -1, 10, 0}, {0, 1, 10, 0}});
    ASSERT_NE(p, nullptr);
    ASSERT_NE(rc->ops.TransformPrimitive(rc, heap_, p), nullptr);
    // Two transparencies combine as a + b - a * b / 256, so half over half gives 128 + 128 - 64 =
    // 192.
    p->transparency = 128;
    const ColorPair pair{0x00007F, 0x000010};
    rc->ops.ApplyPrimitiveColor(rc, p, &pair, 128);
    EXPECT_EQ(p->transparency, 192);
    // The vertex's white add colour weighted by (multiply + 1) / 256, plus the pair's add colour.
    EXPECT_EQ(p->colors[0].add & 0xFFFFFF, 0x00008Fu);
    // A null pair changes only the transparency. The argument exceeds 256, and the result must
    // stop at 256, which is fully transparent.
    rc->ops.ApplyPrimitiveColor(rc, p, nullptr, 300);
    EXPECT_EQ(p->transparency, 256);
}

TEST_F(PrimitiveTest, BillboardsAndBounds) {
    for (uint32_t form : kProcessorForms) {
        RenderContext* rc = Make(form);
        rc->ops.SetDepthRange(rc, 1, 100);
        const float size[2] = {2, 4};
        auto board = [&](float z) {
            const float pos[4] = {0, 0, z, 0};
            PrimitiveDescriptor d{};
            d.kind = PRIMITIVE_BILLBOARD;
            d.position = pos;
            d.size = size;
            d.originX = 0.5f;
            d.originY = 0.5f;
            d.image = image_;
            return rc->ops.CreatePrimitive(rc, heap_, &d);
        };
        // The accepted depths include near and exclude far: 1 passes, while 100 and 0.5 are
        // refused. Unlike polygons, billboards are refused at creation.
        EXPECT_EQ(board(100), nullptr) << form;  // at far
        EXPECT_EQ(board(0.5f), nullptr) << form;
        Primitive* p = board(1);  // at near
        ASSERT_NE(p, nullptr) << form;
        ASSERT_NE(rc->ops.TransformPrimitive(rc, heap_, p), nullptr);
        EXPECT_EQ(p->screenPoint[0], 32.0f);
        // For a billboard this field holds the projected size after the transform: width 2 * 100 /
        // 1 = 200, and height 400 by the same rule.
        EXPECT_EQ(p->textureOrigin[0], 200.0f);  // projected width
        ImageRect r;
        // The null entry is counted in the length of 2 and must be skipped.
        Primitive* list[] = {p, nullptr};
        ASSERT_EQ(rc->ops.GetPrimitivesBounds(rc, &r, list, 2), 0);
        // The origin (0.5, 0.5) centres the board on (32, 24), so it reaches 100 pixels to each
        // side and 200 upwards. Bounds add a margin of 2 pixels and are not clipped to the image,
        // hence the negative left and top.
        EXPECT_EQ(r.left, 32 - 100 - 2);
        EXPECT_EQ(r.right, 32 + 100 + 2);
        EXPECT_EQ(r.top, 24 - 200 - 2);
    }
}

TEST_F(PrimitiveTest, PlanesAreCutByTheirHorizon) {
    for (uint32_t form : kProcessorForms) {
        RenderContext* rc = Make(form);
        Material m{};
        m.colors = ColorPair{0x010203, 0x040506};
        // The axes are taken by value, so the pointers in the descriptor stay valid through both
        // creation and transform. A null result can come from either step.
        auto plane = [&](std::array<float, 4> o, std::array<float, 4> u, std::array<float, 4> v) {
            PrimitiveDescriptor d{};
            d.kind = PRIMITIVE_PLANE;
            d.material = &m;
            d.origin = o.data();
            d.uAxis = u.data();
            d.vAxis = v.data();
            Primitive* p = rc->ops.CreatePrimitive(rc, heap_, &d);
            return p ? rc->ops.TransformPrimitive(rc, heap_, p) : nullptr;
        };
        // A floor below the eye (y = 5, y pointing down): it covers the part below the horizon row cy.
        Primitive* floor = plane({0, 5, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0});
        ASSERT_NE(floor, nullptr) << form;
        EXPECT_EQ(floor->litCount, 4);
        // A floor point at depth z projects to row 24 + 500 / z, which approaches 24 as z grows
        // but never rises above it. The quadrilateral therefore runs from row 24 to the last image
        // row, 47.
        EXPECT_FLOAT_EQ(floor->screen[0][1], 24.0f);
        EXPECT_FLOAT_EQ(floor->screen[2][1], 47.0f);
        EXPECT_EQ(floor->colors[3].add, 0x040506u);
        // A wall facing the eye covers everything; its mirror image (seen from behind) as well, as
        // the plane has no side.
        Primitive* wall = plane({0, 0, 10, 0}, {1, 0, 0, 0}, {0, 1, 0, 0});
        ASSERT_NE(wall, nullptr);
        EXPECT_EQ(wall->screen[1][0], 63.0f);
        // A vertical plane x = 5: the columns right of its vanishing line x = cx.
        Primitive* side = plane({5, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0});
        ASSERT_NE(side, nullptr);
        // Points of x = 5 project to column 32 + 500 / z, so the plane fills the columns from 32
        // to the last one, 63.
        EXPECT_EQ(side->screen[0][0], 32.0f);
        EXPECT_EQ(side->screen[1][0], 63.0f);
        // Degenerate axes.
        EXPECT_EQ(plane({0, 0, 10, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}), nullptr);
    }
}

TEST_F(PrimitiveTest, SortPutsOpaqueFirstAndSortsFarthestFirst) {
    RenderContext* rc = Make(0);
    auto at = [&](float z, bool translucent) {
        Primitive* p = Polygon(P4{{-1, -1, z, 0}, {1, -1, z, 0}, {0, 1, z, 0}});
        // These primitives are sorted without being transformed, so the count that the transform
        // would set is filled in by hand.
        p->litCount = p->vertexCount;
        if (translucent) p->transparency = 64;
        return p;
    };
    Primitive* o5 = at(5, false);
    Primitive* o9 = at(9, false);
    Primitive* o1 = at(1, false);
    Primitive* t3 = at(3, true);
    Primitive* t7 = at(7, true);
    std::vector<Primitive*> list{t3, o5, t7, o9, o1};
    // The sort only reorders the pointers in the list, so the same primitives can be used again in
    // the second list.
    ASSERT_EQ(SortPrimitives(rc, list.data(), 5, 3), 0);
    EXPECT_EQ(list, (std::vector<Primitive*>{o9, o5, o1, t7, t3}));
    // Without the sort bits only the partition happens; null entries are allowed.
    std::vector<Primitive*> two{t3, nullptr, o5};
    ASSERT_EQ(SortPrimitives(rc, two.data(), 3, 0), 0);
    EXPECT_EQ(two[0], o5);
    // The middle slot is not checked; what matters is that the opaque entry precedes the
    // translucent one.
    EXPECT_EQ(two[2], t3);
    EXPECT_TRUE(PrimitiveSortKey(t3).translucent);
    EXPECT_LT(PrimitiveSortKey(o1).depth, PrimitiveSortKey(o5).depth);
    // An untextured polygon with a multiply colour lets the background through.
    Primitive* tinted = at(2, false);
    // One tinted vertex is enough, even though the transparency is still 0.
    tinted->colors[1].multiply = 0x000001;
    EXPECT_TRUE(PrimitiveSortKey(tinted).translucent);
}

TEST_F(PrimitiveTest, TexturePlaneFromCoordinates) {
    for (uint32_t form : kProcessorForms) {
        Make(form);
        Material m{};
        m.flags = MATERIAL_TEXTURED;
        m.texture.image = image_;
        // Depth 10 stays far below this threshold, so the expected image is the material's main
        // one.
        m.texture.distanceThreshold = 1e30f;
        m.fade = 40;
        const P4 pos{{0, 0, 10, 0}, {4, 0, 10, 0}, {0, 2, 10, 0}};
        std::vector<PrimitiveVertex> v(3);
        // The positions span 4 units in x over 8 texels of u and 2 units in y over 4 texels of v,
        // so both steps are 0.5. Texel (0, 0) then lies one step before vertex 0, at x = 0 - 1 *
        // 0.5 = -0.5.
        const float uv[3][2] = {{1, 1}, {9, 1}, {1, 5}};
        for (int i = 0; i < 3; ++i) {
            v[i].position = pos[size_t(i)].data();
            v[i].normal = nullptr;
            v[i].uv[0] = uv[i][0];
            v[i].uv[1] = uv[i][1];
        }
        PrimitiveDescriptor d{};
        d.kind = PRIMITIVE_TEXTURED;
        d.material = &m;
        d.vertexCount = 3;
        d.vertices = v.data();
        Primitive* p = rc_->ops.CreatePrimitive(rc_, heap_, &d);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->kind & PRIMITIVE_TEXTURED);
        // u runs along x at 0.5 units per texel, v along y likewise; texel (1, 1) sits at the origin vertex.
        EXPECT_FLOAT_EQ(p->textureU[0], 0.5f);
        EXPECT_FLOAT_EQ(p->textureV[1], 0.5f);
        EXPECT_FLOAT_EQ(p->textureOrigin[0], -0.5f);
        EXPECT_EQ(p->image, image_);
        EXPECT_EQ(p->transparency, 40);  // the material's fade
        // Without the material's textured flag the kind flag is dropped.
        m.flags = 0;
        Primitive* plain = rc_->ops.CreatePrimitive(rc_, heap_, &d);
        ASSERT_NE(plain, nullptr);
        EXPECT_FALSE(plain->kind & PRIMITIVE_TEXTURED);
    }
}

// Environment mapping with the context's environment texture: reflected directions whose y all
// share one sign take a planar map (the pair for y >= 0 or for y < 0), mixed signs the spherical one.
TEST_F(PrimitiveTest, EnvironmentMappingChoosesTheMapByTheReflectedDirections) {
    for (uint32_t form : kProcessorForms) {
        RenderContext* rc = Make(form);
        ImageBuffer* maps[3] = {CreateImageBuffer(IMAGE_FORMAT_RGB, 8, 8, 32, 0),
                                CreateImageBuffer(IMAGE_FORMAT_RGB, 8, 8, 32, 0),
                                CreateImageBuffer(IMAGE_FORMAT_RGB, 8, 8, 32, 0)};
        EnvironmentTexture env{};
        // The maps go into slots 0, 2 and 4: spherical, then planar for y >= 0, then planar for y
        // < 0. The slots between them stay zero.
        for (int i = 0; i < 3; ++i) env.images[2 * i] = maps[i];
        ASSERT_EQ(rc->ops.SetCamera(rc, nullptr, &env), 0);
        Material m{};
        m.flags = MATERIAL_CONTEXT_ENVIRONMENT;
        const P4 tri{{-1, -1, 10, 0}, {1, -1, 10, 0}, {0, 1, 10, 0}};
        // With w = (0, 0, 1), r = p - 2 (p.w) w keeps the y of each position: a triangle across
        // y = 0 gives mixed signs.
        const P4 alongZ{{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
        Primitive* mixed = Polygon(tri, PRIMITIVE_NORMALS, &m, &alongZ);
        ASSERT_NE(mixed, nullptr);
        EXPECT_EQ(mixed->image, maps[0]) << form;
        // The descriptor did not ask for texturing; environment mapping sets the flag itself.
        EXPECT_TRUE(mixed->kind & PRIMITIVE_TEXTURED);
        const P4 below{{-1, 2, 10, 0}, {1, 2, 10, 0}, {0, 3, 10, 0}};
        Primitive* planar = Polygon(below, PRIMITIVE_NORMALS, &m, &alongZ);
        ASSERT_NE(planar, nullptr);
        EXPECT_EQ(planar->image, maps[1]) << form;
        const P4 above{{-1, -3, 10, 0}, {1, -3, 10, 0}, {0, -2, 10, 0}};
        Primitive* negative = Polygon(above, PRIMITIVE_NORMALS, &m, &alongZ);
        ASSERT_NE(negative, nullptr);
        EXPECT_EQ(negative->image, maps[2]) << form;
        for (ImageBuffer* b : maps) ReleaseImageBuffer(b);
    }
}

// Random lights, materials and vertices: the SSE form (four lights a step) gives the plain form's
// colours within 1 per channel.
TEST_F(PrimitiveTest, LightVertexFormsAgreeOnRandomLights) {
    // The fixed seed makes the generator's sequence repeatable, so a failing round can be found
    // again by its printed number.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coord(-10, 10), unit(0, 1);
    Make(0);
    int32_t compared = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<LightRecord> lights;
        // Between 0 and 10 lights: this covers no light, full groups of four and each possible
        // remainder of 1 to 3.
        const int count = int(rng() % 11);
        for (int i = 0; i < count; ++i) {
            const uint32_t kinds[] = {LIGHT_AMBIENT, LIGHT_DIRECTIONAL, LIGHT_POINT, LIGHT_POINT, LIGHT_DIRECTIONAL};
            lights.push_back(LightRecord{kinds[rng() % 5],
                                         uint32_t(rng() & 0x3F3F3F),
                                         unit(rng) * 2,
                                         0,
                                         {coord(rng), coord(rng), coord(rng)},
                                         0});
        }
        // With no lights the count is 0 and data() may be null, which must still succeed.
        ASSERT_EQ(rc_->ops.SetLights(rc_, 0, int32_t(lights.size()), lights.data()), 0);
        Material m{};
        m.flags = 1 | (rng() % 2 ? MATERIAL_CULL_BACK : 0);
        m.emissive = unit(rng) * 64;
        m.diffuse = unit(rng) * 256;
        m.specular = rng() % 2 ? unit(rng) * 256 : 0;
        float n[4] = {coord(rng), coord(rng), coord(rng), 0};
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; ++k) n[k] /= len;
        const float p[4] = {coord(rng), coord(rng), coord(rng) + 20, 0};
        const ColorPair start{uint32_t(rng() & 0xFFFFFF), uint32_t(rng() & 0xFFFFFF)};
        ColorPair plain = start, sse = start;
        // Both forms are called directly on one context with the same lights, so only the
        // arithmetic can differ.
        LightVertexPlain(rc_, &m, n, p, &plain);
        LightVertexSse(rc_, &m, n, p, &sse);
        for (int c = 0; c < 3; ++c) {
            const int sh = 8 * c;
            // The channels are converted to int before subtracting, as an unsigned difference
            // would wrap when the second is larger.
            ASSERT_LE(std::abs(int((plain.multiply >> sh) & 0xFF) - int((sse.multiply >> sh) & 0xFF)), 1) << round;
            ASSERT_LE(std::abs(int((plain.add >> sh) & 0xFF) - int((sse.add >> sh) & 0xFF)), 1) << round;
        }
        compared += plain.multiply != start.multiply || plain.add != start.add;
    }
    // Guards against an empty pass: agreement would mean little if lighting had left most colours
    // untouched.
    EXPECT_GT(compared, 200);
}

// The SSE forms of creation, transformation, colour application, bounds and transform storage
// give the plain forms' floats on random input (where their tolerances are the same).
TEST_F(PrimitiveTest, SseFormsAgreeWithThePlainFormsOnRandomInput) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coord(-20, 20), depth(-5, 60), unit(0, 1);
    Make(0);
    Material textured{};
    textured.flags = 1 | MATERIAL_TEXTURED;
    textured.colors = {0x808080, 0x102030};
    textured.texture.image = image_;
    textured.texture.distanceThreshold = 30;
    textured.texture.levelShift = 1;
    textured.texture.farImage = image_;
    int32_t created = 0, transformed = 0;
    // Compares bits, not values: 0 and -0 count as different, while NaNs with the same bits count
    // as equal.
    auto same = [](const float* a, const float* b, int n) { return std::memcmp(a, b, size_t(n) * sizeof(float)) == 0; };
    for (int round = 0; round < 400; ++round) {
        const int n = 3 + int(rng() % 6);
        P4 pos(static_cast<size_t>(n)), nor(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            pos[size_t(i)] = {coord(rng), coord(rng), depth(rng), 0};
            nor[size_t(i)] = {coord(rng), coord(rng), coord(rng), 0};
        }
        std::vector<PrimitiveVertex> v(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            v[size_t(i)].position = pos[size_t(i)].data();
            v[size_t(i)].normal = round % 2 ? nor[size_t(i)].data() : nullptr;
            v[size_t(i)].uv[0] = coord(rng);
            v[size_t(i)].uv[1] = coord(rng);
        }
        PrimitiveDescriptor d{};
        // Normals alternate by round and texturing is off in each third one, so the four
        // combinations recur every six rounds.
        d.kind = (round % 2 ? PRIMITIVE_NORMALS : 0) | (round % 3 ? PRIMITIVE_TEXTURED : 0);
        d.material = round % 3 ? &textured : nullptr;
        d.vertexCount = n;
        d.vertices = v.data();
        Primitive* a = CreatePrimitivePlain(rc_, heap_, &d);
        Primitive* b = CreatePrimitiveSse(rc_, heap_, &d);
        if (!a || !b) continue;  // the forms' rejection thresholds differ
        ++created;
        ASSERT_EQ(a->kind, b->kind) << round;
        ASSERT_TRUE(same(a->plane, b->plane, 4)) << round;
        ASSERT_TRUE(same(a->centroid, b->centroid, 3)) << round;
        ASSERT_TRUE(same(&a->positions[0][0], &b->positions[0][0], 4 * n)) << round;
        ASSERT_TRUE(same(&a->normals[0][0], &b->normals[0][0], 4 * n)) << round;
        if (a->kind & PRIMITIVE_TEXTURED) {
            ASSERT_TRUE(same(a->textureOrigin, b->textureOrigin, 4)) << round;
            ASSERT_TRUE(same(a->textureU, b->textureU, 3)) << round;
            ASSERT_TRUE(same(a->textureV, b->textureV, 3)) << round;
        }
        Primitive* ta = TransformPrimitivePlain(rc_, heap_, a);
        Primitive* tb = TransformPrimitiveSse(rc_, heap_, b);
        ASSERT_EQ(ta == nullptr, tb == nullptr) << round;
        if (!ta) continue;
        ++transformed;
        ASSERT_EQ(ta->vertexCount, tb->vertexCount) << round;
        // The count is read from the transformed primitive, as clipping at the near plane can
        // change it from n.
        ASSERT_TRUE(same(&ta->positions[0][0], &tb->positions[0][0], 4 * ta->vertexCount)) << round;
        ASSERT_TRUE(same(&ta->normals[0][0], &tb->normals[0][0], 4 * ta->vertexCount)) << round;
        ASSERT_TRUE(same(&ta->screen[0][0], &tb->screen[0][0], 2 * ta->vertexCount)) << round;
        for (int32_t i = 0; i < ta->vertexCount; ++i) {
            ASSERT_EQ(ta->colors[i].multiply, tb->colors[i].multiply) << round;
            ASSERT_EQ(ta->colors[i].add, tb->colors[i].add) << round;
        }

        // Colour application: the same add colours; the SSE form also scales a textured
        // primitive's multiply colours.
        std::vector<ColorPair> before(ta->colors, ta->colors + ta->litCount);
        const ColorPair pair{uint32_t(rng()), uint32_t(rng())};
        // Runs up to 299, so values beyond the limit of 256 occur too.
        const int32_t t = int32_t(rng() % 300);
        ASSERT_EQ(ApplyPrimitiveColorPlain(rc_, ta, &pair, t), 0);
        ASSERT_EQ(ApplyPrimitiveColorSse(rc_, tb, &pair, t), 0);
        ASSERT_EQ(ta->transparency, tb->transparency);
        for (int32_t i = 0; i < ta->litCount; ++i) {
            ASSERT_EQ(ta->colors[i].add, tb->colors[i].add) << round;
            uint32_t expected = before[size_t(i)].multiply;
            if (tb->kind & PRIMITIVE_TEXTURED) {
                // The top byte is kept and each colour channel becomes c * (m + 1) / 256. With m =
                // 0xFF the channel is unchanged, and 0x80 with m = 0x7F gives 128 * 128 / 256 =
                // 64.
                expected &= 0xFF000000;
                for (int c = 0; c < 3; ++c)
                    expected |= (((before[size_t(i)].multiply >> (8 * c)) & 0xFF) *
                                 (((pair.multiply >> (8 * c)) & 0xFF) + 1) / 256)
                                << (8 * c);
            }
            ASSERT_EQ(tb->colors[i].multiply, expected) << round;
        }

        // Bounds, also over points that are not finite.
        if (round % 5 == 0) ta->screen[0][1] = std::numeric_limits<float>::infinity();
        if (round % 7 == 0) ta->screen[ta->litCount - 1][0] = std::nanf("");
        Primitive* list[3] = {ta, nullptr, ta};
        // The count of 1 to 3 ends the list on a primitive, on the null entry, or on the repeated
        // primitive.
        const int32_t count = 1 + int32_t(rng() % 3);
        ImageRect plain{}, sse{};
        ASSERT_EQ(GetPrimitivesBoundsPlain(rc_, &plain, list, count), 0);
        ASSERT_EQ(GetPrimitivesBoundsSse(rc_, &sse, list, count), 0);
        ASSERT_EQ(sse.left, plain.left) << round;
        ASSERT_EQ(sse.top, plain.top) << round;
        ASSERT_EQ(sse.right, plain.right) << round;
        ASSERT_EQ(sse.bottom, plain.bottom) << round;
        vraStackHeapFree(heap_);
    }
    // Rounds are skipped when a form rejects the polygon or it is invisible, so these limits make
    // sure enough rounds reached the comparisons.
    EXPECT_GT(created, 200);
    EXPECT_GT(transformed, 100);

    // The transform, with and without a scale, stored in rows and in columns alike.
    for (int round = 0; round < 50; ++round) {
        float m[12], tr[3], sc[3];
        for (float& x : m) x = coord(rng);
        for (float& x : tr) x = coord(rng);
        for (float& x : sc) x = unit(rng) * 3;
        const float* scale = round % 2 ? sc : nullptr;
        ASSERT_EQ(SetTransformPlain(rc_, m, tr, scale), 0);
        float rows[3][3], translation[3], columns[4][4];
        // Both forms store into the same context, so the plain results are copied out before the
        // SSE form overwrites them.
        std::memcpy(rows, rc_->matrix, sizeof rows);
        std::memcpy(translation, rc_->translation, sizeof translation);
        std::memcpy(columns, rc_->columns, sizeof columns);
        ASSERT_EQ(SetTransformSse(rc_, m, tr, scale), 0);
        ASSERT_EQ(std::memcmp(rows, rc_->matrix, sizeof rows), 0) << round;
        ASSERT_EQ(std::memcmp(translation, rc_->translation, sizeof translation), 0) << round;
        ASSERT_EQ(std::memcmp(columns, rc_->columns, sizeof columns), 0) << round;
    }
}

}  // namespace
