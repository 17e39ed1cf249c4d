/*
 * Exercises an in-memory file through its public calls and checks lengths, positions, contents and
 * capacities after each step. Two kinds of storage are covered: an owned, writable buffer made by
 * Create, and a read-only view over the caller's bytes made by Open. The position set by Seek
 * decides where the next Read, Write or SetEndOfFile acts, so the order of calls within a test
 * matters. On a writable file a seek past the end also lengthens it, while on a view it moves only
 * the position.
 */
#include "stdlib/memory_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "stdlib/heap.h"

namespace {

// Exposes the inherited capacity, so tests can tell a buffer that grew from one that merely filled
// up.
class ProbedMemoryFile : public EMemoryFile {
  public:
    uint64_t Capacity() const { return capacity; }
};

// The expected capacities after a growing write fit the end of the write plus its byte count,
// rounded up to 4096: 5010 + 5000 = 10010 gives 12288. Growth by a seek rounds up the position
// alone, so 5000 gives 8192.
TEST(MemoryFile, CapacityGrowth) {
    // Each step: seek to `at` (or stay when -1), then write `count` bytes; the capacity after it.
    struct Step {
        int64_t at;
        size_t count;
        uint64_t length;
        uint64_t capacity;
    };
    struct Case {
        const char* name;
        uint64_t created;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"10 then 5000 at the end", 0, {{-1, 10, 10, 4096}, {-1, 5000, 5010, 12288}}},  // 10010 rounded up
        {"fits the first capacity", 5000, {{-1, 10, 10, 5000}, {-1, 4990, 5000, 5000}}},
        {"one past the first capacity", 5000, {{-1, 5001, 5001, 12288}}},  // 10002 rounded up
        {"a page", 0, {{-1, 4096, 4096, 8192}}},
        {"write after a seek", 0, {{100, 1, 101, 4096}}},
        {"seek alone", 0, {{5000, 0, 5000, 8192}}},  // the seek grows it to hold the position
        {"overwrite does not grow", 0, {{-1, 100, 100, 4096}, {0, 100, 100, 4096}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbedMemoryFile file;
        ASSERT_EQ(file.Create(c.created), 0);
        EXPECT_EQ(file.GetAccessFlags(), FILE_OPEN_CREATE | FILE_OPEN_READ | FILE_OPEN_WRITE);
        // The created size is taken exactly, without rounding; the 5000 cases depend on this.
        EXPECT_EQ(file.Capacity(), c.created);
        for (const Step& s : c.steps) {
            if (s.at >= 0) {
                EXPECT_EQ(file.Seek(s.at, SEEK_FROM_BEGIN), s.at);
            }
            std::vector<uint8_t> bytes(s.count, 0x5A);
            EXPECT_EQ(file.Write(bytes.data(), bytes.size()), s.count);
            EXPECT_EQ(file.GetLength(), s.length);
            EXPECT_EQ(file.Capacity(), s.capacity);
        }
    }
}

TEST(MemoryFile, BytesMadeByGrowingAreZero) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(4096), 0);
    std::vector<uint8_t> ones(4096, 0xFF);
    ASSERT_EQ(file.Write(ones.data(), ones.size()), 4096u);
    // Shorten to 2 bytes: the buffer still holds 0xFF behind the end.
    ASSERT_EQ(file.Seek(2, SEEK_FROM_BEGIN), 2);
    // Cuts the length to the current position, 2. Capacity stays large enough for what follows, so
    // the zeros expected later can't come from a fresh buffer.
    ASSERT_EQ(file.SetEndOfFile(), 0);
    ASSERT_EQ(file.Seek(100, SEEK_FROM_BEGIN), 100);  // extends by a seek
    ASSERT_EQ(file.Seek(200, SEEK_FROM_BEGIN), 200);
    ASSERT_EQ(file.Write("z", 1), 1u);  // extends by a write after a gap
    ASSERT_EQ(file.GetLength(), 201u);
    std::vector<uint8_t> got(201);
    file.Seek(0, SEEK_FROM_BEGIN);
    ASSERT_EQ(file.Read(got.data(), got.size()), 201u);
    std::vector<uint8_t> want(201, 0);
    want[0] = want[1] = 0xFF;
    want[200] = 'z';
    EXPECT_EQ(got, want);
}

