// Cosine tables, the plain forms of the cosine transforms and the 8x8 block transforms.
#include <cmath>
#include <numbers>

#include "codec/dct_network.h"
#include "codec/transform_forms.h"

float CosineTableData[4096];
float ForwardMatrix4[4][4];
float InverseMatrix4[4][4];
double CosQuarterPi;
double SquareRoot2;

void BuildCosineTables() {
    constexpr double pi = std::numbers::pi;
    for (int i = 1; i <= 11; ++i) {
        const int size = 1 << i;
        const double step = pi / (size * 4.0);
        for (int k = 0; k < size; ++k) CosineTableData[size + k] = static_cast<float>(std::cos((2 * k + 1) * step));
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            ForwardMatrix4[i][j] = j == 0 ? 0.5f : static_cast<float>(std::cos(j * (2 * i + 1) * pi / 8));
            InverseMatrix4[i][j] = static_cast<float>(std::cos((2 * j + 1) * i * pi / 8));
        }
    }
    CosQuarterPi = std::cos(pi / 4);
    SquareRoot2 = 2 * CosQuarterPi;
}

const float* CosineTable(int i) { return CosineTableData + (1 << i); }

namespace {

template <int D>
void ForwardNetworkPlain(float* destination, ptrdiff_t stride, const float* source) {
    constexpr int N = 1 << D;
    double in[N], out[N];
    for (int n = 0; n < N; ++n) in[n] = source[n];
    NetworkForward<D>(out, in);
    for (int k = 0; k < N; ++k) destination[k * stride] = static_cast<float>(out[k]);
}

template <int D>
void InverseNetworkPlain(float* destination, const float* source, ptrdiff_t stride) {
    constexpr int N = 1 << D;
    double in[N], out[N];
    for (int k = 0; k < N; ++k) in[k] = source[k * stride];
    NetworkInverse<D>(out, in);
    for (int n = 0; n < N; ++n) destination[n] = static_cast<float>(out[n]);
}

}  // namespace

// Up to 32 points a fixed network in double precision; above, one split level per degree with
// the halves in float (the source and work areas are reused as scratch, see ForwardDct).
void ForwardDctPlain(float* destination, ptrdiff_t stride, float* source, float* work, int degree) {
    switch (degree) {
        case 2:
            return ForwardNetworkPlain<2>(destination, stride, source);
        case 3:
            return ForwardNetworkPlain<3>(destination, stride, source);
        case 4:
            return ForwardNetworkPlain<4>(destination, stride, source);
        case 5:
            return ForwardNetworkPlain<5>(destination, stride, source);
        default:
            break;
    }
    const ptrdiff_t n_size = ptrdiff_t{1} << degree, half = n_size / 2;
    const float* twiddle = CosineTable(degree - 1);
    for (ptrdiff_t n = 0; n < half; ++n) {
        const double a = source[n], b = source[n_size - 1 - n];
        work[n] = static_cast<float>(a + b);
        work[half + n] = static_cast<float>((a - b) * twiddle[n]);
    }
    // Even outputs straight into place; the odd half's transform Z lands in the upper half of
    // the source, the lower half serving both calls as work area.
    ForwardDctPlain(destination, stride * 2, work, source, degree - 1);
    float* odd = source + half;
    ForwardDctPlain(odd, 1, work + half, source, degree - 1);
    double running = 2.0 * odd[0];
    destination[stride] = static_cast<float>(running);
    for (ptrdiff_t k = 1; k < half; ++k) {
        running = 2.0 * odd[k] - running;
        destination[(2 * k + 1) * stride] = static_cast<float>(running);
    }
}

void InverseDctPlain(float* destination, const float* source, ptrdiff_t stride, float* work, int degree) {
    switch (degree) {
        case 2:
            return InverseNetworkPlain<2>(destination, source, stride);
        case 3:
            return InverseNetworkPlain<3>(destination, source, stride);
        case 4:
            return InverseNetworkPlain<4>(destination, source, stride);
        case 5:
            return InverseNetworkPlain<5>(destination, source, stride);
        default:
            break;
    }
    const ptrdiff_t n_size = ptrdiff_t{1} << degree, half = n_size / 2;
    const float* twiddle = CosineTable(degree - 1);
    // Odd coefficients times the twiddles into the upper work half, their forward transform into
    // the lower work half, the even half into the lower destination half; the upper destination
    // half is the work area of both.
    float* odd = work + half;
    for (ptrdiff_t k = 0; k < half; ++k)
        odd[k] = static_cast<float>(static_cast<double>(source[(2 * k + 1) * stride]) * twiddle[k]);
    ForwardDctPlain(work, 1, odd, destination + half, degree - 1);
    InverseDctPlain(destination, source, stride * 2, destination + half, degree - 1);
    double running = 2.0 * work[0];
    for (ptrdiff_t n = 0; n < half; ++n) {
        if (n > 0) running = 2.0 * work[n] - running;
        const double even = destination[n];
        destination[n] = static_cast<float>(even + running);
        destination[n_size - 1 - n] = static_cast<float>(even - running);
    }
}

// Rows into a transposed scratch block (destination stride 8), then its rows (the columns)
// back into the block.
void ForwardDct8x8Plain(float* block) {
    float scratch[64], work[8];
    for (int r = 0; r < 8; ++r) ForwardDctPlain(scratch + r, 8, block + r * 8, work, 3);
    for (int c = 0; c < 8; ++c) ForwardDctPlain(block + c, 8, scratch + c * 8, work, 3);
}

namespace {

// One lapped step along a line of 8 values at the given spacing: each pair is summed and
// differenced into the context (whose odd entry from the previous block is mixed in), then the
// odd values are rotated in a chain.
void LappedLine(float* line, float* context, ptrdiff_t spacing) {
    for (int m = 0; m < 4; ++m) {
        float& first = line[2 * m * spacing];
        float& second = line[(2 * m + 1) * spacing];
        const float sum = first + second, difference = first - second;
        const float old = context[(2 * m + 1) * spacing];
        context[2 * m * spacing] = sum;
        context[(2 * m + 1) * spacing] = difference;
        first = (old + sum) * 0.5f;
        second = (sum - old) * 0.5f;
    }
    for (int j = 0; j < 3; ++j) {
        float& u = line[(2 * j + 1) * spacing];
        float& v = line[(2 * j + 3) * spacing];
        const double s = LappedRotations[j].sin, c = LappedRotations[j].cos;
        const double nu = u * c - v * s, nv = u * s + v * c;
        u = static_cast<float>(nu);
        v = static_cast<float>(nv);
    }
}

}  // namespace

void ForwardLot8x8Plain(float* block, float* left, float* upper) {
    ForwardDct8x8Plain(block);
    for (int r = 0; r < 8; ++r) LappedLine(block + r * 8, left + r * 8, 1);
    for (int c = 0; c < 8; ++c) LappedLine(block + c, upper + c, 8);
}
