#pragma once
// A writable file held in memory in pieces of a fixed size, so that it can grow far beyond the
// largest single block a heap gives: the image of a whole skin archive is made in one before it
// is put in place. Read, write and seek work across the pieces; the bytes are handed on piece
// by piece.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "stdlib/file_object.h"

class EPiecewiseMemoryFile : public VRAFileObject {
    VRA_DECLARE_CLASS(EPiecewiseMemoryFile, VRAFileObject)

  public:
    static constexpr size_t kDefaultPieceSize = size_t(16) << 20;

    // Empty, open for reading and writing (FILE_OPEN_CREATE | FILE_OPEN_READ | FILE_OPEN_WRITE).
    explicit EPiecewiseMemoryFile(size_t pieceSize = kDefaultPieceSize);
    ~EPiecewiseMemoryFile() override = default;

    // Null: the pieces are not copied.
    VRAFileObject* Duplicate() override { return nullptr; }
    size_t Read(void* buffer, size_t count) override;
    // All of the bytes or none (0) when memory for them cannot be had. Bytes between the old end
    // and the position are zero.
    size_t Write(const void* buffer, size_t count) override;
    uint64_t GetLength() override { return length; }
    // -1 for an unknown origin; a negative result becomes 0. Moving past the end does not extend
    // the file until a write.
    int64_t Seek(int64_t offset, int origin) override;
    int64_t GetPosition() override { return position; }
    // The length becomes the position (the bytes up to it are zero where never written); 1 when
    // the memory cannot be had.
    ResultCode SetEndOfFile() override;

    // Gives the bytes from the start to the end, piece by piece, to `take`, which returns false
    // to stop. False when it stopped.
    bool ForEachPiece(const std::function<bool(const uint8_t* bytes, size_t count)>& take) const;

  private:
    // Makes the pieces hold `end` bytes, the new ones zero. False when memory cannot be had.
    bool Reserve(uint64_t end);

    size_t pieceSize;
    std::vector<std::unique_ptr<uint8_t[]>> pieces;
    uint64_t length = 0;
    int64_t position = 0;
};
