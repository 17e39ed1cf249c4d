#pragma once
// Adaptive Huffman trees. A tree starts empty, learns each new value through an escape
// leaf, keeps its nodes in ascending order of weight (the root, node 512, heaviest) so
// that frequent values get short codes, and halves its weights when they grow large.
// Encoder and decoder run the same updates, so the layout, the update order and every
// tie-break here are part of the stream format.
#include <cstdint>

#include "codec/stale_set.h"

constexpr uint32_t HUFFMAN_NODE_COUNT = 513;
constexpr uint32_t HUFFMAN_ROOT = 512;
// "No node": the parent of the root, unused index entries, the child of an empty root.
constexpr uint32_t HUFFMAN_NONE = 0x8000;
// Child-or-code word of a leaf: the value with bit 31 set; the escape leaf is all ones.
constexpr uint32_t HUFFMAN_LEAF = 0x80000000;
constexpr uint32_t HUFFMAN_ESCAPE = 0xFFFFFFFF;
// The largest run length a length tree codes (all ones would be the escape).
constexpr uint32_t HUFFMAN_MAX_LENGTH = 0x7FFFFFFE;
// Root weight at which a tree is rescaled, and at which a single-tree coder stops counting.
constexpr uint32_t HUFFMAN_RESCALE_WEIGHT = 0x4000;
constexpr uint32_t HUFFMAN_FROZEN_WEIGHT = 0x3FFF;
// Entries of a tree's hints to the highest node of a weight (weights share them modulo this).
constexpr uint32_t HUFFMAN_LEADER_HINTS = 32;
// Pointer 256 of a tree set is the run-length tree.
constexpr uint32_t HUFFMAN_RUN_LENGTH_TREE = 256;

struct AdaptiveHuffmanNode {
    uint16_t weight;
    uint16_t parent;
    // Inner node: index of its first child (the second is at index + 1). Leaf: value | HUFFMAN_LEAF.
    uint32_t child;
};

struct AdaptiveHuffmanTree {
    AdaptiveHuffmanNode nodes[HUFFMAN_NODE_COUNT];
    uint32_t escapeIndex;
    // Lowest node in use; nodes in use run from here to the root.
    uint32_t firstUsedNode;

    void Reset();
    // Node of a value by its low 8 bits (HUFFMAN_NONE for none); for length trees, whose
    // values may exceed 255, only a hint.
    uint32_t SymbolNode(uint32_t value) const {
        uint32_t low = value & 0xFF;
        return (symbolSet[low >> 6] >> (low & 63)) & 1 ? symbolIndex[low] : HUFFMAN_NONE;
    }
    // Adds one occurrence to a leaf and restores the order; rescales at root weight 0x4000.
    void CountSymbol(uint32_t node);
    // Adds a leaf of weight 1 (a full tree gives its lightest leaf other than the escape
    // the new value instead).
    void InsertSymbol(uint32_t value);
    // Halves the leaf weights (rounding up) and rebuilds the tree.
    void RescaleWeights();
    // Restores the order above a node whose weight grew by one without counting it.
    void RestoreOrder(uint32_t node);
    // The leaf holding a run length, or HUFFMAN_NONE.
    uint32_t FindLength(uint32_t value) const;

  private:
    // The index by low 8 bits. An entry counts only while its bit in symbolSet is set: a
    // reset clears the 32 bytes of bits instead of the 1 KB of entries, and an entry is
    // written (and its bit set) when a value with those low bits first enters the tree.
    // Once set, an entry is only ever moved to another node, never cleared. The bits and the
    // hints follow the root, so that a reset writes few lines.
    uint64_t symbolSet[4];
    // Where the nodes of a weight (by its low bits) ended when an update last left them: a
    // node that grows moves to the highest node of its old weight, and usually the hint
    // still names it. Any value is safe: a hint is checked before it is used.
    uint16_t leaderHints[HUFFMAN_LEADER_HINTS];
    uint32_t symbolIndex[256];

    void Relink(uint32_t position);
    void SetSymbolNode(uint32_t value, uint32_t node);
    void Reorder(uint32_t node, uint32_t weight);
};
static_assert(sizeof(AdaptiveHuffmanTree) == 5232, "tree record layout");

// The trees of the byte coder: pointers 0 to 255 are the trees used after a previous
// byte of that value (in single-tree mode all point at tree 0), pointer 256 the
// run-length tree.
// In multi-tree mode each tree is reset when first used after the set was prepared (the
// two trees of single-tree mode are reset with the set): Use gives a tree ready for
// coding, trees[] only the place of one.
struct HuffmanTreeSet {
    AdaptiveHuffmanTree* trees[257];
    AdaptiveHuffmanTree tree[257];
    StaleSet stale;

    AdaptiveHuffmanTree* Use(uint32_t index) {
        AdaptiveHuffmanTree* t = trees[index];
        if (stale.Take(index)) t->Reset();
        return t;
    }
};
