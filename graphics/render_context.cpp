/*
 * Creates, attaches and destroys the render context, takes its camera, depth range and lights, and
 * transforms and projects points in a plain and an SSE form. The record lives in a private heap
 * together with its tables, and callers reach the operations through the function table that
 * CreateRenderContext fills. An attach binds the target and projection, allocates the buffers
 * sized by the target's width, frees the light tables and resets camera and environment, so these
 * are to be set after it. The transform survives an attach, being stored both as rows and as
 * columns so that either form can use it.
 */
#include "graphics/render_context.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <new>

#include "graphics/primitive.h"
#include "graphics/rasterize.h"
#include "stdlib/processor.h"

namespace {

constexpr size_t kPrivateHeapSize = 8192;

// Asks for 16 bytes more and rounds the address up: a block at 0x1008 gives 0x1010, one at 0x1000
// stays. The heap must be given back the original address, which is why it is returned through
// block.
void* AllocateAligned16(HeapHandle heap, size_t bytes, void** block) {
    *block = vraHeapAllocate(heap, bytes + 16, HEAP_FLAG_ZERO_FILL);
    if (!*block) return nullptr;
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(*block) + 15) & ~uintptr_t(15));
}

// Clears the caller's pointer as well, so freeing the same block again does nothing.
void FreeBlock(HeapHandle heap, void*& block) {
    if (block) vraHeapFree(heap, block, 0);
    block = nullptr;
}

// The embedded drawing context's Destroy and SetTarget: the render context owns both.
ResultCode EmbeddedNothing(DrawContext*) { return 0; }
ResultCode EmbeddedSetTarget(DrawContext*, ImageInfo*, const ImageRect*, ImageInfo*) { return 0; }
// What the embedded context's executors do before anything was prepared.
ResultCode EmbeddedUnpreparedBlit(DrawContext*) { return -1; }
ResultCode EmbeddedUnpreparedFill(DrawContext*) { return 1; }

DrawContext* GetDrawContextOf(RenderContext* rc) { return rc ? &rc->draw : nullptr; }
uint32_t GetOptionsOf(RenderContext* rc) { return rc ? rc->options : 0; }
ResultCode SetOptionsOf(RenderContext* rc, uint32_t options) {
    if (!rc) return RESULT_INVALID_PARAMETER;
    rc->options = options;
    return 0;
}

