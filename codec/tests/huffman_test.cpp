/*
 * Exercises the adaptive Huffman coder from two sides: single trees changed symbol by symbol, and
 * whole byte streams written to a VectorSink and read back through a VectorSource. No code table
 * is handed to the decoder; it grows its own tree from the symbols it has decoded, so some tests
 * end by comparing the two trees byte for byte. NewTree gives both sides the same starting state,
 * and ExpectWellFormed checks the shape between steps. A sink has to be finished or flushed before
 * its bytes are read.
 */
#include "codec/huffman.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "codec/kirvo_context.h"
#include "codec/tests/support/entropy_streams.h"

namespace {

// The shape every update must keep: nodes in use in ascending order of weight, adjacent
// children whose weights add up to their parent's, and index entries that find the leaves.
void ExpectWellFormed(const AdaptiveHuffmanTree& t, bool byteValues) {
    // Nodes are taken from the root downwards in pairs of siblings, so the first one in use has an
    // even index. When it is the root itself the tree is still empty and there is nothing more to
    // check.
    uint32_t f = t.firstUsedNode;
    ASSERT_EQ(f % 2, 0u);
    if (f == HUFFMAN_ROOT) return;
    ASSERT_EQ(t.nodes[HUFFMAN_ROOT].parent, HUFFMAN_NONE);
    for (uint32_t i = f; i < HUFFMAN_ROOT; ++i) ASSERT_LE(t.nodes[i].weight, t.nodes[i + 1].weight) << i;
    for (uint32_t i = f; i <= HUFFMAN_ROOT; ++i) {
        uint32_t c = t.nodes[i].child;
        if (c == HUFFMAN_ESCAPE) {
            ASSERT_EQ(t.escapeIndex, i);
        } else if (c & HUFFMAN_LEAF) {
            // The lookup by symbol is checked for trees of byte values alone. Run-length trees
            // hold far larger numbers, such as 100000 below, and their callers pass false.
            if (byteValues) {
                ASSERT_EQ(t.SymbolNode(c), i);
            }
        } else {
            ASSERT_GE(c, f);
            // Both children lie below their parent, so following child links from the root goes
            // steadily down and cannot loop.
            ASSERT_LT(c + 1, i);
            ASSERT_EQ(t.nodes[c].parent, i);
            ASSERT_EQ(t.nodes[c + 1].parent, i);
            ASSERT_EQ(t.nodes[i].weight, t.nodes[c].weight + t.nodes[c + 1].weight) << i;
        }
    }
}

// The memory is zeroed before Reset so that anything Reset leaves untouched, padding included, is
// equal in two new trees. The memcmp checks between an encoder's and a decoder's tree rest on
// this.
std::unique_ptr<AdaptiveHuffmanTree> NewTree() {
    auto tree = std::make_unique<AdaptiveHuffmanTree>();
    std::memset(static_cast<void*>(tree.get()), 0, sizeof(AdaptiveHuffmanTree));
    tree->Reset();
    return tree;
}

// Codes the data in a single call and returns the finished stream. The checks are EXPECT because
// ASSERT can be used only in functions that return void.
std::vector<uint8_t> HuffmanBytes(const std::vector<uint8_t>& data, int multiTree) {
    VectorSink sink;
    EXPECT_EQ(sink.UseHuffmanEncoder(multiTree), 0);
    EXPECT_EQ(sink.EncodeSymbols(data.data(), static_cast<uint32_t>(data.size())), data.size());
    EXPECT_EQ(sink.FinishSymbols(), 0);
    return sink.bytes;
}

TEST(AdaptiveHuffman, WorkedExamplesGiveTheirBits) {
    // 5, 5, 5: tree 0 empty (8 bits), tree 5 empty (8 bits), then 5 in tree 5 is the first
    // child of the root (code 0).
    EXPECT_EQ(HuffmanBytes({5, 5, 5}, 1), BitsToWords("00000101 00000101 0"));
    // 0, 0, 0, 7: 0 as 8 bits, the run 3 as a gamma code, then in tree 0 the escape (the
    // second child, code 1) and 7 as 8 bits.
    std::vector<uint8_t> bytes = HuffmanBytes({0, 0, 0, 7}, 1);
    EXPECT_EQ(bytes, BitsToWords("00000000 110 1 00000111"));
    // The stream is decoded in two calls split at different places. After 1 or 2 symbols the split
    // falls inside the run of three zeros, so the rest of the run must carry over to the second
    // call; with 4 the second call asks for nothing and must return 0.
    for (uint32_t first : {4u, 1u, 2u, 3u}) {
        VectorSource source(bytes);
        ASSERT_EQ(source.UseHuffmanDecoder(1), 0);
        // Filled with 9, a value not in the data, so that a byte the decoder skips shows up in the
        // comparison.
        uint8_t out[4] = {9, 9, 9, 9};
        ASSERT_EQ(source.DecodeSymbols(out, first), first);
        ASSERT_EQ(source.DecodeSymbols(out + first, 4 - first), 4 - first);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0, 0, 0, 7})) << first;
    }
}

