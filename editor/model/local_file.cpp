#include "editor/model/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/safe_file.h"

ELocalReadFile::~ELocalReadFile() { Close(); }

ResultCode ELocalReadFile::Open(const std::string& utf8Path) {
    Close();
    int fd = platform::OpenFileUtf8(utf8Path, O_RDONLY);
    if (fd < 0) return 1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return 1;
    }
    handle = fd;
    path = utf8Path;
    accessFlags = FILE_OPEN_READ | FILE_OPEN_SHARE_READ;
    return 0;
}

void ELocalReadFile::Close() {
    if (handle >= 0) ::close(handle);
    handle = -1;
    accessFlags = 0;
}

VRAFileObject* ELocalReadFile::Duplicate() {
    if (handle < 0) return nullptr;
    auto* copy = new ELocalReadFile();
    if (copy->Open(path) != 0) {
        delete copy;
        return nullptr;
    }
    return copy;
}

size_t ELocalReadFile::Read(void* buffer, size_t count) {
    if (handle < 0) return 0;
    size_t done = 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (done < count) {
        ssize_t got = ::read(handle, bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

uint64_t ELocalReadFile::GetLength() {
    struct stat info {};
    if (handle < 0 || fstat(handle, &info) != 0) return 0;
    return static_cast<uint64_t>(info.st_size);
}

int64_t ELocalReadFile::Seek(int64_t offset, int origin) {
    if (handle < 0) return -1;
    int whence = origin == SEEK_FROM_BEGIN ? SEEK_SET : origin == SEEK_FROM_CURRENT ? SEEK_CUR : origin == SEEK_FROM_END ? SEEK_END : -1;
    if (whence < 0) return -1;
    off_t at = ::lseek(handle, static_cast<off_t>(offset), whence);
    return at < 0 ? -1 : static_cast<int64_t>(at);
}

int64_t ELocalReadFile::GetPosition() {
    if (handle < 0) return 0;
    off_t at = ::lseek(handle, 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<int64_t>(at);
}
