// The "MMX" and "SSE" forms of the blit row kernels, written with SSE2 intrinsics: four pixels per
// step in 16-bit lanes, computing exactly what each form computes. The last one to three pixels
// of a row run through a staging copy of the same step, so every pixel sees the same arithmetic.
#include <emmintrin.h>

#include <cstring>

#include "graphics/blit_kernels.h"
#include "graphics/blit_pixel.h"
#include "stdlib/processor.h"

using namespace blit_pixel;

namespace {

const __m128i kZero = _mm_setzero_si128();
const __m128i kAlphaMask = _mm_set1_epi32(int32_t(0xFF000000));
const __m128i kColorMask = _mm_set1_epi32(0x00FFFFFF);

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m128i Lo16(__m128i v) { return _mm_unpacklo_epi8(v, kZero); }
inline __m128i Hi16(__m128i v) { return _mm_unpackhi_epi8(v, kZero); }
// The alpha lane of each pixel of a 16-bit half copied into all four lanes of that pixel.
inline __m128i SpreadAlpha(__m128i half) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(half, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}
// (x * m) >> 8 in 16-bit lanes (products below 65536).
inline __m128i MulShift8(__m128i x, __m128i m) { return _mm_srli_epi16(_mm_mullo_epi16(x, m), 8); }
// Lanes where the mask is set take a, the others b.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
// Lanes whose pixel passes the depth test (z not above the stored depth, unsigned).
inline __m128i DepthPass(__m128i z, const uint32_t* depth) {
    const __m128i sign = _mm_set1_epi32(int32_t(0x80000000));
    const __m128i stored = _mm_xor_si128(Load(depth), sign);
    return _mm_xor_si128(_mm_cmpgt_epi32(_mm_xor_si128(z, sign), stored), _mm_set1_epi32(-1));
}

// Runs step(target, line, depth) over count pixels four at a time; the rest through a staging copy.
template <typename Step>
inline void Run4(uint8_t* target, const uint32_t* line, uint32_t* depth, int32_t count, Step step) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) step(target + 4 * i, line + i, depth ? depth + i : nullptr);
    if (i == count) return;
    const size_t n = size_t(count - i) * 4;
    alignas(16) uint8_t t[16] = {};
    alignas(16) uint32_t l[4] = {};
    alignas(16) uint32_t z[4] = {};
    std::memcpy(t, target + 4 * i, n);
    std::memcpy(l, line + i, n);
    if (depth) std::memcpy(z, depth + i, n);
    step(t, l, depth ? z : nullptr);
    std::memcpy(target + 4 * i, t, n);
    if (depth) std::memcpy(depth + i, z, n);
}

// Runs step(pixels) in place over count line-buffer pixels.
template <typename Step>
inline void Filter4(uint32_t* line, int32_t count, Step step) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) Store(line + i, step(Load(line + i)));
    if (i == count) return;
    const size_t n = size_t(count - i) * 4;
    alignas(16) uint32_t l[4] = {};
    std::memcpy(l, line + i, n);
    Store(l, step(Load(l)));
    std::memcpy(line + i, l, n);
}

// ---- fetcher ----

// u and v travel together in one register and step by (i00, i01).
void Fetch32AffineMmx(DrawContext* ctx, uint32_t* line, const uint8_t*, int32_t count) {
    const uint32_t opaque = (ctx->sourceView.format & IMAGE_FLAG_ALPHA) ? 0 : 0xFF000000;
    const uint32_t width = uint32_t(ctx->sourceView.width), height = uint32_t(ctx->sourceView.height);
    uint8_t* const* rows = ctx->sourceRows;
    __m128i uv = _mm_setr_epi32(ctx->u, ctx->v, 0, 0);
    const __m128i step = _mm_setr_epi32(ctx->i00, ctx->i01, 0, 0);
    for (int32_t i = 0; i < count; ++i) {
        const __m128i xy = _mm_srai_epi32(uv, 16);
        const uint32_t x = uint32_t(_mm_cvtsi128_si32(xy));
        const uint32_t y = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(xy, 4)));
        line[i] = (y < height && x < width) ? Load32(rows[y] + 4 * x) | opaque : 0;
        uv = _mm_add_epi32(uv, step);
    }
    ctx->u = _mm_cvtsi128_si32(uv);
    ctx->v = _mm_cvtsi128_si32(_mm_srli_si128(uv, 4));
}

