/*
 * Checks the revolve rotations, the pair steps and the choice between plain and SSE kernels.
 * CascadeOf rebuilds the revolve as a flat list of rotations, which one test applies in double
 * precision beside RevolveForward before undoing the result with RevolveInverse. TransformTest
 * cases run once per entry of kProcessorForms, while the TransformForms tests pick kernel tables
 * by feature word or set the shared EnabledProcessorType themselves. Angle tables are made for one
 * degree, and the transform call has to name that same degree.
 */
#include "codec/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/tests/support/transform_reference.h"
#include "stdlib/heap.h"
#include "stdlib/processor.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

// The table goes back through vraHeapFree, so unique_ptr's default delete would not do. The
// deleter is not called for null, so a refused degree needs no special case.
struct TableDeleter {
    void operator()(RevolveTable* table) const { vraHeapFree(nullptr, table, 0); }
};
using TablePtr = std::unique_ptr<RevolveTable, TableDeleter>;

class TransformTest : public ProcessorWordTest {
  protected:
    void SetUp() override {
        BuildCosineTables();
        ProcessorWordTest::SetUp();
    }
};

TEST(RevolveTableTest, HasOneLevelPerSpacingBelowTheLength) {
    // Indexed by degree; entries 0 and 1 are padding. The count is the number of spacings 2, 16,
    // 128 and 1024 strictly below 2^degree: 16 points (degree 4) have one level, 32 points (degree
    // 5) have two.
    const int expected[] = {0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
    for (int degree = 2; degree <= 12; ++degree) {
        TablePtr table(MakeRevolveTable(degree));
        ASSERT_TRUE(table);
        EXPECT_EQ(table->degree, degree);
        EXPECT_EQ(table->level_count, expected[degree]) << degree;
    }
    EXPECT_EQ(MakeRevolveTable(1), nullptr);
    EXPECT_EQ(MakeRevolveTable(13), nullptr);
}

TEST(RevolveTableTest, AnglesFollowTheTwelveDecimalPi) {
    // Degree 6: d = 3.141592653589 / 128. The first angle of a level is atan2(1, cos(f d)); the
    // second chains one step: h = cos(f d) cos(theta0) + sin(theta0), theta1 = atan2(h, cos(2 f d)).
    TablePtr table(MakeRevolveTable(6));
    const double d = 3.141592653589 / 128;
    for (int level = 0; level < 2; ++level) {
        // The factor is the level's spacing, the same 2 and 16 that CascadeOf uses as strides.
        const double f = level == 0 ? 2 : 16;
        const double theta0 = std::atan2(1.0, std::cos(f * d));
        const double theta1 = std::atan2(std::cos(f * d) * std::cos(theta0) + std::sin(theta0), std::cos(2 * f * d));
        EXPECT_FLOAT_EQ(table->levels[level][0].sin, std::sin(theta0));
        EXPECT_FLOAT_EQ(table->levels[level][0].cos, std::cos(theta0));
        EXPECT_FLOAT_EQ(table->levels[level][1].sin, std::sin(theta1));
        EXPECT_FLOAT_EQ(table->levels[level][1].cos, std::cos(theta1));
    }
}

// The cascade as a list of rotations (first, second, level, entry), built from the group layout:
// groups of eight at strides 2, 16, 128 while more than eight groups remain, then one chain.
struct Rotation {
    size_t u, v;
    int level, entry;
};
// The order of the list matters: neighbouring rotations of a group share an element, so the second
// value of one is the first input of the next. Below degree 4 there is no full group and the list
// is empty.
std::vector<Rotation> CascadeOf(int degree) {
    std::vector<Rotation> list;
    size_t b = 2, groups = (size_t{1} << degree) / 16;
    int level = 0;
    while (true) {
        // Elements of a group lie b apart and groups 8b apart. With b = 2, group 1 starts at 1 +
        // 16 = 17 and ends at 17 + 14 = 31.
        for (size_t g = 0; g < groups; ++g)
            for (int k = 0; k < 7; ++k)
                list.push_back({b - 1 + 8 * b * g + k * b, b - 1 + 8 * b * g + (k + 1) * b, level, k});
        // 128 points have exactly eight groups and stop here. 256 points have sixteen, so they go
        // on with two groups at stride 16.
        if (groups <= 8) break;
        b *= 8;
        groups /= 8;
        ++level;
    }
    // The chain links the last elements of the remaining groups. A single group gives no link, so
    // 16 points never ask for level 1, which their table does not have.
    for (size_t i = 0; i + 1 < groups; ++i)
        list.push_back({8 * b - 1 + i * 8 * b, 8 * b - 1 + (i + 1) * 8 * b, level + 1, static_cast<int>(i)});
    return list;
}

TEST(RevolveTableTest, CascadeLayoutOfTheSmallestAndLargestLengths) {
    // 64 points: four groups at stride 2, then a chain over 15, 31, 47, 63.
    auto small = CascadeOf(6);
    ASSERT_EQ(small.size(), 4u * 7 + 3);
    EXPECT_EQ(small[0].u, 1u);
    EXPECT_EQ(small[27].v, 63u);
    EXPECT_EQ(small[28].u, 15u);
    EXPECT_EQ(small[30].v, 63u);
    EXPECT_EQ(small[30].level, 1);
    // 4096 points: 256, 32 and 4 groups, then a chain over 1023, 2047, 3071, 4095.
    auto large = CascadeOf(12);
    ASSERT_EQ(large.size(), (256u + 32 + 4) * 7 + 3);
    EXPECT_EQ(large.back().u, 3071u);
    EXPECT_EQ(large.back().v, 4095u);
    EXPECT_EQ(large.back().level, 3);
}

TEST_P(TransformTest, RevolveMatchesTheCascadeAndRoundTrips) {
    for (int degree = 4; degree <= 12; ++degree) {
        const size_t n_size = size_t{1} << degree;
        TablePtr table(MakeRevolveTable(degree));
        const auto x = RandomFloats(n_size, 1000.0f, 300 + degree);
        std::vector<double> reference(x.begin(), x.end());
        for (const Rotation& r : CascadeOf(degree)) {
            const double s = table->levels[r.level][r.entry].sin, c = table->levels[r.level][r.entry].cos;
            // Both values are read before either is written; otherwise the second line would use
            // the already rotated first value.
            const double u = reference[r.u], v = reference[r.v];
            reference[r.u] = u * c - v * s;
            reference[r.v] = v * c + u * s;
        }
        auto y = x;
        RevolveForward(y.data(), table.get(), degree);
        EXPECT_LE(MaxDifference(y, reference), 1e-3) << degree;
        // Strides are even and start at an odd index, so no rotation touches an even index. Those
        // values must keep their exact bits, not just come close.
        for (size_t i = 0; i < n_size; i += 2)
            ASSERT_EQ(std::memcmp(&y[i], &x[i], sizeof(float)), 0) << degree << " " << i;
        RevolveInverse(y.data(), table.get(), degree);
        EXPECT_LE(MaxDifference(y, std::vector<double>(x.begin(), x.end())), 1e-3) << degree;
        for (size_t i = 0; i < n_size; i += 2)
            ASSERT_EQ(std::memcmp(&y[i], &x[i], sizeof(float)), 0) << degree << " " << i;
    }
}

TEST_P(TransformTest, RevolveWithAMismatchedTableChangesNothing) {
    TablePtr table(MakeRevolveTable(7));
    auto x = RandomFloats(256, 1.0f, 9), y = x;
    RevolveForward(y.data(), table.get(), 8);
    RevolveForward(y.data(), nullptr, 8);
    EXPECT_EQ(x, y);
}

TEST_P(TransformTest, RotatePairsAtAStride) {
    // Nine pairs so that the four-lane part and the single-value tail both run.
    for (ptrdiff_t step : {1, 2}) {
        // With step 2 the odd slots lie between the pairs and must come back unchanged.
        auto p = RandomFloats(9 * step, 10.0f, 1), q = RandomFloats(9 * step, 10.0f, 2);
        const auto p0 = p, q0 = q;
        const float s = std::sin(-0.3926990816987f), c = std::cos(-0.3926990816987f);
        RotatePairs(p.data(), q.data(), s, c, step, 9);
        for (size_t i = 0; i < p.size(); ++i) {
            if (i % step) {
                EXPECT_EQ(p[i], p0[i]);
                EXPECT_EQ(q[i], q0[i]);
                continue;
            }
            EXPECT_NEAR(p[i], c * p0[i] - s * q0[i], 1e-5) << step << " " << i;
            EXPECT_NEAR(q[i], s * p0[i] + c * q0[i], 1e-5) << step << " " << i;
        }
    }
}

// A pair (1, 2) becomes sum and difference (3, -1), and the halved step turns that back into (1,
// 2). The 9s mark slots the lapped steps must not read: the split takes 5 from current and 1 from
// previous, giving (5 + 1) / 2 = 3 and (5 - 1) / 2 = 2, and the merge gives 6 and 4.
TEST_P(TransformTest, PairStepsOnAWorkedExample) {
    std::vector<float> a = {1, 2, 3, 5, -4, 8, 0.5f, 0.25f};
    ButterflyPairs(a.data(), 3);
    EXPECT_EQ(a, (std::vector<float>{3, -1, 8, -2, 4, -12, 0.75f, 0.25f}));
    HalfButterflyPairs(a.data(), 3);
    EXPECT_EQ(a, (std::vector<float>{1, 2, 3, 5, -4, 8, 0.5f, 0.25f}));
    const std::vector<float> previous = {9, 1, 9, 2, 9, 3, 9, 4}, current = {5, 9, 6, 9, 7, 9, 8, 9};
    std::vector<float> out(8);
    LappedSplit(out.data(), previous.data(), current.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{3, 2, 4, 2, 5, 2, 6, 2}));
    LappedMerge(out.data(), current.data(), previous.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{6, 4, 8, 4, 10, 4, 12, 4}));
}

