#pragma once
// The span kernels of the renderer. For the current row of the render context's raster state a
// fetch kernel fills the span buffer (six words per pixel pair: the background factors of the even
// and the odd pixel, their colours, their depths), a write kernel tests depth and blends the span
// into the target row, and the edge pass softens both ends of the span. Each kernel has a plain
// form and an SSE form; bilinear filtering exists only in the SSE forms, and the forms differ in
// the depth tolerances of the writes.
#include <cstdint>

#include "graphics/render_context.h"

using SpanKernel = void (*)(RenderContext* rc);

enum class SpanFetchKind {
    Untextured,
    Clamped,
    ClampedAlpha,
    Tiled,
    TiledAlpha,
    TiledSecond,
    ClampedBilinear,  // SSE only
    ClampedAlphaBilinear,
    TiledBilinear,
    TiledAlphaBilinear,
};

enum class SpanWriteKind {
    Opaque,
    Transparency,
    AlphaMask,
    AlphaMaskTransparency,
    Background,
    BackgroundTransparency,
};

// The kernel of a kind in the plain or the SSE form; null for a bilinear fetch in the plain form.
SpanKernel GetSpanFetch(SpanFetchKind kind, bool sse);
SpanKernel GetSpanWrite(SpanWriteKind kind, bool sse);
SpanKernel GetEdgeAntialiasPass(bool sse);
// Per-pixel fog of a plane between fetch and write (the fog density and colour of the raster state).
SpanKernel GetSpanFog(bool sse);

namespace span_kernels {
// Plain and SSE tables, defined in the two sources.
SpanKernel PlainFetch(SpanFetchKind kind);
SpanKernel SseFetch(SpanFetchKind kind);
SpanKernel PlainWrite(SpanWriteKind kind);
SpanKernel SseWrite(SpanWriteKind kind);
// The edge pass of both forms, with the form's blend of one pixel toward a colour by w / 256.
using EdgeBlendFunction = uint32_t (*)(uint32_t target, uint32_t color, int32_t w);
void EdgePass(RenderContext* rc, EdgeBlendFunction blend);
void PlainEdge(RenderContext* rc);
void SseEdge(RenderContext* rc);
void PlainFog(RenderContext* rc);
void SseFog(RenderContext* rc);

// Words of the span buffer for the pixel pair that holds x (x - leftEven even for the first).
inline uint32_t* PairOf(RenderContext* rc, int32_t x) { return rc->spanBuffer + 6 * ((x - rc->raster.leftEven) >> 1); }
// The number of pixel pairs that cover leftEven .. right.
inline int32_t PairCount(const RasterState& st) { return ((st.right - st.leftEven) >> 1) + 1; }
// A texture coordinate brought into a range whose integer conversion is exact; NaN gives the low end.
inline float BoundCoordinate(float v) {
    const float limit = 1073741824.0f;  // 2^30
    return v >= -limit ? (v <= limit ? v : limit) : -limit;
}
inline uint32_t FloatBits(float f) {
    uint32_t u;
    __builtin_memcpy(&u, &f, 4);
    return u;
}
inline float BitsFloat(uint32_t u) {
    float f;
    __builtin_memcpy(&f, &u, 4);
    return f;
}
}  // namespace span_kernels
