// The plain forms of the span kernels, and the choice between the forms.
#include "graphics/span_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "codec/float_convert.h"

namespace span_kernels {
namespace {

inline uint32_t Ch(uint32_t c, int k) { return (c >> (8 * k)) & 0xFF; }
inline uint32_t Pack3(uint32_t b, uint32_t g, uint32_t r) { return b | g << 8 | r << 16; }
// Interpolated colours carry 7 fraction bits: 0x4000 gives 128, the largest int16 gives 255, and
// negative values clamp to 0.
inline uint32_t ToByte(int16_t v) { return uint32_t(std::clamp(v >> 7, 0, 255)); }
inline uint32_t Texel(const ImageInfo& t, int32_t x, int32_t y) {
    return reinterpret_cast<const uint32_t*>(ImageRow(t, y))[x];
}

// The texel coordinate of u in a texture side of size (clamped) or mask (tiled).
inline int32_t Coordinate(float u, bool tiled, int32_t size, int32_t mask) {
    // The bound comes first because converting NaN or a huge float to an integer has no defined
    // result.
    const int32_t i = RoundFloatToInt(BoundCoordinate(u));
    // Tiling by mask needs a side that is a power of two with mask = size - 1; it also wraps
    // negatives, so -1 & 255 is 255.
    return tiled ? (i & mask) : std::clamp(i, 0, size - 1);
}

// Fills the span buffer from leftEven onward for Write to consume. Untextured pixels keep the
// interpolated factor and colour; textured ones use them to light the texel, then replace both.
template <bool Textured, bool Tiled, bool Alpha, bool Second>
void Fetch(RenderContext* rc) {
    RasterState& st = rc->raster;
    // Whole pairs are fetched, so pixels just outside the span may be computed too: leftEven 4 and
    // right 6 give two pairs, pixels 4 to 7.
    const int32_t n = PairCount(st) * 2;
    // Lanes 0 to 2 hold the multiplying colour and 4 to 6 the added one; lanes 3 and 7 are stepped
    // but not read here.
    int16_t c[8];
    for (int k = 0; k < 8; ++k) c[k] = st.color[k];
    uint32_t* buf = rc->spanBuffer;
    for (int32_t i = 0; i < n; ++i) {
        const float fi = float(i);
        // Computed from the row start for each pixel instead of accumulated, so rounding errors do
        // not build up along the span.
        const float q = st.rowQ + st.stepQ * fi;
        const float depth = st.K / q;
        uint32_t factor = Pack3(ToByte(c[0]), ToByte(c[1]), ToByte(c[2]));
        uint32_t color = Pack3(ToByte(c[4]), ToByte(c[5]), ToByte(c[6]));
        if constexpr (Textured) {
            const float a = st.rowA + st.stepA * fi, b = st.rowB + st.stepB * fi;
            // The numerators and q are linear across the row; dividing per pixel makes the texture
            // coordinates perspective-correct.
            const float u = a * st.s / q, v = b * st.s / q;
            const int32_t x = Coordinate(u, Tiled, st.textureWidth, st.widthMask);
            const int32_t y = Coordinate(v, Tiled, st.textureHeight, st.heightMask);
            const uint32_t T = Texel(st.textureView, x, y);
            const bool white = factor == 0xFFFFFF;
            uint32_t out = 0;
            for (int k = 0; k < 3; ++k) {
                uint32_t t = Ch(T, k);
                // Full white skips the multiply, because 255 * 255 >> 8 is 254 and would darken
                // the texel.
                if (!white) t = (t * Ch(factor, k)) >> 8;
                out |= std::min<uint32_t>(255, t + Ch(color, k)) << (8 * k);
            }
            if constexpr (Second) {
                // The second texture reuses the first one's texel position, wrapped by its own
                // masks.
                const uint32_t T2 = Texel(st.secondView, x & st.secondWidthMask, y & st.secondHeightMask);
                uint32_t sum = 0;
                for (int k = 0; k < 3; ++k) {
                    uint32_t t2 = Ch(T2, k);
                    if (st.secondWeight < 256) t2 = (t2 * uint32_t(st.secondWeight)) >> 8;
                    sum |= std::min<uint32_t>(255, Ch(out, k) + t2) << (8 * k);
                }
                out = sum;
            }
            color = out;
            // Factor is now the share of background to keep: 0 replaces it entirely, and with
            // alpha it is 255 - alpha.
            factor = 0;
            if constexpr (Alpha) {
                const uint32_t a8 = 255 - (T >> 24);
                factor = Pack3(a8, a8, a8);
            }
        }
        uint32_t* pair = buf + 6 * (i >> 1);
        pair[i & 1] = factor;
        pair[2 + (i & 1)] = color;
        // Depth is stored as raw bits because non-negative floats sort the same way as their bit
        // patterns, which lets Write compare integers.
        pair[4 + (i & 1)] = FloatBits(depth);
        for (int k = 0; k < 8; ++k) c[k] = int16_t(c[k] + st.step[k]);
    }
}

// The background blend of the plain writes; false when the pixel is skipped (target and depth kept).
inline bool BlendBackground(uint32_t& target, uint32_t factor, uint32_t color) {
    // The result is target * factor / 256 + colour per channel: target 200, factor 128 and colour
    // 50 give 150. The target's top byte is kept.
    if (factor == 0) {
        target = (target & 0xFF000000) | color;
        return true;
    }
    // Black with a nearly full background factor would change almost nothing. Skipping it also
    // keeps the old depth, so an invisible pixel cannot hide something drawn later behind it.
    if (color == 0 && Ch(factor, 0) >= 252 && Ch(factor, 1) >= 252 && Ch(factor, 2) >= 252) return false;
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k)
        out |= std::min<uint32_t>(255, ((Ch(target, k) * Ch(factor, k)) >> 8) + Ch(color, k)) << (8 * k);
    target = (target & 0xFF000000) | out;
    return true;
}

// The two table entries are added without a clamp, so their sum must stay within 255 or it carries
// into the next channel.
inline void BlendTransparency(const RasterState& st, uint32_t& target, uint32_t color) {
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) out |= uint32_t(st.targetTone[Ch(target, k)] + st.sourceTone[Ch(color, k)]) << (8 * k);
    target = (target & 0xFF000000) | out;
}

