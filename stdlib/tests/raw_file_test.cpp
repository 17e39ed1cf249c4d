/*
 * Runs ERawFile against real files, each test in a temporary folder of its own. The tests cover
 * names in CP932 and UTF-8, path clean-up, access and sharing flags, duplicates, and system calls
 * broken off by signals. They expect 0 from an open that worked and 1 from one that failed, and a
 * failed open must leave the object closed. File content is prepared with PutFile or the object
 * itself and checked through ReadAll.
 */
#include "stdlib/raw_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "stdlib/tests/support/temp_dir.h"

namespace {

// A failed conversion marks the test as failed but does not stop it; the caller then goes on with
// whatever is in out.
std::string Cp932(const char* utf8) {
    std::string out;
    EXPECT_TRUE(platform::Utf8ToCp932(utf8, out));
    return out;
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller opens it. Existing content is replaced.
void PutFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Asks for 8 bytes more than GetLength reports, so a file longer than its reported length would
// show. It moves the file position, and gives an empty string when the object may not read.
std::string ReadAll(ERawFile& file) {
    std::string out(size_t(file.GetLength()) + 8, '\0');
    file.Seek(0, SEEK_FROM_BEGIN);
    out.resize(file.Read(out.data(), out.size()));
    return out;
}

constexpr uint32_t RW_SHARED = FILE_OPEN_READ | FILE_OPEN_WRITE | FILE_OPEN_SHARE_READ | FILE_OPEN_SHARE_WRITE;

TEST(RawFile, Cp932NameLandsAsUtf8AndOpensAgain) {
    TempDir dir;
    // The folder is made with its UTF-8 name while Open below gets the CP932 form, so the open
    // works only if each part of the path is converted.
    ASSERT_EQ(mkdir((dir / "データ").c_str(), 0700), 0);
    // Both names hold a character whose second byte is 0x5C ("表", "ソ"), and the folders
    // are separated by "\".
    std::string name = Cp932("表示ソフト.txt");
    // Makes sure the name really contains the byte 0x5C. Code that splits the path at every such
    // byte would cut the name in the middle of a character.
    ASSERT_NE(name.find('\\'), std::string::npos);
    std::string path = dir.Path() + "\\" + Cp932("データ") + "\\" + name;

    ERawFile file;
    ASSERT_EQ(file.Open(path.c_str(), FILE_OPEN_CREATE | FILE_OPEN_WRITE), 0);
    EXPECT_EQ(file.Write("hello", 5), 5u);
    EXPECT_EQ(std::string(file.GetFileName()), name);
    // The full path comes back in CP932 but with "/" between the folders, whatever separator was
    // passed in.
    EXPECT_EQ(std::string(file.GetFullPath()), Cp932((dir.Path() + "/データ/表示ソフト.txt").c_str()));
    file.Close();

    std::vector<std::string> entries;
    // Lists the folder without ERawFile, so the name is seen as it is on disk, and a second file
    // created under a wrong name would show up.
    for (const auto& e : std::filesystem::directory_iterator(dir / "データ")) entries.push_back(e.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"表示ソフト.txt"});

    ASSERT_EQ(file.Open(path.c_str(), FILE_OPEN_READ), 0);
    EXPECT_EQ(ReadAll(file), "hello");
}

TEST(RawFile, Utf8PathsOpenNamesTheCodePageLacks) {
    TempDir dir;
    // A name CP932 cannot hold, and one it can.
    const std::string other = dir / "스킨☃.xml";
    ERawFile file;
    ASSERT_EQ(file.OpenUtf8(other, FILE_OPEN_CREATE | FILE_OPEN_WRITE), 0);
    EXPECT_EQ(file.Write("hello", 5), 5u);
    // The file is open, but its path has no CP932 form, so the getter gives an empty string. An
    // empty full path is therefore no sign of a closed file.
    EXPECT_STREQ(file.GetFullPath(), "");
    file.Close();
    ASSERT_EQ(file.OpenUtf8(other, FILE_OPEN_READ | FILE_OPEN_SHARE_READ), 0);
    EXPECT_EQ(ReadAll(file), "hello");
    // Duplicate must work without a CP932 path. The open above shares reading, which a second open
    // of the same file needs.
    std::unique_ptr<VRAFileObject> copy(file.Duplicate());
    ASSERT_NE(copy, nullptr);
    file.Close();

    const std::string japanese = dir / "表示.txt";
    PutFile(japanese, "abc");
    ASSERT_EQ(file.OpenUtf8(japanese, FILE_OPEN_READ), 0);
    EXPECT_EQ(std::string(file.GetFileName()), Cp932("表示.txt"));
    file.Close();

    // "\" is part of a name here, not a separator; missing files, folders and NULs fail.
    EXPECT_EQ(file.OpenUtf8(dir.Path() + "\\表示.txt", FILE_OPEN_READ), 1);
    EXPECT_EQ(file.OpenUtf8(dir / "missing", FILE_OPEN_READ), 1);
    EXPECT_EQ(file.OpenUtf8(dir.Path(), FILE_OPEN_READ), 1);
    // The length is given so that the NUL stays inside the string; without it the path would just
    // be "a".
    EXPECT_EQ(file.OpenUtf8(std::string("a\0b", 3), FILE_OPEN_READ), 1);
    EXPECT_EQ(file.OpenUtf8("", FILE_OPEN_READ), 1);
}

TEST(RawFile, FullPathIsAbsoluteAndResolved) {
    TempDir dir;
    ERawFile file;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    // Mixes ".", "..", doubled slashes and two backslashes in a row; "sub/.." cancels out, and
    // what remains is sub/a.txt.
    std::string messy = dir.Path() + "/./sub/..//sub\\\\a.txt";
    ASSERT_EQ(file.Open(messy.c_str(), FILE_OPEN_CREATE | FILE_OPEN_WRITE), 0);
    EXPECT_EQ(std::string(file.GetFullPath()), dir / "sub/a.txt");
    EXPECT_STREQ(file.GetFileName(), "a.txt");

    // A relative path is taken from the current folder.
    std::vector<char> cwd(4096);
    ASSERT_NE(getcwd(cwd.data(), cwd.size()), nullptr);
    ASSERT_EQ(chdir((dir / "sub").c_str()), 0);
    ResultCode rc = file.Open("b.txt", FILE_OPEN_CREATE | FILE_OPEN_WRITE);
    // Result and path are only stored here and checked after the old folder is restored, because a
    // failed ASSERT returns at once and would leave later tests in the temporary folder.
    std::string full = file.GetFullPath();
    ASSERT_EQ(chdir(cwd.data()), 0);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(full, dir / "sub/b.txt");
    file.Close();
    EXPECT_STREQ(file.GetFullPath(), "");
}

TEST(RawFile, OpenCases) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::string path;
        uint32_t flags;
        ResultCode result;
        std::string contentAfter;  // of dir/existing, which holds "old data" before
    };
    const Case cases[] = {
        {"existing, read", dir / "existing", FILE_OPEN_READ, 0, "old data"},
        {"existing, create truncates", dir / "existing", FILE_OPEN_CREATE | FILE_OPEN_WRITE, 0, ""},
        {"missing without create", dir / "missing", FILE_OPEN_READ | FILE_OPEN_WRITE, 1, "old data"},
        {"missing with create", dir / "new", FILE_OPEN_CREATE | FILE_OPEN_WRITE, 0, "old data"},
        {"folder, read", dir / "folder", FILE_OPEN_READ, 1, "old data"},
        {"folder, write", dir / "folder", FILE_OPEN_WRITE, 1, "old data"},
        {"folder, create", dir / "folder", FILE_OPEN_CREATE | FILE_OPEN_WRITE, 1, "old data"},
        {"not CP932 (a lone lead byte)", dir / "bad\x81", FILE_OPEN_CREATE | FILE_OPEN_WRITE, 1, "old data"},
        {"empty path", "", FILE_OPEN_READ, 1, "old data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each row, since a row that creates the file truncates it.
        PutFile(dir / "existing", "old data");
        ERawFile file;
        EXPECT_EQ(file.Open(c.path.c_str(), c.flags), c.result);
        // After success the flags come back exactly as passed, the create flag included; after
        // failure they are 0.
        EXPECT_EQ(file.GetAccessFlags(), c.result == 0 ? c.flags : 0u);
        // The rows share nothing, so the check below could not open the same file while this one
        // is held.
        file.Close();
        ERawFile check;
        ASSERT_EQ(check.Open((dir / "existing").c_str(), FILE_OPEN_READ), 0);
        EXPECT_EQ(ReadAll(check), c.contentAfter);
    }
    ERawFile file;
    EXPECT_EQ(file.Open(nullptr, FILE_OPEN_READ), 1);
    // A failed open closes the file that was open before.
    ASSERT_EQ(file.Open((dir / "existing").c_str(), FILE_OPEN_READ), 0);
    EXPECT_EQ(file.Open((dir / "missing").c_str(), FILE_OPEN_READ), 1);
    EXPECT_EQ(file.GetAccessFlags(), 0u);
    char c;
    EXPECT_EQ(file.Read(&c, 1), 0u);
    // A closed object reports position -1, which keeps it apart from an open file at its start.
    EXPECT_EQ(file.GetPosition(), -1);
}

