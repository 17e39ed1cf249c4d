#include "platform/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {

namespace {

bool Fail(SafeReplaceError* error, SafeReplaceError::Step step, int number, const std::string& what) {
    if (error) {
        error->step = step;
        error->error = number;
        error->message = number ? what + ": " + std::strerror(number) : what;
    }
    return false;
}

// Writes to the temporary file at its own position; remembers the first failure. Writes
// smaller than the gathering buffer land in it while they fall within its reach, so that runs
// of small writes, and small writes back over them, cost one system call together.
class DescriptorWriter final : public SafeFileWriter {
  public:
    static constexpr size_t kGatherSize = 64 * 1024;

    explicit DescriptorWriter(int fd) : fd_(fd) {}
    bool Write(const void* data, size_t size) override {
        if (error_) return false;
        if (size == 0) return true;
        if (size > uint64_t(INT64_MAX) - position_) return Failed(EFBIG);
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (size < kGatherSize) {
            if (!Gather(bytes, size) && !(Flush() && Gather(bytes, size))) return false;
        } else if (!Flush() || !PutAt(position_, bytes, size)) {
            return false;
        }
        position_ += size;
        length_ = std::max(length_, position_);
        return true;
    }
    bool Seek(uint64_t position) override {
        if (error_ || position > uint64_t(INT64_MAX)) return false;
        position_ = position;
        return true;
    }
    uint64_t Position() const override { return position_; }
    uint64_t Length() const override { return length_; }
    int Error() const override { return error_; }

    // Writes out what is gathered. False after a failure.
    bool Flush() {
        if (error_) return false;
        if (gathered_ == 0) return true;
        const size_t count = gathered_;
        gathered_ = 0;
        return PutAt(gatherStart_, gather_.data(), count);
    }

  private:
    bool Failed(int number) {
        error_ = number;
        return false;
    }
    // Copies the bytes into the buffer when they fit beside what it holds. False when they do
    // not: it must be written out first.
    bool Gather(const uint8_t* bytes, size_t size) {
        if (gathered_ == 0) gatherStart_ = position_;
        if (position_ < gatherStart_ || position_ > gatherStart_ + gathered_ ||
            position_ - gatherStart_ + size > kGatherSize)
            return false;
        if (gather_.empty()) gather_.resize(kGatherSize);
        const size_t offset = size_t(position_ - gatherStart_);
        std::memcpy(gather_.data() + offset, bytes, size);
        gathered_ = std::max(gathered_, offset + size);
        return true;
    }
    bool PutAt(uint64_t at, const uint8_t* bytes, size_t size) {
        while (size > 0) {
            ssize_t n = ::pwrite(fd_, bytes, std::min<size_t>(size, SSIZE_MAX), off_t(at));
            if (n < 0 && errno == EINTR) continue;
            // A write that takes nothing has hit a limit (disk full, file size limit).
            if (n <= 0) return Failed(n < 0 ? errno : ENOSPC);
            bytes += n;
            at += uint64_t(n);
            size -= size_t(n);
        }
        return true;
    }

    int fd_;
    int error_ = 0;
    uint64_t position_ = 0;
    uint64_t length_ = 0;
    std::vector<uint8_t> gather_;
    uint64_t gatherStart_ = 0;  // the file position of the buffer's first byte
    size_t gathered_ = 0;
};

// The file a path names once symbolic links are followed; the path itself when it does not
// exist yet (or its links cannot be followed).
std::string FinalTarget(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

int OpenFileUtf8(const std::string& path, int flags, mode_t mode) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return -1;
    }
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool ReplaceFileSafely(const std::string& path, const std::function<bool(SafeFileWriter&)>& write,
                       SafeReplaceError* error) {
    using Step = SafeReplaceError::Step;
    if (error) *error = SafeReplaceError{};
    if (path.empty() || path.find('\0') != std::string::npos || path.back() == '/')
        return Fail(error, Step::CreateTemporary, EINVAL, "not a file path");
    const std::string target = FinalTarget(path);
    const std::string folder = FolderOf(target);
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

    struct stat old;
    bool hadOld = ::stat(target.c_str(), &old) == 0;
    if (hadOld && S_ISDIR(old.st_mode)) return Fail(error, Step::CreateTemporary, EISDIR, "the target is a folder");

    // A hidden name beside the target, so that the rename stays within one file system. A new
    // file gets 0666 less the umask from the system; a replaced one the old permission bits.
    const std::string stem = (slash == std::string::npos ? std::string()
                              : folder == "/"            ? "/"
                                                         : folder + "/") +
                             "." + name + ".";
    std::string temporary;
    int fd = -1;
    static std::atomic<uint32_t> serial{0};
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%ld-%u.tmp", long(::getpid()),
                      serial.fetch_add(1) ^ uint32_t(std::rand()));
        temporary = stem + suffix;
        fd = OpenFileUtf8(temporary, O_WRONLY | O_CREAT | O_EXCL, hadOld ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Fail(error, Step::CreateTemporary, errno, "cannot create a temporary file beside " + target);

    auto giveUp = [&](Step step, int number, const std::string& what) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return Fail(error, step, number, what);
    };
    if (hadOld && ::fchmod(fd, old.st_mode & 07777) != 0)
        return giveUp(Step::CreateTemporary, errno, "cannot give the new " + target + " the old permissions");

    DescriptorWriter writer(fd);
    bool written;
    try {
        written = write(writer);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (written) writer.Flush();
    if (writer.Error()) return giveUp(Step::Write, writer.Error(), "cannot write " + target);
    if (!written) return giveUp(Step::Write, 0, "the content of " + target + " could not be made");
    if (::fsync(fd) != 0) return giveUp(Step::Flush, errno, "cannot flush " + target);
    if (::close(fd) != 0) {
        int number = errno;
        ::unlink(temporary.c_str());
        return Fail(error, Step::Flush, number, "cannot close " + target);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int number = errno;
        ::unlink(temporary.c_str());
        return Fail(error, Step::Rename, number, "cannot put the new " + target + " in place");
    }
    // The rename itself reaches the disk only with the folder.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Fail(error, Step::FlushFolder, errno, "cannot open the folder " + folder);
    int synced = ::fsync(dir);
    int number = errno;
    ::close(dir);
    // Some file systems cannot flush a folder; the file is in place all the same.
    if (synced != 0 && number != EINVAL && number != EROFS)
        return Fail(error, Step::FlushFolder, number, "cannot flush the folder " + folder);
    return true;
}

bool ReplaceFileContents(const std::string& path, const void* data, size_t size, SafeReplaceError* error) {
    return ReplaceFileSafely(
        path, [&](SafeFileWriter& writer) { return writer.Write(data, size); }, error);
}

}  // namespace platform
