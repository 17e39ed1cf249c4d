/*
 * Wraps a POSIX descriptor as a file object and makes opens within the process honour their
 * sharing flags. A process-wide table keyed by device and inode holds an entry for each open:
 * OpenAbsolute checks it and adds an entry, Duplicate adds one for the copy, and Close removes it.
 * Each object has a recursive lock and the table has a single mutex; where both are needed, the
 * object's lock is taken first, and that order must be kept to avoid deadlock. Reading, writing
 * and truncating also check the access flags stored by the open.
 */
#include "stdlib/raw_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/safe_file.h"

namespace {

// The open files of the process by device and inode, with the access each open has and
// the access it lets others have, so that opens conflict as the sharing flags say.
struct ShareEntry {
    uint32_t access;  // FILE_OPEN_READ | FILE_OPEN_WRITE
    uint32_t share;   // FILE_OPEN_SHARE_READ | FILE_OPEN_SHARE_WRITE
};
using ShareKey = std::pair<uint64_t, uint64_t>;

// A function-local static is built on first use, so a file opened during static initialisation
// already finds a working mutex.
std::mutex& ShareLock() {
    static std::mutex m;
    return m;
}

// Callers hold ShareLock for as long as they use the table or an iterator into it.
std::map<ShareKey, std::vector<ShareEntry>>& ShareTable() {
    static std::map<ShareKey, std::vector<ShareEntry>> table;
    return table;
}

constexpr uint32_t kAccessMask = FILE_OPEN_READ | FILE_OPEN_WRITE;
constexpr uint32_t kShareMask = FILE_OPEN_SHARE_READ | FILE_OPEN_SHARE_WRITE;

// Tests both directions: what the new open wants against what each existing open shares, then what
// each existing open does against what the new one shares. Example: a file open for writing that
// shares reading still refuses a reader that does not itself pass FILE_OPEN_SHARE_WRITE.
bool SharingAllows(const ShareKey& key, uint32_t flags) {
    auto found = ShareTable().find(key);
    if (found == ShareTable().end()) return true;
    for (const ShareEntry& e : found->second) {
        if ((flags & FILE_OPEN_READ) && !(e.share & FILE_OPEN_SHARE_READ)) return false;
        if ((flags & FILE_OPEN_WRITE) && !(e.share & FILE_OPEN_SHARE_WRITE)) return false;
        if ((e.access & FILE_OPEN_READ) && !(flags & FILE_OPEN_SHARE_READ)) return false;
        if ((e.access & FILE_OPEN_WRITE) && !(flags & FILE_OPEN_SHARE_WRITE)) return false;
    }
    return true;
}

// Records without checking for conflicts; that is left to the caller.
void ShareAdd(const ShareKey& key, uint32_t flags) {
    auto [found, added] = ShareTable().try_emplace(key);
    try {
        found->second.push_back({flags & kAccessMask, flags & kShareMask});
    } catch (...) {
        // No room for the entry: the key it made for it goes again.
        if (added) ShareTable().erase(found);
        throw;
    }
}

// Entries carry no owner, so any one with equal access and share bits will do. The flags must
// therefore be those the entry was added with.
void ShareRemove(const ShareKey& key, uint32_t flags) {
    auto found = ShareTable().find(key);
    if (found == ShareTable().end()) return;
    std::vector<ShareEntry>& list = found->second;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->access == (flags & kAccessMask) && it->share == (flags & kShareMask)) {
            list.erase(it);
            break;
        }
    }
    // Dropping the empty key keeps the table down to files that are open now.
    if (list.empty()) ShareTable().erase(found);
}

// Identity comes from the file, not its name, so two hard links or a symbolic link and its target
// share one key.
ShareKey KeyOf(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

// An absolute path: relative paths are taken from the current folder.
bool AbsolutePathOf(const std::string& path, std::string& out) {
    if (path[0] == '/') {
        out = path;
        return true;
    }
    std::vector<char> cwd(PATH_MAX);
    // The buffer doubles only while getcwd reports it too small. Starting from 4096 bytes, the
    // last size tried is 2 MiB.
    while (!getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE || cwd.size() > (1u << 20)) return false;
        cwd.resize(cwd.size() * 2);
    }
    out = cwd.data();
    // In the root folder the current path is already "/", and a second separator is not added.
    if (out.empty() || out.back() != '/') out += '/';
    out += path;
    return true;
}

