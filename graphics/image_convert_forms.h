#pragma once
// The processor forms behind the conversions and the alpha kernels: a scalar model of each
// form's arithmetic (the plain form and the reference its SSE2 row kernel must reproduce) and
// the row kernels themselves. Shared by the conversion, alpha and tone code and their tests.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/image_info.h"

namespace image_convert_forms {

// A depth the conversions handle (1, 4, 8, 16, 24 or 32), sides within IMAGE_MAX_SIDE, no
// negative side, a pixel area within IMAGE_MAX_BYTES and pixels when there is anything to read.
bool UsableImage(const ImageInfo& info);
// Bytes one pixel takes at 16 bits and more (2, 3 or 4).
inline size_t PixelBytes(const ImageInfo& info) { return info.bitsPerPixel / 8; }

// Pixels of 24 and 32 bits at any byte address; a 24-bit pixel reads with a zero fourth byte.
inline uint32_t LoadPixel(const uint8_t* p, size_t bytes) {
    if (bytes == 3) return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Store24(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}
inline void StorePixel(uint8_t* p, size_t bytes, uint32_t v) {
    if (bytes == 4)
        Store32(p, v);
    else
        Store24(p, v);
}
// Byte i of a pixel.
inline uint32_t Byte(uint32_t v, int i) { return (v >> (8 * i)) & 0xFF; }

// One pixel each; the fourth byte is kept.
uint32_t RgbToYCbCrPlain(uint32_t pixel);
uint32_t RgbToYCbCrMmx(uint32_t pixel);
uint32_t YCbCrToRgbPlain(uint32_t pixel);
uint32_t YCbCrToRgbMmx(uint32_t pixel);
uint32_t RgbToHlsPlain(uint32_t pixel);
uint32_t HlsToRgbPlain(uint32_t pixel);

// Rows of 32-bit pixels; destination and source may be the same row.
using PixelRowKernel = void (*)(uint32_t* destination, const uint32_t* source, size_t count);
void RgbToYCbCrRowMmx(uint32_t* destination, const uint32_t* source, size_t count);
void YCbCrToRgbRowMmx(uint32_t* destination, const uint32_t* source, size_t count);

// The doubled rows of EnlargeImage2x at 32 bits: a row with the byte-wise rounded-up average
// inserted between neighbours (the last pixel doubled), and the average of two such rows.
void EnlargeRow32Plain(uint32_t* destination, const uint32_t* source, size_t count);
void EnlargeRow32Sse(uint32_t* destination, const uint32_t* source, size_t count);
void AverageRow32Plain(uint32_t* destination, const uint32_t* a, const uint32_t* b, size_t count);
void AverageRow32Sse(uint32_t* destination, const uint32_t* a, const uint32_t* b, size_t count);

// Gray level of blue, green, red bytes, as colour-to-gray conversion computes it.
inline uint8_t GrayLevel(uint32_t b, uint32_t g, uint32_t r) {
    return uint8_t(((3 * r + 2 * g + b) * 10922 + 0x8000) >> 16);
}
void GrayFromColourRowPlain(uint8_t* destination, const uint8_t* source, size_t count, size_t step);
void GrayFromColour32RowSse(uint8_t* destination, const uint8_t* source, size_t count);

}  // namespace image_convert_forms
