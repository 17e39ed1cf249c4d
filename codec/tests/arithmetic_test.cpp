/*
 * Tests the adaptive frequency models and the arithmetic coder that works on them. The model tests
 * compare whole records byte for byte or check counts worked out by hand. The coder tests either
 * compare a stream with one built symbol by symbol through EncodeArithmeticSymbol, or decode it
 * again, often in pieces of other sizes than it was coded in. The order of calls is the same
 * throughout: select the arithmetic coder, code the symbols, finish the code, and only then read
 * the bytes. Random data comes from mt19937 with fixed seeds, so a failing round can be repeated.
 */
#include "codec/arithmetic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "codec/kirvo_context.h"
#include "codec/tests/support/entropy_streams.h"
#include "stdlib/memory_file.h"
#include "stdlib/processor.h"

namespace {

// Gives a model in its reset state, where the entry index of a byte value equals the value;
// several tests below pass such indexes directly.
std::unique_ptr<FrequencyModel> NewModel() {
    auto model = std::make_unique<FrequencyModel>();
    model->Reset();
    return model;
}

// The stream of one finished code, from a fresh arithmetic encoder.
std::vector<uint8_t> Coded(const std::function<void(VectorSink&)>& body) {
    VectorSink sink;
    // EXPECT is used because the ASSERT macros need a function that returns void.
    EXPECT_EQ(sink.UseArithmeticEncoder(), 0);
    body(sink);
    EXPECT_EQ(sink.FinishSymbols(), 0);
    return sink.bytes;
}

// Codes all the data in one call and also checks that the encoder reports every byte as taken.
std::vector<uint8_t> CodedBytes(const std::vector<uint8_t>& data) {
    return Coded([&](VectorSink& s) { EXPECT_EQ(s.EncodeSymbols(data.data(), uint32_t(data.size())), data.size()); });
}

TEST(FrequencyModel, ResetFormsWriteTheSameRecord) {
    FrequencyModel plain, mmx, sse;
    // Three different fill patterns make any byte that one form leaves unwritten show up in the
    // comparison of the records.
    std::memset(&plain, 0xA5, sizeof plain);
    std::memset(&mmx, 0x5A, sizeof mmx);
    std::memset(&sse, 0xC3, sizeof sse);
    ResetFrequencyModelPlain(&plain);
    ResetFrequencyModelMMX(&mmx);
    ResetFrequencyModelSSE(&sse);
    EXPECT_EQ(std::memcmp(&plain, &mmx, sizeof plain), 0);
    EXPECT_EQ(std::memcmp(&plain, &sse, sizeof plain), 0);
    // The 256 byte values and the escape start with a count of 1 each, which gives 257.
    EXPECT_EQ(plain.total, 257u);
    EXPECT_EQ(plain.entryCount, 257u);
    EXPECT_EQ(plain.entries[200].symbol, 200);
    EXPECT_EQ(plain.entries[256].symbol, FREQUENCY_ESCAPE);
    EXPECT_EQ(plain.links[127].index, -1);
    EXPECT_EQ(plain.CodeLength(9), 9u);  // 1/257
}

TEST(FrequencyModel, CountingKeepsDescendingOrderWithEqualCountsAbove) {
    auto m = NewModel();
    // CountEntry takes the index of an entry, not a symbol, and returns the index where the entry
    // ends up. Symbol 5 still sits at index 5 here.
    EXPECT_EQ(m->CountEntry(5), 0);                // symbol 5, count 2, to the top
    EXPECT_EQ(m->CountEntry(m->FindEntry(7)), 1);  // equal count stays above
    EXPECT_EQ(m->entries[0].symbol, 5);
    EXPECT_EQ(m->entries[1].symbol, 7);
    EXPECT_EQ(m->entries[2].symbol, 0);
    // The escape was never counted; both moves happened above it, so it keeps its place.
    EXPECT_EQ(m->FindEntry(FREQUENCY_ESCAPE), 256);
    // Symbol 5 now has 2 of 259 counts, a little over 7 bits, which is rounded up to 8.
    EXPECT_EQ(m->CodeLength(5), 8u);
    EXPECT_EQ(m->AppendSymbol(300), 0);
    EXPECT_EQ(m->FindEntry(300), 257);
    // 257 at the reset, two counted entries and one appended symbol with a count of 1 make 260.
    EXPECT_EQ(m->total, 260u);
    // These two bring the entries from 258 to 260, so the next symbol is refused.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(m->AppendSymbol(301 + i), 0);
    EXPECT_EQ(m->AppendSymbol(400), 1);  // full
}

// The rule the counting keeps: the entry climbs one place at a time while the entry above it is
// lighter. Skewed random counts (with halvings and appended symbols) leave the same records.
TEST(FrequencyModel, CountingMatchesClimbingOnePlaceAtATime) {
    auto m = NewModel();
    auto reference = NewModel();
    std::mt19937 rng(11);
    for (int i = 0; i < 40000; ++i) {
        // Reached at 0, 9000 and 18000 with room left, which appends 300, 301 and 302. Both models
        // get the same symbol, so their records stay comparable.
        if (i % 9000 == 0 && m->entryCount < FREQUENCY_MAX_ENTRIES) {
            m->AppendSymbol(300 + i / 9000);
            reference->AppendSymbol(300 + i / 9000);
        }
        const uint32_t r = rng();
        // About half of the draws fall on the first eight places and build up large counts there;
        // the others may hit any entry and climb through long stretches of equal counts.
        const int32_t index = int32_t((r & 0x8000 ? r % 8 : r % m->entryCount));
        int32_t expected = index;
        FrequencyEntry counted = reference->entries[index];
        ++counted.count;
        // The comparison is strict, so the climb stops below an entry of equal count.
        while (expected > 0 && reference->entries[expected - 1].count < counted.count) {
            reference->entries[expected] = reference->entries[expected - 1];
            --expected;
        }
        reference->entries[expected] = counted;
        // Halving comes after the entry has found its place, and the reference applies it itself
        // because it does not go through CountEntry.
        if (++reference->total >= FREQUENCY_HALVING_TOTAL) reference->HalveCounts();
        ASSERT_EQ(m->CountEntry(index), expected) << i;
        // Comparing after every step, rather than once at the end, names the first count at which
        // the two models part.
        ASSERT_EQ(std::memcmp(m.get(), reference.get(), sizeof(FrequencyModel)), 0) << i;
    }
}

TEST(FrequencyModel, TotalOf8192HalvesEveryCount) {
    auto m = NewModel();
    m->links[3].count = 9;
    // 257 + 7934 = 8191, one short of the halving.
    for (int i = 0; i < 7934; ++i) m->CountEntry(0);
    EXPECT_EQ(m->total, 8191u);
    m->CountEntry(0);  // 257 + 7935 = 8192
    // Entry counts are rounded up when halved: 7936 becomes 3968, and a count of 1 stays 1 instead
    // of dropping to 0. The 256 other entries therefore still add 256 to the new total.
    EXPECT_EQ(m->entries[0].count, (7936 + 1) / 2);
    EXPECT_EQ(m->entries[1].count, 1);
    EXPECT_EQ(m->total, 3968u + 256);
    // The count of a link is rounded down instead: 9 becomes 4.
    EXPECT_EQ(m->links[3].count, 4);

    // Appended symbols may carry the total past 8192; the next count halves all the same.
    auto n = NewModel();
    // The total goes from 8191 to 8193 with the two appended symbols and to 8194 with the count,
    // so it never equals 8192; a test for equality would miss the halving.
    for (int i = 0; i < 7934; ++i) n->CountEntry(0);
    n->AppendSymbol(999);
    n->AppendSymbol(998);
    n->CountEntry(0);
    EXPECT_LT(n->total, FREQUENCY_HALVING_TOTAL);
}

TEST(ArithmeticCoder, ByteCoderWorkedExamples) {
    // Three zeros: the byte 0, then the run 2 with the zero-run model.
    std::vector<uint8_t> three = CodedBytes({0, 0, 0});
    // The first byte uses models[0], and the two zeros after it are coded as one run length.
    std::vector<uint8_t> manual = Coded([](VectorSink& s) {
        ArithmeticModelSet* m = s.GetArithmeticModels();
        s.EncodeArithmeticSymbol(m->models[0], 0);
        s.EncodeArithmeticSymbol(&m->zeroRunModel, 2);
    });
    EXPECT_EQ(three, manual);
    VectorSource source(three);
    ASSERT_EQ(source.UseArithmeticDecoder(), 0);
    // Filled with ones so that zeros left over in the buffer cannot pass for decoded ones.
    uint8_t out[3] = {1, 1, 1};
    ASSERT_EQ(source.DecodeSymbols(out, 3), 3u);
    EXPECT_EQ(out[0] | out[1] | out[2], 0);

    // 300 zeros: a zero, a run of 255, a zero and a run of 43.
    std::vector<uint8_t> zeros = CodedBytes(std::vector<uint8_t>(300, 0));
    // 1 + 255 + 1 + 43 = 300: a run stops at 255, and the next zero is coded as a byte again.
    EXPECT_EQ(zeros, Coded([](VectorSink& s) {
                  ArithmeticModelSet* m = s.GetArithmeticModels();
                  s.EncodeArithmeticSymbol(m->models[0], 0);
                  s.EncodeArithmeticSymbol(&m->zeroRunModel, 255);
                  s.EncodeArithmeticSymbol(m->models[0], 0);
                  s.EncodeArithmeticSymbol(&m->zeroRunModel, 43);
              }));
    VectorSource back(zeros);
    back.UseArithmeticDecoder();
    std::vector<uint8_t> got(300, 7);
    // The first call delivers the single zero and 99 of the run, so 156 zeros are owed. The second
    // call takes those, then one zero and the run of 43, which makes 200.
    ASSERT_EQ(back.DecodeSymbols(got.data(), 100), 100u);  // the rest of the run is owed
    ASSERT_EQ(back.DecodeSymbols(got.data() + 100, 200), 200u);
    EXPECT_EQ(got, std::vector<uint8_t>(300, 0));
}

TEST(ArithmeticCoder, WordCoderEscapesValuesOutsideAByte) {
    // 256 after a 0 is escaped and is no part of the zero run.
    const int16_t values[] = {0, 256};
    std::vector<uint8_t> bytes = Coded([&](VectorSink& s) { EXPECT_EQ(s.EncodeArithmeticWords(values, 2), 2u); });
    EXPECT_EQ(bytes, Coded([](VectorSink& s) {
                  ArithmeticModelSet* m = s.GetArithmeticModels();
                  s.EncodeArithmeticSymbol(m->models[0], 0);
                  // A zero is always followed by a run length here, even if the run is empty; the
                  // decoder would otherwise read the escape with the wrong model.
                  s.EncodeArithmeticSymbol(&m->zeroRunModel, 0);
                  s.EncodeArithmeticSymbol(m->models[0], FREQUENCY_ESCAPE);
                  // The high byte comes before the low byte: 1 * 256 + 0 = 256.
                  s.EncodeArithmeticSymbol(&m->highByteModel, 1);
                  s.EncodeArithmeticSymbol(&m->lowByteModel, 0);
              }));
    VectorSource source(bytes);
    source.UseArithmeticDecoder();
    int16_t out[2];
    ASSERT_EQ(source.DecodeArithmeticWords(out, 2), 2u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 256);
}

TEST(ArithmeticCoder, EveryFinishedStreamBeginsWithTwoZeroBytes) {
    // Even a code without symbols has four bytes once it is finished.
    EXPECT_EQ(CodedBytes({}), (std::vector<uint8_t>{0, 0, 0, 0}));
    std::mt19937 rng(4);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> data(rng() % 300);
        // Round 0 gives only zeros, and round 199 gives values from 0 to 199, so both highly and
        // poorly compressible data are covered. The length may be 0 as well.
        for (auto& b : data) b = static_cast<uint8_t>(rng() % (1 + round));
        std::vector<uint8_t> bytes = CodedBytes(data);
        // Stops the test before bytes[0] and bytes[1] are read from a stream that is too short.
        ASSERT_GE(bytes.size(), 4u);
        ASSERT_EQ(bytes[0], 0) << round;
        ASSERT_EQ(bytes[1], 0) << round;
    }
}

