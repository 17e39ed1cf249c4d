/*
 * Turns motion vectors into predicted pixel lines and measures how far two blocks differ. Vectors
 * stored as differences are first restored in place, then BuildPredictionEntries resolves each one
 * into reference pointers, half flags and edge data. PredictBandLine walks one line of a band
 * through those entries and calls one kernel per reference used. The kernels check no bounds
 * themselves: they rely on the down and edgeRight values worked out from the entry. No state is
 * kept between calls.
 */
#include "codec/motion.h"

#include <cstdlib>
#include <cstring>

#include "stdlib/processor.h"

namespace {

// Rounds a half up, as _mm_avg_epu8 does in the SSE2 kernels, so both forms agree: 10 and 13 give
// 24 >> 1 = 12.
uint8_t Up(uint32_t a, uint32_t b) { return uint8_t((a + b + 1) >> 1); }

// The reference line with the half-pixel step of `half` applied, into line (64 bytes).
void Sample(uint8_t* line, const uint8_t* ref, ptrdiff_t down, bool edgeRight, uint32_t half) {
    // Byte i + 4 is the same channel one pixel to the right. Bytes 60 to 63 belong to the 16th
    // pixel; with edgeRight it is averaged with itself, which leaves it unchanged and avoids
    // reading past the reference.
    auto horizontal = [edgeRight](uint8_t* out, const uint8_t* p) {
        for (int i = 0; i < 64; ++i) {
            const uint8_t right = (i >= 60 && edgeRight) ? p[i] : p[i + 4];
            out[i] = Up(p[i], right);
        }
    };
    switch (half & 3) {
        case 0:
            std::memcpy(line, ref, 64);
            break;
        case 1:
            horizontal(line, ref);
            break;
        case 2:
            // A down of 0 averages the line with itself, so the last line of a reference comes out
            // unchanged.
            for (int i = 0; i < 64; ++i) line[i] = Up(ref[i], ref[i + down]);
            break;
        // Rounds twice, which one four-way average would not match: with 0, 1 above 0, 0 the
        // horizontal averages are 1 and 0 and the result is 1, while (0 + 1 + 0 + 0 + 2) >> 2 is
        // 0.
        default: {
            uint8_t below[64];
            horizontal(line, ref);
            horizontal(below, ref + down);
            for (int i = 0; i < 64; ++i) line[i] = Up(line[i], below[i]);
            break;
        }
    }
}

template <uint32_t Half>
void FirstPlain(uint8_t* destination, const uint8_t* reference, ptrdiff_t down, bool edgeRight) {
    Sample(destination, reference, down, edgeRight, Half);
}

template <uint32_t Half>
void SecondPlain(uint8_t* destination, const uint8_t* reference, ptrdiff_t down, bool edgeRight) {
    // The second sample needs its own buffer because destination still holds the first prediction
    // it is averaged with.
    uint8_t line[64];
    Sample(line, reference, down, edgeRight, Half);
    for (int i = 0; i < 64; ++i) destination[i] = Up(destination[i], line[i]);
}

}  // namespace

// The position is the half flags, plus 4 for the averaging kernels; PredictBandLine indexes by
// this, so the order must match MotionKernelsSse.
const MotionKernelTable MotionKernelsPlain = {FirstPlain<0>,  FirstPlain<1>,  FirstPlain<2>,  FirstPlain<3>,
                                              SecondPlain<0>, SecondPlain<1>, SecondPlain<2>, SecondPlain<3>};

const MotionLineKernel* GetMotionKernelTable(uint32_t features) {
    return (features & (PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE)) ? MotionKernelsSse : MotionKernelsPlain;
}

// The largest sum, 16 * 16 * 4 * 255 = 261120, fits easily in 32 bits.
uint32_t BlockSad16Plain(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB, bool withAlpha) {
    const int bytes = withAlpha ? 4 : 3;
    uint32_t sum = 0;
    for (int y = 0; y < 16; ++y, a += strideA, b += strideB)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < bytes; ++c) sum += uint32_t(std::abs(int(a[x * 4 + c]) - int(b[x * 4 + c])));
    return sum;
}

BlockSadFunction GetBlockSad16(uint32_t features) {
    return (features & (PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE)) ? BlockSad16Sse : BlockSad16Plain;
}

void UndoVectorDifferences(uint8_t* vectors, int32_t columns, int32_t rows) {
    const size_t rowBytes = size_t(columns) * 4;
    // Runs downward so that the row above is already restored when it is added.
    for (int32_t r = 1; r < rows; ++r) {
        uint8_t* row = vectors + size_t(r) * rowBytes;
        const uint8_t* above = row - rowBytes;
        for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(row[i] + above[i]);
    }
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* row = vectors + size_t(r) * rowBytes;
        for (size_t i = 4; i < rowBytes; ++i) row[i] = uint8_t(row[i] + row[i - 4]);
    }
}

// Works in place, so each pass runs backward and subtracts a neighbour that still has its old
// value. Bytes 250 and 4 side by side store 4 - 250 = 10 modulo 256, and undoing gives 10 + 250 =
// 4 again.
void ApplyVectorDifferences(uint8_t* vectors, int32_t columns, int32_t rows) {
    const size_t rowBytes = size_t(columns) * 4;
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* row = vectors + size_t(r) * rowBytes;
        for (size_t i = rowBytes; i-- > 4;) row[i] = uint8_t(row[i] - row[i - 4]);
    }
    for (int32_t r = rows; r-- > 1;) {
        uint8_t* row = vectors + size_t(r) * rowBytes;
        const uint8_t* above = row - rowBytes;
        for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(row[i] - above[i]);
    }
}

