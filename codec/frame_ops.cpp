/*
 * Copies, averages, compares and smooths frames of 24- or 32-bit pixels. The frame functions check
 * their images first and return an error value before a pixel is written, then walk the rows
 * through ImageRow. Smoothing cuts the frame into rectangles and keeps three horizontally smoothed
 * lines of each in rotating buffers, from which the vertical filter writes the result. Nothing is
 * kept between calls; the line buffers live for one SmoothFrame call.
 */
#include "codec/frame_ops.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "stdlib/processor.h"

namespace {

bool FrameDepth(const ImageInfo* f) { return f && (f->bitsPerPixel == 24 || f->bitsPerPixel == 32); }

// Reads through both pointers, so FrameDepth, which rejects null, has to be tested before it.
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
    // Pair would refuse a source without pixels, which is legal here. Negative sizes must be
    // rejected before the width becomes a size_t, where -1 would turn into an enormous row length.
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
            // memmove, unlike memcpy, allows the two rows to overlap or be the same.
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
        // The sum is formed as int, so 255 + 254 gives 509 and then 254 without wrapping. Each
        // byte is read before it is written, so the destination may also be one of the inputs.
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
        // Wraps on purpose of the modulo rule: 10 - 20 is stored as 246, and adding 20 modulo 256
        // gives 10 again.
        for (size_t i = 0; i < rowBytes; ++i) d[i] = uint8_t(d[i] - s[i]);
    }
    return 0;
}

int32_t MakeHalfDifference(ImageInfo* destination, const ImageInfo* source) {
    // Full differences lie in -255..255, so a real result is at most 510 and 512 cannot be
    // mistaken for one.
    if (!SameDepthPair(destination, source)) return 512;
    size_t pixelSize = destination->bitsPerPixel / 8;
    size_t measured = (pixelSize == 4 && (destination->format & IMAGE_FLAG_ALPHA)) ? 4 : 3;
    // Not reset at the start of a row: the first pixel is compared with 0, and the first pixel of
    // a later row with the last one of the row before.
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
                // The shift rounds down, so -3 becomes -2, stored as 254. The range -255..255
                // halves to -128..127, which just fits a signed byte. A fourth byte that is not
                // measured is halved all the same.
                d[c] = uint8_t(int8_t(diff >> 1));
            }
        }
    }
    return largest;
}

ResultCode AddHalfDifference(ImageInfo* destination, const ImageInfo* source) {
    // Pair needs two images, so without a source the destination's own conditions are tested one
    // by one.
    if (source ? !SameDepthPair(destination, source)
               : !FrameDepth(destination) || !destination->pixels || destination->width < 0 || destination->height < 0)
        return 1;
    size_t rowBytes = size_t(destination->width) * (destination->bitsPerPixel / 8);
    for (int32_t y = 0; y < destination->height; ++y) {
        uint8_t* d = ImageRow(*destination, y);
        const uint8_t* s = source ? ImageRow(*source, y) : nullptr;
        // A residual of 128 leaves the source byte as it is; 138 over a source of 100 gives 120.
        // The int result can run from -256 to 509, hence the clamp.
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
        // Tested once per row, which the 64-bit sum allows: a single row may pass the 32-bit limit
        // without overflowing.
        if (sum >= 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return int32_t(sum);
}

namespace {

// Rounds up exactly as _mm_avg_epu8 does, which keeps the plain and SIMD filters equal: 10 and 13
// give 12.
inline uint8_t Up(uint8_t a, uint8_t b) { return uint8_t((a + b + 1) >> 1); }

}  // namespace

// Offsets of 4 bytes reach the same channel of the neighbouring pixels: left 10, own 20, right 13
// give 12 for the neighbours, then 16. Width must be at least 1, or last wraps around. The two
// lines must not overlap, since the left neighbour would be read already smoothed.
void SmoothLinePlain(uint8_t* out, const uint8_t* in, int32_t width) {
    const size_t last = size_t(width - 1) * 4;
    std::memcpy(out, in, 4);
    for (size_t i = 4; i < last; ++i) out[i] = Up(in[i], Up(in[i - 4], in[i + 4]));
    std::memcpy(out + last, in + last, 4);
}

void SmoothLineSimd(uint8_t* out, const uint8_t* in, int32_t width) {
    const size_t last = size_t(width - 1) * 4;
    std::memcpy(out, in, 4);
    size_t i = 4;
    // The load of right neighbours ends at i + 20, so this bound keeps it within the row, whose
    // end is last + 4.
    for (; i + 16 <= last; i += 16) {
        __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - 4));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 4));
        // The neighbours are averaged first, as in the plain form; rounded averages taken in
        // another order can differ.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_avg_epu8(c, _mm_avg_epu8(l, r)));
    }
    for (; i < last; ++i) out[i] = Up(in[i], Up(in[i - 4], in[i + 4]));
    std::memcpy(out + last, in + last, 4);
}

