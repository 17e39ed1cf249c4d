// SSE forms of the cosine transforms and the 8x8 block transforms, in single precision.
#include <emmintrin.h>

#include "codec/transform_forms.h"

namespace {

// Four floats treated as one element, so that the fixed networks run four transforms at once.
struct V4 {
    __m128 v;
};
inline V4 operator+(V4 a, V4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline V4 operator-(V4 a, V4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline V4 Scale(V4 a, double factor) { return {_mm_mul_ps(a.v, _mm_set1_ps(static_cast<float>(factor)))}; }

}  // namespace

#include "codec/dct_network.h"

namespace {

inline __m128 Reverse(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
template <int Lane>
inline __m128 Broadcast(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
}
// Lanes moved up (towards lane 3), zeros shifted in.
template <int Lanes>
inline __m128 ShiftUp(__m128 v) {
    return _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4 * Lanes));
}

// 4 points as a product with the matrix F (forward) or G (inverse).
inline __m128 Matrix4(const float (*matrix)[4], __m128 x) {
    __m128 sum = _mm_mul_ps(Broadcast<0>(x), _mm_loadu_ps(matrix[0]));
    sum = _mm_add_ps(sum, _mm_mul_ps(Broadcast<1>(x), _mm_loadu_ps(matrix[1])));
    sum = _mm_add_ps(sum, _mm_mul_ps(Broadcast<2>(x), _mm_loadu_ps(matrix[2])));
    return _mm_add_ps(sum, _mm_mul_ps(Broadcast<3>(x), _mm_loadu_ps(matrix[3])));
}

// X[1] = 2 Z[0], X[2k + 1] = 2 Z[k] - X[2k - 1], four at a time: a prefix sum of +-2 Z within
// the lanes, then the carry from the lanes before.
class OddRecombination {
  public:
    __m128 Next(const float* z) {
        __m128 v = _mm_mul_ps(_mm_loadu_ps(z), _mm_setr_ps(2.0f, -2.0f, 2.0f, -2.0f));
        v = _mm_add_ps(v, ShiftUp<1>(v));
        v = _mm_add_ps(v, ShiftUp<2>(v));
        v = _mm_add_ps(v, carry_);
        carry_ = Broadcast<3>(v);
        return _mm_mul_ps(v, _mm_setr_ps(1.0f, -1.0f, 1.0f, -1.0f));
    }

  private:
    __m128 carry_ = _mm_setzero_ps();
};

// The transforms of a fixed degree on contiguous arrays, so that every level works on whole
// vectors: the even and odd outputs of a level are interleaved on the way out (forward) and
// the coefficients de-interleaved on the way in (inverse). The small degrees inline into the
// larger ones, leaving no calls below 32 points.
template <int D>
void ForwardContiguous(float* destination, float* source, float* work);
template <int D>
void InverseContiguous(float* destination, const float* source, float* work);

template <int D>
void ForwardLevel(float* destination, float* source, float* work);
template <int D>
void InverseLevel(float* destination, const float* source, float* work);

// Sub-transforms of up to 32 points inline into their caller.
template <int D>
[[gnu::always_inline]] inline void SubForward(float* destination, float* source, float* work) {
    if constexpr (D <= 5)
        ForwardLevel<D>(destination, source, work);
    else
        ForwardContiguous<D>(destination, source, work);
}
template <int D>
[[gnu::always_inline]] inline void SubInverse(float* destination, const float* source, float* work) {
    if constexpr (D <= 5)
        InverseLevel<D>(destination, source, work);
    else
        InverseContiguous<D>(destination, source, work);
}

template <int D>
[[gnu::always_inline]] inline void ForwardLevel(float* destination, float* source, float* work) {
    if constexpr (D == 2) {
        _mm_storeu_ps(destination, Matrix4(ForwardMatrix4, _mm_loadu_ps(source)));
    } else {
        constexpr ptrdiff_t N = ptrdiff_t{1} << D, H = N / 2;
        const float* twiddle = CosineTableData + H;
        for (ptrdiff_t n = 0; n < H; n += 4) {
            const __m128 a = _mm_loadu_ps(source + n), b = Reverse(_mm_loadu_ps(source + N - 4 - n));
            _mm_storeu_ps(work + n, _mm_add_ps(a, b));
            _mm_storeu_ps(work + H + n, _mm_mul_ps(_mm_sub_ps(a, b), _mm_loadu_ps(twiddle + n)));
        }
        // Even half E into the lower source half, odd half Z into the upper; the destination
        // serves as their work area until the outputs are interleaved into it.
        SubForward<D - 1>(source, work, destination);
        SubForward<D - 1>(source + H, work + H, destination);
        OddRecombination recombination;
        for (ptrdiff_t k = 0; k < H; k += 4) {
            const __m128 even = _mm_loadu_ps(source + k), odd = recombination.Next(source + H + k);
            _mm_storeu_ps(destination + 2 * k, _mm_unpacklo_ps(even, odd));
            _mm_storeu_ps(destination + 2 * k + 4, _mm_unpackhi_ps(even, odd));
        }
    }
}

template <int D>
[[gnu::always_inline]] inline void InverseLevel(float* destination, const float* source, float* work) {
    if constexpr (D == 2) {
        _mm_storeu_ps(destination, Matrix4(InverseMatrix4, _mm_loadu_ps(source)));
    } else {
        constexpr ptrdiff_t N = ptrdiff_t{1} << D, H = N / 2;
        const float* twiddle = CosineTableData + H;
        for (ptrdiff_t k = 0; k < H; k += 4) {
            const __m128 a = _mm_loadu_ps(source + 2 * k), b = _mm_loadu_ps(source + 2 * k + 4);
            _mm_storeu_ps(work + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(work + H + k,
                          _mm_mul_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), _mm_loadu_ps(twiddle + k)));
        }
        // Even samples into the lower destination half; then the odd part's forward transform
        // into the lower work half (the evens are consumed by then).
        SubInverse<D - 1>(destination, work, destination + H);
        SubForward<D - 1>(work, work + H, destination + H);
        OddRecombination recombination;
        for (ptrdiff_t n = 0; n < H; n += 4) {
            const __m128 even = _mm_loadu_ps(destination + n), odd = recombination.Next(work + n);
            _mm_storeu_ps(destination + n, _mm_add_ps(even, odd));
            _mm_storeu_ps(destination + N - 4 - n, Reverse(_mm_sub_ps(even, odd)));
        }
    }
}

template <int D>
void ForwardContiguous(float* destination, float* source, float* work) {
    ForwardLevel<D>(destination, source, work);
}
template <int D>
void InverseContiguous(float* destination, const float* source, float* work) {
    InverseLevel<D>(destination, source, work);
}

using ForwardFn = void (*)(float*, float*, float*);
using InverseFn = void (*)(float*, const float*, float*);

}  // namespace

