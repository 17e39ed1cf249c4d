// The free index against the walk down the free list: the same random traces run through heaps
// whose segments are indexed and through heaps that are only ever walked, step by step, and
// everything either heap shows must agree.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "stdlib/heap.h"
#include "stdlib/heap_internal.h"

using namespace heap_internal;

namespace {

// Pages handed out first-fit from one reserved region, so that two heaps given the same
// sequence of calls in two regions lie at the same offsets from their region's start.
struct Region {
    static constexpr size_t kPage = 4096;
    static constexpr size_t kPages = 16384;  // 64 MiB
    uint8_t* base = nullptr;
    std::vector<bool> used = std::vector<bool>(kPages);

    Region() {
        void* p =
            mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    ~Region() {
        if (base) munmap(base, kPages * kPage);
    }
    bool Free(size_t first, size_t n) const {
        if (first + n > kPages) return false;
        for (size_t i = first; i < first + n; ++i)
            if (used[i]) return false;
        return true;
    }
    void Mark(size_t first, size_t n, bool v) {
        for (size_t i = first; i < first + n; ++i) used[i] = v;
    }
    void* Commit(size_t bytes) {
        const size_t n = bytes / kPage;
        for (size_t first = 0; first + n <= kPages; ++first) {
            if (!Free(first, n)) continue;
            Mark(first, n, true);
            std::memset(base + first * kPage, 0xCD, bytes);  // the heap must not count on zeroed pages
            return base + first * kPage;
        }
        return nullptr;
    }
    void Release(void* memory, size_t bytes) {
        Mark(size_t(static_cast<uint8_t*>(memory) - base) / kPage, bytes / kPage, false);
    }
    void* Resize(void* memory, size_t oldBytes, size_t newBytes) {
        const size_t first = size_t(static_cast<uint8_t*>(memory) - base) / kPage;
        if (Free(first + oldBytes / kPage, (newBytes - oldBytes) / kPage)) {
            Mark(first + oldBytes / kPage, (newBytes - oldBytes) / kPage, true);
            return memory;
        }
        void* moved = Commit(newBytes);
        if (!moved) return nullptr;
        std::memcpy(moved, memory, oldBytes);
        Release(memory, oldBytes);
        return moved;
    }
};

Region* g_region = nullptr;
const PageSource kRegionPages = {
    [](size_t bytes) { return g_region->Commit(bytes); },
    [](void* memory, size_t bytes) { g_region->Release(memory, bytes); },
    [](void* memory, size_t oldBytes, size_t newBytes) { return g_region->Resize(memory, oldBytes, newBytes); },
};

std::string g_dump;
void CaptureDump(const char* text) { g_dump += text; }

// The heaps of one side of the comparison, all in one region.
struct World {
    Region region;
    uint32_t threshold;  // the free index threshold while this side runs
    HeapHandle plain = nullptr, zeroed = nullptr, child = nullptr, bigChild = nullptr;
    StackHeapHandle stack = nullptr;
    std::vector<HeapHandle> heaps() const { return {plain, zeroed, child, bigChild}; }

    void Enter() {
        g_region = &region;
        SetFreeIndexThreshold(threshold);
    }
    uint64_t Rel(const void* p) const {
        return p ? uint64_t(static_cast<const uint8_t*>(p) - region.base) : UINT64_MAX;
    }

    // Every segment and block of a heap, with addresses as offsets into the region.
    std::vector<uint64_t> Snapshot(HeapHandle h, std::string* indexProblems) const {
        std::vector<uint64_t> o;
        auto put = [&o](uint64_t v) { o.push_back(v); };
        for (auto* s = static_cast<HeapSegment*>(h); s; s = NextSegment(s)) {
            put(UINT64_MAX - 1);  // a segment begins
            for (uint64_t v :
                 {Rel(s), uint64_t(s->segmentSize), uint64_t(s->freeBytes), uint64_t(s->largestFreeHint),
                  uint64_t(s->freeCount), uint64_t(!s->firstFree), Rel(s->last), uint64_t(s->referenceCount.load())})
                put(v);
            for (HeapBlockHeader* b = FirstBlock(s);; b = NextBlock(b)) {
                put(Rel(b));
                put(SizeFlags(b));
                put(PreviousDistance(b));
                if (SizeFlags(b) & HEAP_BLOCK_LAST) break;
            }
            put(UINT64_MAX - 2);  // its free list
            if (s->firstFree)
                for (uint32_t at = ReadFreeLinks(s->firstFree).next; at; at = ReadFreeLinks(BlockAt(s, at)).next)
                    put(at);
            if (indexProblems) *indexProblems += FreeIndexCheck(s);
        }
        return o;
    }

