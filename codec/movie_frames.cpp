/*
 * SmoothFrame checks the two images, turns a source that is not 32-bit into a 32-bit copy, and
 * hands rectangles to SmoothRectangle: the whole frame without a selection, otherwise one for each
 * run of zero bytes in a row of macroblocks. SmoothRectangle drives the two line filters of a
 * SmoothKernels through a ring of three horizontally filtered lines, a buffer that SmoothFrame
 * allocates once and shares between the rectangles. Macroblocks outside the runs are copied last,
 * and only when source and destination are different images.
 */
#include "codec/movie_frames.h"

#include <cstring>
#include <vector>

#include "codec/frame_ops.h"
#include "stdlib/processor.h"

namespace {

// Rounds halves up like _mm_avg_epu8: Up(1, 2) is 4 >> 1 = 2. The 32-bit parameters keep 255 + 255
// + 1 from wrapping.
uint8_t Up(uint32_t a, uint32_t b) { return uint8_t((a + b + 1) >> 1); }

void HorizontalPlain(uint8_t* out, const uint8_t* line, int32_t count) {
    std::memcpy(out, line, 4);
    if (count < 2) return;
    // Neighbours of the same channel lie 4 bytes apart and are averaged first: 10, 20, 40 gives
    // Up(20, Up(10, 40)) = Up(20, 25) = 23.
    for (int32_t i = 4; i < (count - 1) * 4; ++i) out[i] = Up(line[i], Up(line[i - 4], line[i + 4]));
    std::memcpy(out + (count - 1) * 4, line + (count - 1) * 4, 4);
}

void VerticalPlain(uint8_t* out, const uint8_t* above, const uint8_t* at, const uint8_t* below, int32_t bytes) {
    for (int32_t i = 0; i < bytes; ++i) out[i] = Up(at[i], Up(above[i], below[i]));
}

// Filters the rectangle of width x height pixels at column x0 and line y0 of both images.
void SmoothRectangle(const SmoothKernels& k, ImageInfo* d, const ImageInfo* s, int32_t x0, int32_t y0,
                     int32_t width, int32_t height, uint8_t* lines) {
    const int32_t bytes = width * 4;
    const size_t pitch = (size_t(bytes) + 15) & ~size_t(15);
    // Filtered line y lives in slot y % 3, so reading line y + 1 replaces line y - 2, which is no
    // longer needed.
    uint8_t* ring[3] = {lines, lines + pitch, lines + 2 * pitch};
    auto source = [&](int32_t y) { return ImageRow(*s, y0 + y) + size_t(x0) * 4; };
    auto target = [&](int32_t y) { return ImageRow(*d, y0 + y) + size_t(x0) * 4; };
    k.horizontal(ring[0], source(0), width);
    if (height == 1) {
        std::memcpy(target(0), ring[0], size_t(bytes));
        return;
    }
    k.horizontal(ring[1], source(1), width);
    std::memcpy(target(0), ring[0], size_t(bytes));
    for (int32_t y = 1; y + 1 < height; ++y) {
        // The line below is read before line y is written, so the source may be the destination.
        k.horizontal(ring[(y + 1) % 3], source(y + 1), width);
        k.vertical(target(y), ring[(y - 1) % 3], ring[y % 3], ring[(y + 1) % 3], bytes);
    }
    std::memcpy(target(height - 1), ring[(height - 1) % 3], size_t(bytes));
}

}  // namespace

const SmoothKernels SmoothKernelsPlain = {HorizontalPlain, VerticalPlain};

const SmoothKernels& GetSmoothKernels(uint32_t features) {
    return (features & (PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE)) ? SmoothKernelsSse : SmoothKernelsPlain;
}

ResultCode SmoothFrame(ImageInfo* destination, const ImageInfo* source, const uint8_t* selection, int32_t) {
    if (!destination || !destination->pixels || destination->width < 0 || destination->height < 0) return 1;
    if (source && (source->width != destination->width || source->height != destination->height || !source->pixels))
        return 1;
    if (destination->bitsPerPixel != 32 || destination->width < 2 || destination->height < 2) {
        if (source && source != destination) return CopyFrame(destination, source);
        return 0;
    }
    const ImageInfo* from = source ? source : destination;
    // With from set to the destination, the unselected macroblocks already hold their pixels and
    // the copy at the end is skipped.
    if (from->bitsPerPixel != 32) {
        // Filter a 32-bit copy of a 24-bit source in place.
        if (CopyFrame(destination, from)) return 1;
        from = destination;
    }
    const SmoothKernels& k = GetSmoothKernels(EnabledProcessorType);
    const int32_t width = destination->width, height = destination->height;
    const size_t pitch = (size_t(width) * 4 + 15) & ~size_t(15);
    // Sized for the full width; no run is wider, so its three lines fit.
    std::vector<uint8_t> lines(pitch * 3);
    if (!selection) {
        SmoothRectangle(k, destination, from, 0, 0, width, height, lines.data());
        return 0;
    }
    const int32_t columns = (width + 15) / 16, rows = (height + 15) / 16;
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t y0 = r * 16, lineCount = height - y0 < 16 ? height - y0 : 16;
        for (int32_t c = 0; c < columns;) {
            if (selection[size_t(r) * columns + c] != 0) {
                ++c;
                continue;
            }
            int32_t end = c;
            while (end < columns && selection[size_t(r) * columns + end] == 0) ++end;
            // The last macroblock may be cut off: at width 40, a run from c = 1 to end = 3 has x0
            // = 16 and a width of 40 - 16 = 24.
            const int32_t x0 = c * 16, runWidth = (end * 16 < width ? end * 16 : width) - x0;
            SmoothRectangle(k, destination, from, x0, y0, runWidth, lineCount, lines.data());
            c = end;
        }
    }
    // The macroblocks outside the runs keep the source's pixels.
    if (from != destination)
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c) {
                if (selection[size_t(r) * columns + c] == 0) continue;
                const int32_t x0 = c * 16, w = (x0 + 16 < width ? 16 : width - x0);
                for (int32_t y = r * 16; y < height && y < r * 16 + 16; ++y)
                    std::memcpy(ImageRow(*destination, y) + size_t(x0) * 4, ImageRow(*from, y) + size_t(x0) * 4,
                                size_t(w) * 4);
            }
    return 0;
}