void SmoothVerticalPlain(uint8_t* out, const uint8_t* above, const uint8_t* line, const uint8_t* below, int32_t width) {
    for (size_t i = 0; i < size_t(width) * 4; ++i) out[i] = Up(line[i], Up(above[i], below[i]));
}

void SmoothVerticalSimd(uint8_t* out, const uint8_t* above, const uint8_t* line, const uint8_t* below, int32_t width) {
    const size_t n = size_t(width) * 4;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_avg_epu8(b, _mm_avg_epu8(a, c)));
    }
    // Finishes widths that are not a multiple of 4 pixels: 6 pixels are 24 bytes, one vector and 8
    // single bytes.
    for (; i < n; ++i) out[i] = Up(line[i], Up(above[i], below[i]));
}

namespace {

// One rectangle (x, y, w, h) of source into destination. Source lines are read one ahead of the
// line written, so the two may be the same image.
void SmoothRectangle(ImageInfo* d, const ImageInfo* s, int32_t x, int32_t y, int32_t w, int32_t h,
                     std::vector<uint8_t>& lines) {
    const bool simd = (EnabledProcessorType & PROCESSOR_TYPE_MMX) != 0;
    SmoothLineFunction smooth = simd ? SmoothLineSimd : SmoothLinePlain;
    SmoothVerticalFunction vertical = simd ? SmoothVerticalSimd : SmoothVerticalPlain;
    const size_t pitch = (size_t(w) * 4 + 15) & ~size_t(15);
    if (lines.size() < pitch * 3) lines.resize(pitch * 3);
    // Taken after the resize, which may move the storage.
    uint8_t* buffer[3] = {lines.data(), lines.data() + pitch, lines.data() + 2 * pitch};
    auto at = [&](const ImageInfo* image, int32_t row) { return ImageRow(*image, y + row) + size_t(x) * 4; };
    auto filter = [&](uint8_t* out, int32_t row) {
        // A rectangle can be one pixel wide, as the last column of a 33-pixel frame is; it has no
        // neighbours to the side and is only smoothed vertically.
        if (w >= 2)
            smooth(out, at(s, row), w);
        else
            std::memcpy(out, at(s, row), size_t(w) * 4);
    };
    filter(buffer[0], 0);
    if (h >= 2) filter(buffer[1], 1);
    std::memcpy(at(d, 0), buffer[0], size_t(w) * 4);
    for (int32_t row = 1; row < h - 1; ++row) {
        uint8_t* above = buffer[(row - 1) % 3];
        uint8_t* line = buffer[row % 3];
        uint8_t* below = buffer[(row + 1) % 3];
        // Must come before the vertical filter, which needs this line. It replaces the oldest one:
        // at row 4, row 5 goes into buffer 2, where row 2 was, while rows 3 and 4 stay in buffers
        // 0 and 1.
        filter(below, row + 1);
        vertical(at(d, row), above, line, below, w);
    }
    // The last line has nothing below it, so like the first it gets only the horizontal smoothing.
    if (h >= 2) std::memcpy(at(d, h - 1), buffer[(h - 1) % 3], size_t(w) * 4);
}

}  // namespace

ResultCode SmoothFrame(ImageInfo* destination, const ImageInfo* source, const uint8_t* selection, uint32_t) {
    if (!destination || !destination->pixels) return 1;
    if (destination->bitsPerPixel != 32 || destination->width < 2 || destination->height < 2)
        return source ? CopyFrame(destination, source) : 0;
    const ImageInfo* s = source ? source : destination;
    if (!SameDepthPair(destination, s)) return 1;
    std::vector<uint8_t> lines;
    const int32_t width = destination->width, height = destination->height;
    if (!selection) {
        SmoothRectangle(destination, s, 0, 0, width, height, lines);
        return 0;
    }
    // Rounded up so that partial macroblocks count: a width of 40 gives 3 columns. The selection
    // must hold columns * rows bytes.
    const int32_t columns = (width + 15) / 16, rows = (height + 15) / 16;
    // Runs are not joined across macroblock rows, so the top and bottom line of each band get no
    // vertical smoothing. A selection of all zeros therefore differs from a null one once there
    // are several bands.
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* flags = selection + size_t(r) * size_t(columns);
        const int32_t y = r * 16, h = height - y < 16 ? height - y : 16;
        for (int32_t c = 0; c < columns;) {
            if (flags[c]) {
                ++c;
                continue;
            }
            int32_t end = c;
            while (end < columns && !flags[end]) ++end;
            // Clipped at the right edge: for width 60 and flags 0 0 1 0, the runs are x = 0, w =
            // 32 and x = 48, w = 12.
            const int32_t x = c * 16, w = (end * 16 < width ? end * 16 : width) - x;
            SmoothRectangle(destination, s, x, y, w, h, lines);
            c = end;
        }
    }
    return 0;
}
