// Every form of the lossless block kernels against the plain reference, and the arrangement
// tables as inverse orders.
#include "codec/kirvo_decoder_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "stdlib/processor.h"

namespace {

// These masks go straight to the Get functions instead of one read from the running processor, so
// each selection is exercised by choice. Zero asks for a kernel with no extension at all.
constexpr uint32_t kForms[] = {0, PROCESSOR_TYPE_MMX, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE};

// With edge set, the bytes are just 0xFF and 0x01, so sums wrap at once: 0xFF + 0x01 gives 0. The
// generator is taken by reference, so every call moves it on and a failing block depends on all
// the draws before it.
std::vector<uint8_t> Random(size_t n, std::mt19937& rng, bool edge) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = edge ? uint8_t((rng() & 1) ? 0xFF : 0x01) : uint8_t(rng());
    return v;
}

TEST(KirvoDecoderKernels, ChannelOperationsMatchThePlainForm) {
    std::mt19937 rng(1);
    for (uint32_t form : kForms)
        for (uint32_t degree = 1; degree <= 8; ++degree)
            for (bool edge : {false, true}) {
                // Samples in one channel, the square of the block side: degree 3 gives 8 x 8 = 64.
                const uint32_t area = 1u << (2 * degree);
                // Four channels are filled and later compared whole, so a form that changes a byte
                // the plain one leaves alone is caught too.
                const std::vector<uint8_t> block = Random(size_t(area) * 4, rng, edge);
                for (uint32_t code = 0; code < 16; ++code) {
                    // The operations work in place, so each code starts from fresh copies of the
                    // same block.
                    std::vector<uint8_t> expect = block, got = block;
                    ChannelOperationTablePlain[code](expect.data(), area);
                    GetChannelOperationTable(form)[code](got.data(), area);
                    ASSERT_EQ(got, expect) << "form " << form << " degree " << degree << " code " << code;
                }
            }
    // The plain form itself: code 7 adds channel 0 to channels 1 and 2, code 13 channel 2 to 0.
    std::vector<uint8_t> b = {10, 20, 200, 250, 100, 1};
    // Channels lie one after another, two samples each: {10, 20}, {200, 250}, {100, 1}. Sums are
    // kept modulo 256, so 250 + 20 = 270 becomes 14. The next calls go on from this result.
    ChannelOperationTablePlain[7](b.data(), 2);
    EXPECT_EQ(b, (std::vector<uint8_t>{10, 20, 210, 14, 110, 21}));
    ChannelOperationTablePlain[13](b.data(), 2);
    EXPECT_EQ(b, (std::vector<uint8_t>{120, 41, 210, 14, 110, 21}));
    // Code 4 leaves the samples as they are.
    ChannelOperationTablePlain[4](b.data(), 2);
    EXPECT_EQ(b, (std::vector<uint8_t>{120, 41, 210, 14, 110, 21}));
}

TEST(KirvoDecoderKernels, VerticalRestoreMatchesThePlainForm) {
    std::mt19937 rng(2);
    for (uint32_t form : kForms)
        for (uint32_t degree = 1; degree <= 8; ++degree)
            for (uint32_t channels : {1u, 3u, 4u})
                for (bool edge : {false, true}) {
                    const uint32_t b = 1u << degree;
                    const std::vector<uint8_t> block = Random(size_t(b) * b * channels, rng, edge);
                    // The carry holds one line of b samples for each channel.
                    const std::vector<uint8_t> carry = Random(size_t(b) * channels, rng, edge);
                    std::vector<uint8_t> eb = block, ec = carry, gb = block, gc = carry;
                    VerticalRestorePlain(eb.data(), ec.data(), b, channels);
                    GetVerticalRestore(form)(gb.data(), gc.data(), b, channels);
                    ASSERT_EQ(gb, eb) << "form " << form << " degree " << degree;
                    // The carry is an output as well as an input, so a form with the right block
                    // but a wrong carry must still fail.
                    ASSERT_EQ(gc, ec);
                }
    // One channel of 2 x 2: the first line adds the carry, the second the first; the carry
    // becomes the last line.
    std::vector<uint8_t> block = {1, 2, 3, 4}, carry = {10, 250};
    // Line one is 1 + 10 = 11 and 2 + 250 = 252; line two is 3 + 11 = 14 and 4 + 252 = 256, which
    // wraps to 0.
    VerticalRestorePlain(block.data(), carry.data(), 2, 1);
    EXPECT_EQ(block, (std::vector<uint8_t>{11, 252, 14, 0}));
    EXPECT_EQ(carry, (std::vector<uint8_t>{14, 0}));
}

