#pragma once
// The abstract file every byte input and output of the libraries goes through: a
// re-entrant lock, the access flags it was opened with, and seven virtual operations.
// Lengths and positions are 64-bit.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "stdlib/result_code.h"
#include "stdlib/vra_object.h"

// Access flags.
constexpr uint32_t FILE_OPEN_CREATE = 0x01;  // create, or truncate an existing file
constexpr uint32_t FILE_OPEN_READ = 0x02;
constexpr uint32_t FILE_OPEN_WRITE = 0x04;
constexpr uint32_t FILE_OPEN_SHARE_READ = 0x10;
constexpr uint32_t FILE_OPEN_SHARE_WRITE = 0x20;

// Seek origins.
constexpr int SEEK_FROM_BEGIN = 0;
constexpr int SEEK_FROM_CURRENT = 1;
constexpr int SEEK_FROM_END = 2;

// The position a seek of an in-memory file lands on: origin + offset, kept within
// 0 .. INT64_MAX (saturating rather than wrapping); -1 for an unknown origin.
inline int64_t SeekTarget(int64_t offset, int origin, int64_t position, uint64_t length) {
    int64_t base;
    switch (origin) {
        case SEEK_FROM_BEGIN:
            base = 0;
            break;
        case SEEK_FROM_CURRENT:
            base = position;
            break;
        case SEEK_FROM_END:
            base = length > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(length);
            break;
        default:
            return -1;
    }
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : INT64_MAX;
    return target < 0 ? 0 : target;
}

class VRAFileObject : public VRAObject {
    VRA_DECLARE_CLASS(VRAFileObject, VRAObject)

  public:
    VRAFileObject() = default;
    ~VRAFileObject() override = default;
    VRAFileObject(const VRAFileObject&) = delete;
    VRAFileObject& operator=(const VRAFileObject&) = delete;

    // A new file object of the same class over the same data, with its own position where
    // the class can give one; the caller owns it. Null when no copy can be made.
    virtual VRAFileObject* Duplicate() = 0;
    // Copies bytes at the position and advances it; returns the count copied (0 at the end
    // or on failure).
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Writes bytes at the position and advances it; returns the count written.
    virtual size_t Write(const void* buffer, size_t count) = 0;
    virtual uint64_t GetLength() = 0;
    // Moves the position by origin (SEEK_FROM_BEGIN, SEEK_FROM_CURRENT, SEEK_FROM_END);
    // returns the new position, or -1 when the file refuses the move.
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    virtual int64_t GetPosition() = 0;
    // Makes the position the end of the file; 0 on success, 1 when not supported or refused.
    virtual ResultCode SetEndOfFile() { return 1; }

    // Bracket several calls that must act together (a seek followed by a read). Re-entrant.
    void Lock() { lock.lock(); }
    void Unlock() { lock.unlock(); }

    // FILE_OPEN_* flags the file was opened with; 0 while nothing is open.
    uint32_t GetAccessFlags() const { return accessFlags; }

  protected:
    std::recursive_mutex lock;
    uint32_t accessFlags = 0;
};

// Holds a file object's lock for a scope.
class VRAFileObjectLock {
  public:
    explicit VRAFileObjectLock(VRAFileObject* file) : file_(file) { file_->Lock(); }
    ~VRAFileObjectLock() { file_->Unlock(); }
    VRAFileObjectLock(const VRAFileObjectLock&) = delete;
    VRAFileObjectLock& operator=(const VRAFileObjectLock&) = delete;

  private:
    VRAFileObject* file_;
};
