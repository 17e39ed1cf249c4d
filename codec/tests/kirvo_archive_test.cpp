// Skin archive: the stored layout, round trips of every encode type through nested
// directories, checks, progress, paths and names, forged directories and write failures.
#include "codec/kirvo_archive.h"

#include <gtest/gtest.h>

#include "codec/tests/support/source_text.h"

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/model_set_pool.h"
#include "codec/tests/support/failing_file.h"
#include "platform/codepage.h"
#include "stdlib/byte_order.h"
#include "stdlib/heap.h"
#include "stdlib/memory_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Turns a UTF-8 literal into the code page 932 bytes in which these tests store and look up names.
std::string Cp932(const char* utf8) {
    std::string out;
    EXPECT_TRUE(platform::Utf8ToCp932(utf8, out));
    return out;
}

// Real source code serves as text that compresses well; one test expects it to shrink to less than
// a third.
Bytes SourceText() {
    return CodecSourceText({"kirvo_archive.cpp", "context_model.cpp", "bshf_buffer.cpp"});
}

// The fixed seed gives the same bytes on every run, and random bytes leave the compressor nothing
// to gain.
Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Copies the file from its first byte, wherever its position stands.
Bytes Contents(EMemoryFile& f) { return Bytes(f.GetData(), f.GetData() + f.GetLength()); }

// Writes one entry of the current directory; false when any step failed.
bool WriteEntry(KIRVOArchive& a, const char* name, const Bytes& data, size_t piece = 5000) {
    if (a.DescendFile(name, nullptr, 0) != 0) return false;
    bool ok = true;
    // Empty data skips the loop, but the entry is still entered and left, which is how empty.bin
    // gets its record.
    for (size_t i = 0; i < data.size(); i += piece) {
        size_t n = std::min(piece, data.size() - i);
        // The write stands before "&& ok", so the remaining pieces are still written after a
        // failure. The tests of write failures rely on going on like this.
        ok = a.Write(data.data() + i, n) == n && ok;
    }
    // AscendFile comes first for the same reason: the entry is left even when a write failed, and
    // the archive can go on to the next one.
    return a.AscendFile() == 0 && ok;
}

// Reads the entered file to its end.
Bytes ReadAll(KIRVOArchive& a, size_t piece = 3000) {
    Bytes out;
    std::vector<uint8_t> buffer(piece);
    for (;;) {
        size_t got = a.Read(buffer.data(), piece);
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        // A short read marks the end. When the length is a multiple of the piece, one more read
        // returns 0: 6000 bytes in pieces of 3000 take three reads.
        if (got < piece) return out;
    }
}

// A reader over a copy of written bytes.
struct Reader {
    // Passing no entry list opens the archive for reading. The result is kept rather than
    // asserted, because many tests expect the opening to fail.
    explicit Reader(const Bytes& bytes) : data(bytes) {
        view.Open(data.data(), data.size());
        opened = archive.Open(&view, nullptr);
    }
    // The order of the members matters: they are destroyed from last to first, so the archive goes
    // before the view it reads from, and the view before these bytes.
    Bytes data;
    EMemoryFile view;
    KIRVOArchive archive;
    ResultCode opened;
};

// The root-directory fields of entry i of a written archive (file offsets).
struct RootLayout {
    explicit RootLayout(const Bytes& b) {
        // The first entry starts at 84: a file header of 64 bytes, a record header of 16 (8 of id,
        // 8 of length) and the entry count of 4.
        size_t p = 64 + 16 + 4;
        uint32_t count = ReadLE32(&b[80]);
        for (uint32_t i = 0; i < count; ++i) {
            entryAt.push_back(p);
            uint32_t extra = ReadLE32(&b[p + 32]);
            uint32_t name = ReadLE32(&b[p + 36 + extra]);
            // An entry is 36 fixed bytes, the extra data, 4 bytes of name length and the name with
            // its closing zero. "system.inf" without extra data takes 40 + 0 + 11 = 51 bytes.
            p += 40 + extra + name;
        }
    }
    // The stored length and offset fields of entry i.
    size_t LengthField(size_t i) const { return entryAt[i]; }
    // The stored offset counts from the end of the 64-byte file header, so users of this field add
    // 64 to reach the record.
    size_t OffsetField(size_t i) const { return entryAt[i] + 16; }
    std::vector<size_t> entryAt;
};

// The contents written by WriteTree, kept so that tests can compare what they read back.
struct Tree {
    // Smaller entries, for tests that read an archive many times.
    void Shrink() {
        // Must be called before WriteTree, since the archive is made from whatever the fields hold
        // at that moment.
        text.resize(6000);
        random.resize(3000);
        zeros.resize(20000);
    }
    Bytes text = SourceText();
    Bytes random = RandomBytes(150000, 11);  // coded records span several reads
    // Long enough to be decoded in several progress steps, which the progress test counts.
    Bytes zeros = Bytes(100000, 0);
    Bytes small = {'h', 'e', 'l', 'l', 'o'};
    std::string sword = Cp932("ソード.veq");
};

