/*
 * Converts the fixed-size headers between structs and little-endian bytes, and opens a container
 * file by walking its records in order. Open first reads the container, then the "Header  " record
 * through ReadHeaderRecords, then enters "Stream  " and moves up to the first image frame,
 * stopping at the stage the open type asks for. What was found is kept in the members, and
 * readFlags records which of them the current file filled. The sequence table is the one heap
 * block owned here, and FreeSequence releases it.
 */
#include "codec/veq_file.h"

#include <cstring>
#include <new>
#include <tuple>
#include <vector>

#include "codec/codec_heap.h"
#include "codec/word_record.h"
#include "stdlib/byte_order.h"
#include "stdlib/heap.h"

namespace {

// Each header's fields in their stored order.
template <class Header>
auto FileHeaderFields(Header& h) {
    // The order of this list is the file format: five 32-bit fields make the 20 bytes of kSize.
    // Being a template, it serves the const Serialize and the mutable Parse alike.
    return std::tie(h.version, h.dataFlags, h.keyFrameInterval, h.frameCount, h.totalTime);
}

template <class Header>
auto SoundInfoFields(Header& h) {
    return std::tie(h.version, h.transformation, h.architecture, h.channels, h.samplesPerSecond, h.blocksetCount,
                    h.subbandDegree, h.sampleCount, h.lappedDegree, h.bitsPerSample);
}

}  // namespace

void VEQFileHeader::Serialize(uint8_t out[kSize]) const { StoreWordRecord(out, FileHeaderFields(*this)); }

void VEQFileHeader::Parse(const uint8_t in[kSize]) { LoadWordRecord(in, FileHeaderFields(*this)); }

void SoundInfoHeader::Serialize(uint8_t out[kSize]) const { StoreWordRecord(out, SoundInfoFields(*this)); }

void SoundInfoHeader::Parse(const uint8_t in[kSize]) { LoadWordRecord(in, SoundInfoFields(*this)); }

// Written by hand because word records accept 32-bit fields only: two single bytes, a 16-bit word
// at offset 2 and a 32-bit word at offset 4.
void SoundBlockHeader::Serialize(uint8_t out[kSize]) const {
    out[0] = version;
    out[1] = flags;
    WriteLE16(out + 2, zero);
    WriteLE32(out + 4, sampleCount);
}

void SoundBlockHeader::Parse(const uint8_t in[kSize]) {
    version = in[0];
    flags = in[1];
    zero = ReadLE16(in + 2);
    sampleCount = ReadLE32(in + 4);
}

EWideString DecodeVEQText(const uint8_t* data, size_t length) {
    if (length >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        size_t count = (length - 2) / 2;
        std::vector<char16_t> units(count);
        for (size_t i = 0; i < count; ++i) units[i] = char16_t(ReadLE16(data + 2 + 2 * i));
        // An empty vector's data() may be null, so text holding nothing but the mark takes the
        // default string.
        return count ? EWideString(units.data(), int(count)) : EWideString();
    }
    std::string bytes(reinterpret_cast<const char*>(data), length);
    return EWideString(bytes.c_str(), int(length));
}

VEQFile::~VEQFile() { FreeSequence(); }

// Resets pointer and count together, so a repeated call does nothing and GetSequenceTable never
// pairs a count with a freed table.
void VEQFile::FreeSequence() {
    if (sequence) vraHeapFree(nullptr, sequence, 0);
    sequence = nullptr;
    sequenceCount = 0;
}

// The table stays owned by this object and is valid until the next Open or destruction; without
// one the result is null and the count 0.
const FrameSequenceEntry* VEQFile::GetSequenceTable(uint32_t* count) const {
    if (count) *count = sequenceCount;
    return sequence;
}

void VEQFile::ReadText(EWideString& text) {
    // The record's length is already bounded by the bytes the file holds; reading in
    // pieces keeps the text to what really arrives.
    std::vector<uint8_t> data;
    uint8_t piece[4096];
    size_t n;
    while ((n = Read(piece, sizeof piece)) > 0) data.insert(data.end(), piece, piece + n);
    text = DecodeVEQText(data.data(), data.size());
}