void ForwardDctSse(float* destination, ptrdiff_t stride, float* source, float* work, int degree) {
    static constexpr ForwardFn forward[] = {nullptr,
                                            nullptr,
                                            ForwardContiguous<2>,
                                            ForwardContiguous<3>,
                                            ForwardContiguous<4>,
                                            ForwardContiguous<5>,
                                            ForwardContiguous<6>,
                                            ForwardContiguous<7>,
                                            ForwardContiguous<8>,
                                            ForwardContiguous<9>,
                                            ForwardContiguous<10>,
                                            ForwardContiguous<11>,
                                            ForwardContiguous<12>};
    if (stride == 1) {
        forward[degree](destination, source, work);
        return;
    }
    // A strided destination: the transform into a contiguous buffer, then spread out.
    const ptrdiff_t n_size = ptrdiff_t{1} << degree;
    alignas(16) float contiguous[4096];
    forward[degree](contiguous, source, work);
    for (ptrdiff_t k = 0; k < n_size; ++k) destination[k * stride] = contiguous[k];
}

void InverseDctSse(float* destination, const float* source, ptrdiff_t stride, float* work, int degree) {
    static constexpr InverseFn inverse[] = {nullptr,
                                            nullptr,
                                            InverseContiguous<2>,
                                            InverseContiguous<3>,
                                            InverseContiguous<4>,
                                            InverseContiguous<5>,
                                            InverseContiguous<6>,
                                            InverseContiguous<7>,
                                            InverseContiguous<8>,
                                            InverseContiguous<9>,
                                            InverseContiguous<10>,
                                            InverseContiguous<11>,
                                            InverseContiguous<12>};
    if (stride == 1) {
        inverse[degree](destination, source, work);
        return;
    }
    const ptrdiff_t n_size = ptrdiff_t{1} << degree;
    alignas(16) float contiguous[4096];
    for (ptrdiff_t k = 0; k < n_size; ++k) contiguous[k] = source[k * stride];
    inverse[degree](destination, contiguous, work);
}