// The decoder reads a word only when renormalisation needs bits: streams that end exactly
// on a word boundary decode to their last symbol.
TEST(ArithmeticCoder, StreamsEndingOnAWordBoundaryDecodeWhole) {
    std::mt19937 rng(8);
    int exact = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> data(1 + rng() % 200);
        // Three quarters of the bytes are 0, 1 or 2 and the rest arbitrary, which varies the
        // length of the streams and where they end.
        for (auto& b : data) b = static_cast<uint8_t>(rng() % 4 ? rng() % 3 : rng());
        std::vector<uint8_t> bytes = CodedBytes(data);
        VectorSource source(bytes);
        source.UseArithmeticDecoder();
        std::vector<uint8_t> out(data.size());
        ASSERT_EQ(source.DecodeSymbols(out.data(), uint32_t(out.size())), out.size()) << round;
        ASSERT_EQ(out, data);
        // Counts the streams whose every bit was needed, the case this test is about.
        if (source.BitsConsumed() == bytes.size() * 8) ++exact;
    }
    // Without this check the test could pass although no stream ended on a boundary.
    EXPECT_GT(exact, 0);  // some streams had no padding at all
}

TEST(ArithmeticCoder, EscapesTheEncoderNeverWritesAreFailedDecodes) {
    std::vector<uint8_t> escaped =
        Coded([](VectorSink& s) { s.EncodeArithmeticSymbol(s.GetArithmeticModels()->models[0], FREQUENCY_ESCAPE); });
    VectorSource a(escaped);
    a.UseArithmeticDecoder();
    uint8_t out[4];
    // The byte decoder has no meaning for an escape, so it delivers nothing and records the error.
    EXPECT_EQ(a.DecodeSymbols(out, 4), 0u);
    EXPECT_TRUE(a.HasStreamError());
    EXPECT_EQ(a.DecodeSymbols(out, 4), 0u);  // stays failed until the code starts again

    std::vector<uint8_t> runEscape = Coded([](VectorSink& s) {
        ArithmeticModelSet* m = s.GetArithmeticModels();
        s.EncodeArithmeticSymbol(m->models[0], 0);
        s.EncodeArithmeticSymbol(&m->zeroRunModel, FREQUENCY_ESCAPE);
    });
    VectorSource b(runEscape);
    b.UseArithmeticDecoder();
    // The zero before the bad run length was decoded correctly and still counts, so the result is
    // 1 and not 0.
    EXPECT_EQ(b.DecodeSymbols(out, 4), 1u);
    EXPECT_TRUE(b.HasStreamError());

    // For words, the escape in models[0] is valid and leads to the high byte; only the second
    // escape, in the high byte's own model, is an error.
    std::vector<uint8_t> highEscape = Coded([](VectorSink& s) {
        ArithmeticModelSet* m = s.GetArithmeticModels();
        s.EncodeArithmeticSymbol(m->models[0], FREQUENCY_ESCAPE);
        s.EncodeArithmeticSymbol(&m->highByteModel, FREQUENCY_ESCAPE);
    });
    VectorSource c(highEscape);
    c.UseArithmeticDecoder();
    int16_t words[2];
    EXPECT_EQ(c.DecodeArithmeticWords(words, 2), 0u);
    EXPECT_TRUE(c.HasStreamError());

    // A source without any bytes fails on the first symbol: the block call returns 0 and the index
    // call -1.
    VectorSource empty({});
    empty.UseArithmeticDecoder();
    EXPECT_EQ(empty.DecodeSymbols(out, 1), 0u);
    EXPECT_EQ(empty.DecodeArithmeticIndex(empty.GetArithmeticModels()->models[0]), -1);
}

