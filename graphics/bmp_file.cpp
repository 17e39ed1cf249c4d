/*
 * Reads the BMP headers field by field from little-endian bytes at fixed offsets, so struct
 * padding and machine byte order do not matter; the caller must supply 14 bytes for the first and
 * 40 for the second.
 */
#include "graphics/bmp_file.h"

#include "stdlib/byte_order.h"

void ParseBitmapFileHeader(const uint8_t* b, BitmapFileHeader& h) {
    h.type = ReadLE16(b);
    h.fileSize = ReadLE32(b + 2);
    h.reserved1 = ReadLE16(b + 6);
    h.reserved2 = ReadLE16(b + 8);
    h.bitOffset = ReadLE32(b + 10);
}

void ParseBitmapInfoHeader(const uint8_t* b, BitmapInfoHeader& h) {
    h.headerSize = ReadLE32(b);
    h.width = int32_t(ReadLE32(b + 4));
    // The cast keeps the sign: stored bytes FF FF FF FF become -1, a one-row image stored top row
    // first.
    h.height = int32_t(ReadLE32(b + 8));
    h.planes = ReadLE16(b + 12);
    h.bitCount = ReadLE16(b + 14);
    h.compression = ReadLE32(b + 16);
    h.imageSize = ReadLE32(b + 20);
    h.xPixelsPerMeter = int32_t(ReadLE32(b + 24));
    h.yPixelsPerMeter = int32_t(ReadLE32(b + 28));
    h.colorsUsed = ReadLE32(b + 32);
    h.colorsImportant = ReadLE32(b + 36);
}
