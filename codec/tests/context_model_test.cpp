// Context-model coder: round trips over real text, random and repetitive data, the state
// rules that fix the stream format, and damaged streams.
#include "codec/context_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "codec/kirvo_context.h"
#include "codec/tests/support/entropy_streams.h"
#include "codec/tests/support/source_text.h"

namespace {

// Opens the model state to the tests. The pointer does not own the state, so it is asked for again
// after a new selection instead of being kept.
class ModelSink : public VectorSink {
  public:
    explicit ModelSink(uint32_t bufferSize = 16384) : VectorSink(bufferSize) {}
    ContextModelState* State() { return contextModel.get(); }
};

// The default piece, the largest uint32_t, puts no limit on how much the source hands over at a
// time.
class ModelSource : public VectorSource {
  public:
    explicit ModelSource(std::vector<uint8_t> data, uint32_t piece = UINT32_MAX)
        : VectorSource(std::move(data), 65536, piece) {}
    ContextModelState* State() { return contextModel.get(); }
};

// Uses EXPECT because the ASSERT macros need a function that returns void. FinishSymbols has to
// run before the bytes are taken, as it writes the end of the code.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& plain, uint32_t options, uint32_t piece = 16384) {
    ModelSink sink;
    EXPECT_EQ(sink.UseContextModelEncoder(options), 0);
    for (size_t i = 0; i < plain.size(); i += piece) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, plain.size() - i));
        EXPECT_EQ(sink.EncodeSymbols(plain.data() + i, n), n);
    }
    EXPECT_EQ(sink.FinishSymbols(), 0);
    return sink.bytes;
}

// Takes no options, since the decoder is not told which searches the encoder made. A short count
// ends the loop and the result is cut to what was produced, so a failure shows up as a difference
// in length.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& coded, size_t length, uint32_t piece = 16384) {
    ModelSource source(coded);
    EXPECT_EQ(source.UseContextModelDecoder(), 0);
    std::vector<uint8_t> out(length);
    size_t done = 0;
    while (done < length) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, length - done));
        uint32_t got = source.DecodeSymbols(out.data() + done, n);
        done += got;
        if (got < n) break;
    }
    out.resize(done);
    return out;
}

// This system's own sources: real text with real repetitions.
std::vector<uint8_t> SourceText() {
    return CodecSourceText({"context_model.cpp", "kirvo_archive.cpp", "arithmetic.cpp", "kvc_file.cpp"});
}

// 64-bit FNV-1a of a coded stream: the fixtures below pin every byte the encoder writes.
uint64_t Fingerprint(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    // Each byte is mixed in before the multiplication, which wraps modulo 2^64, so the order of
    // the bytes counts as well as their values.
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    // The standard fixes the sequence of mt19937, so a seed gives the same bytes on every
    // platform.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

TEST(ContextModel, RoundTripsRealRandomAndRepetitiveData) {
    std::vector<uint8_t> text = SourceText();
    // Guards the 4,000 bytes taken from the text below and shows that the sources were found.
    ASSERT_GT(text.size(), 20000u);
    // Joins 5,000 random bytes, 3,000 zeros, 4,000 of text, 2,000 of a three-byte cycle and 600 of
    // 0xFF, so the model meets abrupt changes within one stream.
    std::vector<uint8_t> mixed = RandomBytes(5000, 1);
    mixed.insert(mixed.end(), 3000, 0);
    mixed.insert(mixed.end(), text.begin(), text.begin() + 4000);
    for (int i = 0; i < 2000; ++i) mixed.push_back(static_cast<uint8_t>("abc"[i % 3]));
    mixed.insert(mixed.end(), 600, 0xFF);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    } cases[] = {
        {"text", text}, {"random", RandomBytes(70000, 2)}, {"mixed", mixed}, {"zeros", std::vector<uint8_t>(100000)}};
    for (const Case& c : cases) {
        for (uint32_t options :
             {0u, CONTEXT_MODEL_SEARCH_MATCHES, CONTEXT_MODEL_SEARCH_MATCHES | CONTEXT_MODEL_SEARCH_RUNS}) {
            SCOPED_TRACE(testing::Message() << c.name << " options " << options);
            std::vector<uint8_t> coded = Encode(c.data, options);
            EXPECT_EQ(Decode(coded, c.data.size()), c.data);
            if (c.name == std::string("text") && options) {
                // The threefold saving is asked only of text coded with a search; random bytes
                // have no repetitions to save on.
                EXPECT_LT(coded.size() * 3, c.data.size());
            }
        }
    }
    // The split of the calls changes neither side's result.
    std::vector<uint8_t> coded = Encode(mixed, CONTEXT_MODEL_SEARCH_MATCHES, 777);
    // Reading one byte per call makes a copy wait over many calls, and the encoder's pieces of 777
    // do not line up with those of the decoder.
    EXPECT_EQ(Decode(coded, mixed.size(), 1), mixed);
}

