// Every form of the blit row kernels against the plain form (or, where a form rounds its own way,
// against a scalar model of that form), on random and edge input, under the feature words 0,
// MMX and MMX|SSE.
#include "graphics/blit_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "graphics/blit_pixel.h"
#include "graphics/tone_table.h"
#include "stdlib/processor.h"
#include "stdlib/tests/support/processor_forms.h"

using namespace blit_pixel;

namespace {

// Values at both ends of the byte range and around its middle, where rounding and saturation
// change over. The picks below use rng() % 8, so the modulus must follow the number of entries.
constexpr uint8_t kEdgeBytes[] = {0, 1, 2, 127, 128, 129, 254, 255};

// Pixels that mix random values with the edge bytes and the special alphas 0 and 255.
std::vector<uint32_t> Pixels(std::mt19937& rng, size_t n) {
    std::vector<uint32_t> v(n);
    for (auto& p : v) {
        // Cases 4 and 5 both fall to the default, so a third of the pixels are fully random. Case
        // 2 sets alpha 0 but keeps the colour, which catches a form that takes alpha 0 to mean an
        // all-zero pixel.
        switch (rng() % 6) {
            case 0:
                p = 0;
                break;
            case 1:
                p = rng() | 0xFF000000;
                break;
            case 2:
                p = rng() & 0x00FFFFFF;
                break;
            case 3:
                p = Pack(kEdgeBytes[rng() % 8], kEdgeBytes[rng() % 8], kEdgeBytes[rng() % 8], kEdgeBytes[rng() % 8]);
                break;
            default:
                p = rng();
                break;
        }
    }
    return v;
}

std::unique_ptr<DrawContext> Context(std::mt19937& rng) {
    auto ctx = std::make_unique<DrawContext>();
    const uint32_t ts[] = {0, 1, 64, 128, 200, 255};
    // The list holds 0 and 255 and values between them, so a shortcut for no transparency is
    // reached as well as the general path.
    ctx->transparency = ts[rng() % 6];
    ctx->storeTransparency = ts[rng() % 6];
    // The cast comes before the minus sign because negating the unsigned value would wrap. The
    // table is built from the same storeTransparency that the context carries, so the two must be
    // set together.
    MakeToneTable(ctx->toneTable, -int32_t(ctx->storeTransparency), TONE_TABLE_FADE);
    ctx->filterColor = rng() % 3 ? rng() : 0xFFFFFFFF;
    // Three times in four the depth is 0 to 7, the same small range as the depth buffers in
    // CompareStore, so nearer, farther and equal depths all turn up.
    ctx->depthValue = rng() % 4 ? rng() % 8 : 0xFFFFFFFF;
    return ctx;
}

// Runs one store form and its reference over the same input at an odd target offset.
void CompareStore(BlitStore form, BlitStore reference, int bytesPerPixel, bool withDepth, const char* name) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        auto ctx = Context(rng);
        const int32_t count = int32_t(rng() % 40);
        // The target starts 0 to 3 bytes off, so a form may not rely on aligned pixels. The count
        // can be 0, and the source and depth vectors have one spare element so that they are not
        // empty even then.
        const size_t offset = rng() % 4;
        const auto line = Pixels(rng, size_t(count) + 1);
        // Eight target pixels lie beyond the run. The whole buffers are compared, so a form that
        // writes past count is caught there.
        const size_t dstCount = size_t(count) + 8;
        const auto dst = Pixels(rng, dstCount);
        std::vector<uint32_t> depth(size_t(count) + 1);
        for (auto& z : depth) z = rng() % 3 ? rng() % 8 : 0xFFFFFFFE;
        std::vector<uint8_t> a(dstCount * 4 + 8);
        for (size_t i = 0; i < dstCount; ++i) Store32(&a[offset + 4 * i], dst[i]);
        std::vector<uint8_t> b = a;
        std::vector<uint32_t> da = depth, db = depth;
        // Both calls get the same context, so the comparison relies on a store leaving it
        // unchanged. Pixels and depths are separate copies of the same input.
        form(ctx.get(), a.data() + offset, line.data(), withDepth ? da.data() : nullptr, count);
        reference(ctx.get(), b.data() + offset, line.data(), withDepth ? db.data() : nullptr, count);
        ASSERT_EQ(a, b) << name << " round " << round << " count " << count << " bytes " << bytesPerPixel;
        ASSERT_EQ(da, db) << name << " depth, round " << round;
    }
}

