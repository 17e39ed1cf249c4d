// The RIFF walk of the WAVE reader. Every chunk size read from the file is checked against the
// bytes left in it before anything is allocated, read or skipped.
#include "sound/wave_file.h"

#include <algorithm>
#include <cstring>

#include "stdlib/heap.h"

namespace {

// A "fmt " chunk holds the 18-byte format and at most 65535 extra bytes.
constexpr uint32_t kMaxFormatChunk = WAVE_FORMAT_SIZE + 0xFFFF;

uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

EWaveFileStream::~EWaveFileStream() { Close(); }

void EWaveFileStream::Close() {
    if (file) {
        file->Close();
        delete file;
        file = nullptr;
    }
    if (format) {
        vraHeapFree(nullptr, format, 0);
        format = nullptr;
    }
    dataLength = 0;
}

uint64_t EWaveFileStream::Remaining() {
    const int64_t position = file->GetPosition();
    const uint64_t length = file->GetLength();
    return position < 0 || uint64_t(position) >= length ? 0 : length - uint64_t(position);
}

bool EWaveFileStream::ReadChunkHeader(char id[4], uint32_t* size) {
    uint8_t header[8];
    if (file->Read(header, 8) != 8) return false;
    std::memcpy(id, header, 4);
    *size = ReadLE32(header + 4);
    return true;
}

bool EWaveFileStream::SkipChunk(uint32_t size) {
    const uint64_t skip = uint64_t(size) + (size & 1);
    if (skip > Remaining()) return false;
    return file->Seek(int64_t(skip), SEEK_FROM_CURRENT) >= 0;
}

ResultCode EWaveFileStream::Open(const char* path) { return OpenUtf8(SystemPathOf(path)); }

ResultCode EWaveFileStream::OpenUtf8(const std::string& path) {
    Close();
    file = new ERawFile;
    if (file->OpenUtf8(path, FILE_OPEN_READ | FILE_OPEN_SHARE_READ) != 0) {
        delete file;
        file = nullptr;
        return 1;
    }

    uint8_t riff[12];
    if (file->Read(riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return 1;

    char id[4];
    uint32_t size;
    for (;;) {
        if (!ReadChunkHeader(id, &size)) return 1;
        if (std::memcmp(id, "fmt ", 4) == 0) break;
        if (!SkipChunk(size)) return 1;
    }

    if (size < WAVE_FORMAT_BASIC_SIZE || size > kMaxFormatChunk || size > Remaining()) return 1;
    const uint32_t copySize = size < WAVE_FORMAT_SIZE ? WAVE_FORMAT_SIZE : size;
    format = static_cast<WAVEFORMATEX*>(vraHeapAllocate(nullptr, copySize, HEAP_FLAG_ZERO_FILL));
    if (!format) return 1;
    if (file->Read(format, size) != size) return 1;
    // Whoever copies the format takes 18 + cbSize bytes: never more than the chunk held.
    if (format->cbSize > copySize - WAVE_FORMAT_SIZE) format->cbSize = uint16_t(copySize - WAVE_FORMAT_SIZE);
    if ((size & 1) && file->Seek(1, SEEK_FROM_CURRENT) < 0) return 1;

    for (;;) {
        if (!ReadChunkHeader(id, &size)) return 1;
        if (std::memcmp(id, "data", 4) == 0) break;
        if (!SkipChunk(size)) return 1;
    }
    // A recording that was never finished claims more than it holds: what is there is read.
    dataLength = static_cast<uint32_t>(std::min<uint64_t>(size, Remaining()));
    return 0;
}

size_t EWaveFileStream::Read(void* buffer, size_t count) { return file ? file->Read(buffer, count) : 0; }