TEST(AdaptiveHuffman, InsertionAndCountingKeepTheTreeOrdered) {
    auto tree = NewTree();
    std::mt19937 rng(5);
    for (int i = 0; i < 20000; ++i) {
        // The smaller of two draws is at most 63 and leans towards low values, so the leaves get
        // uneven weights and nodes have to change places.
        uint32_t v = std::min<uint32_t>(rng() % 64, rng() % 256);
        if (tree->SymbolNode(v) == HUFFMAN_NONE) {
            tree->InsertSymbol(v);
        } else {
            tree->CountSymbol(tree->SymbolNode(v));
        }
        if (i % 997 == 0) ExpectWellFormed(*tree, true);
    }
    ExpectWellFormed(*tree, true);
}

TEST(AdaptiveHuffman, RootWeight0x4000HalvesTheLeavesInMultiTreeMode) {
    VectorSink sink(4096);
    sink.UseHuffmanEncoder(1);
    auto tree = NewTree();
    std::vector<uint32_t> values;
    std::mt19937 rng(9);
    // Stops one short of the rescale weight, so that the next symbol is exactly the one that
    // triggers the halving.
    while (tree->nodes[HUFFMAN_ROOT].weight < HUFFMAN_RESCALE_WEIGHT - 1) {
        uint32_t v = rng() % 7 * (rng() % 5);
        ASSERT_EQ(sink.EncodeHuffmanSymbol(tree.get(), v), 0);
        values.push_back(v);
    }
    ASSERT_EQ(tree->nodes[HUFFMAN_ROOT].weight, HUFFMAN_RESCALE_WEIGHT - 1);
    std::map<uint32_t, uint32_t> before;
    for (uint32_t i = tree->firstUsedNode; i < HUFFMAN_ROOT; ++i) {
        if (tree->nodes[i].child & HUFFMAN_LEAF) before[tree->nodes[i].child] = tree->nodes[i].weight;
    }
    uint32_t v = values.back();
    // The last value coded is already in the tree, so coding it again adds one to its leaf before
    // the halving. The expected weight is counted up here to match.
    ++before[HUFFMAN_LEAF | v];
    ASSERT_EQ(sink.EncodeHuffmanSymbol(tree.get(), v), 0);  // root reaches 0x4000: rescale
    values.push_back(v);
    ExpectWellFormed(*tree, true);
    uint32_t sum = 0;
    for (uint32_t i = tree->firstUsedNode; i < HUFFMAN_ROOT; ++i) {
        uint32_t c = tree->nodes[i].child;
        if (!(c & HUFFMAN_LEAF)) continue;
        // Halving rounds up: a weight of 5 becomes 3 and a weight of 1 stays 1, so no leaf in use
        // drops to zero.
        EXPECT_EQ(tree->nodes[i].weight, (before[c] + 1) / 2);
        sum += tree->nodes[i].weight;
    }
    // The root is the sum of the rounded leaves, which can be more than half of its old weight.
    EXPECT_EQ(tree->nodes[HUFFMAN_ROOT].weight, sum);
    for (int i = 0; i < 3000; ++i) {
        // Values now run from 0 to 10. A 7 is no product of 0 to 6 and 0 to 4, so the first loop
        // cannot have coded it and it has to be inserted into the rebuilt tree.
        values.push_back(rng() % 11);
        ASSERT_EQ(sink.EncodeHuffmanSymbol(tree.get(), values.back()), 0);
    }
    sink.FlushBits();

    // The decoder follows the rebuilt tree.
    VectorSource source(sink.bytes);
    source.UseHuffmanDecoder(1);
    auto mirror = NewTree();
    for (uint32_t expected : values) ASSERT_EQ(source.DecodeHuffmanSymbol(mirror.get()), expected);
    // Equal bytes mean that the decoder rescaled at the same symbol and rebuilt its nodes in the
    // same order as the encoder.
    EXPECT_EQ(std::memcmp(mirror.get(), tree.get(), sizeof(AdaptiveHuffmanTree)), 0);
}