void CompareFilter(BlitFilter form, BlitFilter model, const char* name) {
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        auto ctx = Context(rng);
        const int32_t count = int32_t(rng() % 40);
        // Filters work in place, so each side has its own copy of the line, and the spare element
        // shows a write past count.
        auto a = Pixels(rng, size_t(count) + 1), b = a;
        form(ctx.get(), a.data(), count);
        model(ctx.get(), b.data(), count);
        ASSERT_EQ(a, b) << name << " round " << round << " T " << ctx->transparency << " F " << std::hex
                        << ctx->filterColor;
    }
}

// Scalar models of the forms that round their own way.
void AddColorMmxModel(DrawContext* ctx, uint32_t* line, int32_t count) {
    // The filter byte is raised by one so that 255 means exactly one: alpha 128 with filter 255
    // adds (128 * 256) >> 8 = 128.
    const uint32_t f = ctx->filterColor, o = 256 - ctx->transparency;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t p = line[i];
        const uint32_t a = p >> 24;
        // A pixel with alpha 0 gets no colour added. The others saturate first and are faded
        // afterwards, alpha included; the other order would give different bytes once a sum
        // exceeds 255.
        if (a != 0)
            p = Pack(Sat(int32_t(Byte(p, 0) + ((a * (Byte(f, 0) + 1)) >> 8))),
                     Sat(int32_t(Byte(p, 1) + ((a * (Byte(f, 1) + 1)) >> 8))),
                     Sat(int32_t(Byte(p, 2) + ((a * (Byte(f, 2) + 1)) >> 8))), a);
        if (ctx->transparency > 0) p = Pack(Fade(Byte(p, 0), o), Fade(Byte(p, 1), o), Fade(Byte(p, 2), o), Fade(a, o));
        line[i] = p;
    }
}

void ModulateMmxModel(DrawContext* ctx, uint32_t* line, int32_t count) {
    const uint32_t f = ctx->filterColor, o = 256 - ctx->transparency;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t c[4];
        // The filter is faded before the multiplication, not the pixel after it, and alpha is
        // treated like the colours. A faded factor of 127 turns 200 into (200 * 128) >> 8 = 100.
        for (int b = 0; b < 4; ++b) c[b] = (Byte(line[i], b) * (Fade(Byte(f, b), o) + 1)) >> 8;
        line[i] = Pack(c[0], c[1], c[2], c[3]);
    }
}

void PremultiplyMmxModel(DrawContext* ctx, uint32_t* line, int32_t count) {
    const uint32_t o = 256 - ctx->transparency;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t p = line[i], a = p >> 24;
        uint32_t c[3];
        // The colour is faded first and then multiplied by the alpha as it was before fading, so
        // the transparency enters each colour only once. A faded byte 100 under alpha 127 gives
        // (100 * 128) >> 8 = 50.
        for (int b = 0; b < 3; ++b) c[b] = (Fade(Byte(p, b), o) * (a + 1)) >> 8;
        line[i] = Pack(c[0], c[1], c[2], Fade(a, o));
    }
}

struct FormsTest : ::testing::TestWithParam<uint32_t> {
    // The table is chosen from the test's parameter, so these tests do not set the global feature
    // word.
    const BlitKernels& form = BlitKernelsFor(GetParam());
    const BlitKernels& plain = PlainBlitKernels();
    bool mmx = (GetParam() & PROCESSOR_TYPE_MMX) != 0;
    bool sse = (GetParam() & PROCESSOR_TYPE_SSE) != 0;
};

