// The drawing context: target binding, blit clipping and preparation (views, tables, inverse
// matrix, kernel choice) and the executors that run the prepared kernels over the rows.
#include "graphics/draw_context.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "codec/float_convert.h"
#include "graphics/blit_kernels.h"
#include "graphics/image_convert.h"
#include "graphics/tone_table.h"
#include "stdlib/processor.h"

namespace {

constexpr size_t kPrivateHeapSize = 8192;
// One unit of 16.16 fixed point. PrepareBlit takes a matrix whose four entries are all closer than
// this to 1, 0, 0, 1 as no matrix at all.
constexpr float kIdentityTolerance = 1.0f / 65536;
// Below this the inverse no longer fits 16.16: an entry of 1 over a determinant of 1/65536 is
// already 2^32 in fixed point, past int32_t.
constexpr double kSingularDeterminant = 1.0 / 65536;

ResultCode Unprepared(DrawContext*) { return -1; }
ResultCode DrawNothing(DrawContext*) { return 0; }
ResultCode UnpreparedFill(DrawContext*) { return 1; }

// 16-byte-aligned block of the private heap; *block receives what must be freed.
void* AllocateAligned(HeapHandle heap, size_t bytes, void** block) {
    *block = vraHeapAllocate(heap, bytes + 16, HEAP_FLAG_ZERO_FILL);
    if (!*block) return nullptr;
    // The 16 spare bytes cover the largest possible shift of 15. A block at 0x1008 gives 0x1010.
    // The rounded address must not be passed to vraHeapFree; only *block may be.
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(*block) + 15) & ~uintptr_t(15));
}

