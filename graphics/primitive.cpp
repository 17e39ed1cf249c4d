/*
 * Builds drawing primitives from descriptors and carries them up to the point of drawing. Creation
 * derives a plane equation, normals, colours and a texture plane in stack-heap memory. The
 * transform then cuts a polygon at the near depth, lights it, projects it and sets litCount.
 * Colour application, bounds and the translucency test walk the first litCount vertices, so they
 * depend on the transform having run. Many steps exist in a plain and an SSE form, and stages
 * reach one another through the function table in rc->ops. PrepareShape2D runs the whole path for
 * one flat shape, and SortPrimitives orders finished primitives by depth.
 */
#include "graphics/primitive.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "codec/float_convert.h"
#include "graphics/rasterize.h"

namespace {

constexpr float kTwoPow24Inv = 5.9604645e-08f;  // 2^-24
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
// Lets the templated code start a sum from zero through M::Load, whichever vector type M uses.
constexpr float kZero[4] = {0, 0, 0, 0};

struct Vec {
    float x, y, z;
};
Vec Load(const float* p) { return Vec{p[0], p[1], p[2]}; }
// Writes four floats, so the target needs room for four. The fourth is cleared, which is why the
// plane distance in plane[3] has to be written after the normal is stored.
void Store(float* p, Vec v) {
    p[0] = v.x;
    p[1] = v.y;
    p[2] = v.z;
    p[3] = 0;
}
Vec Sub(Vec a, Vec b) { return Vec{a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Add(Vec a, Vec b) { return Vec{a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec Scale(Vec a, float k) { return Vec{a.x * k, a.y * k, a.z * k}; }
float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(Vec a, Vec b) { return Vec{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
bool Finite(Vec a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// The two arithmetic forms of the pipeline's geometry. The plain form works on three floats;
// the SSE form on four lanes (the fourth 0) with the same operations in the same order, each
// sum of products added from x to z, so that both give the same floats.
struct PlainMath {
    using V = Vec;
    static V Load(const float* p) { return ::Load(p); }
    static void Store(float* p, V v) { ::Store(p, v); }
    static V Add(V a, V b) { return ::Add(a, b); }
    static V Sub(V a, V b) { return ::Sub(a, b); }
    static V Scale(V a, float k) { return ::Scale(a, k); }
    static float Dot(V a, V b) { return ::Dot(a, b); }
    static V Cross(V a, V b) { return ::Cross(a, b); }
    static bool Finite(V a) { return ::Finite(a); }
    static Vec Plain(V a) { return a; }
};

// Every vector here keeps its fourth lane at 0, so the lane test in Finite and the stored arrays
// stay independent of leftovers. Add, Sub and Cross preserve the zero by themselves. Scale needs
// the mask, because 0 times an infinite or NaN factor is NaN.
struct SseMath {
    using V = __m128;
    static V Load(const float* p) { return _mm_setr_ps(p[0], p[1], p[2], 0.0f); }
    static void Store(float* p, V v) { _mm_storeu_ps(p, _mm_and_ps(v, LowThree())); }
    static V Add(V a, V b) { return _mm_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V Scale(V a, float k) { return _mm_and_ps(_mm_mul_ps(a, _mm_set1_ps(k)), LowThree()); }
    static float Dot(V a, V b) {
        const __m128 m = _mm_mul_ps(a, b);
        // Adds lane 1 to lane 0 and then lane 2, the same left-to-right order as the scalar
        // expression. A different order could round differently and make the two forms disagree.
        const __m128 xy = _mm_add_ss(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1)));
        return _mm_cvtss_f32(_mm_add_ss(xy, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 2, 2, 2))));
    }
    static V Cross(V a, V b) {
        // The selectors turn (x, y, z) into (y, z, x) and (z, x, y). The first product then holds
        // a.y*b.z, a.z*b.x, a.x*b.y and the second the terms to subtract.
        const __m128 a1 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1)),
                     b1 = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
        const __m128 a2 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2)),
                     b2 = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
        return _mm_sub_ps(_mm_mul_ps(a1, b1), _mm_mul_ps(a2, b2));
    }
    // x - x is 0 for every finite x and NaN for infinities and NaN.
    static bool Finite(V a) { return (_mm_movemask_ps(_mm_cmpeq_ps(_mm_sub_ps(a, a), _mm_setzero_ps())) & 7) == 7; }
    static Vec Plain(V a) {
        alignas(16) float f[4];
        _mm_store_ps(f, a);
        return Vec{f[0], f[1], f[2]};
    }

  private:
    static __m128 LowThree() { return _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)); }
};

// Byte k counted from the low end: 0 is blue, 1 green, 2 red and 3 the top byte, which most colour
// arithmetic here carries through unchanged.
uint32_t Channel(uint32_t c, int k) { return (c >> (8 * k)) & 0xFF; }

// The vertex arrays of a primitive of capacity vertices.
bool AllocateVertices(StackHeapHandle heap, Primitive* p, int32_t capacity) {
    // The four arrays are separate blocks of the stack heap. If one allocation fails the others
    // stay in the heap and the result is false, so a caller must drop the primitive instead of
    // using its pointers.
    const size_t n = size_t(capacity);
    p->positions = static_cast<float(*)[4]>(vraStackHeapAllocate(heap, n * 16));
    p->normals = static_cast<float(*)[4]>(vraStackHeapAllocate(heap, n * 16));
    p->screen = static_cast<float(*)[2]>(vraStackHeapAllocate(heap, n * 8));
    p->colors = static_cast<ColorPair*>(vraStackHeapAllocate(heap, n * sizeof(ColorPair)));
    p->capacity = capacity;
    return p->positions && p->normals && p->screen && p->colors;
}

Primitive* NewPrimitive(StackHeapHandle heap) {
    void* place = vraStackHeapAllocate(heap, sizeof(Primitive));
    if (!place) return nullptr;
    // Later code relies on the cleared fields: image pointers start null, transparency starts at
    // 0, and litCount is 0 until the transform, so loops over the lit vertices do nothing before
    // then.
    std::memset(place, 0, sizeof(Primitive));
    return static_cast<Primitive*>(place);
}

// The texture plane through three vertices with positions P and texture coordinates (u, v).
template <class M>
void TexturePlane(Primitive* p, const typename M::V P[3], const float uv[3][2]) {
    // Solves P = O + u*U + v*W from the two edges leaving vertex 0. With coordinates (0,0),
    // (64,0), (0,64) the determinant D is 4096 and U becomes e1*64/4096, which is e1/64: the step
    // in space for one unit of u.
    float du1 = uv[1][0] - uv[0][0], dv1 = uv[1][1] - uv[0][1];
    float du2 = uv[2][0] - uv[0][0], dv2 = uv[2][1] - uv[0][1];
    const float small1 = 1.0842022e-19f;  // 2^-63
    const float small2 = 2.3509887e-38f;  // 2^-125
    // Coinciding texture coordinates would leave the system without a solution. If both edges
    // vanish, a small square of side 0.125 stands in. If one vanishes, it is replaced by the other
    // turned by a right angle and divided by 8, so the determinant is an eighth of that edge's
    // squared length.
    if (std::fabs(du1) <= small1 && std::fabs(dv1) <= small1) {
        if (std::fabs(du2) <= small2 && std::fabs(dv2) <= small2) {
            du1 = 0.125f, dv1 = 0, du2 = 0, dv2 = 0.125f;
        } else {
            float a = -dv2 / 8, b = du2 / 8;
            du1 = a, dv1 = b;
        }
    } else if (std::fabs(du2) <= small1 && std::fabs(dv2) <= small1) {
        du2 = -dv1 / 8, dv2 = du1 / 8;
    }
    float D = du1 * dv2 - dv1 * du2;
    // Texture coordinates on one line still give a determinant near zero. Dividing by 1 instead
    // keeps the axes from becoming infinite.
    if (std::fabs(D) <= small2) D = 1;
    using V = typename M::V;
    const V e1 = M::Sub(P[1], P[0]), e2 = M::Sub(P[2], P[0]);
    const V U = M::Scale(M::Sub(M::Scale(e1, dv2), M::Scale(e2, dv1)), 1.0f / D);
    const V W = M::Scale(M::Sub(M::Scale(e1, du2), M::Scale(e2, du1)), -1.0f / D);
    // Walks back from vertex 0 by its own u and v, giving the point in space where both
    // coordinates are 0.
    const V O = M::Sub(M::Sub(P[0], M::Scale(U, uv[0][0])), M::Scale(W, uv[0][1]));
    M::Store(p->textureOrigin, O);
    M::Store(p->textureU, U);
    M::Store(p->textureV, W);
}

