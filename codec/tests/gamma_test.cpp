/*
 * Checks the gamma code and the run coding of signed bytes built on it, from single code words up
 * to random streams. Data goes through a VectorSink, whose bytes are then read by a VectorSource,
 * and the results are compared with the input or with bit strings worked out by hand. The decoder
 * needs StartGammaRuns once before each run sequence, after which any number of DecodeSymbols
 * calls may share that sequence. Cases that compare processor forms set the global
 * EnabledProcessorType and restore it at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "codec/kirvo_context.h"
#include "codec/tests/support/entropy_streams.h"
#include "stdlib/processor.h"

namespace {

std::vector<uint8_t> GammaBytes(const std::vector<int8_t>& data) {
    VectorSink sink;
    sink.UseGammaEncoder();
    // The whole vector goes in with one call and so forms a single run sequence.
    EXPECT_EQ(sink.EncodeSymbols(data.data(), static_cast<uint32_t>(data.size())), data.size());
    EXPECT_EQ(sink.FinishSymbols(), 0);
    return sink.bytes;
}

TEST(GammaCodes, WorkedExampleEncodesAndDecodesInOneOrTwoCalls) {
    std::vector<uint8_t> bytes = GammaBytes({0, 0, 3, -1});
    // Bit by bit: 0 (the first run is zeros), 100 (two of them), 100 (two nonzero values), 0 110
    // (plus, 3), 1 0 (minus, 1). These 13 bits are padded with zeros to a 32-bit word.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x48, 0xD0, 0x00, 0x00}));
    const std::vector<uint8_t> expected = {0x00, 0x00, 0x03, 0xFF};
    // The splits stop at the end, between the two runs, inside the zero run and inside the nonzero
    // run; the decoder has to carry its place in the run over to the next call.
    for (uint32_t first : {4u, 2u, 1u, 3u}) {
        VectorSource source(bytes);
        source.UseGammaDecoder();
        source.StartGammaRuns();
        std::vector<uint8_t> out(4);
        ASSERT_EQ(source.DecodeSymbols(out.data(), first), first);
        ASSERT_EQ(source.DecodeSymbols(out.data() + first, 4 - first), 4 - first);
        EXPECT_EQ(out, expected) << first;
    }
}

TEST(GammaCodes, CodesOfSmallValuesAndTheirLengths) {
    // Each bit below the leading one is written as a 1 followed by that bit, and a 0 ends the
    // code. For 5, binary 101, this gives 10 11 0. A value with n bits below the leading one takes
    // 2n + 1 bits.
    const char* codes[] = {"0", "100", "110", "10100", "10110", "11100", "11110"};
    for (uint32_t v = 1; v <= 7; ++v) {
        VectorSink sink;
        ASSERT_EQ(sink.WriteGammaCode(v), 0);
        sink.FlushBits();
        EXPECT_EQ(sink.bytes, BitsToWords(codes[v - 1])) << v;
        EXPECT_EQ(KIRVOEncodeContext::GammaCodeLength(v), std::string(codes[v - 1]).size());
    }
    EXPECT_EQ(KIRVOEncodeContext::GammaCodeLength(65535), 31u);
    // From 65536 on, with 16 pairs and the final 0, a code no longer fits in one 32-bit word.
    EXPECT_EQ(KIRVOEncodeContext::GammaCodeLength(65536), 33u);
}

TEST(GammaCodes, LongCodesAreWrittenPairByPairAndReadBack) {
    const uint32_t values[] = {1, 2, 65535, 65536, 65537, 1000000, 0x40000000, 0x7FFFFFFF};
    VectorSink sink;
    for (uint32_t v : values) ASSERT_EQ(sink.WriteGammaCode(v), 0);
    // 0 has no leading one to code from, and 0x80000000 would need 31 pairs, one more than the
    // longest code allowed.
    EXPECT_EQ(sink.WriteGammaCode(0), 1);
    EXPECT_EQ(sink.WriteGammaCode(0x80000000u), 1);
    sink.FlushBits();
    VectorSource source(sink.bytes);
    for (uint32_t v : values) EXPECT_EQ(source.ReadGammaCode(), static_cast<int32_t>(v));
    // The eight codes take 262 bits, which leaves 26 bits of padding in the ninth word.
    EXPECT_EQ(source.ReadGammaCode(), 1);  // padding reads as the code 0
}

TEST(GammaCodes, CorruptAndTruncatedCodesFailCleanly) {
    // 31 pairs would stand for 2^31 or more: a stream error.
    std::string bits;
    for (int i = 0; i < 31; ++i) bits += "11";
    bits += "0";
    VectorSource corrupt(BitsToWords(bits));
    EXPECT_EQ(corrupt.ReadGammaCode(), -1);
    EXPECT_TRUE(corrupt.HasStreamError());

    // Sixteen pairs are still a legal beginning, but the data stops before the closing 0. That
    // counts as the end of the data and not as a stream error.
    VectorSource truncated({0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(truncated.ReadGammaCode(), -1);
    EXPECT_TRUE(truncated.IsEndOfData());
    EXPECT_FALSE(truncated.HasStreamError());
}

TEST(GammaCodes, MinusOneTwentyEightHasMagnitude128) {
    // The magnitude of -128 does not fit in a signed byte, so this value shows whether the coder
    // works in a wider type.
    std::vector<int8_t> data = {-128, 127, -1, 1};
    std::vector<uint8_t> bytes = GammaBytes(data);
    VectorSource source(bytes);
    source.UseGammaDecoder();
    source.StartGammaRuns();
    uint8_t out[4];
    ASSERT_EQ(source.DecodeSymbols(out, 4), 4u);
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 0x7F);
    EXPECT_EQ(out[2], 0xFF);
    EXPECT_EQ(out[3], 0x01);
    // flag 1, run 4, then 128 = 2^7 + 0 (15 bits), 127 (13 bits), -1, 1.
    EXPECT_EQ(KIRVOEncodeContext::EstimateGammaRunBits(data.data(), 4), 1u + 5 + 16 + 14 + 2 + 2);
}

TEST(GammaCodes, ZeroBytesWriteAndReadNothing) {
    VectorSink sink;
    sink.UseGammaEncoder();
    EXPECT_EQ(sink.EncodeSymbols(nullptr, 0), 0u);
    EXPECT_EQ(KIRVOEncodeContext::EstimateGammaRunBits(nullptr, 0), 0u);
    // Had the empty call written even its leading flag bit, 0xA5 would not come out as the first
    // byte. WriteBits takes its bits from the top of the word.
    sink.WriteBits(0xA5000000u, 8);
    sink.FlushBits();
    EXPECT_EQ(sink.bytes, (std::vector<uint8_t>{0xA5, 0, 0, 0}));

    VectorSource source(sink.bytes);
    source.UseGammaDecoder();
    source.StartGammaRuns();
    EXPECT_EQ(source.DecodeSymbols(nullptr, 0), 0u);
    EXPECT_EQ(source.ReadBits(8), 0xA5u);
}

TEST(GammaCodes, EndOfDataGivesAShortCount) {
    std::vector<int8_t> data(50, 5);
    std::vector<uint8_t> bytes = GammaBytes(data);
    // The leading flag and the run length 50 take 1 + 11 bits and each 5 takes 6 with its sign, so
    // the 64 bits kept hold eight whole values.
    bytes.resize(8);
    VectorSource source(bytes);
    source.UseGammaDecoder();
    source.StartGammaRuns();
    std::vector<uint8_t> out(50);
    uint32_t got = source.DecodeSymbols(out.data(), 50);
    EXPECT_LT(got, 50u);
    EXPECT_TRUE(source.IsEndOfData());
    for (uint32_t i = 0; i < got; ++i) EXPECT_EQ(out[i], 5);
}

TEST(GammaCodes, SseFormStopsAtTheEndOfDataLikeThePlainForm) {
    uint32_t saved = EnabledProcessorType;
    std::mt19937 rng(17);
    std::vector<int8_t> data(256);
    for (auto& b : data) b = rng() % 3 ? 0 : static_cast<int8_t>(rng() % 21 - 10);
    std::vector<uint8_t> bytes = GammaBytes(data);
    // Each cut removes at least the last word, which always holds some coded bits, so no round can
    // deliver all 256 bytes.
    for (size_t cut = 4; cut < bytes.size(); cut += 4) {
        std::vector<uint8_t> results[2];
        int form = 0;
        for (uint32_t features : {0u, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE}) {
            EnabledProcessorType = features;
            VectorSource source(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
            source.UseGammaDecoder();
            source.StartGammaRuns();
            alignas(16) uint8_t out[256];
            uint32_t got = source.DecodeSymbols(out, 256);
            ASSERT_LT(got, 256u);
            results[form++].assign(out, out + got);
        }
        ASSERT_EQ(results[0], results[1]) << cut;
        // Comparing with the input as well catches an error that both forms share.
        ASSERT_EQ(results[0], std::vector<uint8_t>(data.begin(), data.begin() + results[0].size()));
    }
    EnabledProcessorType = saved;
}

// Random round trips: encoder and decoder split their calls differently (one encoder call
// is one run sequence; the decoder reads it in pieces), over the plain and SSE forms.
TEST(GammaCodes, RandomRoundTripsWithDifferentSplits) {
    uint32_t saved = EnabledProcessorType;
    std::mt19937 rng(3);
    for (uint32_t features : {0u, PROCESSOR_TYPE_MMX, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE}) {
        EnabledProcessorType = features;
        for (int round = 0; round < 20; ++round) {
            std::vector<std::vector<int8_t>> calls;
            VectorSink sink(36);
            sink.UseGammaEncoder();
            uint64_t estimate = 0;
            for (int c = 0; c < 4; ++c) {
                // Up to four blocks of 32 and sometimes an odd tail, at most 128 + 39 = 167 bytes,
                // which fits the buffer used for decoding. The size can also be 0.
                std::vector<int8_t> data((rng() % 5) * 32 + rng() % 2 * (rng() % 40));
                uint32_t density = rng() % 4;
                // A density of 0 makes the call all zeros; 3 makes about three quarters of the
                // bytes random.
                for (auto& b : data) b = rng() % 4 < density ? static_cast<int8_t>(rng()) : 0;
                ASSERT_EQ(sink.EncodeSymbols(data.data(), static_cast<uint32_t>(data.size())), data.size());
                estimate += KIRVOEncodeContext::EstimateGammaRunBits(data.data(), static_cast<uint32_t>(data.size()));
                calls.push_back(data);
            }
            ASSERT_EQ(sink.FinishSymbols(), 0);
            // The estimate is exact: the bits of all calls, rounded up to whole 32-bit words, give
            // the stream size. For example, 33 bits take 8 bytes.
            EXPECT_EQ((estimate + 31) / 32 * 4, sink.bytes.size());

            VectorSource source(sink.bytes, 20, 4 * (1 + rng() % 5));
            source.UseGammaDecoder();
            for (const auto& data : calls) {
                // Every encoder call began a run sequence with its own flag bit, so the decoder
                // must start anew at the same places.
                source.StartGammaRuns();
                alignas(16) uint8_t out[256];
                uint32_t done = 0;
                while (done < data.size()) {
                    uint32_t piece = rng() % 2 ? 32 : 1 + rng() % 7;
                    // A piece must not reach past the current call's data, because what follows
                    // belongs to the next run sequence.
                    if (piece > data.size() - done) piece = static_cast<uint32_t>(data.size() - done);
                    ASSERT_EQ(source.DecodeSymbols(out, piece), piece);
                    for (uint32_t i = 0; i < piece; ++i) ASSERT_EQ(int8_t(out[i]), data[done + i]);
                    done += piece;
                }
            }
            EXPECT_FALSE(source.HasStreamError());
        }
    }
    EnabledProcessorType = saved;
}

}  // namespace
