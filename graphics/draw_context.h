#pragma once
// The 2D drawing context: bound to one target image, a clip rectangle and an optional 32-bit
// depth image. A caller fills a request (BlitParameters, or a shape), calls the matching prepare
// operation and, when it returned 0, the matching execute operation. Preparation clips the request,
// builds the per-request tables and installs the kernels that execution runs: one specialised
// kernel, or the three-stage pipeline fetcher (source row into the 32-bit line buffer), filter
// (changes the line buffer) and store (blends the line buffer into the target row).
#include <cstdint>

#include "codec/image_info.h"
#include "graphics/image_buffer.h"
#include "stdlib/heap.h"
#include "stdlib/result_code.h"

// Blit flags.
constexpr uint32_t BLIT_ALPHA = 0x01;       // blend by the source's premultiplied alpha
constexpr uint32_t BLIT_COLORIZE = 0x02;    // an 8-bit source is an intensity between colour A and colour B
constexpr uint32_t BLIT_DEPTH_TEST = 0x04;  // test and write the attached depth image
constexpr uint32_t BLIT_AFFINE = 0x08;      // map through the matrix

// Filter codes (flags & BLIT_FILTER_MASK); any other nonzero code installs no filter.
constexpr uint32_t BLIT_FILTER_MASK = 0x00FF0000;
constexpr uint32_t BLIT_FILTER_ADD_COLOR = 0x00800000;    // add the filter colour weighted by each pixel's alpha
constexpr uint32_t BLIT_FILTER_MODULATE = 0x00820000;     // multiply each byte by the filter colour's byte
constexpr uint32_t BLIT_FILTER_PREMULTIPLY = 0x00880000;  // multiply the colour by the pixel's alpha

// Blend operators (flags & BLIT_OP_MASK), 32-bit targets only; any other nonzero operator is refused.
constexpr uint32_t BLIT_OP_MASK = 0xFF000000;
constexpr uint32_t BLIT_OP_ADD = 0x80000000;
constexpr uint32_t BLIT_OP_SUBTRACT = 0x81000000;
constexpr uint32_t BLIT_OP_MULTIPLY = 0x82000000;
constexpr uint32_t BLIT_OP_DIVIDE = 0x83000000;
constexpr uint32_t BLIT_OP_CROSSFADE = 0x88000000;

// Transparency runs from 0 (opaque) to 255; this or more draws nothing.
constexpr uint32_t BLIT_TRANSPARENCY_INVISIBLE = 256;

struct ImagePoint {
    int32_t x;
    int32_t y;
};

// A blit request. A source pixel at (sx, sy), counted from the source rectangle's top-left,
// lands at x + sx*m00 + sy*m10, y + sx*m01 + sy*m11 of the target.
struct BlitParameters {
    uint32_t flags;               // BLIT_* flags | filter code | blend operator
    int32_t x;                    // target position of the source rectangle's top-left corner
    int32_t y;                    // (with a matrix: of the source origin)
    const ImageInfo* source;      // the image to draw
    const ImageRect* sourceRect;  // inclusive part of the source, or null for all of it
    uint32_t colorA;              // colourise colour at source value 0 (blue, green, red)
    uint32_t colorB;              // colourise colour at source value 255
    uint32_t transparency;        // 0 opaque .. 255; 256 or more draws nothing
    uint32_t depthValue;          // compared with and written to the depth image
    const float* matrix;          // m00, m01, m10, m11, or null
    uint32_t filterColor;         // colour the filters use (blue, green, red, fourth byte)
};

// One row of a span table: the covered columns of a target row and, for the renderer, the
// fractions of the edges and the vertex attributes (two 32-bit colours) at both ends.
struct SpanEntry {
    int32_t left;           // first covered column
    int32_t leftFraction;   // 0..0xFFFF: 16-bit fraction of the left edge's 16.16 position
    int32_t right;          // last covered column (inclusive), never below left
    int32_t rightFraction;  // 0..0xFFFF
    uint32_t leftAttributes[2];
    uint32_t rightAttributes[2];
};
static_assert(sizeof(SpanEntry) == 32);

// Spans of rows firstRow..lastRow. The entry array has one entry per target row and is indexed by
// the row itself (entries[y] for y in firstRow..lastRow); every written entry lies inside the clip
// rectangle. firstRow > lastRow means the table holds nothing.
struct SpanTable {
    int32_t firstRow;
    int32_t lastRow;
    int32_t rowCount;  // entries allocated: the target's height
    SpanEntry* entries;
};

