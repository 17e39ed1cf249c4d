// Adaptive Huffman trees and the three Huffman coders of the contexts: single values
// (0 to 255), run lengths (1 and up) and the byte coder, which codes each byte with the
// tree of the previous byte and zero runs by their lengths.
#include "codec/huffman.h"

#include <cstring>
#include <new>

#include "codec/kirvo_context.h"
#include "codec/model_set_pool.h"

// ---------------------------------------------------------------------------------------
// The tree

void AdaptiveHuffmanTree::Reset() {
    for (uint64_t& bits : symbolSet) bits = 0;
    for (uint16_t& hint : leaderHints) hint = 0;
    escapeIndex = HUFFMAN_NONE;
    firstUsedNode = HUFFMAN_ROOT;
    nodes[HUFFMAN_ROOT].weight = 0;
    nodes[HUFFMAN_ROOT].parent = HUFFMAN_NONE;
    nodes[HUFFMAN_ROOT].child = HUFFMAN_NONE;
}

void AdaptiveHuffmanTree::SetSymbolNode(uint32_t value, uint32_t node) {
    uint32_t low = value & 0xFF;
    symbolIndex[low] = node;
    symbolSet[low >> 6] |= uint64_t(1) << (low & 63);
}

// Makes whatever now refers to the word at position point at it: the children's parent
// index of an inner node, the index entry of a leaf, or the escape index.
void AdaptiveHuffmanTree::Relink(uint32_t position) {
    uint32_t child = nodes[position].child;
    if (!(child & HUFFMAN_LEAF)) {
        nodes[child].parent = static_cast<uint16_t>(position);
        nodes[child + 1].parent = static_cast<uint16_t>(position);
    } else if (child == HUFFMAN_ESCAPE) {
        escapeIndex = position;
    } else {
        symbolIndex[child & 0xFF] = position;  // a leaf's entry was set when it entered
    }
}

namespace {

// The highest node from `from` upwards that is lighter than weight, given that `from` is.
// Nodes are in ascending order of weight and, while an update climbs, the root is never
// lighter than the node being placed, so the lighter nodes form one run below the root.
// The run is measured four nodes at a time: in ascending order the count of lighter nodes
// among the next four is how far the run goes on.
inline uint32_t BlockLeader(const AdaptiveHuffmanNode* nodes, uint32_t from, uint32_t weight) {
    uint32_t highest = from;
    while (highest + 4 <= HUFFMAN_ROOT) {
        if (nodes[highest + 4].weight < weight) {
            highest += 4;
            continue;
        }
        highest += nodes[highest + 1].weight < weight;
        highest += nodes[highest + 1].weight < weight;
        highest += nodes[highest + 1].weight < weight;
        return highest;
    }
    while (highest < HUFFMAN_ROOT && nodes[highest + 1].weight < weight) ++highest;
    return highest;
}

}  // namespace

// Walks from node to the root: a node that became heavier than the nodes above it
// changes places with the highest of them, and every ancestor gains one.
void AdaptiveHuffmanTree::Reorder(uint32_t node, uint32_t weight) {
    AdaptiveHuffmanNode* n = nodes;
    while (node < HUFFMAN_ROOT) {
        if (n[node + 1].weight < weight) {
            // node has just grown from below and goes to the highest node of that weight. When
            // the run above node is longer than one, that is the hint if it lies above node + 1,
            // weighs below and has a heavier node above it (nodes in use are in ascending
            // order); else the run is searched.
            uint32_t below = weight - 1;
            uint32_t highest = node + 1;
            if (n[highest + 1].weight < weight) {
                uint16_t& hint = leaderHints[below & (HUFFMAN_LEADER_HINTS - 1)];
                highest = hint & (HUFFMAN_ROOT - 1);
                if (highest <= node + 1 || n[highest].weight != below || n[highest + 1].weight == below) {
                    highest = BlockLeader(n, node + 2, weight);
                }
                // The nodes of weight below now end just under highest.
                hint = static_cast<uint16_t>(highest - 1);
            }
            uint32_t c = n[node].child;
            n[node].child = n[highest].child;
            n[highest].child = c;
            n[node].weight = static_cast<uint16_t>(below);
            n[highest].weight = static_cast<uint16_t>(weight);
            Relink(node);
            Relink(highest);
            node = n[highest].parent;
        } else {
            node = n[node].parent;
        }
        weight = ++n[node].weight;
    }
}

