/*
 * Exercises the heap and the bump-allocating stack heap through their public calls, then reads the
 * raw segments, block headers and free lists behind them. Most heap tests make a few calls and
 * expect Verify to return an empty text, so damage shows up close to the step that caused it. Some
 * tests install their own page source before creating their heaps, to count commits, refuse them
 * or lay segments end to end. The fixture collects trace and debugger text in globals, cleared
 * before each test. Blocks are cut from the end of a segment's head, so several tests rely on
 * later blocks lying at lower addresses. In poisoned builds, death tests also check that headers,
 * slack and free payloads trap on access.
 */
#include "stdlib/heap.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "platform/system_text.h"
#include "stdlib/heap_internal.h"

#ifdef KOT_HEAP_POISON
#include <sanitizer/asan_interface.h>
// Turns on the poison checks inside Verify and the death tests further down; without it the same
// layout tests run, but no access is expected to trap.
#define HEAP_TEST_POISON 1
#endif

using namespace heap_internal;

namespace {

// A heap's handle is the address of its main segment, so a cast is enough to reach the internals.
HeapSegment* Seg(HeapHandle h) { return static_cast<HeapSegment*>(h); }
// The head is the first block of a segment. It stays free however full the segment gets, and
// ordinary requests are cut from its far end, which is why the tests watch its size.
HeapBlockHeader* Head(HeapHandle h) { return FirstBlock(Seg(h)); }
uint8_t* At(void* p) { return static_cast<uint8_t*>(p); }

// Walks every segment and block of a heap and checks every invariant of the layout. Returns
// an empty text when all hold, else what was wrong.
std::string Verify(HeapHandle handle) {
    // Problems are collected rather than stopping at the first one, so a single failure message
    // shows how a fault in one field spreads to the others.
    std::ostringstream e;
    HeapSegment* heap = Seg(handle);
    if (heap->previous) e << "main segment has a predecessor; ";
    // The main segment is never a large one: its head must lead the free list even when nearly
    // used up.
    if (heap->firstFree != FirstBlock(heap)) e << "main segment without its head block in the list; ";
    HeapSegment* tail = heap;
    bool largeSeen = false;
    int index = 0;
    for (HeapSegment* s = heap; s; s = NextSegment(s), ++index) {
        // An empty free list is what marks a large segment. Its head is free but unlisted, so the
        // search for a block never looks there.
        const bool large = !s->firstFree;
        if (s != heap) {
            if (NextSegment(s->previous) != s) e << "seg " << index << ": broken back link; ";
            // The main segment's lock covers the whole heap, so segments added later must carry
            // the no-lock flag.
            if (!(s->heapFlags & HEAP_FLAG_NO_LOCK)) e << "seg " << index << ": has a lock; ";
        }
        if (s->heap != heap) e << "seg " << index << ": wrong owner; ";
        // Ordinary segments must all come before large ones. That lets a search over ordinary
        // segments stop at the first one with no free list.
        if (large)
            largeSeen = true;
        else if (largeSeen)
            e << "seg " << index << ": ordinary segment after a large one; ";
        uint8_t* end = SegmentEnd(s);
        HeapBlockHeader* head = FirstBlock(s);
#ifdef HEAP_TEST_POISON
        if (!__asan_address_is_poisoned(s)) e << "seg " << index << ": link to the next segment readable; ";
#endif
        // All three flags must be set together, so the masked value is compared with the full mask
        // instead of being tested for non-zero.
        const uint32_t headFlags = HEAP_BLOCK_HEAD | HEAP_BLOCK_FREE | HEAP_BLOCK_VALID;
        if ((SizeFlags(head) & headFlags) != headFlags) e << "seg " << index << ": head flags; ";
        // The head has no block before it; its back distance leads to the start of the segment
        // instead, which is the segment header's size away.
        if (PreviousDistance(head) != kSegmentHeaderSize) e << "seg " << index << ": head back link; ";
        if (BlockSize(head) < kHeadMinimumPayload) e << "seg " << index << ": head below its minimum; ";
        // Sixty-four bits wide, so that adding up damaged 32-bit sizes cannot wrap round to the
        // expected total.
        uint64_t freeSum = 0;
        std::set<HeapBlockHeader*> freeBlocks;
        int blocks = 0;
        HeapBlockHeader* previous = nullptr;
        // The count goes up only when the walk moves on, so at the end it holds the number of
        // blocks after the head: 0 for a wholly free segment, 1 for a large one.
        for (HeapBlockHeader* b = head;; b = NextBlock(b), ++blocks) {
            const uint32_t size = BlockSize(b);
            if (!(SizeFlags(b) & HEAP_BLOCK_VALID)) e << "seg " << index << " block " << blocks << ": not valid; ";
            if (size < 8 || size % 8) e << "seg " << index << " block " << blocks << ": size " << size << "; ";
            if (b != head && (SizeFlags(b) & HEAP_BLOCK_HEAD)) e << "seg " << index << ": second head; ";
            if (previous) {
                // Each header stores the distance back to its predecessor's header. Freeing needs
                // it to merge downwards, so it must match the step the forward walk has just
                // taken.
                if (At(b) - At(previous) != ptrdiff_t(PreviousDistance(b)))
                    e << "seg " << index << " block " << blocks << ": back link; ";
                // ANDing both flag words leaves the free bit set only if both blocks are free.
                // Such a pair should have been merged when the second of them was freed.
                if ((SizeFlags(previous) & SizeFlags(b) & HEAP_BLOCK_FREE))
                    e << "seg " << index << " block " << blocks << ": two free neighbours; ";
            }
            // Stop here: the next header would be read from outside the segment, and everything
            // reported after that would be noise.
            if (Payload(b) + size > end) {
                e << "seg " << index << " block " << blocks << ": runs past the segment; ";
                break;
            }
            if (SizeFlags(b) & HEAP_BLOCK_FREE) {
                freeSum += size;
                freeBlocks.insert(b);
            }
#ifdef HEAP_TEST_POISON
            // Live payloads are read by the tests' content checks; free ones must be poisoned, and
            // every header, live or free.
            if (!__asan_address_is_poisoned(b) || !__asan_address_is_poisoned(At(b) + kBlockHeaderSize - 1))
                e << "seg " << index << " block " << blocks << ": header readable; ";
            // Testing the first and last payload bytes is enough to catch a free block that was
            // opened, or whose new boundary was left readable after a split or merge.
            if ((SizeFlags(b) & HEAP_BLOCK_FREE) &&
                (!__asan_address_is_poisoned(Payload(b)) || !__asan_address_is_poisoned(Payload(b) + size - 1)))
                e << "seg " << index << " block " << blocks << ": free payload readable; ";
#endif
            previous = b;
            if (SizeFlags(b) & HEAP_BLOCK_LAST) {
                // The last block must end exactly at the segment's end, otherwise bytes there
                // belong to no block and could never be handed out again.
                if (Payload(b) + size != end) e << "seg " << index << ": last block ends early; ";
                break;
            }
        }
        if (freeSum != s->freeBytes)
            e << "seg " << index << ": free bytes " << s->freeBytes << " != " << freeSum << "; ";
        if (large) {
            // The count is tested first, so the block after the head is looked at only when there
            // is one.
            if (blocks != 1 || (SizeFlags(NextBlock(head)) & HEAP_BLOCK_FREE))
                e << "seg " << index << ": large segment is not head plus one block; ";
        } else {
            // The list is compared with the set gathered by the walk: each listed block must be in
            // the set, and the counts must agree. Together with the loop check this shows that
            // list and walk name the same blocks.
            size_t listed = 0;
            uint32_t expectPrevious = 0;
            for (HeapBlockHeader* b = head; b; ++listed) {
                const FreeLinks l = ReadFreeLinks(b);
                // Links are offsets from the segment's start. Offset 0 is the segment itself and
                // can never be a block, so it serves as the end mark in both directions.
                if (!freeBlocks.count(b)) e << "seg " << index << ": listed block is not free; ";
                if (l.previous != expectPrevious) e << "seg " << index << ": free list back link; ";
                expectPrevious = uint32_t(At(b) - At(s));
                // A sound list of n blocks never gets past a count of n, so going beyond it means
                // the links run in a circle. Without this break the loop would not end.
                if (listed > freeBlocks.size()) {
                    e << "seg " << index << ": free list loops; ";
                    break;
                }
                b = BlockAt(s, l.next);
            }
            if (listed != freeBlocks.size()) e << "seg " << index << ": free list misses free blocks; ";
        }
        tail = s;
    }
    // The field is null while the main segment is the only one, and does not point back at the
    // main segment itself.
    if (heap->last != (tail == heap ? nullptr : tail)) e << "last segment field; ";
    return e.str();
}

// The head is always free, so a segment is wholly free exactly when the head is also its last
// block. A large segment fails this, since a live block follows its head.
bool WhollyFree(HeapHandle h) {
    for (HeapSegment* s = Seg(h); s; s = NextSegment(s))
        if ((SizeFlags(FirstBlock(s)) & HEAP_BLOCK_LAST) == 0) return false;
    return true;
}

int SegmentCount(HeapHandle h) {
    int n = 0;
    for (HeapSegment* s = Seg(h); s; s = NextSegment(s)) ++n;
    return n;
}

// Finds the segment whose address range holds the pointer, or null when none does. It compares
// addresses only, so it also works for pointers into the middle of a block, such as a child heap's
// segment inside its parent.
HeapSegment* SegmentOf(HeapHandle h, const void* p) {
    for (HeapSegment* s = Seg(h); s; s = NextSegment(s))
        if (At(const_cast<void*>(p)) > At(s) && At(const_cast<void*>(p)) < SegmentEnd(s)) return s;
    return nullptr;
}

// Counts the platform's pages and can refuse them.
std::atomic<int> g_commits{0}, g_releases{0}, g_refusals{0};
// Each refusal uses up one count, so a test can make the first tries fail and a later one succeed.
// Only successful commits are counted, which lets a test compare commits with releases at the end
// to prove that no pages leaked.
void* CountingCommit(size_t bytes) {
    if (g_refusals > 0) {
        --g_refusals;
        return nullptr;
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    ++g_commits;
    std::memset(p, 0xCD, bytes);  // the heap must not count on zeroed pages
    return p;
}
void CountingRelease(void* p, size_t bytes) {
    ++g_releases;
    munmap(p, bytes);
}
// The null third entry means this source cannot resize pages, so a large block has to grow by
// commit, copy and release.
const PageSource kCountingPages = {CountingCommit, CountingRelease, nullptr};

// Refused frees and reallocations report to the trace sink, while the leak dump goes to the
// debugger sink; keeping the two apart lets a test expect one and rule out the other.
std::string g_trace, g_debugger;
void CaptureTrace(const char* t) { g_trace += t; }
void CaptureDebugger(const char* t) { g_debugger += t; }

// Gives every test empty capture buffers and takes out whatever sinks, message box handler or page
// source it installed, even when an assertion ended it early. A page source left in place would
// otherwise serve the next test's heaps.
class Heap : public ::testing::Test {
  protected:
    void SetUp() override {
        g_trace.clear();
        g_debugger.clear();
        platform::SetTraceOutputSink(CaptureTrace);
        platform::SetDebuggerOutputSink(CaptureDebugger);
    }
    void TearDown() override {
        platform::SetTraceOutputSink(nullptr);
        platform::SetDebuggerOutputSink(nullptr);
        platform::SetMessageBoxHandler(nullptr);
        SetPageSource(nullptr);
    }
};

// Payload of the head in an untouched 64 KiB segment: everything but the segment header and the
// head's own block header.
const uint32_t kFreshHeadPayload = uint32_t(65536 - kSegmentHeaderSize - kBlockHeaderSize);

// Sizes go up to the next multiple of eight and never below eight: 0 and 1 give 8, 9 and 13 give
// 16, 100 gives 104. Sizes for a new heap of 2 GiB are refused as well.
TEST_F(Heap, RequestsRoundToEightAndHaveALimit) {
    HeapHandle h = vraHeapCreate(0, 0, 0, nullptr);
    ASSERT_TRUE(h);
    struct Case {
        size_t request;
        ptrdiff_t length;
    } cases[] = {{0, 8}, {1, 8}, {8, 8}, {9, 16}, {13, 16}, {100, 104}};
    for (const Case& c : cases) {
        void* p = vraHeapAllocate(h, c.request, 0);
        ASSERT_TRUE(p);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_EQ(vraHeapGetLength(h, p), c.length) << c.request;
        vraHeapFree(h, p, 0);
    }
    EXPECT_EQ(vraHeapAllocate(h, HEAP_MAX_REQUEST + 1, 0), nullptr);
    // Rounding this size up to eight would wrap to 0, so the limit has to be tested on the request
    // as given.
    EXPECT_EQ(vraHeapAllocate(h, SIZE_MAX, 0), nullptr);
    void* biggest = vraHeapAllocate(h, HEAP_MAX_REQUEST, 0);
    ASSERT_TRUE(biggest);
    EXPECT_GE(vraHeapGetLength(h, biggest), ptrdiff_t(HEAP_MAX_REQUEST));
    vraHeapFree(h, biggest, 0);
    EXPECT_EQ(Verify(h), "");
    EXPECT_TRUE(WhollyFree(h));
    EXPECT_EQ(SegmentCount(h), 1);
    EXPECT_EQ(vraHeapCreate(size_t(1) << 31, 0, 0, nullptr), nullptr);
    EXPECT_EQ(vraHeapCreate(0, size_t(1) << 31, 0, nullptr), nullptr);
    vraHeapDestroy(h);
}

// Both orders of freeing are run because they merge differently. Freeing b first joins it to the
// head and then a to that; freeing a first leaves it as a free block of its own, and freeing b
// must then join head, b and a at once.
TEST_F(Heap, FreshHeapServesFromTheEndOfItsHeadAndMergesBack) {
    for (int order = 0; order < 2; ++order) {
        HeapHandle h = vraHeapCreate(65536, 65536, 0, nullptr);
        ASSERT_TRUE(h);
        EXPECT_EQ(Seg(h)->freeBytes, kFreshHeadPayload);
        EXPECT_EQ(Seg(h)->largestFreeHint, kFreshHeadPayload);
        void* a = vraHeapAllocate(h, 8, 0);
        void* b = vraHeapAllocate(h, 8, 0);
        EXPECT_EQ(At(a), At(h) + 65536 - 8);
        // Every block costs 8 bytes of header. The first payload takes the last 8 bytes, its
        // header the 8 before, and the second payload starts 24 from the end; the two blocks
        // together use 32 free bytes.
        EXPECT_EQ(At(b), At(h) + 65536 - 24);
        EXPECT_EQ(Seg(h)->freeBytes, kFreshHeadPayload - 32);
        EXPECT_EQ(Verify(h), "");
        vraHeapFree(h, order ? a : b, 0);
        EXPECT_EQ(Verify(h), "");
        vraHeapFree(h, order ? b : a, 0);
        EXPECT_EQ(Verify(h), "");
        EXPECT_EQ(SizeFlags(Head(h)) & (HEAP_BLOCK_HEAD | HEAP_BLOCK_LAST), HEAP_BLOCK_HEAD | HEAP_BLOCK_LAST);
        EXPECT_EQ(Seg(h)->freeBytes, kFreshHeadPayload);
        EXPECT_EQ(BlockSize(Head(h)), kFreshHeadPayload);
        vraHeapDestroy(h);
    }
}

TEST_F(Heap, BlockAfterTheHeadMergesIntoIt) {
    HeapHandle h = vraHeapCreate(0, 0, 0, nullptr);
    void* a = vraHeapAllocate(h, 40, 0);
    void* b = vraHeapAllocate(h, 40, 0);
    ASSERT_EQ(NextBlock(Head(h)), HeaderOf(b));
    vraHeapFree(h, b, 0);
    // Block b returned its 40 bytes of payload and its header, so the head is short only of a's 40
    // + 8 = 48.
    EXPECT_EQ(BlockSize(Head(h)), kFreshHeadPayload - 48);
    EXPECT_EQ(ReadFreeLinks(Head(h)).next, 0u);  // nothing but the head in the list
    EXPECT_EQ(Verify(h), "");
    vraHeapFree(h, a, 0);
    vraHeapDestroy(h);
}

// Here 32760 bytes still fit the main segment, while 32768 gets a segment of its own. That segment
// has no free list, is linked as the last one, and is taken out of the heap as soon as its block
// is freed.
TEST_F(Heap, LargeBlocksGetASegmentReleasedOnFree) {
    HeapHandle h = vraHeapCreate(0, 65536, 0, nullptr);
    void* small = vraHeapAllocate(h, 32760, 0);
    EXPECT_EQ(SegmentOf(h, small), Seg(h));
    void* large = vraHeapAllocate(h, 32768, 0);
    HeapSegment* s = SegmentOf(h, large);
    ASSERT_NE(s, Seg(h));
    EXPECT_EQ(s->firstFree, nullptr);
    EXPECT_EQ(Seg(h)->last, s);
    EXPECT_GE(vraHeapGetLength(h, large), 32768);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % 16, 0u);
    EXPECT_EQ(Verify(h), "");
    // A further request is never served from the large block's segment.
    void* more = vraHeapAllocate(h, 100, 0);
    EXPECT_NE(SegmentOf(h, more), s);
    vraHeapFree(h, large, 0);
    EXPECT_EQ(SegmentCount(h), 1);
    EXPECT_EQ(Seg(h)->last, nullptr);
    EXPECT_EQ(Verify(h), "");
    vraHeapFree(h, small, 0);
    vraHeapFree(h, more, 0);
    vraHeapDestroy(h);
}

// Whether the page at the address is mapped.
bool Mapped(const void* address) {
    unsigned char resident = 0;
    const uintptr_t page = reinterpret_cast<uintptr_t>(address) & ~uintptr_t(4095);
    // mincore fails when the page is not mapped and succeeds when it is, whether or not it is
    // resident, so only the return value matters. It needs a page-aligned address, hence the
    // rounding down.
    return mincore(reinterpret_cast<void*>(page), 4096, &resident) == 0;
}

// A large picture made again and again (a page's canvas rebuilt after each change) gets the
// pages of the one before it back instead of faulting in fresh ones; a zero-filled request
// still reads zeros.
TEST_F(Heap, LargeSegmentsAreKeptForTheNextOfTheirSize) {
    for (const size_t bytes : {size_t(300000), size_t(3) << 20, size_t(20) << 20}) {
        SCOPED_TRACE(bytes);
        HeapHandle h = vraHeapCreate(0, 65536, 0, nullptr);
        auto* first = static_cast<uint8_t*>(vraHeapAllocate(h, bytes, HEAP_FLAG_ZERO_FILL));
        ASSERT_TRUE(first);
        // Dirties the pages so that the zero-filled request below has to clear them: reused pages
        // do not come zeroed the way fresh ones do.
        std::memset(first, 0x5A, bytes);
        vraHeapFree(h, first, 0);
        // Kept mapped, and handed out again for the same size.
        EXPECT_TRUE(Mapped(first));
        auto* again = static_cast<uint8_t*>(vraHeapAllocate(h, bytes, HEAP_FLAG_ZERO_FILL));
        ASSERT_TRUE(again);
        EXPECT_EQ(again, first);
        // A step of 4093 is shorter than a page, so each page is read at least once, at a shifting
        // offset; the last byte is checked separately because the steps may miss it.
        for (size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(again[i], 0) << i;
        ASSERT_EQ(again[bytes - 1], 0);
        EXPECT_EQ(Verify(h), "");
        vraHeapFree(h, again, 0);
        vraHeapDestroy(h);
    }
}

TEST_F(Heap, LargeBlocksGrowInTheirOwnSegment) {
    // With pages that can be remapped, and with a source that can only copy.
    for (int copying = 0; copying < 2; ++copying) {
        if (copying) SetPageSource(&kCountingPages);
        HeapHandle h = vraHeapCreate(0, 65536, 0, nullptr);
        auto* p = static_cast<uint8_t*>(vraHeapAllocate(h, 40000, 0));
        const int length = int(vraHeapGetLength(h, p));
        // Fills the block's whole length, not just the 40000 bytes asked for, because growth must
        // keep all of it; zero filling is then expected to start at the old length.
        for (int i = 0; i < length; ++i) p[i] = uint8_t(i * 7);
        auto* q = static_cast<uint8_t*>(vraHeapReallocate(h, p, 300000, HEAP_FLAG_ZERO_FILL));
        ASSERT_TRUE(q);
        EXPECT_GE(vraHeapGetLength(h, q), 300000);
        for (int i = 0; i < length; ++i) ASSERT_EQ(q[i], uint8_t(i * 7)) << i;
        for (int i = length; i < 300000; ++i) ASSERT_EQ(q[i], 0) << i;
        EXPECT_EQ(SegmentCount(h), 2);
        EXPECT_EQ(SegmentOf(h, q)->firstFree, nullptr);
        EXPECT_EQ(Verify(h), "");
        vraHeapFree(h, q, 0);
        EXPECT_EQ(SegmentCount(h), 1);
        vraHeapDestroy(h);
    }
}

// A free block of exactly the requested size is not used: it must be at least 8 bytes larger, and
// is then handed out whole since 8 bytes cannot hold a further block. With x and y at 64 bytes, a
// request for 64 passes both by, while a request for 56 takes x at its full length.
TEST_F(Heap, ExactFitIsSkippedAndEightMoreIsHandedOutWhole) {
    HeapHandle h = vraHeapCreate(4096, 65536, 0, nullptr);
    void* g1 = vraHeapAllocate(h, 8, 0);
    void* x = vraHeapAllocate(h, 64, 0);
    void* g2 = vraHeapAllocate(h, 8, 0);
    void* y = vraHeapAllocate(h, 64, 0);
    void* g3 = vraHeapAllocate(h, 8, 0);
    // Use up the head block down to 32 bytes.
    void* filler = vraHeapAllocate(h, BlockSize(Head(h)) - 40, 0);
    // The filler's payload is 40 less than the head's and its header takes 8 more, which leaves
    // 32: too little for either request below, so they can only go to x, y or a new segment.
    ASSERT_EQ(BlockSize(Head(h)), 32u);
    vraHeapFree(h, y, 0);
    vraHeapFree(h, x, 0);  // list: head, x, y
    EXPECT_EQ(Verify(h), "");
    void* exact = vraHeapAllocate(h, 64, 0);
    // Neither x nor y will do for 64 bytes and the head has only 32, so the heap had to add a
    // segment.
    EXPECT_NE(SegmentOf(h, exact), Seg(h));
    EXPECT_EQ(SegmentCount(h), 2);
    void* whole = vraHeapAllocate(h, 56, 0);
    EXPECT_EQ(whole, x);
    EXPECT_EQ(vraHeapGetLength(h, whole), 64);
    EXPECT_EQ(Verify(h), "");
    for (void* p : {g1, g2, g3, filler, exact, whole}) vraHeapFree(h, p, 0);
    EXPECT_EQ(Verify(h), "");
    EXPECT_TRUE(WhollyFree(h));
    vraHeapDestroy(h);
}

TEST_F(Heap, ReallocateShrinksGrowsAndRefuses) {
    HeapHandle h = vraHeapCreate(0, 0, 0, nullptr);
    void* a = vraHeapAllocate(h, 64, 0);
    void* b = vraHeapAllocate(h, 64, 0);  // b lies below a: a's following block is in use
    std::memset(a, 0x5A, 64);
    // Shrinking a block whose tail has no free neighbour to join keeps the full length. The call
    // still succeeds and returns the same pointer, so a caller must not expect the length to
    // follow the request.
    EXPECT_EQ(vraHeapReallocate(h, a, 16, 0), a);
    EXPECT_EQ(vraHeapGetLength(h, a), 64);  // nothing to give the tail to
    EXPECT_EQ(vraHeapReallocate(h, b, 16, 0), b);
    EXPECT_EQ(vraHeapGetLength(h, b), 64);  // followed by a, in use
    EXPECT_EQ(Verify(h), "");

    void* fresh = vraHeapReallocate(h, nullptr, 24, 0);
    EXPECT_EQ(vraHeapGetLength(h, fresh), 24);
    // A pointer that is no block of the heap gives null, and nothing is allocated in its place.
    EXPECT_EQ(vraHeapReallocate(h, At(a) + 1, 8, 0), nullptr);
    // A request above the limit fails and keeps the old block as it was.
    EXPECT_EQ(vraHeapReallocate(h, a, HEAP_MAX_REQUEST + 8, 0), nullptr);
    EXPECT_EQ(vraHeapGetLength(h, a), 64);
    EXPECT_EQ(At(a)[63], 0x5A);
    // Growing past the room in place moves the block and keeps its bytes.
    void* moved = vraHeapReallocate(h, a, 5000, 0);
    ASSERT_TRUE(moved);
    EXPECT_NE(moved, a);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(At(moved)[i], 0x5A);
    // A length of -1 is the answer for a block that is no longer live; it shows that the move
    // freed the old one.
    EXPECT_EQ(vraHeapGetLength(h, a), -1);
    EXPECT_EQ(Verify(h), "");
    for (void* p : {b, fresh, moved}) vraHeapFree(h, p, 0);
    EXPECT_TRUE(WhollyFree(h));
    vraHeapDestroy(h);
}

TEST_F(Heap, ReallocateInPlaceUsesTheFollowingFreeBlock) {
    HeapHandle h = vraHeapCreate(0, 0, 0, nullptr);
    void* guard = vraHeapAllocate(h, 8, 0);
    void* next = vraHeapAllocate(h, 256, 0);
    void* a = vraHeapAllocate(h, 64, 0);
    void* before = vraHeapAllocate(h, 8, 0);  // keeps a away from the head
    ASSERT_EQ(NextBlock(HeaderOf(a)), HeaderOf(next));
    vraHeapFree(h, next, 0);
    const uint32_t free0 = Seg(h)->freeBytes;
    // Growth below half the free neighbour: the neighbour is split.
    EXPECT_EQ(vraHeapReallocate(h, a, 128, 0), a);
    EXPECT_EQ(vraHeapGetLength(h, a), 128);
    // Growing from 64 to 128 takes 64 bytes from the neighbour of 256, which is under half, so the
    // neighbour goes on as a free block of 192. Its header only moves, so the free count falls by
    // exactly 64.
    EXPECT_EQ(Seg(h)->freeBytes, free0 - 64);
    EXPECT_EQ(Verify(h), "");
    // Shrinking gives the tail back to the neighbour.
    EXPECT_EQ(vraHeapReallocate(h, a, 40, 0), a);
    EXPECT_EQ(vraHeapGetLength(h, a), 40);
    // Going from 128 to 40 returns 88 bytes, so the neighbour grows from 192 to 280 and the free
    // count is 88 - 64 = 24 above where it began.
    EXPECT_EQ(Seg(h)->freeBytes, free0 + 24);
    EXPECT_EQ(Verify(h), "");
    // Growth of half the neighbour or more takes it whole.
    EXPECT_EQ(vraHeapReallocate(h, a, 200, 0), a);
    // The 160 bytes wanted are more than half of 280, so the neighbour is taken whole. Its 8-byte
    // header turns into payload, giving 40 + 280 + 8 = 328, while the free count drops by just the
    // 280 that were counted as free.
    EXPECT_EQ(vraHeapGetLength(h, a), 40 + 280 + 8);
    EXPECT_EQ(Seg(h)->freeBytes, free0 - 256);
    EXPECT_EQ(Verify(h), "");
    for (void* p : {guard, a, before}) vraHeapFree(h, p, 0);
    EXPECT_TRUE(WhollyFree(h));
    vraHeapDestroy(h);
}

TEST_F(Heap, ZeroFillHeapZeroesBlocksAndGrowth) {
    HeapHandle h = vraHeapCreate(0, 0, HEAP_FLAG_ZERO_FILL, nullptr);
    void* p = vraHeapAllocate(h, 200, 0);
    std::memset(p, 0xAA, 200);
    vraHeapFree(h, p, 0);
    void* q = vraHeapAllocate(h, 200, 0);
    // The freed block merged into the head and was cut from its end again, so q is the same
    // memory, still holding the 0xAA bytes unless the heap cleared them.
    ASSERT_EQ(q, p);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(At(q)[i], 0) << i;

    void* guard = vraHeapAllocate(h, 8, 0);
    void* b = vraHeapAllocate(h, 300, 0);
    void* a = vraHeapAllocate(h, 40, 0);
    void* before = vraHeapAllocate(h, 8, 0);
    std::memset(a, 0xAA, 40);
    std::memset(b, 0xAA, 300);
    vraHeapFree(h, b, 0);
    // The request rounds to 104, so the block takes 64 bytes from the free block after it, which
    // still holds the old 0xAA bytes. Bytes 0 to 39 must survive and 40 to 103 must read zero.
    EXPECT_EQ(vraHeapReallocate(h, a, 100, 0), a);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(At(a)[i], 0xAA);
    for (ptrdiff_t i = 40; i < vraHeapGetLength(h, a); ++i) ASSERT_EQ(At(a)[i], 0) << i;
    // Shrinking zeroes from the requested size to the block's end.
    std::memset(a, 0xAA, size_t(vraHeapGetLength(h, a)));
    EXPECT_EQ(vraHeapReallocate(h, a, 13, 0), a);
    // The block now ends at 16, and bytes 13 to 15 are past the request but still inside it. They
    // held 0xAA a moment ago and must be zero as well.
    for (ptrdiff_t i = 13; i < vraHeapGetLength(h, a); ++i) ASSERT_EQ(At(a)[i], 0) << i;
    EXPECT_EQ(Verify(h), "");
    for (void* x : {q, guard, a, before}) vraHeapFree(h, x, 0);
    vraHeapDestroy(h);
}

// Each refused call adds one report to the trace and leaves both heaps as they were. The six
// refusals are a block already free, a block merged away, two addresses inside a live block, a
// block of another heap, and a made-up header in static memory.
TEST_F(Heap, FreeRefusesWhatIsNoLiveBlockOfTheHeap) {
    const std::string text = platform::SystemText("無効なメモリブロックをヒープから解放しようとしました。\n");
    HeapHandle h = vraHeapCreate(0, 0, 0, nullptr);
    HeapHandle other = vraHeapCreate(0, 0, 0, nullptr);
    void* keep = vraHeapAllocate(h, 32, 0);
    void* a = vraHeapAllocate(h, 32, 0);
    void* mid = vraHeapAllocate(h, 32, 0);
    void* b = vraHeapAllocate(h, 32, 0);
    void* foreign = vraHeapAllocate(other, 32, 0);
    vraHeapFree(h, mid, 0);
    vraHeapFree(h, mid, 0);  // free block: refused
    EXPECT_EQ(g_trace, text);
    vraHeapFree(h, a, 0);  // merges into mid
    vraHeapFree(h, a, 0);  // its header is gone: refused
    vraHeapFree(h, At(b) + 8, 0);
    vraHeapFree(h, At(b) + 4, 0);
    vraHeapFree(h, foreign, 0);
    // A forged header that no segment of the heap holds.
    alignas(16) static uint32_t fake[8] = {};
    // The header lies in the 8 bytes before the payload, so words 2 and 3 act as the header for a
    // block at word 4. The valid flag alone must not convince the heap: the address has to lie in
    // one of its segments.
    fake[2] = HEAP_BLOCK_VALID | 2;
    vraHeapFree(h, &fake[4], 0);
    EXPECT_EQ(g_trace, text + text + text + text + text + text);
    EXPECT_EQ(vraHeapGetLength(other, foreign), 32);
    EXPECT_EQ(vraHeapReallocate(h, foreign, 64, 0), nullptr);
    EXPECT_EQ(vraHeapReallocate(h, mid, 64, 0), nullptr);
    EXPECT_EQ(Verify(h), "");
    EXPECT_EQ(Verify(other), "");
    vraHeapFree(h, b, 0);
    vraHeapFree(h, keep, 0);
    vraHeapFree(other, foreign, 0);
    EXPECT_TRUE(WhollyFree(h));
    EXPECT_TRUE(WhollyFree(other));
    vraHeapDestroy(h);
    vraHeapDestroy(other);
}

int g_boxes = 0;
std::string g_boxCaption, g_boxText;
platform::MessageBoxAnswer g_boxAnswer = platform::MessageBoxAnswer::No;
// Counts the boxes and answers with whatever the test has set. Yes makes the heap try the page
// source again, so a test must limit the refusals or the question would come back without end.
platform::MessageBoxAnswer RecordBox(const char* caption, const char* text, platform::MessageBoxButtons buttons,
                                     platform::MessageBoxIcon icon) {
    ++g_boxes;
    g_boxCaption = caption;
    g_boxText = text;
    EXPECT_EQ(buttons, platform::MessageBoxButtons::YesNoCancel);
    EXPECT_EQ(icon, platform::MessageBoxIcon::None);
    return g_boxAnswer;
}

TEST_F(Heap, RefusedMemoryAsksWhetherToTryAgain) {
    SetPageSource(&kCountingPages);
    g_commits = g_releases = 0;
    platform::SetMessageBoxHandler(RecordBox);
    g_boxes = 0;
    g_refusals = 2;
    g_boxAnswer = platform::MessageBoxAnswer::Yes;
    HeapHandle h = vraHeapCreate(0, 0, 0, nullptr);
    ASSERT_TRUE(h);
    // Two refusals answered with Yes mean two boxes, and the third try succeeds.
    EXPECT_EQ(g_boxes, 2);
    EXPECT_EQ(g_boxCaption, platform::SystemText("◆ VRA メモリアロケーション ◆"));
    EXPECT_EQ(g_boxText, platform::SystemText("メモリ確保に失敗しました。\n他のアプリケーションで使用しているメモリを解"
                                              "放してください。\nメモリ確保を再実行しますか？"));

    g_boxAnswer = platform::MessageBoxAnswer::Cancel;
    g_refusals = 1;
    EXPECT_EQ(vraHeapCreate(0, 0, 0, nullptr), nullptr);
    g_refusals = 1;
    EXPECT_EQ(vraHeapAllocate(h, 40000, 0), nullptr);  // needed a segment of its own
    g_refusals = 1;
    void* a = vraHeapAllocate(h, 100, 0);
    ASSERT_TRUE(a);  // served from the main segment: no new memory needed
    // The one armed refusal is still unused, which proves that the request never reached the page
    // source.
    EXPECT_EQ(g_refusals, 1);
    g_refusals = 0;
    EXPECT_EQ(Verify(h), "");
    vraHeapFree(h, a, 0);
    vraHeapDestroy(h);
    EXPECT_EQ(g_commits, g_releases);
}

// A child's segments are blocks in its parent, and each one holds a reference on the parent: one
// for the parent itself plus one per child segment. That count is what keeps a destroyed parent's
// memory in place until the last child segment is returned.
TEST_F(Heap, ChildHeapsTakeSegmentsFromTheirParent) {
    SetPageSource(&kCountingPages);
    g_commits = g_releases = 0;
    HeapHandle parent = vraHeapCreate(0, 0, 0, nullptr);
    HeapHandle child = vraHeapCreate(0x2000, 0, HEAP_FLAG_NO_LOCK, parent);
    ASSERT_TRUE(child);
    EXPECT_EQ(Seg(parent)->referenceCount.load(), 2u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(child) % 16, 0u);
    EXPECT_EQ(SegmentOf(parent, child), Seg(parent));
    std::vector<void*> blocks;
    // Each block takes 504 bytes and an 8-byte header, so 40 of them need 20480 bytes. That is far
    // more than the child's first 8192, which forces it to take further segments from the parent.
    for (int i = 0; i < 40; ++i) blocks.push_back(vraHeapAllocate(child, 500, 0));
    void* big = vraHeapAllocate(child, 20000, 0);  // no large segments in a child: an ordinary one
    EXPECT_NE(Seg(child)->last->firstFree, nullptr);
    const uint32_t references = Seg(parent)->referenceCount.load();
    EXPECT_EQ(int(references), 1 + SegmentCount(child));
    EXPECT_EQ(Verify(child), "");
    EXPECT_EQ(Verify(parent), "");
    for (void* p : blocks) vraHeapFree(child, p, 0);
    vraHeapFree(child, big, 0);
    EXPECT_EQ(Verify(child), "");
    EXPECT_LE(SegmentCount(child), 2);  // at most one wholly free ordinary segment stays
    // Destroying the parent first leaves it alive until its child has gone.
    vraHeapDestroy(parent);
    EXPECT_EQ(Verify(parent), "");
    vraHeapDestroy(child);
    // The pages go back only once parent and child are both gone, so equal counts show that the
    // delayed destruction did finish.
    EXPECT_EQ(g_commits.load(), g_releases.load());
    EXPECT_GT(g_commits.load(), 0);
}

// The limit is the number of blocks listed, and 0 prints nothing at all, not even the heading. The
// later block b has the lower address and so comes first; of its 24 bytes only the first 16 are
// shown, though its full length is printed.
TEST_F(Heap, DumpListsLiveBlocks) {
    HeapHandle h = vraHeapCreate(0, 0, 0, nullptr);
    uint8_t* a = static_cast<uint8_t*>(vraHeapAllocate(h, 8, 0));
    uint8_t* b = static_cast<uint8_t*>(vraHeapAllocate(h, 24, 0));
    for (int i = 0; i < 8; ++i) a[i] = uint8_t(0xA0 + i);
    for (int i = 0; i < 24; ++i) b[i] = uint8_t(i);
    vraHeapDump(h, 0);
    EXPECT_EQ(g_debugger, "");
    vraHeapDump(h, 100);
    char la[160], lb[160];
    std::snprintf(la, sizeof la, "block %08" PRIXPTR "H (8 bytes) : A0 A1 A2 A3 A4 A5 A6 A7\n",
                  reinterpret_cast<uintptr_t>(a));
    std::snprintf(lb, sizeof lb, "block %08" PRIXPTR "H (24 bytes) : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n",
                  reinterpret_cast<uintptr_t>(b));
    const std::string header = platform::SystemText("VRA の解放されていないメモリブロックがあります\n");
    EXPECT_EQ(g_debugger, header + lb + la);  // in address order
    g_debugger.clear();
    vraHeapDump(h, 1);
    EXPECT_EQ(g_debugger, header + lb);
    vraHeapFree(h, a, 0);
    vraHeapFree(h, b, 0);
    g_debugger.clear();
    vraHeapDump(h, 100);
    // With no live block left the heading is dropped as well, so a heap without leaks adds nothing
    // to the debugger output.
    EXPECT_EQ(g_debugger, "");
    vraHeapDestroy(h);
}

TEST_F(Heap, StackHeapBumpsAndResets) {
    StackHeapHandle s = vraStackHeapCreate(0, 0, 0);
    ASSERT_TRUE(s);
    auto* handle = static_cast<StackHeapChunk*>(s);
    // Returns a fresh copy of the first chunk's header on each call, so every check sees the state
    // after the latest allocation or reset.
    auto first = [handle] { return ChunkHeader(handle); };
    EXPECT_EQ(first().capacity, 65536 - kStackChunkHeaderSize);
    uint8_t* a = static_cast<uint8_t*>(vraStackHeapAllocate(s, 1));
    uint8_t* b = static_cast<uint8_t*>(vraStackHeapAllocate(s, 1));
    EXPECT_EQ(a, first().dataStart);
    // Blocks advance in steps of 16 bytes: a request for one byte uses 16, and two of them make
    // 32.
    EXPECT_EQ(b, a + 16);
    EXPECT_EQ(first().used, 32u);
    // One byte more than the first chunk has left, so a new chunk must be linked behind it and
    // become the current one.
    uint8_t* big = static_cast<uint8_t*>(vraStackHeapAllocate(s, first().capacity - first().used + 1));
    ASSERT_TRUE(big);
    EXPECT_NE(first().current, handle);
    EXPECT_EQ(first().next, first().current);
    EXPECT_EQ(big, ChunkHeader(first().current).dataStart);
    std::memset(big, 1, first().capacity - 31);
    uint8_t* huge = static_cast<uint8_t*>(vraStackHeapAllocate(s, 200000));
    EXPECT_GE(ChunkHeader(first().current).capacity, 200000u);
    std::memset(huge, 2, 200000);
    vraStackHeapFree(s);
    // A reset keeps just the first chunk, empty and current again. The later chunks are dropped,
    // so pointers into them must not be used any more.
    EXPECT_EQ(first().current, handle);
    EXPECT_EQ(first().next, nullptr);
    EXPECT_EQ(first().used, 0u);
    EXPECT_EQ(vraStackHeapAllocate(s, 5), first().dataStart);
    EXPECT_EQ(vraStackHeapAllocate(s, SIZE_MAX), nullptr);
    vraStackHeapDestroy(s);
    vraStackHeapDestroy(nullptr);
}

TEST_F(Heap, GlobalHeapIsCreatedOnceWhenThreadsRace) {
    // The global heap may still exist from an earlier test; dropping it first makes the threads
    // below race to create it. The empty debugger text shows that nothing was left in it.
    vraFreeGlobalHeap();
    EXPECT_EQ(g_debugger, "");
    std::atomic<bool> go{false};
    std::vector<HeapHandle> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Threads wait here until all have been started, so that their first allocations,
            // which create the heap, come as close together as possible.
            while (!go) {
            }
            void* p = vraHeapAllocate(nullptr, 16, 0);
            seen[t] = vraGetGlobalHeap();
            vraHeapFree(nullptr, p, 0);
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    for (HeapHandle h : seen) EXPECT_EQ(h, seen[0]);
    EXPECT_EQ(Verify(seen[0]), "");
    EXPECT_TRUE(WhollyFree(seen[0]));
    // The leak dump at close lists what is left.
    void* leak = vraHeapAllocate(nullptr, 8, 0);
    vraFreeGlobalHeap();
    EXPECT_NE(g_debugger.find("(8 bytes)"), std::string::npos);
    (void)leak;
    vraHeapFree(nullptr, leak, 0);  // no global heap now: reported, nothing touched
    EXPECT_FALSE(g_trace.empty());
    // With no global heap these must simply return. In particular, they must not create one.
    vraHeapUnlock(nullptr);
    vraHeapDump(nullptr, 10);
}

TEST_F(Heap, ThreadsShareTheGlobalHeap) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            std::mt19937 rng(t);
            std::vector<std::pair<uint8_t*, size_t>> live;
            for (int i = 0; i < 3000; ++i) {
                if (live.size() < 50 && (live.empty() || rng() % 3)) {
                    const size_t n = rng() % 600;
                    auto* p = static_cast<uint8_t*>(vraHeapAllocate(nullptr, n, 0));
                    // Blocks carry the number of the thread that owns them, so memory given to two
                    // threads at once shows up as a foreign number when it is checked before the
                    // free.
                    std::memset(p, t, n);
                    live.emplace_back(p, n);
                } else {
                    const size_t k = rng() % live.size();
                    for (size_t j = 0; j < live[k].second; ++j) ASSERT_EQ(live[k].first[j], t);
                    vraHeapFree(nullptr, live[k].first, 0);
                    live.erase(live.begin() + ptrdiff_t(k));
                }
            }
            for (auto& [p, n] : live) vraHeapFree(nullptr, p, 0);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(Verify(vraGetGlobalHeap()), "");
    EXPECT_TRUE(WhollyFree(vraGetGlobalHeap()));
}

TEST_F(Heap, LibraryObjectsAreSixteenByteAligned) {
    std::vector<void*> objects;
    for (size_t n = 1; n < 200; n += 3) {
        void* p = vraObjectAllocate(n);
        ASSERT_TRUE(p);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        std::memset(p, 0xEE, n);
        objects.push_back(p);
    }
    // A plain block of exactly this size is served, but an object also needs room to be moved to a
    // 16-byte boundary, so its limit is reached earlier.
    EXPECT_EQ(vraObjectAllocate(HEAP_MAX_REQUEST), nullptr);
    for (void* p : objects) vraObjectFree(p);
    vraObjectFree(nullptr);
    EXPECT_EQ(g_trace, "");
    EXPECT_EQ(Verify(vraGetGlobalHeap()), "");
    EXPECT_TRUE(WhollyFree(vraGetGlobalHeap()));
}

// Random allocations, frees and reallocations over heaps of every kind, with every invariant
// checked after each step and every live block's bytes checked against what was written.
TEST_F(Heap, RandomWorkloadKeepsEveryInvariant) {
    // Holds the size asked for, which can be less than the block's length; only those bytes are
    // filled and compared.
    struct Live {
        size_t size;
        uint8_t fill;
    };
    HeapHandle plain = vraHeapCreate(4096, 16384, 0, nullptr);
    HeapHandle zeroed = vraHeapCreate(8192, 8192, HEAP_FLAG_ZERO_FILL, nullptr);
    // This heap lives inside the plain one, so its steps also allocate and free blocks there. That
    // is why the parent is verified after each step on the child.
    HeapHandle child = vraHeapCreate(8192, 0, HEAP_FLAG_NO_LOCK, plain);
    HeapHandle heaps[] = {plain, zeroed, child};
    std::map<uint8_t*, Live> live[3];
    std::mt19937 rng(12345);
    auto randomSize = [&] {
        const unsigned r = rng() % 100;
        if (r < 70) return size_t(rng() % 200);
        if (r < 95) return size_t(rng() % 3000);
        return size_t(rng() % 20000);
    };
    auto check = [&](uint8_t* p, const Live& l) {
        // The null handle works for a block of any of the three heaps.
        ASSERT_GE(vraHeapGetLength(nullptr, p), ptrdiff_t(l.size));
        for (size_t i = 0; i < l.size; ++i) ASSERT_EQ(p[i], l.fill) << "byte " << i << " of " << l.size;
    };
    uint8_t nextFill = 1;
    for (int step = 0; step < 6000; ++step) {
        const int k = int(rng() % 3);
        HeapHandle h = heaps[k];
        auto& blocks = live[k];
        const unsigned op = rng() % 10;
        // Of ten draws, four allocate, three free and three reallocate; an empty heap always
        // allocates, since there is nothing to pick from.
        if (blocks.empty() || op < 4) {
            const size_t n = randomSize();
            const uint32_t flags = rng() % 4 == 0 ? HEAP_FLAG_ZERO_FILL : 0;
            auto* p = static_cast<uint8_t*>(vraHeapAllocate(h, n, flags));
            ASSERT_TRUE(p);
            // An address that is still recorded as live would mean the heap gave out the same
            // memory twice.
            ASSERT_FALSE(blocks.count(p));
            if (flags || h == zeroed) {
                for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0);
            }
            std::memset(p, nextFill, n);
            blocks[p] = {n, nextFill++};
        } else {
            auto it = blocks.begin();
            std::advance(it, rng() % blocks.size());
            uint8_t* p = it->first;
            const Live l = it->second;
            check(p, l);
            if (op < 7) {
                vraHeapFree(h, p, 0);
                blocks.erase(it);
            } else {
                // Half as much again plus 8 goes beyond the rounding slack: a request for 100,
                // rounded to 104, becomes 158. Other reallocations pick a size at random and may
                // shrink.
                size_t n = op == 7 ? l.size * 3 / 2 + 8 : randomSize();
                const uint32_t flags = rng() % 4 == 0 ? HEAP_FLAG_ZERO_FILL : 0;
                const ptrdiff_t oldLength = vraHeapGetLength(h, p);
                auto* q = static_cast<uint8_t*>(vraHeapReallocate(h, p, n, flags));
                ASSERT_TRUE(q);
                // The old entry goes first because the block may have stayed where it was; q can
                // equal p, and erasing afterwards would drop the new record.
                blocks.erase(it);
                const size_t kept = std::min(l.size, n);
                for (size_t i = 0; i < kept; ++i) ASSERT_EQ(q[i], l.fill);
                // Zeroes are promised from the old block's length on. Bytes between the old
                // request and that length belonged to the caller already and may hold anything.
                if ((flags || h == zeroed) && n > size_t(oldLength)) {
                    for (size_t i = size_t(oldLength); i < n; ++i) ASSERT_EQ(q[i], 0) << i;
                }
                std::memset(q, nextFill, n);
                blocks[q] = {n, nextFill++};
            }
        }
        const std::string problem = Verify(h);
        ASSERT_EQ(problem, "") << "step " << step << " heap " << k;
        if (k == 2) {
            ASSERT_EQ(Verify(plain), "") << "step " << step;
        }
    }
    for (int k = 0; k < 3; ++k)
        for (auto& [p, l] : live[k]) {
            check(p, l);
            vraHeapFree(heaps[k], p, 0);
        }
    // None of the frees and reallocations was refused in the whole run, so every pointer the test
    // gave back was recognised.
    EXPECT_EQ(g_trace, "");
    for (HeapHandle h : heaps) EXPECT_EQ(Verify(h), "");
    EXPECT_TRUE(WhollyFree(child));
    EXPECT_TRUE(WhollyFree(zeroed));
    vraHeapDestroy(child);
    // The child's segments went back to its parent.
    EXPECT_EQ(Seg(plain)->referenceCount.load(), 1u);
    EXPECT_TRUE(WhollyFree(plain));
    vraHeapDestroy(plain);
    vraHeapDestroy(zeroed);
}