// Root: system.inf (compressed), rand.bin (compressed, scrambled), sub/ (ソード.veq raw,
// scr.bin scrambled, deeper/ (z.dat compressed zeros, empty.bin compressed)), last.raw.
Bytes WriteTree(const Tree& t) {
    // One list describes one directory. The names and encode types are fixed here, before any data
    // is written; lengths and offsets are filled in as the entries are.
    ArchiveEntryList root, sub, deeper;
    root.AddFileEntry("system.inf", 0, ARCHIVE_ENCODE_COMPRESSED, nullptr);
    root.AddFileEntry("rand.bin", 0, ARCHIVE_ENCODE_COMPRESSED_SCRAMBLED, nullptr);
    root.AddFileEntry("sub", ARCHIVE_ATTRIBUTE_DIRECTORY, 0, nullptr);
    root.AddFileEntry("last.raw", 0, ARCHIVE_ENCODE_RAW, nullptr);
    sub.AddFileEntry(t.sword.c_str(), 0, ARCHIVE_ENCODE_RAW, nullptr);
    sub.AddFileEntry("scr.bin", 0, ARCHIVE_ENCODE_SCRAMBLED, nullptr);
    sub.AddFileEntry("deeper", ARCHIVE_ATTRIBUTE_DIRECTORY, 0, nullptr);
    deeper.AddFileEntry("z.dat", 0, ARCHIVE_ENCODE_COMPRESSED, nullptr);
    deeper.AddFileEntry("empty.bin", 0, ARCHIVE_ENCODE_COMPRESSED, nullptr);

    EMemoryFile file;
    file.Create(0);
    KIRVOArchive a;
    EXPECT_EQ(a.Open(&file, &root), 0);
    EXPECT_TRUE(WriteEntry(a, "system.inf", t.text));
    EXPECT_TRUE(WriteEntry(a, "rand.bin", t.random));
    EXPECT_EQ(a.DescendDirectory("sub", &sub), 0);
    EXPECT_TRUE(WriteEntry(a, t.sword.c_str(), t.small));
    EXPECT_TRUE(WriteEntry(a, "scr.bin", t.random));
    EXPECT_EQ(a.DescendDirectory("deeper", &deeper), 0);
    EXPECT_TRUE(WriteEntry(a, "z.dat", t.zeros));
    EXPECT_TRUE(WriteEntry(a, "empty.bin", {}));
    // Two steps up, out of deeper and then out of sub, because last.raw belongs to the root.
    EXPECT_EQ(a.AscendDirectory(), 0);
    EXPECT_EQ(a.AscendDirectory(), 0);
    EXPECT_TRUE(WriteEntry(a, "last.raw", t.small));
    // The archive has to be closed before the bytes are taken, as closing writes back what is
    // still pending.
    EXPECT_EQ(a.Close(), 0);
    return Contents(file);
}