void SetIdentity(float m[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = i == j ? 1.0f : 0.0f;
}

// The table pointers point into the blocks, so they and the counts are cleared together with them;
// otherwise lighting could still read freed memory.
void FreeLightTables(RenderContext* rc) {
    FreeBlock(rc->heap, rc->directionalBlock);
    FreeBlock(rc->heap, rc->pointBlock);
    rc->directional = rc->point = nullptr;
    rc->directionalCount = rc->pointCount = 0;
}

// A table of whole groups of four lights, zeroed.
LightGroup* AllocateLightTable(RenderContext* rc, int32_t count, void** block) {
    // Five lights take two groups. The three lanes left over stay zero from the allocation, so
    // their intensity is 0.
    size_t groups = (size_t(count) + 3) / 4;
    return static_cast<LightGroup*>(AllocateAligned16(rc->heap, groups * sizeof(LightGroup), block));
}

// Light 6 goes to group 1, lane 2. The index must lie within the count the table was allocated
// for, as it is not checked here.
void PutLight(LightGroup* table, int32_t index, const float v[3], float intensity, uint32_t color) {
    LightGroup& g = table[index / 4];
    int lane = index % 4;
    g.x[lane] = v[0];
    g.y[lane] = v[1];
    g.z[lane] = v[2];
    g.intensity[lane] = intensity;
    g.color[lane] = color & 0xFFFFFF;
}

bool Finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

// Switches all forms together, so that one context does not mix them. Runs at creation and again
// at each attach, which is when a change of EnabledProcessorType takes effect.
void ChooseRenderForms(RenderContext* rc) {
    const bool sse = (EnabledProcessorType & PROCESSOR_TYPE_SSE) != 0;
    rc->setupSse = sse;
    RenderContextOperations& o = rc->ops;
    o.SetTransform = sse ? SetTransformSse : SetTransformPlain;
    o.TransformPoints = sse ? TransformPointsSse : TransformPointsPlain;
    o.CreatePrimitive = sse ? CreatePrimitiveSse : CreatePrimitivePlain;
    o.TransformPrimitive = sse ? TransformPrimitiveSse : TransformPrimitivePlain;
    o.ApplyPrimitiveColor = sse ? ApplyPrimitiveColorSse : ApplyPrimitiveColorPlain;
    o.GetPrimitivesBounds = sse ? GetPrimitivesBoundsSse : GetPrimitivesBoundsPlain;
    o.LightVertex = sse ? LightVertexSse : LightVertexPlain;
    o.ProjectVertices = sse ? ProjectVerticesSse : ProjectVerticesPlain;
}

RenderContext* CreateRenderContext() {
    HeapHandle library = MakeLibraryHeap();
    if (!library) return nullptr;
    HeapHandle heap = vraHeapCreate(kPrivateHeapSize, kPrivateHeapSize, HEAP_FLAG_NO_LOCK, library);
    if (!heap) return nullptr;
    void* block;
    // The record is placed in the heap it will own, so from here on destroying that heap is the
    // whole clean-up.
    void* place = AllocateAligned16(heap, sizeof(RenderContext), &block);
    if (!place) {
        vraHeapDestroy(heap);
        return nullptr;
    }
    // The empty braces set members without an initialiser of their own to zero, so the block
    // pointers start as null and can be passed to FreeBlock at the first attach.
    RenderContext* rc = new (place) RenderContext{};
    rc->heap = heap;
    rc->block = block;

    RenderContextOperations& o = rc->ops;
    o.Destroy = DestroyRenderContext;
    o.Attach = AttachRenderContext;
    o.GetDrawContext = GetDrawContextOf;
    o.GetOptions = GetOptionsOf;
    o.SetOptions = SetOptionsOf;
    o.SetDepthRange = SetRenderDepthRange;
    o.SetCamera = SetRenderCamera;
    o.SetLights = SetRenderLights;
    o.SortPrimitives = SortPrimitives;
    o.SetupPrimitive = SetupPrimitive;
    o.PrepareShape2D = PrepareShape2D;
    o.DrawPrimitive = DrawUnprepared;
    ChooseRenderForms(rc);

    // The embedded context has the usual table except for Destroy and SetTarget, which do nothing
    // here: code that holds only the draw context can neither free it nor change its target.
    DrawContextOperations& d = rc->draw.ops;
    d.Destroy = EmbeddedNothing;
    d.SetTarget = EmbeddedSetTarget;
    d.GetTarget = GetDrawTarget;
    d.PrepareBlit = PrepareBlit;
    d.ExecuteBlit = EmbeddedUnpreparedBlit;
    d.reserved = nullptr;
    d.PrepareLine = PrepareLine;
    d.PrepareRectangle = PrepareRectangle;
    d.PrepareEllipse = PrepareEllipse;
    d.PreparePolygon = PreparePolygon;
    d.ExecuteFill = EmbeddedUnpreparedFill;
    // Sharing the private heap means that whatever the draw context allocates there goes away with
    // the render context.
    rc->draw.heap = heap;
    rc->draw.spans = SpanTable{1, 0, 0, nullptr};

    SetIdentity(rc->matrix);
    SetIdentity(rc->camera);
    float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // Goes through the operation, so ChooseRenderForms must have run before. Unlike SetIdentity it
    // also fills the columns, which the SSE form reads.
    rc->ops.SetTransform(rc, identity, nullptr, nullptr);
    rc->nearDepth = 1.0f;
    rc->farDepth = 4294967296.0f;
    return rc;
}

ResultCode DestroyRenderContext(RenderContext* rc) {
    if (!rc) return 0;
    // The stack heap's handle is stored in the record, so it is destroyed before the heap that
    // holds the record.
    if (rc->stackHeap) vraStackHeapDestroy(rc->stackHeap);
    // The record and every table live in the private heap.
    vraHeapDestroy(rc->heap);
    return 0;
}

ResultCode AttachRenderContext(RenderContext* rc, ImageInfo* target, const ImageRect* clip, ImageInfo* depth,
                               const ProjectionParameters* projection) {
    if (!rc) return RESULT_INVALID_PARAMETER;
    // Everything tied to the former target is dropped before the new one is examined, so after a
    // failed attach no old draw operation, light table or row buffer can be used.
    rc->ops.DrawPrimitive = DrawUnprepared;
    FreeLightTables(rc);
    FreeBlock(rc->heap, rc->depthScratchBlock);
    FreeBlock(rc->heap, rc->spanBufferBlock);
    rc->depthScratch = rc->spanBuffer = nullptr;
    rc->spanBufferWords = 0;
    ChooseRenderForms(rc);
    SetIdentity(rc->camera);
    std::memset(&rc->environment, 0, sizeof rc->environment);

    ResultCode r = SetDrawTarget(&rc->draw, target, clip, depth);
    if (r) return r;
    // The target is already set at this point, so a refused projection has to take it back.
    if (!projection || !std::isfinite(projection->centreX) || !std::isfinite(projection->centreY) ||
        !std::isfinite(projection->focal)) {
        SetDrawTarget(&rc->draw, nullptr, nullptr, nullptr);
        return RESULT_INVALID_PARAMETER;
    }
    rc->projection = *projection;

    // The depth scratch holds one word per pixel of a row and the span buffer three, each with
    // spare words: a width of 640 gives 656 and 1968 words.
    const size_t width = size_t(target->width);
    rc->depthScratch =
        static_cast<uint32_t*>(AllocateAligned16(rc->heap, (width + 16) * sizeof(uint32_t), &rc->depthScratchBlock));
    rc->spanBuffer =
        static_cast<uint32_t*>(AllocateAligned16(rc->heap, (width * 3 + 48) * sizeof(uint32_t), &rc->spanBufferBlock));
    // Both buffers or neither: if one is missing, the other is freed and the target cleared. The
    // word count is set only after success and otherwise stays 0.
    if (!rc->depthScratch || !rc->spanBuffer) {
        FreeBlock(rc->heap, rc->depthScratchBlock);
        FreeBlock(rc->heap, rc->spanBufferBlock);
        rc->depthScratch = rc->spanBuffer = nullptr;
        SetDrawTarget(&rc->draw, nullptr, nullptr, nullptr);
        return 1;
    }
    rc->spanBufferWords = int32_t(width * 3 + 48);
    return 0;
}

// Only NaN is refused, and then the former range stays. Infinite values and a near depth beyond
// the far one are accepted.
ResultCode SetRenderDepthRange(RenderContext* rc, float nearDepth, float farDepth) {
    if (!rc || std::isnan(nearDepth) || std::isnan(farDepth)) return RESULT_INVALID_PARAMETER;
    rc->nearDepth = nearDepth;
    rc->farDepth = farDepth;
    return 0;
}

// The environment is replaced before the rotation is looked at, so it changes even when the
// rotation is refused; the camera matrix then keeps its former value.
ResultCode SetRenderCamera(RenderContext* rc, const float* rotation, const EnvironmentTexture* environment) {
    if (!rc) return RESULT_INVALID_PARAMETER;
    if (environment)
        rc->environment = *environment;
    else
        std::memset(&rc->environment, 0, sizeof rc->environment);
    if (!rotation) {
        SetIdentity(rc->camera);
        return 0;
    }
    // Rows of four floats, the first three used; the inverse is the adjugate over the determinant.
    double m[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = rotation[i * 4 + j];
    double c[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Taking the indices cyclically builds the sign into the cofactor: for (0, 1) it is
            // m12 * m20 - m10 * m22, already the negated minor.
            int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            c[i][j] = m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1];  // cofactor of (i, j)
        }
    double det = m[0][0] * c[0][0] + m[0][1] * c[0][1] + m[0][2] * c[0][2];
    if (!std::isfinite(det) || det == 0) return RESULT_INVALID_PARAMETER;
    // The swapped indices c[j][i] make the adjugate from the cofactors. For a pure rotation the
    // result is its transpose.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rc->camera[i][j] = float(c[j][i] / det);
    return 0;
}

// Works in two passes: the first sums ambient light, takes the fog and counts the usable lights,
// the second fills tables of exactly that size. The former lights are gone even when an allocation
// fails.
ResultCode SetRenderLights(RenderContext* rc, uint32_t, int32_t count, const LightRecord* lights) {
    if (!rc || count < 0 || (count > 0 && !lights)) return RESULT_INVALID_PARAMETER;
    rc->ambient[0] = rc->ambient[1] = rc->ambient[2] = 0;
    rc->fogFactor = 0;
    FreeLightTables(rc);
    int32_t directional = 0, point = 0;
    for (int32_t i = 0; i < count; ++i) {
        const LightRecord& l = lights[i];
        switch (l.kind) {
            case LIGHT_FOG:
                rc->fogColor = l.color & 0xFFFFFF;
                // A value of 512 gives a factor of 0.5. A value of 0 gives infinity, which the
                // next line turns into 0, the same as no fog. With several fog records the last
                // one counts.
                rc->fogFactor = 256.0f / l.value;
                if (!std::isfinite(rc->fogFactor)) rc->fogFactor = 0;
                break;
            case LIGHT_AMBIENT:
                // Ambient records add up without a limit here: two of 0x808080 give 256 in each
                // channel.
                rc->ambient[0] += int32_t((l.color >> 16) & 0xFF);
                rc->ambient[1] += int32_t((l.color >> 8) & 0xFF);
                rc->ambient[2] += int32_t(l.color & 0xFF);
                break;
            case LIGHT_DIRECTIONAL:
                if (Finite3(l.vector)) ++directional;
                break;
            case LIGHT_POINT:
                if (Finite3(l.vector)) ++point;
                break;
            default:
                break;
        }
    }
    if (directional) {
        rc->directional = AllocateLightTable(rc, directional, &rc->directionalBlock);
        if (!rc->directional) return 1;
    }
    if (point) {
        rc->point = AllocateLightTable(rc, point, &rc->pointBlock);
        if (!rc->point) {
            FreeLightTables(rc);
            return 1;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        const LightRecord& l = lights[i];
        // This test must accept the same lights as the count above, or PutLight would write past
        // the end of a table.
        if ((l.kind != LIGHT_DIRECTIONAL && l.kind != LIGHT_POINT) || !Finite3(l.vector)) continue;
        if (l.kind == LIGHT_DIRECTIONAL) {
            // Directions are stored at unit length: (3, 0, 4) becomes (0.6, 0, 0.8). A zero vector
            // stays zero instead of being divided by 0. Point lights keep their vector as given.
            float len2 = l.vector[0] * l.vector[0] + l.vector[1] * l.vector[1] + l.vector[2] * l.vector[2];
            float k = len2 > 0 ? 1.0f / std::sqrt(len2) : 0.0f;
            float v[3] = {l.vector[0] * k, l.vector[1] * k, l.vector[2] * k};
            PutLight(rc->directional, rc->directionalCount++, v, l.value, l.color);
        } else {
            PutLight(rc->point, rc->pointCount++, l.vector, l.value, l.color);
        }
    }
    return 0;
}

// Plain forms.

namespace {

// Stores the transform in rows for the plain form and in columns for the SSE form, so that a form
// chosen at a later attach finds it.
ResultCode StoreTransform(RenderContext* rc, const float* matrix, const float* translation, const float* scale) {
    if (!rc || !matrix) return RESULT_INVALID_PARAMETER;
    for (int i = 0; i < 3; ++i) {
        // Input rows are four floats apart and the fourth is ignored. The scale multiplies column
        // j, so it acts on the point before the rotation and leaves the translation alone.
        for (int j = 0; j < 3; ++j) rc->matrix[i][j] = matrix[i * 4 + j] * (scale ? scale[j] : 1.0f);
        rc->translation[i] = translation ? translation[i] : 0.0f;
    }
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) rc->columns[j][i] = rc->matrix[i][j];
        rc->columns[j][3] = 0;
        rc->columns[3][j] = rc->translation[j];
    }
    rc->columns[3][3] = 0;
    return 0;
}

}  // namespace