#ifdef HEAP_TEST_POISON
// EXPECT_DEATH runs its statement in a separate process, so the trapped write leaves this heap as
// it was. The volatile pointer keeps the compiler from removing a store whose result is never
// read.
TEST_F(Heap, UseAfterFreeIsCaughtBySanitizer) {
    HeapHandle h = vraHeapCreate(0, 0, 0, nullptr);
    volatile uint8_t* p = static_cast<uint8_t*>(vraHeapAllocate(h, 64, 0));
    // Lies right below p and stays in use, so that p is freed as a block of its own and does not
    // merge into the head.
    vraHeapAllocate(h, 8, 0);
    vraHeapFree(h, const_cast<uint8_t*>(p), 0);
    EXPECT_DEATH(p[0] = 1, "use-after-poison");
    StackHeapHandle s = vraStackHeapCreate(0, 0, 0);
    volatile uint8_t* t = static_cast<uint8_t*>(vraStackHeapAllocate(s, 32));
    vraStackHeapFree(s);
    EXPECT_DEATH(t[0] = 1, "use-after-poison");
    vraStackHeapDestroy(s);
    vraHeapDestroy(h);
}

// Whether any byte of [p, p + n) is poisoned.
bool AnyPoisoned(const void* p, size_t n) { return __asan_region_is_poisoned(const_cast<void*>(p), n) != nullptr; }