// Used as the mask test: alpha 127 gives factor 128 and is rejected, alpha 128 gives 127 and
// passes.
inline bool AnyHalf(uint32_t factor) { return Ch(factor, 0) >= 128 || Ch(factor, 1) >= 128 || Ch(factor, 2) >= 128; }

// Needs the span buffer filled for this row first. It visits only left to right, passing over the
// padding pixels of the outer pairs, and leaves lastWritten for EdgePass.
template <SpanWriteKind Kind>
void Write(RenderContext* rc) {
    RasterState& st = rc->raster;
    auto* trow = reinterpret_cast<uint32_t*>(st.targetRow);
    auto* drow = reinterpret_cast<uint32_t*>(st.depthRow);
    int32_t end = st.right;
    // The last pixel is left unwritten so that EdgePass can blend into it at lastWritten + 1.
    if (Kind == SpanWriteKind::Opaque && rc->ops.EdgeAntialiasPass && st.right < st.clip.right) --end;
    for (int32_t x = st.left; x <= end; ++x) {
        const uint32_t* pair = PairOf(rc, x);
        const int lane = (x - st.leftEven) & 1;
        const uint32_t factor = pair[lane], color = pair[2 + lane], d = pair[4 + lane];
        bool tolPass = false;
        if constexpr (Kind != SpanWriteKind::Opaque && Kind != SpanWriteKind::AlphaMask) {
            // The tolerance of the blending writes: twice the pair's depth step, at least d0 / 512.
            const float d0 = BitsFloat(pair[4]), d1 = BitsFloat(pair[5]);
            const float tol = std::max(2 * std::fabs(d0 - d1), d0 / 512);
            // The tolerance is added to the new depth, so a blended pixel must be nearer by more
            // than that margin; one lying on the stored surface fails. At depth 0.5 in a flat pair
            // the margin is 1/1024.
            tolPass = FloatBits(BitsFloat(d) + tol) < drow[x];
        }
        uint32_t& target = trow[x];
        switch (Kind) {
            case SpanWriteKind::Opaque:
                // Equal depth passes, so of two coplanar opaque spans the later one shows.
                if (d <= drow[x]) {
                    target = (target & 0xFF000000) | color;
                    drow[x] = d;
                }
                break;
            case SpanWriteKind::AlphaMask:
                if (d <= drow[x] && !AnyHalf(factor)) {
                    target = (target & 0xFF000000) | color;
                    drow[x] = d;
                }
                break;
            case SpanWriteKind::AlphaMaskTransparency:
                if (tolPass && !AnyHalf(factor)) {
                    BlendTransparency(st, target, color);
                    drow[x] = d;
                }
                break;
            case SpanWriteKind::Transparency:
                if (tolPass) {
                    BlendTransparency(st, target, color);
                    drow[x] = d;
                }
                break;
            case SpanWriteKind::Background:
                // Depth is stored only if the blend did not skip the pixel.
                if (tolPass && BlendBackground(target, factor, color)) drow[x] = d;
                break;
            case SpanWriteKind::BackgroundTransparency:
                if (tolPass) {
                    uint32_t f2 = 0, c2 = 0;
                    for (int k = 0; k < 3; ++k) {
                        // The factor is inverted to coverage, scaled by the tone table and
                        // inverted back. With a table that halves, factor 55 means coverage 200,
                        // then 100, so the new factor is 155.
                        f2 |= (255 - uint32_t(st.sourceTone[255 - Ch(factor, k)])) << (8 * k);
                        c2 |= uint32_t(st.sourceTone[Ch(color, k)]) << (8 * k);
                    }
                    if (BlendBackground(target, f2, c2)) drow[x] = d;
                }
                break;
        }
    }
    st.lastWritten = end;
}

}  // namespace

