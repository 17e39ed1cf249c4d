#pragma once
// Pixel conversions between the formats an ImageInfo describes: palette, gray and RGB555 images
// to true colour and back, true colour to gray, RGB to and from YCbCr and HLS, and the 2x
// enlargement. The forms of each kernel are chosen from EnabledProcessorType at every call.
#include <cstdint>

#include "codec/image_info.h"
#include "stdlib/result_code.h"

// Converts src into dst of the same width and height. 0 converted; 1 when the sizes differ,
// the pair of formats or depths is not handled, or a palette source has no palette (dst is
// then left unchanged). reserved is 0.
ResultCode ConvertImageFormat(ImageInfo* dst, const ImageInfo* src, uintptr_t reserved = 0);

// One pixel in four bytes (byte 0, 1, 2 and a fourth byte that is kept).
// RGB (blue, green, red) to (Y, Cb, Cr) and back.
uint32_t RgbToYCbCr(uint32_t pixel);
uint32_t YCbCrToRgb(uint32_t pixel);
// RGB (blue, green, red) to (lightness, saturation, hue) and back.
uint32_t RgbToHls(uint32_t pixel);
uint32_t HlsToRgb(uint32_t pixel);

// Doubles src into dst, which must be twice as wide and high with the same depth (8, 16, 24 or
// 32 bits). 0, or 3 for any other destination.
ResultCode EnlargeImage2x(ImageInfo* dst, const ImageInfo* src);