TEST(RawFile, AccessIsWhatWasAskedFor) {
    TempDir dir;
    PutFile(dir / "f", "0123456789");
    ERawFile reader, writer;
    // Both share flags are needed here, or the writer below would be refused while the reader is
    // open.
    ASSERT_EQ(reader.Open((dir / "f").c_str(), FILE_OPEN_READ | FILE_OPEN_SHARE_READ | FILE_OPEN_SHARE_WRITE), 0);
    EXPECT_EQ(reader.Write("x", 1), 0u);
    EXPECT_EQ(reader.SetEndOfFile(), 1);
    ASSERT_EQ(writer.Open((dir / "f").c_str(), FILE_OPEN_WRITE | FILE_OPEN_SHARE_READ | FILE_OPEN_SHARE_WRITE), 0);
    char c;
    EXPECT_EQ(writer.Read(&c, 1), 0u);
    EXPECT_EQ(writer.Write("ab", 2), 2u);
    // Two bytes are overwritten in place and the length stays 10, and the reader sees the change
    // through its own handle.
    EXPECT_EQ(ReadAll(reader), "ab23456789");
    // Created for reading only: the file is truncated but not writable through this object.
    ERawFile created;
    ASSERT_EQ(created.Open((dir / "g").c_str(), FILE_OPEN_CREATE | FILE_OPEN_READ), 0);
    EXPECT_EQ(created.Write("x", 1), 0u);
}

