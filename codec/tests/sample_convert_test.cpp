/*
 * Tests the conversions between floats and 16-bit or 8-bit integers, and the in-place scaling and
 * multiplying of float arrays. One table of inputs and expected results first pins the scalar
 * RoundSaturate, which then serves as a reference for the array converters. The parameterised
 * tests run the array functions once for each entry of kProcessorForms. The last test instead
 * fetches two kernel tables by feature word and compares their results on the same input, with no
 * expected values of its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "codec/float_convert.h"
#include "codec/tests/support/transform_reference.h"
#include "codec/transform.h"
#include "stdlib/processor.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One input with its result in each integer width, since the limits differ: 127.5 rounds to 128,
// which int16_t and uint8_t hold, while int8_t stops at 127.
struct Case {
    float in;
    int16_t int16;
    int8_t int8;
    uint8_t uint8;
};

// Round to nearest even, saturation both ways (clamped before conversion), NaN to 0.
const Case kCases[] = {
    {2.5f, 2, 2, 2},
    {3.5f, 4, 4, 4},
    {-2.5f, -2, -2, 0},
    {-3.5f, -4, -4, 0},
    {0.5f, 0, 0, 0},
    {1.5f, 2, 2, 2},
    {-0.0f, 0, 0, 0},
    {126.5f, 126, 126, 126},
    {127.5f, 128, 127, 128},
    {254.5f, 254, 127, 254},
    {255.5f, 256, 127, 255},
    {300.0f, 300, 127, 255},
    {-300.0f, -300, -128, 0},
    {-128.5f, -128, -128, 0},
    {32767.4f, 32767, 127, 255},
    {32767.5f, 32767, 127, 255},
    {-32768.5f, -32768, -128, 0},
    {40000.0f, 32767, 127, 255},
    {-40000.0f, -32768, -128, 0},
    {5e10f, 32767, 127, 255},
    {-5e10f, -32768, -128, 0},
    {kInf, 32767, 127, 255},
    {-kInf, -32768, -128, 0},
    {kNaN, 0, 0, 0},
    {-kNaN, 0, 0, 0},
};
constexpr size_t kCaseCount = std::size(kCases);

using SampleConvertTest = ProcessorWordTest;

TEST(FloatConvert, ScalarRoundingCases) {
    EXPECT_EQ(RoundFloatToInt(2.5f), 2);
    EXPECT_EQ(RoundFloatToInt(3.5f), 4);
    EXPECT_EQ(RoundFloatToInt(-2.5f), -2);
    EXPECT_EQ(RoundFloatToInt(-0.5f), 0);
    // The largest float below 2^31, as neighbours there lie 128 apart, so it must convert without
    // saturating.
    EXPECT_EQ(RoundFloatToInt(2147483520.0f), 2147483520);
    EXPECT_EQ(RoundFloatToInt(3e9f), INT32_MAX);
    EXPECT_EQ(RoundFloatToInt(-2147483648.0f), INT32_MIN);
    EXPECT_EQ(RoundFloatToInt(-3e9f), INT32_MIN);
    EXPECT_EQ(RoundFloatToInt(kNaN), 0);
    EXPECT_EQ(RoundFloatToInt(kInf), INT32_MAX);
    EXPECT_EQ(RoundDoubleToInt64(2.5), 2);
    EXPECT_EQ(RoundDoubleToInt64(-3.5), -4);
    // 2^53 + 1 has no double of its own: the literal already rounds to 2^53, hence the even
    // result.
    EXPECT_EQ(RoundDoubleToInt64(9007199254740993.0), 9007199254740992);
    EXPECT_EQ(RoundDoubleToInt64(1e19), INT64_MAX);
    EXPECT_EQ(RoundDoubleToInt64(-1e19), INT64_MIN);
    EXPECT_EQ(RoundDoubleToInt64(std::nan("")), 0);
    for (const Case& c : kCases) {
        EXPECT_EQ(RoundSaturate<int16_t>(c.in), c.int16) << c.in;
        EXPECT_EQ(RoundSaturate<int8_t>(c.in), c.int8) << c.in;
        EXPECT_EQ(RoundSaturate<uint8_t>(c.in), c.uint8) << c.in;
    }
}

// The cases repeated past a multiple of eight, so every case runs through the packed part and
// the single-value tail of the SSE form.
std::vector<float> CaseInput() {
    // With 25 cases a repeat moves each case one place on within a group of eight, so the first
    // eight repeats put every case at every position of a group.
    std::vector<float> in;
    for (int repeat = 0; repeat < 9; ++repeat)
        for (const Case& c : kCases) in.push_back(c.in);
    // The length becomes 9 * 25 + 3 = 228, which leaves four values after 28 groups of eight.
    in.resize(in.size() + 3, 2.5f);
    return in;
}

TEST_P(SampleConvertTest, FloatsToIntegersFollowTheCaseTable) {
    const auto in = CaseInput();
    for (ptrdiff_t stride : {1, 2}) {
        // The fill value marks slots the converter must not touch; at stride 2 those are the odd
        // ones.
        std::vector<int16_t> out(in.size() * stride, 0x5555);
        ConvertFloatsToInt16(out.data(), stride, in.data(), in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(out[i * stride], RoundSaturate<int16_t>(in[i])) << i << " stride " << stride;
            // The padding does not follow the table: index 226 holds 2.5 but would map to case 1,
            // which is 3.5.
            if (i < 9 * kCaseCount) {
                ASSERT_EQ(out[i * stride], kCases[i % kCaseCount].int16) << in[i];
            }
            if (stride == 2) {
                ASSERT_EQ(out[i * 2 + 1], 0x5555) << i;
            }
        }
    }
    // A negative stride writes backwards from the last slot.
    std::vector<int16_t> reversed(in.size());
    ConvertFloatsToInt16(reversed.data() + in.size() - 1, -1, in.data(), in.size());
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(reversed[in.size() - 1 - i], RoundSaturate<int16_t>(in[i])) << i;
    std::vector<int8_t> s(in.size());
    std::vector<uint8_t> u(in.size());
    ConvertFloatsToSignedBytes(s.data(), in.data(), in.size());
    ConvertFloatsToUnsignedBytes(u.data(), in.data(), in.size());
    for (size_t i = 0; i < 9 * kCaseCount; ++i) {
        ASSERT_EQ(s[i], kCases[i % kCaseCount].int8) << in[i];
        ASSERT_EQ(u[i], kCases[i % kCaseCount].uint8) << in[i];
    }
}

TEST_P(SampleConvertTest, BytesToFloatsCoverEveryValue) {
    // Five more than the 256 byte values: indices 256 to 260 wrap to 0 to 4, and the length is no
    // multiple of four or eight.
    std::vector<uint8_t> u(256 + 5);
    std::vector<int8_t> s(256 + 5);
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = static_cast<uint8_t>(i);
        s[i] = static_cast<int8_t>(i);
    }
    std::vector<float> fu(u.size()), fs(s.size());
    ConvertUnsignedBytesToFloats(fu.data(), u.data(), u.size());
    ConvertSignedBytesToFloats(fs.data(), s.data(), s.size());
    for (size_t i = 0; i < u.size(); ++i) {
        ASSERT_EQ(fu[i], static_cast<float>(u[i]));
        ASSERT_EQ(fs[i], static_cast<float>(s[i]));
    }
}

TEST_P(SampleConvertTest, ScaleAndMultiplyInPlace) {
    auto a = RandomFloats(21, 10.0f, 3);
    const auto b = RandomFloats(21, 10.0f, 4), a0 = a;
    ScaleFloats(a.data(), 0.125f, a.size());
    // Scaling by a power of two changes only the exponent, so exact equality is a fair demand.
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], a0[i] * 0.125f);
    MultiplyFloats(a.data(), b.data(), a.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], a0[i] * 0.125f * b[i]);
}

INSTANTIATE_TEST_SUITE_P(FeatureWords, SampleConvertTest, ::testing::ValuesIn(kProcessorForms));

// The two forms on random input around the saturation limits and on exact halves: equal to
// the bit.
TEST(SampleConvertForms, PlainAndSseAgreeExactly) {
    const TransformKernels& plain = TransformKernelsFor(0);
    const TransformKernels& sse = TransformKernelsFor(PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE);
    auto in = RandomFloats(4099, 40000.0f, 11);
    // Every third value becomes an exact half near the byte limits: 40000 / 256 = 156.25 gives
    // 156.5.
    for (size_t i = 0; i < in.size(); i += 3) in[i] = std::floor(in[i] / 256) + 0.5f;
    // This must follow the halves; where both steps meet, as at index 15, the half is shrunk too,
    // 156.5 becoming about 0.61.
    for (size_t i = 1; i < in.size(); i += 7) in[i] = std::ldexp(in[i], -8);
    std::vector<int16_t> i1(in.size()), i2(in.size());
    plain.ConvertFloatsToInt16(i1.data(), 1, in.data(), in.size());
    sse.ConvertFloatsToInt16(i2.data(), 1, in.data(), in.size());
    EXPECT_EQ(i1, i2);
    std::vector<int8_t> s1(in.size()), s2(in.size());
    plain.ConvertFloatsToSignedBytes(s1.data(), in.data(), in.size());
    sse.ConvertFloatsToSignedBytes(s2.data(), in.data(), in.size());
    EXPECT_EQ(s1, s2);
    std::vector<uint8_t> u1(in.size()), u2(in.size());
    plain.ConvertFloatsToUnsignedBytes(u1.data(), in.data(), in.size());
    sse.ConvertFloatsToUnsignedBytes(u2.data(), in.data(), in.size());
    EXPECT_EQ(u1, u2);
    auto f1 = in, f2 = in;
    plain.ScaleFloats(f1.data(), 0.7f, in.size());
    sse.ScaleFloats(f2.data(), 0.7f, in.size());
    plain.MultiplyFloats(f1.data(), in.data(), in.size());
    sse.MultiplyFloats(f2.data(), in.data(), in.size());
    // Comparing bytes also tells 0.0 from -0.0, which == on floats would not.
    EXPECT_EQ(std::memcmp(f1.data(), f2.data(), in.size() * sizeof(float)), 0);
}

}  // namespace