void AdaptiveHuffmanTree::CountSymbol(uint32_t node) {
    Reorder(node, ++nodes[node].weight);
    if (nodes[HUFFMAN_ROOT].weight >= HUFFMAN_RESCALE_WEIGHT) RescaleWeights();
}

void AdaptiveHuffmanTree::RestoreOrder(uint32_t node) { Reorder(node, nodes[node].weight); }

void AdaptiveHuffmanTree::InsertSymbol(uint32_t value) {
    uint32_t code = HUFFMAN_LEAF | value;
    uint32_t f = firstUsedNode;
    if (nodes[HUFFMAN_ROOT].child == HUFFMAN_NONE) {
        nodes[510] = {1, HUFFMAN_ROOT, code};
        nodes[511] = {1, HUFFMAN_ROOT, HUFFMAN_ESCAPE};
        nodes[HUFFMAN_ROOT].weight = 2;
        nodes[HUFFMAN_ROOT].child = 510;
        escapeIndex = 511;
        firstUsedNode = 510;
        SetSymbolNode(value, 510);
        return;
    }
    if (f < 2) {
        // Full: the lightest leaf that is not the escape takes the new value.
        uint32_t target = nodes[f].child == HUFFMAN_ESCAPE ? f + 1 : f;
        nodes[target].child = code;
        // The new value's entry stays as it was (only a hint here); it must count from now
        // on, as the leaf's next move writes it.
        if (SymbolNode(value) == HUFFMAN_NONE) SetSymbolNode(value, HUFFMAN_NONE);
        return;
    }
    // The lightest node (a leaf) and the new leaf become the children of position f.
    nodes[f - 2] = {1, static_cast<uint16_t>(f), code};
    SetSymbolNode(value, f - 2);
    nodes[f - 1] = {nodes[f].weight, static_cast<uint16_t>(f), nodes[f].child};
    Relink(f - 1);
    nodes[f].weight = static_cast<uint16_t>(nodes[f - 1].weight + 1);
    nodes[f].child = f - 2;
    firstUsedNode = f - 2;
    RestoreOrder(f);
}

void AdaptiveHuffmanTree::RescaleWeights() {
    uint32_t f = firstUsedNode;
    // Pack the halved leaves at the top in their order.
    uint32_t low = HUFFMAN_NODE_COUNT;
    for (uint32_t i = HUFFMAN_ROOT; i-- > f;) {
        if (!(nodes[i].child & HUFFMAN_LEAF)) continue;
        --low;
        nodes[low].weight = static_cast<uint16_t>((nodes[i].weight + 1) / 2);
        nodes[low].child = nodes[i].child;
    }
    // Join the two lightest items into an inner node, place them for good at f and f + 1,
    // and put the inner node back among the items above any lighter ones. The sums never
    // fall, so the items below the last inner node are lighter than the next sum too and
    // the search for its place starts at the last one. The items moved down keep no
    // parent index that counts: each is set when the item's parent is placed.
    uint32_t position = f;
    uint32_t lastPlace = 0;
    for (;;) {
        AdaptiveHuffmanNode a = nodes[low];
        AdaptiveHuffmanNode b = nodes[low + 1];
        nodes[position].weight = a.weight;
        nodes[position].child = a.child;
        nodes[position + 1].weight = b.weight;
        nodes[position + 1].child = b.child;
        Relink(position);
        Relink(position + 1);
        uint32_t sum = uint32_t(a.weight) + b.weight;
        low += 2;
        if (low > HUFFMAN_ROOT) {
            nodes[HUFFMAN_ROOT] = {static_cast<uint16_t>(sum), HUFFMAN_NONE, position};
            Relink(HUFFMAN_ROOT);
            return;
        }
        uint32_t at = low > lastPlace ? low : lastPlace;
        while (at <= HUFFMAN_ROOT && nodes[at].weight < sum) ++at;
        std::memmove(&nodes[low - 1], &nodes[low], (at - low) * sizeof(AdaptiveHuffmanNode));
        lastPlace = at - 1;
        nodes[at - 1].weight = static_cast<uint16_t>(sum);
        nodes[at - 1].child = position;
        --low;
        position += 2;
    }
}