// ---- filters ----

inline __m128i FadeStep(__m128i p, __m128i opacity) {
    return _mm_packus_epi16(MulShift8(Lo16(p), opacity), MulShift8(Hi16(p), opacity));
}

void TransparencyFilterMmx(DrawContext* ctx, uint32_t* line, int32_t count) {
    const __m128i o = _mm_set1_epi16(int16_t(256 - ctx->transparency));
    Filter4(line, count, [o](__m128i p) { return FadeStep(p, o); });
}

void InverseTransparencyFilterMmx(DrawContext* ctx, uint32_t* line, int32_t count) {
    const __m128i o = _mm_set1_epi16(int16_t(256 - ctx->transparency));
    const __m128i ones = _mm_set1_epi32(-1);
    Filter4(line, count, [o, ones](__m128i p) { return _mm_xor_si128(FadeStep(_mm_xor_si128(p, ones), o), ones); });
}

// Colour bytes sat(s + ((a * (F + 1)) >> 8)); F's fourth byte counts as 0, so the alpha stays.
void AddColorFilterMmx(DrawContext* ctx, uint32_t* line, int32_t count) {
    const uint32_t f = ctx->filterColor & 0x00FFFFFF;
    const __m128i f1 = _mm_add_epi16(Lo16(_mm_set1_epi32(int32_t(f))), _mm_set1_epi16(1));
    Filter4(line, count, [f1](__m128i p) {
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(p, kAlphaMask), kZero)) == 0xFFFF) return p;
        const __m128i lo = Lo16(p), hi = Hi16(p);
        const __m128i addLo = MulShift8(SpreadAlpha(lo), f1), addHi = MulShift8(SpreadAlpha(hi), f1);
        return _mm_packus_epi16(_mm_add_epi16(lo, addLo), _mm_add_epi16(hi, addHi));
    });
    if (ctx->transparency > 0) TransparencyFilterMmx(ctx, line, count);
}

// F is first scaled by the opacity; each byte (s * (F' + 1)) >> 8.
void ModulateFilterMmx(DrawContext* ctx, uint32_t* line, int32_t count) {
    const __m128i o = _mm_set1_epi16(int16_t(256 - ctx->transparency));
    const __m128i f = Lo16(_mm_set1_epi32(int32_t(ctx->filterColor)));
    const __m128i f1 = _mm_add_epi16(MulShift8(f, o), _mm_set1_epi16(1));
    Filter4(line, count, [f1](__m128i p) { return _mm_packus_epi16(MulShift8(Lo16(p), f1), MulShift8(Hi16(p), f1)); });
}

// Colour bytes (((s * o) >> 8) * (a + 1)) >> 8, alpha (a * o) >> 8, with o = 256 - T.
void PremultiplyFilterMmx(DrawContext* ctx, uint32_t* line, int32_t count) {
    const __m128i o = _mm_set1_epi16(int16_t(256 - ctx->transparency));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i alphaLanes = _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1);
    Filter4(line, count, [=](__m128i p) {
        auto half = [&](__m128i h) {
            const __m128i scaled = MulShift8(h, o);
            const __m128i colour = MulShift8(scaled, _mm_add_epi16(SpreadAlpha(h), one));
            return Select(alphaLanes, scaled, colour);
        };
        return _mm_packus_epi16(half(Lo16(p)), half(Hi16(p)));
    });
}

// ---- stores ----

void Copy32Mmx(DrawContext*, uint8_t* target, const uint32_t* line, uint32_t*, int32_t count) {
    int32_t i = 0;
    if ((reinterpret_cast<uintptr_t>(target) & 15) == 0) {
        for (; i + 4 <= count; i += 4) _mm_stream_si128(reinterpret_cast<__m128i*>(target + 4 * i), Load(line + i));
        _mm_sfence();
    }
    for (; i + 4 <= count; i += 4) Store(target + 4 * i, Load(line + i));
    if (i < count) std::memcpy(target + 4 * i, line + i, size_t(count - i) * 4);
}

