#pragma once
// VEQ files: a container with a "Header  " record describing the contents (file header,
// image and sound info headers, frame sequence, copyright and description texts) and a
// "Stream  " record holding the palette, coded frames and coded sound blocks in playing
// order. VEQFile opens such a file and keeps the header records in memory.
#include <cstddef>
#include <cstdint>

#include "codec/image_info_header.h"  // ImageInfoHeader of "ImageInf" and "PrevwInf"
#include "codec/kvc_file.h"
#include "stdlib/estring.h"

constexpr uint32_t VEQ_FILE_VERSION = 0x00020100;
constexpr uint32_t VEQ_DATA_IMAGES = 0x01;
constexpr uint32_t VEQ_DATA_PALETTE = 0x10;
constexpr uint32_t VEQ_DATA_SOUND = 0x100;

struct VEQFileHeader {
    static constexpr size_t kSize = 20;
    uint32_t version;
    uint32_t dataFlags;
    uint32_t keyFrameInterval;
    uint32_t frameCount;
    uint32_t totalTime;  // milliseconds

    void Serialize(uint8_t out[kSize]) const;
    void Parse(const uint8_t in[kSize]);
};

constexpr uint32_t IMAGE_TRANSFORM_DCT = 1;
constexpr uint32_t IMAGE_TRANSFORM_LAPPED = 5;
constexpr uint32_t IMAGE_TRANSFORM_LOSSLESS = 0x03020000;

constexpr uint32_t SOUND_TRANSFORM_LAPPED = 5;
constexpr uint32_t SOUND_TRANSFORM_LAPPED_JOINT = 0x105;
constexpr uint32_t SOUND_TRANSFORM_LOSSLESS = 0x03020000;
constexpr uint32_t SOUND_INFO_VERSION = 0x00020300;

// "SoundInf", also the set-up record of the audio encoder and decoder.
struct SoundInfoHeader {
    static constexpr size_t kSize = 40;
    uint32_t version;
    uint32_t transformation;
    int32_t architecture;
    uint32_t channels;
    uint32_t samplesPerSecond;
    uint32_t blocksetCount;
    uint32_t subbandDegree;
    uint32_t sampleCount;  // per channel
    uint32_t lappedDegree;
    uint32_t bitsPerSample;

    void Serialize(uint8_t out[kSize]) const;
    void Parse(const uint8_t in[kSize]);
};

struct FrameSequenceEntry {
    uint32_t frameIndex;
    uint32_t repeatCount;
};

constexpr uint8_t SOUND_BLOCK_KEY = 0x01;

// The first 8 bytes of every "SoundStm" record.
struct SoundBlockHeader {
    static constexpr size_t kSize = 8;
    uint8_t version;
    uint8_t flags;
    uint16_t zero;
    uint32_t sampleCount;  // per channel

    void Serialize(uint8_t out[kSize]) const;
    void Parse(const uint8_t in[kSize]);
};

enum VEQFileOpenType { VEQ_OPEN_CONTAINER = 0, VEQ_OPEN_HEADER = 1, VEQ_OPEN_STREAM = 2, VEQ_OPEN_IMAGE = 3 };

// VEQFileReadFlags
constexpr uint32_t VEQ_READ_FILE_HEADER = 0x01;
constexpr uint32_t VEQ_READ_PREVIEW_INFO = 0x02;
constexpr uint32_t VEQ_READ_IMAGE_INFO = 0x04;
constexpr uint32_t VEQ_READ_SOUND_INFO = 0x08;
constexpr uint32_t VEQ_READ_COPYRIGHT = 0x10;
constexpr uint32_t VEQ_READ_DESCRIPTION = 0x20;
constexpr uint32_t VEQ_READ_PALETTE = 0x40;
constexpr uint32_t VEQ_READ_SEQUENCE = 0x80;

// A text record: UTF-16LE after the bytes FF FE (an odd last byte ignored), else CP932.
EWideString DecodeVEQText(const uint8_t* data, size_t length);

class VEQFile : public KVCFile {
    VRA_DECLARE_CLASS(VEQFile, KVCFile)

  public:
    // Images, animations and sounds cut short give what their last record still holds.
    VEQFile() { acceptCutRecords = true; }
    ~VEQFile() override;

    // Opens the file for reading as far as the open type says; 0, 1 or a message text, or
    // std::bad_alloc when the memory for the sequence table is out.
    ResultCode Open(VRAFileObject* file, VEQFileOpenType type);
    const FrameSequenceEntry* GetSequenceTable(uint32_t* count = nullptr) const;

    uint32_t readFlags = 0;
    VEQFileHeader fileHeader{};
    ImageInfoHeader previewInfo{};
    ImageInfoHeader imageInfo{};
    SoundInfoHeader soundInfo{};
    uint8_t palette[1024]{};
    EWideString copyright;
    EWideString description;
    uint32_t sequenceCount = 0;
    FrameSequenceEntry* sequence = nullptr;

  private:
    void FreeSequence();
    ResultCode ReadHeaderRecords();
    // Reads the whole current record into text (bounded by the bytes really present).
    void ReadText(EWideString& text);
};
