// Recorded streams of the adaptive Huffman coders. Each case codes fixed input with one of
// the three coders (byte coder in both tree modes, single symbols, run lengths) and checks
// the size and checksum of the bytes written, and of the trees left behind, against values
// recorded once; then decodes the stream back and checks values and trees again. Any change
// in the bits written, in an update rule or in a tie-break shows up here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "codec/huffman.h"
#include "codec/kirvo_context.h"
#include "codec/tests/support/entropy_streams.h"

namespace {

// Fixed pseudo-random numbers (the same on every platform and library).
struct SplitMix {
    uint64_t state;
    uint32_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
    // Small values much more often than large ones.
    uint32_t Geometric(uint32_t limit) {
        uint32_t v = 0;
        while (v + 1 < limit && Below(8) < 5) ++v;
        return v;
    }
};

struct Checksum {
    uint64_t hash = 0xCBF29CE484222325ull;
    void Byte(uint8_t b) { hash = (hash ^ b) * 0x100000001B3ull; }
    void Word(uint32_t w) {
        for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(w >> (8 * i)));
    }
    void Bytes(const std::vector<uint8_t>& bytes) {
        Word(static_cast<uint32_t>(bytes.size()));
        for (uint8_t b : bytes) Byte(b);
    }
    // The state a tree hands to the next update: its nodes in use and its indices.
    void Tree(const AdaptiveHuffmanTree& t) {
        Word(t.firstUsedNode);
        Word(t.escapeIndex);
        for (uint32_t low = 0; low < 256; ++low) Word(t.SymbolNode(low));
        for (uint32_t i = t.firstUsedNode; i <= HUFFMAN_ROOT; ++i) {
            Word(t.nodes[i].weight);
            Word(t.nodes[i].parent);
            Word(t.nodes[i].child);
        }
    }
};

void ExpectSameTree(const AdaptiveHuffmanTree& a, const AdaptiveHuffmanTree& b) {
    Checksum ca, cb;
    ca.Tree(a);
    cb.Tree(b);
    EXPECT_EQ(ca.hash, cb.hash);
}

std::unique_ptr<AdaptiveHuffmanTree> NewTree() {
    auto tree = std::make_unique<AdaptiveHuffmanTree>();
    std::memset(static_cast<void*>(tree.get()), 0x5A, sizeof(AdaptiveHuffmanTree));
    tree->Reset();
    return tree;
}

// ---------------------------------------------------------------------------------------
// Inputs

std::vector<uint8_t> RandomBytes(uint32_t n, uint64_t seed) {
    SplitMix rng{seed};
    std::vector<uint8_t> d(n);
    for (auto& b : d) b = static_cast<uint8_t>(rng.Next());
    return d;
}

// A few values dominate: reaches the rescale of the busiest trees.
std::vector<uint8_t> SkewedBytes(uint32_t n, uint64_t seed) {
    SplitMix rng{seed};
    std::vector<uint8_t> d(n);
    for (auto& b : d) b = static_cast<uint8_t>(1 + rng.Geometric(255));
    return d;
}

// Long runs of zeros and of other values, with short noise between them.
std::vector<uint8_t> RunBytes(uint32_t n, uint64_t seed) {
    SplitMix rng{seed};
    std::vector<uint8_t> d;
    while (d.size() < n) {
        uint32_t kind = rng.Below(4);
        uint32_t length = kind == 0 ? 1 + rng.Below(70000) : kind == 1 ? 1 + rng.Below(300) : 1 + rng.Below(20);
        uint8_t value = kind == 3 ? static_cast<uint8_t>(rng.Next()) : rng.Below(3) ? 0 : 0xFF;
        for (uint32_t i = 0; i < length && d.size() < n; ++i) {
            d.push_back(kind == 2 ? static_cast<uint8_t>(rng.Geometric(16)) : value);
        }
    }
    return d;
}

// Residual-like bytes: mostly small signed values around zero, as the sound and image
// coders produce them.
std::vector<uint8_t> ResidualBytes(uint32_t n, uint64_t seed) {
    SplitMix rng{seed};
    std::vector<uint8_t> d(n);
    for (auto& b : d) {
        uint32_t m = rng.Geometric(128);
        b = static_cast<uint8_t>(rng.Below(2) ? m : -int32_t(m));
    }
    return d;
}

// ---------------------------------------------------------------------------------------
// Byte coder

struct ByteCase {
    const char* name;
    std::vector<uint8_t> (*make)(uint32_t, uint64_t);
    uint32_t size;
    uint64_t seed;
    int multiTree;
    uint32_t maxPiece;  // the encoder's and decoder's calls are split at most this long
    uint32_t codedSize;
    uint64_t codedHash;
    uint64_t treeHash;
};

void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }

