#pragma once
// The image descriptor that every decoder writes and every conversion, blit and fill reads.
// A plain descriptor (record size 48) views someone else's pixels; a full image buffer of the
// graphics library (record size 72) begins with one. The record sizes are tags, not sizeof.
#include <cstddef>
#include <cstdint>

// Colour kind in the low 24 bits, flags above.
using ImageFormat = uint32_t;
constexpr ImageFormat IMAGE_FORMAT_MASK = 0x00FFFFFF;
constexpr ImageFormat IMAGE_FORMAT_RGB = 1;  // colour pixels, or palette indices with IMAGE_FLAG_PALETTE
constexpr ImageFormat IMAGE_FORMAT_GRAY = 2;
constexpr ImageFormat IMAGE_FORMAT_YCBCR = 4;
constexpr ImageFormat IMAGE_FORMAT_HLS = 6;
constexpr ImageFormat IMAGE_FLAG_PALETTE = 0x01000000;  // pixels are palette indices
constexpr ImageFormat IMAGE_FLAG_KEY = 0x02000000;      // pixels equal to the key are transparent
constexpr ImageFormat IMAGE_FLAG_ALPHA = 0x04000000;    // 32-bit pixels carry premultiplied alpha

// Record-size tags.
constexpr uint32_t IMAGE_INFO_SIZE = 48;    // plain descriptor (a view)
constexpr uint32_t IMAGE_BUFFER_SIZE = 72;  // full image buffer

// Limits on the geometry of any image the libraries create or accept from outside.
constexpr int32_t IMAGE_MAX_SIDE = 32767;
constexpr int64_t IMAGE_MAX_BYTES = int64_t(1) << 30;

// 32-bit pixels are blue, green, red, alpha; 24-bit blue, green, red; 16-bit RGB555 (blue in
// bits 0-4, green 5-9, red 10-14). Palette entries are 32-bit words: blue, green, red, fourth byte.
struct ImageInfo {
    uint32_t size;  // IMAGE_INFO_SIZE or IMAGE_BUFFER_SIZE
    ImageFormat format;
    uint32_t reserved;  // 0
    uint8_t* pixels;    // row 0
    uint32_t* palette;  // or null
    uint32_t paletteCount;
    int32_t width;
    int32_t height;
    uint32_t bitsPerPixel;  // 1, 4, 8, 16, 24 or 32
    int32_t bytesPerLine;   // row y to row y + 1; negative for bottom-up rows
    int32_t imageBytes;     // size of the pixel area, signed like bytesPerLine
    uint32_t key;           // transparent value when IMAGE_FLAG_KEY is set
};

// Address of row y (no range check); the product is taken in pointer width.
inline uint8_t* ImageRow(const ImageInfo& info, int32_t y) { return info.pixels + ptrdiff_t(y) * info.bytesPerLine; }
