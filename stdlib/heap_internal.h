#pragma once
// The layout of heap segments and blocks, shared by the heap and by the tests that walk it.
//
// A segment starts with a HeapSegment header (a multiple of 16 bytes); the blocks follow end to
// end up to the segment's end. Every block has an 8-byte header before its payload. On 64-bit
// builds the header's words stay 32 bits wide: the previous-block word holds the distance back
// to the previous block's header (for the first block, back to the segment), and the free-list
// links are offsets from the segment's start (0 is none: the segment header lives there).
#include <sys/single_threaded.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "stdlib/heap.h"

namespace heap_internal {

constexpr uint32_t HEAP_BLOCK_SIZE_MASK = 0x0FFFFFFF;  // payload size in 4-byte units
constexpr uint32_t HEAP_BLOCK_VALID = 0x10000000;
constexpr uint32_t HEAP_BLOCK_HEAD = 0x20000000;
constexpr uint32_t HEAP_BLOCK_LAST = 0x40000000;
constexpr uint32_t HEAP_BLOCK_FREE = 0x80000000;

// Reached only through the accessors below.
struct HeapBlockHeader {
    uint32_t rawSizeFlags;
    uint32_t rawPreviousDistance;
};

// In sanitizer builds every block header (8 bytes: one granule of the sanitizer's shadow) stays
// poisoned for the block's whole life, live or free, so that a write past a payload's end into
// the next header is reported. The heap reads and writes headers only through these accessors,
// which the sanitizer does not check; they never touch the shadow, so a header's poisoning
// never changes under a thread that reads it without the heap's lock (vraHeapGetLength).
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)  // clang's way of saying so
#define HEAP_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(KOT_SANITIZE) && defined(HEAP_ADDRESS_SANITIZER)
#define KOT_HEAP_POISON 1
#define HEAP_HEADER_ACCESS __attribute__((no_sanitize_address))
#else
#define HEAP_HEADER_ACCESS
#endif
HEAP_HEADER_ACCESS inline uint32_t SizeFlags(const HeapBlockHeader* b) { return b->rawSizeFlags; }
HEAP_HEADER_ACCESS inline void SetSizeFlags(HeapBlockHeader* b, uint32_t v) { b->rawSizeFlags = v; }
HEAP_HEADER_ACCESS inline void AddFlags(HeapBlockHeader* b, uint32_t f) { b->rawSizeFlags |= f; }
HEAP_HEADER_ACCESS inline void ClearFlags(HeapBlockHeader* b, uint32_t f) { b->rawSizeFlags &= ~f; }
HEAP_HEADER_ACCESS inline uint32_t PreviousDistance(const HeapBlockHeader* b) { return b->rawPreviousDistance; }
HEAP_HEADER_ACCESS inline void SetPreviousDistance(HeapBlockHeader* b, uint32_t d) { b->rawPreviousDistance = d; }

// A small number for each thread, never 0: what the heap's lock records as its owner.
inline constinit thread_local uint32_t t_threadTag = 0;
uint32_t NewThreadTag();
inline uint32_t CurrentThreadTag() {
    if (!t_threadTag) t_threadTag = NewThreadTag();
    return t_threadTag;
}

// Whether a release of the heap's lock may be a plain store: true once the process has
// registered for the system's barrier on all its threads, which a thread about to sleep then
// raises (see HeapLock::Wait). Set before the first lock exists, never changed after.
inline std::atomic<bool> g_plainRelease{false};

// The heap's lock: re-entrant, one word that threads spin on and then sleep on (futex). A
// heap call holds it for a short time only, so a waiter usually gets it while it spins. Taking
// it is one compare-and-swap; letting it go is a store and a look at the sleeper count.
class HeapLock {
  public:
    void lock() {
        const uint32_t me = CurrentThreadTag();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        if (!TryTake()) Wait();
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }
    bool try_lock() {
        const uint32_t me = CurrentThreadTag();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return true;
        }
        if (!TryTake()) return false;
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }
    void unlock() {
        if (--depth_ != 0) return;
        owner_.store(0, std::memory_order_relaxed);
        if (g_plainRelease.load(std::memory_order_relaxed)) {
            state_.store(0, std::memory_order_release);
            std::atomic_signal_fence(std::memory_order_seq_cst);
        } else {
            state_.store(0, std::memory_order_seq_cst);
        }
        if (sleepers_.load(std::memory_order_seq_cst) != 0) Wake();
    }

  private:
    bool TryTake() {
        // While the process has one thread only (the C library says so, and no thread can
        // start but from this one, outside the lock's hold) nobody can take the word at the
        // same time: a plain store takes it. The word still says held, for threads started later.
        if (__libc_single_threaded) {
            if (state_.load(std::memory_order_relaxed) != 0) return false;
            state_.store(1, std::memory_order_relaxed);
            return true;
        }
        uint32_t expected = 0;
        return state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void Wait();
    void Wake();
    std::atomic<uint32_t> state_{0};     // 1 while held
    std::atomic<uint32_t> owner_{0};     // the holder's thread tag
    std::atomic<uint32_t> spinners_{0};  // threads spinning for it
    std::atomic<uint32_t> sleepers_{0};  // threads about to sleep or asleep on it
    uint32_t depth_ = 0;
};