TEST(KIRVOArchive, RootDirectoryLayoutAndOffsets) {
    ArchiveEntryList root;
    root.AddFileEntry("system.inf", 0, ARCHIVE_ENCODE_COMPRESSED, nullptr);
    root.AddFileEntry("a.veq", 0, ARCHIVE_ENCODE_RAW, nullptr);
    const Bytes ten = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EMemoryFile file;
    file.Create(0);
    KIRVOArchive a;
    ASSERT_EQ(a.Open(&file, &root), 0);
    ASSERT_TRUE(WriteEntry(a, "system.inf", ten));
    ASSERT_TRUE(WriteEntry(a, "a.veq", ten));
    ASSERT_EQ(a.Close(), 0);
    Bytes b = Contents(file);

    EXPECT_EQ(ReadLE32(&b[8]), KVC_FILE_ID_ARCHIVE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[16])), "KIRVO-Archive file");
    // The length in the file header leaves out the 64 bytes of the header itself.
    EXPECT_EQ(ReadLE64(&b[56]), b.size() - 64);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[64]), 8), "DirEntry");
    // 4 bytes of count, 51 for "system.inf" and 46 for "a.veq" make 101. With the record's own
    // header of 16 this gives the offset 117 below.
    EXPECT_EQ(ReadLE64(&b[72]), 101u);
    EXPECT_EQ(ReadLE32(&b[80]), 2u);
    RootLayout root0(b);
    // The first entry's record follows the whole "DirEntry" record (117 bytes with its
    // header); the second follows the first "filedata" record.
    EXPECT_EQ(ReadLE64(&b[root0.LengthField(0)]), 10u);
    EXPECT_EQ(ReadLE32(&b[root0.entryAt[0] + 12]), 0x80000010u);
    EXPECT_EQ(ReadLE64(&b[root0.OffsetField(0)]), 117u);
    // The stored name length includes the closing zero: 10 letters and 1.
    EXPECT_EQ(ReadLE32(&b[root0.entryAt[0] + 36]), 11u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[64 + 117]), 8), "filedata");
    uint64_t first = ReadLE64(&b[64 + 117 + 8]);
    // The second record starts after the first one's header of 16 bytes and its content.
    EXPECT_EQ(ReadLE64(&b[root0.OffsetField(1)]), 117 + 16 + first);
    EXPECT_EQ(ReadLE64(&b[root0.LengthField(1)]), 10u);
    EXPECT_EQ(ReadLE32(&b[root0.entryAt[1] + 12]), 0u);
    // The raw entry is its bytes; the encoded one ends with its check.
    size_t raw = 64 + 117 + 16 + first;
    EXPECT_EQ(ReadLE64(&b[raw + 8]), 10u);
    EXPECT_EQ(Bytes(b.begin() + raw + 16, b.begin() + raw + 26), ten);
    const uint8_t* check = &b[64 + 117 + 16 + first - 4];
    // The check has four bytes, and plain byte i is XORed into check byte i % 4. Byte 0 thus
    // gathers '0', '4' and '8': 0x30 ^ 0x34 ^ 0x38 = 0x3C.
    EXPECT_EQ(check[0], '0' ^ '4' ^ '8');
    EXPECT_EQ(check[1], '1' ^ '5' ^ '9');
    EXPECT_EQ(check[2], '2' ^ '6');
    EXPECT_EQ(check[3], '3' ^ '7');

    Reader r(b);
    ASSERT_EQ(r.opened, 0);
    ASSERT_EQ(r.archive.OpenFile("SYSTEM.INF", nullptr, 0), 0);
    EXPECT_EQ(r.archive.GetLength(), 10u);
    EXPECT_EQ(ReadAll(r.archive), ten);
    // OpenFile is called while the previous entry is still entered; it leaves that one by itself.
    ASSERT_EQ(r.archive.OpenFile("a.veq", nullptr, 1), 0);
    EXPECT_EQ(ReadAll(r.archive), ten);
}

TEST(KIRVOArchive, EveryEncodeTypeRoundTripsThroughSubdirectories) {
    Tree t;
    Bytes b = WriteTree(t);
    Reader r(b);
    ASSERT_EQ(r.opened, 0);
    KIRVOArchive& a = r.archive;
    const std::string sword = t.sword;
    // The paths mix both separators, a leading separator and another letter case. A null data
    // pointer stands for an entry without bytes.
    struct Case {
        std::string path;
        const Bytes* data;
    } cases[] = {
        {"system.inf", &t.text},           {"\\rand.bin", &t.random},   {"sub\\" + sword, &t.small},
        {"sub/" + sword, &t.small},        {"SUB\\SCR.BIN", &t.random}, {"sub\\deeper\\z.dat", &t.zeros},
        {"sub/deeper/empty.bin", nullptr}, {"last.raw", &t.small},
    };
    for (int stream = 0; stream < 2; ++stream) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.path << " stream " << stream);
            // Each path is resolved from the root, whatever directory the previous case ended in.
            // That is why "last.raw" is found right after an entry of sub/deeper.
            ASSERT_EQ(a.OpenFile(c.path.c_str(), nullptr, stream), 0);
            Bytes want = c.data ? *c.data : Bytes();
            EXPECT_EQ(a.GetLength(), want.size());
            EXPECT_EQ(ReadAll(a), want);
            // For coded entries a result of 0 also says that the check at the end of the record
            // matched.
            EXPECT_EQ(a.AscendFile(), 0);
        }
    }
    // Compression took hold where it can.
    RootLayout layout(b);
    // Follows the stored offset to the record and reads its length field, 8 bytes in, so the
    // compressed size is measured rather than the declared length.
    uint64_t textRecord = ReadLE64(&b[64 + ReadLE64(&b[layout.OffsetField(0)]) + 8]);
    EXPECT_LT(textRecord * 3, t.text.size());

    // Directories by hand, and the wrong kinds.
    ASSERT_EQ(a.DescendPath("sub"), 0);
    // Entering an entry as the wrong kind, or a missing one, fails without moving: the descent
    // into "deeper" after these three still starts from sub.
    EXPECT_EQ(a.DescendFile("deeper", nullptr, 0), 1);
    EXPECT_EQ(a.DescendDirectory("scr.bin", nullptr), 1);
    EXPECT_EQ(a.DescendDirectory("missing", nullptr), 1);
    ASSERT_EQ(a.DescendDirectory("deeper", nullptr), 0);
    ASSERT_NE(a.GetCurrentEntries()->FindEntry("Z.DAT"), nullptr);
    EXPECT_EQ(a.GetCurrentEntries()->FindEntry("z.dat")->length, t.zeros.size());
    EXPECT_EQ(a.AscendDirectory(), 0);
    EXPECT_EQ(a.AscendDirectory(), 0);
    EXPECT_EQ(a.AscendDirectory(), 1);  // never above the root
    ASSERT_EQ(a.DescendFile("last.raw", nullptr, 0), 0);
    EXPECT_EQ(ReadAll(a), t.small);

    // Positions: plain bytes in a coded stream, which cannot be sought; a whole entry can.
    uint8_t some[100];
    ASSERT_EQ(a.OpenFile("system.inf", nullptr, 1), 0);
    ASSERT_EQ(a.Read(some, 100), 100u);
    EXPECT_EQ(a.GetPosition(), 100);
    EXPECT_EQ(a.Seek(0, SEEK_FROM_BEGIN), -1);
    ASSERT_EQ(a.OpenFile("system.inf", nullptr, 0), 0);
    // Ten bytes before the end, so the read of 100 that follows comes back with just those ten.
    ASSERT_EQ(a.Seek(-10, SEEK_FROM_END), int64_t(t.text.size() - 10));
    ASSERT_EQ(a.Read(some, 100), 10u);
    EXPECT_EQ(Bytes(some, some + 10), Bytes(t.text.end() - 10, t.text.end()));
}

