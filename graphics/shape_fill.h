#pragma once
// The fill half of the drawing context: lines, rectangles, ellipses and polygons become a span
// table clipped to the context's clip rectangle (the Prepare operations, declared with the
// context), and ExecuteFill fills the spans with one colour, solid or blended. The producers and
// the row kernels are plain functions here so that the renderer, the tests and the benchmarks can
// use them without a context.
#include <cstdint>

#include "codec/image_info.h"
#include "graphics/draw_context.h"

// Fill flags.
constexpr uint32_t FILL_BLEND = 0x01;  // blend the colour (24- and 32-bit targets), else write it

// Span producers. Each writes left and right of entries[y] for the rows it covers inside clip
// (inclusive; rows are also cut to the table's rows and columns to 0..IMAGE_MAX_SIDE - 1), sets
// firstRow and lastRow, and returns true when at least one row was produced (else the table holds
// nothing: firstRow > lastRow). All coordinate arithmetic is 64-bit (128-bit products), so any
// int32 input is safe.
//
// A line: the end points ordered top first; an end outside the clip rows moves along the line to
// the clip edge (x rounded to nearest). Row by row a running x advances by (x1 - x0) / rows,
// rounded to nearest; a row's span runs from the previous x + 1 to the new x moving right, from
// the new x to the previous x - 1 moving left, just the new x when they are equal, so that rows
// join without gaps. Spans are cut to the clip columns; one wholly outside ends the line once a
// span has been recorded.
bool ScanLine(SpanTable* table, const ImageRect& clip, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// The rectangle with its edges put in order (null: nothing), cut to clip; every row the same span.
bool ScanRectangle(SpanTable* table, const ImageRect& clip, const ImageRect* rect);
// Rows cy - |ry| .. cy + |ry|; on row y the half width is the nearest integer to
// sqrt(ry^2 - dy^2) * |rx / ry|, dy = y - cy moved half a pixel towards the centre (not on the
// centre row; a flat ellipse, ry = 0, is |rx| wide on each side). Null centre or radii: nothing.
bool ScanEllipse(SpanTable* table, const ImageRect& clip, const ImagePoint* centre, const ImagePoint* radii);

// Fill kernels over the rows firstRow..lastRow of a span table, on a view whose rows hold the
// table's columns. Solid kernels write the colour's low bytes (8, 16, 24 or 32 bits of it). Blend
// kernels scale the colour by the opacity o = clamp(256 - transparency, 0, 256), c' = (c * o) >> 8
// per byte, k = 256 - c'.alpha, and make every colour byte sat(((d * k) >> 8) + c'); on a 32-bit
// view whose format has IMAGE_FLAG_ALPHA the alpha byte becomes 255 - (((255 - a) * k) >> 8),
// otherwise it stays.
using SpanFillKernel = void (*)(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t transparency);
void SolidFill8(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t transparency);
void SolidFill16(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t transparency);
void SolidFill24(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t transparency);
void SolidFill32Plain(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t transparency);
// A leading word to 8-byte alignment, 8-byte non-temporal stores, the rest, a store fence.
void SolidFill32Sse(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t transparency);
void BlendFill24Plain(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t transparency);
void BlendFill32Plain(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t transparency);
// Four pixels per step in 16-bit lanes; the same results as the plain form.
void BlendFill32Mmx(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t transparency);

// The kernel for a depth under a processor-feature word: the SSE solid fill for 32 bits with
// PROCESSOR_TYPE_SSE, the MMX blend fill for 32 bits with PROCESSOR_TYPE_MMX. Null for depths
// without a kernel (solid: other than 8, 16, 24, 32; blend: other than 24, 32).
SpanFillKernel SelectSolidFill(uint32_t bitsPerPixel, uint32_t features);
SpanFillKernel SelectBlendFill(uint32_t bitsPerPixel, uint32_t features);
