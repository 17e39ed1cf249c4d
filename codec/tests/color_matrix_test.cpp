/*
 * Checks the in-place conversion of three colour planes to luma and chroma. The parameterized test
 * goes through the public function once per processor-feature word and compares with the matrix in
 * double precision; the last test calls the plain and SSE kernels directly and compares them with
 * each other.
 */
#include <gtest/gtest.h>

#include <vector>

#include "codec/tests/support/transform_reference.h"
#include "codec/transform.h"
#include "stdlib/processor.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

using ColorMatrixTest = ProcessorWordTest;

TEST_P(ColorMatrixTest, GreysHaveNoChromaAndPrimariesMatchTheMatrix) {
    // Blue, green, red in a, b, c; seven elements so the tail of the SSE form runs too.
    std::vector<float> a = {255, 0, 0, 255, 128, 0, 12}, b = {255, 255, 0, 0, 128, 0, 200},
                       c = {255, 0, 255, 0, 128, 0, 7};
    const auto a0 = a, b0 = b, c0 = c;
    ConvertToLumaChroma(a.data(), b.data(), c.data(), a.size());
    EXPECT_NEAR(a[0], 255, 1e-4);
    EXPECT_NEAR(b[0], 0, 1e-4);
    EXPECT_NEAR(c[0], 0, 1e-4);
    EXPECT_NEAR(a[4], 128, 1e-4);
    EXPECT_NEAR(b[4], 0, 1e-4);
    for (size_t i = 0; i < a.size(); ++i) {
        const double x = a0[i], y = b0[i], z = c0[i];
        // The luma weights sum to 1 and each chroma row to 0, which is why greys keep their value
        // and lose their chroma. Element 1, with 255 in b alone, gives 148.75, -85 and about
        // -99.17.
        EXPECT_NEAR(a[i], x / 8 + 7 * y / 12 + 7 * z / 24, 1e-4) << i;
        EXPECT_NEAR(b[i], x / 2 - y / 3 - z / 6, 1e-4) << i;
        EXPECT_NEAR(c[i], -x / 12 - 7 * y / 18 + 17 * z / 36, 1e-4) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(FeatureWords, ColorMatrixTest, ::testing::ValuesIn(kProcessorForms));

TEST(ColorMatrixForms, PlainAndSseAgree) {
    // 1027 is 256 groups of four and three left over.
    auto a = RandomFloats(1027, 255.0f, 1), b = RandomFloats(1027, 255.0f, 2), c = RandomFloats(1027, 255.0f, 3);
    auto a2 = a, b2 = b, c2 = c;
    TransformKernelsFor(0).ConvertToLumaChroma(a.data(), b.data(), c.data(), a.size());
    TransformKernelsFor(PROCESSOR_TYPE_SSE).ConvertToLumaChroma(a2.data(), b2.data(), c2.data(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(a[i], a2[i], 1e-4) << i;
        ASSERT_NEAR(b[i], b2[i], 1e-4) << i;
        ASSERT_NEAR(c[i], c2[i], 1e-4) << i;
    }
}

}  // namespace
