// The free index of a heap segment: the blocks of its free list (the head block aside) in list
// order, with each group's and each subtree's payload sum and largest size, so that a search
// finds the block the walk down the list would stop at in logarithmic time.
//
// The list grows only at its front (right after the head block), so list order is the reverse
// of the order in which blocks were listed: each block gets the next free slot, and the slots
// are read from the highest down. Removed blocks leave empty slots behind; when the slots run
// out they are renumbered, or their number doubled when more than half are in use. A table
// with one entry per 32 bytes of the segment gives each free block's slot: no two free blocks
// start in the same 32 bytes, since a free block and the block in use after it take at least
// 16 bytes each. Nothing is kept in the blocks: a free payload may be only 8 bytes long.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "stdlib/heap_internal.h"

using namespace heap_internal;

namespace {

constexpr uint32_t kGroup = 8;                 // slots per leaf of the tree
constexpr uint32_t kLastKey = 0x80000000;      // in a key: the block is the physically last
constexpr uint32_t kSizeBits = kLastKey - 1;   // in a key: the payload size
constexpr uint32_t kGranuleShift = 5;          // one table entry per 32 bytes of segment
constexpr uint32_t kNarrowSegment = 1u << 20;  // up to here a slot number fits 16 bits
constexpr uint32_t kFirstCapacity = 64;

struct Node {
    uint32_t sum;  // payload bytes
    uint32_t max;  // largest key: a last block's key is above every size
};

}  // namespace

struct heap_internal::FreeIndex {
    uint32_t capacity;  // slots: kGroup times a power of two
    uint32_t groups;    // capacity / kGroup; the tree's leaves are nodes[groups, 2 * groups)
    uint32_t nextSlot;  // the slot the next listed block takes
    bool wide;          // the slot table has 32-bit entries
    uint32_t* offset;   // per slot: the block's offset in the segment, 0 when empty
    uint32_t* key;      // per slot: payload size, or-ed with kLastKey for a last block; 0 when empty
    Node* nodes;        // [2 * groups], node 1 the root
    // Then the slot table: one entry per 32 bytes of the segment.

    void* table() { return this + 1; }
    uint32_t SlotAt(uint32_t offset) const {
        const uint32_t g = offset >> kGranuleShift;
        return wide ? static_cast<const uint32_t*>(const_cast<FreeIndex*>(this)->table())[g]
                    : static_cast<const uint16_t*>(const_cast<FreeIndex*>(this)->table())[g];
    }
    void SetSlotAt(uint32_t offset, uint32_t slot) {
        const uint32_t g = offset >> kGranuleShift;
        if (wide)
            static_cast<uint32_t*>(table())[g] = slot;
        else
            static_cast<uint16_t*>(table())[g] = uint16_t(slot);
    }
};

