#pragma once
// Memory that runs out in the library heap, for tests: while a HeapRefusal lives, the heap's
// requests are counted on every thread from 0, the n-th is refused as when the system has no more
// memory and the retry box is answered No, and unless onlyOne every one after it as well.
#include <atomic>
#include <cstdint>

#include "stdlib/heap.h"

class HeapRefusal {
  public:
    HeapRefusal(int64_t n, bool onlyOne) {
        requests = 0;
        refuseAt = n;
        refused = false;
        previous = vraHeapSetRequestFailer(onlyOne ? RefuseNthOnly : RefuseFromN);
    }
    // The hook that was there before (one a test program keeps for its whole run) comes back.
    ~HeapRefusal() { vraHeapSetRequestFailer(previous); }
    HeapRefusal(const HeapRefusal&) = delete;
    HeapRefusal& operator=(const HeapRefusal&) = delete;

    // The requests made so far, and whether one was refused.
    static int64_t Requests() { return requests.load(); }
    static bool Refused() { return refused.load(); }

  private:
    HeapRequestFailer previous = nullptr;

    static bool Refuse(bool refuse) {
        if (refuse) refused = true;
        return refuse;
    }
    static bool RefuseFromN() { return Refuse(requests.fetch_add(1) >= refuseAt.load()); }
    static bool RefuseNthOnly() { return Refuse(requests.fetch_add(1) == refuseAt.load()); }

    static inline std::atomic<int64_t> requests{0};
    static inline std::atomic<int64_t> refuseAt{INT64_MAX};
    static inline std::atomic<bool> refused{false};
};