// Offset of the check bytes of a root entry's record.
size_t CheckAt(const Bytes& b, size_t entry) {
    RootLayout layout(b);
    uint64_t offset = ReadLE64(&b[layout.OffsetField(entry)]);
    uint64_t length = ReadLE64(&b[64 + offset + 8]);
    // The check is the last 4 bytes of the record's content, which starts 16 bytes after the
    // record does.
    return 64 + offset + 16 + length - 4;
}

TEST(KIRVOArchive, WrongCheckFailsWholeAndStreamedReads) {
    Tree t;
    t.Shrink();
    Bytes good = WriteTree(t);
    // Both compressed forms are tried, plain and scrambled, each with one bit flipped in each of
    // the four check bytes in turn.
    for (size_t entry : {size_t(0), size_t(1)}) {
        for (int byte = 0; byte < 4; ++byte) {
            SCOPED_TRACE(testing::Message() << entry << " " << byte);
            Bytes b = good;
            b[CheckAt(b, entry) + byte] ^= 0x20;
            Reader r(b);
            ASSERT_EQ(r.opened, 0);
            const char* name = entry == 0 ? "system.inf" : "rand.bin";
            // A whole read decodes and checks the entry inside OpenFile, so the damage shows there
            // and no entry is left open.
            EXPECT_EQ(r.archive.OpenFile(name, nullptr, 0), 1);
            EXPECT_EQ(r.archive.GetCurrentEntry(), nullptr);
            // The failed entry leaves nothing behind that stops the next one.
            ASSERT_EQ(r.archive.OpenFile("sub\\scr.bin", nullptr, 0), 0);
            EXPECT_EQ(ReadAll(r.archive), t.random);
            // A streamed read cannot know the check before the end. It opens and delivers its
            // bytes, and the failure comes out of AscendFile.
            ASSERT_EQ(r.archive.OpenFile(name, nullptr, 1), 0);
            ReadAll(r.archive);
            EXPECT_EQ(r.archive.AscendFile(), 1);
            ASSERT_EQ(r.archive.OpenFile("last.raw", nullptr, 0), 0);
            EXPECT_EQ(ReadAll(r.archive), t.small);
        }
    }
    // A streamed read that stops early does not pass either.
    Reader r(good);
    ASSERT_EQ(r.archive.OpenFile("system.inf", nullptr, 1), 0);
    uint8_t some[100];
    ASSERT_EQ(r.archive.Read(some, 100), 100u);
    // With 100 bytes read the check over the whole entry cannot be confirmed, so leaving reports a
    // failure although the archive is undamaged.
    EXPECT_EQ(r.archive.AscendFile(), 1);
}

// Records the progress calls and can stop the work. The answer 2 differs from the ordinary failure
// 1, so a test can see that OpenFile passes the callback's own result on.
class AbortingArchive : public KIRVOArchive {
  public:
    ResultCode OnProgress(uint32_t done, uint32_t total) override {
        calls.push_back({done, total});
        return abort ? 2 : 0;
    }
    bool abort = true;
    std::vector<std::pair<uint32_t, uint32_t>> calls;
};