ResultCode SetTransformPlain(RenderContext* rc, const float* matrix, const float* translation, const float* scale) {
    return StoreTransform(rc, matrix, translation, scale);
}

// Points are four floats apart, and the fourth float is neither read nor written. Each point is
// read before its result is stored, so output may be the same array as input.
ResultCode TransformPointsPlain(RenderContext* rc, float* output, const float* input, int32_t count) {
    if (!rc || count < 0 || (count > 0 && (!output || !input))) return RESULT_INVALID_PARAMETER;
    const float(*m)[3] = rc->matrix;
    const float* t = rc->translation;
    for (int32_t i = 0; i < count; ++i) {
        const float x = input[4 * i], y = input[4 * i + 1], z = input[4 * i + 2];
        float* o = output + 4 * i;
        for (int r = 0; r < 3; ++r) o[r] = m[r][0] * x + m[r][1] * y + m[r][2] * z + t[r];
    }
    return 0;
}

// Reads four floats and writes two per vertex: x 2, z 4, focal 500 and centre x 320 give 2 * 500 /
// 4 + 320 = 570. The caller must see to it that z is not 0, as it is not tested here.
ResultCode ProjectVerticesPlain(RenderContext* rc, float* output, const float* input, int32_t count) {
    if (!rc || count < 0 || (count > 0 && (!output || !input))) return RESULT_INVALID_PARAMETER;
    const ProjectionParameters& p = rc->projection;
    for (int32_t i = 0; i < count; ++i) {
        const float* v = input + 4 * i;
        output[2 * i] = v[0] * p.focal / v[2] + p.centreX;
        output[2 * i + 1] = v[1] * p.focal / v[2] + p.centreY;
    }
    return 0;
}