// The texture plane from environment mapping: each of the three vertices' directions is turned by
// the camera's inverse rotation and the vertex position is reflected about it.
void EnvironmentPlane(RenderContext* rc, Primitive* p, const EnvironmentTexture& env, const Vec P[3],
                      const Vec dirs[3]) {
    Vec r[3];
    for (int i = 0; i < 3; ++i) {
        const Vec d = dirs[i];
        // Multiplies the direction by the rows of the 3x3 part of the camera matrix. The fourth
        // column is left out, since a direction has no position.
        const Vec w{rc->camera[0][0] * d.x + rc->camera[0][1] * d.y + rc->camera[0][2] * d.z,
                    rc->camera[1][0] * d.x + rc->camera[1][1] * d.y + rc->camera[1][2] * d.z,
                    rc->camera[2][0] * d.x + rc->camera[2][1] * d.y + rc->camera[2][2] * d.z};
        Vec ri = Sub(P[i], Scale(w, 2 * Dot(P[i], w)));
        float len = std::sqrt(Dot(ri, ri));
        // A reflected vector of length zero is kept as it is, because normalising it would divide
        // by zero.
        r[i] = len > 0 ? Scale(ri, 1.0f / len) : ri;
    }
    // Chooses the mapping for the whole primitive from the sign of y at its three sample vertices.
    // One mapping must serve all three, as a single texture plane is fitted through them.
    const bool sameSign = (r[0].y >= 0) == (r[1].y >= 0) && (r[0].y >= 0) == (r[2].y >= 0);
    int pair;
    float uv[3][2];
    if (!sameSign) {
        pair = 0;
        for (int i = 0; i < 3; ++i) {
            // Longitude and latitude as fractions of a full turn. Longitude lies in -0.5..0.5, and
            // latitude is shifted by half a turn: a vector straight along +y gives (pi/2 + pi) /
            // 2pi = 0.75, one along -y gives 0.25.
            uv[i][0] = std::atan2(r[i].z, r[i].x) / kTwoPi;
            uv[i][1] = (std::atan2(r[i].y, std::sqrt(r[i].x * r[i].x + r[i].z * r[i].z)) + kPi) / kTwoPi;
        }
    } else {
        // With y of one sign throughout, x and z serve directly as coordinates. Image pair 1 is
        // for y at or above zero and pair 2 for y below it; pair 0 belongs to the longitude
        // mapping.
        pair = r[0].y >= 0 ? 1 : 2;
        for (int i = 0; i < 3; ++i) uv[i][0] = r[i].x, uv[i][1] = r[i].z;
    }
    p->image = env.images[2 * pair];
    p->secondImage = env.images[2 * pair + 1];
    // The coordinates are scaled from fractions to texels of the chosen image. Without an image
    // the factor is 1, so the plane can still be computed.
    const float w = p->image ? float(p->image->width) : 1.0f, h = p->image ? float(p->image->height) : 1.0f;
    for (int i = 0; i < 3; ++i) uv[i][0] *= w, uv[i][1] *= h;
    TexturePlane<PlainMath>(p, P, uv);
}

Primitive* CreateBillboard(RenderContext* rc, StackHeapHandle heap, const PrimitiveDescriptor* d) {
    if (!d->position || !d->size) return nullptr;
    const Vec pos = Load(d->position);
    const float z = pos.z;
    // Written as a negated comparison so that a NaN near depth is refused too. A depth equal to
    // nearDepth is accepted here, one equal to farDepth is not.
    if (!Finite(pos) || !(z >= rc->nearDepth) || z >= rc->farDepth) return nullptr;
    const float f = rc->projection.focal;
    // Perspective size in pixels: a size of 2 at depth 10 with focal length 500 gives 2*500/10 =
    // 100. A zero depth makes the result infinite or NaN, and the finiteness test below refuses
    // it.
    const float w = d->size[0] * f / z, h = d->size[1] * f / z;
    if (!std::isfinite(w) || !std::isfinite(h) || !std::isfinite(d->originX) || !std::isfinite(d->originY) ||
        !std::isfinite(d->rotation))
        return nullptr;
    Primitive* p = NewPrimitive(heap);
    if (!p) return nullptr;
    p->kind = PRIMITIVE_BILLBOARD;
    p->material = d->material;
    Store(p->centroid, pos);
    // A billboard has no texture plane, so these four floats carry its projected width and height
    // and its origin instead. The bounds functions read them back in this order.
    p->textureOrigin[0] = w;
    p->textureOrigin[1] = h;
    p->textureOrigin[2] = d->originX;
    p->textureOrigin[3] = d->originY;
    p->transparency = d->transparency;
    p->rotation = d->rotation;
    p->image = d->image ? d->image : (d->material ? d->material->texture.image : nullptr);
    return p;
}

// Builds an unbounded plane through an origin with two axes. It has no vertices of its own and
// vertexCount stays 0; the four slots allocated here receive the screen corners that PlaneQuad
// works out at transform time.
template <class M>
Primitive* CreatePlane(StackHeapHandle heap, const PrimitiveDescriptor* d) {
    if (!d->origin || !d->uAxis || !d->vAxis) return nullptr;
    using V = typename M::V;
    const V O = M::Load(d->origin), U = M::Load(d->uAxis), W = M::Load(d->vAxis);
    const V N = M::Cross(U, W);
    const float len = std::sqrt(M::Dot(N, N));
    // Parallel or zero axes have a cross product of length 0 and span no plane. The check on len
    // also catches finite axes whose product overflows.
    if (!M::Finite(O) || !M::Finite(U) || !M::Finite(W) || !(len > 0) || !std::isfinite(len)) return nullptr;
    Primitive* p = NewPrimitive(heap);
    if (!p || !AllocateVertices(heap, p, 4)) return nullptr;
    p->kind = PRIMITIVE_PLANE;
    p->material = d->material;
    M::Store(p->textureOrigin, O);
    M::Store(p->textureU, U);
    M::Store(p->textureV, W);
    const V n = M::Scale(N, 1.0f / len);
    M::Store(p->plane, n);
    // Chosen so that n.X + plane[3] = 0 for each point X of the plane. It comes after the Store
    // above, which clears the fourth float.
    p->plane[3] = -M::Dot(n, O);
    M::Store(p->centroid, O);
    if (d->material) {
        p->image = d->material->texture.image;
        p->secondImage = d->material->texture.secondImage;
        p->secondFade = d->material->secondFade;
    }
    p->fogDensity = std::isfinite(d->fogDensity) ? d->fogDensity : 0.0f;
    // Keeps blue, green and red and drops the top byte.
    p->fogColor = d->fogColor & 0xFFFFFF;
    return p;
}

