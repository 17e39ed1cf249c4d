/*
 * Serves reads from a descriptor through one 64 KiB window of the file. Open resets the position
 * and the window; Read copies from the window while the position lies inside it, and otherwise
 * refills it or, for long requests, bypasses it. Seek only moves the position, so the descriptor's
 * own offset plays no part. On a closed object Read gives 0 bytes and Seek gives -1.
 */
#include "editor/model/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/safe_file.h"

ELocalReadFile::~ELocalReadFile() { Close(); }

ResultCode ELocalReadFile::Open(const std::string& utf8Path) {
    Close();
    int fd = platform::OpenFileUtf8(utf8Path, O_RDONLY);
    if (fd < 0) return 1;
    struct stat info {};
    // A directory can also be opened read-only, so the type is checked on the open descriptor
    // before the members take it over.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return 1;
    }
    handle = fd;
    path = utf8Path;
    position = 0;
    bufferStart = 0;
    bufferLength = 0;
    accessFlags = FILE_OPEN_READ | FILE_OPEN_SHARE_READ;
    return 0;
}

void ELocalReadFile::Close() {
    if (handle >= 0) ::close(handle);
    handle = -1;
    position = 0;
    bufferLength = 0;
    accessFlags = 0;
}

// The copy opens the remembered path again, so it has its own descriptor and buffer and starts at
// position 0, wherever this object stands. The caller receives null when this object is closed or
// the path no longer opens.
VRAFileObject* ELocalReadFile::Duplicate() {
    if (handle < 0) return nullptr;
    auto* copy = new ELocalReadFile();
    if (copy->Open(path) != 0) {
        delete copy;
        return nullptr;
    }
    return copy;
}

namespace {

constexpr size_t kReadBuffer = 64 * 1024;

// Reads up to count bytes at the offset; fewer only at the end of the file or on an error.
size_t ReadAt(int handle, uint8_t* bytes, size_t count, int64_t offset) {
    size_t done = 0;
    while (done < count) {
        // pread may deliver less than asked or be interrupted by a signal, hence the loop; 0 means
        // the end of the file.
        ssize_t got = ::pread(handle, bytes + done, count - done, static_cast<off_t>(offset + int64_t(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

}  // namespace

size_t ELocalReadFile::Read(void* target, size_t count) {
    if (handle < 0) return 0;
    auto* bytes = static_cast<uint8_t*>(target);
    size_t done = 0;
    while (done < count) {
        // With a 100000-byte file and the window at 0..65535, reading 70000 bytes from position 10
        // copies 65526 here, refills at 65536 with 34464 bytes, then copies the remaining 4474.
        if (position >= bufferStart && position < bufferStart + int64_t(bufferLength)) {
            const size_t at = size_t(position - bufferStart);
            const size_t piece = std::min(count - done, bufferLength - at);
            std::memcpy(bytes + done, buffer.data() + at, piece);
            done += piece;
            position += int64_t(piece);
            continue;
        }
        if (count - done >= kReadBuffer) {
            // A long read goes straight to the caller.
            const size_t got = ReadAt(handle, bytes + done, count - done, position);
            done += got;
            position += int64_t(got);
            break;
        }
        buffer.resize(kReadBuffer);
        bufferStart = position;
        bufferLength = ReadAt(handle, buffer.data(), kReadBuffer, position);
        if (bufferLength == 0) break;
    }
    return done;
}

uint64_t ELocalReadFile::GetLength() {
    struct stat info {};
    if (handle < 0 || fstat(handle, &info) != 0) return 0;
    return static_cast<uint64_t>(info.st_size);
}

// An offset of -22 from the end of a 1000-byte file gives position 978. The window is kept, so
// seeking back into it needs no new system read.
int64_t ELocalReadFile::Seek(int64_t offset, int origin) {
    if (handle < 0) return -1;
    int64_t base = 0;
    if (origin == SEEK_FROM_CURRENT) {
        base = position;
    } else if (origin == SEEK_FROM_END) {
        base = static_cast<int64_t>(GetLength());
    } else if (origin != SEEK_FROM_BEGIN) {
        return -1;
    }
    // As the system's seek: a position before the start is refused, one past the end is kept.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return -1;
    position = base + offset;
    return position;
}

int64_t ELocalReadFile::GetPosition() { return handle < 0 ? 0 : position; }
