#include "stdlib/heap.h"

#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // mremap
#endif
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "platform/system_text.h"
#include "stdlib/heap_internal.h"  // defines KOT_HEAP_POISON in sanitizer builds
#include "stdlib/processor.h"

#ifdef KOT_HEAP_POISON
#include <sanitizer/asan_interface.h>
#endif

using namespace heap_internal;

HeapHandle LibraryHeap = nullptr;

namespace {

std::atomic<HeapRequestFailer> g_requestFailer{nullptr};

// True when the test hook makes this request fail.
bool RequestRefused() {
    HeapRequestFailer failer = g_requestFailer.load(std::memory_order_relaxed);
    return failer && failer();
}

// In sanitizer builds the heap poisons what no caller may touch, so that the sanitizer reports
// a use after free or an overrun inside our heap (see heap_internal.h): every block header and
// stack-heap chunk header; the first granule of every segment header, which a write past the end
// of a neighbouring segment reaches first (the rest lies behind it, and behind the poisoned head
// block on the other side); the payloads of free blocks; the slack of library objects and of
// stack-heap blocks; the padding around a child heap's segments in their parent's block; and
// the unused part of stack-heap chunks. The whole payload of a live block stays open:
// vraHeapGetLength hands its size out to callers. The heap reaches a free block's links only
// through ReadFreeLinks/WriteFreeLinks.
inline void Poison([[maybe_unused]] const void* p, [[maybe_unused]] size_t n) {
#ifdef KOT_HEAP_POISON
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
}
inline void Unpoison([[maybe_unused]] const void* p, [[maybe_unused]] size_t n) {
#ifdef KOT_HEAP_POISON
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

// Released segments are kept for the next segment of the same size: a heap whose use swings
// across a segment boundary, or a large picture made again and again (a page's canvas rebuilt
// after each change), then does not pay for unmapping and faulting in fresh pages each time.
// Segments of up to 1 MiB are kept as they are, 4 MiB of them in all; larger ones, up to 32 MiB
// each and 64 MiB in all, are handed back to the system as free-when-needed pages, so that memory
// the system wants back costs nothing but a fresh fault. When a limit is reached, the segments of
// the same kind released longest ago go first.
struct CachedMapping {
    void* memory;
    size_t bytes;
};
constexpr size_t kCacheEntries = 32;
constexpr size_t kCacheBytes = size_t(4) << 20;
constexpr size_t kCacheLargest = size_t(1) << 20;
constexpr size_t kLazyCacheBytes = size_t(64) << 20;
constexpr size_t kLazyCacheLargest = size_t(32) << 20;
std::mutex g_cacheLock;
CachedMapping g_cache[kCacheEntries];  // oldest first
size_t g_cacheCount = 0, g_cacheTotal = 0, g_lazyTotal = 0;

bool IsLazy(size_t bytes) { return bytes > kCacheLargest; }

// Takes entry i out of the cache. Called with the lock held.
CachedMapping TakeCached(size_t i) {
    const CachedMapping taken = g_cache[i];
    for (size_t j = i + 1; j < g_cacheCount; ++j) g_cache[j - 1] = g_cache[j];
    --g_cacheCount;
    (IsLazy(taken.bytes) ? g_lazyTotal : g_cacheTotal) -= taken.bytes;
    return taken;
}

void* MapPages(size_t bytes) {
    {
        std::lock_guard<std::mutex> guard(g_cacheLock);
        for (size_t i = g_cacheCount; i-- > 0;)
            if (g_cache[i].bytes == bytes) return TakeCached(i).memory;
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void UnmapPages(void* memory, size_t bytes) {
    if (bytes > kLazyCacheLargest) {
        munmap(memory, bytes);
        return;
    }
    const bool lazy = IsLazy(bytes);
    // Before the segment is in the cache, where another thread may take it at once.
    if (lazy && madvise(memory, bytes, MADV_FREE) != 0) {
        munmap(memory, bytes);
        return;
    }
    CachedMapping evicted[kCacheEntries + 1];
    size_t evictions = 0;
    {
        std::lock_guard<std::mutex> guard(g_cacheLock);
        const size_t limit = lazy ? kLazyCacheBytes : kCacheBytes;
        size_t& total = lazy ? g_lazyTotal : g_cacheTotal;
        // The longest-released segment of the same kind, or the count when there is none.
        auto oldestOfKind = [&]() {
            size_t i = 0;
            while (i < g_cacheCount && IsLazy(g_cache[i].bytes) != lazy) ++i;
            return i;
        };
        // Segments of the same kind make room first; a cache full of the other kind gives up
        // its longest-released one.
        while (total + bytes > limit && oldestOfKind() < g_cacheCount)
            evicted[evictions++] = TakeCached(oldestOfKind());
        if (g_cacheCount == kCacheEntries) {
            const size_t same = oldestOfKind();
            evicted[evictions++] = TakeCached(same < g_cacheCount ? same : 0);
        }
        if (total + bytes <= limit) {
            g_cache[g_cacheCount++] = {memory, bytes};
            total += bytes;
        } else {
            evicted[evictions++] = {memory, bytes};
        }
    }
    for (size_t i = 0; i < evictions; ++i) munmap(evicted[i].memory, evicted[i].bytes);
}

void* RemapPages(void* memory, size_t oldBytes, size_t newBytes) {
    void* p = mremap(memory, oldBytes, newBytes, MREMAP_MAYMOVE);
    return p == MAP_FAILED ? nullptr : p;
}

constexpr PageSource kPlatformPages = {MapPages, UnmapPages, RemapPages};
std::atomic<const PageSource*> g_pages{&kPlatformPages};

std::atomic<HeapSegment*> g_globalHeap{nullptr};
std::mutex g_globalHeapCreation;

constexpr size_t kPageSize = 4096;
constexpr size_t kDefaultSize = 65536;

inline size_t RoundUp(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }
inline uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }
inline uint32_t Distance(const void* from, const void* to) {
    return uint32_t(static_cast<const uint8_t*>(to) - static_cast<const uint8_t*>(from));
}
inline uint32_t Offset(HeapSegment* s, HeapBlockHeader* b) { return b ? Distance(s, b) : 0; }
inline bool Has(const HeapBlockHeader* b, uint32_t flag) { return (SizeFlags(b) & flag) != 0; }
inline void SetSize(HeapBlockHeader* b, uint32_t size) {
    SetSizeFlags(b, (SizeFlags(b) & ~HEAP_BLOCK_SIZE_MASK) | (size >> 2));
}
// A request rounded to the heap's granularity: a multiple of 8, at least 8.
inline uint32_t RoundRequest(size_t size) { return size ? uint32_t(RoundUp(size, 8)) : 8; }

void WriteFreeLinks(HeapBlockHeader* b, FreeLinks links) {
    Unpoison(Payload(b), sizeof links);
    std::memcpy(Payload(b), &links, sizeof links);
    Poison(Payload(b), sizeof links);
}

HeapLock* LockOf(HeapSegment* heap) { return std::launder(reinterpret_cast<HeapLock*>(heap->lock)); }

// Holds the heap's lock for one call unless the call's flags (with the heap's) say no lock.
class HeapGuard {
  public:
    HeapGuard(HeapSegment* heap, uint32_t flags) : lock_(flags & HEAP_FLAG_NO_LOCK ? nullptr : LockOf(heap)) {
        if (lock_) lock_->lock();
    }
    ~HeapGuard() {
        if (lock_) lock_->unlock();
    }
    HeapGuard(const HeapGuard&) = delete;
    HeapGuard& operator=(const HeapGuard&) = delete;

  private:
    HeapLock* lock_;
};

void ReportInvalidFree() {
    platform::TraceOutput(platform::SystemText("無効なメモリブロックをヒープから解放しようとしました。\n"));
}

// ---- free lists ----

[[gnu::always_inline]] inline void Unlink(HeapSegment* s, HeapBlockHeader* b) {
    if (--s->freeCount == 0)
        FreeIndexDrop(s);
    else if (s->freeIndex)
        FreeIndexRemove(s, b);
    const FreeLinks links = ReadFreeLinks(b);
    if (HeapBlockHeader* p = BlockAt(s, links.previous)) {
        FreeLinks l = ReadFreeLinks(p);
        l.next = links.next;
        WriteFreeLinks(p, l);
    }
    if (HeapBlockHeader* n = BlockAt(s, links.next)) {
        FreeLinks l = ReadFreeLinks(n);
        l.previous = links.previous;
        WriteFreeLinks(n, l);
    }
}

// Most recently freed first, right behind the head block, which always leads the list.
void InsertAfterHead(HeapSegment* s, HeapBlockHeader* b) {
    HeapBlockHeader* head = FirstBlock(s);
    FreeLinks headLinks = ReadFreeLinks(head);
    WriteFreeLinks(b, {Offset(s, head), headLinks.next});
    if (HeapBlockHeader* n = BlockAt(s, headLinks.next)) {
        FreeLinks l = ReadFreeLinks(n);
        l.previous = Offset(s, b);
        WriteFreeLinks(n, l);
    }
    headLinks.next = Offset(s, b);
    WriteFreeLinks(head, headLinks);
    ++s->freeCount;
    if (s->freeIndex) FreeIndexAdd(s, b);
}

// A listed block other than the head changed its size or its last flag.
void Resized(HeapSegment* s, HeapBlockHeader* b) {
    if (s->freeIndex && !Has(b, HEAP_BLOCK_HEAD)) FreeIndexResize(s, b);
}

// Moves the header of free block `from` to `to` (directly after block `before`), with a new
// payload size; the block keeps its flags and its place in the free list.
void MoveFreeHeader(HeapSegment* s, HeapBlockHeader* before, HeapBlockHeader* from, HeapBlockHeader* to,
                    uint32_t newSize) {
    const uint32_t flags = SizeFlags(from) & ~HEAP_BLOCK_SIZE_MASK;
    const FreeLinks links = ReadFreeLinks(from);
    SetSizeFlags(to, flags | (newSize >> 2));
    SetPreviousDistance(to, Distance(before, to));
    WriteFreeLinks(to, links);
    if (HeapBlockHeader* p = BlockAt(s, links.previous)) {
        FreeLinks l = ReadFreeLinks(p);
        l.next = Offset(s, to);
        WriteFreeLinks(p, l);
    }
    if (HeapBlockHeader* n = BlockAt(s, links.next)) {
        FreeLinks l = ReadFreeLinks(n);
        l.previous = Offset(s, to);
        WriteFreeLinks(n, l);
    }
    if (!(flags & HEAP_BLOCK_LAST)) {
        HeapBlockHeader* n = NextBlock(to);
        SetPreviousDistance(n, Distance(to, n));
    }
    if (s->freeIndex) FreeIndexMove(s, from, to);
    Poison(to, kBlockHeaderSize + newSize);  // `to` may lie in what was a live payload
}

// ---- segments ----

void InitializeSegment(HeapSegment* s, uint32_t size, uint32_t flags, HeapSegment* parent, void* parentBlock,
                       HeapSegment* heap) {
    new (s) HeapSegment{};
    s->heapFlags = flags;
    s->segmentSize = size;
    s->referenceCount.store(1, std::memory_order_relaxed);
    s->parent = parent;
    s->parentBlock = parentBlock;
    s->heap = heap ? heap : s;
    if (!(flags & HEAP_FLAG_NO_LOCK)) {
        PreparePlainRelease();
        new (s->lock) HeapLock();
    }
    HeapBlockHeader* head = FirstBlock(s);
    const uint32_t payload = uint32_t(size - kSegmentHeaderSize - kBlockHeaderSize);
    SetSizeFlags(head, HEAP_BLOCK_VALID | HEAP_BLOCK_HEAD | HEAP_BLOCK_LAST | HEAP_BLOCK_FREE | (payload >> 2));
    SetPreviousDistance(head, uint32_t(kSegmentHeaderSize));
    s->firstFree = head;
    WriteFreeLinks(head, {0, 0});
    s->freeBytes = s->largestFreeHint = payload;
    Poison(head, kBlockHeaderSize + payload);
    Poison(s, sizeof s->rawNext);
}

// Memory for a segment of `size` bytes: committed pages, or a block of the parent heap. When
// it cannot be had the user is asked whether to try again.
HeapSegment* AcquireSegment(size_t size, uint32_t flags, HeapSegment* parent, HeapSegment* heap) {
    assert(size % kPageSize == 0 && size <= kMaxSegmentSize);
    for (;;) {
        if (parent) {
            if (void* block = vraHeapAllocate(parent, size + 16, HEAP_FLAG_ZERO_FILL)) {
                parent->referenceCount.fetch_add(1, std::memory_order_relaxed);
                auto* s = reinterpret_cast<HeapSegment*>(RoundUp(reinterpret_cast<uintptr_t>(block), 16));
#ifdef KOT_HEAP_POISON
                // The rest of the parent's block, before and after the segment, is no one's.
                uint8_t* end = Bytes(block) + vraHeapGetLength(parent, block);
                Poison(block, size_t(Bytes(s) - Bytes(block)));
                Poison(Bytes(s) + size, size_t(end - (Bytes(s) + size)));
#endif
                InitializeSegment(s, uint32_t(size), flags, parent, block, heap);
                return s;
            }
        } else if (void* memory = g_pages.load()->commit(size)) {
            auto* s = static_cast<HeapSegment*>(memory);
            InitializeSegment(s, uint32_t(size), flags, nullptr, nullptr, heap);
            return s;
        }
        const auto answer = platform::ShowMessageBox(
            platform::SystemText("◆ VRA メモリアロケーション ◆"),
            platform::SystemText(
                "メモリ確保に失敗しました。\n他のアプリケーションで使用しているメモリを解放してください。\n"
                "メモリ確保を再実行しますか？"),
            platform::MessageBoxButtons::YesNoCancel, platform::MessageBoxIcon::None);
        if (answer != platform::MessageBoxAnswer::Yes) return nullptr;
    }
}

void DropReference(HeapSegment* heap);

void ReleaseSegmentMemory(HeapSegment* s) {
    FreeIndexDrop(s);
    const size_t size = s->segmentSize;
    HeapSegment* parent = s->parent;
    void* block = s->parentBlock;
    Unpoison(s, size);
    if (parent) {
        vraHeapFree(parent, block, 0);
        DropReference(parent);
    } else {
        g_pages.load()->release(s, size);
    }
}

}  // namespace

// The segments of a heap ordered by address, so that a block in mid-segment finds its segment
// by a binary search instead of a walk down the chain.
struct heap_internal::SegmentIndex {
    std::vector<HeapSegment*> segments;
    HeapSegment* recent = nullptr;  // the segment found last: blocks freed one after another often share one
};

namespace {

bool AddressBelow(const HeapSegment* a, const HeapSegment* b) {
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}

void IndexAdd(HeapSegment* heap, HeapSegment* s) {
    if (!heap->index) return;
    auto& v = heap->index->segments;
    try {
        v.insert(std::upper_bound(v.begin(), v.end(), s, AddressBelow), s);
    } catch (...) {
        // Without the index the chain is walked, which finds every segment as well.
        delete heap->index;
        heap->index = nullptr;
    }
}

void IndexRemove(HeapSegment* heap, HeapSegment* s) {
    if (!heap->index) return;
    auto& v = heap->index->segments;
    auto it = std::lower_bound(v.begin(), v.end(), s, AddressBelow);
    if (it != v.end() && *it == s) v.erase(it);
    if (heap->index->recent == s) heap->index->recent = nullptr;
}

// The segment of the heap whose memory holds `at`, or null.
HeapSegment* SegmentHolding(HeapSegment* heap, const void* at) {
    const auto a = reinterpret_cast<uintptr_t>(at);
    auto holds = [a](HeapSegment* c) {
        return a > reinterpret_cast<uintptr_t>(c) && a < reinterpret_cast<uintptr_t>(SegmentEnd(c));
    };
    if (SegmentIndex* index = heap->index) {
        if (index->recent && holds(index->recent)) return index->recent;
        const auto& v = index->segments;
        auto it = std::upper_bound(v.begin(), v.end(), a, [](uintptr_t x, const HeapSegment* c) {
            return x < reinterpret_cast<uintptr_t>(c);
        });
        if (it == v.begin() || !holds(*(it - 1))) return nullptr;
        return index->recent = *(it - 1);
    }
    for (HeapSegment* c = heap; c; c = NextSegment(c))
        if (holds(c)) return c;
    return nullptr;
}

void UnlinkSegment(HeapSegment* heap, HeapSegment* s) {
    SetNextSegment(s->previous, NextSegment(s));
    if (NextSegment(s))
        NextSegment(s)->previous = s->previous;
    else
        heap->last = s->previous == heap ? nullptr : s->previous;
}

void InsertAfterMain(HeapSegment* heap, HeapSegment* s) {
    s->previous = heap;
    SetNextSegment(s, NextSegment(heap));
    if (NextSegment(heap))
        NextSegment(heap)->previous = s;
    else
        heap->last = s;
    SetNextSegment(heap, s);
}

void AppendSegment(HeapSegment* heap, HeapSegment* s) {
    HeapSegment* tail = heap->last ? heap->last : heap;
    SetNextSegment(tail, s);
    s->previous = tail;
    SetNextSegment(s, nullptr);
    heap->last = s;
}

// Takes a segment out of its heap; its memory goes back with ReleaseSegmentMemory.
void TakeOutSegment(HeapSegment* heap, HeapSegment* s) {
    UnlinkSegment(heap, s);
    IndexRemove(heap, s);
}

bool WhollyFree(HeapSegment* s) {
    return (SizeFlags(FirstBlock(s)) & (HEAP_BLOCK_HEAD | HEAP_BLOCK_LAST)) == (HEAP_BLOCK_HEAD | HEAP_BLOCK_LAST);
}

void DropReference(HeapSegment* heap) {
    if (heap->referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    HeapSegment* expected = heap;
    g_globalHeap.compare_exchange_strong(expected, nullptr);
    if (!(heap->heapFlags & HEAP_FLAG_NO_LOCK)) LockOf(heap)->~HeapLock();
    delete heap->index;
    for (HeapSegment* s = heap; s;) {
        HeapSegment* next = NextSegment(s);
        ReleaseSegmentMemory(s);
        s = next;
    }
}

// ---- blocks ----

// Hands out `size` payload bytes from free block b: split from its end, or b whole.
[[gnu::always_inline]] inline HeapBlockHeader* Cut(HeapSegment* s, HeapBlockHeader* b, uint32_t size) {
    const uint32_t available = BlockSize(b);
    if (Has(b, HEAP_BLOCK_HEAD) || available >= size + kSplitSlack) {
        SetSize(b, available - size - uint32_t(kBlockHeaderSize));
        HeapBlockHeader* n = NextBlock(b);
        Unpoison(Payload(n), size);
        SetSizeFlags(n, HEAP_BLOCK_VALID | (size >> 2));
        SetPreviousDistance(n, Distance(b, n));
        if (Has(b, HEAP_BLOCK_LAST)) {
            ClearFlags(b, HEAP_BLOCK_LAST);
            AddFlags(n, HEAP_BLOCK_LAST);
        } else {
            HeapBlockHeader* after = NextBlock(n);
            SetPreviousDistance(after, Distance(n, after));
        }
        Resized(s, b);
        s->freeBytes -= size + uint32_t(kBlockHeaderSize);
        return n;
    }
    Unlink(s, b);
    ClearFlags(b, HEAP_BLOCK_FREE);
    s->freeBytes -= available;
    Unpoison(Payload(b), available);
    return b;
}

// The walk down a segment's free list for a block that serves `size`: from the head block on,
// while the budget (the free bytes not yet passed, less 32) holds the request. A block serves
// when it holds the request and 32 bytes more (head block) or 8 more (any other); a block that
// does not and is the physically last ends the walk. Leaves in `budget` and `largest` what the
// walk had left and the largest size it saw.
HeapBlockHeader* Walk(HeapSegment* s, uint32_t size, int64_t& budget, uint32_t& largest) {
    for (HeapBlockHeader* b = s->firstFree; b && budget >= size;) {
        const uint32_t available = BlockSize(b);
        largest = std::max(largest, available);
        const uint32_t need = size + (Has(b, HEAP_BLOCK_HEAD) ? kSplitSlack : uint32_t(kBlockHeaderSize));
        if (available >= need) return b;
        if (Has(b, HEAP_BLOCK_LAST)) break;
        budget -= available;
        b = BlockAt(s, ReadFreeLinks(b).next);
    }
    return nullptr;
}

// The same walk, with the blocks past the head found through the segment's free index.
HeapBlockHeader* IndexedWalk(HeapSegment* s, uint32_t size, int64_t& budget, uint32_t& largest) {
    if (budget < size) return nullptr;
    HeapBlockHeader* head = s->firstFree;
    const uint32_t headSize = BlockSize(head);
    largest = std::max(largest, headSize);
    if (headSize >= size + kSplitSlack) return head;
    if (Has(head, HEAP_BLOCK_LAST)) return nullptr;
    budget -= headSize;
    if (budget < size) return nullptr;
    // A block is reached while the payloads before it (past the head) sum to at most `limit`.
    const uint32_t need = size + uint32_t(kBlockHeaderSize);
    const FreeIndexStop stop = FreeIndexFind(s, need, uint32_t(budget - size));
    budget -= stop.before;
    largest = std::max(largest, stop.largestBefore);
    if (!stop.block) return nullptr;
    const uint32_t available = BlockSize(stop.block);
    largest = std::max(largest, available);
    if (available >= need) return stop.block;
    if (!Has(stop.block, HEAP_BLOCK_LAST)) budget -= available;
    return nullptr;
}

// Searches a segment (one that is searched: it has its head block) for a block that serves
// `size` and narrows the segment's hint by what the search saw.
[[gnu::always_inline]] inline HeapBlockHeader* Search(HeapSegment* s, uint32_t size) {
    if (s->largestFreeHint < size) return nullptr;
    int64_t budget = int64_t(s->freeBytes) - kSplitSlack;
    uint32_t largest = 0;
    HeapBlockHeader* found;
    const uint32_t headSize = BlockSize(s->firstFree);
    if (budget >= size && headSize >= size + kSplitSlack) {
        // Served by the head block, the first the walk looks at.
        found = s->firstFree;
        largest = headSize;
    } else {
        // A long list gets its index when a search must go past the head block.
        if (!s->freeIndex && s->freeCount > FreeIndexThreshold() && headSize < size + kSplitSlack) FreeIndexBuild(s);
        found = s->freeIndex ? IndexedWalk(s, size, budget, largest) : Walk(s, size, budget, largest);
    }
    s->largestFreeHint =
        std::min<uint32_t>(s->largestFreeHint, std::max<uint32_t>(uint32_t(std::max<int64_t>(budget, 0)), largest));
    return found;
}

// A large block gets a segment of its own, at the end of the chain, never searched.
bool IsLargeRequest(const HeapSegment* heap, uint32_t size) { return !heap->parent && size >= heap->growSize / 2; }

// The memory of a large block's segment, mapped before the heap's lock is taken.
HeapSegment* AcquireLargeSegment(HeapSegment* heap, uint32_t size) {
    return AcquireSegment(RoundUp(size + kLargeSegmentSlack, kPageSize), HEAP_FLAG_NO_LOCK, nullptr, heap);
}

// Links a large block's segment into the heap (lock held) and hands out its block.
HeapBlockHeader* PlaceLargeBlock(HeapSegment* heap, HeapSegment* s, [[maybe_unused]] uint32_t size) {
    AppendSegment(heap, s);
    IndexAdd(heap, s);
    const uint32_t payload = (BlockSize(FirstBlock(s)) - kSplitSlack) & ~15u;
    assert(payload >= size);
    HeapBlockHeader* b = Cut(s, FirstBlock(s), payload);
    s->firstFree = nullptr;
    return b;
}

HeapBlockHeader* AllocateLocked(HeapSegment* heap, uint32_t size, HeapSegment** segment) {
    for (HeapSegment* s = heap;; s = NextSegment(s)) {
        if (HeapBlockHeader* b = Search(s, size)) {
            *segment = s;
            return Cut(s, b, size);
        }
        if (!NextSegment(s) || !NextSegment(s)->firstFree) break;
    }
    size_t segmentSize = size + kOrdinarySegmentSlack;
    if (!heap->parent) segmentSize = std::max<size_t>(segmentSize, heap->growSize);
    HeapSegment* s = AcquireSegment(RoundUp(segmentSize, kPageSize), HEAP_FLAG_NO_LOCK, heap->parent, heap);
    if (!s) return nullptr;
    InsertAfterMain(heap, s);
    IndexAdd(heap, s);
    HeapBlockHeader* b = Search(s, size);
    assert(b);
    *segment = s;
    return Cut(s, b, size);
}

// The segment of the heap that holds the block in use at `payload`, or null when the address
// is no such block (never allocated here, already freed, or not a block start).
HeapSegment* FindLiveBlock(HeapSegment* heap, const void* payload) {
    if (reinterpret_cast<uintptr_t>(payload) & 7) return nullptr;
    HeapBlockHeader* h = HeaderOf(payload);
    const uint32_t flags = SizeFlags(h);
    if ((flags & (HEAP_BLOCK_VALID | HEAP_BLOCK_FREE | HEAP_BLOCK_HEAD)) != HEAP_BLOCK_VALID) return nullptr;

    HeapSegment* s = nullptr;
    // A block right after the head block reaches its segment through the head's back link.
    HeapBlockHeader* p = PreviousBlock(h);
    if (Has(p, HEAP_BLOCK_HEAD) && PreviousDistance(p) == kSegmentHeaderSize) {
        auto* candidate = reinterpret_cast<HeapSegment*>(reinterpret_cast<uint8_t*>(p) - kSegmentHeaderSize);
        if (candidate->heap == heap) s = candidate;
    }
    if (!s) s = SegmentHolding(heap, h);
    if (!s) return nullptr;

    // The neighbours must agree with the header.
    uint8_t* at = reinterpret_cast<uint8_t*>(h);
    uint8_t* first = reinterpret_cast<uint8_t*>(FirstBlock(s));
    uint8_t* end = SegmentEnd(s);
    const uint32_t size = BlockSize(h);
    if (at < first + kBlockHeaderSize + kHeadMinimumPayload || size < 8 || at + kBlockHeaderSize + size > end)
        return nullptr;
    const bool last = at + kBlockHeaderSize + size == end;
    if (last != Has(h, HEAP_BLOCK_LAST)) return nullptr;
    if (PreviousDistance(h) < kBlockHeaderSize + 8 || PreviousDistance(h) > size_t(at - first)) return nullptr;
    if (Payload(p) + BlockSize(p) != at) return nullptr;
    if (!last) {
        HeapBlockHeader* n = NextBlock(h);
        if (PreviousDistance(n) != kBlockHeaderSize + size) return nullptr;
    }
    return s;
}

// Frees block h of segment s. Gives the segment that the free took out of the heap, whose
// memory the caller gives back once it no longer holds the heap's lock; null for none.
[[nodiscard, gnu::always_inline]] inline HeapSegment* FreeLocked(HeapSegment* heap, HeapSegment* s,
                                                                 HeapBlockHeader* h) {
    const uint32_t size = BlockSize(h);
    HeapBlockHeader* merged;
    HeapBlockHeader* previous = PreviousBlock(h);
    const bool intoPrevious = Has(previous, HEAP_BLOCK_FREE);
    if (intoPrevious) {
        SetSize(previous, BlockSize(previous) + size + uint32_t(kBlockHeaderSize));
        if (Has(h, HEAP_BLOCK_LAST)) {
            AddFlags(previous, HEAP_BLOCK_LAST);
        } else {
            HeapBlockHeader* n = NextBlock(h);
            SetPreviousDistance(n, Distance(previous, n));
        }
        s->freeBytes += size + uint32_t(kBlockHeaderSize);
        SetSizeFlags(h, 0);  // now inside a free payload: no longer a block
        merged = previous;
    } else {
        AddFlags(h, HEAP_BLOCK_FREE);
        s->freeBytes += size;
        merged = h;
    }
    // A free block after it joins it. A block that was not free yet is listed once it has its
    // final size: the list ends the same as when it is listed first.
    if (!Has(merged, HEAP_BLOCK_LAST)) {
        HeapBlockHeader* n = NextBlock(merged);
        if (Has(n, HEAP_BLOCK_FREE)) {
            Unlink(s, n);
            SetSize(merged, BlockSize(merged) + BlockSize(n) + uint32_t(kBlockHeaderSize));
            if (Has(n, HEAP_BLOCK_LAST)) {
                AddFlags(merged, HEAP_BLOCK_LAST);
            } else {
                HeapBlockHeader* after = NextBlock(merged);
                SetPreviousDistance(after, Distance(merged, after));
            }
            s->freeBytes += uint32_t(kBlockHeaderSize);
            SetSizeFlags(n, 0);
        }
    }
    if (intoPrevious)
        Resized(s, merged);
    else
        InsertAfterHead(s, merged);
    s->largestFreeHint = std::max(s->largestFreeHint, BlockSize(merged));
    Poison(Payload(merged), BlockSize(merged));

    if (s == heap) return nullptr;
    if (WhollyFree(s)) {
        if (!s->firstFree) {
            TakeOutSegment(heap, s);
            return s;
        }
        if (NextSegment(heap) != s) {
            // Keep one wholly free ordinary segment, directly after the main one.
            HeapSegment* front = NextSegment(heap);
            UnlinkSegment(heap, s);
            InsertAfterMain(heap, s);
            if (front->firstFree && WhollyFree(front)) {
                TakeOutSegment(heap, front);
                return front;
            }
        }
    } else if (s->previous != heap && s->previous->freeBytes < s->freeBytes) {
        // Segments with more free space drift toward the front.
        HeapSegment* p = s->previous;
        UnlinkSegment(heap, s);
        s->previous = p->previous;
        SetNextSegment(s, p);
        SetNextSegment(p->previous, s);
        p->previous = s;
    }
    return nullptr;
}

// Grows a large block's own segment through the platform (pages are remapped, not copied).
// Returns the block, or null when the platform cannot; the segment is then as it was.
HeapBlockHeader* GrowLargeSegment(HeapSegment* heap, HeapSegment* s, uint32_t size) {
    auto resize = g_pages.load()->resize;
    if (!resize) return nullptr;
    const size_t oldSize = s->segmentSize;
    const size_t newSize = RoundUp(size + kLargeSegmentSlack, kPageSize);
    const uint32_t headSize = BlockSize(FirstBlock(s));
    Unpoison(s, oldSize);
    IndexRemove(heap, s);
    auto* moved = static_cast<HeapSegment*>(resize(s, oldSize, newSize));
    if (!moved) {
        IndexAdd(heap, s);
        Poison(s, sizeof s->rawNext);
        Poison(FirstBlock(s), kBlockHeaderSize + headSize);
        Poison(NextBlock(FirstBlock(s)), kBlockHeaderSize);
        return nullptr;
    }
    IndexAdd(heap, moved);
    moved->segmentSize = uint32_t(newSize);
    SetNextSegment(moved->previous, moved);
    if (NextSegment(moved))
        NextSegment(moved)->previous = moved;
    else
        heap->last = moved;
    HeapBlockHeader* block = NextBlock(FirstBlock(moved));
    SetSize(block, uint32_t(newSize - kSegmentHeaderSize - 2 * kBlockHeaderSize - headSize));
    Poison(moved, sizeof moved->rawNext);
    Poison(FirstBlock(moved), kBlockHeaderSize + headSize);
    Poison(block, kBlockHeaderSize);
    assert(BlockSize(block) >= size);
    return block;
}

[[gnu::noinline]] HeapSegment* CreateGlobalHeap() {
    std::lock_guard<std::mutex> guard(g_globalHeapCreation);
    HeapSegment* heap = g_globalHeap.load(std::memory_order_acquire);
    if (!heap) {
        heap = static_cast<HeapSegment*>(vraHeapCreate(0, 0, 0, nullptr));
        g_globalHeap.store(heap, std::memory_order_release);
    }
    return heap;
}

inline HeapSegment* GlobalHeapCreating() {
    HeapSegment* heap = g_globalHeap.load(std::memory_order_acquire);
    return heap ? heap : CreateGlobalHeap();
}

HeapSegment* HeapOrGlobal(HeapHandle handle) {
    return handle ? static_cast<HeapSegment*>(handle) : g_globalHeap.load(std::memory_order_acquire);
}

}  // namespace

namespace heap_internal {

uint32_t NewThreadTag() {
    static std::atomic<uint32_t> next{0};
    uint32_t tag;
    do tag = next.fetch_add(1, std::memory_order_relaxed) + 1;
    while (tag == 0);
    return tag;
}

// A release is a plain store followed by a look at the sleeper count; on its own the look
// could be made before the store is seen by others, and a thread going to sleep then would
// sleep on a lock already let go. So a thread about to sleep counts itself and then makes every
// thread of the process pass a full barrier (membarrier): a release whose look missed the count
// has its store seen by then. Without that call releases are fenced stores.
void PreparePlainRelease() {
    static const bool registered = [] {
        const bool ok = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
        g_plainRelease.store(ok, std::memory_order_relaxed);
        return ok;
    }();
    (void)registered;
}

// Spins while the holder is likely to let go soon (a heap call is short), then sleeps. The
// spinner reads the word only between pauses that grow (and are long from the start when
// others spin already), so that a holder that takes the lock again and again keeps it, and the
// heap's blocks, in its own cache meanwhile: handing the heap from core to core on every call
// is what makes a shared heap slow. A sleeper counts itself before it looks at the word for the
// last time, and every release that sees the count wakes one; a woken thread uncounts itself
// and spins again before it sleeps once more.
void HeapLock::Wait() {
    // Pauses between two reads of the word at most (about a tenth of a millisecond where a pause
    // takes some tens of nanoseconds), and in all before sleeping.
    constexpr uint32_t kMaxPauses = 4096;
    constexpr uint32_t kSpinPauses = 32768;
    for (;;) {
        const bool crowded = spinners_.fetch_add(1, std::memory_order_relaxed) > 0;
        uint32_t pauses = crowded ? kMaxPauses : 1;
        for (uint32_t spent = 0; spent < kSpinPauses; spent += pauses, pauses = std::min(2 * pauses, kMaxPauses)) {
            for (uint32_t i = 0; i < pauses; ++i) __builtin_ia32_pause();
            if (state_.load(std::memory_order_relaxed) == 0 && TryTake()) {
                spinners_.fetch_sub(1, std::memory_order_relaxed);
                return;
            }
        }
        spinners_.fetch_sub(1, std::memory_order_relaxed);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        if (g_plainRelease.load(std::memory_order_relaxed))
            syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
        uint32_t expected = 0;
        const bool taken = state_.compare_exchange_strong(expected, 1, std::memory_order_seq_cst);
        if (!taken) syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
        if (taken) return;
    }
}

void HeapLock::Wake() { syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

FreeLinks ReadFreeLinks(HeapBlockHeader* b) {
    FreeLinks links;
    Unpoison(Payload(b), sizeof links);
    std::memcpy(&links, Payload(b), sizeof links);
    Poison(Payload(b), sizeof links);
    return links;
}

void SetPageSource(const PageSource* source) { g_pages.store(source ? source : &kPlatformPages); }

}  // namespace heap_internal

HeapHandle vraHeapCreate(size_t initialSize, size_t growSize, uint32_t heapFlags, HeapHandle parent) {
    if (initialSize > kMaxSegmentSize || growSize > kMaxSegmentSize) return nullptr;
    const size_t size = initialSize ? RoundUp(initialSize, kPageSize) : kDefaultSize;
    HeapSegment* heap = AcquireSegment(size, heapFlags, static_cast<HeapSegment*>(parent), nullptr);
    if (!heap) return nullptr;
    heap->growSize = uint32_t(growSize ? growSize : kDefaultSize);
    heap->index = new (std::nothrow) SegmentIndex;
    IndexAdd(heap, heap);
    return heap;
}

void vraHeapDestroy(HeapHandle heap) {
    if (heap) DropReference(static_cast<HeapSegment*>(heap));
}

HeapRequestFailer vraHeapSetRequestFailer(HeapRequestFailer failer) { return g_requestFailer.exchange(failer); }

void* vraHeapAllocate(HeapHandle handle, size_t size, uint32_t flags) {
    if (size > HEAP_MAX_REQUEST || RequestRefused()) return nullptr;
    HeapSegment* heap = handle ? static_cast<HeapSegment*>(handle) : GlobalHeapCreating();
    if (!heap) return nullptr;
    flags |= heap->heapFlags;
    const uint32_t rounded = RoundRequest(size);
    HeapBlockHeader* b;
    uint32_t length;
    // A large block's pages are mapped outside the lock: other threads' calls never wait for
    // the system.
    HeapSegment* own = nullptr;
    if (IsLargeRequest(heap, rounded) && !(own = AcquireLargeSegment(heap, rounded))) return nullptr;
    {
        HeapGuard guard(heap, flags);
        HeapSegment* s = nullptr;
        b = own ? PlaceLargeBlock(heap, own, rounded) : AllocateLocked(heap, rounded, &s);
        if (!b) return nullptr;
        length = BlockSize(b);
    }
    assert(length >= rounded);
    if (flags & HEAP_FLAG_ZERO_FILL) MemoryFill(Payload(b), 0, length);
    return Payload(b);
}

void vraHeapFree(HeapHandle handle, void* block, uint32_t flags) {
    if (!block) return;
    HeapSegment* heap = HeapOrGlobal(handle);
    if (!heap) {
        ReportInvalidFree();
        return;
    }
    HeapSegment* released;
    {
        HeapGuard guard(heap, flags | heap->heapFlags);
        HeapSegment* s = FindLiveBlock(heap, block);
        released = s ? FreeLocked(heap, s, HeaderOf(block)) : nullptr;
        if (!s) block = nullptr;
    }
    if (!block) ReportInvalidFree();
    if (released) ReleaseSegmentMemory(released);
}

namespace {

// What a reallocation leaves for after the heap's lock: zeroing bytes of the caller's block and
// giving back a segment that the heap no longer holds.
struct AfterUnlock {
    uint8_t* zero = nullptr;
    size_t zeroBytes = 0;
    HeapSegment* release = nullptr;
    void Run() const {
        if (zeroBytes) MemoryFill(zero, 0, zeroBytes);
        if (release) ReleaseSegmentMemory(release);
    }
};

void* ReallocateLocked(HeapSegment* heap, void* block, size_t size, uint32_t flags, AfterUnlock& after) {
    HeapSegment* s = FindLiveBlock(heap, block);
    if (!s) return nullptr;
    const bool zeroFill = flags & HEAP_FLAG_ZERO_FILL;

    HeapBlockHeader* h = HeaderOf(block);
    uint8_t* payload = Payload(h);
    const uint32_t rounded = RoundRequest(size);
    const uint32_t old = BlockSize(h);
    HeapBlockHeader* following = nullptr;
    if (!Has(h, HEAP_BLOCK_LAST) && Has(NextBlock(h), HEAP_BLOCK_FREE)) following = NextBlock(h);

    if (rounded < old) {
        if (following) {
            // The freed tail joins the following free block.
            const uint32_t difference = old - rounded;
            const uint32_t followingSize = BlockSize(following);
            SetSize(h, rounded);
            MoveFreeHeader(s, h, following, NextBlock(h), followingSize + difference);
            s->freeBytes += difference;
        }
        if (zeroFill) after.zero = payload + size, after.zeroBytes = BlockSize(h) - size;
        return block;
    }
    if (rounded == old) return block;

    const uint32_t room = old + (following ? BlockSize(following) + uint32_t(kBlockHeaderSize) : 0);
    if (room < rounded && !s->firstFree && !heap->parent && rounded >= heap->growSize / 2) {
        if (HeapBlockHeader* grown = GrowLargeSegment(heap, s, rounded)) {
            if (zeroFill) after.zero = Payload(grown) + old, after.zeroBytes = BlockSize(grown) - old;
            return Payload(grown);
        }
    }
    if (room < rounded) {
        void* moved = vraHeapAllocate(heap, size, flags | HEAP_FLAG_NO_LOCK);
        if (!moved) return nullptr;  // the old block stays as it was
        MemoryMove(moved, block, old);
        after.release = FreeLocked(heap, s, h);
        return moved;
    }
    const uint32_t growth = rounded - old;
    const uint32_t followingSize = BlockSize(following);
    if (growth < followingSize / 2) {
        SetSize(h, rounded);
        MoveFreeHeader(s, h, following, NextBlock(h), followingSize - growth);
        Unpoison(payload + old, growth);
        s->freeBytes -= growth;
    } else {
        Unlink(s, following);
        const bool wasLast = Has(following, HEAP_BLOCK_LAST);
        SetSize(h, old + followingSize + uint32_t(kBlockHeaderSize));
        if (wasLast) {
            AddFlags(h, HEAP_BLOCK_LAST);
        } else {
            HeapBlockHeader* after = NextBlock(h);
            SetPreviousDistance(after, Distance(h, after));
        }
        Unpoison(payload + old, BlockSize(h) - old);
        s->freeBytes -= followingSize;
    }
    if (zeroFill) after.zero = payload + old, after.zeroBytes = BlockSize(h) - old;
    return block;
}

}  // namespace

void* vraHeapReallocate(HeapHandle handle, void* block, size_t size, uint32_t flags) {
    if (!block) return vraHeapAllocate(handle, size, flags);
    const ptrdiff_t length = vraHeapGetLength(handle, block);
    if (length < 0 || size > HEAP_MAX_REQUEST) return nullptr;
    if (size > size_t(length) && RequestRefused()) return nullptr;  // the old block stays
    HeapSegment* heap = HeapOrGlobal(handle);
    if (!heap) return nullptr;
    flags |= heap->heapFlags;
    AfterUnlock after;
    void* result;
    {
        HeapGuard guard(heap, flags);
        result = ReallocateLocked(heap, block, size, flags, after);
    }
    after.Run();
    return result;
}

ptrdiff_t vraHeapGetLength(HeapHandle, const void* block) {
    if (!block || (reinterpret_cast<uintptr_t>(block) & 7)) return -1;
    const HeapBlockHeader* h = HeaderOf(block);
    if ((SizeFlags(h) & (HEAP_BLOCK_VALID | HEAP_BLOCK_FREE | HEAP_BLOCK_HEAD)) != HEAP_BLOCK_VALID) return -1;
    return BlockSize(h);
}

void vraHeapLock(HeapHandle handle) {
    HeapSegment* heap = handle ? static_cast<HeapSegment*>(handle) : GlobalHeapCreating();
    if (heap && !(heap->heapFlags & HEAP_FLAG_NO_LOCK)) LockOf(heap)->lock();
}

void vraHeapUnlock(HeapHandle handle) {
    HeapSegment* heap = HeapOrGlobal(handle);
    if (heap && !(heap->heapFlags & HEAP_FLAG_NO_LOCK)) LockOf(heap)->unlock();
}

namespace {
// A live payload may hold poisoned bytes that are no caller's (an object's slack, the padding
// around a child heap's segment); the dump shows them as they are.
HEAP_HEADER_ACCESS uint8_t DumpedByte(const uint8_t* p) { return *p; }
}  // namespace

void vraHeapDump(HeapHandle handle, int maxBlocks) {
    HeapSegment* heap = HeapOrGlobal(handle);
    if (!heap || maxBlocks <= 0) return;
    HeapGuard guard(heap, heap->heapFlags);
    int lines = 0;
    for (HeapSegment* s = heap; s; s = NextSegment(s)) {
        for (HeapBlockHeader* b = FirstBlock(s);; b = NextBlock(b)) {
            if (!Has(b, HEAP_BLOCK_FREE)) {
                if (lines == 0)
                    platform::DebuggerOutput(platform::SystemText("VRA の解放されていないメモリブロックがあります\n"));
                char line[160];
                const uint32_t size = BlockSize(b);
                int n = std::snprintf(line, sizeof line,
                                      "block %08" PRIXPTR "H (%d bytes) :", reinterpret_cast<uintptr_t>(Payload(b)),
                                      int(size));
                for (uint32_t i = 0; i < std::min<uint32_t>(size, 16); ++i)
                    n += std::snprintf(line + n, sizeof line - size_t(n), " %02X", DumpedByte(Payload(b) + i));
                std::snprintf(line + n, sizeof line - size_t(n), "\n");
                platform::DebuggerOutput(line);
                if (++lines >= maxBlocks) return;
            }
            if (Has(b, HEAP_BLOCK_LAST)) break;
        }
    }
}

size_t vraHeapCountBlocks(HeapHandle handle) {
    HeapSegment* heap = HeapOrGlobal(handle);
    if (!heap) return 0;
    HeapGuard guard(heap, heap->heapFlags);
    size_t count = 0;
    for (HeapSegment* s = heap; s; s = NextSegment(s)) {
        for (HeapBlockHeader* b = FirstBlock(s);; b = NextBlock(b)) {
            if (!Has(b, HEAP_BLOCK_FREE)) ++count;
            if (Has(b, HEAP_BLOCK_LAST)) break;
        }
    }
    return count;
}

HeapHandle vraGetGlobalHeap() { return GlobalHeapCreating(); }

void vraFreeGlobalHeap() {
    std::lock_guard<std::mutex> guard(g_globalHeapCreation);
    HeapSegment* heap = g_globalHeap.exchange(nullptr, std::memory_order_acq_rel);
    if (!heap) return;
    vraHeapDump(heap, 100);
    vraHeapDestroy(heap);
}

// ---- stack heap ----

namespace {

HEAP_HEADER_ACCESS StackHeapChunk* NewChunk(size_t size, size_t growSize) {
    void* memory = g_pages.load()->commit(size);
    if (!memory) return nullptr;
    auto* c = new (memory) StackHeapChunk{};
    c->current = c;
    c->dataStart = Bytes(memory) + kStackChunkHeaderSize;
    c->growSize = uint32_t(growSize);
    c->capacity = uint32_t(size - kStackChunkHeaderSize);
    Poison(c, size);
    return c;
}

HEAP_HEADER_ACCESS void ReleaseChunk(StackHeapChunk* c) {
    const size_t size = c->capacity + kStackChunkHeaderSize;
    Unpoison(c, size);
    g_pages.load()->release(c, size);
}

}  // namespace

StackHeapHandle vraStackHeapCreate(size_t initialSize, size_t growSize, uint32_t) {
    if (initialSize > kMaxSegmentSize || growSize > kMaxSegmentSize) return nullptr;
    return NewChunk(initialSize ? RoundUp(initialSize, kPageSize) : kDefaultSize, growSize ? growSize : kDefaultSize);
}

HEAP_HEADER_ACCESS void* vraStackHeapAllocate(StackHeapHandle handle, size_t size) {
    auto* first = static_cast<StackHeapChunk*>(handle);
    if (!first || size > kMaxSegmentSize - kStackChunkHeaderSize) return nullptr;
    const uint32_t rounded = uint32_t(RoundUp(size, 16));
    StackHeapChunk* c = first->current;
    while (size_t(c->used) + rounded > c->capacity) {
        const size_t chunkSize = RoundUp(std::max<size_t>(c->growSize, rounded + kStackChunkHeaderSize), kPageSize);
        StackHeapChunk* n = NewChunk(chunkSize, c->growSize);
        if (!n) return nullptr;
        c->next = n;
        first->current = n;
        c = n;
    }
    uint8_t* p = c->dataStart + c->used;
    c->used += rounded;
    Unpoison(p, size);  // the rounding's slack stays poisoned
    return p;
}

HEAP_HEADER_ACCESS void vraStackHeapFree(StackHeapHandle handle) {
    auto* first = static_cast<StackHeapChunk*>(handle);
    if (!first) return;
    for (StackHeapChunk* c = first->next; c;) {
        StackHeapChunk* next = c->next;
        ReleaseChunk(c);
        c = next;
    }
    first->next = nullptr;
    first->current = first;
    first->used = 0;
    Poison(first->dataStart, first->capacity);
}

void vraStackHeapDestroy(StackHeapHandle handle) {
    if (!handle) return;
    vraStackHeapFree(handle);
    ReleaseChunk(static_cast<StackHeapChunk*>(handle));
}

// ---- library objects ----

void* vraObjectAllocate(size_t size) {
    // Eight bytes more than asked, so that the object can start at a 16-byte boundary. A shifted
    // object has a zero word in front of it, where an unshifted one has its block header
    // (whose first word always carries HEAP_BLOCK_VALID).
    if (size > HEAP_MAX_REQUEST - 8) return nullptr;
    uint8_t* p = static_cast<uint8_t*>(vraHeapAllocate(nullptr, size + 8, 0));
    if (!p) return nullptr;
    uint8_t* object = p;
    if (reinterpret_cast<uintptr_t>(p) & 15) {
        std::memset(p, 0, 8);
        object = p + 8;
    }
#ifdef KOT_HEAP_POISON
    // The zero word and the bytes past the object are no one's: an overrun of the object is
    // reported. The word is read (by vraObjectFree) like a header.
    Poison(p, size_t(object - p));
    Poison(object + size, size_t(p + vraHeapGetLength(nullptr, p) - (object + size)));
#endif
    return object;
}

void vraObjectFree(void* object) {
    if (!object) return;
    uint8_t* q = static_cast<uint8_t*>(object);
    const uint32_t word = SizeFlags(HeaderOf(q));  // the block's header or the zero word
    vraHeapFree(nullptr, word == 0 ? q - 8 : q, 0);
}