TEST_F(Heap, OverrunIntoTheNextHeaderIsCaughtBySanitizer) {
    HeapHandle h = vraHeapCreate(0, 0, 0, nullptr);
    auto* a = static_cast<uint8_t*>(vraHeapAllocate(h, 200, 0));
    auto* b = static_cast<uint8_t*>(vraHeapAllocate(h, 10, 0));
    // A request of 10 becomes 16 bytes, and after them comes a's 8-byte header. Offsets 16 to 23
    // from b are therefore that header, and an overrun by a single byte lands on it.
    ASSERT_EQ(b + 16 + kBlockHeaderSize, a);  // cut from the head's end: b lies right before a
    // The whole payload is the caller's (its length is 16); the next header is not.
    ASSERT_EQ(vraHeapGetLength(h, b), 16);
    EXPECT_FALSE(AnyPoisoned(b, 16));
    volatile uint8_t* v = b;
    v[15] = 1;
    EXPECT_DEATH(v[16] = 1, "use-after-poison");
    EXPECT_DEATH(std::memset(b, 0, 17), "use-after-poison");
    EXPECT_DEATH(v[16 + kBlockHeaderSize - 1] = 1, "use-after-poison");  // a's header, last byte
    // Still reported after the block has grown in place into the free block after it (which
    // keeps its rest) and shrunk back (giving that block its tail).
    vraHeapFree(h, a, 0);
    // Growing to 104 takes 88 of the 200 free bytes, less than half, so the neighbour is split and
    // gets a new header at b's new end. That header has to be poisoned, and the bytes b gained
    // opened.
    ASSERT_EQ(vraHeapReallocate(h, b, 100, 0), b);
    EXPECT_FALSE(AnyPoisoned(b, size_t(vraHeapGetLength(h, b))));
    EXPECT_DEATH(v[vraHeapGetLength(h, b)] = 1, "use-after-poison");
    ASSERT_EQ(vraHeapReallocate(h, b, 10, 0), b);
    ASSERT_EQ(vraHeapGetLength(h, b), 16);
    EXPECT_DEATH(v[16] = 1, "use-after-poison");
    EXPECT_EQ(Verify(h), "");
    vraHeapFree(h, b, 0);
    vraHeapDestroy(h);
}

