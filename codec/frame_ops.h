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
