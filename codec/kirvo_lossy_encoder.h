#pragma once
// State of the lossy mode of KIRVOEncoder: the sampled neighbourhood and transformed blocks of a
// macroblock, the lapped-transform contexts, the quantisation tables, the coded parameters and
// coefficients of a frame with a float copy for requantisation, and the motion data of the last
// search.
#include <cstdint>

struct KirvoLossyEncoderState {
    uint32_t blocksPerMacroblock = 0;
    bool subsampled = false;
    int32_t imageColumns = 0;
    int32_t imageRows = 0;
    int32_t gridColumns = 0;
    int32_t gridRows = 0;
    bool lapped = false;

    // The 3 x 3 neighbourhood of 8 x 8 blocks (row-major), per channel, and which blocks lay
    // outside the image.
    float neighbourhood[4][9][64] = {};
    bool empty[9] = {};
    float* leftContext = nullptr;   // channels x 2 blocks
    float* upperContext = nullptr;  // per grid column: channels x 2 blocks

    float quantisation[2][64] = {};  // 1 / step, zig-zag order
    uint8_t tables[128] = {};        // step - 1, as written
    int8_t* parameters = nullptr;    // two per macroblock
    int8_t* coefficients = nullptr;  // interleaved by block as the decoder reads them
    float* transformed = nullptr;    // per macroblock and block: 64 coefficients in zig-zag order

    // Motion data of the last search over the image's macroblocks.
    int32_t motionCount = 0;
    int8_t* types = nullptr;
    uint8_t* vectors = nullptr;
    int32_t motionMode = 0;  // 1 one reference, 2 two
    double errorSum = 0;
    double errorMax = 0;
};