namespace {

uint32_t BlockOffset(HeapSegment* s, const HeapBlockHeader* b) {
    return uint32_t(reinterpret_cast<const uint8_t*>(b) - reinterpret_cast<const uint8_t*>(s));
}

uint32_t KeyOf(const HeapBlockHeader* b) { return BlockSize(b) | ((SizeFlags(b) & HEAP_BLOCK_LAST) ? kLastKey : 0); }

Node GroupNode(const uint32_t* key) {
    Node leaf{0, 0};
    for (uint32_t i = 0; i < kGroup; ++i) {
        leaf.sum += key[i] & kSizeBits;
        leaf.max = std::max(leaf.max, key[i]);
    }
    return leaf;
}

// Sets the key of `slot` and brings the tree up to date: the sums on the way to the root by
// the difference, the largest sizes only as far as they change.
void SetKey(FreeIndex* x, uint32_t slot, uint32_t key) {
    const uint32_t old = x->key[slot];
    x->key[slot] = key;
    const uint32_t delta = (key & kSizeBits) - (old & kSizeBits);  // modulo 2^32
    uint32_t node = x->groups + slot / kGroup;
    Node& leaf = x->nodes[node];
    leaf.sum += delta;
    uint32_t max = leaf.max;
    if (key >= max)
        max = key;
    else if (old == max)
        max = GroupNode(x->key + slot / kGroup * kGroup).max;
    bool maxChanged = max != leaf.max;
    leaf.max = max;
    for (node >>= 1; node && (delta || maxChanged); node >>= 1) {
        Node& n = x->nodes[node];
        n.sum += delta;
        if (maxChanged) {
            max = std::max(x->nodes[2 * node].max, x->nodes[2 * node + 1].max);
            maxChanged = max != n.max;
            n.max = max;
        }
    }
}

// Slot arrays for `capacity` slots, holding the `count` blocks of `offsets`/`keys` in slots
// 0..count-1 with the tree built over them. False when the memory cannot be had (x unchanged).
bool Reslot(FreeIndex* x, uint32_t capacity, const uint32_t* offsets, const uint32_t* keys, uint32_t count) {
    const uint32_t groups = capacity / kGroup;
    const size_t bytes = size_t(capacity) * 2 * sizeof(uint32_t) + size_t(groups) * 2 * sizeof(Node);
    auto* memory = static_cast<uint8_t*>(std::malloc(bytes));
    if (!memory) return false;
    std::memset(memory, 0, bytes);
    auto* offset = reinterpret_cast<uint32_t*>(memory);
    auto* key = offset + capacity;
    auto* nodes = reinterpret_cast<Node*>(key + capacity);
    for (uint32_t i = 0; i < count; ++i) {
        offset[i] = offsets[i];
        key[i] = keys[i];
        x->SetSlotAt(offsets[i], i);
    }
    for (uint32_t g = 0; g < groups; ++g) nodes[groups + g] = GroupNode(key + g * kGroup);
    for (uint32_t n = groups; n-- > 1;)
        nodes[n] = {nodes[2 * n].sum + nodes[2 * n + 1].sum, std::max(nodes[2 * n].max, nodes[2 * n + 1].max)};
    std::free(x->offset);
    x->capacity = capacity;
    x->groups = groups;
    x->nextSlot = count;
    x->offset = offset;
    x->key = key;
    x->nodes = nodes;
    return true;
}

// Room for the offsets and keys of `count` blocks while they are renumbered. From malloc like the
// index itself, so that a free that cannot have it goes on without the index instead of throwing.
class SlotScratch {
  public:
    explicit SlotScratch(uint32_t count)
        : offsets(static_cast<uint32_t*>(std::malloc((size_t(count) * 2 + 1) * sizeof(uint32_t)))),
          keys(offsets ? offsets + count : nullptr) {}
    ~SlotScratch() { std::free(offsets); }
    SlotScratch(const SlotScratch&) = delete;
    SlotScratch& operator=(const SlotScratch&) = delete;

    uint32_t* const offsets;
    uint32_t* const keys;
};

uint32_t CapacityFor(uint32_t count) {
    uint32_t capacity = kFirstCapacity;
    while (capacity < 2 * count) capacity *= 2;
    return capacity;
}

// Makes room for one more slot: renumbers the blocks in use, in a table twice as large when
// they fill more than half of it. False when the memory cannot be had.
bool MakeRoom(HeapSegment* s, FreeIndex* x) {
    const uint32_t count = s->freeCount - 1;  // the block being added is counted already
    SlotScratch scratch(count);
    if (!scratch.offsets) return false;
    uint32_t used = 0;
    for (uint32_t i = 0; i < x->nextSlot; ++i) {
        if (!x->key[i]) continue;
        scratch.offsets[used] = x->offset[i];
        scratch.keys[used] = x->key[i];
        ++used;
    }
    assert(used == count);
    const uint32_t capacity = count * 2 > x->capacity ? x->capacity * 2 : x->capacity;
    return Reslot(x, capacity, scratch.offsets, scratch.keys, count);
}

}  // namespace

