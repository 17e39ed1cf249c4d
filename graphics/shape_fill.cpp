/*
 * Turns lines, rectangles, ellipses and polygons into one inclusive column span per target row,
 * then fills those spans with a solid or blended colour. Drawing takes two steps: a Prepare call
 * stores the colour, clips and scans the shape into the context's span table and installs an
 * executor, and ExecuteFill later runs it. Both steps share the DrawContext, so its spans,
 * destination view and colour must stay unchanged between them. A shape with no visible part
 * leaves an executor that does nothing. Kernels are picked by pixel depth, blend flag and enabled
 * processor features.
 */
#include "graphics/shape_fill.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "codec/float_convert.h"
#include "graphics/polygon.h"
#include "stdlib/heap.h"
#include "stdlib/processor.h"

namespace {

// The clip rectangle in the order the producers need, rows cut to the table's rows.
struct Clip {
    // All four bounds are inclusive. They are 64-bit so that sums and differences of int32
    // coordinates cannot overflow.
    int64_t left, top, right, bottom;
};

// The table is emptied first (rows 0 to -1), so a producer that stops early leaves no spans from
// the previous shape. The corners of r may come in either order. Columns are limited only to
// IMAGE_MAX_SIDE, not to an image's width, so the caller's clip must already lie inside the
// target.
bool MakeClip(SpanTable* table, const ImageRect& r, Clip& c) {
    if (!table || !table->entries) return false;
    table->firstRow = 0;
    table->lastRow = -1;
    c.left = std::max<int64_t>(std::min(r.left, r.right), 0);
    c.right = std::min<int64_t>(std::max(r.left, r.right), IMAGE_MAX_SIDE - 1);
    c.top = std::max<int64_t>(std::min(r.top, r.bottom), 0);
    c.bottom = std::min<int64_t>(std::max(r.top, r.bottom), int64_t(table->rowCount) - 1);
    return c.left <= c.right && c.top <= c.bottom;
}

// Records rows top to bottom: spans wholly outside the clip columns are skipped until a span has
// been recorded and end the shape after that. False once the shape has ended.
class RowRecorder {
  public:
    RowRecorder(SpanTable* table, const Clip& clip) : table_(table), clip_(clip) {}
    // The caller must keep y within the clip rows, because it indexes the table unchecked. Rows
    // must also arrive without gaps: only firstRow and lastRow are kept, and a skipped row between
    // them would be filled from a stale entry. That is why a span outside the columns ends the
    // shape once something has been recorded.
    bool Add(int64_t y, int64_t left, int64_t right) {
        if (right < clip_.left || left > clip_.right) return !recorded_;
        SpanEntry& e = table_->entries[y];
        e.left = int32_t(std::max(left, clip_.left));
        e.right = int32_t(std::min(right, clip_.right));
        if (!recorded_) table_->firstRow = int32_t(y);
        table_->lastRow = int32_t(y);
        recorded_ = true;
        return true;
    }
    bool Recorded() const { return recorded_; }

  private:
    SpanTable* table_;
    Clip clip_;
    bool recorded_ = false;
};

// num / den rounded to the nearest integer, ties to even (den > 0).
int64_t RoundDiv(__int128 num, int64_t den) {
    __int128 q = num / den, r = num % den;
    if (r < 0) {
        q -= 1;
        r += den;
    }
    __int128 twice = r * 2;
    if (twice > den || (twice == den && (q & 1))) q += 1;
    return int64_t(q);
}

}  // namespace

