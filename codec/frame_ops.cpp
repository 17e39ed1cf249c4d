#include "codec/frame_ops.h"

#include <cstdlib>
#include <cstring>

namespace {

bool FrameDepth(const ImageInfo* f) { return f && (f->bitsPerPixel == 24 || f->bitsPerPixel == 32); }

bool SameSize(const ImageInfo* a, const ImageInfo* b) { return a->width == b->width && a->height == b->height; }

// Both images usable as frames of one size: 24 or 32 bits, pixels present, sizes not negative.
bool Pair(const ImageInfo* a, const ImageInfo* b) {
    return FrameDepth(a) && FrameDepth(b) && SameSize(a, b) && a->width >= 0 && a->height >= 0 && a->pixels &&
           b->pixels;
}

bool SameDepthPair(const ImageInfo* a, const ImageInfo* b) { return Pair(a, b) && a->bitsPerPixel == b->bitsPerPixel; }

uint8_t Clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

ResultCode CopyFrame(ImageInfo* destination, const ImageInfo* source) {
    if (!FrameDepth(destination) || !FrameDepth(source) || !SameSize(destination, source) || destination->width < 0 ||
        destination->height < 0 || !destination->pixels)
        return 1;
    size_t dp = destination->bitsPerPixel / 8, sp = source->bitsPerPixel / 8;
    size_t width = size_t(destination->width);
    for (int32_t y = 0; y < destination->height; ++y) {
        uint8_t* d = ImageRow(*destination, y);
        if (!source->pixels) {
            // Zeroed over the destination's own pixel size, whatever the source's depth.
            std::memset(d, 0, width * dp);
            continue;
        }
        const uint8_t* s = ImageRow(*source, y);
        if (dp == sp) {
            std::memmove(d, s, width * dp);
        } else {
            for (size_t x = 0; x < width; ++x, d += dp, s += sp) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
        }
    }
    return 0;
}

ResultCode AverageFrames(ImageInfo* destination, const ImageInfo* a, const ImageInfo* b) {
    if (!Pair(destination, a) || !Pair(destination, b)) return 1;
    size_t dp = destination->bitsPerPixel / 8, ap = a->bitsPerPixel / 8, bp = b->bitsPerPixel / 8;
    size_t bytes = (dp == 4 && ap == 4 && bp == 4) ? 4 : 3;
    for (int32_t y = 0; y < destination->height; ++y) {
        uint8_t* d = ImageRow(*destination, y);
        const uint8_t* p = ImageRow(*a, y);
        const uint8_t* q = ImageRow(*b, y);
        for (int32_t x = 0; x < destination->width; ++x, d += dp, p += ap, q += bp)
            for (size_t c = 0; c < bytes; ++c) d[c] = uint8_t((p[c] + q[c]) >> 1);
    }
    return 0;
}

ResultCode SubtractFrame(ImageInfo* destination, const ImageInfo* source) {
    if (!SameDepthPair(destination, source)) return 1;
    size_t rowBytes = size_t(destination->width) * (destination->bitsPerPixel / 8);
    for (int32_t y = 0; y < destination->height; ++y) {
        uint8_t* d = ImageRow(*destination, y);
        const uint8_t* s = ImageRow(*source, y);
        for (size_t i = 0; i < rowBytes; ++i) d[i] = uint8_t(d[i] - s[i]);
    }
    return 0;
}

int32_t MakeHalfDifference(ImageInfo* destination, const ImageInfo* source) {
    if (!SameDepthPair(destination, source)) return 512;
    size_t pixelSize = destination->bitsPerPixel / 8;
    size_t measured = (pixelSize == 4 && (destination->format & IMAGE_FLAG_ALPHA)) ? 4 : 3;
    int previous[4] = {0, 0, 0, 0};
    int largest = 0;
    for (int32_t y = 0; y < destination->height; ++y) {
        uint8_t* d = ImageRow(*destination, y);
        const uint8_t* s = ImageRow(*source, y);
        for (int32_t x = 0; x < destination->width; ++x, d += pixelSize, s += pixelSize) {
            for (size_t c = 0; c < pixelSize; ++c) {
                int diff = int(d[c]) - int(s[c]);
                if (c < measured) {
                    int change = std::abs(diff - previous[c]);
                    if (change > largest) largest = change;
                    previous[c] = diff;
                }
                d[c] = uint8_t(int8_t(diff >> 1));
            }
        }
    }
    return largest;
}

ResultCode AddHalfDifference(ImageInfo* destination, const ImageInfo* source) {
    if (source ? !SameDepthPair(destination, source)
               : !FrameDepth(destination) || !destination->pixels || destination->width < 0 || destination->height < 0)
        return 1;
    size_t rowBytes = size_t(destination->width) * (destination->bitsPerPixel / 8);
    for (int32_t y = 0; y < destination->height; ++y) {
        uint8_t* d = ImageRow(*destination, y);
        const uint8_t* s = source ? ImageRow(*source, y) : nullptr;
        for (size_t i = 0; i < rowBytes; ++i) d[i] = Clamp255((s ? s[i] : 0) + 2 * (int(d[i]) - 128));
    }
    return 0;
}

int32_t SumOfAbsoluteDifferences(const ImageInfo* a, const ImageInfo* b) {
    if (!Pair(a, b)) return 0x7FFFFFFF;
    size_t ap = a->bitsPerPixel / 8, bp = b->bitsPerPixel / 8;
    // The alpha byte counts where the wide form of the measure runs: equal 32-bit pixels, rows of
    // a multiple of 8 bytes, and an alpha image.
    size_t bytes = (ap == 4 && bp == 4 && (size_t(a->width) * 4) % 8 == 0 && (a->format & IMAGE_FLAG_ALPHA)) ? 4 : 3;
    int64_t sum = 0;
    for (int32_t y = 0; y < a->height; ++y) {
        const uint8_t* p = ImageRow(*a, y);
        const uint8_t* q = ImageRow(*b, y);
        for (int32_t x = 0; x < a->width; ++x, p += ap, q += bp)
            for (size_t c = 0; c < bytes; ++c) sum += std::abs(int(p[c]) - int(q[c]));
        if (sum >= 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return int32_t(sum);
}
