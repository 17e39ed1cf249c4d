#pragma once
// The library's memory manager: segmented heaps with boundary-tag blocks, child heaps,
// the process-wide global heap and the stack heap for temporary buffers.
#include <cstddef>
#include <cstdint>

using HeapHandle = void*;
using StackHeapHandle = void*;

constexpr uint32_t HEAP_FLAG_ZERO_FILL = 1;
constexpr uint32_t HEAP_FLAG_NO_LOCK = 2;

// The largest request a heap serves (the largest multiple of 8 below 2^28); larger ones give null,
// as do initial and grow sizes above 1 GiB.
constexpr size_t HEAP_MAX_REQUEST = 268435448;

HeapHandle vraHeapCreate(size_t initialSize, size_t growSize, uint32_t heapFlags, HeapHandle parent);
void vraHeapDestroy(HeapHandle heap);
void* vraHeapAllocate(HeapHandle heap, size_t size, uint32_t flags);
void vraHeapFree(HeapHandle heap, void* block, uint32_t flags);
void* vraHeapReallocate(HeapHandle heap, void* block, size_t size, uint32_t flags);
// Payload size of a block in use, or -1.
ptrdiff_t vraHeapGetLength(HeapHandle heap, const void* block);
void vraHeapLock(HeapHandle heap);
void vraHeapUnlock(HeapHandle heap);
void vraHeapDump(HeapHandle heap, int maxBlocks);
// The blocks in use in the heap (the global heap for null): the blocks vraHeapDump names, each
// segment of a child heap one of them. A walk of the heap, for tests that look for blocks left.
size_t vraHeapCountBlocks(HeapHandle heap);
HeapHandle vraGetGlobalHeap();
void vraFreeGlobalHeap();

StackHeapHandle vraStackHeapCreate(size_t initialSize, size_t growSize, uint32_t reserved);
void vraStackHeapDestroy(StackHeapHandle heap);
void* vraStackHeapAllocate(StackHeapHandle heap, size_t size);
void vraStackHeapFree(StackHeapHandle heap);

// The library heap of the image and drawing code: created and destroyed by the library start-up,
// null outside it.
extern HeapHandle LibraryHeap;

// Library objects: allocated from the global heap, 16-byte aligned.
void* vraObjectAllocate(size_t size);
void vraObjectFree(void* object);

// Test hook: asked at each request of vraHeapAllocate and at each vraHeapReallocate that grows
// its block (a grow that moves the block asks once more, for the new block); true makes that
// request give null, as when the system has no more memory and the retry box is answered No.
// Null (the default) for none. Called from any thread. Gives the failer it replaces, so that a
// hook installed for a while can put back the one that was there before it.
using HeapRequestFailer = bool (*)();
HeapRequestFailer vraHeapSetRequestFailer(HeapRequestFailer failer);
