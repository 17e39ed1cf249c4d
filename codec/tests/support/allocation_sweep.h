#pragma once
// Memory that cannot be had, at one request or from one on, for the allocation sweeps: global
// operator new failing, and the library heap's requests giving null as when the retry box is
// answered No, each counted on every thread while a sweep's attempt runs, with the blocks of each
// kind that live. Included by one source file of a test program alone: it replaces the program's
// global allocation functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <new>
#include <thread>

#include "codec/model_set_pool.h"
#include "stdlib/heap.h"

namespace {

// The requests of one kind of memory while armed: the one numbered failAt (from 1, on any thread)
// is refused, and with failOn every one after it too (memory that stays short). It keeps whether
// a refused request came from a thread other than the one that armed it.
struct RequestFailures {
    std::atomic<bool> armed{false};
    std::atomic<int64_t> counted{0};
    std::atomic<int64_t> failAt{0};
    std::atomic<bool> failOn{false};
    std::atomic<bool> failed{false};
    std::atomic<std::thread::id> armedOn{};
    std::atomic<bool> failedElsewhere{false};
    // A thread whose requests are neither counted nor refused (a test's own work while armed).
    std::atomic<std::thread::id> exempt{};

    bool Refused() {
        if (!armed.load() || std::this_thread::get_id() == exempt.load()) return false;
        const int64_t number = counted.fetch_add(1) + 1;
        if (number > 0 && (number == failAt.load() || (failOn.load() && number > failAt.load()))) {
            failed.store(true);
            if (std::this_thread::get_id() != armedOn.load()) failedElsewhere.store(true);
            return true;
        }
        return false;
    }
};

RequestFailures g_new;   // global operator new
RequestFailures g_heap;  // the library heap's requests
// The blocks operator new gave out and that are not yet freed.
std::atomic<int64_t> g_live{0};

bool HeapRequestRefused() { return g_heap.Refused(); }
const bool g_heapHooked = (vraHeapSetRequestFailer(HeapRequestRefused), true);

void* Allocate(size_t size, size_t alignment) {
    if (g_new.Refused()) return nullptr;
    if (size == 0) size = 1;
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    if (p) g_live.fetch_add(1);
    return p;
}

void* AllocateOrThrow(size_t size, size_t alignment) {
    void* p = Allocate(size, alignment);
    if (!p) throw std::bad_alloc();
    return p;
}

void Free(void* p) {
    if (!p) return;
    g_live.fetch_sub(1);
    std::free(p);
}

}  // namespace

