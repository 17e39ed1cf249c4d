// The SSE forms of the span kernels: two pixels a step, 16-bit channel arithmetic.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "graphics/span_kernels.h"

namespace span_kernels {
namespace {

const __m128i kZero = _mm_setzero_si128();

// Zero-extends the low eight bytes, so two packed pixels become eight 16-bit channels: the first
// pixel in lanes 0 to 3, the second in 4 to 7.
inline __m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }
inline __m128i Pair(uint32_t a, uint32_t b) { return _mm_set_epi32(0, 0, int32_t(b), int32_t(a)); }
inline uint32_t Lane(__m128i v, int i) {
    alignas(16) uint32_t w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(w), v);
    return w[i];
}
// SSE2 compares 32-bit lanes only as signed. Flipping the top bit maps unsigned order onto signed
// order: 0 becomes the lowest value and 0xFFFFFFFF the highest.
inline __m128i SignFlip(__m128i v) { return _mm_xor_si128(v, _mm_set1_epi32(int32_t(0x80000000))); }
// Lanes where a > b as unsigned 32-bit integers.
inline __m128i GreaterUnsigned(__m128i a, __m128i b) { return _mm_cmpgt_epi32(SignFlip(a), SignFlip(b)); }

inline const uint32_t* TexelRow(const ImageInfo& t, int32_t y) {
    return reinterpret_cast<const uint32_t*>(ImageRow(t, y));
}

// Masking also wraps negative indices, so -1 & 7 gives 7; this is a true wrap only when mask is
// size - 1 and size a power of two. The clamped form needs size to be at least 1.
inline int32_t Place(int32_t i, bool tiled, int32_t size, int32_t mask) {
    return tiled ? (i & mask) : std::clamp(i, 0, size - 1);
}

// Bilinear texel at 16.16 coordinates: along x on both rows, then along y, 15-bit fractions.
inline __m128i Bilinear(const RasterState& st, int32_t u, int32_t v, bool tiled) {
    // The shift rounds down, so the fraction taken from the low 16 bits stays positive: -0.25 is
    // 0xFFFFC000, giving x = -1 and fraction 0xC000.
    const int32_t x = u >> 16, y = v >> 16;
    const int32_t x0 = Place(x, tiled, st.textureWidth, st.widthMask),
                  x1 = Place(x + 1, tiled, st.textureWidth, st.widthMask);
    const int32_t y0 = Place(y, tiled, st.textureHeight, st.heightMask),
                  y1 = Place(y + 1, tiled, st.textureHeight, st.heightMask);
    const uint32_t* r0 = TexelRow(st.textureView, y0);
    const uint32_t* r1 = TexelRow(st.textureView, y1);
    const __m128i left = Widen(Pair(r0[x0], r1[x0]));   // left column, rows y0 and y1
    const __m128i right = Widen(Pair(r0[x1], r1[x1]));  // right column
    // Halved to 15 bits because mulhi is signed: 0x8000 would read as negative, while 0x4000 stays
    // one half. With 0 on the left and 255 on the right, one half gives 510 * 0x4000 >> 16 = 127.
    const __m128i fx = _mm_set1_epi16(int16_t((u & 0xFFFF) >> 1));
    const __m128i fy = _mm_set1_epi16(int16_t((v & 0xFFFF) >> 1));
    // (d * f) >> 15 as the high half of (2d) * f.
    const __m128i rows = _mm_add_epi16(left, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(right, left), 1), fx));
    // rows holds row y0 in its low half and y1 in its high half; this brings y1 down beside y0.
    // Only the low pixel of the result is meaningful.
    const __m128i lower = _mm_srli_si128(rows, 8);
    const __m128i out = _mm_add_epi16(rows, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(lower, rows), 1), fy));
    return _mm_packus_epi16(out, kZero);
}

