/*
 * Stores a growing file as a row of equally sized zeroed blocks, so a byte at offset p lies in
 * block p / pieceSize at p % pieceSize. Read and Write walk from the shared position and split the
 * transfer at block borders. Growth goes through Reserve, which keeps enough blocks for the whole
 * length before that length is raised.
 */
#include "editor/model/piecewise_file.h"

#include <algorithm>
#include <cstring>
#include <new>

// A size of 0 becomes 1, because the offset arithmetic divides by it.
EPiecewiseMemoryFile::EPiecewiseMemoryFile(size_t size) : pieceSize(std::max<size_t>(size, 1)) {
    accessFlags = FILE_OPEN_CREATE | FILE_OPEN_READ | FILE_OPEN_WRITE;
}

// Rounds up to whole pieces: with pieces of 4 bytes, an end of 9 needs (9 + 3) / 4 = 3. On failure
// the pieces already added stay, while the length is untouched.
bool EPiecewiseMemoryFile::Reserve(uint64_t end) {
    const uint64_t wanted = (end + pieceSize - 1) / pieceSize;
    while (pieces.size() < wanted) {
        uint8_t* piece = new (std::nothrow) uint8_t[pieceSize]();
        if (!piece) return false;
        pieces.emplace_back(piece);
    }
    return true;
}

size_t EPiecewiseMemoryFile::Read(void* buffer, size_t count) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (uint64_t(position) >= length) return 0;
    size_t n = size_t(std::min<uint64_t>(count, length - uint64_t(position)));
    auto* to = static_cast<uint8_t*>(buffer);
    for (size_t done = 0; done < n;) {
        const uint64_t at = uint64_t(position) + done;
        const size_t offset = size_t(at % pieceSize);
        // With pieces of 4 bytes, 6 bytes from position 3 go in steps of 1, 4 and 1.
        const size_t step = std::min(n - done, pieceSize - offset);
        std::memcpy(to + done, pieces[size_t(at / pieceSize)].get() + offset, step);
        done += step;
    }
    position += int64_t(n);
    return n;
}

size_t EPiecewiseMemoryFile::Write(const void* buffer, size_t count) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (count == 0) return 0;
    const uint64_t start = uint64_t(position);
    // Compared by subtraction, so the sum cannot overflow; Reserve runs before any byte or the
    // position changes.
    if (count > uint64_t(INT64_MAX) - start || !Reserve(start + count)) return 0;
    const auto* from = static_cast<const uint8_t*>(buffer);
    for (size_t done = 0; done < count;) {
        const uint64_t at = start + done;
        const size_t offset = size_t(at % pieceSize);
        const size_t step = std::min(count - done, pieceSize - offset);
        std::memcpy(pieces[size_t(at / pieceSize)].get() + offset, from + done, step);
        done += step;
    }
    position = int64_t(start + count);
    // Overwriting bytes in the middle leaves the length alone.
    length = std::max<uint64_t>(length, uint64_t(position));
    return count;
}

int64_t EPiecewiseMemoryFile::Seek(int64_t offset, int origin) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    const int64_t target = SeekTarget(offset, origin, position, length);
    if (target < 0) return -1;
    position = target;
    return position;
}

ResultCode EPiecewiseMemoryFile::SetEndOfFile() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    const uint64_t end = uint64_t(position);
    if (end > length) {
        if (!Reserve(end)) return 1;
    } else {
        // Bytes cut off read as zero if the file grows over them again.
        for (uint64_t at = end; at < length;) {
            const size_t offset = size_t(at % pieceSize);
            const size_t step = size_t(std::min<uint64_t>(length - at, pieceSize - offset));
            std::memset(pieces[size_t(at / pieceSize)].get() + offset, 0, step);
            at += step;
        }
        // Only shrinks: cutting 10 bytes to 5 with pieces of 4 keeps 2 pieces, the second zeroed
        // from its offset 1.
        pieces.resize(size_t((end + pieceSize - 1) / pieceSize));
    }
    length = end;
    return 0;
}

// The last piece is cut to the length: 10 bytes in pieces of 4 come as 4, 4 and 2. An empty file
// gives true without calling `take`.
bool EPiecewiseMemoryFile::ForEachPiece(const std::function<bool(const uint8_t*, size_t)>& take) const {
    for (uint64_t at = 0; at < length; at += pieceSize) {
        if (!take(pieces[size_t(at / pieceSize)].get(), size_t(std::min<uint64_t>(length - at, pieceSize)))) {
            return false;
        }
    }
    return true;
}
