#include "stdlib/stream_buffer.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "stdlib/heap.h"

namespace {

constexpr size_t kChunkStep = 4096;

// Rounds up to the chunk step; 0 when the result would pass what the heap serves.
size_t ChunkSize(size_t n) {
    if (n > HEAP_MAX_REQUEST) return 0;
    size_t size = (n + kChunkStep - 1) / kChunkStep * kChunkStep;
    if (size == 0) size = kChunkStep;
    return size > HEAP_MAX_REQUEST ? 0 : size;
}

// Gives the chunk room for `request` bytes after its own, moving its bytes to the start of
// a bigger buffer when it has too little. False when the size passes what the heap serves;
// std::bad_alloc, the chunk as it was, when the heap cannot give it.
bool ReserveChunk(StreamBufferChunk* chunk, size_t request) {
    if (chunk->buffer && chunk->capacity - chunk->readOffset - chunk->length >= request) return true;
    if (request > HEAP_MAX_REQUEST - chunk->length) return false;
    size_t size = ChunkSize(chunk->length + request);
    if (!size) return false;
    uint8_t* grown = static_cast<uint8_t*>(vraHeapAllocate(nullptr, size, 0));
    if (!grown) throw std::bad_alloc();
    if (chunk->length) std::memcpy(grown, chunk->buffer + chunk->readOffset, chunk->length);
    vraHeapFree(nullptr, chunk->buffer, 0);
    chunk->buffer = grown;
    chunk->capacity = size;
    chunk->readOffset = 0;
    return true;
}

void FreeChunk(StreamBufferChunk* chunk) {
    vraHeapFree(nullptr, chunk->buffer, 0);
    delete chunk;
}

}  // namespace

EStreamBuffer::~EStreamBuffer() { Clear(); }

void EStreamBuffer::Clear() {
    while (head) {
        StreamBufferChunk* next = head->next;
        FreeChunk(head);
        head = next;
    }
    tail = nullptr;
    totalLength = 0;
}

uint8_t* EStreamBuffer::PutBuffer(size_t n) {
    if (tail && tail->capacity - tail->length >= n) {
        // Compact first so that the space follows the tail's bytes.
        if (tail->readOffset) {
            std::memmove(tail->buffer, tail->buffer + tail->readOffset, tail->length);
            tail->readOffset = 0;
        }
        return tail->buffer + tail->length;
    }
    std::unique_ptr<StreamBufferChunk> made(new StreamBufferChunk);
    if (!ReserveChunk(made.get(), n)) return nullptr;
    StreamBufferChunk* chunk = made.release();
    if (tail)
        tail->next = chunk;
    else
        head = chunk;
    tail = chunk;
    return chunk->buffer;
}

void EStreamBuffer::Flush(size_t n) {
    if (!tail) return;
    // Never past the space the tail has, and the total counts only what was committed.
    size_t room = tail->capacity - tail->readOffset - tail->length;
    if (n > room) n = room;
    tail->length += n;
    totalLength += n;
}

size_t EStreamBuffer::Write(const void* bytes, size_t n) {
    uint8_t* space = PutBuffer(n);
    if (!space) return 0;
    if (n) std::memcpy(space, bytes, n);
    Flush(n);
    return n;
}

size_t EStreamBuffer::Read(void* destination, size_t n) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    size_t copied = 0;
    while (copied < n && head) {
        size_t take = head->length < n - copied ? head->length : n - copied;
        if (take) std::memcpy(out + copied, head->buffer + head->readOffset, take);
        copied += take;
        head->readOffset += take;
        head->length -= take;
        totalLength -= take;
        if (head->length == 0) {
            StreamBufferChunk* next = head->next;
            FreeChunk(head);
            head = next;
            if (!head) tail = nullptr;
        }
    }
    return copied;
}

BufferRegion EStreamBuffer::GetBuffer(size_t n) {
    if (n == 0 || n > totalLength) n = totalLength;
    if (n == 0) return {};
    if (head->length < n) {
        // The range spans chunks: gather it into one new chunk in front.
        std::unique_ptr<StreamBufferChunk> made(new StreamBufferChunk);
        if (!ReserveChunk(made.get(), n)) return {};
        StreamBufferChunk* chunk = made.release();
        chunk->length = Read(chunk->buffer, n);
        totalLength += chunk->length;
        chunk->next = head;
        head = chunk;
        if (!tail) tail = chunk;
    }
    return {head->buffer + head->readOffset, n};
}

void EStreamBuffer::Release(size_t n) {
    if (!head) return;
    if (n > head->length) n = head->length;
    head->readOffset += n;
    head->length -= n;
    totalLength -= n;
}

void EStreamBuffer::Swap(EStreamBuffer& other) noexcept {
    std::swap(head, other.head);
    std::swap(tail, other.tail);
    std::swap(totalLength, other.totalLength);
}