// The absolute path with "." and ".." resolved by name and repeated separators folded.
std::string NormalizedPathOf(const std::string& absolute) {
    std::vector<std::string> parts;
    size_t at = 0;
    // Example: "/a/./b/../c//d" yields the parts a, c, d and so "/a/c/d". The last part ends at
    // the string's end, which puts at one past the size and stops the loop.
    while (at <= absolute.size()) {
        size_t slash = absolute.find('/', at);
        if (slash == std::string::npos) slash = absolute.size();
        std::string part = absolute.substr(at, slash - at);
        if (part == "..") {
            // A ".." with nothing before it stays at the root.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        at = slash + 1;
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    if (out.empty()) out = "/";
    return out;
}

// Flags with neither read nor write access give a read-only descriptor, though Read still refuses
// without FILE_OPEN_READ.
int OpenFlagsOf(uint32_t flags) {
    int mode = O_RDONLY;
    if ((flags & FILE_OPEN_READ) && (flags & FILE_OPEN_WRITE))
        mode = O_RDWR;
    else if (flags & FILE_OPEN_WRITE)
        mode = O_WRONLY;
    if (flags & FILE_OPEN_CREATE) {
        // Truncating needs a writable descriptor; Write still refuses without FILE_OPEN_WRITE.
        if (mode == O_RDONLY) mode = O_RDWR;
        mode |= O_CREAT | O_TRUNC;
    }
    return mode;  // close-on-exec comes with every open
}

}  // namespace

std::string SystemPathOf(const char* path) {
    std::string out;
    // An empty result stands for every failure here, and OpenUtf8 turns it into code 1.
    if (!path || !*path || !platform::Cp932ToUtf8(path, out)) return std::string();
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

ERawFile::~ERawFile() { Close(); }

ResultCode ERawFile::Open(const char* path, uint32_t flags) { return OpenUtf8(SystemPathOf(path), flags); }

ResultCode ERawFile::OpenUtf8(const std::string& path, uint32_t flags) {
    // Held throughout, so that two opens of one object cannot interleave.
    std::lock_guard<std::recursive_mutex> hold(lock);
    // Closing first takes this object's own entry out of the table, so reopening the same file
    // does not conflict with itself. It also means that a failed open leaves the object closed.
    Close();
    std::string absolute;
    // An embedded zero byte would end the path early at c_str() and name a different file.
    if (path.empty() || path.find('\0') != std::string::npos || !AbsolutePathOf(path, absolute)) return 1;
    return OpenAbsolute(absolute, flags);
}

ResultCode ERawFile::OpenAbsolute(const std::string& absolute, uint32_t flags) {
    // Held from the check to ShareAdd; otherwise two threads could both pass the check and then
    // both register conflicting opens.
    std::lock_guard<std::mutex> shareHold(ShareLock());
    struct stat st;
    // Refuse before opening: creating truncates, and a refused open must change nothing.
    if (stat(absolute.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || !SharingAllows(KeyOf(st), flags))) return 1;
    int fd = platform::OpenFileUtf8(absolute, OpenFlagsOf(flags));
    if (fd < 0) return 1;
    // Checked again on the descriptor, because the file may have just been created or the path may
    // have come to name another file since the stat.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || !SharingAllows(KeyOf(st), flags)) {
        close(fd);
        return 1;
    }
    ShareKey key = KeyOf(st);
    try {
        ShareAdd(key, flags);
    } catch (...) {
        // The object does not own the descriptor yet, so nothing else would close it.
        close(fd);
        throw;
    }

    // The handle, flags and key are set before the strings, whose copying may throw; Close then
    // has all it needs to release the open.
    handle = fd;
    accessFlags = flags;
    shareKey[0] = key.first;
    shareKey[1] = key.second;
    // Kept without normalising: resolving ".." by name can lead elsewhere than the system does
    // when a folder is a symbolic link. Duplicate opens this path again.
    systemPath = absolute;
    // The full path is kept in CP932; a name with no CP932 form leaves it empty.
    std::string cp932;
    if (!platform::Utf8ToCp932(NormalizedPathOf(absolute), cp932)) cp932.clear();
    fullPath = cp932.c_str();
    size_t slash = cp932.rfind('/');  // never a second byte in CP932
    // For "/data/a.txt" the last slash is at 5 and the name starts at 6. An empty path gives 0.
    fileNameOffset = slash == std::string::npos ? cp932.size() : slash + 1;
    return 0;
}

void ERawFile::Close() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (handle >= 0) {
        {
            std::lock_guard<std::mutex> shareHold(ShareLock());
            // Removed while the descriptor still holds the inode. Were it closed first, a deleted
            // file's inode number could be reused and the new file would meet this stale entry.
            ShareRemove({shareKey[0], shareKey[1]}, accessFlags);
        }
        close(handle);  // not retried: the descriptor is gone even when interrupted
    }
    // Marks the object closed, so a further Close, such as the destructor's, skips the release.
    handle = -1;
    accessFlags = 0;
    fullPath.FreeBuffer();
    fileNameOffset = 0;
    systemPath.clear();
}