TEST_P(FormsTest, StoresAndOperatorsMatchThePlainForms) {
    // The member pointer picks the same slot from both tables. Operators listed twice run with and
    // without a depth buffer, since a null depth pointer is a path of its own.
    struct Case {
        BlitStore BlitKernels::*entry;
        int bytes;
        bool depth;
        const char* name;
    } cases[] = {
        {&BlitKernels::copy32, 4, false, "copy32"},
        {&BlitKernels::alpha32, 4, false, "alpha32"},
        {&BlitKernels::transparency32, 4, false, "transparency32"},
        {&BlitKernels::depth32, 4, true, "depth32"},
        {&BlitKernels::opAdd, 4, false, "add"},
        {&BlitKernels::opAdd, 4, true, "add+depth"},
        {&BlitKernels::opSubtract, 4, true, "subtract"},
        {&BlitKernels::opMultiply, 4, true, "multiply"},
        {&BlitKernels::opDivide, 4, true, "divide"},
        {&BlitKernels::opDivide, 4, false, "divide"},
        {&BlitKernels::opCrossfade, 4, true, "crossfade+depth"},
        {&BlitKernels::opCrossfade, 4, false, "crossfade"},
    };
    for (const Case& c : cases) CompareStore(form.*c.entry, plain.*c.entry, c.bytes, c.depth, c.name);
    // Which forms the word selects.
    EXPECT_EQ(form.alpha32 != plain.alpha32, mmx || sse);
    // Comparing a slot with itself would pass without testing anything, so these checks pin down
    // which feature bit really swaps in another function.
    EXPECT_EQ(form.opDivide != plain.opDivide, mmx);
    EXPECT_EQ(form.depth32 != plain.depth32, sse);
}

TEST_P(FormsTest, FiltersMatchTheirFormsArithmetic) {
    // Both transparency filters must match the plain form bit for bit in every form; only the
    // three below have a rounding of their own, and only with the MMX bit.
    CompareFilter(form.transparency, plain.transparency, "transparency");
    CompareFilter(form.inverseTransparency, plain.inverseTransparency, "inverse transparency");
    CompareFilter(form.addColor, mmx ? AddColorMmxModel : plain.addColor, "add colour");
    CompareFilter(form.modulate, mmx ? ModulateMmxModel : plain.modulate, "modulate");
    CompareFilter(form.premultiply, mmx ? PremultiplyMmxModel : plain.premultiply, "premultiply");
}

TEST_P(FormsTest, AffineFetchSamplesLikeThePlainForm) {
    std::mt19937 rng(5);
    const int32_t w = 13, h = 7;
    std::vector<uint32_t> pixels(size_t(w * h));
    for (auto& p : pixels) p = rng();
    std::vector<uint8_t*> rows(h);
    for (int32_t y = 0; y < h; ++y) rows[y] = reinterpret_cast<uint8_t*>(&pixels[size_t(y * w)]);
    for (int round = 0; round < 200; ++round) {
        auto ctx = Context(rng);
        ctx->sourceView = ImageInfo{IMAGE_INFO_SIZE,
                                    IMAGE_FORMAT_RGB | (round % 2 ? IMAGE_FLAG_ALPHA : 0u),
                                    0,
                                    rows[0],
                                    nullptr,
                                    0,
                                    w,
                                    h,
                                    32,
                                    w * 4,
                                    w * h * 4,
                                    0};
        ctx->sourceRows = rows.data();
        // Positions and steps are 16.16 fixed point. u runs from -20 to just below 20 over a
        // source 13 wide, and v from -15 to 15 over 7 rows, so samples also fall outside on every
        // side.
        ctx->u = int32_t(rng() % (40 << 16)) - (20 << 16);
        ctx->v = int32_t(rng() % (30 << 16)) - (15 << 16);
        ctx->i00 = int32_t(rng() % (4 << 16)) - (2 << 16);
        ctx->i01 = int32_t(rng() % (4 << 16)) - (2 << 16);
        // The copy is taken before the first call because a fetch moves u and v on; sharing one
        // context would start the second run where the first ended.
        DrawContext copy = *ctx;
        const int32_t count = int32_t(rng() % 30);
        std::vector<uint32_t> a(size_t(count) + 1), b(size_t(count) + 1);
        form.fetch32Affine(ctx.get(), a.data(), nullptr, count);
        plain.fetch32Affine(&copy, b.data(), nullptr, count);
        ASSERT_EQ(a, b) << "round " << round;
        // The end position counts as a result too: a form that works in blocks must still advance
        // by exactly count steps.
        EXPECT_EQ(ctx->u, copy.u);
        EXPECT_EQ(ctx->v, copy.v);
    }
}

