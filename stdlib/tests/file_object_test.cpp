// The behaviours a caller relies on of every file object, run over memory and
// file-system files alike.
#include "stdlib/file_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stdlib/memory_file.h"
#include "stdlib/raw_file.h"
#include "stdlib/tests/support/temp_dir.h"

namespace {

enum class Kind { Memory, Raw };

// Owns one open, readable and writable file of either kind.
class FileUnderTest {
  public:
    // Brings both kinds to the same starting state, open and empty. Errors are reported with
    // EXPECT because ASSERT cannot be used in a constructor.
    explicit FileUnderTest(Kind kind) {
        if (kind == Kind::Memory) {
            auto memory = std::make_unique<EMemoryFile>();
            EXPECT_EQ(memory->Create(0), 0);
            file_ = std::move(memory);
        } else {
            auto raw = std::make_unique<ERawFile>();
            EXPECT_EQ(raw->Open((dir_ / "file.bin").c_str(), FILE_OPEN_CREATE | FILE_OPEN_READ | FILE_OPEN_WRITE |
                                                                 FILE_OPEN_SHARE_READ | FILE_OPEN_SHARE_WRITE),
                      0);
            file_ = std::move(raw);
        }
    }
    // Calls go through the base class, so the same test code drives both kinds.
    VRAFileObject* operator->() { return file_.get(); }
    VRAFileObject* get() { return file_.get(); }

  private:
    // Must stay declared before file_: members are destroyed in reverse order, so the file object
    // is gone before its folder is.
    TempDir dir_;
    std::unique_ptr<VRAFileObject> file_;
};

enum class Op { Write, Read, Seek, Length, Position, SetEnd };

// One call and what it answers. `raw` holds the answer of a file-system file where it
// differs from a memory file's.
struct Step {
    Op op;
    int64_t a = 0;  // Read: count; Seek: offset
    int origin = SEEK_FROM_BEGIN;
    std::string bytes;  // Write: what is written; Read: what comes back
    int64_t result = 0;
    std::optional<int64_t> raw;
};

Step W(std::string s) { return {Op::Write, 0, 0, s, int64_t(s.size()), {}}; }
// Asks for n bytes and names those that must come back; a text shorter than n is a short read, as
// in R(100, "789") with three bytes left.
Step R(int64_t n, std::string s) { return {Op::Read, n, 0, s, int64_t(s.size()), {}}; }
// Without rawAt both kinds must give the same answer; the same holds for L and P.
Step S(int64_t offset, int origin, int64_t at, std::optional<int64_t> rawAt = {}) {
    return {Op::Seek, offset, origin, "", at, rawAt};
}
Step L(int64_t n, std::optional<int64_t> raw = {}) { return {Op::Length, 0, 0, "", n, raw}; }
Step P(int64_t n, std::optional<int64_t> raw = {}) { return {Op::Position, 0, 0, "", n, raw}; }
Step E(int64_t rc) { return {Op::SetEnd, 0, 0, "", rc, {}}; }

struct Case {
    const char* name;
    std::vector<Step> steps;  // after "0123456789" was written; the position is 10
};

// The steps of a case run in order on one file, each from the position the last one left. In "set
// end in the middle" the cut at 3 leaves length 3, a read there returns nothing, and a read of ten
// from 0 returns "012". In "write after a gap" one byte at 100 makes the length 101, and bytes 10
// to 99 are the 90 zeros read back.
const Case kCases[] = {
    {"read back", {S(0, SEEK_FROM_BEGIN, 0), R(10, "0123456789"), R(5, ""), P(10), L(10)}},
    {"read more than is left", {S(7, SEEK_FROM_BEGIN, 7), R(100, "789"), P(10)}},
    {"seek from the end", {S(-4, SEEK_FROM_END, 6), R(10, "6789")}},
    {"seek from the current position", {S(2, SEEK_FROM_BEGIN, 2), S(3, SEEK_FROM_CURRENT, 5), R(2, "56")}},
    // A memory file stops at 0; the system refuses the move and the position stays.
    {"seek before the start", {S(-5, SEEK_FROM_BEGIN, 0, -1), P(0, 10), S(-20, SEEK_FROM_END, 0, -1)}},
    {"unknown origin", {S(0, 7, -1), P(10)}},
    {"set end in the middle", {S(3, SEEK_FROM_BEGIN, 3), E(0), L(3), R(1, ""), S(0, SEEK_FROM_BEGIN, 0), R(10, "012")}},
    {"set end past the end",
     {S(12, SEEK_FROM_BEGIN, 12), E(0), L(12), S(8, SEEK_FROM_BEGIN, 8), R(10, std::string("89\0\0", 4))}},
    {"overwrite inside",
     {S(4, SEEK_FROM_BEGIN, 4), W("ab"), P(6), L(10), S(0, SEEK_FROM_BEGIN, 0), R(20, "0123ab6789")}},
    {"append", {W("xyz"), L(13), S(-3, SEEK_FROM_END, 10), R(3, "xyz")}},
    // A memory file grows when the position passes its end; a file-system file when it is
    // written there. Either way the gap reads as zero bytes.
    {"seek past the end", {S(20, SEEK_FROM_BEGIN, 20), L(20, 10), R(1, ""), P(20)}},
    {"write after a gap",
     {S(100, SEEK_FROM_BEGIN, 100), W("x"), L(101), S(10, SEEK_FROM_BEGIN, 10), R(90, std::string(90, '\0')),
      R(5, "x")}},
    {"empty write", {W(""), L(10), P(10)}},
};

class FileBehaviour : public ::testing::TestWithParam<Kind> {};

TEST_P(FileBehaviour, Table) {
    const bool raw = GetParam() == Kind::Raw;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new file for each case, so no case depends on what another left behind.
        FileUnderTest file(GetParam());
        ASSERT_EQ(file->Write("0123456789", 10), 10u);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            // An optional is needed because 0 and -1 are both real answers and could not stand for
            // "no difference".
            int64_t want = raw && s.raw ? *s.raw : s.result;
            switch (s.op) {
                case Op::Write:
                    EXPECT_EQ(int64_t(file->Write(s.bytes.data(), s.bytes.size())), want);
                    break;
                case Op::Read: {
                    // Filled with "?" and then cut to the count returned, so a byte that Read
                    // counts but does not store shows up in the comparison.
                    std::string got(size_t(s.a), '?');
                    got.resize(file->Read(got.data(), got.size()));
                    EXPECT_EQ(got, s.bytes);
                    break;
                }
                case Op::Seek:
                    EXPECT_EQ(file->Seek(s.a, s.origin), want);
                    break;
                case Op::Length:
                    EXPECT_EQ(int64_t(file->GetLength()), want);
                    break;
                case Op::Position:
                    EXPECT_EQ(file->GetPosition(), want);
                    break;
                case Op::SetEnd:
                    EXPECT_EQ(file->SetEndOfFile(), want);
                    break;
            }
        }
    }
}

