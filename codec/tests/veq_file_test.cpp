/*
 * Builds VEQ files in memory, opens them with VEQFile and checks the decoded fields, the read
 * flags and the result codes. The small helpers serialize record payloads, BuildVEQ nests them in
 * a KVC container, and the tests hand the rewound memory file to Open. Decoded wide strings pass
 * through Utf8 so that they can be compared with plain literals. The flags are compared exactly,
 * also after a failed open, which shows how far reading got.
 */
#include "codec/veq_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "stdlib/memory_file.h"

namespace {

using Record = std::pair<const char*, std::vector<uint8_t>>;

// A VEQ file with the given records in "Header  " and, when stream is not empty, "Stream  ".
void BuildVEQ(EMemoryFile& mem, const std::vector<Record>& header, const std::vector<Record>& stream) {
    mem.Create(0);
    KVCFileHeader h;
    KVCFile::SetFileHeader(&h, KVC_FILE_ID_VEQ, nullptr);
    KVCFile kvc;
    ASSERT_EQ(kvc.Open(&mem, &h), 0);
    // A failed ASSERT here returns from the lambda only. BuildVEQ then goes on, and so does the
    // test that called it, with the failure recorded.
    auto put = [&](const char* parent, const std::vector<Record>& records) {
        // Each descend is paired with one ascend, so the records end up as siblings inside the
        // parent. An empty list still writes the parent itself, as "container only" does with
        // "Header  ".
        ASSERT_EQ(kvc.DescendRecord(parent), 0);
        for (const Record& r : records) {
            ASSERT_EQ(kvc.DescendRecord(r.first), 0);
            ASSERT_EQ(kvc.Write(r.second.data(), r.second.size()), r.second.size());
            ASSERT_EQ(kvc.AscendRecord(), 0);
        }
        ASSERT_EQ(kvc.AscendRecord(), 0);
    };
    put("Header  ", header);
    // The "no stream" case depends on the record being absent, not merely empty.
    if (!stream.empty()) put("Stream  ", stream);
    ASSERT_EQ(kvc.Close(), 0);
    // Writing moved the position, so rewind before the file is handed to a reader.
    mem.Seek(0, SEEK_FROM_BEGIN);
}

// The version is a parameter so that a case can build a header that Open rejects, such as
// 0x00020101.
std::vector<uint8_t> FileHdr(uint32_t version = VEQ_FILE_VERSION) {
    VEQFileHeader fh{version, VEQ_DATA_IMAGES, 1, 3, 500};
    std::vector<uint8_t> out(VEQFileHeader::kSize);
    fh.Serialize(out.data());
    return out;
}

// ArchitectureCode and height are negative to show that the sign survives writing and reading
// back.
std::vector<uint8_t> ImageInf() {
    ImageInfoHeader ih{};
    ih.version = 0x00020200;
    ih.TransformationCode = IMAGE_TRANSFORM_LOSSLESS;
    ih.ArchitectureCode = -16;
    ih.width = 33;
    ih.height = -9;
    ih.bitsPerPixel = 24;
    std::vector<uint8_t> out(IMAGE_INFO_HEADER_SIZE);
    WriteImageInfoHeader(ih, out.data());
    return out;
}

// No test reads these values back; "sound file" checks only that the record was accepted.
std::vector<uint8_t> SoundInf() {
    SoundInfoHeader sh{SOUND_INFO_VERSION, SOUND_TRANSFORM_LOSSLESS, -4, 2, 44100, 1, 10, 1000, 1, 16};
    std::vector<uint8_t> out(SoundInfoHeader::kSize);
    sh.Serialize(out.data());
    return out;
}

// Goes from UTF-16 through CP932 to UTF-8, so expected texts must stay within characters that
// CP932 can represent.
std::string Utf8(const EWideString& s) {
    std::string cp = platform::Utf16ToCp932(std::u16string_view(s.GetText(), s.GetLength())), out;
    platform::Cp932ToUtf8(cp, out);
    return out;
}

}  // namespace

