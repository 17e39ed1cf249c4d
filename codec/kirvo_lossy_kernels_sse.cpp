// SSE2 form of the band line store: 16 pixels at a time in 16-bit lanes (every intermediate of
// the conversion fits), clamped by the unsigned pack.
#include <emmintrin.h>

#include "codec/kirvo_lossy_kernels.h"

namespace {

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// Blue, green, red of eight pixels in 16-bit lanes.
inline void Convert(__m128i y, __m128i u, __m128i v, __m128i* b, __m128i* g, __m128i* r) {
    // Shifts replace the products, 3u as 2u + u and 7u as 8u - u, and stay well inside 16 bits,
    // since 8 * -128 is only -1024. The arithmetic right shift rounds down as in the plain form: v
    // = -1 gives -3 >> 1 = -2.
    const __m128i u3 = _mm_add_epi16(_mm_slli_epi16(u, 1), u);
    const __m128i v3 = _mm_add_epi16(_mm_slli_epi16(v, 1), v);
    *b = _mm_add_epi16(y, _mm_srai_epi16(_mm_sub_epi16(_mm_slli_epi16(u, 3), u), 2));
    *g = _mm_sub_epi16(y, _mm_srai_epi16(_mm_add_epi16(u3, _mm_slli_epi16(v3, 1)), 3));
    *r = _mm_add_epi16(y, _mm_srai_epi16(v3, 1));
}

}  // namespace

void StoreBandLineSse(uint8_t* d, const uint8_t* y, const int8_t* u, const int8_t* v, const uint8_t* alpha,
                      int32_t count) {
    // The loads and stores below cover exactly 16 pixels, so any other count goes to the plain
    // form.
    if (count != 16) return StoreBandLinePlain(d, y, u, v, alpha, count);
    const __m128i zero = _mm_setzero_si128();
    const __m128i ys = Load(y), us = Load(u), vs = Load(v);
    __m128i b[2], g[2], r[2];
    // Luma is widened with zeros; chroma goes into the high byte and is shifted down by 8 to carry
    // its sign, so 0x80 becomes 0xFF80, which is -128.
    Convert(_mm_unpacklo_epi8(ys, zero), _mm_srai_epi16(_mm_unpacklo_epi8(zero, us), 8),
            _mm_srai_epi16(_mm_unpacklo_epi8(zero, vs), 8), &b[0], &g[0], &r[0]);
    Convert(_mm_unpackhi_epi8(ys, zero), _mm_srai_epi16(_mm_unpackhi_epi8(zero, us), 8),
            _mm_srai_epi16(_mm_unpackhi_epi8(zero, vs), 8), &b[1], &g[1], &r[1]);
    const __m128i blue = _mm_packus_epi16(b[0], b[1]), green = _mm_packus_epi16(g[0], g[1]),
                  red = _mm_packus_epi16(r[0], r[1]);
    const __m128i fourth = alpha ? Load(alpha) : zero;
    const __m128i bg[2] = {_mm_unpacklo_epi8(blue, green), _mm_unpackhi_epi8(blue, green)};
    const __m128i ra[2] = {_mm_unpacklo_epi8(red, fourth), _mm_unpackhi_epi8(red, fourth)};
    const __m128i keep = _mm_set1_epi32(int32_t(0xFF000000u));
    // Step i writes pixels 4i to 4i + 3: i = 2 takes the low half of the second pair, pixels 8 to
    // 11, to byte 32.
    for (int i = 0; i < 4; ++i) {
        __m128i px = (i & 1) ? _mm_unpackhi_epi16(bg[i >> 1], ra[i >> 1]) : _mm_unpacklo_epi16(bg[i >> 1], ra[i >> 1]);
        __m128i* out = reinterpret_cast<__m128i*>(d + 16 * i);
        // The fourth byte of px is zero here, so the OR brings in the destination's byte
        // unchanged.
        if (!alpha) px = _mm_or_si128(px, _mm_and_si128(_mm_loadu_si128(out), keep));
        _mm_storeu_si128(out, px);
    }
}

void ClampBlockSse(uint8_t* out, const int16_t* in, bool signedSamples) {
    for (int i = 0; i < 64; i += 16) {
        const __m128i a = Load(in + i), b = Load(in + i + 8);
        // The saturating packs do the clamping: -200 gives -128 signed and 0 unsigned.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         signedSamples ? _mm_packs_epi16(a, b) : _mm_packus_epi16(a, b));
    }
}