// The pieces a call sequence takes, from a fixed seed.
std::vector<uint32_t> Pieces(uint32_t total, uint32_t maxPiece, uint64_t seed) {
    SplitMix rng{seed};
    std::vector<uint32_t> pieces;
    for (uint32_t done = 0; done < total;) {
        uint32_t piece = std::min(total - done, 1 + rng.Below(maxPiece));
        pieces.push_back(piece);
        done += piece;
    }
    return pieces;
}

// Trees a stream never used are hashed as the fresh trees they would be when first used.
uint64_t TreeSetHash(HuffmanTreeSet& set) {
    Checksum c;
    for (uint32_t i = 0; i < 257; ++i) c.Tree(*set.Use(i));
    return c.hash;
}

class HuffmanGoldenBytes : public ::testing::TestWithParam<ByteCase> {};

TEST_P(HuffmanGoldenBytes, StreamAndTreesMatchTheRecording) {
    const ByteCase& c = GetParam();
    std::vector<uint8_t> data = c.make(c.size, c.seed);

    VectorSink sink(4096);
    ASSERT_EQ(sink.UseHuffmanEncoder(c.multiTree), 0);
    uint32_t done = 0;
    for (uint32_t piece : Pieces(c.size, c.maxPiece, c.seed + 1)) {
        ASSERT_EQ(sink.EncodeSymbols(data.data() + done, piece), piece);
        done += piece;
    }
    ASSERT_EQ(sink.FinishSymbols(), 0);
    Checksum coded;
    coded.Bytes(sink.bytes);
    uint64_t treeHash = TreeSetHash(*sink.GetHuffmanTrees());
    EXPECT_EQ(sink.bytes.size(), c.codedSize);
    EXPECT_EQ(coded.hash, c.codedHash);
    EXPECT_EQ(treeHash, c.treeHash);

    VectorSource source(sink.bytes, 4096);
    ASSERT_EQ(source.UseHuffmanDecoder(c.multiTree), 0);
    std::vector<uint8_t> out(c.size);
    done = 0;
    for (uint32_t piece : Pieces(c.size, c.maxPiece, c.seed + 2)) {
        ASSERT_EQ(source.DecodeSymbols(out.data() + done, piece), piece);
        done += piece;
    }
    EXPECT_TRUE(out == data);
    EXPECT_EQ(TreeSetHash(*source.GetHuffmanTrees()), treeHash);
}

// A stream cut short leaves the decoder's trees as they were after the last byte produced,
// whether the bytes are asked for all at once or one at a time.
TEST(HuffmanGoldenBytes, CutStreamLeavesTheSameTreesForAnySplit) {
    for (int multiTree : {1, 0}) {
        std::vector<uint8_t> data = ResidualBytes(50000, 21);
        for (size_t i = 0; i < data.size(); i += 997) data[i] = 0;  // runs in between
        VectorSink sink(4096);
        ASSERT_EQ(sink.UseHuffmanEncoder(multiTree), 0);
        ASSERT_EQ(sink.EncodeSymbols(data.data(), static_cast<uint32_t>(data.size())), data.size());
        ASSERT_EQ(sink.FinishSymbols(), 0);
        // Cut on a word boundary: every bit before the cut is the encoder's.
        std::vector<uint8_t> cut(sink.bytes.begin(), sink.bytes.begin() + sink.bytes.size() / 8 * 4);

        VectorSource whole(cut, 4096);
        ASSERT_EQ(whole.UseHuffmanDecoder(multiTree), 0);
        std::vector<uint8_t> out(data.size());
        uint32_t got = whole.DecodeSymbols(out.data(), static_cast<uint32_t>(out.size()));
        ASSERT_LT(got, data.size());

        VectorSource single(cut, 4096);
        ASSERT_EQ(single.UseHuffmanDecoder(multiTree), 0);
        uint32_t singleGot = 0;
        uint8_t byte;
        while (single.DecodeSymbols(&byte, 1) == 1) {
            ASSERT_EQ(byte, data[singleGot]);
            ++singleGot;
        }
        EXPECT_EQ(singleGot, got);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, data.begin()));
        EXPECT_EQ(TreeSetHash(*single.GetHuffmanTrees()), TreeSetHash(*whole.GetHuffmanTrees()));
    }
}