bool ValidDepth(uint32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// The geometry an image from a caller must have before any row of it is addressed.
bool ValidImage(const ImageInfo* info) {
    return info && info->pixels && info->width > 0 && info->height > 0 && info->width <= IMAGE_MAX_SIDE &&
           info->height <= IMAGE_MAX_SIDE && ValidDepth(info->bitsPerPixel);
}

// Can be called repeatedly, since each pointer is nulled after its block is freed. lineBuffer
// points into lineBufferBlock and is therefore not freed by itself. The span table is left as rows
// 1..0, which is empty.
void FreeTargetTables(DrawContext* ctx) {
    if (ctx->spans.entries) vraHeapFree(ctx->heap, ctx->spans.entries, 0);
    if (ctx->lineBufferBlock) vraHeapFree(ctx->heap, ctx->lineBufferBlock, 0);
    ctx->spans = SpanTable{1, 0, 0, nullptr};
    ctx->lineBufferBlock = nullptr;
    ctx->lineBuffer = nullptr;
    ctx->lineBufferLength = 0;
}

// Whole bytes only: 1 and 4 bits would give 0. AffineExecutor can rely on it because PrepareBlit
// refuses affine blits onto targets other than 24 or 32 bits.
int32_t PixelBytes(const ImageInfo& info) { return int32_t(info.bitsPerPixel / 8); }

// Goes by the effective flags in the context, not by the caller's, so a request for depth testing
// without a depth image gives null here.
uint32_t* DepthRow(DrawContext* ctx, int32_t y) {
    return (ctx->flags & BLIT_DEPTH_TEST) ? reinterpret_cast<uint32_t*>(ImageRow(ctx->depthView, y)) : nullptr;
}

// ---- executors ----

ResultCode ThreeStageExecutor(DrawContext* ctx) {
    const ImageInfo& s = ctx->sourceView;
    const ImageInfo& d = ctx->destinationView;
    uint32_t* line = ctx->lineBuffer;
    for (int32_t y = 0; y < d.height; ++y) {
        ctx->row = y;
        // One width serves source, line buffer and target: PreparePlainViews refuses views of
        // different sizes, and a clipped row is never wider than the target the line buffer was
        // sized for.
        ctx->fetcher(ctx, line, ImageRow(s, y), d.width);
        if (ctx->filter) ctx->filter(ctx, line, d.width);
        ctx->store(ctx, ImageRow(d, y), line, DepthRow(ctx, y), d.width);
    }
    return 0;
}

// The store reads the 32-bit premultiplied source row itself.
ResultCode DirectStoreExecutor(DrawContext* ctx) {
    // Skips the line buffer, so nothing may change the pixels on the way: PrepareBlit picks this
    // executor only when no filter can be installed and the source rows are aligned for 32-bit
    // reads.
    const ImageInfo& s = ctx->sourceView;
    const ImageInfo& d = ctx->destinationView;
    for (int32_t y = 0; y < d.height; ++y) {
        ctx->row = y;
        ctx->store(ctx, ImageRow(d, y), reinterpret_cast<const uint32_t*>(ImageRow(s, y)), DepthRow(ctx, y), d.width);
    }
    return 0;
}

// Each span row: the accumulators start at the row's values advanced to the span's first pixel.
ResultCode AffineExecutor(DrawContext* ctx) {
    const ImageInfo& d = ctx->destinationView;
    const int32_t pixelBytes = PixelBytes(d);
    uint32_t* line = ctx->lineBuffer;
    // Local copies leave the prepared rowU and rowV as they were, so executing again starts from
    // the same place. They are unsigned because the sums may wrap, which signed arithmetic must
    // not do.
    uint32_t rowU = uint32_t(ctx->rowU), rowV = uint32_t(ctx->rowV);
    for (int32_t y = ctx->spans.firstRow; y <= ctx->spans.lastRow; ++y) {
        const SpanEntry& e = ctx->spans.entries[y];
        ctx->row = y;
        // With i00 = 0x8000 (drawn at double width) and left = 3, u starts 0x18000, or 1.5 source
        // pixels, beyond the row's value at column 0.
        ctx->u = int32_t(rowU + uint32_t(e.left) * uint32_t(ctx->i00));
        ctx->v = int32_t(rowV + uint32_t(e.left) * uint32_t(ctx->i01));
        // Both ends are inclusive, so left == right is one pixel.
        const int32_t count = e.right - e.left + 1;
        ctx->fetcher(ctx, line, nullptr, count);
        if (ctx->filter) ctx->filter(ctx, line, count);
        uint32_t* depth = DepthRow(ctx, y);
        // The target pointer moves in bytes and the depth pointer in 32-bit entries, so only the
        // first is multiplied by the pixel size.
        ctx->store(ctx, ImageRow(d, y) + ptrdiff_t(e.left) * pixelBytes, line, depth ? depth + e.left : nullptr, count);
        rowU += uint32_t(ctx->i10);
        rowV += uint32_t(ctx->i11);
    }
    return 0;
}

// Used for plain blits onto targets that are neither 24 nor 32 bits. It bypasses the fetcher,
// filter and store slots, which PrepareBlit leaves unset on that path.
ResultCode ConvertingExecutor(DrawContext* ctx) {
    return ConvertImageFormat(&ctx->destinationView, &ctx->sourceView, 0);
}

// ---- preparation helpers ----

// BLIT_ALPHA only for sources that carry alpha; always for alpha sources onto targets without it.
uint32_t AdjustAlpha(uint32_t flags, const ImageInfo* source, const ImageInfo* target) {
    if (!(source->format & IMAGE_FLAG_ALPHA)) return flags & ~BLIT_ALPHA;
    if (!(target->format & IMAGE_FLAG_ALPHA)) return flags | BLIT_ALPHA;
    return flags;
}

// Fetch makes the entries opaque and the key transparent for the pipeline, Copy takes them
// unchanged, and Blend scales the three colour bytes by the transparency but keeps the fourth
// byte.
enum class PaletteUse { Fetch, Copy, Blend };

// The 256-entry palette the kernels read: entries past the source's palette are 0.
bool BuildPaletteTable(DrawContext* ctx, const ImageInfo* source, PaletteUse use, uint32_t transparency) {
    // A source without a palette is refused, and PrepareBlit passes that on as 1.
    if (!source->palette || source->paletteCount == 0) return false;
    const uint32_t count = std::min<uint32_t>(source->paletteCount, 256);
    uint8_t* tone = ctx->secondToneTable;
    // The table fades each byte in advance: at transparency 128, a colour byte of 200 becomes 200
    // * 128 >> 8 = 100.
    if (use == PaletteUse::Blend) MakeToneTable(tone, -int32_t(transparency), TONE_TABLE_FADE);
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t e = i < count ? source->palette[i] : 0;
        if (use == PaletteUse::Fetch && i < count) e |= 0xFF000000;
        if (use == PaletteUse::Blend)
            e = uint32_t(tone[e & 0xFF]) | uint32_t(tone[(e >> 8) & 0xFF]) << 8 |
                uint32_t(tone[(e >> 16) & 0xFF]) << 16 | (e & 0xFF000000);
        ctx->paletteTable[i] = e;
    }
    // Must follow the loop, which would otherwise make the key's entry opaque again. A key of 256
    // or more cannot occur in an 8-bit pixel and would index past the table.
    if (use == PaletteUse::Fetch && (source->format & IMAGE_FLAG_KEY) && source->key < 256)
        ctx->paletteTable[source->key] = 0;
    return true;
}

// Both the start and the stride must be multiples of 4; together they put every row, not just the
// first, on a 4-byte boundary.
bool Aligned4(const ImageInfo& info) {
    return (reinterpret_cast<uintptr_t>(info.pixels) & 3) == 0 && (info.bytesPerLine & 3) == 0;
}

