/*
 * Checks the one-dimensional cosine transforms, the 8x8 transform and the lapped 8x8 step against
 * references computed in double precision. The parameterized tests go through the public functions
 * once per processor-feature word, while the last test takes the plain and SSE kernels directly
 * and compares them. The transforms read shared cosine tables, so these are built before any
 * transform runs. Error bounds mostly scale with the largest reference value, as rounding errors
 * grow with the size of the data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "codec/tests/support/transform_reference.h"
#include "codec/transform.h"
#include "stdlib/processor.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

// Every test runs once per processor-feature word, through the public functions, which choose
// the form from EnabledProcessorType at each call.
class DctTest : public ProcessorWordTest {
  protected:
    void SetUp() override {
        BuildCosineTables();
        ProcessorWordTest::SetUp();
    }
};

// Takes x by value because ForwardDct gets a writable pointer to its input. The length has to be a
// power of two, since only its logarithm is passed on. The NaN fill makes a coefficient that was
// never written fail the comparison.
std::vector<float> Forward(std::vector<float> x, ptrdiff_t stride = 1) {
    const size_t n_size = x.size();
    std::vector<float> out(n_size * stride, std::numeric_limits<float>::quiet_NaN()), work(n_size);
    ForwardDct(out.data(), stride, x.data(), work.data(), static_cast<int>(std::log2(n_size)));
    std::vector<float> packed(n_size);
    for (size_t k = 0; k < n_size; ++k) packed[k] = out[k * stride];
    return packed;
}

std::vector<float> Inverse(const std::vector<float>& coefficients, ptrdiff_t stride = 1) {
    const size_t n_size = coefficients.size();
    // The gaps between the strided coefficients hold NaN, so reading even one of them would spread
    // into the output.
    std::vector<float> spread(n_size * stride, std::numeric_limits<float>::quiet_NaN()), out(n_size), work(n_size);
    for (size_t k = 0; k < n_size; ++k) spread[k * stride] = coefficients[k];
    InverseDct(out.data(), spread.data(), stride, work.data(), static_cast<int>(std::log2(n_size)));
    return out;
}

// Tolerance against the double reference, relative to the largest reference value: a few float
// roundings per split level (the odd recombination is a running sum over N/2 terms).
double Tolerance(int degree) { return 4e-8 * degree * std::sqrt(static_cast<double>(1 << degree)); }

TEST(CosineTables, EntriesAreCosinesOfOddMultiples) {
    BuildCosineTables();
    // Entry k of table i is the cosine of (2k + 1) * pi / (4 * 2^i), so table 1 holds the cosines
    // of pi/8 and 3 pi/8.
    EXPECT_FLOAT_EQ(CosineTable(1)[0], std::cos(std::numbers::pi / 8));
    EXPECT_FLOAT_EQ(CosineTable(1)[1], std::cos(3 * std::numbers::pi / 8));
    for (int i = 1; i <= 11; ++i) {
        const int size = 1 << i;
        // The last entries are the delicate ones: in table 11 the angle is 4095 pi / 8192, whose
        // cosine is only about 0.00038. The comparison allows a few units in the last place, which
        // an angle rounded to float could miss.
        for (int k : {0, size / 2, size - 1})
            EXPECT_FLOAT_EQ(CosineTable(i)[k], std::cos((2 * k + 1) * std::numbers::pi / (size * 4.0)))
                << i << " " << k;
    }
}

TEST_P(DctTest, ForwardAndInverseMatchTheDefinitionAtEveryDegree) {
    for (int degree = DCT_MIN_DEGREE; degree <= DCT_MAX_DEGREE; ++degree) {
        const auto x = RandomFloats(size_t{1} << degree, 1.0f, 100 + degree);
        const auto reference = ReferenceForwardDct(x);
        const auto ours = Forward(x);
        // At degree 10 the tolerance is 4e-8 * 10 * 32, about 1.3e-5 of the largest reference
        // value.
        EXPECT_LE(MaxDifference(ours, reference), Tolerance(degree) * MaxMagnitude(reference)) << "degree " << degree;
        // The same random values serve as coefficients here, so a fault in the forward transform
        // cannot hide one in the inverse.
        const auto inverse_reference = ReferenceInverseDct(x);
        EXPECT_LE(MaxDifference(Inverse(x), inverse_reference), Tolerance(degree) * MaxMagnitude(inverse_reference))
            << "degree " << degree;
    }
}

TEST_P(DctTest, StridedDestinationAndSourceGiveTheSameValues) {
    for (int degree : {2, 3, 5, 6, 9}) {
        const auto x = RandomFloats(size_t{1} << degree, 1.0f, 7 + degree);
        // Exact equality is meant: the stride changes where values lie, not the arithmetic. A NaN
        // from a gap would compare unequal even to itself.
        EXPECT_EQ(Forward(x, 3), Forward(x, 1)) << degree;
        EXPECT_EQ(Inverse(x, 8), Inverse(x, 1)) << degree;
    }
}

TEST_P(DctTest, RoundTripScalesByHalfTheLength) {
    for (int degree = DCT_MIN_DEGREE; degree <= DCT_MAX_DEGREE; ++degree) {
        const size_t n_size = size_t{1} << degree;
        const auto x = RandomFloats(n_size, 1000.0f, 200 + degree);
        const auto back = Inverse(Forward(x));
        // Neither direction divides by the length, so a round trip multiplies by N/2: by 4 for
        // eight samples.
        const double half = n_size / 2.0;
        double worst = 0;
        for (size_t n = 0; n < n_size; ++n) worst = std::fmax(worst, std::fabs(back[n] / half - x[n]));
        // Errors of the running recombinations nest across the levels: they grow with N.
        EXPECT_LE(worst, 1000.0 * 6e-8 * n_size) << "degree " << degree;
    }
}

TEST_P(DctTest, ConstantInputHasOnlyTheFirstCoefficient) {
    for (int degree = DCT_MIN_DEGREE; degree <= DCT_MAX_DEGREE; ++degree) {
        const size_t n_size = size_t{1} << degree;
        const auto coefficients = Forward(std::vector<float>(n_size, 3.0f));
        // Eight samples of 3 give a first coefficient of 12. The inverse puts its first
        // coefficient unchanged on each sample, so 12 would come back as 12, the factor of 4 of
        // the round trip.
        EXPECT_NEAR(coefficients[0], n_size * 3.0 / 2, 1e-5 * n_size) << degree;
        for (size_t k = 1; k < n_size; ++k) ASSERT_NEAR(coefficients[k], 0.0, 1e-5 * n_size) << degree << " " << k;
        std::vector<float> dc(n_size, 0.0f);
        dc[0] = -2.5f;
        for (float v : Inverse(dc)) ASSERT_FLOAT_EQ(v, -2.5f) << degree;
    }
}

TEST_P(DctTest, EightByEightIsTheSeparableTransform) {
    auto block = RandomFloats(64, 128.0f, 5);
    // Reference: the definition along the rows, then along the columns.
    std::vector<double> rows(64), reference(64);
    for (int r = 0; r < 8; ++r) {
        const auto line = ReferenceForwardDct(std::vector<float>(block.begin() + r * 8, block.begin() + r * 8 + 8));
        for (int c = 0; c < 8; ++c) rows[r * 8 + c] = line[c];
    }
    for (int c = 0; c < 8; ++c) {
        std::vector<float> column(8);
        // The reference function takes floats, so the row results are rounded once between the two
        // passes.
        for (int r = 0; r < 8; ++r) column[r] = static_cast<float>(rows[r * 8 + c]);
        const auto line = ReferenceForwardDct(column);
        for (int r = 0; r < 8; ++r) reference[r * 8 + c] = line[r];
    }
    // Works in place, so the reference has to be finished before this call. Coefficient (r, c)
    // stays at r * 8 + c; the result is not transposed.
    ForwardDct8x8(block.data());
    EXPECT_LE(MaxDifference(block, reference), 2e-6 * MaxMagnitude(reference));
}

// The lapped steps written out directly in double precision on the 8x8 transform's output.
void ReferenceLot(std::vector<double>& b, std::vector<double>& left, std::vector<double>& upper) {
    // Handles one line of eight values; spacing 1 walks along a row and 8 down a column, for the
    // values and their context alike.
    auto line = [](double* v, double* context, int spacing) {
        for (int m = 0; m < 4; ++m) {
            const double a = v[2 * m * spacing], s = a + v[(2 * m + 1) * spacing], d = a - v[(2 * m + 1) * spacing];
            // The difference left by the previous block has to be read before this block's
            // overwrites it. With values 5 and 3 and an old difference of 4, the context becomes 8
            // and 2 and the values become 6 and 2.
            const double old = context[(2 * m + 1) * spacing];
            context[2 * m * spacing] = s;
            context[(2 * m + 1) * spacing] = d;
            v[2 * m * spacing] = (old + s) / 2;
            v[(2 * m + 1) * spacing] = (s - old) / 2;
        }
        // Rotates the odd places in the pairs (1,3), (3,5) and (5,7). Each rotation takes up a
        // value the one before has changed, so the order matters.
        for (int j = 0; j < 3; ++j) {
            double &u = v[(2 * j + 1) * spacing], &w = v[(2 * j + 3) * spacing];
            const double s = LappedRotations[j].sin, c = LappedRotations[j].cos;
            // Both results are computed before either is stored, because each needs both old
            // values.
            const double nu = u * c - w * s, nw = u * s + w * c;
            u = nu;
            w = nw;
        }
    };
    // The rows go first, so the upper context receives values that have already been through the
    // row step.
    for (int r = 0; r < 8; ++r) line(&b[r * 8], &left[r * 8], 1);
    for (int c = 0; c < 8; ++c) line(&b[c], &upper[c], 8);
}

TEST_P(DctTest, LappedBlocksChainThroughTheirContexts) {
    // Three blocks in a row share the left context; each has its own fresh upper context.
    std::vector<float> left(64, 0.0f);
    std::vector<double> reference_left(64, 0.0);
    for (int block_index = 0; block_index < 3; ++block_index) {
        auto block = RandomFloats(64, 128.0f, 40 + block_index);
        auto upper = RandomFloats(64, 500.0f, 50 + block_index);
        std::vector<double> reference(64), reference_upper(upper.begin(), upper.end());
        auto transformed = block;
        // The reference starts from the tested 8x8 transform, so the comparison measures the
        // lapped step and not the transform before it.
        ForwardDct8x8(transformed.data());
        for (int i = 0; i < 64; ++i) reference[i] = transformed[i];
        ReferenceLot(reference, reference_left, reference_upper);
        ForwardLot8x8(block.data(), left.data(), upper.data());
        const double scale = MaxMagnitude(reference);
        EXPECT_LE(MaxDifference(block, reference), 4e-6 * scale) << block_index;
        EXPECT_LE(MaxDifference(left, reference_left), 4e-6 * scale) << block_index;
        EXPECT_LE(MaxDifference(upper, reference_upper), 4e-6 * scale) << block_index;
        // Takes over the tested context after it has been checked, so that rounding errors do not
        // add up from block to block.
        for (int i = 0; i < 64; ++i) reference_left[i] = left[i];
    }
}

INSTANTIATE_TEST_SUITE_P(FeatureWords, DctTest, ::testing::ValuesIn(kProcessorForms));

// The plain and SSE forms side by side on random input and on edge input: impulses, a large
// dynamic range, alternating signs and all zeros.
TEST(DctForms, PlainAndSseAgreeOnRandomAndEdgeInput) {
    // This test does not use the fixture, so it has to build the tables itself.
    BuildCosineTables();
    const TransformKernels& plain = TransformKernelsFor(0);
    const TransformKernels& sse = TransformKernelsFor(PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE);
    // If both words gave the same form, the comparisons below would hold without testing anything.
    ASSERT_NE(plain.ForwardDct, sse.ForwardDct);
    // MMX alone does not select the SSE form.
    ASSERT_EQ(&TransformKernelsFor(PROCESSOR_TYPE_MMX), &plain);
    for (int degree = DCT_MIN_DEGREE; degree <= DCT_MAX_DEGREE; ++degree) {
        const size_t n_size = size_t{1} << degree;
        std::vector<std::vector<float>> inputs = {RandomFloats(n_size, 1.0f, degree), std::vector<float>(n_size, 0.0f)};
        std::vector<float> impulse(n_size, 0.0f), last(n_size, 0.0f), alternating(n_size), wide(n_size);
        impulse[0] = 1.0f;
        last[n_size - 1] = -1e6f;
        for (size_t n = 0; n < n_size; ++n) {
            alternating[n] = (n & 1) ? -32768.0f : 32767.0f;
            wide[n] = (n % 3 == 0) ? 1e20f : 1e-20f;
        }
        inputs.insert(inputs.end(), {impulse, last, alternating, wide});
        for (size_t which = 0; which < inputs.size(); ++which) {
            const auto& x = inputs[which];
            const auto reference = ReferenceForwardDct(x);
            // Each form is within the tolerance of the reference, so within twice of each other.
            const double bound = 2 * Tolerance(degree) * MaxMagnitude(reference);
            // Each form gets its own copy of the input, since the forward transform may write to
            // it. The work array is shared because the calls run one after the other.
            std::vector<float> a = x, b = x, out_plain(n_size), out_sse(n_size), work(n_size);
            plain.ForwardDct(out_plain.data(), 1, a.data(), work.data(), degree);
            sse.ForwardDct(out_sse.data(), 1, b.data(), work.data(), degree);
            for (size_t k = 0; k < n_size; ++k)
                ASSERT_LE(std::fabs(out_plain[k] - out_sse[k]), bound) << degree << " input " << which << " k " << k;
            std::vector<float> back_plain(n_size), back_sse(n_size);
            plain.InverseDct(back_plain.data(), x.data(), 1, work.data(), degree);
            sse.InverseDct(back_sse.data(), x.data(), 1, work.data(), degree);
            const double inverse_bound = 2 * Tolerance(degree) * MaxMagnitude(ReferenceInverseDct(x));
            for (size_t n = 0; n < n_size; ++n)
                ASSERT_LE(std::fabs(back_plain[n] - back_sse[n]), inverse_bound) << degree << " input " << which;
        }
    }
    for (uint32_t seed = 0; seed < 20; ++seed) {
        auto block = RandomFloats(64, 255.0f, seed), left = RandomFloats(64, 100.0f, seed + 100),
             upper = RandomFloats(64, 100.0f, seed + 200);
        auto block2 = block, left2 = left, upper2 = upper;
        plain.ForwardLot8x8(block.data(), left.data(), upper.data());
        sse.ForwardLot8x8(block2.data(), left2.data(), upper2.data());
        for (int i = 0; i < 64; ++i) {
            // An absolute bound: a constant block of 255 has a first coefficient of 255 * 4 * 4 =
            // 4080 before the lapped step, of which 2e-3 is about 5e-7.
            ASSERT_NEAR(block[i], block2[i], 2e-3) << seed << " " << i;
            ASSERT_NEAR(left[i], left2[i], 2e-3) << seed << " " << i;
            ASSERT_NEAR(upper[i], upper2[i], 2e-3) << seed << " " << i;
        }
    }
}

}  // namespace
