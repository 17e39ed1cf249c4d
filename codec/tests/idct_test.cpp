// The fixed-point inverse transforms of the lossy decoder: the scan order, flat and single-cosine
// blocks, and the plain and SSE2 forms against each other.
#include "codec/idct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "codec/kirvo_lossy_tables.h"
#include "stdlib/processor.h"

namespace {

constexpr uint32_t kFeatureWords[] = {0, PROCESSOR_TYPE_MMX, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE};

TEST(Idct, ScanRunsAlongTheAntiDiagonals) {
    // Diagonal d = r + c in order; odd diagonals run down-left (row rising), even ones up-right.
    int expected[64], n = 0;
    for (int d = 0; d < 15; ++d)
        for (int k = 0; k <= d; ++k) {
            int r = (d & 1) ? k : d - k, c = d - r;
            if (r < 8 && c < 8) expected[n++] = r * 8 + c;
        }
    ASSERT_EQ(n, 64);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(KirvoZigZag[i], expected[i]) << i;
}

// Guards the typed-in matrix against a slipped digit.
TEST(Idct, MatrixIsTheRoundedCosine) {
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j) {
            double v = j == 0 ? 16385 : 16384 * std::cos((2 * k + 1) * j * M_PI / 16);
            EXPECT_LE(std::fabs(InverseDctMatrix[k][j] - v), 1.5) << k << "," << j;  // rounded, off by one in places
        }
}

TEST(Idct, DcOnlyBlockIsFlat) {
    for (int dc = -32768; dc <= 32767; ++dc)
        for (uint32_t w : kFeatureWords) {
            if (dc % 97 && w) continue;  // every DC with the plain form, a sample with the others
            int16_t block[64] = {};
            block[0] = int16_t(dc);
            InverseDct8x8(GetInverseDct8x8(w), block, false);
            const int16_t flat = InverseDct8x8Flat(int16_t(dc));
            for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], flat) << dc;
        }
    EXPECT_EQ(InverseDct8x8Flat(400), 100);
}

TEST(Idct, SingleCoefficientGivesItsCosine) {
    // Coefficient (v, u) = A gives A / 4 * cos((2y + 1) v pi / 16) cos((2x + 1) u pi / 16) within
    // the rounding of two passes.
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            if (!u && !v) continue;
            int16_t block[64] = {};
            const int a = 1600;
            block[v * 8 + u] = a;
            InverseDct8x8(InverseDct8x8Plain, block, false);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    double e = a / 4.0 * (v ? std::cos((2 * y + 1) * v * M_PI / 16) : 1.0) *
                               (u ? std::cos((2 * x + 1) * u * M_PI / 16) : 1.0);
                    ASSERT_LE(std::fabs(block[y * 8 + x] - e), 1.5) << v << u << " at " << y << x;
                }
        }
}

TEST(Idct, FormsAgreeOnRandomAndExtremeBlocks) {
    std::mt19937 rng(11);
    for (int round = 0; round < 400; ++round) {
        int16_t in[64];
        for (int16_t& v : in) {
            switch (round % 4) {
                case 0:
                    v = int16_t(int(rng() % 2001) - 1000);
                    break;
                case 1:
                    v = int16_t(rng());
                    break;  // sums that wrap and saturate
                case 2:
                    v = (rng() & 1) ? 32767 : -32768;
                    break;
                default:
                    v = int16_t(int(rng() % 61) - 30);
                    break;
            }
        }
        for (int shifts = 0; shifts < 2; ++shifts) {
            int16_t a[64], b[64];
            std::copy(in, in + 64, a);
            std::copy(in, in + 64, b);
            InverseDct8x8Plain(a, shifts ? 16 : 14, shifts ? 17 : 16);
            InverseDct8x8Sse(b, shifts ? 16 : 14, shifts ? 17 : 16);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "round " << round;
        }
        int16_t a[64], b[64], la[64] = {}, ua[64] = {}, lb[64] = {}, ub[64] = {};
        std::copy(in, in + 64, a);
        std::copy(in, in + 64, b);
        for (int i = 0; i < 64; ++i) la[i] = lb[i] = ua[i] = ub[i] = in[(i * 7) % 64];
        InverseLot(InverseDct8x8Plain, a, la, ua, round & 1);
        InverseLot(InverseDct8x8Sse, b, lb, ub, round & 1);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
        ASSERT_EQ(0, std::memcmp(la, lb, sizeof la));
        ASSERT_EQ(0, std::memcmp(ua, ub, sizeof ua));
    }
}

TEST(Idct, FastKeepsTheLowestFrequencies) {
    std::mt19937 rng(5);
    int16_t in[64], masked[64];
    for (int i = 0; i < 64; ++i) {
        in[i] = int16_t(int(rng() % 401) - 200);
        masked[i] = (i / 8 < 4 && i % 8 < 4) ? in[i] : 0;
    }
    InverseDct8x8(InverseDct8x8Sse, in, true);
    InverseDct8x8(InverseDct8x8Plain, masked, false);
    EXPECT_EQ(0, std::memcmp(in, masked, sizeof in));
}

TEST(Idct, DequantisationSteps) {
    uint8_t table[64];
    for (int i = 0; i < 64; ++i) table[i] = uint8_t(i * 4);
    uint16_t steps[64];
    KirvoDequantisationSteps(0, table, steps);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(steps[i], 8 * (table[i] + 1));
    KirvoDequantisationSteps(-8, table, steps);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(steps[i], (table[i] + 1) >> 1);
    KirvoDequantisationSteps(-7, table, steps);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(steps[i], (table[i] + 1 + (table[i] + 1) / 2) >> 1);
    KirvoDequantisationSteps(1, table, steps);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(steps[i], 12 * (table[i] + 1));
    // Exponents far out of range are clamped, never shifted by more than the word.
    KirvoDequantisationSteps(127, table, steps);
    EXPECT_EQ(steps[0], uint16_t(1u << 31 >> 16 << 16));
    KirvoDequantisationSteps(-128, table, steps);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(steps[i], 0);
}

}  // namespace