// PrepareBlit's operator switch treats whatever is left over as crossfade, so an operator added
// here also needs its own case there.
bool KnownOperator(uint32_t op) {
    return op == 0 || op == BLIT_OP_ADD || op == BLIT_OP_SUBTRACT || op == BLIT_OP_MULTIPLY || op == BLIT_OP_DIVIDE ||
           op == BLIT_OP_CROSSFADE;
}

// Non-affine views: the clipped part of the source, the matching part of the target and depth.
// 1 refused, 0 prepared to draw nothing, -1 go on.
ResultCode PreparePlainViews(DrawContext* ctx, const BlitParameters* p) {
    const ImageInfo* src = p->source;
    const ImageSize size{src->width, src->height};
    // The point is where the first source pixel of the rectangle lands after the rectangle is
    // cut at the source's left and top edges: the cut does not move the destination.
    const ImagePoint point{p->x, p->y};
    BlitRect r;
    if (!ClipBlitRect(&r, &ctx->clip, p->sourceRect, &point, &size)) return 0;
    const int32_t x0 = p->sourceRect ? std::max(0, p->sourceRect->left) : 0;
    const int32_t y0 = p->sourceRect ? std::max(0, p->sourceRect->top) : 0;
    // The target moves by as much as clipping moved the source start. With x = 10 and a clip
    // starting at 12, r.x is x0 + 2 and dx is 12.
    const int32_t dx = point.x + (r.x - x0), dy = point.y + (r.y - y0);
    if (MakeImageView(&ctx->sourceView, src, r.x, r.y, r.width, r.height) != 0) return 1;
    if (MakeImageView(&ctx->destinationView, ctx->target, dx, dy, r.width, r.height) != 0) return 1;
    // The executors walk both views with one width and height, so a difference would take them
    // past the end of the smaller one.
    if (ctx->sourceView.width != ctx->destinationView.width || ctx->sourceView.height != ctx->destinationView.height)
        return 1;
    // Cleared first so that no depth view from an earlier request survives when this one does no
    // depth test.
    std::memset(&ctx->depthView, 0, sizeof ctx->depthView);
    if ((ctx->flags & BLIT_DEPTH_TEST) && MakeImageView(&ctx->depthView, ctx->depth, dx, dy, r.width, r.height) != 0)
        return 1;
    return -1;
}