TEST(KIRVOArchive, ProgressReportsPiecesAndAborts) {
    Tree t;
    Bytes b = WriteTree(t);
    EMemoryFile view;
    view.Open(b.data(), b.size());
    AbortingArchive a;
    ASSERT_EQ(a.Open(&view, nullptr), 0);
    EXPECT_EQ(a.OpenFile("sub\\deeper\\z.dat", nullptr, 0), 2);
    EXPECT_EQ(a.OpenFile("system.inf", nullptr, 0), 2);
    // One call for each of the two attempts: the work stops at the first answer that is not 0.
    ASSERT_EQ(a.calls.size(), 2u);
    EXPECT_EQ(a.calls[0], std::make_pair(16384u, 100000u));
    a.abort = false;
    a.calls.clear();
    ASSERT_EQ(a.OpenFile("sub\\deeper\\z.dat", nullptr, 0), 0);
    EXPECT_EQ(ReadAll(a), t.zeros);
    // Progress comes in pieces of 16384 bytes: six whole ones make 98304, and a seventh brings the
    // remaining 1696.
    ASSERT_EQ(a.calls.size(), 7u);
    EXPECT_EQ(a.calls.back(), std::make_pair(100000u, 100000u));
}

TEST(KIRVOArchive, NamesCompareAndSplitByCharacters) {
    // Equal names are those of the same folded form.
    const struct {
        // In the third pair from the end of the double-byte cases only the single-byte "x" differs
        // in case. The lone 0x83 at the end of a string checks a lead byte with no trail byte
        // after it.
        const char* a;
        const char* b;
        bool equal;
    } kPairs[] = {
        {"system.inf", "SYSTEM.INF", true},
        {"a/b", "A\\B", true},
        {"abc", "abcd", false},
        // ヂ (0x83 0x61) and ア (0x83 0x41): trail bytes are never folded.
        {"\x83\x61", "\x83\x41", false},
        {"\x83\x61x", "\x83\x61X", true},
        {"x\x83", "X\x83", true},
        {"", "", true},
    };
    for (const auto& pair : kPairs) {
        EXPECT_EQ(ArchiveNameEquals(pair.a, pair.b), pair.equal) << pair.a << " " << pair.b;
        // The key must agree with the comparison for every pair, or a lookup by key would find
        // other names than a direct comparison.
        EXPECT_EQ(ArchiveNameKey(pair.a) == ArchiveNameKey(pair.b), pair.equal) << pair.a << " " << pair.b;
    }
    std::string sword = Cp932("ソード.veq");
    // The second byte of the first character equals the backslash. Splitting byte by byte would
    // cut the name there, and the offset below would be 2 instead of 0.
    ASSERT_EQ(static_cast<uint8_t>(sword[1]), 0x5C);
    EXPECT_EQ(ArchiveFileNameOffset(sword.c_str()), 0u);
    EXPECT_EQ(ArchiveFileNameOffset(("dir\\" + sword).c_str()), 4u);
    // The later of the two separators counts, whichever kind it is: the backslash at 3 puts the
    // name at 4.
    EXPECT_EQ(ArchiveFileNameOffset("a/b\\c"), 4u);

    uint32_t type = 0;
    EXPECT_TRUE(ArchiveEncodeTypeFromKeyword("kirvo_crypt", &type));
    EXPECT_EQ(type, ARCHIVE_ENCODE_COMPRESSED_SCRAMBLED);
    EXPECT_STREQ(ArchiveEncodeKeyword(ARCHIVE_ENCODE_SCRAMBLED), "bshf_crypt");
    EXPECT_EQ(ArchiveEncodeKeyword(0x1234), nullptr);

    // A path component that is itself a double-byte directory name.
    std::string dir = Cp932("表");  // 0x95 0x5C
    ArchiveEntryList root, inside;
    root.AddFileEntry(dir.c_str(), ARCHIVE_ATTRIBUTE_DIRECTORY, 0, nullptr);
    inside.AddFileEntry(sword.c_str(), 0, ARCHIVE_ENCODE_COMPRESSED, nullptr);
    EMemoryFile file;
    file.Create(0);
    KIRVOArchive w;
    ASSERT_EQ(w.Open(&file, &root), 0);
    ASSERT_EQ(w.DescendDirectory(dir.c_str(), &inside), 0);
    ASSERT_TRUE(WriteEntry(w, sword.c_str(), {1, 2, 3}));
    // Closed with the subdirectory still entered, so Close has to finish that directory as well as
    // the root.
    ASSERT_EQ(w.Close(), 0);
    Reader r(Contents(file));
    // The path begins with the bytes 95 5C 5C 83 5C. Of the three 5C bytes the second one alone is
    // a separator; the others are halves of characters.
    ASSERT_EQ(r.archive.OpenFile((dir + "\\" + sword).c_str(), nullptr, 0), 0);
    EXPECT_EQ(ReadAll(r.archive), Bytes({1, 2, 3}));
}