// Walks the line downwards and gives each row the columns passed since the row before, so
// neighbouring rows never share a column unless x stands still. From (0,0) to (6,2) there are 3
// rows and x reaches 2, 4 and 6, giving spans 1..2, 3..4 and 5..6.
bool ScanLine(SpanTable* table, const ImageRect& clip, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Clip c;
    if (!MakeClip(table, clip, c)) return false;
    int64_t ax = x0, ay = y0, bx = x1, by = y1;
    if (ay > by) {
        std::swap(ax, bx);
        std::swap(ay, by);
    }
    if (by < c.top || ay > c.bottom) return false;
    // Ends outside the clip rows move along the line to the clip edge.
    int64_t sx = ax, sy = ay, ex = bx, ey = by;
    // Here by >= c.top > ay, so the divisor is positive; the bottom case is alike. Both cuts start
    // from the original ends, so the second does not inherit the rounding of the first. The
    // product of two 32-bit differences can exceed 64 bits, hence __int128.
    if (ay < c.top) {
        sx = ax + RoundDiv(__int128(bx - ax) * (c.top - ay), by - ay);
        sy = c.top;
    }
    if (by > c.bottom) {
        ex = ax + RoundDiv(__int128(bx - ax) * (c.bottom - ay), by - ay);
        ey = c.bottom;
    }
    int64_t rows = ey - sy + 1, dx = ex - sx;
    RowRecorder out(table, c);
    int64_t previous = sx;
    for (int64_t k = 1; k <= rows; ++k) {
        int64_t x = sx + RoundDiv(__int128(dx) * k, rows);
        // A move right starts one past the previous column and a move left ends one before it.
        // With no move the span is the single column x.
        int64_t left = x > previous ? previous + 1 : x;
        int64_t right = x < previous ? previous - 1 : x;
        previous = x;
        // x moves in one direction only, so a line that has left the clip columns cannot come back
        // and the loop may stop.
        if (!out.Add(sy + k - 1, left, right)) break;
    }
    return out.Recorded();
}

bool ScanRectangle(SpanTable* table, const ImageRect& clip, const ImageRect* rect) {
    Clip c;
    if (!MakeClip(table, clip, c) || !rect) return false;
    int64_t left = std::min(rect->left, rect->right), right = std::max(rect->left, rect->right);
    int64_t top = std::min(rect->top, rect->bottom), bottom = std::max(rect->top, rect->bottom);
    // After this test every row overlaps the clip columns, so Add records each one and its result
    // can be ignored below.
    if (right < c.left || left > c.right || bottom < c.top || top > c.bottom) return false;
    top = std::max(top, c.top);
    bottom = std::min(bottom, c.bottom);
    RowRecorder out(table, c);
    for (int64_t y = top; y <= bottom; ++y) out.Add(y, left, right);
    return out.Recorded();
}

// Each row's half width comes from a circle of radius ry, stretched sideways by rx / ry. Negative
// radii count as their absolute value, widened before negation because the lowest int32 has no
// positive counterpart. With ry = 0 the shape is one row reaching rx to each side.
bool ScanEllipse(SpanTable* table, const ImageRect& clip, const ImagePoint* centre, const ImagePoint* radii) {
    Clip c;
    if (!MakeClip(table, clip, c) || !centre || !radii) return false;
    int64_t cx = centre->x, cy = centre->y;
    int64_t rx = radii->x < 0 ? -int64_t(radii->x) : radii->x;
    int64_t ry = radii->y < 0 ? -int64_t(radii->y) : radii->y;
    int64_t top = std::max(cy - ry, c.top), bottom = std::min(cy + ry, c.bottom);
    double ratio = ry == 0 ? 0.0 : double(rx) / double(ry);
    RowRecorder out(table, c);
    for (int64_t y = top; y <= bottom; ++y) {
        int64_t half = rx;
        if (ry != 0) {
            int64_t dy = y - cy;
            // The distance is taken to the row edge nearer the centre, half a pixel in, so the top
            // and bottom rows keep some width. With both radii 2 and dy = 2, d = 1.5 and q = 0.5 *
            // 3.5 = 1.75, a half width of about 1.32 before rounding. Since |dy| <= ry, q stays
            // positive for the square root.
            double d = dy > 0 ? double(dy) - 0.5 : (dy < 0 ? -double(dy) - 0.5 : 0.0);
            // ry^2 - d^2 as a product of sums, exact enough for any int32 radius.
            double q = (double(ry) - d) * (double(ry) + d);
            half = RoundDoubleToInt64(std::sqrt(q) * ratio);
        }
        if (!out.Add(y, cx - half, cx + half)) break;
    }
    return out.Recorded();
}

// --- fill kernels -------------------------------------------------------------------------------