TEST(VEQFile, TextRecords) {
    // Leading bytes FF FE select little-endian UTF-16; other input is read as CP932. In the
    // Japanese row the second byte, 0x5C, is also the ASCII backslash, so it must be consumed as
    // part of a pair.
    struct Case {
        std::vector<uint8_t> bytes;
        std::string text;
    } cases[] = {
        {{0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}, "AB"},
        {{0xFF, 0xFE, 0x41, 0x00, 0x42}, "A"},  // an odd last byte is ignored
        {{0x41, 0x42}, "AB"},
        {{0xFF}, "・"},  // one byte: 8-bit text, and 0xFF is no CP932 character
        {{0x95, 0x5C, 0x8E, 0xA6}, "表示"},
        {{}, ""},
    };
    // For the empty row data() may be null, with a size of 0.
    for (const Case& c : cases) EXPECT_EQ(Utf8(DecodeVEQText(c.bytes.data(), c.bytes.size())), c.text);
}

TEST(VEQFile, OpensHeaderRecordsAndImageStream) {
    std::vector<uint8_t> palette(600, 0x11);  // shorter than 1024: the rest stays zero
    // Entries take 8 bytes, the frame index at offset 0 and the repeat count at 4. 20 bytes
    // therefore give 20 / 8 = 2 entries, and the last 4 bytes are dropped.
    std::vector<uint8_t> sequence(20, 0);
    sequence[0] = 2;
    sequence[4] = 5;
    sequence[8] = 1;
    EMemoryFile mem;
    // The unrecognized records surround the known ones to show that they neither stop the scan nor
    // set a flag. "SoundStm" likewise has to be passed over to reach the palette and the first
    // image.
    BuildVEQ(mem,
             {{"Ignored ", {1, 2}},
              {"FileHdr ", FileHdr()},
              {"ImageInf", ImageInf()},
              {"Sequence", sequence},
              {"cpyright", {'(', 'c', ')'}},
              {"descript", {0xFF, 0xFE, '#', 0, 'x', 0}},
              {"Unknown ", {9}}},
             {{"SoundStm", {1}}, {"Palette ", palette}, {"ImageFrm", {0xAB, 0xCD}}, {"DiffeFrm", {1}}});
    VEQFile veq;
    ASSERT_EQ(veq.Open(&mem, VEQ_OPEN_IMAGE), 0);
    EXPECT_EQ(veq.readFlags, VEQ_READ_FILE_HEADER | VEQ_READ_IMAGE_INFO | VEQ_READ_SEQUENCE | VEQ_READ_COPYRIGHT |
                                 VEQ_READ_DESCRIPTION | VEQ_READ_PALETTE);
    EXPECT_EQ(veq.fileHeader.frameCount, 3u);
    EXPECT_EQ(veq.fileHeader.totalTime, 500u);
    EXPECT_EQ(veq.imageInfo.width, 33);
    EXPECT_EQ(veq.imageInfo.height, -9);
    EXPECT_EQ(veq.imageInfo.ArchitectureCode, -16);
    uint32_t count = 0;
    const FrameSequenceEntry* table = veq.GetSequenceTable(&count);
    // Must be an ASSERT, because the lines below index two entries.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(table[0].frameIndex, 2u);
    EXPECT_EQ(table[0].repeatCount, 5u);
    EXPECT_EQ(table[1].frameIndex, 1u);
    EXPECT_EQ(Utf8(veq.copyright), "(c)");
    EXPECT_EQ(Utf8(veq.description), "#x");
    EXPECT_EQ(veq.palette[599], 0x11);
    EXPECT_EQ(veq.palette[600], 0);
    EXPECT_EQ(veq.palette[1023], 0);
    // Inside the first "ImageFrm", at its first byte.
    EXPECT_EQ(veq.GetPosition(), 0);
    // The length is that of the current record, not of the whole file.
    EXPECT_EQ(veq.GetLength(), 2u);
    uint8_t b[2];
    EXPECT_EQ(veq.Read(b, 2), 2u);
    EXPECT_EQ(b[0], 0xAB);
    EXPECT_STREQ(veq.GetClassName(), "VEQFile");
    EXPECT_EQ(veq.IsKindOf("KVCFile"), 1);
}