// sse chooses the SSE form's tolerances; M its arithmetic.
template <class M>
Primitive* CreatePolygon(RenderContext* rc, StackHeapHandle heap, const PrimitiveDescriptor* d, bool sse) {
    using V = typename M::V;
    // Fewer than three vertices enclose no area. The upper limit also bounds the doubled count
    // that is passed to the allocator.
    const int32_t n = d->vertexCount;
    if (n < 3 || n > PRIMITIVE_MAX_VERTICES || !d->vertices) return nullptr;
    const Material* m = d->material;
    const uint32_t mflags = m ? m->flags : 0;
    Primitive* p = NewPrimitive(heap);
    // Room for the vertices the near-plane clip may add.
    if (!p || !AllocateVertices(heap, p, 2 * n)) return nullptr;
    // Masks out unknown bits, since billboards and planes are recognised later by comparing kind
    // for equality.
    p->kind = d->kind & (PRIMITIVE_NORMALS | PRIMITIVE_TEXTURED | PRIMITIVE_COLORS);
    p->material = m;
    p->vertexCount = n;
    V sum = M::Load(kZero);
    for (int32_t i = 0; i < n; ++i) {
        if (!d->vertices[i].position) return nullptr;
        const V v = M::Load(d->vertices[i].position);
        if (!M::Finite(v)) return nullptr;
        M::Store(p->positions[i], v);
        sum = M::Add(sum, v);
    }
    const V centroid = M::Scale(sum, 1.0f / float(n));
    M::Store(p->centroid, centroid);

    // Picks two vertices about 5/16 and 10/16 of the way round, so that with vertex 0 they span a
    // wide triangle for the normal and the texture fit. For n = 3 they are 1 and 2, for n = 4 they
    // are 1 and 3, for n = 8 they are 3 and 5.
    const int32_t i1 = (5 * n + 8) / 16, i2 = (5 * n + 4) / 8;
    const V v0 = M::Load(p->positions[0]), va = M::Load(p->positions[i1]), vb = M::Load(p->positions[i2]);
    const V N = M::Cross(M::Sub(va, v0), M::Sub(vb, v0));
    const float len2 = M::Dot(N, N), len = std::sqrt(len2);
    // Refuses sample vertices that coincide or lie on one line. The SSE form compares the squared
    // length and the plain form the length, so their limits differ: 2^-24 squared corresponds to a
    // length of 2^-12. The negation also refuses NaN.
    if (sse ? !(len2 >= kTwoPow24Inv) : !(len >= kTwoPow24Inv)) return nullptr;
    const V normal = M::Scale(N, 1.0f / len);
    const float dist = -M::Dot(N, v0) / len;
    if (!std::isfinite(dist)) return nullptr;
    // A polygon seen edge-on.
    const float view =
        sse ? std::fabs(dist) / std::sqrt(M::Dot(v0, v0)) : std::fabs(dist) / std::sqrt(M::Dot(centroid, centroid));
    // The ratio is the sine of the angle between the plane and the line from the eye to a point on
    // it, about 1.3 degrees at the plain limit and 0.7 at the SSE one. The plain form measures to
    // the centroid, the SSE form to vertex 0. A zero distance over zero gives NaN, which is
    // refused as well.
    if (!(view >= (sse ? 0.01171875f : 0.0234375f))) return nullptr;
    M::Store(p->plane, normal);
    p->plane[3] = dist;

    if (p->kind & PRIMITIVE_NORMALS) {
        bool facing = false;
        for (int32_t i = 0; i < n; ++i) {
            // A missing normal, or one whose length is zero or not finite, is replaced by the face
            // normal, so lighting gets a unit vector for each vertex.
            V nv = d->vertices[i].normal ? M::Load(d->vertices[i].normal) : normal;
            const float l = std::sqrt(M::Dot(nv, nv));
            nv = l > 0 && std::isfinite(l) ? M::Scale(nv, 1.0f / l) : normal;
            M::Store(p->normals[i], nv);
            // The eye is at the origin, so a negative product of position and normal means the
            // normal points back at the viewer. One such vertex is enough to keep the polygon from
            // being culled.
            if (M::Dot(M::Load(p->positions[i]), nv) < 0) facing = true;
        }
        if ((mflags & MATERIAL_CULL_BACK) && !facing) return nullptr;
    } else {
        for (int32_t i = 0; i < n; ++i) M::Store(p->normals[i], normal);
    }
    // Without a material: opaque white.
    const ColorPair fallback = m ? m->colors : ColorPair{0, 0xFFFFFF};
    // These are the unlit colours. TransformPrimitiveForm later interpolates them at the near
    // depth and lights them in place.
    for (int32_t i = 0; i < n; ++i) p->colors[i] = (p->kind & PRIMITIVE_COLORS) ? d->vertices[i].colors : fallback;

    const V P[3] = {v0, va, vb};
    // Environment mapping comes first and does not require the descriptor to ask for a texture,
    // which is why the textured bit is set afterwards. When both flags are present the material's
    // own environment wins over the context's.
    if (m && (mflags & (MATERIAL_ENVIRONMENT | MATERIAL_CONTEXT_ENVIRONMENT))) {
        const EnvironmentTexture& env = (mflags & MATERIAL_ENVIRONMENT) ? m->environment : rc->environment;
        const int32_t idx[3] = {0, i1, i2};
        // Environment mapping is rare and trigonometric: it runs in the plain arithmetic.
        Vec dirs[3];
        const Vec plainP[3] = {M::Plain(P[0]), M::Plain(P[1]), M::Plain(P[2])};
        for (int k = 0; k < 3; ++k)
            dirs[k] = d->vertices[idx[k]].normal ? Load(d->vertices[idx[k]].normal) : M::Plain(normal);
        EnvironmentPlane(rc, p, env, plainP, dirs);
        p->kind |= PRIMITIVE_TEXTURED;
    } else if (m && (mflags & MATERIAL_TEXTURED) && (p->kind & PRIMITIVE_TEXTURED)) {
        const TextureRecord& t = m->texture;
        const float z = M::Plain(centroid).z;
        // The depth of the centroid decides for the whole polygon. At exactly the threshold the
        // SSE form takes the far images and the plain form the near ones.
        const bool far = sse ? z >= t.distanceThreshold : z > t.distanceThreshold;
        const float uv[3][2] = {{d->vertices[0].uv[0], d->vertices[0].uv[1]},
                                {d->vertices[i1].uv[0], d->vertices[i1].uv[1]},
                                {d->vertices[i2].uv[0], d->vertices[i2].uv[1]}};
        TexturePlane<M>(p, P, uv);
        if (far) {
            p->image = t.farImage;
            p->secondImage = t.farSecondImage;
            // Stretches the step per texel to suit the far image: a levelShift of 2 gives k = 4,
            // so one texel covers four times the distance. The clamp keeps the factor finite and
            // above zero.
            const float k = std::ldexp(1.0f, std::clamp(t.levelShift, -64, 64));
            for (int j = 0; j < 3; ++j) p->textureU[j] *= k, p->textureV[j] *= k;
        } else {
            p->image = t.image;
            p->secondImage = t.secondImage;
        }
    } else {
        // Clearing the bit keeps the later stages consistent: the image stays null, and the
        // translucency test falls back to the vertex colours.
        p->kind &= ~PRIMITIVE_TEXTURED;
    }
    if (p->kind & PRIMITIVE_TEXTURED) {
        p->word10 = m->word10;
        p->secondFade = m->secondFade;
        // Transparency holds the fade only when it is the same over the whole polygon. With an
        // angle-dependent fade it stays 0, and LightVertexForm works the fade into each vertex of
        // a lit material; setting both would apply it twice.
        p->transparency = m->angleFade == 0 ? m->fade : 0;
    }
    return p;
}

Primitive* CreatePrimitiveForm(RenderContext* rc, StackHeapHandle heap, const PrimitiveDescriptor* d, bool sse) {
    if (!rc || !heap || !d) return nullptr;
    // Billboards and planes are matched by the whole value of kind. Everything else is treated as
    // a polygon whose kind is a set of bits.
    if (d->kind == PRIMITIVE_BILLBOARD) return CreateBillboard(rc, heap, d);
    if (d->kind == PRIMITIVE_PLANE) return sse ? CreatePlane<SseMath>(heap, d) : CreatePlane<PlainMath>(heap, d);
    return sse ? CreatePolygon<SseMath>(rc, heap, d, true) : CreatePolygon<PlainMath>(rc, heap, d, false);
}

// The screen quadrilateral of a plane inside the clip rectangle, cut by its horizon.
bool PlaneQuad(RenderContext* rc, Primitive* p) {
    // A pixel (x, y) looks along the ray (x - cx, y - cy, f), with y growing downwards. The ray
    // meets the plane in front of the eye only where d and the product of normal and ray have
    // opposite signs; the horizon is where that product is 0.
    const ImageRect& c = rc->draw.clip;
    const float L = float(c.left), T = float(c.top), R = float(c.right), B = float(c.bottom);
    const float nx = p->plane[0], ny = p->plane[1], nz = p->plane[2], d = p->plane[3];
    const float cx = rc->projection.centreX, cy = rc->projection.centreY, f = rc->projection.focal;
    const float limit = 1.5258789e-05f;  // 2^-16
    float q[4][2] = {{L, T}, {R, T}, {R, B}, {L, B}};
    // Zero counts as not negative, so a plane through the eye, with d = 0, is handled like one
    // with positive d.
    auto opposite = [](float a, float b) { return (a < 0) != (b < 0); };
    // A plane facing the viewer squarely has no horizon on the screen. It covers the whole
    // rectangle or none of it, depending on which side of the eye it lies.
    if (std::fabs(nx) < limit && std::fabs(ny) < limit) {
        if (!opposite(d, nz)) return false;
    } else if (std::fabs(ny) < limit) {
        // The horizon is a vertical line here. With cx = 320, nz = 0 and nx = 1 it lies at x =
        // 320; for d = -10 the part to its right is visible, so the two left corners move to 320.
        const int64_t xh = RoundDoubleToInt64(double(cx) - double(nz) * f / nx);
        if (opposite(d, nx)) {
            if (xh > c.right) return false;
            if (xh >= c.left) q[0][0] = q[3][0] = float(xh);
        } else {
            if (xh < c.left) return false;
            if (xh <= c.right) q[1][0] = q[2][0] = float(xh);
        }
    } else {
        // Height of the horizon at the left and right borders. For a floor with normal (0, 1, 0)
        // both equal cy, and with d negative the part below is visible, so the top corners move
        // down to it.
        const double yl = double(cy) - ((double(L) - cx) * nx + double(f) * nz) / ny;
        const double yr = double(cy) - ((double(R) - cx) * nx + double(f) * nz) / ny;
        if (!std::isfinite(yl) || !std::isfinite(yr)) return false;
        const int64_t il = RoundDoubleToInt64(yl), ir = RoundDoubleToInt64(yr);
        // Corners far outside are brought in so that they stay finite floats the scan can take.
        const float fl = float(std::clamp(yl, -1e7, 1e7)), fr = float(std::clamp(yr, -1e7, 1e7));
        if (opposite(d, ny)) {
            if (il > c.bottom && ir > c.bottom) return false;
            // If both ends lie at or beyond the border, the horizon does not cut the rectangle and
            // the full corners stay. If only one end crosses, both corners still move, and one may
            // end up outside the rectangle.
            if (!(il <= c.top && ir <= c.top)) {
                q[0][0] = L, q[0][1] = fl, q[1][0] = R, q[1][1] = fr;
            }
        } else {
            if (il < c.top && ir < c.top) return false;
            if (!(il >= c.bottom && ir >= c.bottom)) {
                q[2][0] = R, q[2][1] = fr, q[3][0] = L, q[3][1] = fl;
            }
        }
    }
    const ColorPair pair = p->material ? p->material->colors : ColorPair{0xFFFFFF, 0};
    for (int i = 0; i < 4; ++i) {
        p->screen[i][0] = q[i][0];
        p->screen[i][1] = q[i][1];
        p->colors[i] = pair;
    }
    // Marks the four corners as ready for the functions that walk the lit vertices, since
    // vertexCount remains 0 for a plane.
    p->litCount = 4;
    return true;
}