// The alpha store's blend of four pixels: with k = 256 - a per pixel, colour sat((d*k >> 8) + s)
// and alpha 255 - ((255 - dA)*k >> 8); the alpha lane is complemented before and after the product.
inline __m128i AlphaOverStep(__m128i d, __m128i s) {
    const __m128i k256 = _mm_set1_epi16(256);
    const __m128i dx = _mm_xor_si128(d, kAlphaMask);
    const __m128i tLo = MulShift8(Lo16(dx), _mm_sub_epi16(k256, SpreadAlpha(Lo16(s))));
    const __m128i tHi = MulShift8(Hi16(dx), _mm_sub_epi16(k256, SpreadAlpha(Hi16(s))));
    const __m128i t = _mm_packus_epi16(tLo, tHi);
    const __m128i colour = _mm_adds_epu8(t, _mm_and_si128(s, kColorMask));
    return Select(kAlphaMask, _mm_xor_si128(t, kAlphaMask), colour);
}

void Alpha32Mmx(DrawContext*, uint8_t* target, const uint32_t* line, uint32_t*, int32_t count) {
    Run4(target, line, nullptr, count, [](uint8_t* t, const uint32_t* l, uint32_t*) {
        const __m128i s = Load(l);
        const __m128i alpha = _mm_and_si128(s, kAlphaMask);
        // Four opaque pixels replace the target; four empty ones leave it.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, kAlphaMask)) == 0xFFFF) return Store(t, s);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, kZero)) == 0xFFFF) return;
        Store(t, AlphaOverStep(Load(t), s));
    });
}

void Transparency32Mmx(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t*, int32_t count) {
    const __m128i o = _mm_set1_epi16(int16_t(256 - ctx->storeTransparency));
    Run4(target, line, nullptr, count, [o](uint8_t* t, const uint32_t* l, uint32_t*) {
        const __m128i s = Load(l);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, kZero)) == 0xFFFF) return;
        Store(t, AlphaOverStep(Load(t), FadeStep(s, o)));
    });
}

void Depth32Mmx(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t* depth, int32_t count) {
    const __m128i o = _mm_set1_epi16(int16_t(256 - ctx->storeTransparency));
    const __m128i z = _mm_set1_epi32(int32_t(ctx->depthValue));
    Run4(target, line, depth, count, [o, z](uint8_t* t, const uint32_t* l, uint32_t* dz) {
        const __m128i s = Load(l);
        const __m128i pass = DepthPass(z, dz);
        const __m128i d = Load(t);
        Store(t, Select(pass, AlphaOverStep(d, FadeStep(s, o)), d));
        const __m128i opaque = _mm_cmpeq_epi32(_mm_and_si128(s, kAlphaMask), kAlphaMask);
        Store(dz, Select(_mm_and_si128(pass, opaque), z, Load(dz)));
    });
}

// ---- blend operators ----

// Runs a per-four-pixel colour operation; the target alpha stays and failing pixels are kept.
template <typename Op>
inline void Operator4(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t* depth, int32_t count, Op op) {
    const __m128i z = _mm_set1_epi32(int32_t(ctx->depthValue));
    Run4(target, line, depth, count, [z, op](uint8_t* t, const uint32_t* l, uint32_t* dz) {
        const __m128i d = Load(t);
        __m128i keep = kAlphaMask;
        if (dz) keep = _mm_or_si128(keep, _mm_xor_si128(DepthPass(z, dz), _mm_set1_epi32(-1)));
        Store(t, Select(keep, d, op(d, Load(l))));
    });
}

void OpAddMmx(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t* depth, int32_t count) {
    Operator4(ctx, target, line, depth, count, [](__m128i d, __m128i s) { return _mm_adds_epu8(d, s); });
}

void OpSubtractMmx(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t* depth, int32_t count) {
    Operator4(ctx, target, line, depth, count, [](__m128i d, __m128i s) { return _mm_subs_epu8(d, s); });
}

void OpMultiplyMmx(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t* depth, int32_t count) {
    Operator4(ctx, target, line, depth, count, [](__m128i d, __m128i s) {
        const __m128i one = _mm_set1_epi16(1);
        return _mm_packus_epi16(MulShift8(Lo16(d), _mm_add_epi16(Lo16(s), one)),
                                MulShift8(Hi16(d), _mm_add_epi16(Hi16(s), one)));
    });
}