// Colour tables: the plain form rounds; the MMX form interpolates at i + 1 and truncates.
TEST_P(FormsTest, ColorTablesFollowTheirForm) {
    std::mt19937 rng(8);
    for (int round = 0; round < 50; ++round) {
        // The first round is the full ramp from 0 to 255. The modulus 257 lets t reach 256, where
        // every level and so every entry is 0.
        const uint32_t a = round == 0 ? 0 : rng(), b = round == 0 ? 0xFFFFFFFF : rng(), t = rng() % 257;
        DrawContext c1{}, c2{};
        form.makeColorTable(&c1, a, b, t);
        plain.makeColorTable(&c2, a, b, t);
        for (int i = 0; i < 256; ++i) {
            const uint32_t level = uint32_t(i) * (256 - t);
            uint32_t expect[3];
            for (int k = 0; k < 3; ++k) {
                const int32_t ca = int32_t(Byte(a, k)), cb = int32_t(Byte(b, k));
                // With t = 0 on the full ramp, entry 255 gives a lerp of 254 and a result of 253
                // at step i, but 255 and 254 at step i + 1.
                const int32_t step = sse ? i + 1 : i;
                // The sum is signed because cb may be below ca. It cannot go negative, as the step
                // is at most 256: 255 * 256 - 256 * 255 = 0.
                const uint32_t lerp = uint32_t((ca * 256 + step * (cb - ca)) >> 8);
                const uint32_t prod = lerp * level;
                expect[k] = sse ? prod >> 16 : (prod >> 16) + ((prod >> 15) & 1);
            }
            ASSERT_EQ(c1.colorTable[i], Pack(expect[0], expect[1], expect[2], level >> 8)) << i;
            // The forms differ by at most one step of the interpolation and the rounding.
            for (int k = 0; k < 3; ++k)
                ASSERT_LE(std::abs(int(Byte(c1.colorTable[i], k)) - int(Byte(c2.colorTable[i], k))), 2);
        }
    }
}