ResultCode VEQFile::ReadHeaderRecords() {
    if (DescendRecord("Header  ") != 0) return 1;
    if (DescendRecord("FileHdr ") != 0) return 1;
    // One buffer serves three kinds of header, so it must hold the largest, including the 40 bytes
    // of SoundInfoHeader.
    uint8_t raw[IMAGE_INFO_HEADER_SIZE];
    if (Read(raw, VEQFileHeader::kSize) != VEQFileHeader::kSize)
        return ResultText("VEQ ファイルヘッダを読み込めませんでした。");
    fileHeader.Parse(raw);
    AscendRecord();
    readFlags |= VEQ_READ_FILE_HEADER;
    if (fileHeader.version > VEQ_FILE_VERSION) return ResultText("VEQ ファイルバージョンが不正です。");

    while (DescendRecord(nullptr) == 0) {
        const char* id = GetCurrentRecord()->header.id;
        if (!std::memcmp(id, "PrevwInf", 8) || !std::memcmp(id, "ImageInf", 8)) {
            bool preview = id[0] == 'P';
            if (Read(raw, IMAGE_INFO_HEADER_SIZE) == IMAGE_INFO_HEADER_SIZE) {
                (preview ? previewInfo : imageInfo) = ReadImageInfoHeader(raw);
                readFlags |= preview ? VEQ_READ_PREVIEW_INFO : VEQ_READ_IMAGE_INFO;
            }
        } else if (!std::memcmp(id, "SoundInf", 8)) {
            if (Read(raw, SoundInfoHeader::kSize) == SoundInfoHeader::kSize) {
                soundInfo.Parse(raw);
                readFlags |= VEQ_READ_SOUND_INFO;
            }
        } else if (!std::memcmp(id, "Sequence", 8)) {
            FreeSequence();
            // A partial last entry is dropped: 20 bytes give 2 entries. The limit below keeps the
            // table size within 32 bits, as 0x1FFFFFFF * 8 is 0xFFFFFFF8.
            uint64_t count = GetLength() / 8;
            if (count > 0 && count <= 0x1FFFFFFF) {
                std::vector<uint8_t> table(size_t(count) * 8);
                size_t got = Read(table.data(), table.size());
                // A table that reads short is dropped whole, leaving sequence null and its flag
                // unset.
                if (got == table.size()) {
                    // A table the heap could hold but has no memory for is not a missing one.
                    sequence = static_cast<FrameSequenceEntry*>(CodecAllocateOrThrow(table.size()));
                    if (sequence) {
                        for (uint64_t i = 0; i < count; ++i) {
                            sequence[i].frameIndex = ReadLE32(&table[i * 8]);
                            sequence[i].repeatCount = ReadLE32(&table[i * 8 + 4]);
                        }
                        sequenceCount = uint32_t(count);
                        readFlags |= VEQ_READ_SEQUENCE;
                    }
                }
            }
        } else if (!std::memcmp(id, "cpyright", 8)) {
            // Set before reading, so the flag means the record exists even when its text is empty.
            readFlags |= VEQ_READ_COPYRIGHT;
            ReadText(copyright);
        } else if (!std::memcmp(id, "descript", 8)) {
            readFlags |= VEQ_READ_DESCRIPTION;
            ReadText(description);
        }
        AscendRecord();
    }
    AscendRecord();
    // A preview alone is not enough: the file must describe an image or a sound.
    if (!(readFlags & (VEQ_READ_IMAGE_INFO | VEQ_READ_SOUND_INFO)))
        return ResultText("画像情報ヘッダが見つかりませんでした。");
    return 0;
}

// Only readFlags and the sequence are reset here; other members may keep values of an earlier
// file, so test their flag before using them.
ResultCode VEQFile::Open(VRAFileObject* f, VEQFileOpenType type) {
    readFlags = 0;
    FreeSequence();
    if (KVCFile::Open(f, nullptr) != 0) return 1;
    if (type == VEQ_OPEN_CONTAINER) return 0;
    if (ResultCode r = ReadHeaderRecords()) return r;
    if (type == VEQ_OPEN_HEADER) return 0;
    if (DescendRecord("Stream  ") != 0) return 1;
    if (type == VEQ_OPEN_STREAM) return 0;
    while (DescendRecord(nullptr) == 0) {
        const char* id = GetCurrentRecord()->header.id;
        // Returns with the frame still the current record, ready for the caller to read. A stream
        // with no image frame ends in 1.
        if (!std::memcmp(id, "ImageFrm", 8)) return 0;
        if (!std::memcmp(id, "Palette ", 8)) {
            // Clearing first leaves zeros after a palette record shorter than the array.
            std::memset(palette, 0, sizeof palette);
            Read(palette, sizeof palette);
            readFlags |= VEQ_READ_PALETTE;
        }
        AscendRecord();
    }
    return 1;
}