// Affine views, inverse matrix, row table and span table. 1 refused, 0 nothing, -1 go on.
ResultCode PrepareAffine(DrawContext* ctx, const BlitParameters* p, const float m[4]) {
    const double det = double(m[0]) * m[3] - double(m[1]) * m[2];
    if (!(std::fabs(det) >= kSingularDeterminant)) return 0;
    // The inverse matrix in 16.16: i00 and i01 are the steps of u and v per target column, i10 and
    // i11 per target row. For a scale of 2 both ways the determinant is 4 and i00 = 65536 * 2 / 4
    // = 32768, half a source pixel per column.
    ctx->i00 = RoundSaturate<int32_t>(65536.0 * m[3] / det);
    ctx->i01 = RoundSaturate<int32_t>(-65536.0 * m[1] / det);
    ctx->i10 = RoundSaturate<int32_t>(-65536.0 * m[2] / det);
    ctx->i11 = RoundSaturate<int32_t>(65536.0 * m[0] / det);

    const ImageInfo* src = p->source;
    // The view covers the whole target, so span rows and columns index it directly; ScanPolygon
    // applies the clip rectangle.
    if (MakeImageView(&ctx->destinationView, ctx->target, 0, 0, ctx->target->width, ctx->target->height) != 0) return 1;
    std::memset(&ctx->depthView, 0, sizeof ctx->depthView);
    if ((ctx->flags & BLIT_DEPTH_TEST) &&
        MakeImageView(&ctx->depthView, ctx->depth, 0, 0, ctx->depth->width, ctx->depth->height) != 0)
        return 1;

    int64_t x0 = 0, y0 = 0, x1 = src->width, y1 = src->height;
    if (const ImageRect* r = p->sourceRect) {
        // A rectangle that lies wholly outside the source, or whose ends are reversed, draws
        // nothing and is not an error.
        if (r->left >= src->width || r->top >= src->height || r->right < std::max(r->left, 0) ||
            r->bottom < std::max(r->top, 0))
            return 0;
        x0 = std::max(r->left, 0);
        y0 = std::max(r->top, 0);
        // The inclusive right edge becomes an exclusive end. The addition is done in 64 bits
        // because right may be INT32_MAX.
        x1 = std::min<int64_t>(int64_t(r->right) + 1, src->width);
        y1 = std::min<int64_t>(int64_t(r->bottom) + 1, src->height);
    }
    if (MakeImageView(&ctx->sourceView, src, int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)) != 0)
        return 0;
    const ImageInfo& view = ctx->sourceView;
    if (view.width <= 0 || view.height <= 0) return 0;

    // Row table: the buffer's own line table for a whole buffer, else one of the view's rows.
    if (ctx->ownedSourceRows) vraHeapFree(ctx->heap, ctx->ownedSourceRows, 0);
    ctx->ownedSourceRows = nullptr;
    ctx->ownedSourceRowCount = 0;
    // The size field tells whether the record is large enough to be an ImageBuffer; a plain
    // ImageInfo has no lineTable to read.
    const ImageBuffer* buffer = src->size >= IMAGE_BUFFER_SIZE ? static_cast<const ImageBuffer*>(src) : nullptr;
    if (!p->sourceRect && buffer && buffer->lineTable) {
        // Borrowed, not copied: the source buffer and its line table must stay alive until the
        // blit has been executed.
        ctx->sourceRows = buffer->lineTable;
    } else {
        ctx->ownedSourceRows =
            static_cast<uint8_t**>(vraHeapAllocate(ctx->heap, size_t(view.height) * sizeof(uint8_t*), 0));
        if (!ctx->ownedSourceRows) return 1;
        ctx->ownedSourceRowCount = view.height;
        for (int32_t y = 0; y < view.height; ++y) ctx->ownedSourceRows[y] = ImageRow(view, y);
        ctx->sourceRows = ctx->ownedSourceRows;
    }

    const float x = float(p->x), y = float(p->y), w = float(view.width), h = float(view.height);
    // The corners go round the parallelogram: top left, top right, bottom right, bottom left.
    // Swapping two would make the outline cross itself.
    const float corners[8] = {
        x, y, x + w * m[0], y + w * m[1], x + w * m[0] + h * m[2], y + w * m[1] + h * m[3], x + h * m[2], y + h * m[3]};
    // Finite matrix entries can still overflow here: 1e38 times a width of 100 is infinite in a
    // float.
    for (float c : corners)
        if (!std::isfinite(c)) return 1;
    if (!ScanPolygon(&ctx->spans, &ctx->clip, 4, corners, nullptr)) return 0;

    // Source coordinates at column 0 of the first span row; wrapping sums stay exact modulo 2^32.
    const uint32_t t = uint32_t(ctx->spans.firstRow) - uint32_t(p->y);
    ctx->rowU = int32_t(t * uint32_t(ctx->i10) - uint32_t(p->x) * uint32_t(ctx->i00));
    ctx->rowV = int32_t(t * uint32_t(ctx->i11) - uint32_t(p->x) * uint32_t(ctx->i01));
    return -1;
}

// The tone tables of the stores for their transparency.
void MakeStoreTones(DrawContext* ctx) {
    // At transparency 64, toneTable[255] is 255 * 192 >> 8 = 191 and its complement is 64.
    MakeToneTable(ctx->toneTable, -int32_t(ctx->storeTransparency), TONE_TABLE_FADE);
    for (int i = 0; i < 256; ++i) ctx->complementToneTable[i] = uint8_t(255 - ctx->toneTable[i]);
}

}  // namespace

DrawContext* CreateDrawContext() {
    HeapHandle library = MakeLibraryHeap();
    if (!library) return nullptr;
    // The heap has no lock, so calls on one context must not run at the same time in different
    // threads.
    HeapHandle heap = vraHeapCreate(kPrivateHeapSize, kPrivateHeapSize, HEAP_FLAG_NO_LOCK, library);
    if (!heap) return nullptr;
    void* block;
    void* place = AllocateAligned(heap, sizeof(DrawContext), &block);
    if (!place) {
        vraHeapDestroy(heap);
        return nullptr;
    }
    // The empty braces zero the record. Later code relies on this: the owned pointers start null,
    // so freeing them is skipped, and the colour table keys start with a null builder, so neither
    // table is reused before it is built.
    DrawContext* ctx = new (place) DrawContext{};
    ctx->ops.Destroy = DestroyDrawContext;
    ctx->ops.SetTarget = SetDrawTarget;
    ctx->ops.GetTarget = GetDrawTarget;
    ctx->ops.PrepareBlit = PrepareBlit;
    ctx->ops.ExecuteBlit = Unprepared;
    ctx->ops.reserved = nullptr;
    ctx->ops.PrepareLine = PrepareLine;
    ctx->ops.PrepareRectangle = PrepareRectangle;
    ctx->ops.PrepareEllipse = PrepareEllipse;
    ctx->ops.PreparePolygon = PreparePolygon;
    ctx->ops.ExecuteFill = UnpreparedFill;
    ctx->heap = heap;
    ctx->spans = SpanTable{1, 0, 0, nullptr};
    return ctx;
}