// Fills spanBuffer with six words for each pair of pixels: two factors, two colours, two float
// depths, the layout SseFog and WriteSse read. The row values advance linearly along the span, so
// dividing by q at each pixel gives perspective-correct depth and texture coordinates. With
// Textured, the interpolated factor and colour scale and offset the texel, and the factor words
// are replaced.
template <bool Textured, bool Tiled, bool Alpha, bool Second, bool Linear>
void FetchSse(RenderContext* rc) {
    RasterState& st = rc->raster;
    const int32_t pairs = PairCount(st);
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st.color));
    const __m128i step = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st.step));
    const __m128 lanes = _mm_setr_ps(0, 1, 0, 0);
    const __m128 rowQ = _mm_set1_ps(st.rowQ), stepQ = _mm_set1_ps(st.stepQ), K = _mm_set1_ps(st.K);
    const __m128 rowA = _mm_set1_ps(st.rowA), stepA = _mm_set1_ps(st.stepA);
    const __m128 rowB = _mm_set1_ps(st.rowB), stepB = _mm_set1_ps(st.stepB);
    const __m128 s = _mm_set1_ps(st.s), one = _mm_set1_ps(1.0f);
    // Keeps the conversion to int32 in range. Bilinear coordinates are scaled by 65536 first, and
    // 32000 * 65536 = 2097152000 still lies below 2^31.
    const __m128 bound = _mm_set1_ps(Linear ? 32000.0f : 1073741824.0f),
                 lowBound = _mm_set1_ps(Linear ? -32000.0f : -1073741824.0f);
    const __m128i lowMask = _mm_set_epi32(0, 0, -1, -1);
    const __m128i weight = _mm_set1_epi16(int16_t(st.secondWeight));
    uint32_t* buf = rc->spanBuffer;
    for (int32_t p = 0; p < pairs; ++p, buf += 6) {
        const __m128 fi = _mm_add_ps(_mm_set1_ps(float(2 * p)), lanes);
        const __m128 q = _mm_add_ps(rowQ, _mm_mul_ps(stepQ, fi));
        const __m128 depth = _mm_div_ps(K, q);
        const __m128i c1 = _mm_add_epi16(c, step);
        // [factor0, colour0, factor1, colour1] -> [factor0, factor1, colour0, colour1]
        __m128i fc = _mm_packus_epi16(_mm_srai_epi16(c, 7), _mm_srai_epi16(c1, 7));
        fc = _mm_shuffle_epi32(fc, _MM_SHUFFLE(3, 1, 2, 0));
        c = _mm_add_epi16(c1, step);
        if constexpr (Textured) {
            // The reciprocal of q refined once: r * (1 / (q * r)).
            const __m128 r = _mm_div_ps(one, q);
            const __m128 rr = _mm_mul_ps(r, _mm_div_ps(one, _mm_mul_ps(q, r)));
            __m128 u = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(rowA, _mm_mul_ps(stepA, fi)), s), rr);
            __m128 v = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(rowB, _mm_mul_ps(stepB, fi)), s), rr);
            // Bounded before conversion; NaN gives the low bound.
            u = _mm_min_ps(_mm_max_ps(u, lowBound), bound);
            v = _mm_min_ps(_mm_max_ps(v, lowBound), bound);
            if constexpr (Linear) {
                const __m128 scale = _mm_set1_ps(65536.0f);
                u = _mm_mul_ps(u, scale);
                v = _mm_mul_ps(v, scale);
            }
            // Rounds by the current rounding mode, to nearest by default, instead of truncating:
            // an unscaled 2.7 selects texel 3.
            const __m128i iu = _mm_cvtps_epi32(u), iv = _mm_cvtps_epi32(v);
            __m128i texels;
            uint32_t second[2] = {0, 0};
            if constexpr (Linear) {
                texels = _mm_unpacklo_epi32(Bilinear(st, int32_t(Lane(iu, 0)), int32_t(Lane(iv, 0)), Tiled),
                                            Bilinear(st, int32_t(Lane(iu, 1)), int32_t(Lane(iv, 1)), Tiled));
            } else {
                uint32_t t[2];
                for (int k = 0; k < 2; ++k) {
                    const int32_t x = Place(int32_t(Lane(iu, k)), Tiled, st.textureWidth, st.widthMask);
                    const int32_t y = Place(int32_t(Lane(iv, k)), Tiled, st.textureHeight, st.heightMask);
                    t[k] = TexelRow(st.textureView, y)[x];
                    if constexpr (Second)
                        second[k] = TexelRow(st.secondView, y & st.secondHeightMask)[x & st.secondWidthMask];
                }
                texels = Pair(t[0], t[1]);
            }
            const __m128i m16 = Widen(fc), add16 = Widen(_mm_srli_si128(fc, 8));
            // The product is at most 255 * 255 = 65025, which fits 16 bits only as unsigned, hence
            // the logical shift. The later pack limits the sum, at most 254 + 255, to 255.
            __m128i out = _mm_adds_epu16(_mm_srli_epi16(_mm_mullo_epi16(Widen(texels), m16), 8), add16);
            out = _mm_packus_epi16(out, kZero);
            if constexpr (Second) {
                // A secondWeight up to 256 keeps the product in 16 bits (255 * 256 = 65280), and
                // 256 adds the second texel in full.
                const __m128i t2 = _mm_srli_epi16(_mm_mullo_epi16(Widen(Pair(second[0], second[1])), weight), 8);
                out = _mm_adds_epu8(out, _mm_packus_epi16(t2, kZero));
            }
            out = _mm_and_si128(out, _mm_set1_epi32(0x00FFFFFF));
            __m128i factor = kZero;
            if constexpr (Alpha) {
                // 255 - alpha in every colour channel.
                __m128i a = _mm_srli_epi32(texels, 24);
                a = _mm_or_si128(a, _mm_or_si128(_mm_slli_epi32(a, 8), _mm_slli_epi32(a, 16)));
                factor = _mm_sub_epi32(_mm_set1_epi32(0x00FFFFFF), a);
            }
            fc = _mm_or_si128(_mm_and_si128(factor, lowMask), _mm_slli_si128(out, 8));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buf), fc);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(buf + 4), _mm_castps_si128(depth));
    }
}

