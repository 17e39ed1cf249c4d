#pragma once
// A file of the file system opened for reading by its UTF-8 path (as the file dialogs give
// it), as a file object the archive reader can read. Reads go through a buffer of its own, so
// that the archive's many small reads of record headers and directory fields cost no system
// call each.
#include <cstdint>
#include <string>
#include <vector>

#include "stdlib/file_object.h"

class ELocalReadFile : public VRAFileObject {
    VRA_DECLARE_CLASS(ELocalReadFile, VRAFileObject)

  public:
    ELocalReadFile() = default;
    ~ELocalReadFile() override;

    // 0, or 1 when the path cannot be opened for reading or is not a regular file.
    ResultCode Open(const std::string& path);
    void Close();

    VRAFileObject* Duplicate() override;
    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void*, size_t) override { return 0; }
    uint64_t GetLength() override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t GetPosition() override;

  private:
    int handle = -1;
    std::string path;
    int64_t position = 0;         // of the next byte Read gives
    std::vector<uint8_t> buffer;  // the file's bytes from bufferStart on
    int64_t bufferStart = 0;
    size_t bufferLength = 0;
};