// A null context is accepted. The target and depth images belong to the caller and are not
// released.
ResultCode DestroyDrawContext(DrawContext* ctx) {
    // The record and every table live in the private heap.
    if (ctx) vraHeapDestroy(ctx->heap);
    return 0;
}

ResultCode SetDrawTarget(DrawContext* ctx, ImageInfo* target, const ImageRect* clip, ImageInfo* depth) {
    if (!ctx) return 1;
    // The old binding is dropped before anything is checked, so every failure below leaves the
    // context without a target.
    FreeTargetTables(ctx);
    ctx->target = nullptr;
    ctx->depth = nullptr;
    // A blit prepared earlier would write through views of the old target and the line buffer just
    // freed, so it must not stay executable.
    ctx->ops.ExecuteBlit = Unprepared;
    if (!ValidImage(target)) return 1;
    // Depth entries are 32-bit words read in place: the image must be one of those, of the
    // target's size.
    if (depth && (!ValidImage(depth) || depth->width != target->width || depth->height != target->height ||
                  depth->bitsPerPixel != 32 || !Aligned4(*depth)))
        return 1;

    ctx->spans.entries = static_cast<SpanEntry*>(
        vraHeapAllocate(ctx->heap, size_t(target->height) * sizeof(SpanEntry), HEAP_FLAG_ZERO_FILL));
    ctx->lineBuffer = static_cast<uint32_t*>(
        AllocateAligned(ctx->heap, (size_t(target->width) + 4) * sizeof(uint32_t), &ctx->lineBufferBlock));
    // If only one of the two allocations succeeded, that one is released too, and the context
    // never holds half its tables.
    if (!ctx->spans.entries || !ctx->lineBuffer) {
        FreeTargetTables(ctx);
        return 1;
    }
    ctx->spans.rowCount = target->height;
    ctx->lineBufferLength = target->width;

    if (clip) {
        // Edges given in reverse are swapped before clamping: left 50 and right 10 on a target 40
        // wide become 10..39. The result always keeps at least one row and one column.
        const int32_t l = std::min(clip->left, clip->right), r = std::max(clip->left, clip->right);
        const int32_t t = std::min(clip->top, clip->bottom), b = std::max(clip->top, clip->bottom);
        ctx->clip = ImageRect{std::clamp(l, 0, target->width - 1), std::clamp(t, 0, target->height - 1),
                              std::clamp(r, 0, target->width - 1), std::clamp(b, 0, target->height - 1)};
    } else {
        ctx->clip = ImageRect{0, 0, target->width - 1, target->height - 1};
    }
    // Set last, since PrepareBlit takes a non-null target as proof that the tables and clip are
    // ready. Only the pointers are kept, so the images must outlive the binding.
    ctx->target = target;
    ctx->depth = depth;
    return 0;
}

// The clip means something only when the reported target is not null; a failed SetDrawTarget does
// not reset it.
ResultCode GetDrawTarget(DrawContext* ctx, DrawTarget* out) {
    if (!ctx || !out) return 1;
    out->target = ctx->target;
    out->clip = ctx->clip;
    out->depth = ctx->depth;
    return 0;
}

BlitRect* ClipBlitRect(BlitRect* out, const ImageRect* clip, const ImageRect* srcRect, const ImagePoint* point,
                       const ImageSize* size) {
    if (!out) return nullptr;
    // 64 bits, so that an inclusive edge of INT32_MAX plus one, or a position plus a width, cannot
    // overflow.
    int64_t x0, y0, x1, y1;
    if (srcRect) {
        x0 = std::max(0, srcRect->left);
        y0 = std::max(0, srcRect->top);
        x1 = int64_t(srcRect->right) + 1;
        y1 = int64_t(srcRect->bottom) + 1;
    } else {
        if (!size) return nullptr;
        x0 = y0 = 0;
        x1 = size->width;
        y1 = size->height;
    }
    if (size) {
        x1 = std::min<int64_t>(x1, size->width);
        y1 = std::min<int64_t>(y1, size->height);
    }
    int64_t w = x1 - x0, h = y1 - y0;
    const int64_t px = point ? point->x : 0, py = point ? point->y : 0;
    if (clip) {
        // The right and bottom cuts must come first, because they need the uncut size. For px =
        // -5, w = 20 and clip 0..9, the right cut gives w = 15 and the left cut x0 = 5, w = 10. In
        // the other order w would stop at 15, five columns too wide.
        if (px + w - 1 > clip->right) w -= px + w - 1 - clip->right;
        if (py + h - 1 > clip->bottom) h -= py + h - 1 - clip->bottom;
        if (px < clip->left) {
            x0 += clip->left - px;
            w -= clip->left - px;
        }
        if (py < clip->top) {
            y0 += clip->top - py;
            h -= clip->top - py;
        }
    }
    // *out is written only when something remains; on a null return it keeps its old contents.
    if (w <= 0 || h <= 0) return nullptr;
    *out = BlitRect{int32_t(x0), int32_t(y0), int32_t(w), int32_t(h)};
    return out;
}

