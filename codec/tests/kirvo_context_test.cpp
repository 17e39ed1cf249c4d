#include "codec/kirvo_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <random>
#include <vector>

#include "codec/model_set_pool.h"
#include "codec/tests/support/entropy_streams.h"
#include "stdlib/memory_file.h"
#include "stdlib/tests/support/heap_refusal.h"

namespace {

TEST(KIRVOContext, NamesAndChainingAnswerTheirClass) {
    KIRVODecodeContext decoder(16);
    KIRVOEncodeContext encoder(16);
    EXPECT_STREQ(decoder.GetClassName(), "KIRVODecodeContext");
    EXPECT_STREQ(encoder.GetClassName(), "KIRVOEncodeContext");
    EXPECT_TRUE(decoder.IsKindOf("VRAObject"));
    EXPECT_EQ(SafeDynamicCast<KIRVOEncodeContext>(&encoder), &encoder);
}

TEST(KIRVOContext, BitFieldsReadBackAcrossWordsAndPieces) {
    // WriteBits takes the topmost bits of the value; ReadBits gives them in the low end.
    struct Field {
        uint32_t value;
        uint32_t count;
    };
    std::mt19937 rng(7);
    std::vector<Field> fields;
    for (int i = 0; i < 2000; ++i) {
        uint32_t count = 1 + rng() % 32;
        uint32_t value = count == 32 ? rng() : rng() & ((1u << count) - 1);
        fields.push_back({value, count});
    }
    VectorSink sink(8);  // a small buffer hands many pieces to the sink
    for (const Field& f : fields) ASSERT_EQ(sink.WriteBits(f.value << (32 - f.count), f.count), 0);
    ASSERT_EQ(sink.FlushBits(), 0);
    ASSERT_EQ(sink.bytes.size() % 4, 0u);
    for (uint32_t piece : {4u, 8u, 12u, 1000u}) {  // a short piece would read as zero-padded
        VectorSource source(sink.bytes, 12, piece);
        for (const Field& f : fields) ASSERT_EQ(source.ReadBits(f.count), f.value) << piece;
        EXPECT_FALSE(source.IsEndOfData());
    }
}

TEST(KIRVOContext, ShortSourceReadsAsZeroPaddedWordsThenEnds) {
    // A source of 5 bytes is read as 8, the last 3 zero.
    VectorSource source({0x11, 0x22, 0x33, 0x44, 0x55});
    EXPECT_EQ(source.ReadBits(32), 0x11223344u);
    EXPECT_EQ(source.ReadBits(8), 0x55u);
    EXPECT_EQ(source.ReadBits(24), 0u);
    EXPECT_FALSE(source.IsEndOfData());
    EXPECT_EQ(source.ReadBit(), 1);  // end of the data
    EXPECT_TRUE(source.IsEndOfData());
    EXPECT_EQ(source.ReadBits(3), 0u);
    EXPECT_EQ(source.LoadNextWord(), 1);
}

TEST(KIRVOContext, ReadBitGivesZeroOrAllOnes) {
    VectorSource source({0xA0, 0, 0, 0});
    EXPECT_EQ(source.ReadBit(), -1);
    EXPECT_EQ(source.ReadBit(), 0);
    EXPECT_EQ(source.ReadBit(), -1);
    EXPECT_EQ(source.LoadNextWord(), 0);
}

TEST(KIRVOContext, MemoryFilesServeAsSourceAndSink) {
    EMemoryFile out;
    ASSERT_EQ(out.Create(0), 0);
    KIRVOEncodeContext encoder(16);
    encoder.AttachOutputFile(&out);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(encoder.WriteBits(i << 24, 8), 0);
    ASSERT_EQ(encoder.FlushBits(), 0);
    ASSERT_EQ(out.GetLength(), 100u);

    EMemoryFile in;
    ASSERT_EQ(in.Open(out.GetData(), out.GetLength()), 0);
    KIRVODecodeContext decoder(24);
    decoder.AttachInputFile(&in);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(decoder.ReadBits(8), i);
    EXPECT_EQ(decoder.ReadBit(), 1);

    // A new record after DiscardBuffer starts on a fresh word.
    uint8_t next[4] = {0xC0, 0, 0, 0};
    EMemoryFile record;
    record.Open(next, 4);
    decoder.AttachInputFile(&record);
    decoder.DiscardBuffer();
    EXPECT_FALSE(decoder.IsEndOfData());
    EXPECT_EQ(decoder.ReadBits(2), 3u);
}

TEST(KIRVOContext, RefusingOrMissingSinksFailAndMissingSourcesAreEmpty) {
    VectorSink refusing(8, 6);
    EXPECT_EQ(refusing.WriteBits(0xFFFFFFFF, 32), 0);
    EXPECT_EQ(refusing.WriteBits(0xFFFFFFFF, 32), 1);  // the buffer of 8 went out, 6 taken
    EXPECT_EQ(refusing.FlushBits(), 0);                // nothing held: an empty hand-off

    KIRVOEncodeContext nowhere(16);
    EXPECT_EQ(nowhere.WriteBits(0x80000000u, 1), 0);
    EXPECT_EQ(nowhere.FlushBits(), 1);
    EXPECT_EQ(nowhere.FlushBits(), 0);

    KIRVODecodeContext nothing(16);
    EXPECT_EQ(nothing.ReadBit(), 1);
    EXPECT_TRUE(nothing.IsEndOfData());
}

TEST(KIRVOContext, CodersUsedBeforeSelectionAreCleanErrors) {
    KIRVODecodeContext decoder(16);
    uint8_t buffer[8];
    EXPECT_EQ(decoder.DecodeSymbols(buffer, 8), 0u);
    EXPECT_TRUE(decoder.HasStreamError());
    EXPECT_EQ(decoder.DecodeHuffmanBytes(buffer, 8), 0u);
    EXPECT_EQ(decoder.DecodeArithmeticBytes(buffer, 8), 0u);
    int16_t words[4];
    EXPECT_EQ(decoder.DecodeArithmeticWords(words, 4), 0u);

    KIRVOEncodeContext encoder(16);
    EXPECT_EQ(encoder.EncodeSymbols(buffer, 8), 0u);
    EXPECT_EQ(encoder.FinishSymbols(), 1);
    EXPECT_EQ(encoder.EncodeHuffmanBytes(buffer, 8), 0u);
    EXPECT_EQ(encoder.EncodeArithmeticBytes(buffer, 8), 0u);
    EXPECT_EQ(encoder.EncodeArithmeticWords(words, 4), 0u);
}

TEST(KIRVOContext, ChainedContextsCodeThroughEachOther) {
    // Gamma runs written into an arithmetic-coding context, which writes to memory; read
    // back through the mirror chain.
    std::mt19937 rng(11);
    std::vector<int8_t> data(20000);
    for (auto& b : data) b = rng() % 3 ? 0 : static_cast<int8_t>(rng() % 9 - 4);

    EMemoryFile file;
    file.Create(0);
    KIRVOEncodeContext outer(64);
    outer.AttachOutputFile(&file);
    ASSERT_EQ(outer.UseArithmeticEncoder(), 0);
    KIRVOEncodeContext inner(40);
    inner.AttachOutputContext(&outer);
    inner.UseGammaEncoder();
    ASSERT_EQ(inner.EncodeSymbols(data.data(), 7000), 7000u);
    ASSERT_EQ(inner.EncodeSymbols(data.data() + 7000, 13000), 13000u);
    ASSERT_EQ(inner.FinishSymbols(), 0);
    ASSERT_EQ(outer.FinishSymbols(), 0);

    EMemoryFile in;
    in.Open(file.GetData(), file.GetLength());
    KIRVODecodeContext outerDecoder(100);
    outerDecoder.AttachInputFile(&in);
    ASSERT_EQ(outerDecoder.UseArithmeticDecoder(), 0);
    KIRVODecodeContext innerDecoder(28);
    innerDecoder.AttachInputContext(&outerDecoder);
    innerDecoder.UseGammaDecoder();
    std::vector<int8_t> back(data.size());
    innerDecoder.StartGammaRuns();
    ASSERT_EQ(innerDecoder.DecodeSymbols(back.data(), 7000), 7000u);
    innerDecoder.StartGammaRuns();
    ASSERT_EQ(innerDecoder.DecodeSymbols(back.data() + 7000, 13000), 13000u);
    EXPECT_EQ(back, data);
    EXPECT_FALSE(innerDecoder.HasStreamError());
}

// A decode context without the memory it needs throws rather than read as an empty or damaged
// source: its buffer, and the trees, models or state of the coder selected.
TEST(KIRVOContext, MemoryADecodeContextCannotHaveThrows) {
    {
        HeapRefusal refusal(0, true);
        EXPECT_THROW(KIRVODecodeContext context(65536), std::bad_alloc);
    }
    const struct {
        const char* what;
        std::function<ResultCode(KIRVODecodeContext&)> use;
    } coders[] = {
        {"huffman, one tree", [](KIRVODecodeContext& c) { return c.UseHuffmanDecoder(0); }},
        {"huffman, every tree", [](KIRVODecodeContext& c) { return c.UseHuffmanDecoder(1); }},
        {"arithmetic", [](KIRVODecodeContext& c) { return c.UseArithmeticDecoder(); }},
        {"context model", [](KIRVODecodeContext& c) { return c.UseContextModelDecoder(); }},
    };
    for (const auto& coder : coders) {
        SCOPED_TRACE(coder.what);
        VectorSource source(std::vector<uint8_t>(64, 0));
        // A set kept from an earlier context would need no memory.
        FreeKeptModelSets();
        {
            HeapRefusal refusal(0, false);
            EXPECT_THROW(coder.use(source), std::bad_alloc);
        }
        // Nothing was selected, and the memory once there serves the coder.
        EXPECT_EQ(source.DecodeSymbols(nullptr, 0), 0u);
        EXPECT_TRUE(source.HasStreamError());
        source.DiscardBuffer();
        EXPECT_EQ(coder.use(source), 0);
    }
}

}  // namespace
