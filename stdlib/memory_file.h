#pragma once
// A file held in memory: either an owned buffer from the global heap that grows as it is
// written (Create), or a read-only view of the caller's bytes (Open).
#include <cstddef>
#include <cstdint>

#include "stdlib/file_object.h"

class EMemoryFile : public VRAFileObject {
    VRA_DECLARE_CLASS(EMemoryFile, VRAFileObject)

  public:
    EMemoryFile() = default;
    ~EMemoryFile() override;

    // Closes, then allocates an owned buffer of the capacity: length 0, position 0, flags
    // FILE_OPEN_CREATE | FILE_OPEN_READ | FILE_OPEN_WRITE. 0, or 1 for a capacity past what
    // the heap serves (the file then stays closed). Memory the heap cannot give throws
    // std::bad_alloc, as does every write or seek that must grow the buffer and cannot, so
    // that a file never silently holds less than was written to it.
    ResultCode Create(uint64_t capacity);
    // Closes, then views the caller's bytes read-only: length and capacity the given
    // length, position 0, flags FILE_OPEN_READ. The bytes must outlive the view.
    ResultCode Open(const void* buffer, uint64_t length);
    // Frees an owned buffer; the length and position stay.
    void Close();

    // Always an owned, writable copy of the data with position 0; null when closed.
    VRAFileObject* Duplicate() override;
    size_t Read(void* buffer, size_t count) override;
    // Refused (0) unless the file is writable. Bytes between the old end and the position
    // are zero.
    size_t Write(const void* buffer, size_t count) override;
    uint64_t GetLength() override { return length; }
    // A negative result becomes 0; a position past the end of a writable file extends it
    // with zero bytes. -1 for an unknown origin.
    int64_t Seek(int64_t offset, int origin) override;
    int64_t GetPosition() override { return position; }
    // The length becomes the position; refused (1) on a read-only view.
    ResultCode SetEndOfFile() override;

    // The data (null while closed), for callers that hand the bytes on without a copy.
    const uint8_t* GetData() const { return buffer; }

  protected:
    // Makes the buffer hold at least `end` bytes, growing it to (end + extra) rounded up to
    // 4096; false when that passes what the heap serves, std::bad_alloc when the heap cannot
    // give it.
    bool Extend(uint64_t end, uint64_t extra);

    uint8_t* buffer = nullptr;  // owned when accessFlags holds FILE_OPEN_WRITE
    uint64_t length = 0;
    int64_t position = 0;
    uint64_t capacity = 0;
};
