#pragma once
// Codec buffers come from the global heap; sizes computed from stream headers are 64-bit and
// a size the heap cannot serve gives null instead of wrapping.
#include <cstddef>
#include <cstdint>

#include "stdlib/heap.h"

inline void* CodecAllocate(uint64_t bytes) {
    if (bytes == 0 || bytes > HEAP_MAX_REQUEST) return nullptr;
    return vraHeapAllocate(nullptr, size_t(bytes), 0);
}

template <class T>
void CodecFree(T*& p) {
    if (p) vraHeapFree(nullptr, p, 0);
    p = nullptr;
}