void* operator new(size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(size_t size, std::align_val_t a) { return AllocateOrThrow(size, size_t(a)); }
void* operator new[](size_t size, std::align_val_t a) { return AllocateOrThrow(size, size_t(a)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, size_t(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, size_t(a));
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Free(p); }

namespace {

// A kind of memory the sweeps make short: its requests and the count of its blocks that live
// (the library heap's: those of the global heap and of the library's heap of pictures).
struct MemoryKind {
    const char* name;
    RequestFailures& failures;
    int64_t (*live)();
};
int64_t LiveRuntimeBlocks() { return g_live.load(); }
int64_t LiveHeapBlocks() {
    // The model sets the codec library keeps for the next decoder are a cache, not the work's.
    FreeKeptModelSets();
    return int64_t(vraHeapCountBlocks(nullptr)) + (LibraryHeap ? int64_t(vraHeapCountBlocks(LibraryHeap)) : 0);
}
const MemoryKind kOperatorNew{"operator new", g_new, LiveRuntimeBlocks};
const MemoryKind kLibraryHeap{"library heap", g_heap, LiveHeapBlocks};

// From its making to its end the kind's requests are counted and the n-th fails (with failOn,
// every one from the n-th on).
struct FailingRequests {
    FailingRequests(const MemoryKind& kind, int64_t n) : failures(kind.failures) {
        failures.counted.store(0);
        failures.failAt.store(n);
        failures.failed.store(false);
        failures.failedElsewhere.store(false);
        failures.armedOn.store(std::this_thread::get_id());
        failures.armed.store(true);
    }
    ~FailingRequests() { failures.armed.store(false); }
    FailingRequests(const FailingRequests&) = delete;
    FailingRequests& operator=(const FailingRequests&) = delete;
    RequestFailures& failures;
};

// While it lives, the kind's requests from this thread are neither counted nor refused: what a
// test does between the steps it measures (running a clock, waiting for a thread) has memory.
struct ExemptThisThread {
    explicit ExemptThisThread(const MemoryKind& kind) : failures(kind.failures) {
        failures.exempt.store(std::this_thread::get_id());
    }
    ~ExemptThisThread() { failures.exempt.store(std::thread::id()); }
    ExemptThisThread(const ExemptThisThread&) = delete;
    ExemptThisThread& operator=(const ExemptThisThread&) = delete;
    RequestFailures& failures;
};

// Runs the operation with the kind's n-th request failing (FailingRequests); true when an
// exception left it.
inline bool ThrowsWithFailingRequests(const MemoryKind& kind, int64_t n, const std::function<void()>& operation) {
    FailingRequests failing(kind, n);
    try {
        operation();
        return false;
    } catch (...) {
        return true;
    }
}

// Whether a request failed in the last run, and whether one failed on another thread than the
// one that ran it.
inline bool Failed(const MemoryKind& kind) { return kind.failures.failed.load(); }
inline bool FailedOnAnotherThread(const MemoryKind& kind) { return kind.failures.failedElsewhere.load(); }

// Runs attempt(n) for n = 1, 1 + step, 1 + 2 step, ..., with the kind's n-th request failing (with failOn, every one
// from the n-th on), until an attempt had every request it made. The attempt runs what it tries
// through ThrowsWithFailingRequests, checks what came of it and answers whether that failed; some
// attempt must have. The sweep stops at the first check that fails.
inline void SweepFailingRequests(const MemoryKind& kind, bool failOn, const std::function<bool(int64_t)>& attempt,
                                 int64_t step = 1) {
    SCOPED_TRACE(kind.name);
    SCOPED_TRACE(failOn ? "memory short from n on" : "one request failing");
    kind.failures.failOn.store(failOn);
    int failures = 0;
    for (int64_t n = 1;; n += step) {
        SCOPED_TRACE(n);
        if (attempt(n)) ++failures;
        if (::testing::Test::HasFailure() || !Failed(kind)) break;
    }
    kind.failures.failOn.store(false);
    EXPECT_GT(failures, 0);
}

// The sweep above for each kind of memory, with one request failing and with memory short from
// n on; the attempt is told which.
// With runs, the n are spread so that each sweep makes about that many attempts over the requests
// that a run with every request had made (counted once for each kind, by an attempt whose
// requests never fail). A test may name the kinds it sweeps.
using KindAttempt = std::function<bool(const MemoryKind& kind, bool failOn, int64_t n)>;
inline void SweepEveryKindAndMode(const KindAttempt& attempt, int64_t runs = 0,
                                  std::initializer_list<const MemoryKind*> kinds = {&kOperatorNew, &kLibraryHeap}) {
    for (const MemoryKind* kind : kinds) {
        int64_t step = 1;
        if (runs > 0) {
            attempt(*kind, false, INT64_MAX);
            step = std::max<int64_t>(1, kind->failures.counted.load() / runs);
        }
        for (bool failOn : {false, true})
            SweepFailingRequests(
                *kind, failOn, [&](int64_t n) { return attempt(*kind, failOn, n); }, step);
    }
}

// How many threads the process runs.
inline size_t RunningThreads() {
    return size_t(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

// Waits until the process runs no more threads than that; false when some thread is still there
// after a long while. A sound's reader thread that its sound let go of has ended once the sound is
// gone, but the last blocks it held (its start and its share of its state) are freed on its way
// out, a moment later.
inline bool AwaitThreadsEnded(size_t count) {
    for (int wait = 0; wait < 20000 && RunningThreads() > count; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return RunningThreads() <= count;
}

}  // namespace