namespace {

// Calls row with the address of a span's first pixel and its pixel count; the ends are inclusive,
// hence the + 1. An empty table (0 to -1) runs no iteration. There is no bounds check here, so the
// spans must fit the view.
template <typename Row>
void ForEachSpan(const ImageInfo* view, const SpanTable* spans, uint32_t pixelBytes, Row row) {
    for (int32_t y = spans->firstRow; y <= spans->lastRow; ++y) {
        const SpanEntry& e = spans->entries[y];
        row(ImageRow(*view, y) + ptrdiff_t(e.left) * pixelBytes, e.right - e.left + 1);
    }
}

// memcpy lets the pixel be written at any address without alignment or aliasing trouble.
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The scaled colour and the target weight of a blend fill.
struct BlendColor {
    uint32_t c[4];  // c' per byte: blue, green, red, alpha
    uint32_t k;     // 256 - c'.alpha
};

// The colour's own alpha and the transparency both reduce the target's weight. With red 255, alpha
// 128 and transparency 128, o = 128, red becomes 127, alpha 64 and k = 192. Transparency above 256
// is clamped and gives o = 0, which leaves the target as it was. k ranges from 1 to 256.
BlendColor MakeBlendColor(uint32_t color, uint32_t transparency) {
    int64_t o = std::clamp<int64_t>(256 - int64_t(transparency), 0, 256);
    BlendColor b;
    for (int i = 0; i < 4; ++i) b.c[i] = uint32_t(((color >> (8 * i)) & 0xFF) * o >> 8);
    b.k = 256 - b.c[3];
    return b;
}

inline void BlendPixelPlain(uint8_t* p, const BlendColor& b, int channels, bool alpha) {
    // The colour is not scaled by its own alpha, so the sum can pass 255 and must be capped: with
    // k = 192 and c' = 127, a target byte of 200 gives 150 + 127 = 277, stored as 255. At full
    // alpha and no transparency k = 1, the target term drops to 0 and the colour is stored
    // exactly.
    for (int i = 0; i < 3; ++i) p[i] = uint8_t(std::min<uint32_t>(((p[i] * b.k) >> 8) + b.c[i], 255));
    // The target's missing opacity shrinks by the same weight: with k = 192 an alpha of 55 becomes
    // 255 - (200 * 192 >> 8) = 105.
    if (channels == 4 && alpha) p[3] = uint8_t(255 - (((255 - p[3]) * b.k) >> 8));
}

}  // namespace

void SolidFill8(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t) {
    ForEachSpan(view, spans, 1, [&](uint8_t* p, int32_t n) { std::memset(p, int(color & 0xFF), size_t(n)); });
}

void SolidFill16(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t) {
    // The low 16 bits are stored as they are, so the caller supplies a colour already in the
    // target's 16-bit layout.
    uint16_t v = uint16_t(color);
    ForEachSpan(view, spans, 2, [&](uint8_t* p, int32_t n) {
        for (int32_t i = 0; i < n; ++i) std::memcpy(p + 2 * i, &v, 2);
    });
}

void SolidFill24(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t) {
    ForEachSpan(view, spans, 3, [&](uint8_t* p, int32_t n) {
        for (int32_t i = 0; i < n; ++i, p += 3) {
            p[0] = uint8_t(color);
            p[1] = uint8_t(color >> 8);
            p[2] = uint8_t(color >> 16);
        }
    });
}

void SolidFill32Plain(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t) {
    ForEachSpan(view, spans, 4, [&](uint8_t* p, int32_t n) {
        for (int32_t i = 0; i < n; ++i) Store32(p + 4 * i, color);
    });
}

void SolidFill32Sse(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t) {
    // The multiplication repeats the colour in both halves: 0x11223344 becomes 0x1122334411223344.
    const long long pair = static_cast<long long>(uint64_t(color) * 0x100000001ull);
    ForEachSpan(view, spans, 4, [&](uint8_t* p, int32_t n) {
        // One single pixel brings a 4-byte aligned row start to an 8-byte boundary, so the paired
        // stores below are aligned. An odd pixel left at the end is stored singly.
        if ((reinterpret_cast<uintptr_t>(p) & 7) && n > 0) {
            Store32(p, color);
            p += 4;
            --n;
        }
        for (; n >= 2; n -= 2, p += 8) _mm_stream_si64(reinterpret_cast<long long*>(p), pair);
        if (n) Store32(p, color);
    });
    // Streaming stores are weakly ordered, so the fence makes them visible before any store that
    // follows the fill.
    _mm_sfence();
}

void BlendFill24Plain(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t transparency) {
    BlendColor b = MakeBlendColor(color, transparency);
    ForEachSpan(view, spans, 3, [&](uint8_t* p, int32_t n) {
        for (int32_t i = 0; i < n; ++i) BlendPixelPlain(p + 3 * i, b, 3, false);
    });
}

void BlendFill32Plain(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t transparency) {
    BlendColor b = MakeBlendColor(color, transparency);
    bool alpha = (view->format & IMAGE_FLAG_ALPHA) != 0;
    ForEachSpan(view, spans, 4, [&](uint8_t* p, int32_t n) {
        for (int32_t i = 0; i < n; ++i) BlendPixelPlain(p + 4 * i, b, 4, alpha);
    });
}