TEST(AdaptiveHuffman, SingleTreeStopsAdaptingAtRootWeight0x3FFF) {
    VectorSink sink(4096);
    sink.UseHuffmanEncoder(0);
    auto tree = NewTree();
    std::mt19937 rng(2);
    // All six values are inserted first, so the random draws that follow only count existing
    // leaves.
    for (uint32_t v = 0; v < 6; ++v) sink.EncodeHuffmanSymbol(tree.get(), v);
    while (tree->nodes[HUFFMAN_ROOT].weight < HUFFMAN_FROZEN_WEIGHT) sink.EncodeHuffmanSymbol(tree.get(), rng() % 6);
    auto frozen = std::make_unique<AdaptiveHuffmanTree>(*tree);
    for (int i = 0; i < 500; ++i) sink.EncodeHuffmanSymbol(tree.get(), rng() % 6);
    // 500 more known symbols leave the tree as it was, down to the byte: at this weight counting
    // has stopped.
    EXPECT_EQ(std::memcmp(frozen.get(), tree.get(), sizeof(AdaptiveHuffmanTree)), 0);
    sink.EncodeHuffmanSymbol(tree.get(), 200);  // a new value is still inserted
    EXPECT_NE(tree->SymbolNode(200), HUFFMAN_NONE);
    ExpectWellFormed(*tree, true);
}

TEST(AdaptiveHuffman, RunLengthTreeBeyond256LengthsOverwritesTheLightestLeaf) {
    VectorSink sink(4096);
    sink.UseHuffmanEncoder(1);
    auto tree = NewTree();
    std::vector<uint32_t> lengths;
    for (uint32_t v = 1; v <= 256; ++v) lengths.push_back(v * 37);  // low bytes collide
    for (uint32_t v : lengths) ASSERT_EQ(sink.EncodeHuffmanLength(tree.get(), v), 0);
    // 257 leaves need 256 inner nodes, 513 in all, which brings the first used node down to index
    // 0.
    ASSERT_EQ(tree->firstUsedNode, 0u);  // 256 lengths and the escape fill the tree
    ExpectWellFormed(*tree, false);
    uint32_t escape = tree->escapeIndex;
    // Weights ascend with the index, so node 0 is the lightest. If it holds the escape, its
    // sibling is replaced instead, because without the escape no new length could be announced.
    uint32_t target = tree->nodes[0].child == HUFFMAN_ESCAPE ? 1 : 0;
    ASSERT_EQ(sink.EncodeHuffmanLength(tree.get(), 100000), 0);
    EXPECT_EQ(tree->escapeIndex, escape);
    EXPECT_EQ(tree->nodes[target].child, HUFFMAN_LEAF | 100000);
    lengths.push_back(100000);
    // 5 is not a multiple of 37, so it is new and forces another replacement in the full tree. The
    // decoder has to make the same replacements to stay in step.
    for (uint32_t v : {100000u, 37u * 3, 5u, 100000u}) {
        ASSERT_EQ(sink.EncodeHuffmanLength(tree.get(), v), 0);
        lengths.push_back(v);
    }
    sink.FlushBits();

    VectorSource source(sink.bytes);
    source.UseHuffmanDecoder(1);
    auto mirror = NewTree();
    for (uint32_t expected : lengths) ASSERT_EQ(source.DecodeHuffmanLength(mirror.get()), expected);
    EXPECT_EQ(std::memcmp(mirror.get(), tree.get(), sizeof(AdaptiveHuffmanTree)), 0);
    EXPECT_EQ(sink.EncodeHuffmanLength(tree.get(), 0), 1);
    // This is the number the decoder returns at the end of the data, so it cannot also be a
    // length.
    EXPECT_EQ(sink.EncodeHuffmanLength(tree.get(), 0x7FFFFFFF), 1);
}