TEST(ArithmeticCoder, WordRoundTripsWithDifferentSplitsAndRestartedCodes) {
    // Blocks as the audio coder writes them: each block its own code in its own record,
    // the models carried from block to block.
    std::mt19937 rng(21);
    std::vector<std::vector<int16_t>> blocks;
    std::vector<std::vector<uint8_t>> records;
    VectorSink sink(256);
    ASSERT_EQ(sink.UseArithmeticEncoder(), 0);
    for (int b = 0; b < 12; ++b) {
        std::vector<int16_t> v(500 + rng() % 3000);
        for (auto& x : v) {
            uint32_t r = rng() % 10;
            // Four in ten values are 0, four lie between -20 and 20 and two are any 16-bit value,
            // so zero runs, small values and escapes are mixed.
            x = r < 4 ? 0 : r < 8 ? int16_t(int(rng() % 41) - 20) : int16_t(rng());
        }
        // UseArithmeticEncoder has already begun the code of the first block, so only later blocks
        // start one.
        if (b) sink.StartArithmeticCode();
        for (size_t done = 0; done < v.size();) {
            // Pieces of 1 to 700 words cut zero runs at arbitrary places. The decoder below uses
            // pieces of 1 to 300, so its cuts fall elsewhere.
            uint32_t piece = std::min<uint32_t>(1 + rng() % 700, uint32_t(v.size() - done));
            ASSERT_EQ(sink.EncodeArithmeticWords(v.data() + done, piece), piece);
            done += piece;
        }
        ASSERT_EQ(sink.FinishArithmeticCode(), 0);
        // Taken only after the code is finished; clearing the bytes then gives the next block a
        // record of its own.
        records.push_back(sink.bytes);
        sink.bytes.clear();
        blocks.push_back(v);
    }
    KIRVODecodeContext decoder(64);
    for (size_t b = 0; b < blocks.size(); ++b) {
        EMemoryFile record;
        record.Open(records[b].data(), records[b].size());
        decoder.AttachInputFile(&record);
        decoder.DiscardBuffer();
        // Mirrors the encoder: the decoder is selected once and only the code is restarted
        // afterwards. Both sides must carry the same models into a block or the symbols would no
        // longer match.
        if (b == 0) {
            ASSERT_EQ(decoder.UseArithmeticDecoder(), 0);
        } else {
            decoder.StartArithmeticCode();
        }
        std::vector<int16_t> out(blocks[b].size());
        for (size_t done = 0; done < out.size();) {
            uint32_t piece = std::min<uint32_t>(1 + rng() % 300, uint32_t(out.size() - done));
            ASSERT_EQ(decoder.DecodeArithmeticWords(out.data() + done, piece), piece);
            done += piece;
        }
        ASSERT_EQ(out, blocks[b]) << b;
    }
    EXPECT_FALSE(decoder.HasStreamError());
}