// Gives the same bytes as BlendFill32Plain, using 128-bit SSE2 registers for four pixels at a time
// and then one at a time.
void BlendFill32Mmx(const ImageInfo* view, const SpanTable* spans, uint32_t color, uint32_t transparency) {
    BlendColor b = MakeBlendColor(color, transparency);
    bool alpha = (view->format & IMAGE_FLAG_ALPHA) != 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i k = _mm_set1_epi16(int16_t(b.k));
    const __m128i add = _mm_setr_epi16(int16_t(b.c[0]), int16_t(b.c[1]), int16_t(b.c[2]), 0, int16_t(b.c[0]),
                                       int16_t(b.c[1]), int16_t(b.c[2]), 0);
    const __m128i full = _mm_set1_epi16(255);
    // Lanes of the alpha bytes: the alpha rule with IMAGE_FLAG_ALPHA, else the byte kept.
    const __m128i alphaLanes = _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1);
    auto blend2 = [&](__m128i d) {
        // Each lane holds at most 255 * 256 = 65280, which fits 16 unsigned bits, so the low half
        // of the product is exact; the shift must be logical for that reason. The sum reaches at
        // most 510, and the saturating pack later caps it at 255.
        __m128i colour = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(d, k), 8), add);
        __m128i a = alpha ? _mm_sub_epi16(full, _mm_srli_epi16(_mm_mullo_epi16(_mm_sub_epi16(full, d), k), 8)) : d;
        return _mm_or_si128(_mm_andnot_si128(alphaLanes, colour), _mm_and_si128(alphaLanes, a));
    };
    ForEachSpan(view, spans, 4, [&](uint8_t* p, int32_t n) {
        for (; n >= 4; n -= 4, p += 16) {
            __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i lo = blend2(_mm_unpacklo_epi8(d, zero));
            __m128i hi = blend2(_mm_unpackhi_epi8(d, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
        }
        for (; n > 0; --n, p += 4) {
            uint32_t pixel;
            std::memcpy(&pixel, p, 4);
            __m128i d = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(pixel)), zero);
            Store32(p, uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(blend2(d), zero))));
        }
    });
}

// Other depths give null, which ExecutorFor turns into a fill that does nothing.
SpanFillKernel SelectSolidFill(uint32_t bitsPerPixel, uint32_t features) {
    switch (bitsPerPixel) {
        case 8:
            return SolidFill8;
        case 16:
            return SolidFill16;
        case 24:
            return SolidFill24;
        case 32:
            return (features & PROCESSOR_TYPE_SSE) ? SolidFill32Sse : SolidFill32Plain;
        default:
            return nullptr;
    }
}

SpanFillKernel SelectBlendFill(uint32_t bitsPerPixel, uint32_t features) {
    if (bitsPerPixel == 24) return BlendFill24Plain;
    if (bitsPerPixel == 32) return (features & PROCESSOR_TYPE_MMX) ? BlendFill32Mmx : BlendFill32Plain;
    return nullptr;
}

// --- drawing-context operations -----------------------------------------------------------------