// Hands out consecutive pieces of one mapping, so that segments lie end to end.
uint8_t* g_arena = nullptr;
size_t g_arenaUsed = 0;
// Pieces are handed out in order, with no gap and no check against the end, so a test must not ask
// for more than it has mapped; here that is two segments of 64 KiB.
void* ArenaCommit(size_t bytes) {
    void* p = g_arena + g_arenaUsed;
    g_arenaUsed += bytes;
    return p;
}
// Single pieces cannot be returned to the arena; the test unmaps the whole of it at the end.
void ArenaRelease(void*, size_t) {}
const PageSource kArenaPages = {ArenaCommit, ArenaRelease, nullptr};

TEST_F(Heap, OverrunIntoTheNextSegmentIsCaughtBySanitizer) {
    constexpr size_t kArena = 2 * 65536;
    g_arena = static_cast<uint8_t*>(mmap(nullptr, kArena, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(g_arena, MAP_FAILED);
    g_arenaUsed = 0;
    SetPageSource(&kArenaPages);
    HeapHandle a = vraHeapCreate(0, 0, 0, nullptr);
    HeapHandle b = vraHeapCreate(0, 0, 0, nullptr);
    ASSERT_EQ(At(b), At(a) + 65536);
    // The first block of a segment is its physically last: it ends where the next segment starts.
    auto* p = static_cast<uint8_t*>(vraHeapAllocate(a, 100, 0));
    const ptrdiff_t length = vraHeapGetLength(a, p);
    ASSERT_EQ(p + length, At(b));
    volatile uint8_t* v = p;
    v[length - 1] = 1;
    EXPECT_DEATH(v[length] = 1, "use-after-poison");
    vraHeapFree(a, p, 0);
    EXPECT_EQ(Verify(a), "");
    EXPECT_EQ(Verify(b), "");
    vraHeapDestroy(b);
    vraHeapDestroy(a);
    SetPageSource(nullptr);
    // Poison stays with the address, not with the mapping's owner, so a heap has to lift it before
    // giving pages back. Otherwise whoever gets that memory next would trap on valid accesses.
    EXPECT_FALSE(AnyPoisoned(g_arena, kArena));  // the memory went back open
    munmap(g_arena, kArena);
}

TEST_F(Heap, HeadersOfFreedBlocksAreCaughtBySanitizer) {
    HeapHandle h = vraHeapCreate(0, 0, 0, nullptr);
    void* a = vraHeapAllocate(h, 24, 0);
    void* b = vraHeapAllocate(h, 24, 0);
    void* c = vraHeapAllocate(h, 24, 0);
    vraHeapFree(h, b, 0);  // c, before it, is in use: b stays a block of its own
    // The accessor functions may read poisoned headers, so the test goes through a plain pointer,
    // as a stray read by a caller would.
    volatile const uint32_t* freed = &reinterpret_cast<uint32_t*>(HeaderOf(b))[0];
    ASSERT_TRUE(SizeFlags(HeaderOf(b)) & HEAP_BLOCK_FREE);
    EXPECT_DEATH((void)*freed, "use-after-poison");
    vraHeapFree(h, a, 0);  // merges into b: a's header is now inside a free payload
    volatile const uint32_t* merged = &reinterpret_cast<uint32_t*>(HeaderOf(a))[1];
    EXPECT_DEATH((void)*merged, "use-after-poison");
    // Both answers are -1 for different reasons: a's header was swallowed by the merge, while b's
    // is intact but marked free.
    EXPECT_EQ(vraHeapGetLength(h, a), -1);
    EXPECT_EQ(vraHeapGetLength(h, b), -1);
    EXPECT_EQ(Verify(h), "");
    vraHeapFree(h, c, 0);
    EXPECT_TRUE(WhollyFree(h));
    vraHeapDestroy(h);
}

TEST_F(Heap, SlackOfObjectsAndStackBlocksAndChunkHeadersAreCaughtBySanitizer) {
    // A library object of 10 bytes: past its end and the word before it belong to no one.
    auto* o = static_cast<uint8_t*>(vraObjectAllocate(10));
    ASSERT_TRUE(o);
    EXPECT_FALSE(AnyPoisoned(o, 10));
    volatile uint8_t* v = o;
    // (Where the object ends a segment, the sanitizer cannot tell what lies past it.)
    EXPECT_DEATH(v[10] = 1, "AddressSanitizer: (use-after-poison|unknown-crash)");
    EXPECT_DEATH(v[-1] = 1, "use-after-poison");
    // A live block's header always has its valid flag set, so a zero word in front of the object
    // means it was moved up 8 bytes to reach a 16-byte boundary. The real block then starts 8
    // bytes lower.
    uint8_t* block = o - (SizeFlags(HeaderOf(o)) == 0 ? 8 : 0);
    const ptrdiff_t length = vraHeapGetLength(nullptr, block);
    ASSERT_GT(length, 10);
    vraObjectFree(o);
    // Freed, then the same memory handed out as a plain block: all of it the caller's again.
    void* plain = vraHeapAllocate(nullptr, size_t(length), 0);
    EXPECT_FALSE(AnyPoisoned(plain, size_t(vraHeapGetLength(nullptr, plain))));
    vraHeapFree(nullptr, plain, 0);

    // A stack-heap block of 10 bytes takes 16; the 6 past the request are no one's.
    StackHeapHandle s = vraStackHeapCreate(0, 0, 0);
    volatile uint8_t* t = static_cast<uint8_t*>(vraStackHeapAllocate(s, 10));
    t[9] = 1;
    EXPECT_DEATH(t[10] = 1, "use-after-poison");
    vraStackHeapFree(s);
    // After the reset the same address is given out for 32 bytes. The 6 slack bytes of the earlier
    // block, and all that follows up to 32, must be open again.
    ASSERT_EQ(vraStackHeapAllocate(s, 32), t);
    EXPECT_FALSE(AnyPoisoned(const_cast<uint8_t*>(t), 32));
    EXPECT_DEATH(t[-1] = 1, "use-after-poison");  // the chunk's header, in front of its first block
    vraStackHeapDestroy(s);
}

TEST_F(Heap, PaddingAroundChildSegmentsIsCaughtBySanitizer) {
    HeapHandle parent = vraHeapCreate(0, 0, 0, nullptr);
    HeapHandle child = vraHeapCreate(0x2000, 0, HEAP_FLAG_NO_LOCK, parent);
    ASSERT_TRUE(child);
    // The child's physically last block ends where its segment ends, inside the parent's block.
    auto* last = static_cast<uint8_t*>(vraHeapAllocate(child, 0x2000 - kSegmentHeaderSize - 64, 0));
    ASSERT_TRUE(last);
    ASSERT_TRUE(SizeFlags(HeaderOf(last)) & HEAP_BLOCK_LAST);
    volatile uint8_t* v = last;
    const ptrdiff_t length = vraHeapGetLength(child, last);
    v[length - 1] = 1;
    EXPECT_DEATH(v[length] = 1, "use-after-poison");
    EXPECT_EQ(Verify(child), "");
    EXPECT_EQ(Verify(parent), "");
    vraHeapFree(child, last, 0);
    vraHeapDestroy(child);
    // The segment's block went back to the parent, which hands it out whole again.
    void* again = vraHeapAllocate(parent, 0x2000 + 16, 0);
    EXPECT_FALSE(AnyPoisoned(again, size_t(vraHeapGetLength(parent, again))));
    vraHeapFree(parent, again, 0);
    EXPECT_TRUE(WhollyFree(parent));
    vraHeapDestroy(parent);
}
#endif

}  // namespace

namespace {

TEST_F(Heap, LockMakesSeveralCallsOne) {
    HeapHandle h = vraHeapCreate(0, 0, 0, nullptr);
    // The segment stores its lock as raw bytes; the cast lets the test try it directly, without an
    // allocation that would block.
    auto* lock = reinterpret_cast<HeapLock*>(Seg(h)->lock);
    vraHeapLock(h);
    void* p = vraHeapAllocate(h, 8, 0);  // the lock is re-entrant
    bool taken = true;
    // The try has to come from another thread, since the lock would let its holder in again.
    // Joining at once makes the result safe to read on the next line.
    std::thread([&] { taken = lock->try_lock(); }).join();
    EXPECT_FALSE(taken);
    vraHeapUnlock(h);
    std::thread([&] {
        taken = lock->try_lock();
        // A lock taken by this thread must also be released by it; otherwise the free below would
        // wait for ever.
        if (taken) lock->unlock();
    }).join();
    EXPECT_TRUE(taken);
    vraHeapFree(h, p, 0);
    HeapHandle unlocked = vraHeapCreate(0, 0, HEAP_FLAG_NO_LOCK, nullptr);
    vraHeapLock(unlocked);  // no lock: nothing happens
    vraHeapUnlock(unlocked);
    vraHeapDestroy(unlocked);
    vraHeapDestroy(h);
}

}  // namespace