uint32_t LerpColor(uint32_t a, uint32_t b, int32_t fraction) {
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        int32_t ca = int32_t(Channel(a, k)), cb = int32_t(Channel(b, k));
        // The fraction runs from 0 to 256. From 100 to 200 with 64 the result is 100 + (100*64 >>
        // 8) = 125. A falling channel rounds down: from 200 to 100 with fraction 1 it gives 199.
        // The fourth byte is blended too.
        int32_t v = std::clamp(ca + (((cb - ca) * fraction) >> 8), 0, 255);
        out |= uint32_t(v) << (8 * k);
    }
    return out;
}

// Cuts the polygon at z = near, in place (the arrays hold twice the original count).
template <class M>
bool ClipNear(StackHeapHandle heap, Primitive* p, float nearDepth) {
    using V = typename M::V;
    const int32_t n = p->vertexCount;
    bool any = false;
    // The negated test counts a NaN depth as outside. When no vertex is outside, the function
    // leaves without allocating anything.
    for (int32_t i = 0; i < n; ++i) any |= !(p->positions[i][2] >= nearDepth);
    if (!any) return true;
    const size_t cap = size_t(p->capacity);
    // The result is collected in separate arrays, because an edge can yield two vertices and
    // writing into the source would overwrite some still to be read.
    auto* pos = static_cast<float(*)[4]>(vraStackHeapAllocate(heap, cap * 16));
    auto* nor = static_cast<float(*)[4]>(vraStackHeapAllocate(heap, cap * 16));
    auto* col = static_cast<ColorPair*>(vraStackHeapAllocate(heap, cap * sizeof(ColorPair)));
    if (!pos || !nor || !col) return false;
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        // Visits each edge once, including the closing one back to vertex 0. An edge adds its
        // start point if that is inside and the crossing point if its ends lie on different sides,
        // hence at most two vertices and a capacity of 2n.
        const int32_t j = (i + 1) % n;
        const float zi = p->positions[i][2], zj = p->positions[j][2];
        const bool inI = zi >= nearDepth, inJ = zj >= nearDepth;
        if (inI) {
            std::memcpy(pos[m], p->positions[i], 16);
            std::memcpy(nor[m], p->normals[i], 16);
            col[m++] = p->colors[i];
        }
        if (inI != inJ) {
            // The ends lie on different sides, so their depths differ and the divisor is not zero.
            // With a near depth of 1 and ends at 0.5 and 3, t = 0.5/2.5 = 0.2, and the colours use
            // the fraction 51 of 256.
            const float t = (nearDepth - zi) / (zj - zi);
            const V a = M::Load(p->positions[i]), b = M::Load(p->positions[j]);
            const V v = M::Add(a, M::Scale(M::Sub(b, a), t));
            const V na = M::Load(p->normals[i]), nb = M::Load(p->normals[j]);
            V nv = M::Add(na, M::Scale(M::Sub(nb, na), t));
            const float l = std::sqrt(M::Dot(nv, nv));
            // Blending two unit normals shortens them, so the length is restored. Opposite normals
            // can cancel to zero, which is left alone.
            if (l > 0) nv = M::Scale(nv, 1.0f / l);
            M::Store(pos[m], v);
            // Sets the depth exactly, because rounding in the interpolation could leave it
            // slightly in front of the near depth.
            pos[m][2] = nearDepth;
            M::Store(nor[m], nv);
            const int32_t fraction = RoundFloatToInt(256.0f * t);
            col[m++] = ColorPair{LerpColor(p->colors[i].multiply, p->colors[j].multiply, fraction),
                                 LerpColor(p->colors[i].add, p->colors[j].add, fraction)};
        }
    }
    // A polygon lying wholly before the near depth leaves no vertices. The transform then returns
    // null for it.
    if (m < 3) return false;
    std::memcpy(p->positions, pos, size_t(m) * 16);
    std::memcpy(p->normals, nor, size_t(m) * 16);
    std::memcpy(p->colors, col, size_t(m) * sizeof(ColorPair));
    p->vertexCount = m;
    return true;
}

// For a polygon the order is fixed: clipping first, as it interpolates unlit colours and may add
// vertices, then lighting from the 3D positions, then projection. LightVertexForm overwrites the
// colours it reads, so a second pass over a lit primitive would light it again. Billboards and
// planes need neither heap nor lighting.
template <class M>
Primitive* TransformPrimitiveForm(RenderContext* rc, StackHeapHandle heap, Primitive* p) {
    if (!rc || !p) return nullptr;
    if (p->kind == PRIMITIVE_BILLBOARD) {
        const float z = p->centroid[2];
        if (!(z >= rc->nearDepth && z <= rc->farDepth)) return nullptr;
        rc->ops.ProjectVertices(rc, p->screenPoint, p->centroid, 1);
        return p;
    }
    if (p->kind == PRIMITIVE_PLANE) return PlaneQuad(rc, p) ? p : nullptr;
    if (!(p->centroid[2] <= rc->farDepth) || p->vertexCount < 3) return nullptr;
    if (!heap || !ClipNear<M>(heap, p, rc->nearDepth)) return nullptr;
    for (int32_t i = 0; i < p->vertexCount; ++i)
        rc->ops.LightVertex(rc, p->material, p->normals[i], p->positions[i], &p->colors[i]);
    // Set after clipping, so the added vertices are counted by all later steps.
    p->litCount = p->vertexCount;
    rc->ops.ProjectVertices(rc, &p->screen[0][0], &p->positions[0][0], p->vertexCount);
    return p;
}

// One light's contribution to the sums (per channel blue, green, red).
void AddLight(const Material* m, Vec L, Vec n, Vec p, float intensity, uint32_t color, float diffuse, float specular,
              float sums[3], float specularSums[3]) {
    // L points from the light towards the surface, so a negative k means the light strikes the
    // side the normal points to. In the same way a negative pn means the eye sees that side.
    const float k = Dot(L, n);
    const float pn = Dot(p, n);
    float term;
    // Light and eye on different sides give no light but a slight darkening of one eighth. With
    // diffuse 1, k = 0.8 and intensity 0.5 the term is -0.05 instead of +0.4. Under the cull flag,
    // light from behind the normal counts as such even if the eye is there too.
    if ((pn < 0) != (k < 0) || ((m->flags & MATERIAL_CULL_BACK) && -diffuse * k < 0)) {
        term = -std::fabs(diffuse * k * intensity) / 8;
    } else {
        term = std::fabs(diffuse * k) * intensity;
        if (specular != 0) {
            // R is the light direction mirrored at the surface. A negative product with p means
            // the reflection heads back to the eye; the weight is then the squared cosine of that
            // angle. If p or R has length zero the weight is not finite and is dropped.
            const Vec R = Sub(L, Scale(n, 2 * k));
            const float s = Dot(p, R);
            if (s < 0) {
                const float w = intensity * specular * s * s / (Dot(p, p) * Dot(R, R));
                if (std::isfinite(w))
                    for (int c = 0; c < 3; ++c) specularSums[c] += float(Channel(color, c)) * w;
            }
        }
    }
    if (!std::isfinite(term)) return;
    for (int c = 0; c < 3; ++c) sums[c] += float(Channel(color, c)) * term;
}

