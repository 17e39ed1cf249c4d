#pragma once
// The most pixel bytes one picture read from outside may take: a decoded image, or one frame of
// an animation or movie. A file that claims more is refused before anything is allocated for
// it, so that a few bytes claiming a huge picture cost neither the memory nor the time.
#include <cstdint>

#include "stdlib/result_code.h"

constexpr int64_t IMAGE_DEFAULT_DECODE_LIMIT = int64_t(256) << 20;

int64_t GetImageDecodeLimit();
// A limit of 0 or less restores the default.
void SetImageDecodeLimit(int64_t bytes);
// Whether a picture of this geometry (24 bits are held as 32) stays within the limit.
bool WithinImageDecodeLimit(int64_t width, int64_t height, uint32_t bitsPerPixel);
// "画像が大きすぎます。"
ResultCode ImageTooLargeMessage();