TEST(ContextModel, EmptyEntryIsTheFinishedCodeAlone) {
    std::vector<uint8_t> coded = Encode({}, CONTEXT_MODEL_SEARCH_MATCHES);
    // No symbol was coded, so these four bytes come from FinishSymbols alone.
    EXPECT_EQ(coded, std::vector<uint8_t>(4, 0));
}

TEST(ContextModel, LeadingZerosBeginWithACopyOfIndexOne) {
    std::vector<uint8_t> zeros(300, 0);
    std::vector<uint8_t> coded = Encode(zeros, CONTEXT_MODEL_SEARCH_MATCHES);
    ModelSource source(coded);
    ASSERT_EQ(source.UseContextModelDecoder(), 0);
    // Starts at 1 so that the zero is known to come from the decoder.
    uint8_t b = 1;
    ASSERT_EQ(source.DecodeSymbols(&b, 1), 1u);
    EXPECT_EQ(b, 0);
    ContextModelState* s = source.State();
    // One byte of the copy is out, 254 wait; index 1 and length 255 were counted.
    EXPECT_EQ(s->pendingCopy, 254u);
    EXPECT_EQ(s->copyIndexModel.entries[s->copyIndexModel.FindEntry(1)].count, 2);
    EXPECT_EQ(s->matchLengthModel.entries[s->matchLengthModel.FindEntry(255)].count, 2);
    EXPECT_EQ(s->poolUsed, 0u);  // copies never grow the tree
}

TEST(ContextModel, FirstLiteralCreatesAModelHoldingOnlyTheEscape) {
    ModelSink sink;
    ASSERT_EQ(sink.UseContextModelEncoder(CONTEXT_MODEL_SEARCH_MATCHES), 0);
    const uint8_t a = 'A';
    ASSERT_EQ(sink.EncodeSymbols(&a, 1), 1u);
    ContextModelState* s = sink.State();
    ASSERT_EQ(s->poolUsed, 1u);
    // Links are chosen by the byte value halved: 'A' is 65 and uses link 32, which '@' (64)
    // shares. Index 0 is the first model taken from the pool.
    EXPECT_EQ(s->root.links['A' >> 1].index, 0);
    EXPECT_EQ(s->root.links['A' >> 1].count, 1);
    // A reference, not a copy, so the checks after the second literal see the model as it then
    // stands.
    const FrequencyModel& m = s->pool[0];
    ASSERT_EQ(m.entryCount, 1u);
    EXPECT_EQ(m.entries[0].symbol, FREQUENCY_ESCAPE);
    EXPECT_EQ(m.total, 1u);
    // The next literal in that context escapes there and joins the model.
    ASSERT_EQ(sink.EncodeSymbols(&a, 1), 1u);
    EXPECT_GE(m.FindEntry('A'), 0);
    EXPECT_EQ(m.entries[m.FindEntry(FREQUENCY_ESCAPE)].count, 2);
}

TEST(ContextModel, PoolStopsGrowingAtItsLimit) {
    // Enough random bytes to use up the pool. Coding goes on after that, and the round trip holds
    // only if the decoder stops growing its tree at the same symbol.
    std::vector<uint8_t> data = RandomBytes(400000, 3);
    ModelSink sink;
    ASSERT_EQ(sink.UseContextModelEncoder(CONTEXT_MODEL_SEARCH_MATCHES), 0);
    ASSERT_EQ(sink.EncodeSymbols(data.data(), static_cast<uint32_t>(data.size())), data.size());
    EXPECT_EQ(sink.State()->poolUsed, CONTEXT_MODEL_POOL_SIZE);
    ASSERT_EQ(sink.FinishSymbols(), 0);
    EXPECT_EQ(Decode(sink.bytes, data.size()), data);
    // A new selection starts from an empty tree.
    ASSERT_EQ(sink.UseContextModelEncoder(0), 0);
    EXPECT_EQ(sink.State()->poolUsed, 0u);
}