namespace {

// Moves target toward colour by w / 256 per channel.
uint32_t EdgeBlend(uint32_t target, uint32_t color, int32_t w) {
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        const int32_t t = int32_t(Ch(target, k)), c = int32_t(Ch(color, k));
        // The difference is signed and the shift rounds down: from 200 toward 100 with w = 128
        // gives -50, hence 150. For w from 0 to 256 the result stays between both values.
        out |= uint32_t(t + (((c - t) * w) >> 8)) << (8 * k);
    }
    return (target & 0xFF000000) | out;
}

}  // namespace

// Runs after the write, since it reads lastWritten and the stored depths. A neighbour is blended
// only if the depth row still holds the end pixel's own depth, meaning that pixel is what shows
// there. The neighbour's depth is not changed.
void EdgePass(RenderContext* rc, EdgeBlendFunction blend) {
    RasterState& st = rc->raster;
    if (st.right == st.left) return;
    auto* trow = reinterpret_cast<uint32_t*>(st.targetRow);
    auto* drow = reinterpret_cast<uint32_t*>(st.depthRow);
    // What the write stored for the pixel: its fetched depth, plus the span's bias in the SSE
    // opaque write.
    auto written = [&](int32_t x) {
        const uint32_t d = PairOf(rc, x)[4 + ((x - st.leftEven) & 1)];
        return st.bias != 0 ? FloatBits(BitsFloat(d) + st.bias) : d;
    };
    auto colorAt = [&](int32_t x) { return PairOf(rc, x)[2 + ((x - st.leftEven) & 1)]; };
    // The clip test keeps left - 1 inside the clip. Coverage is a 16-bit fraction, inverted on
    // this side: 0x4000 gives weight 191 here but 64 on the right.
    if (st.left > st.clip.left && drow[st.left] == written(st.left))
        trow[st.left - 1] = blend(trow[st.left - 1], colorAt(st.left), (0xFFFF - st.leftCoverage) >> 8);
    // After an opaque write that stopped one short, x + 1 is right itself; otherwise it is the
    // pixel beyond, which the clip test keeps in range.
    const int32_t x = st.lastWritten;
    if (st.right < st.clip.right && x >= st.left && drow[x] == written(x))
        trow[x + 1] = blend(trow[x + 1], colorAt(x), st.rightCoverage >> 8);
}