// min(255, (d * R[s]) >> 6): the reciprocals are gathered per byte, the 32-bit products formed
// from the low and high halves of the 16-bit products.
void OpDivideMmx(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t* depth, int32_t count) {
    Operator4(ctx, target, line, depth, count, [](__m128i d, __m128i s) {
        alignas(16) uint8_t sb[16];
        alignas(16) uint16_t r[16];
        Store(sb, s);
        for (int i = 0; i < 16; ++i) r[i] = uint16_t(BlitDivideReciprocal[sb[i]]);
        auto half = [](__m128i d16, __m128i r16) {
            const __m128i lo = _mm_mullo_epi16(d16, r16), hi = _mm_mulhi_epu16(d16, r16);
            const __m128i q0 = _mm_srli_epi32(_mm_unpacklo_epi16(lo, hi), 6);
            const __m128i q1 = _mm_srli_epi32(_mm_unpackhi_epi16(lo, hi), 6);
            return _mm_packs_epi32(q0, q1);  // at most 65280: saturates to 32767, then to 255 below
        };
        return _mm_packus_epi16(half(Lo16(d), Load(r)), half(Hi16(d), Load(r + 8)));
    });
}

// All four bytes sat((d * T >> 8) + s); a passing pixel writes Z.
void OpCrossfadeMmx(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t* depth, int32_t count) {
    const __m128i t16 = _mm_set1_epi16(int16_t(ctx->transparency));
    const __m128i z = _mm_set1_epi32(int32_t(ctx->depthValue));
    Run4(target, line, depth, count, [t16, z](uint8_t* t, const uint32_t* l, uint32_t* dz) {
        const __m128i d = Load(t);
        const __m128i faded = _mm_packus_epi16(MulShift8(Lo16(d), t16), MulShift8(Hi16(d), t16));
        const __m128i r = _mm_adds_epu8(faded, Load(l));
        if (!dz) return Store(t, r);
        const __m128i pass = DepthPass(z, dz);
        Store(t, Select(pass, r, d));
        Store(dz, Select(pass, z, Load(dz)));
    });
}

// ---- specialised kernels ----

// Colourise kernels of 32-bit targets: four pixels per step, the colours gathered from the
// table; source value 0 leaves the target.
template <typename Blend>
ResultCode Colorize32(DrawContext* ctx, Blend blend) {
    const ImageInfo& sv = ctx->sourceView;
    const ImageInfo& dv = ctx->destinationView;
    const uint32_t* table = ctx->colorTable;
    for (int32_t y = 0; y < dv.height; ++y) {
        const uint8_t* s = ImageRow(sv, y);
        uint8_t* d = ImageRow(dv, y);
        int32_t x = 0;
        for (; x + 4 <= dv.width; x += 4) {
            const uint32_t four = Load32(s + x);
            if (four == 0) continue;
            const __m128i values = _mm_unpacklo_epi16(Lo16(_mm_cvtsi32_si128(int32_t(four))), kZero);
            const __m128i skip = _mm_cmpeq_epi32(values, kZero);
            const __m128i colours = _mm_setr_epi32(int32_t(table[s[x]]), int32_t(table[s[x + 1]]),
                                                   int32_t(table[s[x + 2]]), int32_t(table[s[x + 3]]));
            const __m128i old = Load(d + 4 * x);
            Store(d + 4 * x, Select(skip, old, blend(old, colours)));
        }
        // The last pixels one by one, in the low lane.
        for (; x < dv.width; ++x) {
            if (s[x] == 0) continue;
            const __m128i old = _mm_cvtsi32_si128(int32_t(Load32(d + 4 * x)));
            Store32(d + 4 * x, uint32_t(_mm_cvtsi128_si32(blend(old, _mm_cvtsi32_si128(int32_t(table[s[x]]))))));
        }
    }
    return 0;
}

ResultCode ColorizeAddMmx(DrawContext* ctx) {
    return Colorize32(ctx, [](__m128i d, __m128i c) { return _mm_adds_epu8(d, _mm_and_si128(c, kColorMask)); });
}

// All four bytes sat(((d * (255 - a)) >> 8) + c), a the colour's alpha.
ResultCode ColorizeOverMmx(DrawContext* ctx) {
    return Colorize32(ctx, [](__m128i d, __m128i c) {
        const __m128i k255 = _mm_set1_epi16(255);
        const __m128i lo = MulShift8(Lo16(d), _mm_sub_epi16(k255, SpreadAlpha(Lo16(c))));
        const __m128i hi = MulShift8(Hi16(d), _mm_sub_epi16(k255, SpreadAlpha(Hi16(c))));
        return _mm_adds_epu8(_mm_packus_epi16(lo, hi), c);
    });
}