TEST(ArithmeticCoder, ByteRoundTripsWithDifferentSplits) {
    std::mt19937 rng(31);
    for (int round = 0; round < 10; ++round) {
        std::vector<uint8_t> data(20000 + rng() % 20000);
        // Two thirds of the bytes are zeros outright. The others range over 0 and 1 in round 0 and
        // over 0 to 226 in round 9.
        for (auto& b : data) b = rng() % 3 ? 0 : static_cast<uint8_t>(rng() % (2 + round * 25));
        VectorSink sink(100);
        ASSERT_EQ(sink.UseArithmeticEncoder(), 0);
        for (size_t done = 0; done < data.size();) {
            // A piece may be 0 bytes long, so empty calls in the middle of a code are covered as
            // well and must return 0.
            uint32_t piece = std::min<uint32_t>(rng() % 2000, uint32_t(data.size() - done));
            ASSERT_EQ(sink.EncodeSymbols(data.data() + done, piece), piece);
            done += piece;
        }
        ASSERT_EQ(sink.FinishSymbols(), 0);
        // The last argument varies from 4 to 120 in steps of 4, so each round reads the stream
        // under different conditions.
        VectorSource source(sink.bytes, 52, 4 * (1 + rng() % 30));
        ASSERT_EQ(source.UseArithmeticDecoder(), 0);
        std::vector<uint8_t> out(data.size());
        for (size_t done = 0; done < out.size();) {
            uint32_t piece = std::min<uint32_t>(rng() % 3000, uint32_t(out.size() - done));
            ASSERT_EQ(source.DecodeSymbols(out.data() + done, piece), piece);
            done += piece;
        }
        ASSERT_EQ(out, data) << round;
    }
}