// clang-format off
const ByteCase kByteCases[] = {
    {"random_multi",    RandomBytes,   60000,  1, 1, 70000, 64512, 0xC6AA61307219B18Bull, 0x46DDB4D21DFB16B8ull},
    {"random_single",   RandomBytes,   60000,  2, 0,  5000, 60480, 0xBF248EBDCCB92DAEull, 0xFEE719CF664CE9DFull},
    {"skewed_multi",    SkewedBytes,  200000,  3, 1, 70000, 66320, 0x037F034B52E9ECE6ull, 0x9621770A7990CBAAull},
    {"skewed_single",   SkewedBytes,  200000,  4, 0,  3000, 66124, 0x89D518DBCD827BC0ull, 0x101D8749F6B5C8DFull},
    {"runs_multi",      RunBytes,     400000,  5, 1, 90000, 16608, 0xF600031ABC0EF384ull, 0xA4DAAF606A6B20C9ull},
    {"runs_single",     RunBytes,     400000,  6, 0,   700, 20884, 0xBEC69BD0591A09BCull, 0x6DE12A4D7019582Eull},
    {"residual_multi",  ResidualBytes, 300000, 7, 1, 40000, 122520, 0x38D432F26FCC3DC3ull, 0x8DBC092D8DAE9B93ull},
    {"residual_single", ResidualBytes, 300000, 8, 0,  9000, 125520, 0x6023A6FE7BEF113Dull, 0x230C720DE8455B7Cull},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, HuffmanGoldenBytes, ::testing::ValuesIn(kByteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Single symbols and run lengths with a tree of their own, between raw bit fields

struct TreeCase {
    const char* name;
    bool lengths;   // run lengths instead of symbols 0 to 255
    int multiTree;  // counting rule: 0 freezes the tree at root weight 0x3FFF
    uint32_t count;
    uint64_t seed;
    uint32_t codedSize;
    uint64_t codedHash;
    uint64_t treeHash;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint32_t> TreeValues(const TreeCase& c) {
    SplitMix rng{c.seed};
    std::vector<uint32_t> values(c.count);
    for (uint32_t i = 0; i < c.count; ++i) {
        uint32_t phase = i * 4 / c.count;  // the distribution moves on in quarters
        uint32_t v;
        if (!c.lengths) {
            v = phase == 3 ? rng.Below(256) : (rng.Geometric(64) * (phase + 1) + phase * 7) & 0xFF;
        } else if (rng.Below(16) == 0) {
            v = 1 + rng.Next() % (phase == 0 ? 4000 : HUFFMAN_MAX_LENGTH);  // many distinct, colliding low bytes
        } else {
            v = 1 + rng.Geometric(40) + phase * 3;
        }
        values[i] = v;
    }
    return values;
}

class HuffmanGoldenTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(HuffmanGoldenTree, StreamAndTreeMatchTheRecording) {
    const TreeCase& c = GetParam();
    std::vector<uint32_t> values = TreeValues(c);

    VectorSink sink(4096);
    ASSERT_EQ(sink.UseHuffmanEncoder(c.multiTree), 0);  // sets the counting rule
    auto tree = NewTree();
    for (uint32_t i = 0; i < c.count; ++i) {
        if (c.lengths) {
            ASSERT_EQ(sink.EncodeHuffmanLength(tree.get(), values[i]), 0);
        } else {
            ASSERT_EQ(sink.EncodeHuffmanSymbol(tree.get(), values[i]), 0);
        }
        if (i % 97 == 0) {
            ASSERT_EQ(sink.WriteBits(i << 19, 13), 0);
        }
    }
    ASSERT_EQ(sink.FlushBits(), 0);
    Checksum coded, state;
    coded.Bytes(sink.bytes);
    state.Tree(*tree);
    EXPECT_EQ(sink.bytes.size(), c.codedSize);
    EXPECT_EQ(coded.hash, c.codedHash);
    EXPECT_EQ(state.hash, c.treeHash);

    VectorSource source(sink.bytes, 4096);
    ASSERT_EQ(source.UseHuffmanDecoder(c.multiTree), 0);
    auto mirror = NewTree();
    for (uint32_t i = 0; i < c.count; ++i) {
        uint32_t v = c.lengths ? source.DecodeHuffmanLength(mirror.get()) : source.DecodeHuffmanSymbol(mirror.get());
        ASSERT_EQ(v, values[i]) << i;
        if (i % 97 == 0) {
            ASSERT_EQ(source.ReadBits(13), i & 0x1FFF);
        }
    }
    ExpectSameTree(*mirror, *tree);
}

// clang-format off
const TreeCase kTreeCases[] = {
    {"symbols_multi",  false, 1, 120000, 11, 70256, 0x1545F6B79660CDACull, 0x4134DD864CF06183ull},
    {"symbols_single", false, 0, 120000, 12, 135316, 0x0EEC77B66AD6E6D2ull, 0x48012E956F63E6A5ull},
    {"lengths_multi",  true,  1, 120000, 13, 96100, 0x94AB76AD8430DF26ull, 0xC27DAC341DEF5541ull},
    {"lengths_single", true,  0, 120000, 14, 129920, 0x769945705D2168BAull, 0x496B4194D51527EFull},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, HuffmanGoldenTree, ::testing::ValuesIn(kTreeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