TEST(AdaptiveHuffman, EndOfDataGives0x7FFFFFFFAndAShortCount) {
    VectorSource empty({});
    auto tree = NewTree();
    EXPECT_EQ(empty.DecodeHuffmanSymbol(tree.get()), HUFFMAN_END_OF_DATA);
    EXPECT_EQ(empty.DecodeHuffmanLength(tree.get()), HUFFMAN_END_OF_DATA);

    std::vector<uint8_t> data(400);
    // Since 7 is odd, the first 256 bytes are all different, and most of the stream is made of
    // escapes and new values.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> bytes = HuffmanBytes(data, 1);
    // Keeps about half the stream, rounded down to whole 4-byte words: 420 bytes would become 208.
    bytes.resize(bytes.size() / 8 * 4);  // cut on a word boundary
    VectorSource source(bytes);
    source.UseHuffmanDecoder(1);
    std::vector<uint8_t> out(400);
    uint32_t got = source.DecodeSymbols(out.data(), 400);
    EXPECT_LT(got, 400u);
    EXPECT_TRUE(source.IsEndOfData());
    // What was decoded before the end must be a true prefix, with no symbol made up from a code
    // that was cut off.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + got),
              std::vector<uint8_t>(data.begin(), data.begin() + got));
}

// Random round trips of the byte coder in both modes, with bit fields and single symbols
// of an own tree mixed in, the encoder and the decoder splitting their calls differently.
TEST(AdaptiveHuffman, RandomRoundTripsWithDifferentSplits) {
    std::mt19937 rng(13);
    for (int multiTree : {1, 0}) {
        for (int round = 0; round < 6; ++round) {
            std::vector<uint8_t> data(30000 + rng() % 5000);
            uint32_t kind = round % 3;
            for (size_t i = 0; i < data.size(); ++i) {
                uint32_t r = rng();
                // Three kinds of data: evenly spread bytes, mostly zeros for long runs (two draws
                // in three, the rest 0 to 15), and the few letters of one word.
                data[i] = kind == 0   ? static_cast<uint8_t>(r)
                          : kind == 1 ? (r % 3 ? 0 : r >> 8 & 15)
                                      : "entropy"[r % 7];
            }
            VectorSink sink(128);
            sink.UseHuffmanEncoder(multiTree);
            auto own = NewTree();
            std::vector<uint32_t> pieces;
            for (size_t done = 0; done < data.size();) {
                uint32_t piece = std::min<uint32_t>(1 + rng() % 3000, static_cast<uint32_t>(data.size() - done));
                ASSERT_EQ(sink.EncodeSymbols(data.data() + done, piece), piece);
                ASSERT_EQ(sink.EncodeHuffmanSymbol(own.get(), piece & 0xFF), 0);
                // WriteBits takes its field from the top of the 32-bit word, hence the shift by
                // 20, while ReadBits returns it at the bottom. A piece is at most 3000, so it fits
                // 12 bits.
                ASSERT_EQ(sink.WriteBits(piece << 20, 12), 0);
                pieces.push_back(piece);
                done += piece;
            }
            ASSERT_EQ(sink.FinishSymbols(), 0);

            VectorSource source(sink.bytes, 256);
            source.UseHuffmanDecoder(multiTree);
            auto mirror = NewTree();
            std::vector<uint8_t> out(data.size());
            size_t done = 0;
            for (uint32_t piece : pieces) {
                // The decoder takes the same run in two calls of its own.
                uint32_t first = rng() % (piece + 1);
                // The split can be 0 or the whole piece, which makes one of the two calls empty.
                // An empty call must not consume bits, or the symbol and bit field after it would
                // be misread.
                ASSERT_EQ(source.DecodeSymbols(out.data() + done, first), first);
                ASSERT_EQ(source.DecodeSymbols(out.data() + done + first, piece - first), piece - first);
                ASSERT_EQ(source.DecodeHuffmanSymbol(mirror.get()), piece & 0xFF);
                ASSERT_EQ(source.ReadBits(12), piece & 0xFFF);
                done += piece;
            }
            EXPECT_EQ(out, data);
            ExpectWellFormed(*source.GetHuffmanTrees()->Use(0), true);
            ExpectWellFormed(*source.GetHuffmanTrees()->Use(HUFFMAN_RUN_LENGTH_TREE), false);
        }
    }
}

}  // namespace