// The list's index of names follows it as entries are appended, taken out, and the list is
// emptied and filled anew.
TEST(KIRVOArchive, EntryListFindsNamesThroughChanges) {
    ArchiveEntryList list;
    for (int i = 0; i < 300; ++i)
        ASSERT_NE(list.AddFileEntry(("img" + std::to_string(i) + ".veq").c_str(), 0, 0, nullptr), nullptr);
    EXPECT_EQ(list.FindEntry("IMG299.VEQ"), list.GetAt(299));
    EXPECT_EQ(list.AddFileEntry("Img7.Veq", 0, 0, nullptr), nullptr);
    EXPECT_FALSE(list.HasDuplicateNames());

    // Taken out through the array itself: the index sees the change.
    ArchiveDirEntry* first = list.GetAt(0);
    // The qualified call removes just the pointer from the array, without going through the list's
    // own methods, so the entry has to be deleted by hand afterwards.
    list.EPtrArray::RemoveAt(0);
    delete first;
    EXPECT_EQ(list.FindEntry("img0.veq"), nullptr);
    EXPECT_EQ(list.FindEntry("img1.veq"), list.GetAt(0));
    // Every entry moved down by one place, so an index that kept old positions would answer
    // wrongly here.
    EXPECT_EQ(list.FindEntry("img299.veq"), list.GetAt(298));
    ASSERT_NE(list.AddFileEntry("img0.veq", 0, 0, nullptr), nullptr);
    // 299 entries were left after the removal, so the appended one lands at index 299.
    EXPECT_EQ(list.FindEntry("IMG0.VEQ"), list.GetAt(299));

    list.DeleteAll();
    EXPECT_EQ(list.FindEntry("img5.veq"), nullptr);
    for (int i = 0; i < 300; ++i)
        ASSERT_NE(list.AddFileEntry(("snd" + std::to_string(i) + ".wuz").c_str(), 0, 0, nullptr), nullptr);
    EXPECT_EQ(list.FindEntry("img299.veq"), nullptr);
    EXPECT_EQ(list.FindEntry("snd299.wuz"), list.GetAt(299));

    // Copies of the same names: the first of each is found, and the duplicates are seen.
    ArchiveEntryList twice;
    twice.CopyFrom(list);
    EXPECT_FALSE(twice.HasDuplicateNames());
    // CopyFrom appends to what is there, so the second copy brings each name in twice. This gets
    // past the refusal in AddFileEntry and is how these tests build a list with duplicates.
    twice.CopyFrom(list);
    EXPECT_TRUE(twice.HasDuplicateNames());
    EXPECT_EQ(twice.FindEntry("snd3.wuz"), twice.GetAt(3));
}

TEST(KIRVOArchive, DuplicateNamesAndUnknownTypesAreRefusedWhenWriting) {
    ArchiveEntryList list;
    ASSERT_NE(list.AddFileEntry("a.veq", 0, 0, nullptr), nullptr);
    EXPECT_EQ(list.AddFileEntry("A.VEQ", 0, 0, nullptr), nullptr);
    EXPECT_EQ(list.AddFileEntry("", 0, 0, nullptr), nullptr);
    ArchiveEntryList dup;
    dup.CopyFrom(list);
    dup.CopyFrom(list);
    EXPECT_TRUE(dup.HasDuplicateNames());
    EMemoryFile file;
    file.Create(0);
    KIRVOArchive a;
    // AddFileEntry cannot catch names copied in from another list, so Open checks the list again.
    // The same archive object is opened with a good list further down.
    EXPECT_EQ(a.Open(&file, &dup), 1);

    ArchiveEntryList root;
    root.AddFileEntry("d", ARCHIVE_ATTRIBUTE_DIRECTORY, 0, nullptr);
    // The list accepts an unknown encode type; it is refused when the entry is about to be
    // written.
    root.AddFileEntry("odd", 0, 0x1234, nullptr);
    root.AddFileEntry("ok", 0, ARCHIVE_ENCODE_RAW, nullptr);
    ASSERT_EQ(a.Open(&file, &root), 0);
    EXPECT_EQ(a.DescendDirectory("d", &dup), 1);
    EXPECT_EQ(a.DescendFile("odd", nullptr, 0), 1);
    ASSERT_EQ(a.DescendFile("ok", nullptr, 0), 0);
    ASSERT_EQ(a.Write("12345678", 8), 8u);
    // A raw entry being written is as long as its position.
    EXPECT_EQ(a.GetLength(), 8u);
    // Goes back and overwrites the middle: "12345678" becomes "12ab5678". The entry is left with
    // the position at 4, yet its stored length must stay 8.
    ASSERT_EQ(a.Seek(2, SEEK_FROM_BEGIN), 2);
    ASSERT_EQ(a.Write("ab", 2), 2u);
    EXPECT_EQ(a.AscendFile(), 0);
    EXPECT_EQ(a.Close(), 0);
    Reader r(Contents(file));
    ASSERT_EQ(r.archive.OpenFile("ok", nullptr, 0), 0);
    EXPECT_EQ(r.archive.GetLength(), 8u);
    EXPECT_EQ(ReadAll(r.archive), Bytes({'1', '2', 'a', 'b', '5', '6', '7', '8'}));
    EXPECT_EQ(r.archive.OpenFile("odd", nullptr, 0), 1);  // never written: no data
}

