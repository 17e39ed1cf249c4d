/*
 * Implements a file whose bytes sit in one block of memory, either heap memory it owns or the
 * caller's bytes seen read-only. The access flags carry the state: none means closed, and the
 * write flag also marks the block as owned, so Close frees just what Create or Extend obtained.
 * Write and a Seek past the end of a writable file go through Extend, which may move the block.
 * Create and Open call Close while already holding the lock, which is why the mutex has to be
 * recursive.
 */
#include "stdlib/memory_file.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "stdlib/heap.h"

namespace {

constexpr uint64_t kGrowStep = 4096;

uint64_t RoundUpToStep(uint64_t n) { return (n + kGrowStep - 1) / kGrowStep * kGrowStep; }

}  // namespace

EMemoryFile::~EMemoryFile() { Close(); }

ResultCode EMemoryFile::Create(uint64_t newCapacity) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    Close();
    length = 0;
    position = 0;
    capacity = 0;
    if (newCapacity > HEAP_MAX_REQUEST) return 1;
    if (newCapacity) {
        buffer = static_cast<uint8_t*>(vraHeapAllocate(nullptr, newCapacity, 0));
        if (!buffer) throw std::bad_alloc();
        capacity = newCapacity;
    }
    // Set last, so an allocation that throws above leaves the file closed with nothing to free.
    accessFlags = FILE_OPEN_CREATE | FILE_OPEN_READ | FILE_OPEN_WRITE;
    return 0;
}

ResultCode EMemoryFile::Open(const void* bytes, uint64_t byteLength) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    Close();
    length = 0;
    position = 0;
    capacity = 0;
    if (!bytes && byteLength) return RESULT_INVALID_PARAMETER;
    // The view is never written through: Write refuses a file without FILE_OPEN_WRITE.
    buffer = static_cast<uint8_t*>(const_cast<void*>(bytes));
    length = byteLength;
    capacity = byteLength;
    accessFlags = FILE_OPEN_READ;
    return 0;
}

void EMemoryFile::Close() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (accessFlags & FILE_OPEN_WRITE) vraHeapFree(nullptr, buffer, 0);
    buffer = nullptr;
    capacity = 0;
    // With the flags cleared, a second Close, such as the destructor's after an explicit one,
    // frees nothing.
    accessFlags = 0;
}

bool EMemoryFile::Extend(uint64_t end, uint64_t extra) {
    if (end <= capacity) return true;
    if (end > HEAP_MAX_REQUEST) return false;
    // The comparison is arranged so that end + extra cannot wrap. With capacity 4096, writing 100
    // bytes at 4090 gives end 4190 and extra 100, so 4290 rounds up to 8192.
    uint64_t wanted = extra > HEAP_MAX_REQUEST - end ? HEAP_MAX_REQUEST : end + extra;
    wanted = RoundUpToStep(wanted);
    // Rounding up can pass the limit again, hence the second clamp; end itself was checked above,
    // so the result still covers it.
    if (wanted > HEAP_MAX_REQUEST) wanted = HEAP_MAX_REQUEST;
    void* grown = vraHeapReallocate(nullptr, buffer, wanted, 0);
    if (!grown) throw std::bad_alloc();
    buffer = static_cast<uint8_t*>(grown);
    capacity = wanted;
    return true;
}

VRAFileObject* EMemoryFile::Duplicate() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (!accessFlags) return nullptr;
    std::unique_ptr<EMemoryFile> copy(new EMemoryFile);
    // The capacity is exactly the length, so this Write has no need to grow. On failure the
    // unique_ptr destroys the half-made copy.
    if (copy->Create(length) != 0 || copy->Write(buffer, length) != length) return nullptr;
    copy->position = 0;
    return copy.release();
}

size_t EMemoryFile::Read(void* destination, size_t count) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    // The position may lie past the end, for example after a seek on a view; such a read returns 0
    // and leaves the position alone.
    if (!(accessFlags & FILE_OPEN_READ) || uint64_t(position) >= length) return 0;
    uint64_t available = length - uint64_t(position);
    size_t n = available < count ? size_t(available) : count;
    std::memcpy(destination, buffer + position, n);
    position += int64_t(n);
    return n;
}

size_t EMemoryFile::Write(const void* source, size_t count) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (!(accessFlags & FILE_OPEN_WRITE)) return 0;
    if (!count) return 0;
    uint64_t start = uint64_t(position);
    // Both parts are bounded before they are added, so end cannot wrap around.
    if (count > HEAP_MAX_REQUEST || start > HEAP_MAX_REQUEST) return 0;
    uint64_t end = start + count;
    // The source may lie in this file's own buffer, which growing can move.
    const uint8_t* from = static_cast<const uint8_t*>(source);
    bool own = buffer && from >= buffer && from < buffer + capacity;
    size_t ownOffset = own ? size_t(from - buffer) : 0;
    // Passing count as the extra leaves room for another write of the same size.
    if (!Extend(end, count)) return 0;
    if (own) source = buffer + ownOffset;
    // Bytes between the old end and the write position read as zero.
    if (start > length) std::memset(buffer + length, 0, start - length);
    std::memmove(buffer + start, source, count);
    if (end > length) length = end;
    position = int64_t(end);
    return count;
}

int64_t EMemoryFile::Seek(int64_t offset, int origin) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    const int64_t target = SeekTarget(offset, origin, position, length);
    if (target < 0) return -1;
    // The buffer is made to reach the target first: memory that runs out leaves the position.
    const bool extended = (accessFlags & FILE_OPEN_WRITE) && uint64_t(target) > length && Extend(uint64_t(target), 0);
    position = target;
    if (extended) {
        // Bytes past the length may be left over from data that SetEndOfFile cut off, so they are
        // cleared before they become part of the file.
        std::memset(buffer + length, 0, uint64_t(target) - length);
        length = uint64_t(target);
    }
    return position;
}

ResultCode EMemoryFile::SetEndOfFile() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    // A view is never written, so its end cannot move either.
    if (!(accessFlags & FILE_OPEN_WRITE)) return 1;
    // The position may lie past the end only when the buffer could not grow to it.
    if (uint64_t(position) > capacity) return 1;
    if (uint64_t(position) > length) std::memset(buffer + length, 0, uint64_t(position) - length);
    // Capacity is untouched: cutting 10 bytes to 4 leaves the other 6 in the block for later
    // growth to overwrite or clear.
    length = uint64_t(position);
    return 0;
}
