#pragma once
// First-in first-out byte queue held in a chain of chunks. Producers ask for space at the
// tail and commit what they wrote there (PutBuffer, Flush) or append a copy (Write);
// consumers copy bytes out of the head (Read) or borrow a contiguous view of the first
// bytes and release what they used (GetBuffer, Release).
//
// The queue has no lock; callers that share one between threads serialise their calls.
#include <cstddef>
#include <cstdint>

#include "stdlib/vra_object.h"

// One link of the chain; a plain record from the runtime's allocator. Its bytes come from
// the global heap.
struct StreamBufferChunk {
    StreamBufferChunk* next = nullptr;
    uint8_t* buffer = nullptr;  // null until the chunk first gets space
    size_t readOffset = 0;      // bytes at the start of the buffer already consumed
    size_t length = 0;          // bytes held after the read offset
    size_t capacity = 0;        // a multiple of 4096
};

// A contiguous view of queued bytes.
struct BufferRegion {
    uint8_t* pointer = nullptr;
    size_t count = 0;
};

class EStreamBuffer : public VRAObject {
    VRA_DECLARE_CLASS(EStreamBuffer, VRAObject)

  public:
    EStreamBuffer() = default;
    ~EStreamBuffer() override;
    EStreamBuffer(const EStreamBuffer&) = delete;
    EStreamBuffer& operator=(const EStreamBuffer&) = delete;

    // Frees every chunk.
    void Clear();
    // Bytes queued.
    size_t GetLength() const { return totalLength; }

    // Writable space for n bytes at the tail; nothing is queued until Flush. Null when n
    // passes what the heap serves; std::bad_alloc, the queue as it was, when the heap cannot
    // give the space (so for Write and GetBuffer).
    uint8_t* PutBuffer(size_t n);
    // Queues n bytes written into the space the last PutBuffer gave (at most that space).
    void Flush(size_t n);
    // Appends a copy of n bytes; returns n, or 0 when n passes what the heap serves.
    size_t Write(const void* bytes, size_t n);
    // Copies up to n bytes out of the head, consuming them; returns the count copied.
    size_t Read(void* destination, size_t n);
    // A contiguous view of the first n bytes (0, or more than are queued, means all);
    // nothing is consumed. An empty queue, or a view larger than the heap serves, gives null
    // and 0.
    BufferRegion GetBuffer(size_t n);
    // Consumes n bytes (at most the head's) after a GetBuffer.
    void Release(size_t n);
    // Exchanges the bytes of two queues; needs no memory.
    void Swap(EStreamBuffer& other) noexcept;

  protected:
    StreamBufferChunk* head = nullptr;
    StreamBufferChunk* tail = nullptr;
    size_t totalLength = 0;
};