ResultCode MakeAffineMatrix(float m[4], ImagePoint* point, const ImagePoint* origin, float sx, float sy, float rotation,
                            float axis, bool radians) {
    const double scale = radians ? 1.0 : M_PI / 180.0;
    // The second axis has its own angle, which allows skewing. An axis of 90 degrees is the
    // ordinary upright one: with rotation 0 and scales of 1 the matrix is the identity but for
    // rounding, which PrepareBlit's tolerance absorbs.
    const double a = double(rotation) * scale, b = (double(rotation) + double(axis)) * scale;
    m[0] = float(sx * std::cos(a));
    m[1] = float(sx * std::sin(a));
    m[2] = float(sy * std::cos(b));
    m[3] = float(sy * std::sin(b));
    if (point && origin) {
        // The transformed origin is subtracted from the point. With a scale of 2, no rotation,
        // origin 8 and point 100, the new position is 100 - 16 = 84.
        point->x = RoundSaturate<int32_t>(double(point->x) - (origin->x * double(m[0]) + origin->y * double(m[2])));
        point->y = RoundSaturate<int32_t>(double(point->y) - (origin->x * double(m[1]) + origin->y * double(m[3])));
    }
    return 0;
}

namespace {

// A null builder in the stored key matches nothing, which is how a table is marked as not
// reusable. The builder is part of the key, so tables made by different kernels are not mixed up.
bool SameColorTable(const DrawContext::ColorTableKey& a, const DrawContext::ColorTableKey& b) {
    return a.builder && a.builder == b.builder && a.colorA == b.colorA && a.colorB == b.colorB &&
           a.transparency == b.transparency;
}

// Makes colorTable the one the key names: kept as it is, taken back from beside it, or built
// (the one it replaces then kept beside it).
void UseColorTable(DrawContext* ctx, const DrawContext::ColorTableKey& key) {
    if (SameColorTable(ctx->colorTableKey, key)) return;
    if (SameColorTable(ctx->previousColorTableKey, key)) {
        // Contents and keys are swapped together, so two colours used in turn keep finding their
        // tables without a rebuild.
        std::swap_ranges(std::begin(ctx->colorTable), std::end(ctx->colorTable), std::begin(ctx->previousColorTable));
        std::swap(ctx->colorTableKey, ctx->previousColorTableKey);
        return;
    }
    // The current table has to be saved before the builder overwrites it, and its key moves along
    // with it.
    std::copy(std::begin(ctx->colorTable), std::end(ctx->colorTable), std::begin(ctx->previousColorTable));
    ctx->previousColorTableKey = ctx->colorTableKey;
    key.builder(ctx, key.colorA, key.colorB, key.transparency);
    ctx->colorTableKey = key;
}

}  // namespace