TEST(RawFile, SharingBetweenOpens) {
    constexpr uint32_t R = FILE_OPEN_READ, W = FILE_OPEN_WRITE, C = FILE_OPEN_CREATE;
    constexpr uint32_t SR = FILE_OPEN_SHARE_READ, SW = FILE_OPEN_SHARE_WRITE;
    struct Case {
        uint32_t first, second;
        ResultCode result;
    };
    // An open succeeds only if each side shares what the other side uses. R | SR followed by W |
    // SR | SW fails because the first does not share writing; R | SR followed by plain R fails
    // because the second does not share the reading already going on.
    const Case cases[] = {
        {R | SR, R | SR, 0},
        {R | SR, R, 1},
        {R, R | SR, 1},
        {R | SR, W | SR | SW, 1},
        {R | SR | SW, W | SR, 0},
        {W | SR, R | SR, 1},
        {W | SR, R | SR | SW, 0},
        {R | W | SR | SW, R | W | SR | SW, 0},
        {R | SR, C | W | SR | SW, 1},  // refused before anything is truncated
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.first << " then " << c.second);
        PutFile(dir / "f", "data");
        ERawFile first, second;
        ASSERT_EQ(first.Open((dir / "f").c_str(), c.first), 0);
        EXPECT_EQ(second.Open((dir / "f").c_str(), c.second), c.result);
        // A first open without read access gives nothing. The others still find the 4 bytes of
        // "data", which for the last row proves that the refused create did not truncate.
        EXPECT_EQ(ReadAll(first).size(), (c.first & R) ? (c.second & C && c.result == 0 ? 0u : 4u) : 0u);
        first.Close();
        EXPECT_EQ(second.Open((dir / "f").c_str(), c.second), 0);  // nothing stands in the way now
    }
}