TEST(MemoryFile, ViewIsReadOnly) {
    std::string bytes = "0123456789";
    EMemoryFile file;
    ASSERT_EQ(file.Open(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(file.GetAccessFlags(), FILE_OPEN_READ);
    // The view points at the caller's own bytes, so the string must outlive its use.
    EXPECT_EQ(file.GetData(), reinterpret_cast<const uint8_t*>(bytes.data()));
    EXPECT_EQ(file.Write("ab", 2), 0u);
    EXPECT_EQ(bytes, "0123456789");
    EXPECT_EQ(file.Seek(20, SEEK_FROM_BEGIN), 20);  // past the end: the length stays
    EXPECT_EQ(file.GetLength(), 10u);
    char c;
    EXPECT_EQ(file.Read(&c, 1), 0u);
    EXPECT_EQ(file.SetEndOfFile(), 1);
    EXPECT_EQ(file.GetLength(), 10u);
    // 10 - 4 = 6, which leaves four bytes for the eight-byte read below.
    EXPECT_EQ(file.Seek(-4, SEEK_FROM_END), 6);
    char got[8];
    EXPECT_EQ(file.Read(got, sizeof got), 4u);
    EXPECT_EQ(std::string(got, 4), "6789");

    // A copy of a view is owned and writable, and leaves the caller's bytes alone.
    std::unique_ptr<VRAFileObject> copy(file.Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetAccessFlags() & FILE_OPEN_WRITE, FILE_OPEN_WRITE);
    // The source stands at 10 after its last read; the copy starts at 0 instead of inheriting
    // that.
    EXPECT_EQ(copy->GetPosition(), 0);
    EXPECT_EQ(copy->Write("ab", 2), 2u);
    EXPECT_EQ(bytes, "0123456789");
}

TEST(MemoryFile, ClosedFileRefusesReadsAndWrites) {
    std::string bytes = "0123456789";
    for (bool owned : {true, false}) {
        SCOPED_TRACE(owned ? "owned" : "view");
        EMemoryFile file;
        if (owned) {
            ASSERT_EQ(file.Create(0), 0);
            ASSERT_EQ(file.Write(bytes.data(), bytes.size()), 10u);
        } else {
            ASSERT_EQ(file.Open(bytes.data(), bytes.size()), 0);
        }
        // Rewinding first leaves ten bytes ahead of the position, so the zero-byte read below
        // comes from the close and not from reaching the end.
        file.Seek(0, SEEK_FROM_BEGIN);
        file.Close();
        EXPECT_EQ(file.GetAccessFlags(), 0u);
        EXPECT_EQ(file.GetData(), nullptr);
        EXPECT_EQ(file.GetLength(), 10u);  // length and position stay after a close
        char c;
        EXPECT_EQ(file.Read(&c, 1), 0u);
        EXPECT_EQ(file.Write("a", 1), 0u);
        EXPECT_EQ(file.SetEndOfFile(), 1);
        EXPECT_EQ(file.Duplicate(), nullptr);
        // Opening again starts afresh.
        ASSERT_EQ(file.Create(0), 0);
        EXPECT_EQ(file.GetLength(), 0u);
        EXPECT_EQ(file.GetPosition(), 0);
    }
}

TEST(MemoryFile, RequestsBeyondTheHeap) {
    EMemoryFile file;
    // Widening before the addition keeps the + 1 from wrapping in a narrower type.
    EXPECT_EQ(file.Create(uint64_t(HEAP_MAX_REQUEST) + 1), 1);
    EXPECT_EQ(file.GetAccessFlags(), 0u);
    EXPECT_EQ(file.Open(nullptr, 5), RESULT_INVALID_PARAMETER);
    ASSERT_EQ(file.Create(0), 0);
    // A position the buffer cannot reach: the seek answers it, nothing grows, and a write
    // there is refused.
    EXPECT_EQ(file.Seek(INT64_MAX, SEEK_FROM_BEGIN), INT64_MAX);
    EXPECT_EQ(file.Seek(10, SEEK_FROM_CURRENT), INT64_MAX);  // saturates, never wraps
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_EQ(file.Write("a", 1), 0u);
    EXPECT_EQ(file.SetEndOfFile(), 1);
    // One before the end of an empty file would be -1; the position stops at 0, and the write
    // there shows that the earlier refusals left the file usable.
    EXPECT_EQ(file.Seek(-1, SEEK_FROM_END), 0);
    EXPECT_EQ(file.Write("a", 1), 1u);
}

}  // namespace

namespace {

TEST(MemoryFile, WriteFromItsOwnBufferWhileGrowing) {
    ProbedMemoryFile file;
    ASSERT_EQ(file.Create(0), 0);
    std::vector<uint8_t> bytes(3000);
    // Varied values make a shifted or partly copied block show up in the final comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 1);
    ASSERT_EQ(file.Write(bytes.data(), bytes.size()), 3000u);
    ASSERT_EQ(file.Capacity(), 8192u);
    ASSERT_EQ(file.Seek(6000, SEEK_FROM_BEGIN), 6000);
    // The write ends at 9000, past the capacity of 8192, so the buffer must grow while the source
    // pointer still refers to the old one. Releasing the old storage before copying the source
    // would read freed memory.
    ASSERT_EQ(file.Write(file.GetData(), 3000), 3000u);  // the buffer moves to grow
    EXPECT_EQ(file.Capacity(), 12288u);
    std::vector<uint8_t> got(9000);
    file.Seek(0, SEEK_FROM_BEGIN);
    ASSERT_EQ(file.Read(got.data(), got.size()), 9000u);
    std::vector<uint8_t> want = bytes;
    // Bytes 3000 to 5999 are the gap opened by the seek and must read as zero; the second copy of
    // the pattern follows.
    want.resize(6000, 0);
    want.insert(want.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(got, want);
}

}  // namespace