// Row bytes in 32-byte groups (non-temporal when the target row is 16-byte aligned), then
// 4-byte units, then bytes; a 32-bit source without alpha onto an alpha target gets alpha 255.
ResultCode BlockCopySse(DrawContext* ctx) {
    const ImageInfo& sv = ctx->sourceView;
    const ImageInfo& dv = ctx->destinationView;
    const size_t bytes = (size_t(dv.width) * dv.bitsPerPixel + 7) / 8;
    const bool opaque =
        dv.bitsPerPixel == 32 && (dv.format & IMAGE_FLAG_ALPHA) != 0 && (sv.format & IMAGE_FLAG_ALPHA) == 0;
    const __m128i orMask = opaque ? kAlphaMask : kZero;
    const uint32_t orWord = opaque ? 0xFF000000 : 0;
    bool streamed = false;
    for (int32_t y = 0; y < dv.height; ++y) {
        const uint8_t* s = ImageRow(sv, y);
        uint8_t* d = ImageRow(dv, y);
        size_t i = 0;
        if ((reinterpret_cast<uintptr_t>(d) & 15) == 0) {
            for (; i + 32 <= bytes; i += 32) {
                _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(Load(s + i), orMask));
                _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 16), _mm_or_si128(Load(s + i + 16), orMask));
            }
            streamed = true;
        } else {
            for (; i + 32 <= bytes; i += 32) {
                Store(d + i, _mm_or_si128(Load(s + i), orMask));
                Store(d + i + 16, _mm_or_si128(Load(s + i + 16), orMask));
            }
        }
        for (; i + 4 <= bytes; i += 4) Store32(d + i, Load32(s + i) | orWord);
        for (; i < bytes; ++i) d[i] = s[i];
    }
    if (streamed) _mm_sfence();
    return 0;
}

// The interpolation one step further, at i + 1, and colour bytes (c * I) >> 16 unrounded.
void MakeColorTableMmx(DrawContext* ctx, uint32_t colorA, uint32_t colorB, uint32_t transparency) {
    const __m128i a16 = Lo16(_mm_cvtsi32_si128(int32_t(colorA)));
    const __m128i b16 = Lo16(_mm_cvtsi32_si128(int32_t(colorB)));
    // Pairs (A, B - A) for the multiply-add with (256, i + 1).
    const __m128i pairs = _mm_unpacklo_epi16(a16, _mm_sub_epi16(b16, a16));
    const uint32_t o = 256 - transparency;
    for (int32_t i = 0; i < 256; ++i) {
        const __m128i weights = _mm_set1_epi32(int32_t(256 | uint32_t(i + 1) << 16));
        const __m128i lerp = _mm_srai_epi32(_mm_madd_epi16(pairs, weights), 8);
        const uint32_t level = uint32_t(i) * o;
        const __m128i lerp16 = _mm_packs_epi32(lerp, kZero);
        const __m128i c = _mm_mulhi_epu16(lerp16, _mm_set1_epi16(int16_t(level)));
        const uint32_t colour = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(c, kZero))) & 0x00FFFFFF;
        ctx->colorTable[i] = colour | (level >> 8) << 24;
    }
}

}  // namespace

void FillSimdBlitKernels(BlitKernels* k, uint32_t processorType) {
    if (processorType & PROCESSOR_TYPE_MMX) {
        k->addColor = AddColorFilterMmx;
        k->modulate = ModulateFilterMmx;
        k->premultiply = PremultiplyFilterMmx;
        k->transparency = TransparencyFilterMmx;
        k->inverseTransparency = InverseTransparencyFilterMmx;
        k->alpha32 = Alpha32Mmx;
        k->opAdd = OpAddMmx;
        k->opSubtract = OpSubtractMmx;
        k->opMultiply = OpMultiplyMmx;
        k->opDivide = OpDivideMmx;
        k->opCrossfade = OpCrossfadeMmx;
    }
    if (processorType & PROCESSOR_TYPE_SSE) {
        k->fetch32Affine = Fetch32AffineMmx;
        k->copy32 = Copy32Mmx;
        k->alpha32 = Alpha32Mmx;
        k->transparency32 = Transparency32Mmx;
        k->depth32 = Depth32Mmx;
        k->colorizeAdd = ColorizeAddMmx;
        k->colorizeOver = ColorizeOverMmx;
        k->blockCopy = BlockCopySse;
        k->makeColorTable = MakeColorTableMmx;
    }
}