// Registers the process for the barrier that lets releases be plain stores (once).
void PreparePlainRelease();

struct SegmentIndex;
struct FreeIndex;

struct alignas(16) HeapSegment {
    HeapSegment* rawNext;  // reached only through NextSegment/SetNextSegment
    HeapSegment* previous;
    HeapBlockHeader* firstFree;  // the head block; null in a segment given to one large block
    uint32_t freeBytes;
    uint32_t largestFreeHint;
    uint32_t growSize;
    HeapSegment* last;
    uint32_t heapFlags;
    uint32_t segmentSize;
    std::atomic<uint32_t> referenceCount;
    HeapSegment* parent;
    void* parentBlock;  // what the parent returned; the segment starts at its first 16-byte boundary
    alignas(HeapLock) unsigned char lock[sizeof(HeapLock)];
    uint32_t freeCount;       // free blocks in the list besides the head block
    HeapSegment* heap;        // the main segment of the heap this segment belongs to
    SegmentIndex* index;      // in the main segment: its segments by address, or null (then the chain is walked)
    FreeIndex* freeIndex;     // the free list indexed for searches, or null (then the list is walked)
    unsigned char spare[28];  // the header keeps its 160 bytes: that size fixes where every block lies
};

// A segment header's first granule, its link to the next segment, is poisoned in sanitizer
// builds like a block header: it is what a write past the end of the memory before the segment
// (the physically last block of a neighbouring segment) reaches first.
HEAP_HEADER_ACCESS inline HeapSegment* NextSegment(const HeapSegment* s) { return s->rawNext; }
HEAP_HEADER_ACCESS inline void SetNextSegment(HeapSegment* s, HeapSegment* n) { s->rawNext = n; }

constexpr size_t kBlockHeaderSize = sizeof(HeapBlockHeader);
constexpr size_t kSegmentHeaderSize = sizeof(HeapSegment);
static_assert(kSegmentHeaderSize == 160);
static_assert(kBlockHeaderSize == 8);

// The head block always keeps this much payload: it must hold its free links.
constexpr uint32_t kHeadMinimumPayload = 24;
// A block is split when its payload holds the request, a new header and a free rest of at
// least 24; the head block serves a request only on those terms.
constexpr uint32_t kSplitSlack = kBlockHeaderSize + kHeadMinimumPayload;
// A large-block segment holds the header, the head block with its minimum, the block's header
// and the rounding of the block to 16 bytes.
constexpr size_t kLargeSegmentSlack = kSegmentHeaderSize + 48;
// An ordinary segment opened for a request keeps room beyond it (the head's split slack and
// a margin of the same order as the header), so it serves the request at once.
constexpr size_t kOrdinarySegmentSlack = kSegmentHeaderSize + 88;
// The largest segment: its head block's payload must fit the 28-bit size field.
constexpr size_t kMaxSegmentSize = size_t(1) << 30;

inline uint32_t BlockSize(const HeapBlockHeader* b) { return (SizeFlags(b) & HEAP_BLOCK_SIZE_MASK) << 2; }
inline uint8_t* Payload(HeapBlockHeader* b) { return reinterpret_cast<uint8_t*>(b) + kBlockHeaderSize; }
inline HeapBlockHeader* HeaderOf(const void* payload) {
    return reinterpret_cast<HeapBlockHeader*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(payload)) -
                                              kBlockHeaderSize);
}
inline HeapBlockHeader* NextBlock(HeapBlockHeader* b) {
    return reinterpret_cast<HeapBlockHeader*>(Payload(b) + BlockSize(b));
}
inline HeapBlockHeader* PreviousBlock(HeapBlockHeader* b) {
    return reinterpret_cast<HeapBlockHeader*>(reinterpret_cast<uint8_t*>(b) - PreviousDistance(b));
}
inline HeapBlockHeader* FirstBlock(HeapSegment* s) {
    return reinterpret_cast<HeapBlockHeader*>(reinterpret_cast<uint8_t*>(s) + kSegmentHeaderSize);
}
inline uint8_t* SegmentEnd(HeapSegment* s) { return reinterpret_cast<uint8_t*>(s) + s->segmentSize; }
inline HeapBlockHeader* BlockAt(HeapSegment* s, uint32_t offset) {
    return offset ? reinterpret_cast<HeapBlockHeader*>(reinterpret_cast<uint8_t*>(s) + offset) : nullptr;
}