TEST(VEQFile, OpenDepthsAndFailures) {
    struct Case {
        const char* name;
        std::vector<Record> header;
        std::vector<Record> stream;
        VEQFileOpenType type;
        const char* message;  // null: the result is the number below
        // Ignored when message is set; those rows just hold 0.
        ResultCode result;
        // Checked for failures too: "newer version" is rejected but still has its file header
        // flag, while "short FileHdr" has none.
        uint32_t flags;
    } cases[] = {
        {"sound file",
         {{"FileHdr ", FileHdr()}, {"SoundInf", SoundInf()}},
         {},
         VEQ_OPEN_HEADER,
         nullptr,
         0,
         VEQ_READ_FILE_HEADER | VEQ_READ_SOUND_INFO},
        {"only FileHdr",
         {{"FileHdr ", FileHdr()}},
         {},
         VEQ_OPEN_HEADER,
         "画像情報ヘッダが見つかりませんでした。",
         0,
         VEQ_READ_FILE_HEADER},
        {"short ImageInf",
         {{"FileHdr ", FileHdr()}, {"ImageInf", std::vector<uint8_t>(67)}},
         {},
         VEQ_OPEN_HEADER,
         "画像情報ヘッダが見つかりませんでした。",
         0,
         VEQ_READ_FILE_HEADER},
        {"short FileHdr",
         {{"FileHdr ", std::vector<uint8_t>(19)}},
         {},
         VEQ_OPEN_HEADER,
         "VEQ ファイルヘッダを読み込めませんでした。",
         0,
         0},
        {"newer version",
         {{"FileHdr ", FileHdr(0x00020101)}},
         {},
         VEQ_OPEN_HEADER,
         "VEQ ファイルバージョンが不正です。",
         0,
         VEQ_READ_FILE_HEADER},
        {"no FileHdr", {{"ImageInf", ImageInf()}}, {}, VEQ_OPEN_HEADER, nullptr, 1, 0},
        {"container only", {}, {}, VEQ_OPEN_CONTAINER, nullptr, 0, 0},
        {"no stream",
         {{"FileHdr ", FileHdr()}, {"ImageInf", ImageInf()}},
         {},
         VEQ_OPEN_STREAM,
         nullptr,
         1,
         VEQ_READ_FILE_HEADER | VEQ_READ_IMAGE_INFO},
        {"no ImageFrm",
         {{"FileHdr ", FileHdr()}, {"ImageInf", ImageInf()}},
         {{"SoundStm", {1}}},
         VEQ_OPEN_IMAGE,
         nullptr,
         1,
         VEQ_READ_FILE_HEADER | VEQ_READ_IMAGE_INFO},
        {"sequence of 7 bytes",
         {{"FileHdr ", FileHdr()}, {"ImageInf", ImageInf()}, {"Sequence", {1, 2, 3, 4, 5, 6, 7}}},
         {},
         VEQ_OPEN_HEADER,
         nullptr,
         0,
         VEQ_READ_FILE_HEADER | VEQ_READ_IMAGE_INFO},
    };
    // The 7-byte sequence is shorter than one entry, yet the open succeeds and only the sequence
    // flag stays clear.
    for (const Case& c : cases) {
        // Declared before veq, so it is destroyed after the VEQFile opened on it.
        EMemoryFile mem;
        BuildVEQ(mem, c.header, c.stream);
        VEQFile veq;
        ResultCode r = veq.Open(&mem, c.type);
        if (c.message) {
            EXPECT_EQ(r, ResultText(c.message)) << c.name;
        } else {
            EXPECT_EQ(r, c.result) << c.name;
        }
        EXPECT_EQ(veq.readFlags, c.flags) << c.name;
    }
}