namespace {

ResultCode FillNothing(DrawContext*) { return 0; }

// Binding the kernel as a template argument yields a plain function that fits the operation table.
// The view, spans and colour are read when it runs, not when it is installed.
template <SpanFillKernel Kernel>
ResultCode FillWith(DrawContext* ctx) {
    Kernel(&ctx->destinationView, &ctx->spans, ctx->fillColor, ctx->fillTransparency);
    return 0;
}

// The executor that runs a kernel on the context's prepared view and spans.
ResultCode (*ExecutorFor(SpanFillKernel kernel))(DrawContext*) {
    // The two arrays are matched by index, so a new kernel must be added to both at the same
    // position. A kernel absent from the list, or null, falls through to FillNothing.
    static constexpr SpanFillKernel kernels[] = {SolidFill8,     SolidFill16,      SolidFill24,      SolidFill32Plain,
                                                 SolidFill32Sse, BlendFill24Plain, BlendFill32Plain, BlendFill32Mmx};
    static constexpr ResultCode (*executors[])(DrawContext*) = {
        FillWith<SolidFill8>,     FillWith<SolidFill16>,      FillWith<SolidFill24>,      FillWith<SolidFill32Plain>,
        FillWith<SolidFill32Sse>, FillWith<BlendFill24Plain>, FillWith<BlendFill32Plain>, FillWith<BlendFill32Mmx>};
    for (size_t i = 0; i < std::size(kernels); ++i)
        if (kernels[i] == kernel) return executors[i];
    return FillNothing;
}

// Starts a fill preparation: nothing to execute yet, the request's values kept. False when the
// context has no target to fill.
bool BeginFill(DrawContext* ctx, uint32_t color, uint32_t transparency, uint32_t flags) {
    // This comes before any check, so every early return in the Prepare functions leaves an empty
    // fill instead of the previous shape's.
    ctx->ops.ExecuteFill = FillNothing;
    ctx->fillColor = color;
    ctx->fillTransparency = transparency;
    ctx->fillFlags = flags;
    return ctx->target && ctx->spans.entries;
}

// Installs the fill of the spans just produced.
void FinishFill(DrawContext* ctx) {
    const ImageInfo* t = ctx->target;
    // The view covers the whole target, so spans in target coordinates index it directly. If it
    // cannot be made, FillNothing stays installed.
    if (MakeImageView(&ctx->destinationView, t, 0, 0, t->width, t->height) != 0) return;
    uint32_t bits = t->bitsPerPixel;
    // Blending exists for 24 and 32 bits only. At other depths the flag is cleared in the context
    // too, and the shape is filled solid.
    if (bits != 24 && bits != 32) ctx->fillFlags &= ~FILL_BLEND;
    SpanFillKernel kernel = (ctx->fillFlags & FILL_BLEND) ? SelectBlendFill(bits, EnabledProcessorType)
                                                          : SelectSolidFill(bits, EnabledProcessorType);
    ctx->ops.ExecuteFill = ExecutorFor(kernel);
}

}  // namespace

// Returns 1 only when the context has no target or span table. A line wholly outside the clip
// still returns 0, and executing it draws nothing; the other Prepare functions follow the same
// rule.
ResultCode PrepareLine(DrawContext* ctx, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color,
                       uint32_t transparency, uint32_t flags) {
    if (!BeginFill(ctx, color, transparency, flags)) return 1;
    if (ScanLine(&ctx->spans, ctx->clip, x0, y0, x1, y1)) FinishFill(ctx);
    return 0;
}

ResultCode PrepareRectangle(DrawContext* ctx, const ImageRect* rect, uint32_t color, uint32_t transparency,
                            uint32_t flags) {
    if (!BeginFill(ctx, color, transparency, flags)) return 1;
    if (ScanRectangle(&ctx->spans, ctx->clip, rect)) FinishFill(ctx);
    return 0;
}

ResultCode PrepareEllipse(DrawContext* ctx, const ImagePoint* centre, const ImagePoint* radii, uint32_t color,
                          uint32_t transparency, uint32_t flags) {
    if (!BeginFill(ctx, color, transparency, flags)) return 1;
    if (ScanEllipse(&ctx->spans, ctx->clip, centre, radii)) FinishFill(ctx);
    return 0;
}

ResultCode PreparePolygon(DrawContext* ctx, const ImagePoint* points, int32_t count, uint32_t color,
                          uint32_t transparency, uint32_t flags) {
    if (!BeginFill(ctx, color, transparency, flags)) return 1;
    // A null list, a count out of range and a failed allocation below all count as nothing to
    // draw, not as errors.
    if (!points || count <= 0 || count > POLYGON_MAX_VERTICES) return 0;
    // ScanPolygon takes float pairs, so the integer points are copied to a temporary block that is
    // freed as soon as the spans exist. Coordinates beyond 2^24 in magnitude may be rounded by the
    // conversion.
    float* copy = static_cast<float*>(vraHeapAllocate(ctx->heap, size_t(count) * 2 * sizeof(float), 0));
    if (!copy) return 0;
    for (int32_t i = 0; i < count; ++i) {
        copy[2 * i] = float(points[i].x);
        copy[2 * i + 1] = float(points[i].y);
    }
    int32_t produced = ScanPolygon(&ctx->spans, &ctx->clip, count, copy, nullptr);
    vraHeapFree(ctx->heap, copy, 0);
    if (produced) FinishFill(ctx);
    return 0;
}

// Runs whatever the last preparation installed. The prepared state is not consumed, so calling it
// again fills the same spans again, and a blend then builds up.
ResultCode ExecuteFill(DrawContext* ctx) { return ctx->ops.ExecuteFill(ctx); }
