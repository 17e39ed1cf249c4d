/*
 * Checks KVCFile, a container of nested records, by driving it over in-memory files and comparing
 * both the results of its calls and the raw bytes. Open with a header starts a new file for
 * writing, and Open with null reads an existing one. A writer then pairs DescendRecord with
 * AscendRecord around its Write calls and ends with Close, because lengths start as zero and are
 * filled in as records are left. FileWith and AppendRecord assemble input without KVCFile, so
 * wrong lengths and broken headers can be fed to the reader.
 */
#include "codec/kvc_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/tests/support/failing_file.h"
#include "stdlib/byte_order.h"
#include "stdlib/memory_file.h"

namespace {

std::vector<uint8_t> Bytes(EMemoryFile& f) { return std::vector<uint8_t>(f.GetData(), f.GetData() + f.GetLength()); }

// A null text leaves the choice of description to SetFileHeader, which picks it from the id.
KVCFileHeader Header(uint32_t id = KVC_FILE_ID_VEQ, const char* text = nullptr) {
    KVCFileHeader h;
    KVCFile::SetFileHeader(&h, id, text);
    return h;
}

// A container file built byte by byte: the file header, then raw record bytes.
std::vector<uint8_t> FileWith(const std::vector<uint8_t>& records, uint32_t reserved = 0) {
    // Starting from 64 zero bytes leaves the description at 16 and the word at 48 empty.
    std::vector<uint8_t> out(64, 0);
    // The count is explicit because the signature holds zero bytes, at which a string copy would
    // stop.
    std::memcpy(out.data(), "Quarn\x1A\x00\x00", 8);
    WriteLE32(&out[8], KVC_FILE_ID_ARCHIVE);
    WriteLE32(&out[12], reserved);
    WriteLE64(&out[56], records.size());
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

// Appends a 16-byte record header, id then little-endian length, followed by the data. The length
// is written as given and never compared with data.size(), which lets a test forge it. The id must
// supply at least 8 characters, so short names are padded with spaces.
void AppendRecord(std::vector<uint8_t>& out, const char* id, uint64_t length, const std::vector<uint8_t>& data) {
    size_t at = out.size();
    out.resize(at + 16);
    std::memcpy(&out[at], id, 8);
    WriteLE64(&out[at + 8], length);
    out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

TEST(KVCFile, WrittenHeaderRecordLayout) {
    EMemoryFile mem;
    ASSERT_EQ(mem.Create(0), 0);
    KVCFileHeader h = Header();
    KVCFile kvc;
    ASSERT_EQ(kvc.Open(&mem, &h), 0);
    ASSERT_EQ(kvc.DescendRecord("Header  "), 0);
    uint8_t data[20];
    for (int i = 0; i < 20; ++i) data[i] = uint8_t(i);
    EXPECT_EQ(kvc.Write(data, 20), 20u);
    EXPECT_EQ(kvc.AscendRecord(), 0);
    EXPECT_EQ(kvc.Close(), 0);
    std::vector<uint8_t> b = Bytes(mem);
    // 64 bytes of file header, 16 of record header and 20 of data, with no padding.
    ASSERT_EQ(b.size(), 64u + 16 + 20);
    EXPECT_EQ(std::memcmp(b.data(), "Quarn\x1A\x00\x00", 8), 0);
    EXPECT_EQ(ReadLE32(&b[8]), KVC_FILE_ID_VEQ);
    // 29 is the length of the text without its terminator.
    EXPECT_EQ(std::memcmp(&b[16], "Quarn Rasterized Image format", 29), 0);
    EXPECT_EQ(ReadLE64(&b[48]), 0u);
    // The root length counts the record header too, 16 + 20 = 36, but not the 64-byte file header;
    // the record's own length below is just its 20 data bytes.
    EXPECT_EQ(ReadLE64(&b[56]), 36u);
    EXPECT_EQ(std::memcmp(&b[64], "Header  ", 8), 0);
    EXPECT_EQ(ReadLE64(&b[72]), 20u);
    EXPECT_EQ(b[80 + 19], 19);
}

TEST(KVCFile, DescriptionIsCutTo41AndThenTo32) {
    const char* text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";  // 44 characters
    KVCFileHeader h = Header(0x12345678, text);
    // The bound of 48 keeps the scan from running on if no terminator is found.
    EXPECT_EQ(std::string(h.description, strnlen(h.description, 48)), std::string(text, 41));
    EXPECT_STREQ(Header(0x12345678).description, "undefined KVC file");
    EXPECT_STREQ(Header(KVC_FILE_ID_ARCHIVE).description, "KIRVO-Archive file");
    EMemoryFile mem;
    mem.Create(0);
    KVCFile kvc;
    ASSERT_EQ(kvc.Open(&mem, &h), 0);
    ASSERT_EQ(kvc.Close(), 0);
    std::vector<uint8_t> b = Bytes(mem);
    EXPECT_EQ(std::memcmp(&b[16], text, 32), 0);
    // The description field on disk spans bytes 16 to 47. In memory 41 characters are kept, so
    // this zero shows that the last 9 did not spill into the next field.
    EXPECT_EQ(ReadLE64(&b[48]), 0u);
}

TEST(KVCFile, NestedRoundTripWithSeeksInsideRecords) {
    EMemoryFile mem;
    mem.Create(0);
    KVCFileHeader h = Header();
    {
        KVCFile kvc;
        ASSERT_EQ(kvc.Open(&mem, &h), 0);
        ASSERT_EQ(kvc.DescendRecord("Stream  "), 0);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(kvc.DescendRecord(i == 1 ? "DiffeFrm" : "ImageFrm"), 0);
            // Sizes 10, 17 and 24 with fills 'a', 'b' and 'c' differ per record, so the reading
            // half can tell which one it reached.
            std::vector<uint8_t> payload(10 + i * 7, uint8_t('a' + i));
            EXPECT_EQ(kvc.Write(payload.data(), payload.size()), payload.size());
            // Seeking back inside a record being written keeps its length.
            EXPECT_EQ(kvc.Seek(0, SEEK_FROM_BEGIN), 0);
            EXPECT_EQ(kvc.Write("Z", 1), 1u);
            ASSERT_EQ(kvc.AscendRecord(), 0);
        }
        ASSERT_EQ(kvc.AscendRecord(), 0);
        ASSERT_EQ(kvc.Close(), 0);
    }
    // Reading has to begin at the file header, so the shared memory file is rewound before the
    // second container opens it.
    mem.Seek(0, SEEK_FROM_BEGIN);
    KVCFile kvc;
    ASSERT_EQ(kvc.Open(&mem, nullptr), 0);
    EXPECT_FALSE(kvc.IsWriting());
    ASSERT_EQ(kvc.DescendRecord("Stream  "), 0);
    // The parent's length covers its children's headers as well as their data: 48 + 51 = 99.
    EXPECT_EQ(kvc.GetLength(), 3 * 16u + 10 + 17 + 24);
    ASSERT_EQ(kvc.DescendRecord("DiffeFrm"), 0);  // skips the first record
    EXPECT_EQ(kvc.GetLength(), 17u);
    char buf[64];
    EXPECT_EQ(kvc.Read(buf, sizeof buf), 17u);  // only what the record holds
    EXPECT_EQ(buf[0], 'Z');
    EXPECT_EQ(buf[16], 'b');
    EXPECT_EQ(kvc.Seek(100, SEEK_FROM_BEGIN), 17);  // clamped to the end
    EXPECT_EQ(kvc.Seek(-5, SEEK_FROM_END), 12);
    // Position 12 of 17 leaves room for 5 bytes, so the other 3 are dropped and the next record
    // stays intact.
    EXPECT_EQ(kvc.Write("QQQQQQQQ", 8), 5u);  // overwrite in place, never extend
    ASSERT_EQ(kvc.AscendRecord(), 0);
    // The search goes on from the record just left, so this finds the third record and not the
    // first.
    ASSERT_EQ(kvc.DescendRecord(nullptr), 0);  // any id
    EXPECT_EQ(std::memcmp(kvc.GetCurrentRecord()->header.id, "ImageFrm", 8), 0);
    EXPECT_EQ(kvc.GetLength(), 24u);
    ASSERT_EQ(kvc.AscendRecord(), 0);
    EXPECT_EQ(kvc.DescendRecord(nullptr), 1);  // nothing left in "Stream  "
    ASSERT_EQ(kvc.AscendRecord(), 0);
    EXPECT_EQ(kvc.DescendRecord("Missing "), 1);

    // A duplicate walks on its own from the same place.
    kvc.Seek(0, SEEK_FROM_BEGIN);
    ASSERT_EQ(kvc.DescendRecord("Stream  "), 0);
    VRAFileObject* dup = kvc.Duplicate();
    ASSERT_NE(dup, nullptr);
    KVCFile* dk = static_cast<KVCFile*>(dup->DynamicCast("KVCFile"));
    ASSERT_NE(dk, nullptr);
    ASSERT_EQ(dk->DescendRecord("ImageFrm"), 0);
    // Length 10 identifies the first "ImageFrm", so the duplicate started at the beginning of
    // "Stream  ", where the original still stands.
    EXPECT_EQ(dk->GetLength(), 10u);
    EXPECT_EQ(kvc.GetPosition(), 0);
    // The caller owns the duplicate; dk points to the same object and must not be deleted as well.
    delete dup;
}

TEST(KVCFile, HeaderAndRecordLengthChecks) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int openResult;
        int descendResult;  // descending "ImageFrm" after a good open
        uint64_t length;
    };
    std::vector<uint8_t> toEnd, exact32, tooLong, nested, good;
    AppendRecord(toEnd, "ImageFrm", KVC_LENGTH_TO_END, std::vector<uint8_t>(5, 1));
    // The low 32 bits of this length are zero, so a reader that cut it to 32 bits would take it
    // for a valid empty record.
    AppendRecord(exact32, "ImageFrm", uint64_t(1) << 32, std::vector<uint8_t>(5, 1));
    AppendRecord(tooLong, "ImageFrm", 1000, std::vector<uint8_t>(5, 1));
    // This record takes 16 + 3 = 19 bytes, so the next one starts at an odd offset and is found
    // only if no alignment is assumed.
    AppendRecord(good, "Other   ", 3, {1, 2, 3});
    AppendRecord(good, "ImageFrm", 2, {4, 5});
    // A skipped record whose forged length reaches far beyond the file.
    std::vector<uint8_t> forgedSkip;
    // Adding the 16-byte header gives exactly 2^32, which would wrap to 0 in 32-bit arithmetic and
    // make the search step back onto this same record.
    AppendRecord(forgedSkip, "Other   ", 0xFFFFFFF0u, {});
    AppendRecord(forgedSkip, "ImageFrm", 2, {4, 5});
    std::vector<uint8_t> shortHeader = FileWith({});
    // Cuts the file inside its 64-byte header, so Open cannot read all of it.
    shortHeader.resize(40);
    Case cases[] = {
        {"to end of file", FileWith(toEnd), 0, 0, 5},
        {"length 2^32 refused", FileWith(exact32), 0, 1, 0},
        {"longer than the file", FileWith(tooLong), 0, 1, 0},
        {"forged skip length", FileWith(forgedSkip), 0, 1, 0},
        {"second record found", FileWith(good), 0, 0, 2},
        {"reserved word 1", FileWith(good, 1), 1, 1, 0},
        {"short header", shortHeader, 1, 1, 0},
    };
    for (const Case& c : cases) {
        EMemoryFile mem;
        mem.Open(c.bytes.data(), c.bytes.size());
        KVCFile kvc;
        EXPECT_EQ(kvc.Open(&mem, nullptr), c.openResult) << c.name;
        // After a failed Open there is nothing to descend into, so descendResult and length go
        // unused in those cases.
        if (c.openResult) continue;
        EXPECT_EQ(kvc.DescendRecord("ImageFrm"), c.descendResult) << c.name;
        if (!c.descendResult) {
            EXPECT_EQ(kvc.GetLength(), c.length) << c.name;
        }
        EXPECT_EQ(mem.GetLength(), c.bytes.size()) << c.name;  // the view never grows
    }
}