    // The leak dump of a heap, addresses as offsets into the region. The bytes of blocks that
    // hold a child's segment are left out: they start with the segment's links.
    std::string Dump(HeapHandle h) const {
        std::vector<uint64_t> segments;
        for (HeapHandle c : heaps())
            for (auto* s = static_cast<HeapSegment*>(c); s; s = NextSegment(s))
                if (s->parent == h) segments.push_back(Rel(s->parentBlock));
        g_dump.clear();
        vraHeapDump(h, INT_MAX);
        std::string out;
        size_t at = 0;
        for (size_t hit; (hit = g_dump.find("block ", at)) != std::string::npos;) {
            const size_t end = g_dump.find('H', hit);
            const size_t lineEnd = g_dump.find('\n', end);
            out += g_dump.substr(at, hit - at);
            const uint64_t address = std::stoull(g_dump.substr(hit + 6, end - hit - 6), nullptr, 16);
            const uint64_t offset = address - uint64_t(reinterpret_cast<uintptr_t>(region.base));
            out += "block " + std::to_string(offset) + "H";
            const bool segment = std::find(segments.begin(), segments.end(), offset) != segments.end();
            at = segment ? lineEnd : end + 1;
        }
        return out + g_dump.substr(at);
    }

    std::string StackSnapshot() const {
        std::ostringstream o;
        auto* first = static_cast<StackHeapChunk*>(stack);
        o << "current " << Rel(ChunkHeader(first).current);
        for (StackHeapChunk* c = first; c; c = ChunkHeader(c).next)
            o << " [" << Rel(c) << ' ' << ChunkHeader(c).capacity << ' ' << ChunkHeader(c).used << ']';
        return o.str();
    }
};

struct Live {
    int heap;
    void* block[2];  // in each world
    size_t size;
    uint8_t fill;
};

// Runs one trace through both worlds; `indexed` is the threshold of the indexed side.
void RunTrace(unsigned seed, int steps, uint32_t indexed) {
    World worlds[2];
    worlds[0].threshold = indexed;
    worlds[1].threshold = UINT32_MAX;  // the walk only
    for (World& w : worlds) {
        ASSERT_TRUE(w.region.base);
        w.Enter();
        w.plain = vraHeapCreate(4096, 16384, 0, nullptr);
        w.zeroed = vraHeapCreate(8192, 8192, HEAP_FLAG_ZERO_FILL, nullptr);
        w.child = vraHeapCreate(8192, 0, HEAP_FLAG_NO_LOCK, w.plain);
        w.bigChild = vraHeapCreate(0, 0, HEAP_FLAG_NO_LOCK, w.zeroed);
        w.stack = vraStackHeapCreate(4096, 8192, 0);
        ASSERT_TRUE(w.plain && w.zeroed && w.child && w.bigChild && w.stack);
    }
    std::mt19937 rng(seed);
    auto randomSize = [&] {
        const unsigned r = rng() % 1000;
        if (r < 600) return size_t(rng() % 64);
        if (r < 900) return size_t(rng() % 600);
        if (r < 990) return size_t(rng() % 6000);
        return size_t(rng() % 60000);  // large blocks: a segment of their own in heaps without a parent
    };
    // A request on the edge of what a segment's walk does: just enough or just too much for a
    // listed block, or for the free bytes from a listed block on (the walk's budget).
    auto edgeSize = [&](HeapHandle h) -> size_t {
        std::vector<HeapSegment*> segments;
        for (auto* s = static_cast<HeapSegment*>(h); s && s->firstFree; s = NextSegment(s)) segments.push_back(s);
        HeapSegment* s = segments[rng() % segments.size()];
        std::vector<uint32_t> sizes;
        for (HeapBlockHeader* b = s->firstFree; b; b = BlockAt(s, ReadFreeLinks(b).next)) sizes.push_back(BlockSize(b));
        const size_t i = rng() % sizes.size();
        uint64_t suffix = 0;
        for (size_t j = i; j < sizes.size(); ++j) suffix += sizes[j];
        const int64_t around = int64_t(rng() % 3) * 8 - 8;
        const int64_t n = rng() % 2 ? int64_t(sizes[i]) - (i ? 8 : 32) + around : int64_t(suffix) - 32 + around;
        return size_t(std::max<int64_t>(n, 1));
    };
    std::vector<Live> live;
    uint8_t nextFill = 1;
    for (int step = 0; step < steps; ++step) {
        const int k = int(rng() % 5);
        const unsigned op = rng() % 100;
        const uint32_t flags = rng() % 4 == 0 ? HEAP_FLAG_ZERO_FILL : 0;
        void* result[2] = {nullptr, nullptr};
        std::string what;
        if (k == 4) {
            // The stack heap: bump allocations, now and then released all at once.
            const size_t n = op < 3 ? 0 : randomSize() % 9000;
            for (int w = 0; w < 2; ++w) {
                worlds[w].Enter();
                if (op < 3)
                    vraStackHeapFree(worlds[w].stack);
                else
                    result[w] = vraStackHeapAllocate(worlds[w].stack, n);
            }
            what = "stack " + std::to_string(n);
            ASSERT_EQ(worlds[0].Rel(result[0]), worlds[1].Rel(result[1])) << "step " << step << ' ' << what;
            ASSERT_EQ(worlds[0].StackSnapshot(), worlds[1].StackSnapshot()) << "step " << step;
            continue;
        }
        std::vector<size_t> mine;
        for (size_t i = 0; i < live.size(); ++i)
            if (live[i].heap == k) mine.push_back(i);
        // Allocations outweigh frees while few blocks live, and frees outweigh them past 250.
        if (mine.empty() || op < (live.size() < 250 ? 45 : 25)) {
            const size_t n = rng() % 4 ? randomSize() : edgeSize(worlds[0].heaps()[k]);
            for (int w = 0; w < 2; ++w) {
                worlds[w].Enter();
                result[w] = vraHeapAllocate(worlds[w].heaps()[k], n, flags);
                if (result[w]) std::memset(result[w], nextFill, n);
            }
            what = "allocate " + std::to_string(n);
            if (result[0]) live.push_back({k, {result[0], result[1]}, n, nextFill++});
        } else {
            const size_t pick = mine[rng() % mine.size()];
            Live& l = live[pick];
            if (op < 75) {
                for (int w = 0; w < 2; ++w) {
                    worlds[w].Enter();
                    vraHeapFree(worlds[w].heaps()[k], l.block[w], 0);
                }
                what = "free " + std::to_string(worlds[0].Rel(l.block[0]));
                live.erase(live.begin() + ptrdiff_t(pick));
            } else {
                const unsigned how = rng() % 4;
                const size_t n = how == 0 ? l.size * 3 / 2 + 8 : how == 1 ? l.size / 2 : randomSize();
                for (int w = 0; w < 2; ++w) {
                    worlds[w].Enter();
                    result[w] = vraHeapReallocate(worlds[w].heaps()[k], l.block[w], n, flags);
                    if (result[w]) std::memset(result[w], nextFill, n);
                }
                what = "reallocate " + std::to_string(worlds[0].Rel(l.block[0])) + " to " + std::to_string(n);
                if (result[0]) {
                    l.block[0] = result[0];
                    l.block[1] = result[1];
                    l.size = n;
                    l.fill = nextFill++;
                }
            }
        }
        ASSERT_EQ(worlds[0].Rel(result[0]), worlds[1].Rel(result[1])) << "step " << step << ' ' << what;
        if (result[0]) {
            ASSERT_EQ(vraHeapGetLength(nullptr, result[0]), vraHeapGetLength(nullptr, result[1])) << "step " << step;
        }
        // The heap the step ran on, and the parent its child takes segments from.
        for (int j : {k, k == 2 ? 0 : k == 3 ? 1 : -1}) {
            if (j < 0) continue;
            std::string problems;
            const std::vector<uint64_t> a = worlds[0].Snapshot(worlds[0].heaps()[j], &problems);
            ASSERT_EQ(problems, "") << "step " << step << ' ' << what;
            const std::vector<uint64_t> b = worlds[1].Snapshot(worlds[1].heaps()[j], nullptr);
            if (a != b) {
                size_t i = 0;
                while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
                FAIL() << "step " << step << ' ' << what << ": heap " << j << " differs at word " << i << " of "
                       << a.size() << ": " << (i < a.size() ? a[i] : 0) << " against " << (i < b.size() ? b[i] : 0);
            }
            ASSERT_EQ(worlds[0].Dump(worlds[0].heaps()[j]), worlds[1].Dump(worlds[1].heaps()[j]))
                << "step " << step << ' ' << what;
        }
    }
    for (int w = 0; w < 2; ++w) {
        worlds[w].Enter();
        for (const Live& l : live) vraHeapFree(worlds[w].heaps()[l.heap], l.block[w], 0);
        for (HeapHandle h : worlds[w].heaps()) vraHeapDestroy(h);
        vraStackHeapDestroy(worlds[w].stack);
    }
}

class HeapIndex : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetDebuggerOutputSink(CaptureDump);
        SetPageSource(&kRegionPages);
    }
    void TearDown() override {
        SetPageSource(nullptr);
        SetFreeIndexThreshold(kDefaultFreeIndexThreshold);
        platform::SetDebuggerOutputSink(nullptr);
    }
};

// Indexed from the first listed block on, and from the threshold the heap uses.
TEST_F(HeapIndex, GivesWhatTheWalkGivesOverLongRandomTraces) {
    struct Case {
        unsigned seed;
        int steps;
        uint32_t threshold;
    } cases[] = {{1, 6000, 0}, {2, 6000, kDefaultFreeIndexThreshold}, {3, 6000, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        RunTrace(c.seed, c.steps, c.threshold);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
