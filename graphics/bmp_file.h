#pragma once
// The two headers at the start of an uncompressed BMP file, read field by field.
#include <cstdint>

constexpr uint32_t BMP_FILE_HEADER_SIZE = 14;
constexpr uint32_t BMP_INFO_HEADER_SIZE = 40;
constexpr uint16_t BMP_FILE_TYPE = 0x4D42;  // "BM"
constexpr uint32_t BMP_COMPRESSION_NONE = 0;

struct BitmapFileHeader {
    uint16_t type;
    uint32_t fileSize;
    uint16_t reserved1;
    uint16_t reserved2;
    uint32_t bitOffset;  // from the start of the file to the first row
};

struct BitmapInfoHeader {
    uint32_t headerSize;
    int32_t width;
    int32_t height;  // negative for rows stored top row first
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t imageSize;
    int32_t xPixelsPerMeter;
    int32_t yPixelsPerMeter;
    uint32_t colorsUsed;
    uint32_t colorsImportant;
};

void ParseBitmapFileHeader(const uint8_t* bytes, BitmapFileHeader& header);
void ParseBitmapInfoHeader(const uint8_t* bytes, BitmapInfoHeader& header);

// Bytes of one stored row: bits x width rounded up to whole 32-bit words.
inline int64_t BitmapRowBytes(uint32_t bitCount, int32_t width) {
    return ((int64_t(bitCount) * width + 31) / 8) & ~int64_t(3);
}