// The light sums of the plain form, one light at a time.
void AccumulateLightsPlain(RenderContext* rc, const Material* m, Vec n, Vec p, float diffuse, float specular,
                           float sums[3], float spec[3]) {
    for (int32_t i = 0; i < rc->directionalCount; ++i) {
        // Lights are packed four to a group with one array per coordinate: light 5 is lane 1 of
        // group 1.
        const LightGroup& g = rc->directional[i / 4];
        const int l = i % 4;
        AddLight(m, Vec{g.x[l], g.y[l], g.z[l]}, n, p, g.intensity[l], g.color[l], diffuse, specular, sums, spec);
    }
    for (int32_t i = 0; i < rc->pointCount; ++i) {
        const LightGroup& g = rc->point[i / 4];
        const int l = i % 4;
        const Vec delta = Sub(p, Vec{g.x[l], g.y[l], g.z[l]});
        const float dist = std::sqrt(Dot(delta, delta));
        // A light exactly at the vertex has no direction and is left out. The others fade with the
        // distance, not with its square.
        if (!(dist > 0)) continue;
        AddLight(m, Scale(delta, 1.0f / dist), n, p, g.intensity[l] / dist, g.color[l], diffuse, specular, sums, spec);
    }
}

float HorizontalSum(__m128 v) {
    alignas(16) float w[4];
    _mm_store_ps(w, v);
    // The lanes are added in pairs, while the plain form adds light after light to the running
    // sum. The two forms can therefore differ in the last bits of a float.
    return (w[0] + w[1]) + (w[2] + w[3]);
}

// The light sums of the SSE form: a group of four lights a step. The empty lanes of the last group
// have zero coordinates and intensity and add nothing.
void AccumulateLightsSse(RenderContext* rc, const Material* m, Vec n, Vec p, float diffuse, float specular,
                         float sums[3], float spec[3]) {
    const __m128 nx = _mm_set1_ps(n.x), ny = _mm_set1_ps(n.y), nz = _mm_set1_ps(n.z);
    const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), pz = _mm_set1_ps(p.z);
    const __m128 zero = _mm_setzero_ps(), eighth = _mm_set1_ps(0.125f), two = _mm_set1_ps(2.0f);
    const __m128 diffuseV = _mm_set1_ps(diffuse), specularV = _mm_set1_ps(specular);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const float pn = Dot(p, n), pp = Dot(p, p);
    // An all-ones or all-zero mask, so the comparison of the two signs below becomes a single
    // exclusive or over four lights.
    const __m128 pnNegative = pn < 0 ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : zero;
    const bool cull = (m->flags & MATERIAL_CULL_BACK) != 0;
    __m128 sum[3] = {zero, zero, zero}, specSum[3] = {zero, zero, zero};
    auto group = [&](const LightGroup& g, bool point) {
        // These are aligned loads, so the arrays of a LightGroup must start at 16-byte boundaries
        // or the load faults.
        __m128 lx = _mm_load_ps(g.x), ly = _mm_load_ps(g.y), lz = _mm_load_ps(g.z);
        __m128 intensity = _mm_load_ps(g.intensity);
        __m128 valid = _mm_castsi128_ps(_mm_set1_epi32(-1));
        if (point) {
            // L = unit vector from the light to p, I = intensity / distance.
            lx = _mm_sub_ps(px, lx), ly = _mm_sub_ps(py, ly), lz = _mm_sub_ps(pz, lz);
            const __m128 dist =
                _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(lx, lx), _mm_mul_ps(ly, ly)), _mm_mul_ps(lz, lz)));
            valid = _mm_cmpgt_ps(dist, zero);
            // A lane at distance zero would give an infinite inverse. Masking it to 0 keeps NaN
            // out of the products, and the valid mask later removes the lane's term.
            const __m128 inv = _mm_and_ps(valid, _mm_div_ps(_mm_set1_ps(1.0f), dist));
            lx = _mm_mul_ps(lx, inv), ly = _mm_mul_ps(ly, inv), lz = _mm_mul_ps(lz, inv);
            intensity = _mm_mul_ps(intensity, inv);
        }
        const __m128 k = _mm_add_ps(_mm_add_ps(_mm_mul_ps(lx, nx), _mm_mul_ps(ly, ny)), _mm_mul_ps(lz, nz));
        const __m128 dk = _mm_mul_ps(diffuseV, k);
        __m128 behind = _mm_xor_ps(pnNegative, _mm_cmplt_ps(k, zero));
        if (cull) behind = _mm_or_ps(behind, _mm_cmplt_ps(_mm_sub_ps(zero, dk), zero));
        const __m128 front = _mm_mul_ps(_mm_and_ps(dk, absMask), intensity);
        const __m128 back = _mm_sub_ps(zero, _mm_mul_ps(_mm_and_ps(_mm_mul_ps(dk, intensity), absMask), eighth));
        // Chooses per lane without branching: the darkening term where the light is behind, the
        // lit term elsewhere.
        __m128 term = _mm_or_ps(_mm_and_ps(behind, back), _mm_andnot_ps(behind, front));
        term = _mm_and_ps(valid, term);
        __m128 w = zero;
        if (specular != 0) {
            // R = L - 2k n, s = p.R; lights in front with s < 0 add c I specular s^2 / (|p|^2 |R|^2).
            const __m128 k2 = _mm_mul_ps(two, k);
            const __m128 rx = _mm_sub_ps(lx, _mm_mul_ps(k2, nx)), ry = _mm_sub_ps(ly, _mm_mul_ps(k2, ny));
            const __m128 rz = _mm_sub_ps(lz, _mm_mul_ps(k2, nz));
            const __m128 sdot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(px, rx), _mm_mul_ps(py, ry)), _mm_mul_ps(pz, rz));
            const __m128 rr = _mm_add_ps(_mm_add_ps(_mm_mul_ps(rx, rx), _mm_mul_ps(ry, ry)), _mm_mul_ps(rz, rz));
            w = _mm_div_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(intensity, specularV), sdot), sdot),
                           _mm_mul_ps(_mm_set1_ps(pp), rr));
            const __m128 use = _mm_and_ps(_mm_andnot_ps(behind, valid), _mm_cmplt_ps(sdot, zero));
            // Lanes whose weight is not finite (a zero |R|) add nothing, as in the plain form.
            w = _mm_and_ps(_mm_and_ps(use, _mm_cmplt_ps(_mm_and_ps(w, absMask), _mm_set1_ps(3.4e38f))), w);
        }
        const __m128i colors = _mm_load_si128(reinterpret_cast<const __m128i*>(g.color));
        for (int c = 0; c < 3; ++c) {
            const __m128 channel = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(colors, 8 * c), _mm_set1_epi32(0xFF)));
            sum[c] = _mm_add_ps(sum[c], _mm_mul_ps(channel, term));
            specSum[c] = _mm_add_ps(specSum[c], _mm_mul_ps(channel, w));
        }
    };
    // The step of four also covers a last group that is only partly filled: with 5 lights, i takes
    // the values 0 and 4, and two groups are read.
    for (int32_t i = 0; i < rc->directionalCount; i += 4) group(rc->directional[i / 4], false);
    for (int32_t i = 0; i < rc->pointCount; i += 4) group(rc->point[i / 4], true);
    for (int c = 0; c < 3; ++c) {
        const float s = HorizontalSum(sum[c]), t = HorizontalSum(specSum[c]);
        // Finiteness is tested once per channel here, so a single overflowing light removes the
        // contribution of all lights of its kind of sum. The plain form drops just that light.
        if (std::isfinite(s)) sums[c] += s;
        if (std::isfinite(t)) spec[c] += t;
    }
}

