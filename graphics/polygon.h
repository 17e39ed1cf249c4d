#pragma once
// Polygon scan conversion into span tables, shared by the polygon fill, the affine blit and the
// software renderer. ScanPolygon (declared with the drawing context) picks its form from the
// processor-feature word at every call; both forms give the same tables.
//
// The rules: the polygon is clipped (rows first, then columns) to the box left..right + 1,
// top..bottom + 1, its vertices are rounded to the nearest integer, and two edge walkers start at
// the top vertex (the first of the topmost ones), one following the vertex order and one going
// against it. Every row from the top vertex's row gets one span between the two walkers: the
// integer parts of their 16.16 positions, cut to the clip columns. An edge to a vertex above the
// current row is skipped (the walker restarts from that vertex), so every row holds exactly one
// span whatever the polygon's shape. The scan ends when every edge has been walked or the clip
// bottom is passed.
#include <cstdint>

#include "graphics/draw_context.h"

// Vertex counts above this draw nothing (the clipped copies take up to seven times the count).
constexpr int32_t POLYGON_MAX_VERTICES = 1 << 16;
// A polygon with a coordinate beyond this magnitude, or one that is not finite, draws nothing.
constexpr float POLYGON_MAX_COORDINATE = 1e30f;

// The two forms behind ScanPolygon: plain arithmetic, and SSE2 with two coordinates per step and
// saturating 16-bit attribute stepping. Attribute channels are the blue, green and red bytes of
// both colours of a vertex; the fourth bytes are not interpolated and come from the vertex where
// the walker's current edge begins.
int32_t ScanPolygonPlain(SpanTable* table, const ImageRect* clip, int32_t count, const float* points,
                         const uint32_t* attributes);
int32_t ScanPolygonSse(SpanTable* table, const ImageRect* clip, int32_t count, const float* points,
                       const uint32_t* attributes);
