#pragma once
// Memory that runs out at one image buffer, for tests: while an ImageBufferRefusal lives, the
// library heap refuses (as when the system has no more memory and the retry box is answered No)
// the request that comes `after` requests after the block of the n-th image buffer this thread
// makes (from 1; after 0 is that buffer's own block), and no other. A buffer's bytes are taken
// from the thread's image allowances just before its block is asked for, so an allowance of the
// refusal's own tells when a buffer is being made. Requests of other threads are neither counted
// nor refused.
#include <cstdint>
#include <limits>

#include "graphics/image_allowance.h"
#include "stdlib/heap.h"

class ImageBufferRefusal {
  public:
    explicit ImageBufferRefusal(int32_t n, int64_t after = 0)
        : seen(std::numeric_limits<int64_t>::max()), buffer(n), requestsAfter(after) {
        lastLeft = seen.Left();
        current = this;
        previous = vraHeapSetRequestFailer(Refuse);
    }
    ~ImageBufferRefusal() {
        vraHeapSetRequestFailer(previous);
        current = nullptr;
    }
    ImageBufferRefusal(const ImageBufferRefusal&) = delete;
    ImageBufferRefusal& operator=(const ImageBufferRefusal&) = delete;

    // Whether the request was refused, and how many image buffers were admitted so far.
    bool Refused() const { return refused; }
    int32_t Buffers() const { return admitted; }

  private:
    static bool Refuse() {
        ImageBufferRefusal* r = current;
        if (!r || r->refused) return false;
        const int64_t left = r->seen.Left();
        if (left != r->lastLeft) {
            // The bytes of a new buffer were taken: this request is its block.
            r->lastLeft = left;
            if (++r->admitted == r->buffer) r->counting = true;
        }
        if (!r->counting) return false;
        if (r->counted++ < r->requestsAfter) return false;
        r->refused = true;
        return true;
    }

    ImageBufferAllowance seen;
    HeapRequestFailer previous = nullptr;
    int32_t buffer;
    int64_t requestsAfter;
    int64_t lastLeft = 0;
    int32_t admitted = 0;
    bool counting = false;
    int64_t counted = 0;
    bool refused = false;
    static inline thread_local ImageBufferRefusal* current = nullptr;
};
