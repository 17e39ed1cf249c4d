#pragma once
// A file of the file system. Paths are CP932 text; "\" and "/" both separate folders.
#include <cstddef>
#include <cstdint>
#include <string>

#include "stdlib/estring.h"
#include "stdlib/file_object.h"

class ERawFile : public VRAFileObject {
    VRA_DECLARE_CLASS(ERawFile, VRAFileObject)

  public:
    ERawFile() = default;
    ~ERawFile() override;

    // Closes any open file, then opens the CP932 path with the FILE_OPEN_* flags:
    // FILE_OPEN_CREATE creates or truncates, otherwise the file must exist; the sharing
    // flags say what other opens of the same file in this process may do meanwhile.
    // 0, or 1 when the file cannot be opened (a folder is never opened); the flags then
    // become 0.
    ResultCode Open(const char* path, uint32_t flags);
    // The same with a UTF-8 path used as the system names it ("/" separates folders), such as
    // a file dialog gives: names the system code page cannot hold open too. GetFullPath is then
    // empty when the path has no CP932 form.
    ResultCode OpenUtf8(const std::string& path, uint32_t flags);
    void Close();

    // With FILE_OPEN_READ the file is opened again (own position); otherwise the handle is
    // duplicated and the copy shares the position.
    VRAFileObject* Duplicate() override;
    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    uint64_t GetLength() override;
    // Returns the new position, or -1 when the system refuses the move (before the start,
    // a bad origin, a closed file).
    int64_t Seek(int64_t offset, int origin) override;
    int64_t GetPosition() override;
    ResultCode SetEndOfFile() override;

    // Absolute CP932 path of the open file with "/" separators, and its file-name part
    // (a pointer into the full path); empty while closed or when the path has no CP932 form.
    const char* GetFullPath() const { return fullPath.GetText(); }
    const char* GetFileName() const { return fullPath.GetText() + fileNameOffset; }

  private:
    ResultCode OpenAbsolute(const std::string& absolute, uint32_t flags);

    int handle = -1;
    EString fullPath;               // CP932
    size_t fileNameOffset = 0;      // start of the file name within fullPath
    std::string systemPath;         // the absolute UTF-8 path the system was given
    uint64_t shareKey[2] = {0, 0};  // device and inode while open, for the sharing table
};

// The system's path of a CP932 path: UTF-8, with "\" turned into "/" only after decoding, so
// that a second byte 0x5C of a double-byte character stays part of its character. Empty for a
// null or empty path and for bytes CP932 does not define; every UTF-8 open refuses that.
std::string SystemPathOf(const char* path);
