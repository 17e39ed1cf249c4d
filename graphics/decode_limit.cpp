#include "graphics/decode_limit.h"

#include <atomic>

namespace {
std::atomic<int64_t> decodeLimit{IMAGE_DEFAULT_DECODE_LIMIT};
}

int64_t GetImageDecodeLimit() { return decodeLimit.load(std::memory_order_relaxed); }

void SetImageDecodeLimit(int64_t bytes) {
    decodeLimit.store(bytes > 0 ? bytes : IMAGE_DEFAULT_DECODE_LIMIT, std::memory_order_relaxed);
}

bool WithinImageDecodeLimit(int64_t width, int64_t height, uint32_t bitsPerPixel) {
    if (width < 0) width = -width;
    if (height < 0) height = -height;
    const int64_t bits = bitsPerPixel == 24 ? 32 : bitsPerPixel;
    // Sides are at most 32 bits each, so the product of side, side and bits fits in 128 bits;
    // a side beyond 2^31 is beyond any limit anyway.
    if (width > INT32_MAX || height > INT32_MAX) return false;
    const __int128 bytes = (__int128(width) * height * bits + 7) / 8;
    return bytes <= GetImageDecodeLimit();
}

ResultCode ImageTooLargeMessage() { return ResultText("画像が大きすぎます。"); }
