#pragma once
// Files by their UTF-8 path (as the file dialogs give them: names the system code page cannot
// hold included), and the one way a file is saved: the new content goes into a temporary file
// beside the target, which is flushed to the disk and then renamed over the target, and the
// folder is flushed too. When anything fails the temporary file goes and the old file stays
// whole, byte for byte; when the target did not exist, nothing is left behind.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// open(2) of a UTF-8 path, close-on-exec: the descriptor, or -1 with errno set. The path is used
// exactly as given.
int OpenFileUtf8(const std::string& path, int flags, mode_t mode = 0666);

// Where a safe replace failed: which step and the system's error number.
struct SafeReplaceError {
    enum class Step { None, CreateTemporary, Write, Flush, Rename, FlushFolder };
    Step step = Step::None;
    int error = 0;        // errno; 0 when the content writer gave up on its own
    std::string message;  // a readable description (English, for logs and tests)
};

// What the content writer of ReplaceFileSafely writes to: the temporary file, written at a
// position that may move back over bytes already written (a container that fills in its
// headers at the end). Small writes are gathered and reach the file together; large ones go to
// it directly. The first failure (a full disk, the file size limit) is kept: every write and
// seek after it fails, and so does the replace.
class SafeFileWriter {
  public:
    // Writes the bytes at the position and moves it past them; false when they could not all be
    // written.
    virtual bool Write(const void* data, size_t size) = 0;
    bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
    // Moves the position; bytes skipped past the end read as zero once something is written
    // beyond them. False after a failure, or for a position no file can have.
    virtual bool Seek(uint64_t position) = 0;
    virtual uint64_t Position() const = 0;
    // The end of the bytes written so far.
    virtual uint64_t Length() const = 0;
    // The system's error number of the first failure; 0 while none.
    virtual int Error() const = 0;

  protected:
    ~SafeFileWriter() = default;
};

// Replaces the file at the UTF-8 path with what write puts into the writer; write returns false
// to give up (the old file then stays). A target that is a symbolic link has the file it points
// to replaced. The new file keeps the old one's permission bits (a new one gets 0666 less the
// umask). True when the new content is in place; false also when the new file is in place but
// its folder could not be flushed (Step::FlushFolder).
bool ReplaceFileSafely(const std::string& path, const std::function<bool(SafeFileWriter&)>& write,
                       SafeReplaceError* error = nullptr);
// The same with the whole content at hand.
bool ReplaceFileContents(const std::string& path, const void* data, size_t size, SafeReplaceError* error = nullptr);

}  // namespace platform
