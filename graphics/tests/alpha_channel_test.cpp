/*
 * Checks merging a colour image with an 8-bit mask into 32-bit pixels, splitting it back,
 * premultiplying in place and composing one pixel over another. Where rounding depends on the
 * processor form, the tests set the global EnabledProcessorType before each call, so the same kind
 * of input runs through each form. Expected values come from a table of worked cases and from
 * scalar models that repeat a form's arithmetic on random input. A change to a kernel's rounding
 * therefore has to reach both the table and the model. Accepted calls return 0 and refused ones 1.
 */
#include "graphics/alpha_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/tests/image_convert_test_util.h"

namespace {

using namespace convert_test;

constexpr ImageFormat RGBA = IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA;
// Bit f stands for kProcessorForms[f], so MMX | SSE = 6 covers indices 1 and 2. These are not the
// PROCESSOR_TYPE_ bits and must follow the order of that array.
constexpr uint32_t MMX = 2, SSE = 4;  // sets of indices into kProcessorForms

class AlphaChannelTest : public FormTest {};

// One merge of a single row. The row is as wide as the mask list, so the number of mask values
// decides whether a block of four is reached and how many pixels are left over.
struct MergeCase {
    const char* name;
    ImageFormat colourFormat;
    uint32_t colourBits;
    std::vector<uint32_t> colour;  // one pixel repeated when shorter than the mask
    std::vector<uint32_t> mask;
    uint32_t flags;
    // The scale counts in sixteenths, 8 being a half. Each value is used only with its own flag,
    // which is why scale 99 without ALPHA_MERGE_SCALE leaves mask 128 as it is.
    int32_t offset, scale;
    std::vector<uint32_t> expected;
    // Needed where forms round apart: colour 1 under mask 128 gives (1 * 128 * 257 + 32768) >> 16
    // = 1 in the plain form but (1 * 129) >> 8 = 0 with MMX.
    std::vector<uint32_t> simd = {};  // expected instead under the feature words in simdForms
    uint32_t simdForms = 0;           // a set of indices into kProcessorForms
};

// clang-format off
const MergeCase kMergeCases[] = {
    {"copy with the mask as alpha", IMAGE_FORMAT_RGB, 24, {0x3264C8}, {0, 128, 255}, 0, 0, 0,
     {0x003264C8, 0x803264C8, 0xFF3264C8}},
    {"copy keeps 32-bit colour bytes", IMAGE_FORMAT_RGB, 32, {0x773264C8}, {0x40}, 0, 0, 0, {0x403264C8}},
    {"premultiplied", IMAGE_FORMAT_RGB, 24, {0x3264C8}, {0, 128, 255}, ALPHA_MERGE_PREMULTIPLY, 0, 0,
     {0, 0x80193264, 0xFF3264C8}},
    {"premultiplied, rounding", IMAGE_FORMAT_RGB, 32, {0x010101}, {128}, ALPHA_MERGE_PREMULTIPLY, 0, 0, {0x80010101},
     {0x80000000}, MMX | SSE},
    {"scaled by a half", IMAGE_FORMAT_RGB, 24, {0x3264C8}, {200, 1, 0, 255}, ALPHA_MERGE_SCALE, 0, 8,
     {0x6414274E, 0x01000001, 0, 0x80193264}},
    {"offset below zero", IMAGE_FORMAT_RGB, 24, {0x3264C8}, {255}, ALPHA_MERGE_OFFSET, -300, 0, {0}},
    {"offset above 255", IMAGE_FORMAT_RGB, 32, {0x003264C8}, {0, 0, 0, 0, 0}, ALPHA_MERGE_OFFSET, 300, 0,
     {0xFF3264C8, 0xFF3264C8, 0xFF3264C8, 0xFF3264C8, 0xFF3264C8}},
    {"scale without its flag is 1.0", IMAGE_FORMAT_RGB, 24, {0x3264C8}, {128}, ALPHA_MERGE_OFFSET, 0, 99, {0x80193264}},
    // Four 32-bit pixels at a time with truncated alphas under SSE; the fifth takes the plain kernel.
    {"scaled four at a time", IMAGE_FORMAT_RGB, 32, {0x003264C8}, {200, 200, 200, 1, 1}, ALPHA_MERGE_SCALE, 0, 8,
     {0x6414274E, 0x6414274E, 0x6414274E, 0x01000001, 0x01000001}, {0x6414284F, 0x6414284F, 0x6414284F, 0, 0x01000001},
     SSE},
    {"colour with alpha", RGBA, 32, {0x80193264}, {0, 128, 255}, 0, 0, 0, {0, 0x400D1932, 0x80193264}},
    {"colour with alpha, four at a time", RGBA, 32, {0x80193264}, {128, 128, 128, 128, 128}, 0, 0, 0,
     {0x400D1932, 0x400D1932, 0x400D1932, 0x400D1932, 0x400D1932}},
    {"24-bit colour with alpha", RGBA, 24, {0x3264C8}, {0, 128, 255}, 0, 0, 0, {0, 0x80193264, 0xFF3264C8}},
};
// clang-format on

ImageBuffer* Repeat(ImageFormat format, uint32_t bits, std::vector<uint32_t> values, size_t n) {
    while (values.size() < n) values.push_back(values.back());
    // The list must hold at least one value, because back() of an empty vector is undefined. A
    // list longer than n is not cut.
    return MakeImage(format, int32_t(n), 1, bits, values);
}

TEST_F(AlphaChannelTest, MergeKernels) {
    for (size_t f = 0; f < 3; ++f) {
        EnabledProcessorType = kProcessorForms[f];
        for (const MergeCase& c : kMergeCases) {
            SCOPED_TRACE(testing::Message() << c.name << ", form " << kProcessorForms[f]);
            size_t n = c.mask.size();
            Owned colour(Repeat(c.colourFormat, c.colourBits, c.colour, n));
            Owned mask(MakeImage(IMAGE_FORMAT_GRAY, int32_t(n), 1, 8, c.mask));
            // The target starts without the alpha flag, so the format check below shows that the
            // merge sets it.
            Owned dst(MakeImage(IMAGE_FORMAT_RGB, int32_t(n), 1, 32));
            ASSERT_EQ(MergeAlphaChannel(dst.get(), colour.get(), mask.get(), c.flags, c.offset, c.scale), 0);
            EXPECT_EQ(dst->format, RGBA);
            EXPECT_EQ(Pixels(dst.get()), (c.simdForms & (1u << f)) ? c.simd : c.expected);
        }
    }
}

TEST_F(AlphaChannelTest, MergeIntoTheColourImageItself) {
    for (uint32_t form : kProcessorForms) {
        EnabledProcessorType = form;
        // Target and colour are one image, so each pixel must be read before it is overwritten.
        // The fourth bytes start at 0, and multiplying by them would leave alpha 0 where 0xFF and
        // 0x80 are expected.
        Owned img(MakeImage(IMAGE_FORMAT_RGB, 6, 1, 32, {0x3264C8, 0x3264C8, 0x3264C8, 0x3264C8, 0x3264C8, 0x3264C8}));
        Owned mask(MakeImage(IMAGE_FORMAT_GRAY, 6, 1, 8, {0, 255, 128, 0, 255, 128}));
        ASSERT_EQ(MergeAlphaChannel(img.get(), img.get(), mask.get(), ALPHA_MERGE_PREMULTIPLY, 0, 0), 0);
        EXPECT_EQ(img->format, RGBA);
        // The colour had no alpha of its own: kernel 3, not the alpha-times-alpha kernel.
        EXPECT_EQ(Pixels(img.get()), (std::vector<uint32_t>{0, 0xFF3264C8, 0x80193264, 0, 0xFF3264C8, 0x80193264}));
    }
}

TEST_F(AlphaChannelTest, MergeRefusals) {
    Owned c24(MakeImage(IMAGE_FORMAT_RGB, 4, 2, 24)), c16(MakeImage(IMAGE_FORMAT_RGB, 4, 2, 16));
    Owned m8(MakeImage(IMAGE_FORMAT_GRAY, 4, 2, 8)), m32(MakeImage(IMAGE_FORMAT_RGB, 4, 2, 32));
    Owned d32(MakeImage(IMAGE_FORMAT_RGB, 4, 2, 32)), d24(MakeImage(IMAGE_FORMAT_RGB, 4, 2, 24));
    Owned small(MakeImage(IMAGE_FORMAT_GRAY, 4, 1, 8));
    // Each of these five calls spoils one argument: a 24-bit target, a 16-bit colour, a 32-bit
    // mask, a mask of another height, a null target.
    EXPECT_EQ(MergeAlphaChannel(d24.get(), c24.get(), m8.get(), 0, 0, 0), 1);
    EXPECT_EQ(MergeAlphaChannel(d32.get(), c16.get(), m8.get(), 0, 0, 0), 1);
    EXPECT_EQ(MergeAlphaChannel(d32.get(), c24.get(), m32.get(), 0, 0, 0), 1);
    EXPECT_EQ(MergeAlphaChannel(d32.get(), c24.get(), small.get(), 0, 0, 0), 1);
    EXPECT_EQ(MergeAlphaChannel(nullptr, c24.get(), m8.get(), 0, 0, 0), 1);
    // A refused call must leave the target's format alone, so the alpha flag may be set only after
    // the checks.
    EXPECT_EQ(d32->format, IMAGE_FORMAT_RGB);
    // In-place premultiplication wants exactly RGB with alpha at 32 bits.
    EXPECT_EQ(MergeAlphaChannel(d32.get(), nullptr, m8.get(), 0, 0, 0), 1);
    d32->format = RGBA | IMAGE_FLAG_KEY;
    EXPECT_EQ(MergeAlphaChannel(d32.get(), c24.get(), nullptr, 0, 0, 0), 1);
    d24->format = RGBA;
    EXPECT_EQ(MergeAlphaChannel(d24.get(), nullptr, nullptr, 0, 0, 0), 1);
}

// Model of every merge kernel, written from the kernels' arithmetic.
uint32_t MergeModel(uint32_t colour, uint32_t colourBits, bool colourAlpha, uint32_t m, uint32_t flags, int32_t offset,
                    int32_t scale, uint32_t form, bool inBlock) {
    // A parameter without its flag takes its neutral value: offset 0, or scale 16, which is 16/16
    // = 1.0.
    if (!(flags & ALPHA_MERGE_OFFSET)) offset = 0;
    if (!(flags & ALPHA_MERGE_SCALE)) scale = 16;
    if (colourBits == 24) colour &= 0xFFFFFF;
    auto byte = [](uint32_t v, int k) { return (v >> 8 * k) & 255; };
    // Colour with its own alpha is multiplied by the mask even when no flag is set. The offset and
    // scale flags lead here too and win over ALPHA_MERGE_PREMULTIPLY, which is tested later.
    bool scaled = colourAlpha || (flags & (ALPHA_MERGE_OFFSET | ALPHA_MERGE_SCALE));
    if (scaled && inBlock) {
        // The block form cuts the scaled mask and adds 255 to each product. Mask 200 at scale 8
        // gives a = 1600 >> 4 = 100, and colour byte 200 becomes (200 * 100 + 255) >> 8 = 79.
        int64_t t = ((int64_t(m) * scale) >> 4) + offset;
        uint32_t a = uint32_t(std::clamp<int64_t>(t, 0, 255)), out = 0;
        for (int k = 0; k < 4; ++k) out |= ((byte(colour, k) * a + 255) >> 8) << 8 * k;
        return colourAlpha ? out : (out & 0xFFFFFF) | a << 24;
    }
    if (scaled) {
        int64_t t = int64_t(m) * scale;
        // The single-pixel form rounds the mask by the highest bit shifted out: mask 1 at scale 8
        // gives t = 8, so a = 0 + 1 = 1, where the block form has 0. Clamping follows the offset,
        // so -300 ends at 0.
        uint32_t a = uint32_t(std::clamp<int64_t>((t >> 4) + ((t >> 3) & 1) + offset, 0, 255)), out = 0;
        if (a == 0) return 0;
        // Full alpha bypasses the product, which would lose a step: (200 * 255 + 128) >> 8 is 199.
        if (a == 255) return colourAlpha && colourBits == 32 ? colour : colour | 0xFF000000u;
        for (int k = 0; k < 3; ++k) out |= ((byte(colour, k) * a + 128) >> 8) << 8 * k;
        uint32_t alpha = a;
        if (colourAlpha && colourBits == 32) {
            uint32_t p = byte(colour, 3) * a;
            alpha = (p + (p >> 8) + 128) >> 8;
        }
        return out | alpha << 24;
    }
    if (flags & ALPHA_MERGE_PREMULTIPLY) {
        // Both roundings keep the colour at m = 255 and clear it at m = 0; they differ only in
        // between.
        uint32_t out = 0;
        for (int k = 0; k < 3; ++k)
            out |= ((form & PROCESSOR_TYPE_MMX) ? (byte(colour, k) * (m + 1)) >> 8
                                                : (byte(colour, k) * m * 257 + 32768) >> 16)
                   << 8 * k;
        return out | m << 24;
    }
    return (colour & 0xFFFFFF) | m << 24;
}

TEST_F(AlphaChannelTest, MergeFormsMatchTheirModels) {
    // Offset -20 with scale 21 reaches both ends of the clamp: mask 0 gives -20, and mask 255
    // gives 334 - 20 = 314 in the block form. The last entry checks that an offset overrides
    // premultiplying.
    struct Setting {
        uint32_t flags;
        int32_t offset, scale;
    } settings[] = {{0, 0, 0},
                    {ALPHA_MERGE_PREMULTIPLY, 0, 0},
                    {ALPHA_MERGE_SCALE, 0, 12},
                    {ALPHA_MERGE_OFFSET | ALPHA_MERGE_SCALE, -20, 21},
                    {ALPHA_MERGE_OFFSET | ALPHA_MERGE_PREMULTIPLY, 30, 0}};
    uint32_t seed = 1;
    for (uint32_t form : kProcessorForms) {
        EnabledProcessorType = form;
        for (const Setting& s : settings)
            for (ImageFormat cf : {IMAGE_FORMAT_RGB, RGBA})
                for (uint32_t bits : {24u, 32u})
                    for (int32_t w : {1, 3, 4, 7, 8, 13}) {
                        SCOPED_TRACE(testing::Message()
                                     << "form " << form << ", flags " << s.flags << ", colour " << std::hex << cf
                                     << std::dec << " " << bits << ", width " << w);
                        Owned colour(MakeImage(cf, w, 3, bits)), mask(MakeImage(IMAGE_FORMAT_GRAY, w, 3, 8));
                        Owned dst(MakeImage(IMAGE_FORMAT_RGB, w, 3, 32));
                        FillRandom(colour.get(), ++seed);
                        FillRandom(mask.get(), ++seed);
                        ASSERT_EQ(MergeAlphaChannel(dst.get(), colour.get(), mask.get(), s.flags, s.offset, s.scale),
                                  0);
                        // Only 32-bit colour is taken four at a time; 24-bit colour follows the
                        // single-pixel arithmetic in every form.
                        bool fourAtATime = (form & PROCESSOR_TYPE_SSE) && bits == 32;
                        for (int32_t y = 0; y < 3; ++y)
                            for (int32_t x = 0; x < w; ++x) {
                                // Pixels left of w - w % 4 lie in whole blocks. For w = 13 that is
                                // x < 12, so the last pixel gets the single-pixel rounding; for w
                                // = 3 there is no block.
                                uint32_t want = MergeModel(GetImagePixel(colour.get(), x, y), bits, cf == RGBA,
                                                           GetImagePixel(mask.get(), x, y), s.flags, s.offset, s.scale,
                                                           form, fourAtATime && x < w - w % 4);
                                ASSERT_EQ(GetImagePixel(dst.get(), x, y), want) << x << "," << y;
                            }
                    }
    }
}

TEST_F(AlphaChannelTest, PremultiplyInPlace) {
    for (uint32_t form : kProcessorForms) {
        EnabledProcessorType = form;
        for (int32_t w : {1, 4, 5, 11}) {
            SCOPED_TRACE(testing::Message() << "form " << form << ", width " << w);
            Owned img(MakeImage(RGBA, w, 4, 32));
            FillRandom(img.get(), uint32_t(w));
            std::vector<uint32_t> before = Pixels(img.get());
            // With neither colour nor mask given, the image is multiplied by its own alpha, and
            // the alpha byte itself must stay as it was.
            ASSERT_EQ(MergeAlphaChannel(img.get(), nullptr, nullptr, 0, 0, 0), 0);
            std::vector<uint32_t> after = Pixels(img.get());
            for (size_t i = 0; i < before.size(); ++i) {
                uint32_t a = before[i] >> 24, want = before[i] & 0xFF000000u;
                for (int k = 0; k < 3; ++k) {
                    uint32_t c = (before[i] >> 8 * k) & 255;
                    want |= ((form & PROCESSOR_TYPE_MMX) ? (c * (a + 1)) >> 8 : (c * a * 257 + 32768) >> 16) << 8 * k;
                }
                ASSERT_EQ(after[i], want) << std::hex << before[i];
            }
        }
    }
    // Hand-checked: alpha 128 halves, 255 keeps, 0 clears the colour.
    EnabledProcessorType = 0;
    Owned img(MakeImage(RGBA, 3, 1, 32, {0x80C86432, 0xFFC86432, 0x00C86432}));
    ASSERT_EQ(MergeAlphaChannel(img.get(), nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(Pixels(img.get()), (std::vector<uint32_t>{0x80643219, 0xFFC86432, 0}));
}

TEST_F(AlphaChannelTest, Split) {
    Owned src(MakeImage(RGBA, 3, 1, 32, {0x80402010, 0x64C8C8C8, 0x00112233}));
    Owned colour(MakeImage(IMAGE_FORMAT_RGB, 3, 1, 24)), alpha(MakeImage(IMAGE_FORMAT_GRAY, 3, 1, 8));
    // Dividing back cuts the fraction and saturates: 0x40 under alpha 0x80 is 64 * 255 / 128 =
    // 127.5, expected as 0x7F, and 200 under alpha 100 would be 510 and becomes 255. Under alpha 0
    // there is nothing to divide by, so the colour is expected unchanged.
    ASSERT_EQ(SplitAlphaChannel(colour.get(), alpha.get(), src.get(), ALPHA_SPLIT_UNPREMULTIPLY), 0);
    EXPECT_EQ(Pixels(colour.get()), (std::vector<uint32_t>{0x7F3F1F, 0xFFFFFF, 0x112233}));
    EXPECT_EQ(Pixels(alpha.get()), (std::vector<uint32_t>{0x80, 0x64, 0}));
    // Without the flag the bytes are taken as they are; a 32-bit colour keeps its fourth byte.
    Owned c32(MakeImage(IMAGE_FORMAT_RGB, 3, 1, 32, {0xAA000000, 0xAA000000, 0xAA000000}));
    ASSERT_EQ(SplitAlphaChannel(c32.get(), nullptr, src.get(), 0), 0);
    EXPECT_EQ(Pixels(c32.get()), (std::vector<uint32_t>{0xAA402010, 0xAAC8C8C8, 0xAA112233}));
    // Either output may be null; the other is still written.
    ASSERT_EQ(SplitAlphaChannel(nullptr, alpha.get(), src.get(), 0), 0);

    Owned s24(MakeImage(IMAGE_FORMAT_RGB, 3, 1, 24)), a16(MakeImage(IMAGE_FORMAT_RGB, 3, 1, 16));
    Owned c8(MakeImage(IMAGE_FORMAT_GRAY, 3, 1, 8)), wide(MakeImage(IMAGE_FORMAT_GRAY, 4, 1, 8));
    EXPECT_EQ(SplitAlphaChannel(colour.get(), alpha.get(), s24.get(), 0), 1);
    EXPECT_EQ(SplitAlphaChannel(nullptr, a16.get(), src.get(), 0), 1);
    EXPECT_EQ(SplitAlphaChannel(c8.get(), nullptr, src.get(), 0), 1);
    EXPECT_EQ(SplitAlphaChannel(nullptr, wide.get(), src.get(), 0), 1);
    EXPECT_EQ(SplitAlphaChannel(colour.get(), alpha.get(), nullptr, 0), 1);
}

TEST_F(AlphaChannelTest, MergeAndSplitRoundTrips) {
    for (uint32_t form : kProcessorForms) {
        EnabledProcessorType = form;
        Owned colour(MakeImage(IMAGE_FORMAT_RGB, 9, 6, 24)), mask(MakeImage(IMAGE_FORMAT_GRAY, 9, 6, 8));
        FillRandom(colour.get(), 21);
        FillRandom(mask.get(), 22);
        Owned merged(MakeImage(IMAGE_FORMAT_RGB, 9, 6, 32));
        Owned c(MakeImage(IMAGE_FORMAT_RGB, 9, 6, 24)), a(MakeImage(IMAGE_FORMAT_GRAY, 9, 6, 8));
        // Unmultiplied: exact.
        ASSERT_EQ(MergeAlphaChannel(merged.get(), colour.get(), mask.get(), 0, 0, 0), 0);
        ASSERT_EQ(SplitAlphaChannel(c.get(), a.get(), merged.get(), 0), 0);
        EXPECT_EQ(Pixels(c.get()), Pixels(colour.get()));
        EXPECT_EQ(Pixels(a.get()), Pixels(mask.get()));
        // Premultiplied and divided back: near the colour where the alpha leaves enough steps.
        ASSERT_EQ(MergeAlphaChannel(merged.get(), colour.get(), mask.get(), ALPHA_MERGE_PREMULTIPLY, 0, 0), 0);
        ASSERT_EQ(SplitAlphaChannel(c.get(), a.get(), merged.get(), ALPHA_SPLIT_UNPREMULTIPLY), 0);
        EXPECT_EQ(Pixels(a.get()), Pixels(mask.get()));
        std::vector<uint32_t> in = Pixels(colour.get()), out = Pixels(c.get()), m = Pixels(mask.get());
        for (size_t i = 0; i < in.size(); ++i) {
            // At alpha 64 one step of the stored colour is worth about 255 / 64, or 4 steps of the
            // original, which matches the tolerance below. Smaller alphas are coarser still.
            if (m[i] < 64) continue;
            for (int k = 0; k < 3; ++k) {
                int32_t d = int32_t((out[i] >> 8 * k) & 255) - int32_t((in[i] >> 8 * k) & 255);
                ASSERT_LE(std::abs(d), 4) << std::hex << in[i] << " alpha " << m[i];
            }
        }
    }
}

TEST_F(AlphaChannelTest, ComposePixelOver) {
    // In the third pair the lower pixel's share is 255 - 0x40 = 191. Its byte 64 adds (64 * 191 +
    // 128) >> 8 = 48 to 32 in the plain form, giving 0x50, but (64 * 191 * 257) >> 16 = 47 with
    // MMX, giving 0x4F.
    struct Case {
        uint32_t lower, upper, plain, mmx;
    } cases[] = {
        {0xFF808080, 0x00000000, 0xFF808080, 0xFF7F7F7F},  // transparent upper
        {0xFF808080, 0xFF102030, 0xFF102030, 0xFF102030},  // opaque upper
        {0x80404040, 0x40202020, 0xA0505050, 0xA04F4F4F},
        {0xFFFFFFFF, 0x80FFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},  // colour saturates
        {0x00000000, 0x00000000, 0x01000000, 0x01000000},  // the rounding leaves alpha 1
    };
    for (const Case& c : cases) {
        EnabledProcessorType = 0;
        EXPECT_EQ(ComposePixelOver(c.lower, c.upper), c.plain) << std::hex << c.lower << " " << c.upper;
        EnabledProcessorType = PROCESSOR_TYPE_MMX;
        EXPECT_EQ(ComposePixelOver(c.lower, c.upper), c.mmx) << std::hex << c.lower << " " << c.upper;
    }
    std::mt19937 rng(9);
    for (uint32_t form : kProcessorForms) {
        EnabledProcessorType = form;
        for (int i = 0; i < 20000; ++i) {
            uint32_t lower = rng(), upper = rng();
            // The second adjustment overrides the first, which splits the pairs into thirds: i % 6
            // of 1 or 5 makes the upper pixel opaque, 0 or 3 transparent, and 2 or 4 leaves its
            // alpha random.
            if (i & 1) upper |= 0xFF000000u;
            if (i % 3 == 0) upper &= 0x00FFFFFFu;
            uint32_t k = 255 - (upper >> 24), want = 0;
            auto part = [&](uint32_t x) {
                return (form & PROCESSOR_TYPE_MMX) ? (x * k * 257) >> 16 : (x * k + 128) >> 8;
            };
            for (int b = 0; b < 3; ++b)
                want |= std::min<uint32_t>(255, ((upper >> 8 * b) & 255) + part((lower >> 8 * b) & 255)) << 8 * b;
            // Alpha is composed through its complement, so an opaque lower pixel stays opaque:
            // part(0) is 0 in both roundings.
            want |= (255 - part(255 - (lower >> 24))) << 24;
            ASSERT_EQ(ComposePixelOver(lower, upper), want) << std::hex << lower << " " << upper;
        }
    }
}

}  // namespace