void PlainEdge(RenderContext* rc) { EdgePass(rc, EdgeBlend); }

// Rewrites only the colours in the span buffer, so it must run after the fetch has stored depths
// and before the write reads the colours.
void PlainFog(RenderContext* rc) {
    RasterState& st = rc->raster;
    const int32_t n = PairCount(st) * 2;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t* pair = rc->spanBuffer + 6 * (i >> 1);
        uint32_t& color = pair[2 + (i & 1)];
        const int32_t f = RoundFloatToInt(st.fogDensity256 * BitsFloat(pair[4 + (i & 1)]));
        if (f == 0) continue;
        // From 256 up, and for negative results, the pixel takes the plain fog colour.
        if (f >= 256 || f < 0) {
            color = st.fogColor;
            continue;
        }
        uint32_t out = 0;
        for (int k = 0; k < 3; ++k) {
            const int32_t c = int32_t(Ch(color, k)), g = int32_t(Ch(st.fogColor, k));
            // Halving the weight to at most 127 keeps the product within 16 signed bits (255 * 127
            // = 32385). Colour 200, fog 100 and f = 64 give 100 + (100 * 96 >> 7) = 175.
            out |= uint32_t(g + ((int16_t(c - g) * ((256 - f) >> 1)) >> 7)) << (8 * k);
        }
        color = out;
    }
}

// The options are template arguments, so each kind gets its own loop without per-pixel tests for
// them. Callers must handle the null result before calling.
SpanKernel PlainFetch(SpanFetchKind kind) {
    switch (kind) {
        case SpanFetchKind::Untextured:
            return Fetch<false, false, false, false>;
        case SpanFetchKind::Clamped:
            return Fetch<true, false, false, false>;
        case SpanFetchKind::ClampedAlpha:
            return Fetch<true, false, true, false>;
        case SpanFetchKind::Tiled:
            return Fetch<true, true, false, false>;
        case SpanFetchKind::TiledAlpha:
            return Fetch<true, true, true, false>;
        case SpanFetchKind::TiledSecond:
            return Fetch<true, true, false, true>;
        default:
            return nullptr;
    }
}

SpanKernel PlainWrite(SpanWriteKind kind) {
    switch (kind) {
        case SpanWriteKind::Opaque:
            return Write<SpanWriteKind::Opaque>;
        case SpanWriteKind::Transparency:
            return Write<SpanWriteKind::Transparency>;
        case SpanWriteKind::AlphaMask:
            return Write<SpanWriteKind::AlphaMask>;
        case SpanWriteKind::AlphaMaskTransparency:
            return Write<SpanWriteKind::AlphaMaskTransparency>;
        case SpanWriteKind::Background:
            return Write<SpanWriteKind::Background>;
        case SpanWriteKind::BackgroundTransparency:
            return Write<SpanWriteKind::BackgroundTransparency>;
    }
    // Reached only for a value outside the enumeration.
    return nullptr;
}

}  // namespace span_kernels

// The flag is taken as given; no processor feature is tested here.
SpanKernel GetSpanFetch(SpanFetchKind kind, bool sse) {
    return sse ? span_kernels::SseFetch(kind) : span_kernels::PlainFetch(kind);
}
SpanKernel GetSpanWrite(SpanWriteKind kind, bool sse) {
    return sse ? span_kernels::SseWrite(kind) : span_kernels::PlainWrite(kind);
}
SpanKernel GetEdgeAntialiasPass(bool sse) { return sse ? span_kernels::SseEdge : span_kernels::PlainEdge; }
SpanKernel GetSpanFog(bool sse) { return sse ? span_kernels::SseFog : span_kernels::PlainFog; }