INSTANTIATE_TEST_SUITE_P(FeatureWords, TransformTest, ::testing::ValuesIn(kProcessorForms));

TEST(TransformForms, TableFollowsTheFeatureWord) {
    TransformKernels filled;
    // MMX alone still selects the plain kernels, and an extra bit beside SSE does not disturb the
    // choice.
    FillTransformKernels(&filled, PROCESSOR_TYPE_MMX);
    EXPECT_EQ(filled.ForwardDct, TransformKernelsFor(0).ForwardDct);
    FillTransformKernels(&filled, PROCESSOR_TYPE_SSE | 0x100);
    EXPECT_EQ(filled.ConvertToLumaChroma, TransformKernelsFor(PROCESSOR_TYPE_SSE).ConvertToLumaChroma);
    EXPECT_NE(TransformKernelsFor(0).RevolveForward, TransformKernelsFor(PROCESSOR_TYPE_SSE).RevolveForward);
}

TEST(TransformForms, EachCallChoosesTheFormFromTheWord) {
    // The forms differ in their last bits on random input, which tells which one ran.
    BuildCosineTables();
    const uint32_t saved = EnabledProcessorType;
    const auto x = RandomFloats(1024, 1.0f, 77);
    auto run = [&](const TransformKernels* table) {
        std::vector<float> source = x, out(1024), work(1024);
        if (table)
            table->ForwardDct(out.data(), 1, source.data(), work.data(), 10);
        else
            ForwardDct(out.data(), 1, source.data(), work.data(), 10);
        return out;
    };
    const auto plain = run(&TransformKernelsFor(0)), sse = run(&TransformKernelsFor(PROCESSOR_TYPE_SSE));
    // If both forms gave equal output, the checks below would prove nothing. This assertion may
    // leave the test early, which is harmless here because the processor word has not been changed
    // yet.
    ASSERT_NE(plain, sse);
    EnabledProcessorType = PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE;
    EXPECT_EQ(run(nullptr), sse);
    EnabledProcessorType = PROCESSOR_TYPE_MMX;
    EXPECT_EQ(run(nullptr), plain);
    EnabledProcessorType = saved;
}