inline __m128i MaskOf(bool a, bool b) { return _mm_set_epi32(0, 0, b ? -1 : 0, a ? -1 : 0); }
inline __m128 FloatsOf(__m128i v) { return _mm_castsi128_ps(v); }

// Tests each pixel of the span against the depth row and writes or blends the passing ones into
// the target row. Smaller depths are nearer and are compared as raw bits: for non-negative floats
// the integer order equals the numeric order, as 1.0f is 0x3F800000 and 2.0f is 0x40000000. The
// fetch kernel must have filled spanBuffer first.
template <SpanWriteKind Kind>
void WriteSse(RenderContext* rc) {
    RasterState& st = rc->raster;
    auto* trow = reinterpret_cast<uint32_t*>(st.targetRow);
    auto* drow = reinterpret_cast<uint32_t*>(st.depthRow);
    const bool edgeCut = Kind == SpanWriteKind::Opaque && rc->ops.EdgeAntialiasPass;
    const bool thinCut =
        (Kind == SpanWriteKind::Opaque || Kind == SpanWriteKind::Background) && st.rightCoverage < 0x4000;
    int32_t end = st.right;
    // Leaves out the last column, except where the span reaches the clip edge. A one-pixel span
    // then has end = left - 1, and in0 and in1 reject both lanes.
    if ((edgeCut || thinCut) && st.right < st.clip.right) --end;

    // Per-span bias from the first pair: the depth steps along x and along y.
    const float d0 = BitsFloat(rc->spanBuffer[4]), d1 = BitsFloat(rc->spanBuffer[5]);
    // Depth is K / q, so to first order a change of Ny in q moves it by d * d * Ny / K: with d =
    // 10, K = 100 and Ny = 0.02 that is 0.02.
    const float dy = std::fabs(d1 * d1 * st.Ny / st.K);
    float bias = 0;
    if (Kind == SpanWriteKind::Opaque) bias = 2 * std::fabs(d0 - d1) + (std::isfinite(dy) ? dy : 0.0f);
    if (Kind == SpanWriteKind::Background)
        bias = d0 / 4096 + 3.5f * std::fabs(d0 - d1) + 3.5f * (std::isfinite(dy) ? dy : 0.0f);
    if (!std::isfinite(bias)) bias = 0;
    st.bias = Kind == SpanWriteKind::Opaque ? bias : 0.0f;
    const __m128 biasV = _mm_set1_ps(bias);
    // Halved so that a signed difference of up to 255 times at most 128 stays within 16 bits
    // (32640); the blend shifts by 7 to match. This holds for transparency from 0 to 256.
    const __m128i t16 = _mm_set1_epi16(int16_t(st.transparency >> 1));
    const __m128i keep16 = _mm_set1_epi16(int16_t(256 - st.transparency));
    const __m128i white = _mm_set1_epi32(0x00FFFFFF);

    for (int32_t px = st.leftEven; px <= end; px += 2) {
        const bool in0 = px >= st.left && px <= end, in1 = px + 1 >= st.left && px + 1 <= end;
        const uint32_t* pair = PairOf(rc, px);
        const __m128i F = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair));
        const __m128i C = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair + 2));
        const __m128i D = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair + 4));
        // Only the pixels of the span are read and written.
        const __m128i T = Pair(in0 ? trow[px] : 0, in1 ? trow[px + 1] : 0);
        const __m128i S = Pair(in0 ? drow[px] : 0, in1 ? drow[px + 1] : 0);
        const __m128 d = FloatsOf(D);
        __m128i pass, stored = D;
        switch (Kind) {
            case SpanWriteKind::Opaque:
                // The biased depth is both tested and stored, while the other kinds bias only the
                // test, if at all, and store the plain depth.
                stored = _mm_castps_si128(_mm_add_ps(d, biasV));
                pass = GreaterUnsigned(S, stored);
                break;
            case SpanWriteKind::Background:
                pass = GreaterUnsigned(S, _mm_castps_si128(_mm_add_ps(d, biasV)));
                break;
            case SpanWriteKind::AlphaMask:
                pass = GreaterUnsigned(S, D);
                break;
            default: {
                const float pd = std::fabs(BitsFloat(pair[4]) - BitsFloat(pair[5]));
                // The pixel must be nearer by 0.125 percent plus 3.5 times the depth step within
                // the pair: d = 1000 with a step of 2 needs a stored depth above 1008.25.
                const __m128 limit = _mm_add_ps(_mm_mul_ps(d, _mm_set1_ps(1.00125f)), _mm_set1_ps(3.5f * pd));
                pass = GreaterUnsigned(S, _mm_castps_si128(limit));
                break;
            }
        }
        pass = _mm_and_si128(pass, MaskOf(in0, in1));
        const __m128i T16 = Widen(T), C16 = Widen(C);
        __m128i result;
        __m128i writeDepth = pass;
        auto transparency = [&]() {
            const __m128i diff = _mm_mullo_epi16(_mm_sub_epi16(T16, C16), t16);
            return _mm_packus_epi16(_mm_add_epi16(C16, _mm_srai_epi16(diff, 7)), kZero);
        };
        auto background = [&](__m128i F16, __m128i Cw) {
            return _mm_packus_epi16(_mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(T16, F16), 8), Cw), kZero);
        };
        // Lanes whose factor is 255 in every channel and whose colour is 0 keep their depth.
        auto clearPixel = [&]() {
            return _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(F, white), white),
                                 _mm_cmpeq_epi32(_mm_and_si128(C, white), kZero));
        };
        switch (Kind) {
            case SpanWriteKind::Opaque:
                result = C;
                break;
            case SpanWriteKind::AlphaMask:
            case SpanWriteKind::AlphaMaskTransparency: {
                // Passes factors of 127 or less in all three channels; with the factor 255 - alpha
                // from FetchSse, that means an alpha of at least 128.
                const __m128i half = _mm_cmpeq_epi32(_mm_and_si128(F, _mm_set1_epi32(0x00808080)), kZero);
                pass = _mm_and_si128(pass, half);
                // writeDepth was copied from pass before the mask narrowed it; without this,
                // masked-out pixels would still write their depth.
                writeDepth = pass;
                result = Kind == SpanWriteKind::AlphaMask ? C : transparency();
                break;
            }
            case SpanWriteKind::Transparency:
                result = transparency();
                break;
            case SpanWriteKind::Background:
                result = background(Widen(F), C16);
                writeDepth = _mm_andnot_si128(clearPixel(), pass);
                break;
            case SpanWriteKind::BackgroundTransparency: {
                // Fades the layer before blending it: its coverage, 255 - F, and its colour both
                // shrink by keep16 / 256. With transparency 128, F = 0 and C = 200 become 128 and
                // 100, so a target of 100 gives 50 + 100 = 150.
                const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), Widen(F));
                const __m128i F2 =
                    _mm_sub_epi16(_mm_set1_epi16(255), _mm_srli_epi16(_mm_mullo_epi16(inverse, keep16), 8));
                const __m128i C2 = _mm_srli_epi16(_mm_mullo_epi16(C16, keep16), 8);
                result = background(F2, C2);
                writeDepth = _mm_andnot_si128(clearPixel(), pass);
                break;
            }
        }
        // The target's fourth byte is kept.
        const __m128i merged = _mm_or_si128(_mm_and_si128(result, white), _mm_andnot_si128(white, T));
        const int passBits = _mm_movemask_ps(_mm_castsi128_ps(pass));
        const int depthBits = _mm_movemask_ps(_mm_castsi128_ps(writeDepth));
        // Colour and depth have separate masks, so a clear background pixel can take colour and
        // leave the stored depth alone.
        for (int k = 0; k < 2; ++k) {
            if (passBits & (1 << k)) trow[px + k] = Lane(merged, k);
            if (depthBits & (1 << k)) drow[px + k] = Lane(stored, k);
        }
    }
    st.lastWritten = end;
}

