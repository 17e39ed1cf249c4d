#include "platform/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace platform;

// The file size limit, which stands in for a full disk: while it lives, writes past the bytes
// fail with EFBIG (the signal the system sends for them is ignored).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        EXPECT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        small.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::sigaction(SIGXFSZ, &previous, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    struct sigaction previous = {};
    struct rlimit saved = {};
};

class SafeFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/safe_file_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        for (const std::string& name : Names()) ::unlink((folder + "/" + name).c_str());
        ::rmdir(folder.c_str());
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        DIR* dir = ::opendir(folder.c_str());
        while (dirent* entry = dir ? ::readdir(dir) : nullptr)
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
        if (dir) ::closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void Put(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string folder;
};

// The old content, with a NUL and bytes of every value, so that any change shows.
std::string OldContent() {
    std::string bytes = "old skin\r\n";
    for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
    return bytes;
}

TEST_F(SafeFileTest, ReplacesAndCreatesFilesKeepingPermissionsAndLinks) {
    // A new file under a name the system code page lacks.
    const std::string fresh = folder + "/스킨 ☃.xml";
    SafeReplaceError error;
    ASSERT_TRUE(ReplaceFileContents(fresh, "abc", 3, &error)) << error.message;
    EXPECT_EQ(Read(fresh), "abc");

    // An existing file keeps its permission bits.
    const std::string target = folder + "/skin.xml";
    Put(target, OldContent());
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(ReplaceFileSafely(target, [](SafeFileWriter& w) { return w.Write("new ") && w.Write("content"); }));
    EXPECT_EQ(Read(target), "new content");
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // Through a symbolic link the file it names is replaced; the link stays a link.
    const std::string link = folder + "/link.xml";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_TRUE(ReplaceFileContents(link, "via link", 8));
    EXPECT_EQ(Read(target), "via link");
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    // Nothing but the files themselves is left in the folder.
    EXPECT_EQ(Names(), (std::vector<std::string>{"link.xml", "skin.xml", "스킨 ☃.xml"}));

    int fd = OpenFileUtf8(fresh, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ::close(fd);
}

TEST_F(SafeFileTest, AWriterThatGivesUpLeavesTheOldFileAndNoTemporary) {
    const std::string target = folder + "/skin.xml";
    Put(target, OldContent());
    SafeReplaceError error;
    EXPECT_FALSE(ReplaceFileSafely(
        target, [](SafeFileWriter& w) { return w.Write(std::string(100000, 'x')) && false; }, &error));
    EXPECT_EQ(error.step, SafeReplaceError::Step::Write);
    EXPECT_EQ(Read(target), OldContent());
    EXPECT_EQ(Names(), std::vector<std::string>{"skin.xml"});

    // A writer that throws: the same, and the exception goes on to the caller.
    EXPECT_THROW(ReplaceFileSafely(target,
                                   [](SafeFileWriter& w) -> bool {
                                       w.Write("partial");
                                       throw std::runtime_error("no memory");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(Read(target), OldContent());
    EXPECT_EQ(Names(), std::vector<std::string>{"skin.xml"});

    // A target that does not exist stays absent after a failure.
    EXPECT_FALSE(ReplaceFileSafely(folder + "/new.xml", [](SafeFileWriter&) { return false; }));
    EXPECT_EQ(Names(), std::vector<std::string>{"skin.xml"});
}

TEST_F(SafeFileTest, AFullDiskLeavesTheOldFileByteForByte) {
    const std::string target = folder + "/skin.xml";
    Put(target, OldContent());
    SafeReplaceError error;
    bool replaced;
    {
        FileSizeLimit limit(4096);
        replaced = ReplaceFileContents(target, std::string(65536, 'n').data(), 65536, &error);
    }

    EXPECT_FALSE(replaced);
    EXPECT_EQ(error.step, SafeReplaceError::Step::Write);
    EXPECT_EQ(error.error, EFBIG);
    EXPECT_FALSE(error.message.empty());
    EXPECT_EQ(Read(target), OldContent());
    EXPECT_EQ(Names(), std::vector<std::string>{"skin.xml"});
}

// Small writes are gathered, so the limit may show only when they go to the file: at a later
// write or at the end. Either way the first failure stays, every call after it fails, and the
// old file stays whole.
TEST_F(SafeFileTest, AFailureOfGatheredWritesStaysAndFailsTheReplace) {
    const std::string target = folder + "/skin.xml";
    struct Case {
        const char* what;
        std::function<bool(SafeFileWriter&)> write;
        bool writerSeesIt;
    };
    const std::vector<Case> cases = {
        {"gathered to the end", [](SafeFileWriter& w) { return w.Write(std::string(6000, 's')); }, false},
        {"then a long write",
         [](SafeFileWriter& w) {
             bool gathered = w.Write(std::string(6000, 's'));
             bool longWrite = w.Write(std::string(100000, 'l'));
             bool after = w.Seek(0) || w.Write("x") || w.Error() != EFBIG;
             return gathered && !longWrite && !after;
         },
         true},
        {"then a seek out of reach",
         [](SafeFileWriter& w) {
             bool gathered = w.Write(std::string(6000, 's')) && w.Seek(200000);
             bool far = w.Write("x");
             return gathered && !far && w.Position() == 200000 && w.Length() == 6000;
         },
         true},
    };
    for (const Case& c : cases) {
        Put(target, OldContent());
        SafeReplaceError error;
        bool sawIt = false;
        bool replaced;
        {
            FileSizeLimit limit(4096);
            replaced = ReplaceFileSafely(
                target,
                [&](SafeFileWriter& w) {
                    bool expected = c.write(w);
                    sawIt = w.Error() != 0;
                    return expected;
                },
                &error);
        }
        EXPECT_FALSE(replaced) << c.what;
        EXPECT_EQ(sawIt, c.writerSeesIt) << c.what;
        EXPECT_EQ(error.step, SafeReplaceError::Step::Write) << c.what;
        EXPECT_EQ(error.error, EFBIG) << c.what;
        EXPECT_EQ(Read(target), OldContent()) << c.what;
        EXPECT_EQ(Names(), std::vector<std::string>{"skin.xml"}) << c.what;
    }
}

// Writes and seeks back over what was written, of sizes around the gathering buffer and past
// the end, give the file a plain model of them gives.
TEST_F(SafeFileTest, WritesAtMovedPositionsGiveTheBytesOfAModel) {
    const std::string target = folder + "/skin.xml";
    Put(target, OldContent());
    std::string model;
    uint64_t position = 0;
    uint32_t seed = 12345;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    const size_t sizes[] = {0, 1, 16, 4000, 65535, 65536, 65537, 200000};
    bool consistent = true;
    ASSERT_TRUE(ReplaceFileSafely(target, [&](SafeFileWriter& w) {
        // First a long write back over small ones still gathered: they must reach the file first.
        if (!w.Write(std::string(16, 'a')) || !w.Seek(8) || !w.Write(std::string(100000, 'b'))) return false;
        model = std::string(8, 'a') + std::string(100000, 'b');
        position = model.size();
        for (int step = 0; step < 2000; ++step) {
            const uint32_t pick = next();
            if (pick % 3 == 0) {
                // Anywhere in the bytes written, a little back (a header to fill in), to their end,
                // or past it.
                const uint64_t back = std::min<uint64_t>(position, next() % 3000);
                const uint64_t choices[] = {next() % (model.size() + 1), position - back, model.size(),
                                            model.size() + next() % 70000};
                const uint64_t to = choices[(pick / 3) % 4];
                if (!w.Seek(to)) return false;
                position = to;
            } else {
                const size_t size = sizes[next() % std::size(sizes)];
                std::string bytes(size, '\0');
                const uint32_t tag = next();
                for (size_t i = 0; i < size; ++i) bytes[i] = char(tag + i * 131);
                if (!w.Write(bytes)) return false;
                // Nothing written leaves the end where it was.
                if (size > 0) {
                    if (model.size() < position + size) model.resize(position + size, '\0');
                    model.replace(position, size, bytes);
                    position += size;
                }
            }
            consistent = consistent && w.Position() == position && w.Length() == model.size() && w.Error() == 0;
        }
        return true;
    }));
    EXPECT_TRUE(consistent);
    const std::string file = Read(target);
    ASSERT_EQ(file.size(), model.size());
    EXPECT_TRUE(file == model) << "first difference at "
                               << std::mismatch(file.begin(), file.end(), model.begin()).first - file.begin();
}

TEST_F(SafeFileTest, BadTargetsAreRefused) {
    SafeReplaceError error;
    // A folder, a path ending in a slash, a missing folder, an empty path.
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0755), 0);
    EXPECT_FALSE(ReplaceFileContents(folder + "/sub", "x", 1, &error));
    EXPECT_EQ(error.error, EISDIR);
    EXPECT_FALSE(ReplaceFileContents(folder + "/sub/", "x", 1, &error));
    EXPECT_FALSE(ReplaceFileContents(folder + "/missing/skin.xml", "x", 1, &error));
    EXPECT_EQ(error.step, SafeReplaceError::Step::CreateTemporary);
    EXPECT_EQ(error.error, ENOENT);
    EXPECT_FALSE(ReplaceFileContents("", "x", 1, &error));
    EXPECT_EQ(OpenFileUtf8(std::string("a\0b", 3), O_RDONLY), -1);
    ::rmdir((folder + "/sub").c_str());
    EXPECT_TRUE(Names().empty());
}

}  // namespace