TEST(ContextModel, AskingForMoreThanWasCodedEndsWithTheCountProduced) {
    std::vector<uint8_t> data = SourceText();
    data.resize(5000);
    std::vector<uint8_t> coded = Encode(data, CONTEXT_MODEL_SEARCH_MATCHES);
    ModelSource source(coded);
    ASSERT_EQ(source.UseContextModelDecoder(), 0);
    std::vector<uint8_t> out(20000);
    uint32_t got = source.DecodeSymbols(out.data(), 20000);
    // The decoder is not told where the entry ends, so it may read further symbols out of the last
    // code bytes before the source runs dry. A caller has to know the length and ask for no more.
    EXPECT_GE(got, 5000u);
    EXPECT_LT(got, 20000u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    EXPECT_EQ(source.DecodeSymbols(out.data(), 10), 0u);
}

TEST(ContextModel, DamagedStreamsStopCleanly) {
    std::vector<uint8_t> data = SourceText();
    data.resize(30000);
    std::vector<uint8_t> coded = Encode(data, CONTEXT_MODEL_SEARCH_MATCHES | CONTEXT_MODEL_SEARCH_RUNS);
    std::mt19937 rng(7);
    // The spare 1,000 bytes leave room for a damaged stream that decodes to more than the
    // original.
    std::vector<uint8_t> out(data.size() + 1000);
    for (int round = 0; round < 200; ++round) {
        // The first hundred rounds change one to four places in a good stream, by XOR with a
        // nonzero value; the rest decode plain random bytes.
        std::vector<uint8_t> damaged = round < 100 ? coded : RandomBytes(2000, round);
        if (round < 100) {
            for (int k = 0; k < 1 + round % 4; ++k)
                damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        }
        // The piece size grows from 1 to 200 with the rounds, so the input also breaks off at
        // different places.
        ModelSource source(damaged, 1 + round % 5000);
        ASSERT_EQ(source.UseContextModelDecoder(), 0);
        uint32_t got = source.DecodeSymbols(out.data(), static_cast<uint32_t>(out.size()));
        // Only the bound is checked, because damage may still decode to some bytes and need not be
        // noticed.
        EXPECT_LE(got, out.size());
    }
}

TEST(ContextModel, EscapeToAByteTheModelHoldsIsADamagedStream) {
    ModelSink sink;
    // Options 0 make no search, so both bytes are coded as literals and enter the models.
    ASSERT_EQ(sink.UseContextModelEncoder(0), 0);
    ASSERT_EQ(sink.EncodeSymbols("AA", 2), 2u);
    // The context of "AA" now holds 'A'; no encoder escapes for it there.
    ContextModelState* s = sink.State();
    uint32_t depth;
    FrequencyModel* m = s->Lookup(&depth);
    ASSERT_NE(m, &s->root);
    ASSERT_GE(m->FindEntry('A'), 0);
    // Coded by hand: an escape in the context, then 'A' from the root. A decoder adds a byte to
    // the model after an escape, and this model already holds it.
    ASSERT_EQ(sink.EncodeArithmeticSymbol(m, FREQUENCY_ESCAPE), 0);
    ASSERT_EQ(sink.EncodeArithmeticSymbol(&s->root, 'A'), 0);
    ASSERT_EQ(sink.FinishSymbols(), 0);

    ModelSource source(sink.bytes);
    ASSERT_EQ(source.UseContextModelDecoder(), 0);
    uint8_t out[8];
    // The two good bytes before the bad escape are still delivered and counted; after that the
    // error stays and later calls give nothing.
    EXPECT_EQ(source.DecodeSymbols(out, 8), 2u);
    EXPECT_TRUE(source.HasStreamError());
    EXPECT_EQ(source.DecodeSymbols(out, 8), 0u);
}

TEST(ContextModel, RefusingSinkShowsInTheCounts) {
    std::vector<uint8_t> data = RandomBytes(50000, 4);
    VectorSink sink(64, 1000);
    ASSERT_EQ(sink.UseContextModelEncoder(CONTEXT_MODEL_SEARCH_MATCHES), 0);
    EXPECT_LT(sink.EncodeSymbols(data.data(), static_cast<uint32_t>(data.size())), data.size());
    // Finishing returns 1 here, against 0 on success, so a writer that looks only at the end still
    // learns of the refusal.
    EXPECT_EQ(sink.FinishSymbols(), 1);
}


// The stored format is fixed by the encoder's choices (a search at every step, literals one at
// a time, no cap on the comparisons but the 255 occurrences), so the exact streams are pinned.
// Written in 16384-byte pieces, as the archive writes, 100,000 zero bytes code to 256 bytes.
TEST(ContextModel, EncoderWritesTheExactStreams) {
    std::string text;
    // The number i * 7 % 23 goes 0, 7, 14, 21, 5 and repeats after 23 lines, so later lines have
    // exact matches further back.
    for (int i = 0; i < 60; ++i)
        text += "The skin archive keeps each entry's length; line " + std::to_string(i * 7 % 23) + " of the text.\n";
    std::string xml = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<skin>\n <resource>\n";
    for (int i = 0; i < 40; ++i)
        xml += "  <image id=\"img" + std::to_string(i) + "\" src=\"img" + std::to_string(i) + ".veq\"/>\n";
    xml += " </resource>\n</skin>\n";
    struct Case {
        const char* name;
        std::vector<uint8_t> plain;
        size_t size;
        uint64_t fingerprint;
    } cases[] = {
        {"zeros", std::vector<uint8_t>(100000, 0), 256, 0x9c08171d305d0525ull},
        {"text", Bytes(text), 168, 0x60c7ae09a61faaa8ull},
        {"xml", Bytes(xml), 324, 0x5e661ce4b038594eull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The default piece belongs to the pinned result: 100,000 zeros go in as six calls of
        // 16,384 bytes and one of 1,696.
        const std::vector<uint8_t> coded = Encode(c.plain, CONTEXT_MODEL_SEARCH_MATCHES);
        EXPECT_EQ(coded.size(), c.size);
        EXPECT_EQ(Fingerprint(coded), c.fingerprint);
        // Decoding as well keeps new fixture values from being taken over from an encoder whose
        // output cannot be read back.
        EXPECT_EQ(Decode(coded, c.plain.size()), c.plain);
    }
}

}  // namespace