// What GetTarget reports.
struct DrawTarget {
    ImageInfo* target;
    ImageRect clip;  // inclusive
    ImageInfo* depth;
};

struct DrawContext;

// Kernel slots of the three-stage pipeline. A fetcher writes count premultiplied 32-bit pixels
// (blue, green, red, alpha) into line from the source row (affine fetchers sample through the
// context's accumulators and row table instead); a filter changes them in place; a store combines
// them with count target pixels at target (and count 32-bit depth entries at depth, or null).
using BlitFetcher = void (*)(DrawContext* ctx, uint32_t* line, const uint8_t* source, int32_t count);
using BlitFilter = void (*)(DrawContext* ctx, uint32_t* line, int32_t count);
using BlitStore = void (*)(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t* depth, int32_t count);

// The operation table; every operation takes the context first. ExecuteBlit and ExecuteFill change
// with each preparation.
struct DrawContextOperations {
    ResultCode (*Destroy)(DrawContext* ctx);
    ResultCode (*SetTarget)(DrawContext* ctx, ImageInfo* target, const ImageRect* clip, ImageInfo* depth);
    ResultCode (*GetTarget)(DrawContext* ctx, DrawTarget* out);
    ResultCode (*PrepareBlit)(DrawContext* ctx, const BlitParameters* p);
    ResultCode (*ExecuteBlit)(DrawContext* ctx);
    void* reserved;
    ResultCode (*PrepareLine)(DrawContext* ctx, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color,
                              uint32_t transparency, uint32_t flags);
    ResultCode (*PrepareRectangle)(DrawContext* ctx, const ImageRect* rect, uint32_t color, uint32_t transparency,
                                   uint32_t flags);
    ResultCode (*PrepareEllipse)(DrawContext* ctx, const ImagePoint* centre, const ImagePoint* radii, uint32_t color,
                                 uint32_t transparency, uint32_t flags);
    ResultCode (*PreparePolygon)(DrawContext* ctx, const ImagePoint* points, int32_t count, uint32_t color,
                                 uint32_t transparency, uint32_t flags);
    ResultCode (*ExecuteFill)(DrawContext* ctx);
};

struct alignas(16) DrawContext {
    DrawContextOperations ops;

    // Pipeline slots.
    BlitFetcher fetcher;
    BlitFilter filter;
    BlitStore store;

    // Per-request tables.
    alignas(16) uint32_t colorTable[256];  // colourise colours, premultiplied
    uint8_t toneTable[256];                // tone[i] = (i * (256 - T)) >> 8
    uint8_t complementToneTable[256];      // 255 - tone[i]
    uint8_t secondToneTable[256];

    // Affine state, 16.16 fixed point: the source-coordinate accumulators, their values at the
    // start of the current row, and the inverse matrix.
    int32_t u;
    int32_t v;
    int32_t rowU;
    int32_t rowV;
    int32_t i00;
    int32_t i01;
    int32_t i10;
    int32_t i11;

    uint32_t filterColor;

    HeapHandle heap;  // private heap: the record and every table live in it

    ImageInfo* target;
    ImageRect clip;  // inclusive, inside the target
    ImageInfo* depth;

    SpanTable spans;            // owned; one entry per target row
    uint8_t** sourceRows;       // row addresses of the source view (borrowed or owned)
    uint8_t** ownedSourceRows;  // the owned table, or null
    int32_t ownedSourceRowCount;

    uint32_t flags;  // effective flags of the prepared blit

    ImageInfo destinationView;
    ImageInfo depthView;
    ImageInfo sourceView;

    uint32_t transparency;       // of the prepared blit; the filters apply it when one is installed
    uint32_t storeTransparency;  // what the stores apply: 0 when a filter has applied it already
    uint32_t depthValue;
    int32_t row;  // row-loop state: the row being drawn

    uint32_t* lineBuffer;  // one pixel per target column (and a 16-byte tail), 16-byte aligned
    int32_t lineBufferLength;
    void* lineBufferBlock;  // the heap block the line buffer was aligned in

    // The source palette as the prepared kernel reads it: 256 entries, those beyond the source's
    // palette 0 (opaque entries and a transparent key for the fetchers, scaled for the blends).
    alignas(16) uint32_t paletteTable[256];