namespace {

// An 8x8 block as 16 vectors: row r, columns 4h..4h+3 at index 2r + h.
struct Block8 {
    V4 q[16];
};

inline Block8 LoadBlock(const float* block) {
    Block8 b;
    for (int i = 0; i < 16; ++i) b.q[i].v = _mm_loadu_ps(block + 4 * i);
    return b;
}

inline void StoreBlock(float* block, const Block8& b) {
    for (int i = 0; i < 16; ++i) _mm_storeu_ps(block + 4 * i, b.q[i].v);
}

inline void Transpose(Block8& b) {
    // Transpose each 4x4 quarter, then swap the two off-diagonal quarters.
    for (int quarter = 0; quarter < 4; ++quarter) {
        const int row0 = (quarter / 2) * 4, half = quarter % 2;
        _MM_TRANSPOSE4_PS(b.q[2 * row0 + half].v, b.q[2 * (row0 + 1) + half].v, b.q[2 * (row0 + 2) + half].v,
                          b.q[2 * (row0 + 3) + half].v);
    }
    for (int r = 0; r < 4; ++r) {
        const V4 t = b.q[2 * r + 1];
        b.q[2 * r + 1] = b.q[2 * (r + 4)];
        b.q[2 * (r + 4)] = t;
    }
}

// The 8-point transform down every column (rows are the elements, four columns per lane).
inline void ColumnDct(Block8& b) {
    for (int h = 0; h < 2; ++h) {
        V4 in[8], out[8];
        for (int r = 0; r < 8; ++r) in[r] = b.q[2 * r + h];
        NetworkForward<3>(out, in);
        for (int r = 0; r < 8; ++r) b.q[2 * r + h] = out[r];
    }
}

// One lapped step on lines held as vectors: element k of line is lines[k * spacing], the
// context likewise.
inline void LappedLines(V4* lines, V4* context, int spacing) {
    const __m128 half = _mm_set1_ps(0.5f);
    for (int m = 0; m < 4; ++m) {
        V4& first = lines[2 * m * spacing];
        V4& second = lines[(2 * m + 1) * spacing];
        const __m128 sum = _mm_add_ps(first.v, second.v), difference = _mm_sub_ps(first.v, second.v);
        const __m128 old = context[(2 * m + 1) * spacing].v;
        context[2 * m * spacing].v = sum;
        context[(2 * m + 1) * spacing].v = difference;
        first.v = _mm_mul_ps(_mm_add_ps(old, sum), half);
        second.v = _mm_mul_ps(_mm_sub_ps(sum, old), half);
    }
    for (int j = 0; j < 3; ++j) {
        V4& u = lines[(2 * j + 1) * spacing];
        V4& v = lines[(2 * j + 3) * spacing];
        const __m128 s = _mm_set1_ps(LappedRotations[j].sin), c = _mm_set1_ps(LappedRotations[j].cos);
        const __m128 nu = _mm_sub_ps(_mm_mul_ps(u.v, c), _mm_mul_ps(v.v, s));
        const __m128 nv = _mm_add_ps(_mm_mul_ps(u.v, s), _mm_mul_ps(v.v, c));
        u.v = nu;
        v.v = nv;
    }
}

}  // namespace

void ForwardDct8x8Sse(float* block) {
    Block8 b = LoadBlock(block);
    ColumnDct(b);
    Transpose(b);
    ColumnDct(b);
    Transpose(b);
    StoreBlock(block, b);
}

// The row steps run on the transposed block (and transposed left context), where the values
// of one column for four rows share a vector; the column steps run on the block as it is.
void ForwardLot8x8Sse(float* block, float* left, float* upper) {
    Block8 b = LoadBlock(block);
    ColumnDct(b);
    Transpose(b);
    ColumnDct(b);
    Block8 l = LoadBlock(left);
    Transpose(l);
    for (int h = 0; h < 2; ++h) LappedLines(b.q + h, l.q + h, 2);
    Transpose(l);
    StoreBlock(left, l);
    Transpose(b);
    Block8 u = LoadBlock(upper);
    for (int h = 0; h < 2; ++h) LappedLines(b.q + h, u.q + h, 2);
    StoreBlock(upper, u);
    StoreBlock(block, b);
}