ResultCode LightVertexForm(RenderContext* rc, const Material* m, const float* normal, const float* position,
                           ColorPair* pair, bool sse) {
    if (!rc || !normal || !position || !pair) return RESULT_INVALID_PARAMETER;
    // An unlit material leaves the colours untouched, which also means that neither the fog nor
    // the fade below is applied to them.
    if (!m || !(m->flags & MATERIAL_LIGHTING)) return 0;
    // Both factors are fixed point with 256 as one, so a diffuse value of 128 means one half.
    const float diffuse = m->diffuse / 256, specular = m->specular / 256;
    // Channels in byte order: blue, green, red; the ambient sums are red, green, blue.
    float sums[3] = {float(rc->ambient[2]) + m->emissive, float(rc->ambient[1]) + m->emissive,
                     float(rc->ambient[0]) + m->emissive};
    float spec[3] = {0, 0, 0};
    const Vec n = Load(normal), p = Load(position);
    if (sse)
        AccumulateLightsSse(rc, m, n, p, diffuse, specular, sums, spec);
    else
        AccumulateLightsPlain(rc, m, n, p, diffuse, specular, sums, spec);
    float mul[3], add[3];
    for (int c = 0; c < 3; ++c) {
        // A light sum of 256 leaves a colour unchanged: a sum of 128 turns a multiply channel of
        // 200 into 100. The specular part goes into the add colour alone, as a highlight does not
        // depend on the surface's own colour.
        mul[c] = std::rint(sums[c] / 256 * float(Channel(pair->multiply, c)));
        add[c] = std::rint(float(Channel(pair->add, c)) * sums[c] / 256 + spec[c]);
    }
    if (rc->fogFactor != 0) {
        // Fog grows linearly with depth and is complete at 256. At f = 64 a multiply channel of
        // 200 drops to 150, and an add channel of 40 moves a quarter of the way to a fog channel
        // of 120, giving 60.
        const int32_t f = RoundFloatToInt(p.z * rc->fogFactor);
        if (f >= 256) {
            // In full fog the multiply colour becomes 0 and the add colour the fog colour, so
            // nothing of the surface's shading remains.
            for (int c = 0; c < 3; ++c) mul[c] = 0, add[c] = float(Channel(rc->fogColor, c));
        } else if (f > 0) {
            for (int c = 0; c < 3; ++c) {
                mul[c] = mul[c] * float(256 - f) / 256;
                add[c] = add[c] + (float(Channel(rc->fogColor, c)) - add[c]) * float(f) / 256;
            }
        }
    }
    const bool textured = (m->flags & MATERIAL_TEXTURED) != 0;
    int32_t amount = m->fade;
    if (m->angleFade) {
        const float pp = Dot(p, p);
        // The squared cosine between the line of sight and the normal: 1 when seen head-on, which
        // adds the whole angleFade, and 0 at a grazing view.
        const float cosine2 = pp > 0 ? Dot(p, n) * Dot(p, n) / pp : 0.0f;
        amount += RoundFloatToInt(cosine2 * float(m->angleFade));
    }
    // A textured material without angle fade is skipped, since CreatePolygon has already put its
    // fade into the primitive's transparency.
    if ((!textured || m->angleFade) && amount > 0) {
        const float k = float(std::max(0, 256 - amount));
        for (int c = 0; c < 3; ++c) {
            // Fading a texture lowers its multiply factor, whereas fading a plain colour raises it
            // towards 256 so that more of the background shows. For an amount of 64 a textured 200
            // becomes 150, and an untextured 0 becomes 64.
            mul[c] = textured ? mul[c] * k / 256 : 256 + (mul[c] - 256) * k / 256;
            add[c] = add[c] * k / 256;
        }
    }
    uint32_t outMul = pair->multiply & 0xFF000000, outAdd = pair->add & 0xFF000000;
    for (int c = 0; c < 3; ++c) {
        // Darkening lights can push a channel below 0 and bright ones above 255, so the value is
        // clamped before it is shifted into its byte. The fourth bytes keep their old contents.
        outMul |= uint32_t(std::clamp(RoundFloatToInt(mul[c]), 0, 255)) << (8 * c);
        outAdd |= uint32_t(std::clamp(RoundFloatToInt(add[c]), 0, 255)) << (8 * c);
    }
    pair->multiply = outMul;
    pair->add = outAdd;
    return 0;
}

// Both transparencies at most 256 combine; anything else makes the primitive invisible.
void CombineTransparency(Primitive* p, int32_t t) {
    // Multiplies the two opacities with rounding: 128 and 128 give 256 - (128*128 + 128)/256 =
    // 192. Combining with 0 leaves the other value as it is.
    const int32_t old = p->transparency;
    if (old >= 0 && old <= 256 && t >= 0 && t <= 256)
        p->transparency = 256 - ((256 - old) * (256 - t) + 128) / 256;
    else
        p->transparency = 256;
}

ResultCode ApplyPrimitiveColorPlainForm(Primitive* p, const ColorPair* pair, int32_t t) {
    if (!p) return RESULT_INVALID_PARAMETER;
    CombineTransparency(p, t);
    // The transparency has already been combined here, so it takes effect even without a colour
    // pair. A billboard has no vertex colours to change.
    if (p->kind == PRIMITIVE_BILLBOARD || !pair) return 0;
    for (int32_t i = 0; i < p->litCount; ++i) {
        uint32_t add = 0;
        for (int c = 0; c < 3; ++c) {
            // Adding 1 makes a multiply channel of 255 an exact identity. With 127 the weight is
            // 128, so an add channel of 200 becomes 100, and a pair add of 30 then lifts it to
            // 130.
            const uint32_t weight = Channel(pair->multiply, c) + 1;
            add |= std::min<uint32_t>(255, Channel(pair->add, c) + Channel(p->colors[i].add, c) * weight / 256)
                   << (8 * c);
        }
        p->colors[i].add = (p->colors[i].add & 0xFF000000) | add;
    }
    return 0;
}

// The SSE form of the colour application: one vertex a step in 16-bit lanes (the
// add colour's bytes in the low four, the multiply colour's in the high four), so that the
// results equal the plain form's: (byte x weight) >> 8 never exceeds 255, and the saturating
// byte add is min(255, a + b).
ResultCode ApplyPrimitiveColorSseForm(Primitive* p, const ColorPair* pair, int32_t t) {
    if (!p) return RESULT_INVALID_PARAMETER;
    CombineTransparency(p, t);
    if (p->kind == PRIMITIVE_BILLBOARD || !pair) return 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i pairMultiply = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(pair->multiply)), zero);
    // The largest product is 255*256 = 65280, which fits an unsigned 16-bit lane. The low half of
    // the multiplication is therefore exact, and the shift that follows must be a logical one.
    const __m128i weight16 = _mm_add_epi16(pairMultiply, _mm_set1_epi16(1));
    const __m128i weight = _mm_unpacklo_epi64(weight16, weight16);
    const __m128i pairAdd = _mm_cvtsi32_si128(int32_t(pair->add));
    const bool scaleMultiply = (p->kind & PRIMITIVE_TEXTURED) != 0;
    for (int32_t i = 0; i < p->litCount; ++i) {
        ColorPair& c = p->colors[i];
        const __m128i bytes =
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(c.add)), _mm_cvtsi32_si128(int32_t(c.multiply)));
        const __m128i scaled = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(bytes, zero), weight), 8);
        const __m128i packed = _mm_packus_epi16(scaled, zero);
        // The pair's add colour fills only the low four bytes of its register, so the multiply
        // bytes that sit above are scaled but get nothing added.
        const uint32_t add = uint32_t(_mm_cvtsi128_si32(_mm_adds_epu8(packed, pairAdd)));
        const uint32_t multiply = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(packed, 4)));
        c.add = (c.add & 0xFF000000) | (add & 0x00FFFFFF);
        // The SSE form also scales the multiply colour of a textured primitive.
        if (scaleMultiply) c.multiply = (c.multiply & 0xFF000000) | (multiply & 0x00FFFFFF);
    }
    return 0;
}

// The SSE form of the bounds: two points a step, minimum and maximum in lanes (x, y, x, y); a
// point with a coordinate that is not finite is left out, as in the plain form.
ResultCode GetPrimitivesBoundsSseForm(RenderContext* rc, ImageRect* out, Primitive* const* list, int32_t count) {
    if (!rc || !out || count < 0 || (count > 0 && !list)) return RESULT_INVALID_PARAMETER;
    const ImageRect& c = rc->draw.clip;
    // The minimum starts at the far edges of the clip rectangle and the maximum at the near ones,
    // so the first point replaces them. If no point counts, the box comes out inverted: for a clip
    // of 0..640, left is 638 and right is 2. Points outside the rectangle still widen the box
    // beyond it.
    __m128 lo = _mm_setr_ps(float(c.right), float(c.bottom), float(c.right), float(c.bottom));
    __m128 hi = _mm_setr_ps(float(c.left), float(c.top), float(c.left), float(c.top));
    const __m128 inf = _mm_set1_ps(INFINITY);
    auto extend = [&](__m128 pts) {
        __m128 ok = _mm_cmpeq_ps(_mm_sub_ps(pts, pts), _mm_setzero_ps());
        ok = _mm_and_ps(ok, _mm_shuffle_ps(ok, ok, _MM_SHUFFLE(2, 3, 0, 1)));  // both coordinates of a point
        // A rejected point is replaced by plus infinity for the minimum and minus infinity for the
        // maximum, so it changes neither.
        lo = _mm_min_ps(lo, _mm_or_ps(_mm_and_ps(ok, pts), _mm_andnot_ps(ok, inf)));
        hi = _mm_max_ps(hi, _mm_or_ps(_mm_and_ps(ok, pts), _mm_andnot_ps(ok, _mm_sub_ps(_mm_setzero_ps(), inf))));
    };
    for (int32_t i = 0; i < count; ++i) {
        const Primitive* p = list[i];
        if (!p) continue;
        if (p->kind == PRIMITIVE_BILLBOARD) {
            const float w = p->textureOrigin[0], h = p->textureOrigin[1];
            const float ox = p->textureOrigin[2], oy = p->textureOrigin[3];
            extend(_mm_setr_ps(p->screenPoint[0] - ox * w, p->screenPoint[1] - oy * h, p->screenPoint[0] + ox * w,
                               p->screenPoint[1] + oy * h));
        } else {
            int32_t k = 0;
            for (; k + 2 <= p->litCount; k += 2) extend(_mm_loadu_ps(p->screen[k]));
            if (k < p->litCount) {
                // The last point of an odd count is loaded as eight bytes, because a full load
                // would read past it. It is then doubled, so the upper lanes repeat the same
                // point.
                const __m128 one = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p->screen[k])));
                extend(_mm_movelh_ps(one, one));
            }
        }
    }
    // Folds the second point's lanes onto the first, leaving the final x and y in lanes 0 and 1.
    lo = _mm_min_ps(lo, _mm_movehl_ps(lo, lo));
    hi = _mm_max_ps(hi, _mm_movehl_ps(hi, hi));
    alignas(16) float l[4], h[4];
    _mm_store_ps(l, lo);
    _mm_store_ps(h, hi);
    // The box is widened by two pixels on each side, the same margin as in the plain form.
    out->left = RoundFloatToInt(l[0] - 2);
    out->top = RoundFloatToInt(l[1] - 2);
    out->right = RoundFloatToInt(h[0] + 2);
    out->bottom = RoundFloatToInt(h[1] + 2);
    return 0;
}