namespace {

// The block of one vector in one reference: the displaced place when the 16 x 16 block lies
// inside the reference, else the co-located one.
void Place(const MotionReference* ref, int32_t x, int32_t y, int8_t vx, int8_t vy, const uint8_t** pixel,
           uint8_t* edgeRight, int32_t* lines) {
    // The shift rounds down, so the half flag always adds toward the right or bottom: -3 becomes
    // -2 with the flag set, which is -1.5 pixels.
    int32_t px = x + (vx >> 1), py = y + (vy >> 1);
    if (px < 0 || py < 0 || px + 16 > ref->width || py + 16 > ref->height) {
        px = x;
        py = y;
    }
    // A macroblock of a destination larger than the reference has nothing to predict from.
    if (px >= ref->width || py >= ref->height) return;
    *pixel = ref->pixels + ptrdiff_t(py) * ref->stride + ptrdiff_t(px) * ref->pixelSize;
    *edgeRight = px + 16 >= ref->width;
    *lines = ref->height - py;
}

}  // namespace

void BuildPredictionEntries(const int8_t* types, const uint8_t* vectors, int32_t columns, int32_t rows,
                            const MotionReference* previous, const MotionReference* next, PredictionEntry* entries) {
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            const size_t m = size_t(r) * size_t(columns) + size_t(c);
            const int8_t* v = reinterpret_cast<const int8_t*>(vectors + m * 4);
            PredictionEntry& e = entries[m];
            // Clearing the entry matters: Place may return without writing, and a null pointer is
            // how PredictBandLine knows that a reference is unused.
            e = PredictionEntry{};
            const int8_t type = types[m];
            // The low bit is 1 for odd negative components too, matching the rounding down in
            // Place.
            e.previousHalf = uint8_t((v[1] & 1) * 2 + (v[0] & 1));
            e.nextHalf = uint8_t((v[3] & 1) * 2 + (v[2] & 1));
            if ((type == 1 || type == 2) && previous)
                Place(previous, c * 16, r * 16, v[0], v[1], &e.previous, &e.previousEdgeRight, &e.previousLines);
            if ((type == -1 || type == 2) && next)
                Place(next, c * 16, r * 16, v[2], v[3], &e.next, &e.nextEdgeRight, &e.nextLines);
        }
}

namespace {

// Pixel x of a reference line as four bytes (a 24-bit reference gets a zero fourth byte).
void Fetch(uint8_t* out, const uint8_t* p, uint32_t pixelSize) {
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
    out[3] = pixelSize == 4 ? p[3] : 0;
}

}  // namespace

void PredictBandLine(uint8_t* out, const PredictionEntry* entries, int32_t width, int32_t line,
                     const MotionReference* previous, const MotionReference* next, const MotionLineKernel* kernels,
                     bool fast) {
    for (int32_t x0 = 0, m = 0; x0 < width; x0 += 16, ++m) {
        const PredictionEntry& e = entries[m];
        uint8_t* d = out + size_t(x0) * 4;
        // A width of 40 gives counts of 16, 16 and 8.
        const int32_t count = width - x0 < 16 ? width - x0 : 16;
        const uint8_t* p = e.previous ? e.previous + ptrdiff_t(line) * previous->stride : nullptr;
        const uint8_t* n = e.next ? e.next + ptrdiff_t(line) * next->stride : nullptr;
        if (!p && !n) {
            std::memset(d, 0, size_t(count) * 4);
            continue;
        }
        // Kernels write 64 bytes whatever the width, so a partial macroblock must not reach them
        // or they would write past the line.
        if (kernels && count == 16) {
            uint32_t hp = fast ? 0 : e.previousHalf, hn = fast ? 0 : e.nextHalf;
            if (p) {
                ptrdiff_t down = line + 1 < e.previousLines ? previous->stride : 0;
                kernels[hp](d, p, down, e.previousEdgeRight != 0);
            }
            if (n) {
                ptrdiff_t down = line + 1 < e.nextLines ? next->stride : 0;
                // The first kernel must have filled d before an averaging one reads it. With both
                // references and hn = 2 this is kernel 6; with next alone it is kernel 2, which
                // overwrites d.
                kernels[(p ? 4 : 0) + hn](d, n, down, e.nextEdgeRight != 0);
            }
            continue;
        }
        // Whole pixels: a partial macroblock, or the reduced form.
        for (int32_t i = 0; i < count; ++i) {
            uint8_t a[4], b[4];
            if (p) Fetch(a, p + size_t(i) * previous->pixelSize, previous->pixelSize);
            if (n) Fetch(b, n + size_t(i) * next->pixelSize, next->pixelSize);
            for (int c = 0; c < 4; ++c) {
                // The two roundings differ: 3 and 5 give 1 + 2 = 3 with kernels present, but 8 >>
                // 1 = 4 in the reduced form.
                if (p && n)
                    d[i * 4 + c] = kernels ? uint8_t((a[c] >> 1) + (b[c] >> 1)) : uint8_t((a[c] + b[c]) >> 1);
                else
                    d[i * 4 + c] = p ? a[c] : b[c];
            }
        }
    }
}