TEST_P(FileBehaviour, DuplicateHasItsOwnPosition) {
    FileUnderTest file(GetParam());
    ASSERT_EQ(file->Write("0123456789", 10), 10u);
    // The caller owns the duplicate, so it is taken into a unique_ptr at once.
    std::unique_ptr<VRAFileObject> copy(file->Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->GetClassName(), file->GetClassName());
    EXPECT_EQ(copy->GetLength(), 10u);
    EXPECT_EQ(copy->Seek(2, SEEK_FROM_BEGIN), 2);
    char got[3];
    ASSERT_EQ(copy->Read(got, 3), 3u);
    EXPECT_EQ(std::string(got, 3), "234");
    // The copy has moved to 5 while the original stays at 10. Descriptors made by dup share one
    // offset, so a file-system file has to keep the two positions apart in some other way.
    EXPECT_EQ(file->GetPosition(), 10);
    // Only the read and write bits are compared; the other access flags are left open.
    EXPECT_EQ(copy->GetAccessFlags() & (FILE_OPEN_READ | FILE_OPEN_WRITE), FILE_OPEN_READ | FILE_OPEN_WRITE);
}

TEST_P(FileBehaviour, LockIsReentrant) {
    FileUnderTest file(GetParam());
    // The lock is taken twice here, a third time by the guard and once more inside Write, all on
    // one thread. A lock that is not recursive would hang here and not fail.
    file->Lock();
    file->Lock();
    {
        // Gives up its hold at the closing brace, so the two Unlock calls below match the two Lock
        // calls above.
        VRAFileObjectLock hold(file.get());
        EXPECT_EQ(file->Write("ab", 2), 2u);  // takes the lock once more inside
        EXPECT_EQ(file->Seek(0, SEEK_FROM_BEGIN), 0);
    }
    file->Unlock();
    file->Unlock();
    char got[2];
    // The Seek under the lock went back to 0, so both bytes are there to be read.
    EXPECT_EQ(file->Read(got, 2), 2u);
}

TEST_P(FileBehaviour, ClassNames) {
    FileUnderTest file(GetParam());
    EXPECT_EQ(file->IsKindOf("VRAFileObject"), 1);
    EXPECT_EQ(file->IsKindOf("VRAObject"), 1);
    EXPECT_STREQ(file->GetClassName(), GetParam() == Kind::Raw ? "ERawFile" : "EMemoryFile");
    // The two kinds are siblings, so a cast to the other one must give null although both share
    // the base class.
    EXPECT_EQ(file->DynamicCast(GetParam() == Kind::Raw ? "EMemoryFile" : "ERawFile"), nullptr);
}

// The lambda supplies the last part of the test name, as in Kinds/FileBehaviour.Table/Raw.
// GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, FileBehaviour, ::testing::Values(Kind::Memory, Kind::Raw),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return info.param == Kind::Raw ? "Raw" : "Memory";
                         });

}  // namespace