// SSE forms: the same arithmetic in the same order, four lanes (a point, or two projections) a step.

// Rows scaled four lanes at a time and turned into columns in registers; the stored floats are
// the plain form's (each is one product, or a copy).
ResultCode SetTransformSse(RenderContext* rc, const float* matrix, const float* translation, const float* scale) {
    if (!rc || !matrix) return RESULT_INVALID_PARAMETER;
    const __m128 s = scale ? _mm_setr_ps(scale[0], scale[1], scale[2], 0.0f) : _mm_setr_ps(1.0f, 1.0f, 1.0f, 0.0f);
    // Each load takes four floats, so the matrix must have all twelve, although the fourth of each
    // row does not reach the result.
    __m128 r0 = _mm_mul_ps(_mm_loadu_ps(matrix), s), r1 = _mm_mul_ps(_mm_loadu_ps(matrix + 4), s);
    __m128 r2 = _mm_mul_ps(_mm_loadu_ps(matrix + 8), s);
    __m128 t = translation ? _mm_setr_ps(translation[0], translation[1], translation[2], 0.0f) : _mm_setzero_ps();
    alignas(16) float rows[3][4];
    _mm_store_ps(rows[0], r0);
    _mm_store_ps(rows[1], r1);
    _mm_store_ps(rows[2], r2);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) rc->matrix[i][j] = rows[i][j];
    }
    alignas(16) float tr[4];
    _mm_store_ps(tr, t);
    for (int i = 0; i < 3; ++i) rc->translation[i] = tr[i];
    // The fourth lane of the rows is 0 x scale: cleared, and a zero fourth row, so that the
    // transposed columns hold 0 in their fourth lane.
    const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    // A product with 0 is not always +0: a negative fourth float gives -0, an infinite one NaN.
    // The mask clears the lane whatever it held.
    r0 = _mm_and_ps(r0, keep);
    r1 = _mm_and_ps(r1, keep);
    r2 = _mm_and_ps(r2, keep);
    __m128 r3 = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    // These stores need 16-byte aligned columns, which is why the record is placed by
    // AllocateAligned16.
    _mm_store_ps(rc->columns[0], r0);
    _mm_store_ps(rc->columns[1], r1);
    _mm_store_ps(rc->columns[2], r2);
    _mm_store_ps(rc->columns[3], t);
    return 0;
}

