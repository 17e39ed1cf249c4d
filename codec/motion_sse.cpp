// SSE2 forms of the row-prediction kernels and of the block measure.
#include <emmintrin.h>

#include "codec/motion.h"

namespace {

// Unaligned, because a vector can place a block at any pixel of the reference.
inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Four registers of a line of 16 pixels.
struct Line {
    __m128i v[4];
};

inline Line LoadLine(const uint8_t* p) { return {{Load(p), Load(p + 16), Load(p + 32), Load(p + 48)}}; }

// The line one pixel to the right: the last register takes the 17th pixel, or repeats the 16th at
// the reference's edge.
inline Line Shifted(const uint8_t* p, const Line& here, bool edgeRight) {
    Line s;
    s.v[0] = Load(p + 4);
    s.v[1] = Load(p + 20);
    s.v[2] = Load(p + 36);
    // Loading at p + 52 would read bytes 64 to 67, the 17th pixel, which the reference lacks here.
    // From pixels 12, 13, 14, 15 the first shift makes 13, 14, 15, 0 and the pair of shifts 0, 0,
    // 0, 15; together they give 13, 14, 15, 15.
    if (edgeRight) {
        __m128i last = here.v[3];
        s.v[3] = _mm_or_si128(_mm_srli_si128(last, 4), _mm_slli_si128(_mm_srli_si128(last, 12), 12));
    } else {
        s.v[3] = Load(p + 52);
    }
    return s;
}

inline Line Average(const Line& a, const Line& b) {
    return {{_mm_avg_epu8(a.v[0], b.v[0]), _mm_avg_epu8(a.v[1], b.v[1]), _mm_avg_epu8(a.v[2], b.v[2]),
             _mm_avg_epu8(a.v[3], b.v[3])}};
}

inline Line Horizontal(const uint8_t* p, bool edgeRight) {
    Line here = LoadLine(p);
    return Average(here, Shifted(p, here, edgeRight));
}

template <uint32_t Half>
inline Line Predict(const uint8_t* p, ptrdiff_t down, bool edgeRight) {
    if constexpr (Half == 0) return LoadLine(p);
    if constexpr (Half == 1) return Horizontal(p, edgeRight);
    if constexpr (Half == 2) return Average(LoadLine(p), LoadLine(p + down));
    // Averages the two horizontal results, in the same order as Sample, since another order of
    // rounding could change the pixels.
    if constexpr (Half == 3) return Average(Horizontal(p, edgeRight), Horizontal(p + down, edgeRight));
}

inline void Store(uint8_t* d, const Line& l) {
    for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i), l.v[i]);
}

template <uint32_t Half>
void FirstSse(uint8_t* destination, const uint8_t* reference, ptrdiff_t down, bool edgeRight) {
    Store(destination, Predict<Half>(reference, down, edgeRight));
}

template <uint32_t Half>
void SecondSse(uint8_t* destination, const uint8_t* reference, ptrdiff_t down, bool edgeRight) {
    // Destination is loaded before the store replaces it, so it must already hold the first
    // prediction.
    Store(destination, Average(LoadLine(destination), Predict<Half>(reference, down, edgeRight)));
}

}  // namespace

const MotionKernelTable MotionKernelsSse = {FirstSse<0>,  FirstSse<1>,  FirstSse<2>,  FirstSse<3>,
                                            SecondSse<0>, SecondSse<1>, SecondSse<2>, SecondSse<3>};

uint32_t BlockSad16Sse(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB, bool withAlpha) {
    // Clears the fourth byte of each pixel in both blocks, so it adds nothing to the sum without
    // alpha.
    const __m128i mask = withAlpha ? _mm_set1_epi32(-1) : _mm_set1_epi32(0x00FFFFFF);
    __m128i sum = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, a += strideA, b += strideB)
        for (int i = 0; i < 64; i += 16) {
            __m128i p = _mm_and_si128(Load(a + i), mask), q = _mm_and_si128(Load(b + i), mask);
            // Each step adds two separate sums, one per 64-bit half, of at most 8 * 255 = 2040.
            sum = _mm_add_epi64(sum, _mm_sad_epu8(p, q));
        }
    // After 64 steps a half holds at most 130560, so its low 32 bits are the whole value and the
    // two can be added directly.
    return uint32_t(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}