ResultCode GetPrimitivesBoundsForm(RenderContext* rc, ImageRect* out, Primitive* const* list, int32_t count) {
    if (!rc || !out || count < 0 || (count > 0 && !list)) return RESULT_INVALID_PARAMETER;
    const ImageRect& c = rc->draw.clip;
    float minX = float(c.right), minY = float(c.bottom), maxX = float(c.left), maxY = float(c.top);
    auto extend = [&](float x, float y) {
        // Drops the whole point if either coordinate is not finite, since std::min and std::max
        // give unreliable results with NaN.
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    };
    for (int32_t i = 0; i < count; ++i) {
        const Primitive* p = list[i];
        if (!p) continue;
        if (p->kind == PRIMITIVE_BILLBOARD) {
            const float w = p->textureOrigin[0], h = p->textureOrigin[1];
            const float ox = p->textureOrigin[2], oy = p->textureOrigin[3];
            extend(p->screenPoint[0] - ox * w, p->screenPoint[1] - oy * h);
            extend(p->screenPoint[0] + ox * w, p->screenPoint[1] + oy * h);
        } else {
            for (int32_t k = 0; k < p->litCount; ++k) extend(p->screen[k][0], p->screen[k][1]);
        }
    }
    out->left = RoundFloatToInt(minX - 2);
    out->top = RoundFloatToInt(minY - 2);
    out->right = RoundFloatToInt(maxX + 2);
    out->bottom = RoundFloatToInt(maxY + 2);
    return 0;
}

bool Translucent(const Primitive* p) {
    const bool alphaImage = p->image && (p->image->format & IMAGE_FLAG_ALPHA);
    // Any transparency decides the matter before image or colours are looked at. A textured
    // polygon flagged for alpha masking counts as opaque despite an alpha image. An untextured one
    // is translucent if a lit vertex has a non-zero multiply colour, as that lets the background
    // through, so the answer can change once lighting has run.
    if (p->transparency != 0) return true;
    if (p->kind == PRIMITIVE_BILLBOARD || p->kind == PRIMITIVE_PLANE) return alphaImage;
    if (p->kind & PRIMITIVE_TEXTURED) return alphaImage && !(p->material && (p->material->flags & MATERIAL_ALPHA_MASK));
    for (int32_t i = 0; i < p->litCount; ++i)
        if (p->colors[i].multiply & 0xFFFFFF) return true;
    return false;
}

// Farthest first: quicksort by key, descending, pivot the last element; the smaller side recurses.
void SortByKey(Primitive** items, int32_t* keys, int32_t lo, int32_t hi) {
    // Looping on the larger part and recursing into the smaller keeps the recursion depth near
    // log2 of the count, even for input that is already sorted. Equal keys may change order. An
    // empty range, with hi = lo - 1, ends at once.
    while (lo < hi) {
        const int32_t pivot = keys[hi];
        int32_t i = lo;
        for (int32_t j = lo; j < hi; ++j)
            if (keys[j] > pivot) {
                std::swap(keys[i], keys[j]);
                std::swap(items[i], items[j]);
                ++i;
            }
        std::swap(keys[i], keys[hi]);
        std::swap(items[i], items[hi]);
        // The element at i is in its final place and belongs to neither part. Keys and items are
        // swapped together throughout, so a key stays with its primitive.
        if (i - lo < hi - i) {
            SortByKey(items, keys, lo, i - 1);
            lo = i + 1;
        } else {
            SortByKey(items, keys, i + 1, hi);
            hi = i - 1;
        }
    }
}

// Gathers the non-null entries of part at its front, in their order, and sorts them.
void SortPart(Primitive** part, int32_t count, int32_t* keys) {
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
        if (part[i]) part[n++] = part[i];
    // The keys are computed once instead of at every comparison. The caller must provide room for
    // at least count of them.
    for (int32_t i = 0; i < n; ++i) keys[i] = PrimitiveSortKey(part[i]).depth;
    SortByKey(part, keys, 0, n - 1);
}

}  // namespace

PrimitiveKey PrimitiveSortKey(const Primitive* p) {
    if (!p) return PrimitiveKey{0, false};
    int32_t key;
    if (p->kind == PRIMITIVE_PLANE) {
        // As a float this bit pattern is 2^127, so an unbounded plane sorts as farther away than
        // any ordinary centroid depth.
        key = 0x7F000000;
    } else {
        std::memcpy(&key, &p->centroid[2], 4);
        // The bits of floats at or above zero order like integers: 1.0 is 0x3F800000 and 2.0 is
        // 0x40000000. Negative floats order the wrong way round, and flipping the lower 31 bits
        // corrects that, so -2.0 gets a smaller key than -1.0.
        if (key < 0) key ^= 0x7FFFFFFF;
    }
    return PrimitiveKey{key, Translucent(p)};
}

ResultCode SortPrimitives(RenderContext* rc, Primitive** list, int32_t count, uint32_t mode) {
    if (!rc || count < 0 || (count > 0 && !list)) return RESULT_INVALID_PARAMETER;
    if (count > rc->sortCapacity) {
        // The buffer only grows and is kept in the context for later calls. The new block is
        // obtained before the old one is released, so a failure leaves the old buffer and its
        // capacity valid. The old keys are not copied, as each sort writes them anew.
        auto* keys = static_cast<int32_t*>(vraHeapAllocate(rc->heap, size_t(count) * sizeof(int32_t), 0));
        if (!keys) return 1;
        if (rc->sortKeys) vraHeapFree(rc->heap, rc->sortKeys, 0);
        rc->sortKeys = keys;
        rc->sortCapacity = count;
    }
    // Splits the list in place: opaque entries gather at the front, translucent ones at the back,
    // and i ends as the size of the front part. Null entries stay where they are met. For T1, O1,
    // T2, O2 the result is O2, O1, T2, T1, so the order inside a part can change even when it is
    // not sorted afterwards.
    int32_t i = 0, j = count - 1;
    while (i <= j) {
        if (!list[i] || !PrimitiveSortKey(list[i]).translucent) {
            ++i;
        } else if (!list[j] || PrimitiveSortKey(list[j]).translucent) {
            --j;
        } else {
            std::swap(list[i], list[j]);
            ++i;
            --j;
        }
    }
    // Bit 1 of mode requests sorting of the opaque part and bit 0 of the translucent part. Without
    // either, the list is split and nothing more.
    if (mode & 2) SortPart(list, i, rc->sortKeys);
    if (mode & 1) SortPart(list + i, count - i, rc->sortKeys);
    return 0;
}

Primitive* CreatePrimitivePlain(RenderContext* rc, StackHeapHandle heap, const PrimitiveDescriptor* d) {
    return CreatePrimitiveForm(rc, heap, d, false);
}
Primitive* CreatePrimitiveSse(RenderContext* rc, StackHeapHandle heap, const PrimitiveDescriptor* d) {
    return CreatePrimitiveForm(rc, heap, d, true);
}
Primitive* TransformPrimitivePlain(RenderContext* rc, StackHeapHandle heap, Primitive* p) {
    return TransformPrimitiveForm<PlainMath>(rc, heap, p);
}
Primitive* TransformPrimitiveSse(RenderContext* rc, StackHeapHandle heap, Primitive* p) {
    return TransformPrimitiveForm<SseMath>(rc, heap, p);
}
// The context is unused, but it keeps the signature the same for both forms, so either can stand
// behind one function pointer.
ResultCode ApplyPrimitiveColorPlain(RenderContext*, Primitive* p, const ColorPair* pair, int32_t t) {
    return ApplyPrimitiveColorPlainForm(p, pair, t);
}
ResultCode ApplyPrimitiveColorSse(RenderContext*, Primitive* p, const ColorPair* pair, int32_t t) {
    return ApplyPrimitiveColorSseForm(p, pair, t);
}
ResultCode GetPrimitivesBoundsPlain(RenderContext* rc, ImageRect* out, Primitive* const* list, int32_t count) {
    return GetPrimitivesBoundsForm(rc, out, list, count);
}
ResultCode GetPrimitivesBoundsSse(RenderContext* rc, ImageRect* out, Primitive* const* list, int32_t count) {
    return GetPrimitivesBoundsSseForm(rc, out, list, count);
}
ResultCode LightVertexPlain(RenderContext* rc, const Material* m, const float* n, const float* p, ColorPair* pair) {
    return LightVertexForm(rc, m, n, p, pair, false);
}
ResultCode LightVertexSse(RenderContext* rc, const Material* m, const float* n, const float* p, ColorPair* pair) {
    return LightVertexForm(rc, m, n, p, pair, true);
}

