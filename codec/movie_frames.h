#pragma once
// The smoothing filter of movie frames: the lossy decoder's post-filter over the macroblocks a
// frame did not predict. It has a plain and an SSE2 form with the same results (rounded-up
// averages on every processor).
#include <cstdint>

#include "codec/image_info.h"
#include "stdlib/result_code.h"

// Smooths destination from source (null: the destination itself; the two may be the same image):
// every line is filtered horizontally (first and last pixel unchanged, pixel x = avg(x,
// avg(x - 1, x + 1)) per byte), every interior line vertically as avg(line, avg(above, below)) of
// the horizontally filtered lines. With a selection (one byte per 16 x 16 macroblock in row
// order, (width + 15) / 16 per row) only runs of macroblocks whose byte is 0 are filtered, each
// run as a rectangle of its own. A destination that is not 32-bit, or narrower or lower than 2
// pixels, only receives a copy of the source. blockSize (16) is not read. 0, or 1 when the source
// does not match the destination.
ResultCode SmoothFrame(ImageInfo* destination, const ImageInfo* source, const uint8_t* selection, int32_t blockSize);

// The line filters of one form: a horizontal pass over count 32-bit pixels (count >= 1) and the
// vertical average of three filtered lines of bytes bytes.
struct SmoothKernels {
    void (*horizontal)(uint8_t* out, const uint8_t* line, int32_t count);
    void (*vertical)(uint8_t* out, const uint8_t* above, const uint8_t* at, const uint8_t* below, int32_t bytes);
};
extern const SmoothKernels SmoothKernelsPlain;
extern const SmoothKernels SmoothKernelsSse;
const SmoothKernels& GetSmoothKernels(uint32_t features);
