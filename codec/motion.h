#pragma once
// Motion compensation of lossy difference frames: the row-prediction kernels that predict one
// 16-pixel line of a macroblock of 32-bit pixels from a reference at whole or half pixels, the
// prediction entries built from the macroblock types and vectors of a frame, the prediction of
// one line of a band, and the block measure of the encoder's motion search.
//
// Every kernel has a plain form and an SSE2 form with the same results; both use rounded-up
// averages, (a + b + 1) / 2 per byte, on every processor, so a stream predicts the same pixels
// everywhere. A half-pixel read that would leave the reference (the pixel right of the last
// column, the line below the last line) takes the edge pixel itself.
#include <cstddef>
#include <cstdint>

// Predicts 16 pixels (64 bytes) into destination from reference. down is the byte offset of the
// line below (0 when reference is the reference's last line); edgeRight says that the pixel
// right of the 16th is not in the reference.
using MotionLineKernel = void (*)(uint8_t* destination, const uint8_t* reference, ptrdiff_t down, bool edgeRight);

// Eight kernels: entries 0-3 predict from a first reference with half flags 0 (whole pixels),
// 1 (horizontal half), 2 (vertical half), 3 (diagonal: the average of the horizontal averages of
// two lines); entries 4-7 do the same from a second reference and average the result, rounded
// up, with the prediction already in the destination.
using MotionKernelTable = MotionLineKernel[8];
extern const MotionKernelTable MotionKernelsPlain;
extern const MotionKernelTable MotionKernelsSse;
// The form for a processor-feature word: SSE2 with PROCESSOR_TYPE_MMX or PROCESSOR_TYPE_SSE.
const MotionLineKernel* GetMotionKernelTable(uint32_t features);

// Sum of absolute differences of a 16 x 16 block of 32-bit pixels: blue, green and red, and the
// fourth byte too when withAlpha.
using BlockSadFunction = uint32_t (*)(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB,
                                      bool withAlpha);
uint32_t BlockSad16Plain(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB, bool withAlpha);
uint32_t BlockSad16Sse(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB, bool withAlpha);
BlockSadFunction GetBlockSad16(uint32_t features);

// A reference image as the motion compensation reads it.
struct MotionReference {
    const uint8_t* pixels;  // row 0 of the reference as the frame is decoded (top first)
    ptrdiff_t stride;
    int32_t width;
    int32_t height;
    uint32_t pixelSize;  // 3 or 4
};

// Where one macroblock is predicted from: the top-left pixel of its block in each reference
// (null: that reference is not used), the half-pixel flags of each vector (bit 0 horizontal,
// bit 1 vertical), the lines of the reference from the block's top line down, and whether the
// block's right edge is the reference's.
struct PredictionEntry {
    const uint8_t* previous;
    const uint8_t* next;
    uint8_t previousHalf;
    uint8_t nextHalf;
    uint8_t previousEdgeRight;
    uint8_t nextEdgeRight;
    int32_t previousLines;
    int32_t nextLines;
};

// Undoes the differential coding of the vectors (four bytes per macroblock): rows first, each
// byte adds the one above; then every vector adds the one to its left, all modulo 256.
void UndoVectorDifferences(uint8_t* vectors, int32_t columns, int32_t rows);
// The encoder's side: every vector minus its left neighbour (right to left), then every row minus
// the row above (bottom to top).
void ApplyVectorDifferences(uint8_t* vectors, int32_t columns, int32_t rows);

// Fills one entry per macroblock (columns x rows, row order) from the types (1 previous, -1 next,
// 2 both, other none) and the decoded vectors (previous x, y, next x, y in half pixels). A block
// that would not lie wholly inside its reference is taken from the co-located place.
void BuildPredictionEntries(const int8_t* types, const uint8_t* vectors, int32_t columns, int32_t rows,
                            const MotionReference* previous, const MotionReference* next, PredictionEntry* entries);

// Predicts line `line` (0-15) of a band of `width` pixels into out (4 bytes a pixel) from the
// band's entries (one per macroblock). kernels null: the reduced form for references or
// destinations that are not 32-bit: whole pixels only, both references averaged rounded down.
// Whole macroblocks use the kernels (half flags ignored when fast); a last partial macroblock is
// predicted at whole pixels, both references as (a >> 1) + (b >> 1). No reference: zero.
void PredictBandLine(uint8_t* out, const PredictionEntry* entries, int32_t width, int32_t line,
                     const MotionReference* previous, const MotionReference* next, const MotionLineKernel* kernels,
                     bool fast);