TEST(KIRVOArchive, ForgedDirectoriesFailCleanly) {
    Tree t;
    t.Shrink();
    const Bytes good = WriteTree(t);
    RootLayout layout(good);
    const uint64_t dirLength = ReadLE64(&good[72]);
    // Every cut of the root "DirEntry" record falls inside some field.
    for (uint64_t cut = 0; cut < dirLength; ++cut) {
        Bytes b = good;
        // Shortens the declared length of the directory record while the bytes behind it remain,
        // so the reader has to stop at the declared end and not at the end of the file.
        WriteLE64(&b[72], cut);
        Reader r(b);
        EXPECT_EQ(r.opened, 1) << cut;
    }
    // A single changed field: where it lies, the value put there and its width in bytes. The name
    // length is at 36 because these entries have no extra data before it.
    struct Forgery {
        const char* what;
        size_t at;
        uint64_t value;
        int width;
    } forgeries[] = {
        {"record id", 64 + 7, 'X', 1},
        {"entry count", 80, 0xFFFFFFFFu, 4},
        {"entry count past the record", 80, 200, 4},
        {"extra length", layout.entryAt[1] + 32, 0x7FFFFFFF, 4},
        {"name length", layout.entryAt[1] + 36, 100000, 4},
        {"offset", layout.OffsetField(1), good.size(), 8},
        {"offset in the last header", layout.OffsetField(1), good.size() - 64 - 8, 8},
    };
    // The last forgery leaves 8 bytes between the offset and the end of the file, half of what a
    // record header needs.
    for (const Forgery& f : forgeries) {
        Bytes b = good;
        if (f.width == 1) b[f.at] = static_cast<uint8_t>(f.value);
        if (f.width == 4) WriteLE32(&b[f.at], static_cast<uint32_t>(f.value));
        if (f.width == 8) WriteLE64(&b[f.at], f.value);
        Reader r(b);
        EXPECT_EQ(r.opened, 1) << f.what;
    }

    // Entries that point at the wrong data, or declare more than may be decoded.
    Bytes b = good;
    WriteLE64(&b[layout.OffsetField(0)], 0);  // system.inf -> the "DirEntry" record
    WriteLE64(&b[layout.LengthField(1)], uint64_t(1) << 40);
    WriteLE32(&b[layout.entryAt[3] + 12], 0x1234);  // last.raw: unknown type
    Reader r(b);
    // Opening succeeds because these changes keep the directory readable; the entries are judged
    // when they are opened.
    ASSERT_EQ(r.opened, 0);
    EXPECT_EQ(r.archive.OpenFile("system.inf", nullptr, 0), 1);
    EXPECT_EQ(r.archive.OpenFile("rand.bin", nullptr, 0), 1);
    EXPECT_EQ(r.archive.OpenFile("rand.bin", nullptr, 1), 1);
    EXPECT_EQ(r.archive.OpenFile("last.raw", nullptr, 0), 1);
    // The limit is inclusive: 19999 refuses the entry of 20000 zeros and 20000 lets it through.
    r.archive.SetMaxEntryLength(t.zeros.size() - 1);
    EXPECT_EQ(r.archive.OpenFile("sub\\deeper\\z.dat", nullptr, 0), 1);
    r.archive.SetMaxEntryLength(t.zeros.size());
    ASSERT_EQ(r.archive.OpenFile("sub\\deeper\\z.dat", nullptr, 0), 0);
    EXPECT_EQ(ReadAll(r.archive), t.zeros);

    // A length above the coded data fails the whole read.
    Bytes longer = good;
    // The entry now claims 50000 bytes more than its coded data gives, and a whole read must not
    // hand out a partly filled buffer as success.
    WriteLE64(&longer[layout.LengthField(0)], t.text.size() + 50000);
    Reader r2(longer);
    EXPECT_EQ(r2.archive.OpenFile("system.inf", nullptr, 0), 1);

    // Random damage anywhere: every call returns, whatever it answers.
    std::mt19937 rng(3);
    std::vector<uint8_t> sink(4096);
    // Between 1 and 8 changes a round, all behind the file header, so that the damage reaches the
    // directory and the records. Odd rounds read streamed, even ones whole.
    for (int round = 0; round < 300; ++round) {
        Bytes d = good;
        for (int k = 0; k < 1 + round % 8; ++k)
            d[64 + rng() % (d.size() - 64)] ^= static_cast<uint8_t>(1 + rng() % 255);
        Reader dr(d);
        if (dr.opened != 0) continue;
        for (const char* path : {"system.inf", "rand.bin", "sub\\deeper\\z.dat", "sub\\scr.bin", "last.raw"}) {
            if (dr.archive.OpenFile(path, nullptr, round & 1) == 0) {
                while (dr.archive.Read(sink.data(), sink.size()) == sink.size()) {
                }
            }
        }
    }
}