// One pixel moved toward colour by w / 256 per channel, products in 32 bits.
uint32_t EdgeBlendSse(uint32_t target, uint32_t color, int32_t w) {
    const __m128i t = Widen(_mm_cvtsi32_si128(int32_t(target))), c = Widen(_mm_cvtsi32_si128(int32_t(color)));
    const __m128i diff = _mm_unpacklo_epi16(_mm_sub_epi16(c, t), kZero);
    // Sign-extended differences times w in 32-bit lanes.
    const __m128i signExtended = _mm_srai_epi32(_mm_slli_epi32(diff, 16), 16);
    // madd also multiplies the upper halves, so w must be 0 to 32767: its upper half is then 0 and
    // the sign half of the difference adds nothing.
    const __m128i product = _mm_madd_epi16(signExtended, _mm_set1_epi32(w));
    const __m128i moved = _mm_add_epi16(t, _mm_packs_epi32(_mm_srai_epi32(product, 8), kZero));
    const uint32_t out = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(moved, kZero)));
    return (target & 0xFF000000) | (out & 0x00FFFFFF);
}

}  // namespace

void SseEdge(RenderContext* rc) { EdgePass(rc, EdgeBlendSse); }

// Blends the span's colours toward fogColor in place, so it belongs between the fetch kernel and
// WriteSse. The weight is depth * fogDensity256, with 256 meaning full fog; factors and depths are
// left alone.
void SseFog(RenderContext* rc) {
    RasterState& st = rc->raster;
    const int32_t pairs = PairCount(st);
    const __m128 density = _mm_set1_ps(st.fogDensity256);
    const __m128i fog16 = Widen(_mm_set1_epi32(int32_t(st.fogColor)));
    for (int32_t p = 0; p < pairs; ++p) {
        uint32_t* pair = rc->spanBuffer + 6 * p;
        const __m128i fi =
            _mm_cvtps_epi32(_mm_mul_ps(density, FloatsOf(_mm_loadl_epi64(reinterpret_cast<__m128i*>(pair + 4)))));
        int32_t f[2] = {int32_t(Lane(fi, 0)), int32_t(Lane(fi, 1))};
        for (int32_t& v : f)
            if (v > 256 || v < 0) v = 256;
        // Halved to keep the signed product in 16 bits: weight 128 becomes 64, and colour 40 under
        // fog 200 moves by 160 * 64 >> 7 = 80 to 120.
        const int16_t w0 = int16_t(f[0] >> 1), w1 = int16_t(f[1] >> 1);
        const __m128i weights = _mm_set_epi16(0, w1, w1, w1, 0, w0, w0, w0);
        __m128i C16 = Widen(_mm_loadl_epi64(reinterpret_cast<__m128i*>(pair + 2)));
        const __m128i diff = _mm_mullo_epi16(_mm_sub_epi16(fog16, C16), weights);
        C16 = _mm_add_epi16(C16, _mm_srai_epi16(diff, 7));
        const __m128i out = _mm_and_si128(_mm_packus_epi16(C16, kZero), _mm_set1_epi32(0x00FFFFFF));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pair + 2), out);
    }
}