// Plain and SSE pair steps and rotations side by side on random input with odd counts and
// unusual values; the pair steps agree to the bit.
TEST(TransformForms, PlainAndSseAgree) {
    const TransformKernels& plain = TransformKernelsFor(0);
    const TransformKernels& sse = TransformKernelsFor(PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE);
    for (int degree = 2; degree <= 12; ++degree) {
        const size_t n_size = size_t{1} << degree;
        auto a = RandomFloats(n_size, 1e4f, degree), b = RandomFloats(n_size, 1e-3f, degree + 50);
        // The sum of this pair is zero but its difference overflows to infinity, and both forms
        // must do the same. The negative zero below is seen by memcmp, though == would miss it.
        a[0] = 3.4e38f;
        a[1] = -3.4e38f;
        b[n_size - 1] = -0.0f;
        using PairFn = void (*)(float*, int);
        // The unary plus turns the lambdas into function pointers, so the braced list has one
        // element type.
        for (auto pick : {+[](const TransformKernels& t) { return t.ButterflyPairs; },
                          +[](const TransformKernels& t) { return static_cast<PairFn>(t.HalfButterflyPairs); }}) {
            auto x = a, y = a;
            pick(plain)(x.data(), degree);
            pick(sse)(y.data(), degree);
            ASSERT_EQ(std::memcmp(x.data(), y.data(), n_size * sizeof(float)), 0) << degree;
        }
        using LapFn = void (*)(float*, const float*, const float*, int);
        for (auto pick : {+[](const TransformKernels& t) { return t.LappedSplit; },
                          +[](const TransformKernels& t) { return static_cast<LapFn>(t.LappedMerge); }}) {
            std::vector<float> x(n_size), y(n_size);
            pick(plain)(x.data(), a.data(), b.data(), degree);
            pick(sse)(y.data(), a.data(), b.data(), degree);
            ASSERT_EQ(std::memcmp(x.data(), y.data(), n_size * sizeof(float)), 0) << degree;
        }
        auto p1 = a, q1 = b, p2 = a, q2 = b;
        // Starting at 2 skips the two huge values, and the odd count n_size - 3 leaves a tail
        // after groups of four.
        plain.RotatePairs(p1.data() + 2, q1.data() + 2, 0.6f, 0.8f, 1, n_size - 3);
        sse.RotatePairs(p2.data() + 2, q2.data() + 2, 0.6f, 0.8f, 1, n_size - 3);
        for (size_t i = 0; i < n_size; ++i) {
            ASSERT_NEAR(p1[i], p2[i], 1e-6 * std::fabs(p1[i]) + 1e-9) << degree << " " << i;
            // The second output mixes in the much larger first input, so its tolerance must scale
            // with both.
            ASSERT_NEAR(q1[i], q2[i], 1e-6 * std::fabs(p1[i]) + 1e-6 * std::fabs(q1[i]) + 1e-9) << degree << " " << i;
        }
        if (degree < 4) continue;
        TablePtr table(MakeRevolveTable(degree));
        auto r1 = RandomFloats(n_size, 100.0f, degree + 9), r2 = r1;
        plain.RevolveForward(r1.data(), table.get(), degree);
        sse.RevolveForward(r2.data(), table.get(), degree);
        for (size_t i = 0; i < n_size; ++i) ASSERT_NEAR(r1[i], r2[i], 1e-3) << degree << " " << i;
    }
}

}  // namespace
