// Corrupt streams: mutated and random inputs through every decoder. The decoders must
// stop with a short count or run on with garbage, never reading or writing outside their
// buffers (the sanitizer build checks that) and never producing more than asked.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/arithmetic.h"
#include "codec/huffman.h"
#include "codec/kirvo_context.h"
#include "codec/tests/support/entropy_streams.h"

namespace {

enum class Coder { Gamma, HuffmanMulti, HuffmanSingle, ArithmeticBytes, ArithmeticWords, Fields };

std::vector<uint8_t> Encode(Coder coder, std::mt19937& rng) {
    std::vector<uint8_t> data(200 + rng() % 3000);
    uint32_t zeros = rng() % 4;
    for (auto& b : data) b = rng() % 4 < zeros ? 0 : static_cast<uint8_t>(rng() % (1 + rng() % 256));
    VectorSink sink(64);
    switch (coder) {
        case Coder::Gamma:
            sink.UseGammaEncoder();
            break;
        case Coder::HuffmanMulti:
        case Coder::HuffmanSingle:
            sink.UseHuffmanEncoder(coder == Coder::HuffmanMulti);
            break;
        default:
            sink.UseArithmeticEncoder();
            break;
    }
    if (coder == Coder::ArithmeticWords) {
        std::vector<int16_t> words(data.size());
        for (size_t i = 0; i < words.size(); ++i) words[i] = int16_t(data[i] * (rng() % 3 ? 1 : 300));
        sink.EncodeArithmeticWords(words.data(), uint32_t(words.size()));
    } else if (coder == Coder::Fields) {
        auto tree = std::make_unique<AdaptiveHuffmanTree>();
        tree->Reset();
        for (uint8_t b : data) {
            sink.EncodeHuffmanLength(tree.get(), 1 + b * (rng() % 1000));
            sink.WriteGammaCode(1 + b);
        }
        sink.FlushBits();
        return sink.bytes;
    } else {
        sink.EncodeSymbols(data.data(), uint32_t(data.size()));
    }
    sink.FinishSymbols();
    return sink.bytes;
}

void Mutate(std::vector<uint8_t>& bytes, std::mt19937& rng) {
    switch (rng() % 5) {
        case 0:  // flip a few bits
            for (int i = 0, n = 1 + rng() % 8; i < n && !bytes.empty(); ++i)
                bytes[rng() % bytes.size()] ^= uint8_t(1u << rng() % 8);
            break;
        case 1:  // cut anywhere
            bytes.resize(rng() % (bytes.size() + 1));
            break;
        case 2:  // overwrite a stretch with noise
            for (size_t i = rng() % (bytes.size() + 1), n = rng() % 64; i < bytes.size() && n--; ++i)
                bytes[i] = uint8_t(rng());
            break;
        case 3:  // all ones or all zeros after some point
            for (size_t i = rng() % (bytes.size() + 1); i < bytes.size(); ++i) bytes[i] = rng() % 2 ? 0xFF : 0;
            break;
        default:  // pure noise
            for (auto& b : bytes) b = uint8_t(rng());
            break;
    }
}

void Decode(Coder coder, const std::vector<uint8_t>& bytes, std::mt19937& rng) {
    VectorSource source(bytes, 4 * (1 + rng() % 40), 4 * (1 + rng() % 100));
    switch (coder) {
        case Coder::Gamma:
            source.UseGammaDecoder();
            break;
        case Coder::HuffmanMulti:
        case Coder::HuffmanSingle:
            source.UseHuffmanDecoder(coder == Coder::HuffmanMulti);
            break;
        default:
            source.UseArithmeticDecoder();
            break;
    }
    if (coder == Coder::Fields) {
        auto tree = std::make_unique<AdaptiveHuffmanTree>();
        tree->Reset();
        for (int i = 0; i < 4000; ++i) {
            uint32_t length = source.DecodeHuffmanLength(tree.get());
            int32_t gamma = source.ReadGammaCode();
            ASSERT_TRUE(length >= 1);
            ASSERT_TRUE(gamma == -1 || gamma >= 1);
            if (length == HUFFMAN_END_OF_DATA && gamma == -1 && source.IsEndOfData()) break;
        }
        return;
    }
    for (int call = 0; call < 40; ++call) {
        uint32_t want = rng() % 2 ? rng() % 64 : rng() % 4000;
        if (coder == Coder::ArithmeticWords) {
            std::vector<int16_t> out(want);
            ASSERT_LE(source.DecodeArithmeticWords(out.data(), want), want);
        } else {
            // An exact-size heap buffer, so that any overrun is caught.
            std::unique_ptr<uint8_t[]> out(new uint8_t[want ? want : 1]);
            if (coder == Coder::Gamma && rng() % 3 == 0) source.StartGammaRuns();
            ASSERT_LE(source.DecodeSymbols(out.get(), want), want);
        }
        if (source.IsEndOfData() && rng() % 4 == 0) break;
    }
}

TEST(EntropyFuzz, MutatedStreamsDecodeWithinBounds) {
    std::mt19937 rng(2024);
    const Coder coders[] = {Coder::Gamma,           Coder::HuffmanMulti,    Coder::HuffmanSingle,
                            Coder::ArithmeticBytes, Coder::ArithmeticWords, Coder::Fields};
    for (Coder coder : coders) {
        for (int round = 0; round < 60; ++round) {
            std::vector<uint8_t> bytes = Encode(coder, rng);
            Mutate(bytes, rng);
            Decode(coder, bytes, rng);
        }
    }
}

TEST(EntropyFuzz, CorruptConstructsAreReportedAsStreamErrors) {
    // A gamma run length of 31 pairs.
    std::vector<uint8_t> longCode(12, 0xFF);
    VectorSource gamma(longCode);
    gamma.UseGammaDecoder();
    gamma.StartGammaRuns();
    uint8_t out[16];
    EXPECT_EQ(gamma.DecodeSymbols(out, 16), 0u);
    EXPECT_TRUE(gamma.HasStreamError());

    // A Huffman run length that would be the escape code word.
    VectorSink sink;
    sink.WriteBits(0, 8);             // the byte 0 from the empty tree 0 ...
    sink.WriteGammaCode(0x7FFFFFFF);  // ... and, from the empty run-length tree, a length no encoder writes
    sink.FlushBits();
    VectorSource huffman(sink.bytes);
    huffman.UseHuffmanDecoder(1);
    EXPECT_EQ(huffman.DecodeSymbols(out, 16), 1u);
    EXPECT_TRUE(huffman.HasStreamError());

    // An arithmetic code that starts above its range.
    VectorSource arithmetic({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    arithmetic.UseArithmeticDecoder();
    EXPECT_EQ(arithmetic.DecodeSymbols(out, 16), 0u);
    EXPECT_TRUE(arithmetic.HasStreamError());
}

}  // namespace
