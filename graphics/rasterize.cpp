/*
 * Turns one projected primitive into pixels on the 32-bit target. SetupPrimitive must run first:
 * it checks the primitive, derives plane functions that are linear in x and y, chooses the span
 * routines and leaves everything in rc->raster, rc->draw and rc->ops. DrawPrimitive then just
 * calls the installed pointer, which draws nothing, runs a blit for billboards, or walks the span
 * table. For polygons and planes, each row of that table gets its start values from the shared
 * raster state, and the fetch, fog, write and edge routines work on it in turn.
 */
#include "graphics/rasterize.h"

#include <cmath>
#include <cstring>

#include "codec/float_convert.h"
#include "graphics/span_kernels.h"
#include "graphics/tone_table.h"
#include "stdlib/processor.h"

using span_kernels::FloatBits;

namespace {

// Beyond this texture-plane distance the primitive draws nothing (2^97).
constexpr double kMaxPlaneDistance = 1.5845632502852868e29;
// An x or y component of the normal has to exceed this before SetupPrimitive will divide by it;
// otherwise z is used.
constexpr double kAxisFloor = 5.9604644775390625e-08;  // 2^-24

struct DVec {
    double x, y, z;
};
DVec LoadD(const float* p) { return DVec{p[0], p[1], p[2]}; }
DVec CrossD(DVec a, DVec b) { return DVec{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double DotD(DVec a, DVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Component(DVec v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }
DVec LinearD(DVec a, double ka, DVec b, double kb) {
    return DVec{a.x * ka + b.x * kb, a.y * ka + b.y * kb, a.z * ka + b.z * kb};
}

// A full 32-bit image buffer the fetch kernels can read.
bool UsableTexture(const ImageBuffer* t) {
    return t && t->size >= IMAGE_BUFFER_SIZE && t->bitsPerPixel == 32 && t->pixels && t->width > 0 && t->height > 0 &&
           t->width <= IMAGE_MAX_SIDE && t->height <= IMAGE_MAX_SIDE;
}

bool Finite(double v) { return std::isfinite(v); }

}  // namespace

// The result 1 tells the caller that no setup has succeeded, whereas DrawNothing reports success
// for a shape that is merely invisible.
ResultCode DrawUnprepared(RenderContext*) { return 1; }
ResultCode DrawNothing(RenderContext*) { return 0; }
ResultCode DrawImageBlit(RenderContext* rc) { return ExecuteBlit(&rc->draw); }

ResultCode DrawPrimitive(RenderContext* rc) { return rc ? rc->ops.DrawPrimitive(rc) : RESULT_INVALID_PARAMETER; }

namespace {

void Rasterize(RenderContext* rc, bool fog) {
    RasterState& st = rc->raster;
    const SpanTable& table = rc->draw.spans;
    // SetupPrimitive sets a zero row step when no depth buffer takes part; a single scratch row
    // then serves every span.
    const bool scratch = st.depthRowStep == 0;
    for (int32_t y = table.firstRow; y <= table.lastRow; ++y) {
        // Entries are indexed by the absolute image row, not relative to firstRow.
        const SpanEntry& e = table.entries[y];
        st.row = y;
        st.left = e.left;
        st.right = e.right;
        // The span is widened to even columns at both ends: left 5 and right 7 give 4 and 8, while
        // left 4 and right 8 stay as they are.
        st.leftEven = e.left & ~1;
        st.rightEven = (e.right + 1) & ~1;
        st.leftCoverage = e.leftFraction;
        st.rightCoverage = e.rightFraction;
        st.lastWritten = e.left - 1;
        // The colours at the left end in 9.7 fixed point and their steps per pixel.
        const int32_t width = e.right - e.left + 1;
        // Needs right >= left in every row of the table, since a width of 0 would divide by zero.
        const int32_t reciprocal = 32768 / width;
        for (int k = 0; k < 8; ++k) {
            const uint32_t word = k < 4 ? 0 : 1;
            const int shift = 8 * (k & 3);
            // The top byte of each colour word is not interpolated; its lane stays zero.
            if ((k & 3) == 3) {
                st.color[k] = st.step[k] = 0;
                continue;
            }
            const int32_t l = int32_t((e.leftAttributes[word] >> shift) & 0xFF);
            const int32_t r = int32_t((e.rightAttributes[word] >> shift) & 0xFF);
            // From 0 to 200 over 100 pixels: the reciprocal is 327, 200 * 327 >> 8 is 255, and 255
            // / 128 is just under 2 levels per pixel. The extreme case, a difference of 255 at
            // width 1, gives 32640 and still fits 16 bits.
            st.step[k] = int16_t(((r - l) * reciprocal) >> 8);
            // A span that starts at an odd column begins one step back, at the even one.
            st.color[k] = int16_t(l * 128 - ((e.left & 1) ? st.step[k] : 0));
        }
        st.targetRow = ImageRow(st.targetView, y);
        st.depthRow = scratch ? st.depthView.pixels : ImageRow(st.depthView, y);
        if (scratch) {
            auto* d = reinterpret_cast<uint32_t*>(st.depthRow);
            // The scratch row is shared by all spans, so it is reset to the far depth each time;
            // otherwise depths left by the row above could hide pixels of this one. The fill runs
            // one entry past rightEven, which completes the last pair of columns.
            for (int32_t x = st.leftEven; x <= st.rightEven + 1; ++x) d[x] = RENDER_FAR_DEPTH;
        }
        const double fy = double(y), fx = double(st.leftEven);
        // Each row is evaluated afresh in double at leftEven, so rounding errors do not build up
        // from row to row.
        st.rowQ = float(st.q0 + st.qy * fy + st.qx * fx);
        st.rowA = float(st.a0 + st.ay * fy + st.ax * fx);
        st.rowB = float(st.b0 + st.by * fy + st.bx * fx);
        rc->ops.SpanFetch(rc);
        // Fog has to come between fetch and write, while the span's colours are not yet on the
        // target.
        if (fog) GetSpanFog(st.sse)(rc);
        rc->ops.SpanWrite(rc);
        if (rc->ops.EdgeAntialiasPass) rc->ops.EdgeAntialiasPass(rc);
    }
}

}  // namespace

ResultCode RasterizePolygon(RenderContext* rc) {
    Rasterize(rc, false);
    return 0;
}

// Installed for planes only; a fog density of zero skips the fog step.
ResultCode RasterizeShadedPolygon(RenderContext* rc) {
    Rasterize(rc, rc->raster.fogDensity256 != 0);
    return 0;
}

// Returns 0 both for a drawable primitive and for one that is invisible, in which case DrawNothing
// is installed. Error codes are kept for bad parameters.
ResultCode SetupPrimitive(RenderContext* rc, Primitive* p) {
    if (!rc) return RESULT_INVALID_PARAMETER;
    // Installed before the checks, so that an early error return cannot leave the previous
    // primitive's draw routine in place.
    rc->ops.DrawPrimitive = DrawUnprepared;
    rc->ops.EdgeAntialiasPass = nullptr;
    if (!p) return RESULT_INVALID_PARAMETER;
    ImageInfo* target = rc->draw.target;
    // The depth scratch row is required even when a real depth buffer will be used.
    if (!target || target->bitsPerPixel != 32 || !rc->spanBuffer || !rc->depthScratch) return RESULT_INVALID_PARAMETER;
    RasterState& st = rc->raster;
    const bool sse = (EnabledProcessorType & PROCESSOR_TYPE_SSE) != 0;
    st.sse = sse;
    st.clip = rc->draw.clip;
    st.targetView = *target;
    const uint32_t materialFlags = p->material ? p->material->flags : 0;
    const bool useDepth = rc->draw.depth && !rc->hideDepth && !(materialFlags & MATERIAL_NO_DEPTH);
    if (useDepth) {
        st.depthView = *rc->draw.depth;
        st.depthRowStep = st.depthView.bytesPerLine;
    } else {
        std::memset(&st.depthView, 0, sizeof st.depthView);
        st.depthView.size = IMAGE_INFO_SIZE;
        st.depthView.pixels = reinterpret_cast<uint8_t*>(rc->depthScratch);
        st.depthView.width = target->width;
        st.depthView.height = 1;
        st.depthView.bitsPerPixel = 32;
        st.depthRowStep = 0;
    }
    const ProjectionParameters& proj = rc->projection;

    if (p->kind == PRIMITIVE_BILLBOARD) {
        const ImageBuffer* image = p->image;
        if (!image) return RESULT_INVALID_PARAMETER;
        float m[4];
        ImagePoint point{RoundFloatToInt(p->screenPoint[0]), RoundFloatToInt(p->screenPoint[1])};
        ImagePoint origin{RoundFloatToInt(p->textureOrigin[2]), RoundFloatToInt(p->textureOrigin[3])};
        // For billboards textureOrigin holds no point in space: elements 2 and 3 are the origin
        // within the image, and 0 and 1 go to the matrix as its two factors. The constant is pi/2.
        MakeAffineMatrix(m, &point, &origin, p->textureOrigin[0], p->textureOrigin[1], p->rotation, 1.5707964f, true);
        BlitParameters b{};
        b.flags = BLIT_AFFINE | (useDepth ? BLIT_DEPTH_TEST : 0);
        b.x = point.x;
        b.y = point.y;
        b.source = image;
        b.sourceRect = nullptr;
        b.transparency = uint32_t(p->transparency < 0 ? 0 : p->transparency);
        // The whole billboard is given one depth, the bit pattern of its centroid's z.
        b.depthValue = FloatBits(p->centroid[2]);
        b.matrix = m;
        rc->ops.DrawPrimitive = DrawImageBlit;
        return PrepareBlit(&rc->draw, &b);
    }

    const bool plane = p->kind == PRIMITIVE_PLANE;
    const bool textured = plane || (p->kind & PRIMITIVE_TEXTURED);
    if (plane && !p->image) {
        rc->ops.DrawPrimitive = DrawNothing;
        return 0;
    }
    // Fills the span table that Rasterize walks later. Fewer than three vertices or a failed scan
    // count as invisible, not as an error.
    if (p->litCount < 3 || !ScanPolygon(&rc->draw.spans, &rc->draw.clip, p->litCount, &p->screen[0][0],
                                        reinterpret_cast<const uint32_t*>(p->colors))) {
        rc->ops.DrawPrimitive = DrawNothing;
        return 0;
    }

    // The plane functions over the view ray r = (x - cx, y - cy, f).
    const double cx = proj.centreX, cy = proj.centreY, f = proj.focal;
    DVec N;
    double K;
    st.hasSecond = false;
    if (textured) {
        if (!UsableTexture(p->image)) return RESULT_INVALID_PARAMETER;
        if (p->secondImage && !UsableTexture(p->secondImage)) return RESULT_INVALID_PARAMETER;
        st.textureView = *p->image;
        st.textureWidth = p->image->width;
        st.textureHeight = p->image->height;
        st.widthMask = p->image->widthMask;
        st.heightMask = p->image->heightMask;
        if (p->secondImage) {
            st.hasSecond = true;
            st.secondView = *p->secondImage;
            st.secondWidthMask = p->secondImage->widthMask;
            st.secondHeightMask = p->secondImage->heightMask;
        }
        const DVec O = LoadD(p->textureOrigin), U = LoadD(p->textureU), V = LoadD(p->textureV);
        // N is normal to the texture plane and D = N.O. A view ray r meets the plane at r * D / q
        // with q = N.r, so the depth there is D * f / q, which is why K is D * f.
        N = CrossD(U, V);
        const double D = DotD(N, O);
        if (!Finite(D) || std::fabs(D) >= kMaxPlaneDistance) {
            rc->ops.DrawPrimitive = DrawNothing;
            return 0;
        }
        const double ax = std::fabs(N.x), ay = std::fabs(N.y), az = std::fabs(N.z);
        // The division below uses a dominant component of N, to keep it well away from zero: N =
        // (0, 3, 4) picks z, and (5, 5, 1) picks y because y wins a tie with x.
        int k = 2;
        if (ax > ay && ax >= az && ax > kAxisFloor)
            k = 0;
        else if (ay >= ax && ay > az && ay > kAxisFloor)
            k = 1;
        // P = D r - q O, linear in x and y: its value at pixel (0, 0) and its coefficients.
        const double q0 = -N.x * cx - N.y * cy + N.z * f;
        const DVec P0 = LinearD(DVec{-cx, -cy, f}, D, O, -q0);
        const DVec Px = LinearD(DVec{1, 0, 0}, D, O, -N.x);
        const DVec Py = LinearD(DVec{0, 1, 0}, D, O, -N.y);
        // P is q times the offset from O, and that offset is a * U + b * V. Crossing with V leaves
        // q * a * N, and crossing U with P leaves q * b * N, so one component of each is enough: a
        // = A * s / q and b = B * s / q.
        st.a0 = Component(CrossD(P0, V), k), st.ax = Component(CrossD(Px, V), k), st.ay = Component(CrossD(Py, V), k);
        st.b0 = Component(CrossD(U, P0), k), st.bx = Component(CrossD(U, Px), k), st.by = Component(CrossD(U, Py), k);
        // A zero component gives infinity here, which the finite check further down turns into a
        // primitive that draws nothing.
        st.s = float(1.0 / Component(N, k));
        K = D * f;
    } else {
        N = DVec{p->plane[0], p->plane[1], p->plane[2]};
        // With the plane written as N.P + d = 0, the ray meets it at -d / q, so -d * f takes the
        // place of D * f.
        K = -double(p->plane[3]) * f;
        st.a0 = st.ax = st.ay = st.b0 = st.bx = st.by = 0;
        st.s = 0;
    }
    st.q0 = -N.x * cx - N.y * cy + N.z * f;
    st.qx = N.x;
    st.qy = N.y;
    st.K = float(K);
    st.Ny = float(N.y);
    // K and s are tested after narrowing to float, since a finite double can still overflow there.
    if (!Finite(st.q0) || !Finite(st.a0) || !Finite(st.b0) || !Finite(st.ax) || !Finite(st.ay) || !Finite(st.bx) ||
        !Finite(st.by) || !std::isfinite(st.K) || !std::isfinite(st.s)) {
        rc->ops.DrawPrimitive = DrawNothing;
        return 0;
    }
    st.stepQ = float(st.qx);
    st.stepA = float(st.ax);
    st.stepB = float(st.bx);

    const int32_t t = p->transparency;
    // 256 means fully transparent, so nothing would be visible.
    if (t >= 256) {
        rc->ops.DrawPrimitive = DrawNothing;
        return 0;
    }
    st.transparency = t < 0 ? 0 : t;
    st.bias = 0;
    uint32_t flags = materialFlags;
    if (!(rc->options & RENDER_BILINEAR)) flags &= ~MATERIAL_BILINEAR;
    // Only the plain routines get tone tables. The two amounts share out 256: a transparency of 64
    // passes -64 for the source and -192 for the target.
    if (!sse && st.transparency) {
        MakeToneTable(st.sourceTone, -st.transparency, TONE_TABLE_FADE);
        MakeToneTable(st.targetTone, st.transparency - 256, TONE_TABLE_FADE);
    }
    // A fade of 0 gives the second image full weight 256, and 256 or more gives it none; negative
    // fades are held at 256.
    const int32_t weight = 256 - p->secondFade;
    st.secondWeight = weight < 0 ? 0 : (weight > 256 ? 256 : weight);
    const bool edge = (rc->options & RENDER_EDGE_ANTIALIAS) != 0;
    // Bilinear fetching is chosen only with SSE; the plain path falls back to the unfiltered
    // kinds.
    const bool bilinear = sse && (flags & MATERIAL_BILINEAR);
    const bool tiled = plane || (flags & MATERIAL_TILE);

    SpanFetchKind fetch;
    SpanWriteKind write;
    bool edgePass = false;
    if (plane) {
        // A second image takes precedence over bilinear filtering. Planes are written opaque
        // whatever their transparency below 256, and get no edge pass.
        fetch = st.hasSecond ? SpanFetchKind::TiledSecond
                             : (bilinear ? SpanFetchKind::TiledBilinear : SpanFetchKind::Tiled);
        write = SpanWriteKind::Opaque;
        st.fogDensity256 = p->fogDensity * 256;
        st.fogColor = p->fogColor & 0xFFFFFF;
    } else if (!textured) {
        fetch = SpanFetchKind::Untextured;
        bool background = false;
        // One vertex with a non-zero multiply colour is enough to make the whole polygon blend
        // with the background.
        for (int32_t i = 0; i < p->litCount; ++i) background |= (p->colors[i].multiply & 0xFFFFFF) != 0;
        if (st.transparency)
            write = SpanWriteKind::BackgroundTransparency;
        else if (background)
            write = SpanWriteKind::Background;
        else
            write = SpanWriteKind::Opaque, edgePass = edge;
    } else {
        const bool alpha = (p->image->format & IMAGE_FLAG_ALPHA) != 0;
        if (!alpha) {
            // The second image is used only by tiled textures without alpha.
            const bool second = tiled && st.hasSecond;
            fetch = second     ? SpanFetchKind::TiledSecond
                    : bilinear ? (tiled ? SpanFetchKind::TiledBilinear : SpanFetchKind::ClampedBilinear)
                               : (tiled ? SpanFetchKind::Tiled : SpanFetchKind::Clamped);
            if (st.transparency)
                write = SpanWriteKind::Transparency;
            else
                write = SpanWriteKind::Opaque, edgePass = edge;
        } else {
            fetch = bilinear ? (tiled ? SpanFetchKind::TiledAlphaBilinear : SpanFetchKind::ClampedAlphaBilinear)
                             : (tiled ? SpanFetchKind::TiledAlpha : SpanFetchKind::ClampedAlpha);
            // The mask flag matters only for images with alpha; either way, a non-zero
            // transparency selects the variant that also fades.
            if (flags & MATERIAL_ALPHA_MASK)
                write = st.transparency ? SpanWriteKind::AlphaMaskTransparency : SpanWriteKind::AlphaMask;
            else
                write = st.transparency ? SpanWriteKind::BackgroundTransparency : SpanWriteKind::Background;
        }
        if (!tiled) st.hasSecond = false;
    }
    if (!plane) st.fogDensity256 = 0;
    rc->ops.SpanFetch = GetSpanFetch(fetch, sse);
    rc->ops.SpanWrite = GetSpanWrite(write, sse);
    rc->ops.EdgeAntialiasPass = edgePass ? GetEdgeAntialiasPass(sse) : nullptr;
    // Replaces DrawUnprepared only now, when the fetch, write and edge routines it depends on are
    // all in place.
    rc->ops.DrawPrimitive = plane ? RasterizeShadedPolygon : RasterizePolygon;
    return 0;
}
