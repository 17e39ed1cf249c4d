#pragma once
// Fixed cosine-transform networks of 2 to 32 points, unrolled at compile time. T is the
// element type: double for the plain form, a vector of four floats where four independent
// transforms run side by side. Scale(T, double) must be visible for T.
#include "codec/transform_forms.h"

inline double Scale(double value, double factor) { return value * factor; }

// out[k] = ForwardDct of in (N = 2^D contiguous values).
template <int D, typename T>
inline void NetworkForward(T* out, const T* in) {
    constexpr int N = 1 << D, H = N / 2;
    if constexpr (D == 1) {
        out[0] = Scale(in[0] + in[1], 0.5);
        out[1] = Scale(in[0] - in[1], CosQuarterPi);
    } else {
        // Even outputs from the folded sum, odd outputs from the folded difference weighted by
        // the twiddles and recombined: X[1] = 2 Z[0], X[2k + 1] = 2 Z[k] - X[2k - 1].
        const float* twiddle = CosineTableData + H;
        T even[H], odd[H], even_out[H], odd_out[H];
#pragma GCC unroll 16
        for (int n = 0; n < H; ++n) {
            even[n] = in[n] + in[N - 1 - n];
            odd[n] = Scale(in[n] - in[N - 1 - n], twiddle[n]);
        }
        NetworkForward<D - 1>(even_out, even);
        NetworkForward<D - 1>(odd_out, odd);
        T running = odd_out[0] + odd_out[0];
        out[0] = even_out[0];
        out[1] = running;
#pragma GCC unroll 16
        for (int k = 1; k < H; ++k) {
            running = (odd_out[k] + odd_out[k]) - running;
            out[2 * k] = even_out[k];
            out[2 * k + 1] = running;
        }
    }
}

// out[n] = InverseDct of in (N = 2^D contiguous coefficients).
template <int D, typename T>
inline void NetworkInverse(T* out, const T* in) {
    constexpr int N = 1 << D, H = N / 2;
    if constexpr (D == 1) {
        const T odd = Scale(in[1], CosQuarterPi);
        out[0] = in[0] + odd;
        out[1] = in[0] - odd;
    } else {
        // The even coefficients give half the samples by the inverse of half the length. The odd
        // part is the same symmetric kernel as the forward odd part: the odd coefficients weighted
        // by the twiddles, the forward transform of half the length and the running recombination;
        // the halves join by sum and difference.
        const float* twiddle = CosineTableData + H;
        T even[H], odd[H], even_out[H], odd_out[H];
#pragma GCC unroll 16
        for (int k = 0; k < H; ++k) {
            even[k] = in[2 * k];
            odd[k] = Scale(in[2 * k + 1], twiddle[k]);
        }
        NetworkInverse<D - 1>(even_out, even);
        NetworkForward<D - 1>(odd_out, odd);
        T running = odd_out[0] + odd_out[0];
#pragma GCC unroll 16
        for (int n = 0; n < H; ++n) {
            if (n > 0) running = (odd_out[n] + odd_out[n]) - running;
            out[n] = even_out[n] + running;
            out[N - 1 - n] = even_out[n] - running;
        }
    }
}