    // Values of the prepared fill.
    uint32_t fillColor;
    uint32_t fillTransparency;
    uint32_t fillFlags;  // bit 0: blend

    // What colorTable holds: the builder and the colours and transparency it was built from, so
    // that blits of one colour in a row build it once. A null builder: nothing reusable. The
    // table before it is kept beside it, for text drawn in two colours (a shadow, then the
    // letters) glyph after glyph.
    struct ColorTableKey {
        void (*builder)(DrawContext* ctx, uint32_t colorA, uint32_t colorB, uint32_t transparency);
        uint32_t colorA;
        uint32_t colorB;
        uint32_t transparency;
    };
    ColorTableKey colorTableKey;
    ColorTableKey previousColorTableKey;
    alignas(16) uint32_t previousColorTable[256];
};

// A new context in a private heap (8192 bytes, child of the library heap, no lock), or null when
// the heap cannot be made. Bind it with SetTarget before preparing anything.
DrawContext* CreateDrawContext();

// The operations of the table. Each free function is the table's entry itself, except ExecuteBlit
// and ExecuteFill, which call the context's current entry.
ResultCode DestroyDrawContext(DrawContext* ctx);
// Rebinds the context. The clip rectangle (inclusive, null for the whole target) is put in order
// and clamped into the target. 1 when the target is missing or empty, when a depth image is given
// that is not 32 bits or not of the target's size, or when the tables cannot be allocated; the
// context then has no target and refuses every preparation until a valid SetTarget.
ResultCode SetDrawTarget(DrawContext* ctx, ImageInfo* target, const ImageRect* clip, ImageInfo* depth);
ResultCode GetDrawTarget(DrawContext* ctx, DrawTarget* out);
// 0 when prepared (possibly to draw nothing: a request that clips away, transparency 256 or more,
// a singular matrix), 1 when refused.
ResultCode PrepareBlit(DrawContext* ctx, const BlitParameters* p);
// 0 after drawing; -1 when nothing was prepared since the last PrepareBlit began.
ResultCode ExecuteBlit(DrawContext* ctx);

// The shape fills, defined with the scan conversion in the shape-fill sources. Each first sets
// ops.ExecuteFill to an operation that draws nothing and returns 0; a new context starts with one
// that returns 1 (nothing prepared since the context was made).
ResultCode PrepareLine(DrawContext* ctx, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color,
                       uint32_t transparency, uint32_t flags);
ResultCode PrepareRectangle(DrawContext* ctx, const ImageRect* rect, uint32_t color, uint32_t transparency,
                            uint32_t flags);
ResultCode PrepareEllipse(DrawContext* ctx, const ImagePoint* centre, const ImagePoint* radii, uint32_t color,
                          uint32_t transparency, uint32_t flags);
ResultCode PreparePolygon(DrawContext* ctx, const ImagePoint* points, int32_t count, uint32_t color,
                          uint32_t transparency, uint32_t flags);
ResultCode ExecuteFill(DrawContext* ctx);
// Scan-converts a polygon (count float x, y pairs; attributes: 8 bytes per vertex or null) clipped
// to the inclusive clip rectangle into table. Nonzero when the table holds at least one row.
int32_t ScanPolygon(SpanTable* table, const ImageRect* clip, int32_t count, const float* points,
                    const uint32_t* attributes);

// A clipped blit: the part of the source (x, y counted in the source, width, height) to draw.
struct BlitRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// Clips a blit whose source top-left goes to point (null: 0, 0): srcRect is inclusive or null
// (then size gives the whole source); the part is cut to the source size when one is given and
// to clip (inclusive target rectangle, or null). out, or null when nothing is left.
BlitRect* ClipBlitRect(BlitRect* out, const ImageRect* clip, const ImageRect* srcRect, const ImagePoint* point,
                       const ImageSize* size);

// m = (m00, m01, m10, m11) for scales sx, sy, rotation a and the second axis at a + axis (degrees,
// or radians when the flag is set). With point and origin, point becomes the top-left position that
// puts origin (in source pixels) at point. 0.
ResultCode MakeAffineMatrix(float m[4], ImagePoint* point, const ImagePoint* origin, float sx, float sy, float rotation,
                            float axis, bool radians);
