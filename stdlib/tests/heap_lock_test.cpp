// The heap's lock under contention: threads that spin, threads that sleep, and a caller that
// holds the lock across several calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "stdlib/heap.h"
#include "stdlib/heap_internal.h"

using namespace heap_internal;

namespace {

HeapSegment* Seg(HeapHandle h) { return static_cast<HeapSegment*>(h); }

bool WhollyFree(HeapHandle h) {
    for (HeapSegment* s = Seg(h); s; s = NextSegment(s))
        if (!(SizeFlags(FirstBlock(s)) & HEAP_BLOCK_LAST)) return false;
    return true;
}

// Threads allocate, free and reallocate on one heap, some calls grouped under vraHeapLock
// with a plain counter that only the lock guards; now and then a holder keeps the lock long
// enough that the others give up spinning and sleep.
TEST(HeapLock, KeepsThreadsApartWhetherTheySpinOrSleep) {
    HeapHandle h = vraHeapCreate(0, 16384, 0, nullptr);
    ASSERT_TRUE(h);
    const uint32_t freshFree = Seg(h)->freeBytes;
    constexpr int kThreads = 4, kRounds = 3000;
    long counter = 0;  // guarded by the heap's lock
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
            }
            std::mt19937 rng{unsigned(t)};
            std::vector<std::pair<uint8_t*, size_t>> live;
            for (int i = 0; i < kRounds; ++i) {
                const unsigned op = rng() % 8;
                if (op == 0) {
                    vraHeapLock(h);
                    const long seen = counter;
                    void* p = vraHeapAllocate(h, 24, 0);  // the lock is re-entrant
                    std::memset(p, t, 24);
                    vraHeapFree(h, p, 0);
                    if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    counter = seen + 1;
                    vraHeapUnlock(h);
                } else if (live.size() < 40 && (live.empty() || op < 5)) {
                    const size_t n = rng() % 700;
                    auto* p = static_cast<uint8_t*>(vraHeapAllocate(h, n, 0));
                    ASSERT_TRUE(p);
                    std::memset(p, t, n);
                    live.emplace_back(p, n);
                } else {
                    const size_t k = rng() % live.size();
                    for (size_t j = 0; j < live[k].second; ++j) ASSERT_EQ(live[k].first[j], t);
                    if (op == 7) {
                        const size_t n = rng() % 1500;
                        auto* q = static_cast<uint8_t*>(vraHeapReallocate(h, live[k].first, n, 0));
                        ASSERT_TRUE(q);
                        std::memset(q, t, n);
                        live[k] = {q, n};
                    } else {
                        vraHeapFree(h, live[k].first, 0);
                        live.erase(live.begin() + ptrdiff_t(k));
                    }
                }
            }
            for (auto& [p, n] : live) vraHeapFree(h, p, 0);
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    vraHeapLock(h);
    EXPECT_GT(counter, 0);
    vraHeapUnlock(h);
    EXPECT_TRUE(WhollyFree(h));
    EXPECT_EQ(Seg(h)->freeBytes, freshFree);
    vraHeapDestroy(h);
}

// A holder that keeps the lock far past any spin: every waiter sleeps, and every one of them
// must be woken and get the lock in turn once it is let go.
TEST(HeapLock, WakesEverySleeper) {
    HeapHandle h = vraHeapCreate(0, 0, 0, nullptr);
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> done{0};
        vraHeapLock(h);
        std::vector<std::thread> waiters;
        for (int t = 0; t < 3; ++t) {
            waiters.emplace_back([&] {
                void* p = vraHeapAllocate(h, 100, 0);
                vraHeapFree(h, p, 0);
                ++done;
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(done.load(), 0);
        vraHeapUnlock(h);
        for (auto& w : waiters) w.join();
        EXPECT_EQ(done.load(), 3);
    }
    EXPECT_TRUE(WhollyFree(h));
    vraHeapDestroy(h);
}

}  // namespace
