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
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace platform;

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
    // The file size limit stands in for a full disk: writes past it fail with EFBIG.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    SafeReplaceError error;
    bool replaced = ReplaceFileContents(target, std::string(65536, 'n').data(), 65536, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(replaced);
    EXPECT_EQ(error.step, SafeReplaceError::Step::Write);
    EXPECT_EQ(error.error, EFBIG);
    EXPECT_FALSE(error.message.empty());
    EXPECT_EQ(Read(target), OldContent());
    EXPECT_EQ(Names(), std::vector<std::string>{"skin.xml"});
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
