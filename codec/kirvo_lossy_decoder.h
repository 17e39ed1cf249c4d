#pragma once
// State of the lossy half of KIRVODecoder: the buffers of one frame of 16 x 16 macroblocks, the
// lapped-transform contexts, the band being assembled and the motion data of difference frames.
#include <cstddef>
#include <cstdint>

#include "codec/idct.h"
#include "codec/kirvo_lossy_kernels.h"
#include "codec/motion.h"

struct KirvoLossyDecoderState {
    uint32_t blocksPerMacroblock = 0;
    bool subsampled = false;  // 4:1:1: one block per chroma channel
    // Macroblocks covering the image, and the grid of the current frame's transform (one more
    // column and row with the lapped transform).
    int32_t imageColumns = 0;
    int32_t imageRows = 0;
    int32_t gridColumns = 0;
    int32_t gridRows = 0;
    bool lapped = false;

    uint8_t tables[128] = {};  // table 0 (luma, alpha), table 1 (chroma), zig-zag order
    uint16_t steps[128] = {};
    int8_t* parameters = nullptr;    // two per macroblock of the larger grid
    int8_t* coefficients = nullptr;  // interleaved by block, macroblocks in row order
    int16_t* blocks = nullptr;       // sixteen blocks of 64
    uint32_t acBlocks = 0;           // bit b: block b has a nonzero coefficient beside its DC
    uint8_t* macroblockBytes = nullptr;
    uint8_t* band = nullptr;          // per image macroblock column: 16 x 16 planes of Y, U, V, A
    int16_t* upperContext = nullptr;  // per grid column: channels x 2 blocks
    int16_t* leftContext = nullptr;   // channels x 2 blocks

    // Motion data over the destination's macroblocks.
    size_t motionCapacity = 0;
    int8_t* types = nullptr;
    uint8_t* vectors = nullptr;
    PredictionEntry* entries = nullptr;
    int32_t motionColumns = 0;
    uint8_t* predictedLine = nullptr;  // image width x 4 bytes

    // The band being stored.
    int32_t bandLines = 0;
    int32_t bandRow = 0;  // in image macroblock rows
    MotionReference previous{};
    MotionReference next{};
    bool hasNext = false;
    const MotionLineKernel* kernels = nullptr;  // null: the reduced prediction
    bool fast = false;
    InverseDct8x8Function idct = nullptr;
    ClampBlockFunction clamp = nullptr;
};
