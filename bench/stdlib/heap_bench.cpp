// Heap workloads on our heap beside the C library's malloc, free and realloc.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "stdlib/heap.h"
#include "stdlib/heap_internal.h"

namespace {

struct Ours {
    explicit Ours(HeapHandle h) : heap(h) {}
    void* Allocate(size_t n) { return vraHeapAllocate(heap, n, 0); }
    void Free(void* p) { vraHeapFree(heap, p, 0); }
    void* Reallocate(void* p, size_t n) { return vraHeapReallocate(heap, p, n, 0); }
    HeapHandle heap;
};
struct Malloc {
    void* Allocate(size_t n) { return std::malloc(n); }
    void Free(void* p) { std::free(p); }
    void* Reallocate(void* p, size_t n) { return std::realloc(p, n); }
};

std::vector<size_t> Sizes(size_t count, size_t lo, size_t hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<size_t> sizes(count);
    for (auto& s : sizes) s = lo + rng() % (hi - lo + 1);
    return sizes;
}

// Allocate 1000 blocks of 16..256 bytes, free them newest first.
template <class A>
void Lifo(benchmark::State& state, A a) {
    const auto sizes = Sizes(1000, 16, 256, 1);
    std::vector<void*> blocks(sizes.size());
    for (auto _ : state) {
        for (size_t i = 0; i < sizes.size(); ++i) blocks[i] = a.Allocate(sizes[i]);
        for (size_t i = sizes.size(); i-- > 0;) a.Free(blocks[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sizes.size()));
}

// Allocate 1000 blocks of 16..1024 bytes, free them in a random order.
template <class A>
void RandomFree(benchmark::State& state, A a) {
    const auto sizes = Sizes(1000, 16, 1024, 2);
    std::vector<size_t> order(sizes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    std::vector<void*> blocks(sizes.size());
    for (auto _ : state) {
        for (size_t i = 0; i < sizes.size(); ++i) blocks[i] = a.Allocate(sizes[i]);
        for (size_t i : order) a.Free(blocks[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sizes.size()));
}

// A buffer growing by 3/2 from 16 bytes to 1 MiB, with a small allocation between steps as
// a string or array would see beside it.
template <class A>
void Growth(benchmark::State& state, A a) {
    int64_t steps = 0;
    for (auto _ : state) {
        std::vector<void*> others;
        void* p = a.Allocate(16);
        for (size_t n = 16; n < (1u << 20); n = n * 3 / 2 + 1, ++steps) {
            p = a.Reallocate(p, n);
            static_cast<char*>(p)[n - 1] = 1;
            others.push_back(a.Allocate(24));
        }
        a.Free(p);
        for (void* o : others) a.Free(o);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(steps);
}

// Blocks spread over 1000 segments, freed in a random order: a free in mid-segment finds its
// segment by walking the chain.
template <class A>
void ManySegments(benchmark::State& state, A a) {
    const size_t count = 1000 * 7;
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(4));
    std::vector<void*> blocks(count);
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) blocks[i] = a.Allocate(500);
        for (size_t i : order) a.Free(blocks[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
}

// A fragmented heap: 4000 blocks of 128 bytes with every other one freed, so that each full
// segment lists some 240 free blocks of exactly 128 bytes, which a 128-byte request passes by
// (a free block serves only with 8 bytes to spare), and keeps a head block too small for it.
// Then 128-byte requests, each freed again at once: every request searches the main segment's
// list (walked block by block, or through its index) before the newest segment serves it.
template <class A>
void Fragmented(benchmark::State& state, A a) {
    std::vector<void*> blocks(4000);
    for (auto& b : blocks) b = a.Allocate(128);
    for (size_t i = 0; i < blocks.size(); i += 2) a.Free(blocks[i]);
    for (auto _ : state) {
        void* p = a.Allocate(128);
        benchmark::DoNotOptimize(p);
        a.Free(p);
    }
    for (size_t i = 1; i < blocks.size(); i += 2) a.Free(blocks[i]);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Four threads allocating and freeing small blocks on the shared global heap.
template <class A>
void Threads(benchmark::State& state, A a) {
    const auto sizes = Sizes(256, 8, 512, unsigned(10 + state.thread_index()));
    std::vector<void*> blocks(sizes.size());
    for (auto _ : state) {
        for (size_t i = 0; i < sizes.size(); ++i) blocks[i] = a.Allocate(sizes[i]);
        for (size_t i = 0; i < sizes.size(); i += 2) a.Free(blocks[i]);
        for (size_t i = 1; i < sizes.size(); i += 2) a.Free(blocks[i]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sizes.size()));
}

template <void (*W)(benchmark::State&, Ours)>
void OnOwnHeap(benchmark::State& state) {
    HeapHandle h = vraHeapCreate(0, size_t(state.range(0)), 0, nullptr);
    W(state, Ours(h));
    vraHeapDestroy(h);
}

void HeapLifoOurs(benchmark::State& s) { OnOwnHeap<Lifo<Ours>>(s); }
void HeapLifoMalloc(benchmark::State& s) { Lifo(s, Malloc{}); }
void HeapRandomFreeOurs(benchmark::State& s) { OnOwnHeap<RandomFree<Ours>>(s); }
void HeapRandomFreeMalloc(benchmark::State& s) { RandomFree(s, Malloc{}); }
void HeapGrowthOurs(benchmark::State& s) { OnOwnHeap<Growth<Ours>>(s); }
void HeapGrowthMalloc(benchmark::State& s) { Growth(s, Malloc{}); }
void HeapManySegmentsOurs(benchmark::State& s) { OnOwnHeap<ManySegments<Ours>>(s); }
void HeapManySegmentsMalloc(benchmark::State& s) { ManySegments(s, Malloc{}); }
void HeapFragmentedOurs(benchmark::State& s) { OnOwnHeap<Fragmented<Ours>>(s); }
// The same heap with its free lists never indexed: the walk down the list.
void HeapFragmentedWalk(benchmark::State& s) {
    heap_internal::SetFreeIndexThreshold(UINT32_MAX);
    OnOwnHeap<Fragmented<Ours>>(s);
    heap_internal::SetFreeIndexThreshold(heap_internal::kDefaultFreeIndexThreshold);
}
void HeapFragmentedMalloc(benchmark::State& s) { Fragmented(s, Malloc{}); }
void HeapThreadsOurs(benchmark::State& s) { Threads(s, Ours(nullptr)); }
void HeapThreadsMalloc(benchmark::State& s) { Threads(s, Malloc{}); }

// The argument is the heap's grow size; 4096 puts seven 500-byte blocks in each segment.
BENCHMARK(HeapLifoOurs)->Name("HeapLifo/ours")->Arg(65536);
BENCHMARK(HeapLifoMalloc)->Name("HeapLifo/malloc")->Arg(0);
BENCHMARK(HeapRandomFreeOurs)->Name("HeapRandomFree/ours")->Arg(65536);
BENCHMARK(HeapRandomFreeMalloc)->Name("HeapRandomFree/malloc")->Arg(0);
BENCHMARK(HeapGrowthOurs)->Name("HeapGrowth/ours")->Arg(65536);
BENCHMARK(HeapGrowthMalloc)->Name("HeapGrowth/malloc")->Arg(0);
BENCHMARK(HeapManySegmentsOurs)->Name("HeapManySegments/ours")->Arg(4096);
BENCHMARK(HeapManySegmentsMalloc)->Name("HeapManySegments/malloc")->Arg(0);
BENCHMARK(HeapFragmentedOurs)->Name("HeapFragmented/ours")->Arg(65536);
BENCHMARK(HeapFragmentedWalk)->Name("HeapFragmented/walk")->Arg(65536);
BENCHMARK(HeapFragmentedMalloc)->Name("HeapFragmented/malloc")->Arg(0);
// Both one-thread runs first, while the process has no other thread (both heaps then take
// no atomic lock), then both four-thread runs.
BENCHMARK(HeapThreadsOurs)->Name("HeapThreads/ours")->Threads(1)->UseRealTime();
BENCHMARK(HeapThreadsMalloc)->Name("HeapThreads/malloc")->Threads(1)->UseRealTime();
BENCHMARK(HeapThreadsOurs)->Name("HeapThreads/ours")->Threads(4)->UseRealTime();
BENCHMARK(HeapThreadsMalloc)->Name("HeapThreads/malloc")->Threads(4)->UseRealTime();

}  // namespace