TEST(ArithmeticCoder, LongStreamDecodesBlockByBlock) {
    uint32_t saved = EnabledProcessorType;
    // The same data goes through the coder once with no processor features and once with MMX; the
    // generator is seeded anew in each pass.
    for (uint32_t features : {0u, PROCESSOR_TYPE_MMX}) {
        EnabledProcessorType = features;
        // Text-like data with long zero stretches, coded in one call, read back in blocks.
        std::mt19937 rng(1);
        std::vector<uint8_t> data(1 << 20);
        const char* words[] = {"skin ", "page ", "<style id=", "button", "\r\n\t", "frame "};
        for (size_t i = 0; i < data.size();) {
            if (rng() % 50 == 0) {
                size_t n = std::min<size_t>(rng() % 2000, data.size() - i);
                std::memset(data.data() + i, 0, n);
                i += n;
                continue;
            }
            // The inner condition cuts the last word off where the data ends.
            for (const char* w = words[rng() % 6]; *w && i < data.size(); ++w) data[i++] = uint8_t(*w);
        }
        EMemoryFile file;
        file.Create(0);
        KIRVOEncodeContext encoder(16384);
        encoder.AttachOutputFile(&file);
        ASSERT_EQ(encoder.UseArithmeticEncoder(), 0);
        ASSERT_EQ(encoder.EncodeSymbols(data.data(), uint32_t(data.size())), data.size());
        ASSERT_EQ(encoder.FinishSymbols(), 0);
        // Guards the compression itself: the stream must stay below 262144 bytes, a quarter of the
        // data.
        EXPECT_LT(file.GetLength(), data.size() / 4);

        EMemoryFile in;
        in.Open(file.GetData(), file.GetLength());
        KIRVODecodeContext decoder(65536);
        decoder.AttachInputFile(&in);
        ASSERT_EQ(decoder.UseArithmeticDecoder(), 0);
        std::vector<uint8_t> block(4096);
        // 1 << 20 bytes are exactly 256 blocks of 4096, so there is no shorter block at the end.
        for (size_t done = 0; done < data.size(); done += block.size()) {
            ASSERT_EQ(decoder.DecodeSymbols(block.data(), uint32_t(block.size())), block.size());
            ASSERT_EQ(std::memcmp(block.data(), data.data() + done, block.size()), 0) << done;
        }
        EXPECT_FALSE(decoder.HasStreamError());
    }
    EnabledProcessorType = saved;
}

}  // namespace