// Adds x, y and z times their columns and then the translation, in the order the plain form uses
// for each row, so that the rounding steps match.
ResultCode TransformPointsSse(RenderContext* rc, float* output, const float* input, int32_t count) {
    if (!rc || count < 0 || (count > 0 && (!output || !input))) return RESULT_INVALID_PARAMETER;
    const __m128 c0 = _mm_load_ps(rc->columns[0]), c1 = _mm_load_ps(rc->columns[1]);
    const __m128 c2 = _mm_load_ps(rc->columns[2]), t = _mm_load_ps(rc->columns[3]);
    for (int32_t i = 0; i < count; ++i) {
        const float* v = input + 4 * i;
        __m128 r = _mm_add_ps(_mm_mul_ps(c0, _mm_set1_ps(v[0])), _mm_mul_ps(c1, _mm_set1_ps(v[1])));
        r = _mm_add_ps(_mm_add_ps(r, _mm_mul_ps(c2, _mm_set1_ps(v[2]))), t);
        // The fourth float of the output is left as it was.
        float out[4];
        _mm_storeu_ps(out, r);
        std::memcpy(output + 4 * i, out, 3 * sizeof(float));
    }
    return 0;
}

ResultCode ProjectVerticesSse(RenderContext* rc, float* output, const float* input, int32_t count) {
    if (!rc || count < 0 || (count > 0 && (!output || !input))) return RESULT_INVALID_PARAMETER;
    const ProjectionParameters& p = rc->projection;
    const __m128 focal = _mm_set1_ps(p.focal), centre = _mm_setr_ps(p.centreX, p.centreY, p.centreX, p.centreY);
    int32_t i = 0;
    // Each step takes two vertices from eight floats and writes two pairs; with a count of 5 the
    // loop handles 0 to 3 and leaves vertex 4 to the code below.
    for (; i + 2 <= count; i += 2) {
        const float* v = input + 4 * i;
        __m128 xy = _mm_setr_ps(v[0], v[1], v[4], v[5]);
        __m128 z = _mm_setr_ps(v[2], v[2], v[6], v[6]);
        _mm_storeu_ps(output + 2 * i, _mm_add_ps(_mm_div_ps(_mm_mul_ps(xy, focal), z), centre));
    }
    if (i < count) {
        const float* v = input + 4 * i;
        __m128 xy = _mm_setr_ps(v[0], v[1], 0, 0);
        // The unused lanes divide 0 by 1 rather than by 0. The result goes through a local array
        // because a full store would write two floats past the end of the output.
        __m128 z = _mm_setr_ps(v[2], v[2], 1, 1);
        float out[4];
        _mm_storeu_ps(out, _mm_add_ps(_mm_div_ps(_mm_mul_ps(xy, focal), z), centre));
        output[2 * i] = out[0];
        output[2 * i + 1] = out[1];
    }
    return 0;
}