uint32_t AdaptiveHuffmanTree::FindLength(uint32_t value) const {
    uint32_t code = HUFFMAN_LEAF | value;
    uint32_t hint = SymbolNode(value);
    if (hint != HUFFMAN_NONE && nodes[hint].child == code) return hint;
    for (uint32_t i = HUFFMAN_ROOT; i-- > firstUsedNode;) {
        if (nodes[i].child == code) return i;
    }
    return HUFFMAN_NONE;
}

namespace {

HuffmanTreeSet* PrepareTreeSet(HuffmanTreeSet* set, int multiTree) {
    if (!set) {
        // Every word the coders read is set by Reset or by the updates first.
        set = TakeHuffmanTreeSet();
        if (!set) return nullptr;
    }
    for (uint32_t i = 0; i < 257; ++i) {
        bool own = multiTree || i == 0 || i == HUFFMAN_RUN_LENGTH_TREE;
        set->trees[i] = own ? &set->tree[i] : &set->tree[0];
    }
    if (multiTree) {
        set->stale.MarkAll(257);
    } else {
        set->stale.MarkAll(0);
        set->tree[0].Reset();
        set->tree[HUFFMAN_RUN_LENGTH_TREE].Reset();
    }
    return set;
}

// Counts the same zero bytes the encoder sees as one run.
uint32_t ZeroRun(const uint8_t* src, uint32_t from, uint32_t count) {
    uint32_t end = from;
    uint32_t limit = count - from > HUFFMAN_MAX_LENGTH ? from + HUFFMAN_MAX_LENGTH : count;
    while (end < limit && src[end] == 0) ++end;
    return end - from;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Decoding

// Adaptation rule: a multi-tree coder always counts; a single-tree coder stops counting
// once the tree's root weight reaches 0x3FFF.
void KIRVODecodeContext::CountHuffmanLeaf(AdaptiveHuffmanTree* tree, uint32_t node) {
    if (huffmanMultiTree || tree->nodes[HUFFMAN_ROOT].weight < HUFFMAN_FROZEN_WEIGHT) tree->CountSymbol(node);
}

// Walks from the root's child to a leaf, one bit per level. Returns the leaf, or
// HUFFMAN_NONE at the end of the data.
inline uint32_t KIRVODecodeContext::DecodeHuffmanLeaf(AdaptiveHuffmanTree* tree, uint32_t* code) {
    const AdaptiveHuffmanNode* nodes = tree->nodes;
    uint32_t reg = bitRegister;
    uint32_t left = bitsLeft;
    uint32_t index = nodes[HUFFMAN_ROOT].child;
    for (;;) {
        if (left == 0) {
            bitsLeft = 0;
            if (!RefillRegister()) return HUFFMAN_NONE;
            reg = bitRegister;
            left = bitsLeft;
        }
        index += reg >> 31;
        reg <<= 1;
        --left;
        uint32_t child = nodes[index].child;
        if (child & HUFFMAN_LEAF) {
            bitRegister = reg;
            bitsLeft = left;
            *code = child;
            return index;
        }
        index = child;
    }
}

uint32_t KIRVODecodeContext::DecodeHuffmanSymbol(AdaptiveHuffmanTree* tree) {
    uint32_t value;
    if (tree->nodes[HUFFMAN_ROOT].child != HUFFMAN_NONE) {
        uint32_t code;
        uint32_t node = DecodeHuffmanLeaf(tree, &code);
        if (node == HUFFMAN_NONE) return HUFFMAN_END_OF_DATA;
        CountHuffmanLeaf(tree, node);
        if (code != HUFFMAN_ESCAPE) return code & ~HUFFMAN_LEAF;
    }
    if (!TakeBits(8, &value)) return HUFFMAN_END_OF_DATA;
    tree->InsertSymbol(value);
    return value;
}

uint32_t KIRVODecodeContext::DecodeHuffmanLength(AdaptiveHuffmanTree* tree) {
    if (tree->nodes[HUFFMAN_ROOT].child != HUFFMAN_NONE) {
        uint32_t code;
        uint32_t node = DecodeHuffmanLeaf(tree, &code);
        if (node == HUFFMAN_NONE) return HUFFMAN_END_OF_DATA;
        CountHuffmanLeaf(tree, node);
        if (code != HUFFMAN_ESCAPE) return code & ~HUFFMAN_LEAF;
    }
    int32_t value = ReadGammaCode();
    if (value < 0) return HUFFMAN_END_OF_DATA;
    if (uint32_t(value) > HUFFMAN_MAX_LENGTH) {
        streamError = 1;
        return HUFFMAN_END_OF_DATA;
    }
    tree->InsertSymbol(static_cast<uint32_t>(value));
    return static_cast<uint32_t>(value);
}

ResultCode KIRVODecodeContext::UseHuffmanDecoder(int multiTree) {
    HuffmanTreeSet* set = PrepareTreeSet(huffmanTrees, multiTree);
    // Without its trees the stream would read as damaged.
    if (!set) {
        symbolDecoder = nullptr;
        throw std::bad_alloc();
    }
    huffmanTrees = set;
    huffmanMultiTree = multiTree ? 1 : 0;
    huffmanCurrentTree = 0;
    huffmanOwedZeros = 0;
    symbolDecoder = &KIRVODecodeContext::DecodeHuffmanBytes;
    return 0;
}

namespace {

// Starts loading the top of the tree the next byte is decoded with (the root and the
// heaviest nodes, where every code starts) while the current tree is being updated.
inline void PrefetchTop(const AdaptiveHuffmanTree* tree) {
    const char* top = reinterpret_cast<const char*>(&tree->nodes[HUFFMAN_ROOT]);
    for (int line = 0; line < 4; ++line) __builtin_prefetch(top - 64 * line);
}

}  // namespace

uint32_t KIRVODecodeContext::DecodeHuffmanBytes(void* data, uint32_t count) {
    uint8_t* dst = static_cast<uint8_t*>(data);
    if (!huffmanTrees) {
        streamError = 1;
        return 0;
    }
    uint32_t produced = huffmanOwedZeros < count ? huffmanOwedZeros : count;
    if (produced) std::memset(dst, 0, produced);  // a caller may ask for 0 bytes with no buffer
    huffmanOwedZeros -= produced;
    AdaptiveHuffmanTree** trees = huffmanTrees->trees;
    while (produced < count) {
        AdaptiveHuffmanTree* tree = huffmanTrees->Use(huffmanCurrentTree);
        uint32_t value;
        if (tree->nodes[HUFFMAN_ROOT].child != HUFFMAN_NONE) {
            uint32_t code;
            uint32_t node = DecodeHuffmanLeaf(tree, &code);
            if (node == HUFFMAN_NONE) break;
            if (code != HUFFMAN_ESCAPE) {
                value = code & 0xFF;
                PrefetchTop(trees[value ? value : HUFFMAN_RUN_LENGTH_TREE]);
                CountHuffmanLeaf(tree, node);
            } else {
                CountHuffmanLeaf(tree, node);
                if (!TakeBits(8, &value)) break;
                tree->InsertSymbol(value);
            }
        } else {
            if (!TakeBits(8, &value)) break;
            tree->InsertSymbol(value);
        }
        dst[produced++] = static_cast<uint8_t>(value);
        if (value != 0) {
            huffmanCurrentTree = value;
            continue;
        }
        huffmanCurrentTree = 0;
        uint32_t length = DecodeHuffmanLength(huffmanTrees->Use(HUFFMAN_RUN_LENGTH_TREE));
        if (length == HUFFMAN_END_OF_DATA) break;
        uint32_t further = length - 1;
        uint32_t room = count - produced;
        uint32_t now = further < room ? further : room;
        if (now <= 16 && room >= 16) {
            // Most runs are short: two stores of zeros, the rest of them written over later.
            static constexpr uint8_t kZeros[16] = {};
            std::memcpy(dst + produced, kZeros, 16);
        } else {
            std::memset(dst + produced, 0, now);
        }
        produced += now;
        huffmanOwedZeros = further - now;
    }
    return produced;
}

// ---------------------------------------------------------------------------------------
// Encoding

void KIRVOEncodeContext::CountHuffmanLeaf(AdaptiveHuffmanTree* tree, uint32_t node) {
    if (huffmanMultiTree || tree->nodes[HUFFMAN_ROOT].weight < HUFFMAN_FROZEN_WEIGHT) tree->CountSymbol(node);
}

// Writes the code of a node: one bit per level, 1 for a second child, root first.
ResultCode KIRVOEncodeContext::WriteHuffmanLeaf(AdaptiveHuffmanTree* tree, uint32_t node) {
    const AdaptiveHuffmanNode* nodes = tree->nodes;
    uint64_t code = 0;
    uint32_t length = 0;
    while (node != HUFFMAN_ROOT) {
        uint32_t parent = nodes[node].parent;
        if (length == 64 || parent > HUFFMAN_ROOT) return 1;
        code |= uint64_t(node != nodes[parent].child) << length;
        ++length;
        node = parent;
    }
    if (length > 32) {
        uint32_t high = length - 32;
        if (WriteBits(static_cast<uint32_t>(code >> 32) << (32 - high), high)) return 1;
        length = 32;
    }
    return WriteBits(static_cast<uint32_t>(code << (32 - length)), length);
}

ResultCode KIRVOEncodeContext::EncodeHuffmanSymbol(AdaptiveHuffmanTree* tree, uint32_t value) {
    if (value > 255) return 1;
    uint32_t node = tree->SymbolNode(value);
    ResultCode failed = 0;
    if (node != HUFFMAN_NONE) {
        failed = WriteHuffmanLeaf(tree, node);
        CountHuffmanLeaf(tree, node);
        return failed;
    }
    if (tree->escapeIndex != HUFFMAN_NONE) {
        uint32_t escape = tree->escapeIndex;
        failed |= WriteHuffmanLeaf(tree, escape);
        CountHuffmanLeaf(tree, escape);
    }
    failed |= WriteBits(value << 24, 8);
    tree->InsertSymbol(value);
    return failed ? 1 : 0;
}

ResultCode KIRVOEncodeContext::EncodeHuffmanLength(AdaptiveHuffmanTree* tree, uint32_t value) {
    if (value == 0 || value > HUFFMAN_MAX_LENGTH) return 1;
    uint32_t node = tree->FindLength(value);
    ResultCode failed = 0;
    if (node != HUFFMAN_NONE) {
        failed = WriteHuffmanLeaf(tree, node);
        CountHuffmanLeaf(tree, node);
        return failed;
    }
    if (tree->escapeIndex != HUFFMAN_NONE) {
        uint32_t escape = tree->escapeIndex;
        failed |= WriteHuffmanLeaf(tree, escape);
        CountHuffmanLeaf(tree, escape);
    }
    failed |= WriteGammaCode(value);
    tree->InsertSymbol(value);
    return failed ? 1 : 0;
}

ResultCode KIRVOEncodeContext::UseHuffmanEncoder(int multiTree) {
    HuffmanTreeSet* set = PrepareTreeSet(huffmanTrees, multiTree);
    if (!set) {
        symbolEncoder = nullptr;
        symbolFinisher = nullptr;
        return 1;
    }
    huffmanTrees = set;
    huffmanMultiTree = multiTree ? 1 : 0;
    huffmanCurrentTree = 0;
    symbolEncoder = &KIRVOEncodeContext::EncodeHuffmanBytes;
    symbolFinisher = &KIRVOEncodeContext::FlushBits;
    return 0;
}

uint32_t KIRVOEncodeContext::EncodeHuffmanBytes(const void* data, uint32_t count) {
    const uint8_t* src = static_cast<const uint8_t*>(data);
    if (!huffmanTrees) return 0;
    uint32_t i = 0;
    while (i < count) {
        uint8_t b = src[i];
        if (EncodeHuffmanSymbol(huffmanTrees->Use(huffmanCurrentTree), b)) return i;
        if (b != 0) {
            huffmanCurrentTree = b;
            ++i;
            continue;
        }
        uint32_t run = ZeroRun(src, i, count);
        huffmanCurrentTree = 0;
        if (EncodeHuffmanLength(huffmanTrees->Use(HUFFMAN_RUN_LENGTH_TREE), run)) return i;
        i += run;
    }
    return count;
}