VRAFileObject* ERawFile::Duplicate() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (handle < 0) return nullptr;
    ERawFile* copy = new ERawFile;
    if ((accessFlags & FILE_OPEN_READ) && !systemPath.empty()) {
        // A second open of the same path: the copy gets a position of its own.
        std::lock_guard<std::mutex> shareHold(ShareLock());
        // Opening again with FILE_OPEN_CREATE would truncate the very file being duplicated.
        uint32_t flags = accessFlags & ~FILE_OPEN_CREATE;
        // This object's own entry takes part in the check, so a reader opened without
        // FILE_OPEN_SHARE_READ cannot be duplicated and null is returned.
        int fd = SharingAllows({shareKey[0], shareKey[1]}, flags)
                     ? platform::OpenFileUtf8(systemPath, OpenFlagsOf(flags))
                     : -1;
        struct stat st;
        // The path must still name the same file.
        if (fd >= 0 && (fstat(fd, &st) != 0 || KeyOf(st) != ShareKey{shareKey[0], shareKey[1]})) {
            close(fd);
            fd = -1;
        }
        // Reached by a sharing conflict, a failed open or a path that now names another file.
        if (fd < 0) {
            // The copy's handle is still -1, so its destructor leaves the sharing table alone.
            delete copy;
            return nullptr;
        }
        copy->handle = fd;
    } else {
        // The same open file: the copy shares the position.
        int fd = fcntl(handle, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            delete copy;
            return nullptr;
        }
        copy->handle = fd;
    }
    {
        std::lock_guard<std::mutex> shareHold(ShareLock());
        // The copy needs an entry of its own, since its Close will remove one with these same
        // flags.
        ShareAdd({shareKey[0], shareKey[1]}, accessFlags);
    }
    copy->accessFlags = accessFlags;
    copy->shareKey[0] = shareKey[0];
    copy->shareKey[1] = shareKey[1];
    copy->fullPath = fullPath;
    copy->fileNameOffset = fileNameOffset;
    copy->systemPath = systemPath;
    return copy;
}

// Loops because read may deliver less than asked. A short count means end of file or an error, and
// the two look alike to the caller.
size_t ERawFile::Read(void* buffer, size_t count) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (handle < 0 || !(accessFlags & FILE_OPEN_READ)) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = read(handle, out + done, count - done);
        // A signal arrived before any byte was moved, so the same request is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

// Continues after partial writes. A result below count is the only sign of failure, for instance
// when the disk fills up midway.
size_t ERawFile::Write(const void* buffer, size_t count) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (handle < 0 || !(accessFlags & FILE_OPEN_WRITE)) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(handle, in + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

// A closed file or a failed fstat gives 0, the same as an empty file.
uint64_t ERawFile::GetLength() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    struct stat st;
    if (handle < 0 || fstat(handle, &st) != 0) return 0;
    return uint64_t(st.st_size);
}

int64_t ERawFile::Seek(int64_t offset, int origin) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    // Maps origin 0, 1 and 2 to start, current position and end, so origin 2 with offset -10 lands
    // ten bytes before the end.
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // The range test also guards the table index below.
    if (handle < 0 || origin < 0 || origin > 2) return -1;
    return int64_t(lseek(handle, off_t(offset), kWhence[origin]));
}

int64_t ERawFile::GetPosition() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (handle < 0) return -1;
    // A move of zero bytes from the current position reports it without changing it.
    return int64_t(lseek(handle, 0, SEEK_CUR));
}

// Makes the current position the file's length: a 100-byte file positioned at 40 is cut to 40
// bytes, and one positioned at 150 grows to 150 with zeros in between.
ResultCode ERawFile::SetEndOfFile() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (handle < 0 || !(accessFlags & FILE_OPEN_WRITE)) return 1;
    off_t at = lseek(handle, 0, SEEK_CUR);
    if (at < 0) return 1;
    int rc;
    // Repeats only when a signal interrupted the call; any other error ends the loop and returns
    // 1.
    do rc = ftruncate(handle, at);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : 1;
}