ResultCode PrepareBlit(DrawContext* ctx, const BlitParameters* p) {
    if (!ctx) return 1;
    // Cleared first, so that every refusal below leaves ExecuteBlit returning -1 and never running
    // the previous request.
    ctx->ops.ExecuteBlit = Unprepared;
    if (!p) return 1;
    // Tested ahead of the target and the source, so an invisible blit succeeds even when either is
    // missing.
    if (p->transparency >= BLIT_TRANSPARENCY_INVISIBLE) {
        ctx->ops.ExecuteBlit = DrawNothing;
        return 0;
    }
    ImageInfo* target = ctx->target;
    const ImageInfo* src = p->source;
    if (!target || !ValidImage(src)) return 1;
    const uint32_t op = p->flags & BLIT_OP_MASK;
    if (!KnownOperator(op)) return 1;

    uint32_t flags = p->flags;
    if (!ctx->depth) flags &= ~BLIT_DEPTH_TEST;
    // The identity serves when the caller sets BLIT_AFFINE without a matrix. A flag set by the
    // caller also stays when the matrix is close to the identity.
    float m[4] = {1, 0, 0, 1};
    if (p->matrix) {
        for (int i = 0; i < 4; ++i) {
            m[i] = p->matrix[i];
            if (!std::isfinite(m[i])) return 1;
        }
        if (std::fabs(m[1]) >= kIdentityTolerance || std::fabs(m[2]) >= kIdentityTolerance ||
            std::fabs(m[0] - 1) >= kIdentityTolerance || std::fabs(m[3] - 1) >= kIdentityTolerance)
            flags |= BLIT_AFFINE;
    }
    // Stored already at this point because the view helpers read BLIT_DEPTH_TEST from the context;
    // it is written again whenever the flags change.
    ctx->flags = flags;

    const uint32_t features = EnabledProcessorType;
    const BlitKernels& k = BlitKernelsFor(features);
    const BlitKernels& plain = PlainBlitKernels();
    const bool sse = (features & PROCESSOR_TYPE_SSE) != 0;
    const uint32_t sb = src->bitsPerPixel, db = target->bitsPerPixel;
    const bool wideTarget = db == 24 || db == 32;
    const uint32_t filterCode = flags & BLIT_FILTER_MASK;
    uint32_t transparency = p->transparency;

    if (!(flags & BLIT_AFFINE)) {
        const ResultCode views = PreparePlainViews(ctx, p);
        if (views >= 0) {
            if (views == 0) ctx->ops.ExecuteBlit = DrawNothing;
            return views;
        }
        // Plain requests try for a single kernel that does the whole job. Filters, operators and
        // colourising need the code further down.
        if (!(flags & (BLIT_FILTER_MASK | BLIT_OP_MASK | BLIT_COLORIZE))) {
            flags = ctx->flags = AdjustAlpha(flags, src, target);
            const bool keyed = (src->format & IMAGE_FLAG_KEY) != 0;
            BlitKernel kernel = nullptr;
            if (sb == 8) {
                ctx->transparency = transparency;
                if (db == 8) {
                    kernel = keyed ? k.keyedByteCopy : k.byteCopy;
                } else if (wideTarget) {
                    const bool blend = transparency > 0;
                    if (!BuildPaletteTable(ctx, src, blend ? PaletteUse::Blend : PaletteUse::Copy, transparency))
                        return 1;
                    kernel = blend ? (keyed ? k.keyedPaletteBlend : k.paletteBlend)
                                   : (keyed ? k.keyedPaletteCopy : k.paletteCopy);
                } else {
                    kernel = DrawNothing;
                }
            } else if (transparency == 0 && !(flags & (BLIT_ALPHA | BLIT_DEPTH_TEST))) {
                if (sb == db)
                    kernel = k.blockCopy;
                else if ((sb == 24 || sb == 32) && wideTarget)
                    kernel = k.convertingCopy;
            }
            // Still null when no single kernel fits, for instance a 16-bit source on a 32-bit
            // target or a source drawn with alpha; the pipeline then takes over.
            if (kernel) {
                ctx->ops.ExecuteBlit = kernel;
                return 0;
            }
        }
    } else {
        const ResultCode prepared = PrepareAffine(ctx, p, m);
        if (prepared >= 0) {
            if (prepared == 0) ctx->ops.ExecuteBlit = DrawNothing;
            return prepared;
        }
    }

    // The general pipeline.
    ctx->depthValue = p->depthValue;
    if (flags & BLIT_COLORIZE) {
        if (sb != 8 || !wideTarget) return 1;
        // The transparency is built into the table, so it belongs to the key: the same colours at
        // another transparency need another table.
        UseColorTable(ctx, {k.makeColorTable, p->colorA, p->colorB, std::min<uint32_t>(transparency, 256)});
        if (!(flags & BLIT_AFFINE)) {
            BlitKernel kernel = nullptr;
            if (db == 32 && ((flags & BLIT_ALPHA) || (target->format & IMAGE_FLAG_ALPHA))) {
                // With SSE the kernel stays null, and the pipeline draws this case from the same
                // colour table.
                if (!sse) kernel = plain.colorizeComposite;
            } else {
                const BlitKernels& forms = db == 32 ? k : plain;
                kernel = (flags & BLIT_ALPHA) ? forms.colorizeOver : forms.colorizeAdd;
            }
            if (kernel) {
                ctx->ops.ExecuteBlit = kernel;
                return 0;
            }
        }
        // In the pipeline the colourised source is blended by its alpha (added to the target
        // when BLIT_ALPHA was not asked for); the transparency is in the table.
        if (!(flags & BLIT_ALPHA)) {
            // A premultiplied pixel with alpha 0 leaves the target at full strength, so blending
            // it simply adds its colour.
            for (uint32_t& e : ctx->colorTable) e &= 0x00FFFFFF;
            // The table no longer matches its key once the alpha bytes are cleared; a later blit
            // of the same colours must build it anew.
            ctx->colorTableKey.builder = nullptr;
            flags |= BLIT_ALPHA;
        }
        // The colour table already holds the fade, and a filter or store would apply it a second
        // time.
        transparency = 0;
    } else {
        flags = AdjustAlpha(flags, src, target);
    }
    ctx->flags = flags;
    ctx->transparency = transparency;
    ctx->storeTransparency = transparency;

    if (!wideTarget) {
        if (flags & BLIT_AFFINE) return 1;
        ctx->ops.ExecuteBlit = ConvertingExecutor;
        return 0;
    }

    const bool affine = (flags & BLIT_AFFINE) != 0;
    BlitKernel executor = ThreeStageExecutor;
    if (affine)
        executor = AffineExecutor;
    else if (sb == 32 && (src->format & IMAGE_FLAG_ALPHA) && !filterCode && !op && Aligned4(ctx->sourceView))
        executor = DirectStoreExecutor;

    switch (sb) {
        case 32:
            ctx->fetcher = affine ? k.fetch32Affine : k.fetch32;
            break;
        case 24:
            ctx->fetcher = affine ? k.fetch24Affine : k.fetch24;
            break;
        case 16:
            ctx->fetcher = affine ? k.fetch555Affine : k.fetch555;
            break;
        case 8:
            if (flags & BLIT_COLORIZE) {
                ctx->fetcher = affine ? k.fetchColorTableAffine : k.fetchColorTable;
            } else {
                // Built without transparency, since the filter or the store applies that later in
                // the pipeline.
                if (!BuildPaletteTable(ctx, src, PaletteUse::Fetch, 0)) return 1;
                ctx->fetcher = affine ? k.fetchPaletteAffine : k.fetchPalette;
            }
            break;
        default:
            // Sources of 1 and 4 bits have no fetcher and are refused.
            return 1;
    }

    // Affine spans reach past the source and keyed palette fetches give transparent pixels: both
    // need a store that leaves transparent pixels alone (opaque ones it copies all the same).
    if (affine || (sb == 8 && !(flags & BLIT_COLORIZE) && (src->format & IMAGE_FLAG_KEY))) flags |= BLIT_ALPHA;

    const BlitKernels& filters = db == 32 ? k : plain;
    switch (filterCode) {
        case BLIT_FILTER_ADD_COLOR:
            ctx->filter = filters.addColor;
            break;
        case BLIT_FILTER_MODULATE:
            ctx->filter = filters.modulate;
            break;
        case BLIT_FILTER_PREMULTIPLY:
            ctx->filter = filters.premultiply;
            break;
        default:
            // Must be cleared: the slot may still hold the filter of an earlier blit, and the
            // executors run whatever is in it.
            ctx->filter = nullptr;
            break;
    }
    ctx->filterColor = p->filterColor;

    if (!op) {
        // An installed filter applies the transparency itself, fading the alpha with the colour:
        // the store then blends by that alpha.
        if (ctx->filter) {
            // Keeps the store from fading a second time what the filter has already faded.
            ctx->storeTransparency = 0;
            if (transparency > 0) flags |= BLIT_ALPHA;
        }
        const bool depthTest = (flags & BLIT_DEPTH_TEST) != 0, faded = ctx->storeTransparency > 0;
        if (db == 32 && sse) {
            // The first match wins: depth test, then transparency, then alpha, then plain copy.
            // The depth and transparency stores must therefore cope with the remaining settings
            // themselves.
            ctx->store = depthTest ? k.depth32 : faded ? k.transparency32 : (flags & BLIT_ALPHA) ? k.alpha32 : k.copy32;
        } else {
            // Only the stores chosen in this branch get tone tables; the SSE branch above prepares
            // none.
            if (faded || depthTest) MakeStoreTones(ctx);
            if (db == 32)
                ctx->store = depthTest              ? plain.depth32
                             : faded                ? plain.transparency32
                             : (flags & BLIT_ALPHA) ? k.alpha32
                                                    : plain.copy32;
            else
                ctx->store = depthTest              ? plain.depth24
                             : faded                ? plain.transparency24
                             : (flags & BLIT_ALPHA) ? plain.alpha24
                                                    : plain.copy24;
        }
    } else {
        if (db != 32) return 1;
        // With an operator the transparency goes through the filter slot. A filter that is already
        // there applies it itself, so a second one is not needed.
        if (transparency > 0 && !ctx->filter)
            ctx->filter = op == BLIT_OP_MULTIPLY ? k.inverseTransparency : k.transparency;
        switch (op) {
            case BLIT_OP_ADD:
                ctx->store = k.opAdd;
                break;
            case BLIT_OP_SUBTRACT:
                ctx->store = k.opSubtract;
                break;
            case BLIT_OP_MULTIPLY:
                ctx->store = k.opMultiply;
                break;
            case BLIT_OP_DIVIDE:
                ctx->store = k.opDivide;
                break;
            default:
                // Only BLIT_OP_CROSSFADE gets here, as KnownOperator has turned away every other
                // code.
                ctx->store = k.opCrossfade;
                break;
        }
    }
    // Written back because execution reads these flags, for example in DepthRow. The executor is
    // installed last, when all the slots it uses are filled.
    ctx->flags = flags;
    ctx->ops.ExecuteBlit = executor;
    return 0;
}

ResultCode ExecuteBlit(DrawContext* ctx) { return ctx ? ctx->ops.ExecuteBlit(ctx) : 1; }