TEST(KIRVOArchive, EveryWriteFailureReachesClose) {
    Tree t;
    t.Shrink();
    // Writes an archive to a file that accepts a limited amount, and returns how much of the
    // budget was used. Whether anything failed goes out through the pointer.
    auto run = [&](uint64_t budget, bool* anyFailed) {
        FailingFile file(budget);
        ArchiveEntryList root, sub, deeper;
        root.AddFileEntry("system.inf", 0, ARCHIVE_ENCODE_COMPRESSED, nullptr);
        root.AddFileEntry("rand.bin", 0, ARCHIVE_ENCODE_COMPRESSED_SCRAMBLED, nullptr);
        root.AddFileEntry("sub", ARCHIVE_ATTRIBUTE_DIRECTORY, 0, nullptr);
        sub.AddFileEntry("raw", 0, ARCHIVE_ENCODE_RAW, nullptr);
        sub.AddFileEntry("scr", 0, ARCHIVE_ENCODE_SCRAMBLED, nullptr);
        KIRVOArchive a;
        bool failed = a.Open(&file, &root) != 0;
        if (!failed) {
            // "|=" evaluates its right side even when failed is already true, so all steps still
            // run after the first failure, as with a caller who looks only at the result of Close.
            failed |= !WriteEntry(a, "system.inf", t.text, 700);
            failed |= !WriteEntry(a, "rand.bin", t.random, 700);
            failed |= a.DescendDirectory("sub", &sub) != 0;
            failed |= !WriteEntry(a, "raw", t.small);
            failed |= !WriteEntry(a, "scr", t.zeros, 7000);
            failed |= a.AscendDirectory() != 0;
            ResultCode closed = a.Close();
            // Whatever failed on the way, Close says so too.
            if (failed) {
                EXPECT_EQ(closed, 1) << budget;
            }
            failed |= closed != 0;
        }
        *anyFailed = failed;
        return budget - file.budget;
    };
    bool failed = true;
    // A run with an unlimited budget measures what a complete archive needs; the loop below then
    // tries smaller amounts.
    const uint64_t needed = run(UINT64_MAX, &failed);
    ASSERT_FALSE(failed);
    // Every budget below 64 is tried, then the step grows with the budget (2 from 64, 3 from
    // around 128), which keeps the number of runs small while still stopping inside each stage.
    for (uint64_t budget = 0; budget < needed; budget += 1 + budget / 64) {
        run(budget, &failed);
        EXPECT_TRUE(failed) << budget;
    }
    // Exactly the measured amount must be enough, which also shows that the failures above came
    // from the budget alone.
    run(needed, &failed);
    EXPECT_FALSE(failed);
}

TEST(KIRVOArchive, AnArchiveDestroyedWhileItsFileThrowsLetsNothingOutAndLeavesNothingBehind) {
    // Left in a compressed file of a subdirectory: the file, the directories and the container
    // each have something to write back.
    ArchiveEntryList root, sub;
    root.AddFileEntry("sub", ARCHIVE_ATTRIBUTE_DIRECTORY, 0, nullptr);
    sub.AddFileEntry("a.txt", 0, ARCHIVE_ENCODE_COMPRESSED, nullptr);
    ThrowingFile file;
    // Counted after the lists and the file exist and before the archive does, so that a difference
    // at the end can be put down to the archive.
    const size_t blocks = vraHeapCountBlocks(nullptr);
    {
        KIRVOArchive a;
        ASSERT_EQ(a.Open(&file, &root), 0);
        ASSERT_EQ(a.DescendDirectory("sub", &sub), 0);
        ASSERT_EQ(a.DescendFile("a.txt", nullptr, 0), 0);
        ASSERT_EQ(a.Write("some text", 9), 9u);
        // From here the file throws, and the closing brace runs the destructor. Destructors are
        // noexcept by default, so an exception getting out of it would end the program.
        file.throwing = true;
    }
    // Nothing it held stays behind (the coder model sets it gave back are kept for the next).
    file.Close();
    // Model sets kept for reuse still occupy heap blocks, so they are released before the count is
    // compared.
    FreeKeptModelSets();
    EXPECT_EQ(vraHeapCountBlocks(nullptr), blocks);
}

}  // namespace
