#pragma once
// Codec buffers come from the global heap; sizes computed from stream headers are 64-bit and
// a size the heap cannot serve gives null instead of wrapping.
#include <cstddef>
#include <cstdint>
#include <new>

#include "stdlib/heap.h"

inline void* CodecAllocate(uint64_t bytes) {
    if (bytes == 0 || bytes > HEAP_MAX_REQUEST) return nullptr;
    return vraHeapAllocate(nullptr, size_t(bytes), 0);
}

// The same for a buffer a decode cannot go without: a size the heap serves but has no memory
// for throws std::bad_alloc, so that the decode is never taken for one of damaged data.
inline void* CodecAllocateOrThrow(uint64_t bytes) {
    if (bytes == 0 || bytes > HEAP_MAX_REQUEST) return nullptr;
    void* p = vraHeapAllocate(nullptr, size_t(bytes), 0);
    if (!p) throw std::bad_alloc();
    return p;
}

template <class T>
void CodecFree(T*& p) {
    if (p) vraHeapFree(nullptr, p, 0);
    p = nullptr;
}