struct FreeLinks {
    uint32_t previous, next;  // offsets from the segment's start, 0 for none
};
// Reads a free block's links (its payload is poisoned in sanitizer builds).
FreeLinks ReadFreeLinks(HeapBlockHeader* b);

// Where segment and chunk memory comes from. Tests put in a source that refuses memory.
struct PageSource {
    void* (*commit)(size_t bytes);  // null when refused
    void (*release)(void* memory, size_t bytes);
    // Grows committed memory, moving it when it must, keeping its bytes; null when refused.
    // May itself be null: the heap then copies instead.
    void* (*resize)(void* memory, size_t oldBytes, size_t newBytes);
};
void SetPageSource(const PageSource* source);  // null restores the platform's

// The free index of one segment (heap_free_index.cpp). A segment whose list holds more blocks
// than the threshold besides its head block gets one when a search must go past its head
// block; it gives up its index when the list is down to the head. The free list stays the
// record: the index only finds in it, in logarithmic time, what the walk down the list finds.
// A segment whose index cannot be had is walked.
constexpr uint32_t kDefaultFreeIndexThreshold = 16;
// Tests compare the walk (threshold UINT32_MAX: never indexed) with the index (0: always).
inline std::atomic<uint32_t> g_freeIndexThreshold{kDefaultFreeIndexThreshold};
inline void SetFreeIndexThreshold(uint32_t blocks) { g_freeIndexThreshold.store(blocks, std::memory_order_relaxed); }
inline uint32_t FreeIndexThreshold() { return g_freeIndexThreshold.load(std::memory_order_relaxed); }
void FreeIndexBuild(HeapSegment* s);
void FreeIndexDrop(HeapSegment* s);
void FreeIndexAdd(HeapSegment* s, HeapBlockHeader* b);  // b was put first after the head
void FreeIndexRemove(HeapSegment* s, HeapBlockHeader* b);
void FreeIndexResize(HeapSegment* s, HeapBlockHeader* b);                        // b's size or its last flag changed
void FreeIndexMove(HeapSegment* s, HeapBlockHeader* from, HeapBlockHeader* to);  // header moved, keeps its place
// The walk's search past the head block, found through the index: the first listed block
// after the head whose payload is at least need, or that is the physically last block, or
// whose payload takes the sizes summed up to it past limit. Gives that block (null when there
// is none), with the sum of the payloads before it and their largest size.
struct FreeIndexStop {
    HeapBlockHeader* block;
    uint32_t before;
    uint32_t largestBefore;
};
FreeIndexStop FreeIndexFind(HeapSegment* s, uint32_t need, uint32_t limit);
// An empty text when the index agrees with the free list, else what differs (for tests).
std::string FreeIndexCheck(HeapSegment* s);

}  // namespace heap_internal

namespace heap_internal {

// Header of every chunk of a stack heap; the first chunk is the handle.
struct alignas(16) StackHeapChunk {
    StackHeapChunk* next;
    StackHeapChunk* current;  // used in the first chunk
    uint8_t* dataStart;
    uint32_t growSize;
    uint32_t capacity;
    uint32_t used;
    uint32_t reserved;
};
constexpr size_t kStackChunkHeaderSize = sizeof(StackHeapChunk);
static_assert(kStackChunkHeaderSize % 16 == 0);

// A chunk header is poisoned in sanitizer builds like a block header, so that a write in front of
// a chunk's first block is reported. The stack heap's own functions reach it unchecked (they are
// marked HEAP_HEADER_ACCESS); anyone else reads it through this copy.
HEAP_HEADER_ACCESS inline StackHeapChunk ChunkHeader(const StackHeapChunk* c) {
    StackHeapChunk copy;
    copy.next = c->next;
    copy.current = c->current;
    copy.dataStart = c->dataStart;
    copy.growSize = c->growSize;
    copy.capacity = c->capacity;
    copy.used = c->used;
    copy.reserved = c->reserved;
    return copy;
}

}  // namespace heap_internal
