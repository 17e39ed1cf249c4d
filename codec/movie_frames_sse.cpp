// SSE2 form of the smoothing filter's line passes: 16 bytes at a time with rounded-up averages.
#include <emmintrin.h>

#include <cstring>

#include "codec/movie_frames.h"

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline uint8_t Up(uint32_t a, uint32_t b) { return uint8_t((a + b + 1) >> 1); }

// The output must not overlap the line, because unfiltered neighbours are read after earlier
// pixels are written.
void HorizontalSse(uint8_t* out, const uint8_t* line, int32_t count) {
    std::memcpy(out, line, 4);
    if (count < 2) return;
    const int32_t end = (count - 1) * 4;
    int32_t i = 4;
    // The furthest load ends at line[i + 19], which is at most the last byte of the last pixel.
    // With a count of 10, end is 36 and the steps at 4 and 20 cover bytes 4 to 35.
    for (; i + 16 <= end; i += 16)
        Store(out + i, _mm_avg_epu8(Load(line + i), _mm_avg_epu8(Load(line + i - 4), Load(line + i + 4))));
    for (; i < end; ++i) out[i] = Up(line[i], Up(line[i - 4], line[i + 4]));
    std::memcpy(out + end, line + end, 4);
}

void VerticalSse(uint8_t* out, const uint8_t* above, const uint8_t* at, const uint8_t* below, int32_t bytes) {
    int32_t i = 0;
    for (; i + 16 <= bytes; i += 16)
        Store(out + i, _mm_avg_epu8(Load(at + i), _mm_avg_epu8(Load(above + i), Load(below + i))));
    // Handles the last bytes % 16 bytes with the same nesting, so the result does not depend on
    // where the vectors stop.
    for (; i < bytes; ++i) out[i] = Up(at[i], Up(above[i], below[i]));
}

}  // namespace

const SmoothKernels SmoothKernelsSse = {HorizontalSse, VerticalSse};
