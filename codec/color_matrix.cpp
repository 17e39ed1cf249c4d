// The colour matrix of the lossy image encoder: blue, green, red in; luma and two chroma out.
#include <emmintrin.h>

#include "codec/transform_forms.h"

namespace {

// Converts three float planes in place, each output being one matrix row applied to the three
// inputs. The luma row sums to 1 and the chroma rows to 0, so a grey of 120 gives about 120, 0, 0.
// The SSE form works in single precision and the plain form in double, so their results can differ
// slightly.
constexpr double kMatrix[3][3] = {
    {1.0 / 8, 7.0 / 12, 7.0 / 24},
    {1.0 / 2, -1.0 / 3, -1.0 / 6},
    {-1.0 / 12, -7.0 / 18, 17.0 / 36},
};

}  // namespace

void ConvertToLumaChromaPlain(float* a, float* b, float* c, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // All three inputs are read first because the stores overwrite them.
        const double x = a[i], y = b[i], z = c[i];
        a[i] = static_cast<float>(kMatrix[0][0] * x + kMatrix[0][1] * y + kMatrix[0][2] * z);
        b[i] = static_cast<float>(kMatrix[1][0] * x + kMatrix[1][1] * y + kMatrix[1][2] * z);
        c[i] = static_cast<float>(kMatrix[2][0] * x + kMatrix[2][1] * y + kMatrix[2][2] * z);
    }
}

void ConvertToLumaChromaSse(float* a, float* b, float* c, size_t count) {
    __m128 m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) m[r][k] = _mm_set1_ps(static_cast<float>(kMatrix[r][k]));
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(a + i), y = _mm_loadu_ps(b + i), z = _mm_loadu_ps(c + i);
        __m128 out[3];
        for (int r = 0; r < 3; ++r)
            out[r] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m[r][0], x), _mm_mul_ps(m[r][1], y)), _mm_mul_ps(m[r][2], z));
        _mm_storeu_ps(a + i, out[0]);
        _mm_storeu_ps(b + i, out[1]);
        _mm_storeu_ps(c + i, out[2]);
    }
    // The plain form takes the last 0 to 3 samples: of 10, the final 2.
    ConvertToLumaChromaPlain(a + i, b + i, c + i, count - i);
}