// The specialised kernels run over views; the colourise and block-copy forms against the plain.
TEST_P(FormsTest, SpecialisedKernelsMatchThePlainForms) {
    std::mt19937 rng(77);
    for (int round = 0; round < 60; ++round) {
        const int32_t w = 1 + int32_t(rng() % 23), h = 1 + int32_t(rng() % 3);
        // The rows are longer than their pixels, so the comparison of whole buffers also covers
        // the padding between rows.
        const int32_t srcBpl = w + 5, dstBpl = w * 4 + 12;
        std::vector<uint8_t> src(size_t(srcBpl * h));
        // Zeros are made frequent because the source value 0 is the one that colorizeOver leaves
        // out.
        for (auto& v : src) v = rng() % 4 ? uint8_t(rng()) : 0;
        std::vector<uint8_t> dst(size_t(dstBpl * h) + 16);
        for (auto& v : dst) v = rng() % 5 ? uint8_t(rng()) : 255;
        const size_t offset = rng() % 2 ? 0 : 4;
        DrawContext c1{};
        // Both sides use one table from the plain maker, so a difference can come only from the
        // kernel under test.
        plain.makeColorTable(&c1, rng(), rng(), rng() % 256);
        c1.sourceView = ImageInfo{IMAGE_INFO_SIZE, IMAGE_FORMAT_RGB, 0, src.data(), nullptr, 0, w, h, 8, srcBpl, 0, 0};
        const auto dstView = [&](uint8_t* p) {
            return ImageInfo{IMAGE_INFO_SIZE, IMAGE_FORMAT_RGB, 0, p + offset, nullptr, 0, w, h, 32, dstBpl, 0, 0};
        };
        for (BlitKernel BlitKernels::*entry : {&BlitKernels::colorizeAdd, &BlitKernels::colorizeOver}) {
            auto a = dst, b = dst;
            DrawContext c2 = c1;
            // The target vectors are new for each entry, so both views have to be set again; those
            // from the pass before point into vectors that no longer exist.
            c1.destinationView = dstView(a.data());
            c2.destinationView = dstView(b.data());
            (form.*entry)(&c1);
            (plain.*entry)(&c2);
            if (entry == &BlitKernels::colorizeOver && sse) {
                // All four bytes sat(((d * (255 - a)) >> 8) + c) where the source is not 0.
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        const size_t at = offset + size_t(y * dstBpl + x * 4);
                        const uint8_t s = src[size_t(y * srcBpl + x)];
                        const uint32_t c = c1.colorTable[s];
                        // The model starts from the untouched dst, because b already holds the
                        // plain form's result. For target byte 200, table alpha 128 and table byte
                        // 50 it gives ((200 * 127) >> 8) + 50 = 149.
                        uint32_t e = Load32(&dst[at]);
                        if (s != 0) {
                            uint32_t r[4];
                            for (int k = 0; k < 4; ++k)
                                r[k] = Sat(int32_t(((Byte(e, k) * (255 - (c >> 24))) >> 8) + Byte(c, k)));
                            e = Pack(r[0], r[1], r[2], r[3]);
                        }
                        // Pixels with source 0 are written back as they were. Only the pixels
                        // inside the view are replaced, so the padding in b is still what the
                        // plain form left.
                        Store32(&b[at], e);
                    }
            }
            ASSERT_EQ(a, b) << "round " << round;
        }
        // Block copy of 32-bit rows onto an alpha target; the converting copy is the plain form.
        std::vector<uint8_t> s32(size_t(dstBpl * h));
        for (auto& v : s32) v = uint8_t(rng());
        auto a = dst, b = dst;
        DrawContext k1{}, k2{};
        k1.sourceView = ImageInfo{IMAGE_INFO_SIZE, IMAGE_FORMAT_RGB, 0, s32.data(), nullptr, 0, w, h, 32, dstBpl, 0, 0};
        k2.sourceView = k1.sourceView;
        k1.destinationView = dstView(a.data());
        k1.destinationView.format |= IMAGE_FLAG_ALPHA;
        k2.destinationView = dstView(b.data());
        k2.destinationView.format |= IMAGE_FLAG_ALPHA;
        // The two sides call different entries: the block copy is a shortcut and has to give the
        // same bytes as the converting copy, including the fourth byte of a target with alpha.
        form.blockCopy(&k1);
        plain.convertingCopy(&k2);
        ASSERT_EQ(a, b) << "block copy, round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, FormsTest, ::testing::ValuesIn(kProcessorForms));

// Constant tables.
TEST(BlitTables, ExpansionAndReciprocals) {
    EXPECT_EQ(BlitExpand5[0], 0);
    EXPECT_EQ(BlitExpand5[1], 8);
    // The entries follow i * 255 / 31 with the fraction cut: 16 gives 131.6 and so 131, where
    // repeating the upper bits would give 132.
    EXPECT_EQ(BlitExpand5[16], 131);
    EXPECT_EQ(BlitExpand5[31], 255);
    EXPECT_EQ(BlitDivideReciprocal[0], 64u);
    // The entries checked follow 16384 / (255 - i), cut to a whole number: 16384 / 127 is 129.
    // Index 255 would divide by 0 and repeats the value of index 254.
    EXPECT_EQ(BlitDivideReciprocal[128], 129u);
    EXPECT_EQ(BlitDivideReciprocal[254], 16384u);
    EXPECT_EQ(BlitDivideReciprocal[255], 16384u);
}

}  // namespace