TEST(KVCFile, EveryWriteFailureIsReported) {
    KVCFileHeader h = Header();
    // Budgets that run out in the file header, the record header, the data and the header
    // rewrites of Ascend and Close.
    for (uint64_t budget : {0u, 63u, 64u + 15, 64u + 16 + 3}) {
        FailingFile f(budget);
        KVCFile kvc;
        ResultCode open = kvc.Open(&f, &h);
        if (budget < 64) {
            EXPECT_EQ(open, 1) << budget;
            continue;
        }
        ASSERT_EQ(open, 0);
        ResultCode descend = kvc.DescendRecord("Header  ");
        if (budget < 80) {
            EXPECT_EQ(descend, 1) << budget;
            EXPECT_EQ(kvc.Close(), 1) << budget;  // the root header cannot be written back
            continue;
        }
        // A short write returns the count that got through, 83 - 80 = 3, not an error code.
        EXPECT_EQ(kvc.Write("0123456789", 10), 3u);
        EXPECT_EQ(kvc.AscendRecord(), 1);
        EXPECT_EQ(kvc.Close(), 1);
    }
}

TEST(KVCFile, AContainerDestroyedWithRecordsOpenFinishesThemOrLetsWhatItsFileThrowsGo) {
    KVCFileHeader h = Header();
    for (bool throwing : {false, true}) {
        SCOPED_TRACE(throwing ? "the file throws" : "the file writes");
        // Declared outside the inner block so that it outlives the container and its bytes can be
        // examined afterwards.
        ThrowingFile f;
        {
            KVCFile kvc;
            ASSERT_EQ(kvc.Open(&f, &h), 0);
            ASSERT_EQ(kvc.DescendRecord("Header  "), 0);
            ASSERT_EQ(kvc.DescendRecord("FileHdr "), 0);
            ASSERT_EQ(kvc.Write("0123", 4), 4u);
            // Switched on only after the setup has succeeded, so the first calls to throw are
            // those made while kvc is destroyed. An exception escaping a destructor would normally
            // end the program, so reaching the checks below shows that it was caught.
            f.throwing = throwing;
        }
        f.throwing = false;
        // The lengths written back as the records are left, or the zeros they started with.
        const std::vector<uint8_t> bytes = Bytes(f);
        ASSERT_EQ(bytes.size(), 64u + 16 + 16 + 4);
        // From the inside out the lengths are 4, then 16 + 4 = 20, then 16 + 20 = 36, stored at
        // offsets 88, 72 and 56.
        EXPECT_EQ(ReadLE64(&bytes[56]), throwing ? 0u : 36u);
        EXPECT_EQ(ReadLE64(&bytes[72]), throwing ? 0u : 20u);
        EXPECT_EQ(ReadLE64(&bytes[88]), throwing ? 0u : 4u);
    }
}