TEST(RawFile, DuplicateOfAWriteOnlyFileSharesThePosition) {
    TempDir dir;
    ERawFile file;
    ASSERT_EQ(file.Open((dir / "f").c_str(), FILE_OPEN_CREATE | FILE_OPEN_WRITE), 0);
    ASSERT_EQ(file.Write("abc", 3), 3u);
    // The caller owns the object Duplicate returns, so it goes into a unique_ptr.
    std::unique_ptr<VRAFileObject> copy(file.Duplicate());
    ASSERT_NE(copy, nullptr);
    // The copy carries the create flag, yet making it must not truncate: the position stays at 3
    // and the file ends up 5 bytes long.
    EXPECT_EQ(copy->GetAccessFlags(), FILE_OPEN_CREATE | FILE_OPEN_WRITE);
    EXPECT_EQ(copy->GetPosition(), 3);
    EXPECT_EQ(copy->Write("d", 1), 1u);
    // The byte written through the copy moves the original too, from 3 to 4, so the "e" below
    // lands after the "d" instead of over it.
    EXPECT_EQ(file.GetPosition(), 4);
    EXPECT_STREQ(static_cast<ERawFile*>(copy.get())->GetFullPath(), file.GetFullPath());
    copy.reset();
    EXPECT_EQ(file.Write("e", 1), 1u);  // the original's handle is still open
    EXPECT_EQ(file.GetLength(), 5u);
}

TEST(RawFile, DuplicateThatCannotReopenTheSameFile) {
    TempDir dir;
    PutFile(dir / "f", "data");
    ERawFile exclusive;
    ASSERT_EQ(exclusive.Open((dir / "f").c_str(), FILE_OPEN_READ), 0);
    EXPECT_EQ(exclusive.Duplicate(), nullptr);  // its own sharing forbids a second open

    ERawFile shared;
    // Shares both reading and writing, so sharing cannot be the reason why Duplicate fails below.
    ASSERT_EQ(shared.Open((dir / "g").c_str(), RW_SHARED | FILE_OPEN_CREATE), 0);
    PutFile(dir / "other", "other");
    // The rename puts another file under the name, while the open handle still refers to the old
    // one.
    ASSERT_EQ(std::rename((dir / "other").c_str(), (dir / "g").c_str()), 0);
    EXPECT_EQ(shared.Duplicate(), nullptr);  // the path names another file now
}

// Raised in a signal handler on the reader thread and read on the main thread, hence atomic.
std::atomic<int> g_signals{0};
void CountSignal(int) { ++g_signals; }

// Signals that interrupt a blocked open and read (a FIFO) must not cut the transfer short.
TEST(RawFile, InterruptedCallsAreRetried) {
    TempDir dir;
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct sigaction action {
    }, previous{};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: blocked calls fail with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::string got;
    // Starts at a value that is neither success nor failure. The main thread reads this and got
    // only after join, so they need no lock.
    ResultCode opened = -1;
    std::thread reader([&] {
        ERawFile file;
        // Opening a FIFO for reading blocks until some process opens it for writing, which gives
        // the signals a call to interrupt.
        opened = file.Open(fifo.c_str(), FILE_OPEN_READ);
        got.resize(5);
        // The five bytes arrive as "hel" and "lo", so Read has to go on after a partial transfer;
        // the resize cuts got to what was really read.
        got.resize(file.Read(got.data(), 5));
    });
    auto poke = [&](int times) {
        for (int i = 0; i < times; ++i) {
            // Aims at the reader thread itself; a signal sent to the whole process could be
            // handled by another thread and interrupt nothing.
            pthread_kill(reader.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    poke(5);  // the reader waits in open
    // Read-write, so that opening never blocks even when the reader gave up.
    int writer = open(fifo.c_str(), O_RDWR);
    poke(5);  // the reader waits in read
    EXPECT_EQ(write(writer, "hel", 3), 3);
    // At this point the reader may already hold three bytes, which an interruption must not lose.
    poke(5);
    EXPECT_EQ(write(writer, "lo", 2), 2);
    reader.join();
    // The writing end stays open until the reader is done, because a FIFO without writers reports
    // end of file.
    close(writer);
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(got, "hello");
    // Without this check the test would also pass if no signal had ever arrived.
    EXPECT_GT(g_signals.load(), 0);
}

}  // namespace
