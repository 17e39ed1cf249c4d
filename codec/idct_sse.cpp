// SSE2 form of the fixed-point inverse cosine transform: each pass multiplies pairs of input
// values with pairs of matrix entries (pmaddwd), sums in wrapping 32-bit lanes, shifts, packs
// with saturation, and transposes, exactly as the plain form computes.
#include <emmintrin.h>

#include "codec/idct.h"

namespace {

struct PairMatrix {
    // Lanes of pair p: (M[k][2p], M[k][2p + 1]) for k = 0..3 (low) and k = 4..7 (high).
    __m128i low[4];
    __m128i high[4];
};

PairMatrix MakePairMatrix() {
    PairMatrix m;
    for (int p = 0; p < 4; ++p) {
        alignas(16) int16_t lo[8], hi[8];
        for (int k = 0; k < 4; ++k) {
            lo[2 * k] = InverseDctMatrix[k][2 * p];
            lo[2 * k + 1] = InverseDctMatrix[k][2 * p + 1];
            hi[2 * k] = InverseDctMatrix[k + 4][2 * p];
            hi[2 * k + 1] = InverseDctMatrix[k + 4][2 * p + 1];
        }
        m.low[p] = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
        m.high[p] = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
    }
    return m;
}

const PairMatrix& Matrix() {
    static const PairMatrix m = MakePairMatrix();
    return m;
}

// out[r] holds (t[0][r], ..., t[7][r]): the products of input row r with every matrix row.
void Products(const __m128i in[8], __m128i out[8], __m128i shift) {
    const PairMatrix& m = Matrix();
    for (int r = 0; r < 8; ++r) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        const __m128i pairs[4] = {_mm_shuffle_epi32(in[r], 0x00), _mm_shuffle_epi32(in[r], 0x55),
                                  _mm_shuffle_epi32(in[r], 0xAA), _mm_shuffle_epi32(in[r], 0xFF)};
        for (int p = 0; p < 4; ++p) {
            lo = _mm_add_epi32(lo, _mm_madd_epi16(pairs[p], m.low[p]));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(pairs[p], m.high[p]));
        }
        out[r] = _mm_packs_epi32(_mm_sra_epi32(lo, shift), _mm_sra_epi32(hi, shift));
    }
}

void Transpose(__m128i v[8]) {
    __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
    __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    v[0] = _mm_unpacklo_epi64(b0, b4);
    v[1] = _mm_unpackhi_epi64(b0, b4);
    v[2] = _mm_unpacklo_epi64(b1, b5);
    v[3] = _mm_unpackhi_epi64(b1, b5);
    v[4] = _mm_unpacklo_epi64(b2, b6);
    v[5] = _mm_unpackhi_epi64(b2, b6);
    v[6] = _mm_unpacklo_epi64(b3, b7);
    v[7] = _mm_unpackhi_epi64(b3, b7);
}

}  // namespace

void InverseDct8x8Sse(int16_t* block, int shift1, int shift2) {
    __m128i in[8], t[8];
    for (int r = 0; r < 8; ++r) in[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
    // t[r] is column r of the first pass's (transposed) result; its rows are the second pass's input.
    Products(in, t, _mm_cvtsi32_si128(shift1));
    Transpose(t);
    Products(t, in, _mm_cvtsi32_si128(shift2));
    Transpose(in);
    for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), in[r]);
}
