#pragma once
// The primitive pipeline of the render context: primitive records from descriptors, near-plane
// clipping, vertex lighting, projection, colour application, bounds, sorting, and PrepareShape2D,
// which builds a polygon from a sprite's request and runs the whole pipeline on it. The plain and
// SSE forms follow the same steps; they differ in the rejection thresholds of CreatePrimitive.
#include <cstdint>

#include "graphics/render_context.h"

Primitive* CreatePrimitivePlain(RenderContext* rc, StackHeapHandle heap, const PrimitiveDescriptor* descriptor);
Primitive* CreatePrimitiveSse(RenderContext* rc, StackHeapHandle heap, const PrimitiveDescriptor* descriptor);
Primitive* TransformPrimitivePlain(RenderContext* rc, StackHeapHandle heap, Primitive* primitive);
Primitive* TransformPrimitiveSse(RenderContext* rc, StackHeapHandle heap, Primitive* primitive);
ResultCode ApplyPrimitiveColorPlain(RenderContext* rc, Primitive* primitive, const ColorPair* pair,
                                    int32_t transparency);
ResultCode ApplyPrimitiveColorSse(RenderContext* rc, Primitive* primitive, const ColorPair* pair, int32_t transparency);
ResultCode GetPrimitivesBoundsPlain(RenderContext* rc, ImageRect* output, Primitive* const* primitives, int32_t count);
ResultCode GetPrimitivesBoundsSse(RenderContext* rc, ImageRect* output, Primitive* const* primitives, int32_t count);
ResultCode LightVertexPlain(RenderContext* rc, const Material* material, const float* normal, const float* position,
                            ColorPair* pair);
ResultCode LightVertexSse(RenderContext* rc, const Material* material, const float* normal, const float* position,
                          ColorPair* pair);

// Sort key of a primitive: the centroid's z as a sortable integer (planes farthest), and whether
// the primitive lets the background show through.
struct PrimitiveKey {
    int32_t depth;
    bool translucent;
};
PrimitiveKey PrimitiveSortKey(const Primitive* primitive);
// Opaque primitives first, translucent after; mode bit 2 sorts the opaque part and bit 1 the
// translucent part, farthest first. Null entries are allowed.
ResultCode SortPrimitives(RenderContext* rc, Primitive** primitives, int32_t count, uint32_t mode);

// 0 when the caller is to call DrawPrimitive (a rejected or invisible shape installs the draw
// operation that draws nothing), else a result code.
ResultCode PrepareShape2D(RenderContext* rc, const ShapeParameters* shape);

// The largest vertex count a polygon descriptor may have.
constexpr int32_t PRIMITIVE_MAX_VERTICES = 1 << 15;
