#pragma once
// Whole-frame operations on 24- and 32-bit images for movie difference frames: copy, average,
// difference, half difference and its inverse, and the error measure. Rows are addressed through
// the signed line stride, so an image seen upside down works unchanged.
#include <cstdint>

#include "codec/image_info.h"
#include "stdlib/result_code.h"

// Both 24 or 32 bits and of equal size, else 1. A source without pixels zeroes the destination's
// pixels; equal pixel sizes copy whole pixels; otherwise blue, green and red are copied and a
// fourth destination byte is left alone.
ResultCode CopyFrame(ImageInfo* destination, const ImageInfo* source);
// Every byte (four per pixel when all three are 32-bit, else blue, green, red) = (a + b) / 2
// rounded down. All 24 or 32 bits and of equal size, else 1.
ResultCode AverageFrames(ImageInfo* destination, const ImageInfo* a, const ImageInfo* b);
// Destination byte -= source byte modulo 256. Equal size and depth (24 or 32), else 1.
ResultCode SubtractFrame(ImageInfo* destination, const ImageInfo* source);
// Destination byte = (destination - source) >> 1 as a signed byte. Returns the largest absolute
// change between successive full differences of one channel in row order (blue, green, red, and
// alpha when the destination has IMAGE_FLAG_ALPHA), or 512 for mismatching images.
int32_t MakeHalfDifference(ImageInfo* destination, const ImageInfo* source);
// Destination = clamp(source + 2 * (residual - 128)) with the residual held in the destination;
// without a source clamp(2 * (residual - 128)). Equal size and depth (24 or 32), else 1.
ResultCode AddHalfDifference(ImageInfo* destination, const ImageInfo* source);
// Sum of the absolute differences of blue, green and red over all pixels, and of alpha when both
// images have 32-bit pixels, a has IMAGE_FLAG_ALPHA and the row length is a multiple of 8 bytes.
// 0x7FFFFFFF for mismatching images; sums beyond it saturate there.
int32_t SumOfAbsoluteDifferences(const ImageInfo* a, const ImageInfo* b);

// The post-filter of lossy frames on 32-bit images: every line is smoothed horizontally
// (pixel = avg(pixel, avg(left, right)), the first and last pixel kept), every interior line
// vertically the same way over the smoothed lines above and below; averages round up. The source
// (null: the destination itself, filtered in place) must match the destination. Without a
// selection the whole frame is one rectangle; with one (a byte per 16 x 16 macroblock in row
// order) every run of macroblocks whose byte is 0 is filtered as a rectangle of its own. Images
// that are not 32-bit, or narrower or lower than 2 pixels, are only copied from a given source.
// 0, or 1 for a source that does not match.
ResultCode SmoothFrame(ImageInfo* destination, const ImageInfo* source, const uint8_t* selection, uint32_t blockSize);

// The row filters in their plain and SIMD forms (the same results): the horizontal smoothing of
// `width` pixels from in to out, and the vertical one of three smoothed lines.
using SmoothLineFunction = void (*)(uint8_t* out, const uint8_t* in, int32_t width);
using SmoothVerticalFunction = void (*)(uint8_t* out, const uint8_t* above, const uint8_t* line, const uint8_t* below,
                                        int32_t width);
void SmoothLinePlain(uint8_t* out, const uint8_t* in, int32_t width);
void SmoothLineSimd(uint8_t* out, const uint8_t* in, int32_t width);
void SmoothVerticalPlain(uint8_t* out, const uint8_t* above, const uint8_t* line, const uint8_t* below, int32_t width);
void SmoothVerticalSimd(uint8_t* out, const uint8_t* above, const uint8_t* line, const uint8_t* below, int32_t width);