// Template arguments run Textured, Tiled, Alpha, Second, Linear. The second texture is paired only
// with point sampling, since the bilinear path does not read it. A kind outside the list gives
// nullptr.
SpanKernel SseFetch(SpanFetchKind kind) {
    switch (kind) {
        case SpanFetchKind::Untextured:
            return FetchSse<false, false, false, false, false>;
        case SpanFetchKind::Clamped:
            return FetchSse<true, false, false, false, false>;
        case SpanFetchKind::ClampedAlpha:
            return FetchSse<true, false, true, false, false>;
        case SpanFetchKind::Tiled:
            return FetchSse<true, true, false, false, false>;
        case SpanFetchKind::TiledAlpha:
            return FetchSse<true, true, true, false, false>;
        case SpanFetchKind::TiledSecond:
            return FetchSse<true, true, false, true, false>;
        case SpanFetchKind::ClampedBilinear:
            return FetchSse<true, false, false, false, true>;
        case SpanFetchKind::ClampedAlphaBilinear:
            return FetchSse<true, false, true, false, true>;
        case SpanFetchKind::TiledBilinear:
            return FetchSse<true, true, false, false, true>;
        case SpanFetchKind::TiledAlphaBilinear:
            return FetchSse<true, true, true, false, true>;
    }
    return nullptr;
}

// A new kind needs a case here and in WriteSse, whose depth switch would otherwise give it the
// default test.
SpanKernel SseWrite(SpanWriteKind kind) {
    switch (kind) {
        case SpanWriteKind::Opaque:
            return WriteSse<SpanWriteKind::Opaque>;
        case SpanWriteKind::Transparency:
            return WriteSse<SpanWriteKind::Transparency>;
        case SpanWriteKind::AlphaMask:
            return WriteSse<SpanWriteKind::AlphaMask>;
        case SpanWriteKind::AlphaMaskTransparency:
            return WriteSse<SpanWriteKind::AlphaMaskTransparency>;
        case SpanWriteKind::Background:
            return WriteSse<SpanWriteKind::Background>;
        case SpanWriteKind::BackgroundTransparency:
            return WriteSse<SpanWriteKind::BackgroundTransparency>;
    }
    return nullptr;
}

}  // namespace span_kernels