TEST(KirvoDecoderKernels, HorizontalRestoreMatchesThePlainForm) {
    std::mt19937 rng(3);
    for (uint32_t form : kForms)
        for (uint32_t degree = 1; degree <= 8; ++degree)
            for (uint32_t lines : {1u, 5u, 64u})
                for (bool edge : {false, true}) {
                    const uint32_t b = 1u << degree;
                    const std::vector<uint8_t> block = Random(size_t(b) * lines, rng, edge);
                    // Here the carry is one byte per line, whatever the block side, and the line
                    // count varies independently of it.
                    const std::vector<uint8_t> carry = Random(lines, rng, edge);
                    std::vector<uint8_t> eb = block, ec = carry, gb = block, gc = carry;
                    HorizontalRestorePlain(eb.data(), ec.data(), b, lines);
                    GetHorizontalRestore(form)(gb.data(), gc.data(), b, lines);
                    ASSERT_EQ(gb, eb) << "form " << form << " degree " << degree << " lines " << lines;
                    ASSERT_EQ(gc, ec);
                }
    // Two lines of 2: each sums from its carry, and the carry becomes the line's last sum.
    std::vector<uint8_t> block = {1, 2, 200, 100}, carry = {10, 250};
    // The second line wraps twice: 200 + 250 = 450 gives 194, then 194 + 100 = 294 gives 38.
    HorizontalRestorePlain(block.data(), carry.data(), 2, 2);
    EXPECT_EQ(block, (std::vector<uint8_t>{11, 13, 194, 38}));
    EXPECT_EQ(carry, (std::vector<uint8_t>{13, 38}));
}

TEST(KirvoDecoderKernels, ArrangedSamplesLandWhereTheTablesPutThem) {
    std::mt19937 rng(4);
    for (uint32_t degree = 1; degree <= 6; ++degree)
        for (uint32_t channels : {1u, 3u, 4u})
            for (uint32_t arrangement = 0; arrangement < 4; ++arrangement) {
                const uint32_t b = 1u << degree, n = b * b * channels;
                const std::vector<uint8_t> samples = Random(n, rng, false);
                std::vector<uint32_t> table(n);
                BuildArrangementTable(table.data(), nullptr, arrangement, b, channels);
                // The 0xEE fill makes a position the kernel skipped differ from the expected
                // sample, unless that sample happens to be 0xEE.
                std::vector<uint8_t> expect(n), got(n, 0xEE);
                // Entry i of the table is the destination of stream sample i, so this scatters
                // instead of gathering.
                for (uint32_t i = 0; i < n; ++i) expect[table[i]] = samples[i];
                const bool taken = ArrangeSamplesSimd(got.data(), samples.data(), arrangement, b, channels);
                // The kernel accepts only blocks of side 16, and with three channels only
                // arrangements 0 and 1. The return value is checked for every shape, since it
                // tells whether the output was written; the samples are compared only when it is
                // true.
                const bool shape = b == 16 && (channels != 3 || arrangement < 2);
                ASSERT_EQ(taken, shape) << "degree " << degree << " channels " << channels << " order " << arrangement;
                if (taken) {
                    ASSERT_EQ(got, expect) << "channels " << channels << " order " << arrangement;
                }
            }
}

TEST(KirvoDecoderKernels, ArrangementTablesAreInverseOrders) {
    const uint32_t b = 4, c = 3, n = b * b * c;
    // The four orders are stored back to back, n = 48 entries each, so order k starts at k * n.
    std::vector<uint32_t> dec(4 * n), enc(4 * n);
    BuildArrangementTables(dec.data(), enc.data(), b, c);
    // This also proves that no two samples share a place: if they did, one entry of enc would have
    // to equal two different indices.
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(enc[k * n + dec[k * n + i]], i);
    // Stream sample 1 of the first three orders: the next column, the next line, the next channel;
    // sample 3 of pixels in column order: the pixel one line down.
    EXPECT_EQ(dec[0 * n + 1], 1u);
    // A position is channel * 16 + line * 4 + column, so 4 is one line down and 16 is the start of
    // channel 1.
    EXPECT_EQ(dec[1 * n + 1], 4u);
    EXPECT_EQ(dec[2 * n + 1], 16u);
    // With three channels, samples 0 to 2 belong to the first pixel and sample 3 opens the second.
    EXPECT_EQ(dec[3 * n + 3], 4u);
    // Order 2 also goes pixel by pixel, but its second pixel is one column to the right.
    EXPECT_EQ(dec[2 * n + 3], 1u);
}

}  // namespace
