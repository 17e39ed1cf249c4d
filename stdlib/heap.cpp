// TEMPORARY forwarding implementation so that the other libraries link while the real
// segmented heap is written. Replace this whole file.
#include "stdlib/heap.h"

#include <cstdlib>
#include <cstring>

namespace {
struct Hdr { size_t size; size_t pad; };
}

HeapHandle vraHeapCreate(size_t, size_t, uint32_t, HeapHandle) { return std::malloc(16); }
void vraHeapDestroy(HeapHandle heap) { std::free(heap); }
void* vraHeapAllocate(HeapHandle, size_t size, uint32_t flags) {
    if (size > HEAP_MAX_REQUEST) return nullptr;
    size = (size + 7) & ~size_t(7);
    if (!size) size = 8;
    Hdr* h = static_cast<Hdr*>(std::malloc(sizeof(Hdr) + size));
    if (!h) return nullptr;
    h->size = size;
    if (flags & HEAP_FLAG_ZERO_FILL) std::memset(h + 1, 0, size);
    return h + 1;
}
void vraHeapFree(HeapHandle, void* block, uint32_t) { if (block) std::free(static_cast<Hdr*>(block) - 1); }
void* vraHeapReallocate(HeapHandle heap, void* block, size_t size, uint32_t flags) {
    if (!block) return vraHeapAllocate(heap, size, flags);
    void* n = vraHeapAllocate(heap, size, flags);
    if (!n) return nullptr;
    size_t old = (static_cast<Hdr*>(block) - 1)->size;
    std::memcpy(n, block, old < size ? old : size);
    vraHeapFree(heap, block, 0);
    return n;
}
ptrdiff_t vraHeapGetLength(HeapHandle, const void* block) {
    return block ? ptrdiff_t((static_cast<const Hdr*>(block) - 1)->size) : -1;
}
void vraHeapLock(HeapHandle) {}
void vraHeapUnlock(HeapHandle) {}
void vraHeapDump(HeapHandle, int) {}
HeapHandle vraGetGlobalHeap() { static int g; return &g; }
void vraFreeGlobalHeap() {}
StackHeapHandle vraStackHeapCreate(size_t, size_t, uint32_t) { return nullptr; }
void vraStackHeapDestroy(StackHeapHandle) {}
void* vraStackHeapAllocate(StackHeapHandle, size_t size) { return std::malloc(size); }
void vraStackHeapFree(StackHeapHandle) {}
void* vraObjectAllocate(size_t size) { return vraHeapAllocate(nullptr, size, 0); }
void vraObjectFree(void* object) { vraHeapFree(nullptr, object, 0); }