namespace heap_internal {

void FreeIndexBuild(HeapSegment* s) {
    assert(!s->freeIndex);
    const bool wide = s->segmentSize > kNarrowSegment;
    const size_t table = size_t(s->segmentSize >> kGranuleShift) * (wide ? 4 : 2);
    auto* x = static_cast<FreeIndex*>(std::malloc(sizeof(FreeIndex) + table));
    if (!x) return;
    *x = FreeIndex{0, 0, 0, wide, nullptr, nullptr, nullptr};
    // The list from its end: the last listed block takes slot 0.
    const uint32_t count = s->freeCount;
    SlotScratch scratch(count);
    if (!scratch.offsets) {
        std::free(x);
        return;
    }
    uint32_t at = ReadFreeLinks(s->firstFree).next;
    for (uint32_t i = count; i-- > 0;) {
        HeapBlockHeader* b = BlockAt(s, at);
        scratch.offsets[i] = at;
        scratch.keys[i] = KeyOf(b);
        at = ReadFreeLinks(b).next;
    }
    assert(at == 0);
    if (!Reslot(x, CapacityFor(count), scratch.offsets, scratch.keys, count)) {
        std::free(x);
        return;
    }
    s->freeIndex = x;
}

void FreeIndexDrop(HeapSegment* s) {
    if (!s->freeIndex) return;
    std::free(s->freeIndex->offset);
    std::free(s->freeIndex);
    s->freeIndex = nullptr;
}

void FreeIndexAdd(HeapSegment* s, HeapBlockHeader* b) {
    FreeIndex* x = s->freeIndex;
    if (x->nextSlot == x->capacity && !MakeRoom(s, x)) {
        FreeIndexDrop(s);  // the list is walked instead
        return;
    }
    const uint32_t slot = x->nextSlot++;
    const uint32_t offset = BlockOffset(s, b);
    x->offset[slot] = offset;
    x->SetSlotAt(offset, slot);
    SetKey(x, slot, KeyOf(b));
}

void FreeIndexRemove(HeapSegment* s, HeapBlockHeader* b) {
    FreeIndex* x = s->freeIndex;
    const uint32_t slot = x->SlotAt(BlockOffset(s, b));
    assert(slot < x->nextSlot && x->offset[slot] == BlockOffset(s, b));
    x->offset[slot] = 0;
    SetKey(x, slot, 0);
}

void FreeIndexResize(HeapSegment* s, HeapBlockHeader* b) {
    FreeIndex* x = s->freeIndex;
    const uint32_t slot = x->SlotAt(BlockOffset(s, b));
    assert(slot < x->nextSlot && x->offset[slot] == BlockOffset(s, b));
    SetKey(x, slot, KeyOf(b));
}

void FreeIndexMove(HeapSegment* s, HeapBlockHeader* from, HeapBlockHeader* to) {
    FreeIndex* x = s->freeIndex;
    const uint32_t slot = x->SlotAt(BlockOffset(s, from));
    assert(slot < x->nextSlot && x->offset[slot] == BlockOffset(s, from));
    const uint32_t offset = BlockOffset(s, to);
    x->offset[slot] = offset;
    x->SetSlotAt(offset, slot);
    SetKey(x, slot, KeyOf(to));
}

FreeIndexStop FreeIndexFind(HeapSegment* s, uint32_t need, uint32_t limit) {
    const FreeIndex* x = s->freeIndex;
    const Node* nodes = x->nodes;
    uint32_t before = 0, largest = 0;
    if (nodes[1].max < need && nodes[1].sum <= limit) return {nullptr, nodes[1].sum, nodes[1].max};
    // Down the tree, later slots (earlier in the list) first, into the first subtree that
    // holds the stop.
    uint32_t node = 1;
    while (node < x->groups) {
        const Node& r = nodes[2 * node + 1];
        if (r.max >= need || before + r.sum > limit) {
            node = 2 * node + 1;
        } else {
            before += r.sum;
            largest = std::max(largest, r.max);
            node = 2 * node;
        }
    }
    const uint32_t first = (node - x->groups) * kGroup;
    for (uint32_t slot = first + kGroup; slot-- > first;) {
        const uint32_t k = x->key[slot];
        if (!k) continue;
        if (k >= need || before + (k & kSizeBits) > limit) return {BlockAt(s, x->offset[slot]), before, largest};
        before += k;  // below need: not a last block's key
        largest = std::max(largest, k);
    }
    assert(false && "the tree promised a stop in this group");
    return {nullptr, before, largest};
}

std::string FreeIndexCheck(HeapSegment* s) {
    FreeIndex* x = s->freeIndex;
    if (!x) return "";
    std::ostringstream e;
    uint32_t slot = x->nextSlot;
    uint32_t listed = 0;
    for (uint32_t at = ReadFreeLinks(s->firstFree).next; at; at = ReadFreeLinks(BlockAt(s, at)).next, ++listed) {
        while (slot > 0 && !x->key[slot - 1]) --slot;
        if (slot == 0) {
            e << "block " << at << " has no slot; ";
            break;
        }
        --slot;
        if (x->offset[slot] != at) e << "slot " << slot << " holds " << x->offset[slot] << ", list " << at << "; ";
        if (x->key[slot] != KeyOf(BlockAt(s, at))) e << "slot " << slot << ": key; ";
        if (x->SlotAt(at) != slot) e << "block " << at << ": slot table; ";
    }
    while (slot > 0 && !x->key[slot - 1]) --slot;
    if (slot) e << "slots left past the list's end; ";
    if (listed != s->freeCount) e << "free count " << s->freeCount << " != " << listed << "; ";
    for (uint32_t i = x->nextSlot; i < x->capacity; ++i)
        if (x->key[i]) e << "slot " << i << " past the next slot in use; ";
    for (uint32_t n = 1; n < 2 * x->groups; ++n) {
        const Node want = n >= x->groups ? GroupNode(x->key + (n - x->groups) * kGroup)
                                         : Node{x->nodes[2 * n].sum + x->nodes[2 * n + 1].sum,
                                                std::max(x->nodes[2 * n].max, x->nodes[2 * n + 1].max)};
        if (want.sum != x->nodes[n].sum || want.max != x->nodes[n].max) e << "tree node " << n << "; ";
    }
    return e.str();
}

}  // namespace heap_internal