ResultCode PrepareShape2D(RenderContext* rc, const ShapeParameters* s) {
    if (!rc) return RESULT_INVALID_PARAMETER;
    // Set before anything can fail, so after an early return a draw call does nothing instead of
    // repeating an earlier shape.
    rc->ops.DrawPrimitive = DrawNothing;
    if (!s) return RESULT_INVALID_PARAMETER;
    // Created on first use and kept in the context, so later shapes skip this step.
    if (!rc->stackHeap) {
        rc->stackHeap = vraStackHeapCreate(16384, 16384, 0);
        if (!rc->stackHeap) return 1;
    }
    StackHeapHandle heap = rc->stackHeap;
    // The material lives in the context and not in the stack heap, because the primitive keeps a
    // pointer to it. It is cleared on each call so that no setting of the previous shape carries
    // over.
    Material& m = rc->shapeMaterial;
    std::memset(&m, 0, sizeof m);
    m.flags = (s->flags & SHAPE_MATERIAL_BITS) | (s->texture ? MATERIAL_TEXTURED : 0);
    m.colors = ColorPair{s->multiplyColor, s->addColor};
    m.texture.image = m.texture.farImage = s->texture;
    m.texture.secondImage = m.texture.farSecondImage = s->secondTexture;
    const uint32_t never = 0x7F000000;  // 2^127: the far images are never chosen
    std::memcpy(&m.texture.distanceThreshold, &never, 4);
    m.word10 = s->word10;
    m.secondFade = s->secondFade;
    m.fade = int32_t(std::min<uint32_t>(s->transparency, 256));

    const ProjectionParameters& proj = rc->projection;
    int32_t count;
    float* positions;
    float* uv = nullptr;
    const ColorPair* colors;
    if (s->flags & SHAPE_POINT_LIST) {
        count = s->pointCount;
        const float* points = s->points;
        float corners[8];
        // Without a usable point list the shape is the whole texture: a 64 by 32 image gives the
        // corners (0,0), (63,0), (63,31), (0,31). With no texture either there is nothing to draw,
        // and that counts as success.
        if (count < 3 || !points) {
            if (!s->texture) {
                vraStackHeapFree(heap);
                return 0;
            }
            const float w = float(s->texture->width - 1), h = float(s->texture->height - 1);
            const float c[8] = {0, 0, w, 0, w, h, 0, h};
            std::memcpy(corners, c, sizeof c);
            points = corners;
            count = 4;
        }
        if (count > PRIMITIVE_MAX_VERTICES) return RESULT_INVALID_PARAMETER;
        positions = static_cast<float*>(vraStackHeapAllocate(heap, size_t(count) * 16));
        uv = static_cast<float*>(vraStackHeapAllocate(heap, size_t(count) * 8));
        if (!positions || !uv) {
            vraStackHeapFree(heap);
            return 1;
        }
        // At a depth equal to the focal length the projection scale f/z is 1, so one unit of the
        // shape covers one pixel.
        float pos[3] = {s->position[0], s->position[1],
                        (s->flags & SHAPE_AT_FOCAL_DEPTH) ? proj.focal : s->position[2]};
        // The 3D coordinates are measured from the projection centre. A screen position of 100
        // with a centre of 320 becomes -220, and projection adds the centre back.
        if (!(s->flags & SHAPE_CENTRE_RELATIVE)) pos[0] -= proj.centreX, pos[1] -= proj.centreY;
        for (int32_t i = 0; i < count; ++i) {
            // The origin is subtracted from the geometry, so that it becomes the point the matrix
            // turns about and the position places. The texture coordinates below keep the original
            // point values, which are texels of the image.
            positions[4 * i] = points[2 * i] - s->originX;
            positions[4 * i + 1] = points[2 * i + 1] - s->originY;
            positions[4 * i + 2] = 0;
            positions[4 * i + 3] = 0;
            uv[2 * i] = points[2 * i];
            uv[2 * i + 1] = points[2 * i + 1];
        }
        // With a matrix the position goes into the transform, and the points are converted in
        // place. Without one a plain shift is enough.
        if (s->matrix) {
            rc->ops.SetTransform(rc, s->matrix, pos, nullptr);
            rc->ops.TransformPoints(rc, positions, positions, count);
        } else {
            for (int32_t i = 0; i < count; ++i)
                for (int k = 0; k < 3; ++k) positions[4 * i + k] += pos[k];
        }
        colors = s->pointColors;
    } else {
        count = s->vertexCount;
        if (count < 3 || !s->vertices) {
            vraStackHeapFree(heap);
            return 0;
        }
        if (count > PRIMITIVE_MAX_VERTICES) return RESULT_INVALID_PARAMETER;
        positions = static_cast<float*>(vraStackHeapAllocate(heap, size_t(count) * 16));
        if (!positions) {
            vraStackHeapFree(heap);
            return 1;
        }
        // Each source vertex takes four floats, of which the fourth is ignored.
        for (int32_t i = 0; i < count; ++i) {
            const float* v = s->vertices + 4 * i;
            positions[4 * i] = v[0];
            positions[4 * i + 1] = v[1];
            positions[4 * i + 2] = (s->flags & SHAPE_AT_FOCAL_DEPTH) ? proj.focal : v[2];
            positions[4 * i + 3] = 0;
            if (!(s->flags & SHAPE_CENTRE_RELATIVE))
                positions[4 * i] -= proj.centreX, positions[4 * i + 1] -= proj.centreY;
        }
        // The cast drops const only to share the variable with the point-list branch. The caller's
        // array is read below and never written.
        if (s->textureCoordinates) uv = const_cast<float*>(s->textureCoordinates);
        colors = s->vertexColors;
    }
    auto* vertices = static_cast<PrimitiveVertex*>(vraStackHeapAllocate(heap, size_t(count) * sizeof(PrimitiveVertex)));
    if (!vertices) {
        vraStackHeapFree(heap);
        return 1;
    }
    for (int32_t i = 0; i < count; ++i) {
        vertices[i].position = positions + 4 * i;
        // No normals are supplied, so creation gives each vertex the normal of the face.
        vertices[i].normal = nullptr;
        vertices[i].uv[0] = uv ? uv[2 * i] : 0.0f;
        vertices[i].uv[1] = uv ? uv[2 * i + 1] : 0.0f;
    }
    PrimitiveDescriptor d{};
    d.kind = s->texture ? PRIMITIVE_TEXTURED : 0;
    d.material = &m;
    d.vertexCount = count;
    d.vertices = vertices;
    Primitive* p = rc->ops.CreatePrimitive(rc, heap, &d);
    if (p) {
        // CreatePolygon sets the transparency for textured polygons only, so it is set here for
        // untextured shapes as well.
        p->transparency = int32_t(std::min<uint32_t>(s->transparency, 256));
        // Has to come before the transform, which interpolates these colours at the near depth and
        // lights them. Afterwards the vertex count may have changed, and the indices would no
        // longer match the caller's array.
        if (colors)
            for (int32_t i = 0; i < std::min(count, p->vertexCount); ++i) p->colors[i] = colors[i];
        p = rc->ops.TransformPrimitive(rc, heap, p);
    }
    ResultCode result = 0;
    if (p) {
        // The flag applies to this one setup call and is reset straight after, so it does not
        // affect other primitives set up in the same context.
        rc->hideDepth = !(s->flags & SHAPE_KEEP_DEPTH);
        result = rc->ops.SetupPrimitive(rc, p);
        rc->hideDepth = false;
    } else {
        // The shape was refused or clipped away entirely. That is no error, so the result stays 0.
        rc->ops.DrawPrimitive = DrawNothing;
    }
    // Releases the positions, vertices and primitive of this shape. The setup must therefore have
    // taken over whatever the later draw call needs, and no pointer into this heap may be used
    // after it.
    vraStackHeapFree(heap);
    return result;
}
