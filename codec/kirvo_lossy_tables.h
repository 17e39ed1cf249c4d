#pragma once
// What the lossy image decoder and encoder share: the coefficient scan order, the block layout
// of a macroblock, the dequantisation step rule and the fixed-point colour conversion.
#include <cstdint>

#include "codec/codec_heap.h"
#include "codec/image_info.h"
#include "codec/image_info_header.h"

// Lossy frames: the frame code and the bits of the frame flags byte.
constexpr uint32_t KIRVO_LOSSY_FRAME_CODE = 0x28;
constexpr uint32_t KIRVO_LOSSY_FLAG_MOTION = 0x01;  // motion data follows the parameters
constexpr uint32_t KIRVO_LOSSY_FLAG_TWO_REFERENCES = 0x02;
constexpr uint32_t KIRVO_LOSSY_FLAG_FILTER_LATER = 0x04;  // the caller filters: the decoder does not
constexpr uint32_t KIRVO_LOSSY_FLAG_FILTER = 0x08;        // the decoder smooths the intra macroblocks

// Decoding flags of the lossy mode.
constexpr uint32_t KIRVO_DECODE_FAST = 0x100;  // 4x4 lowest frequencies, no smoothing or filter
constexpr uint32_t KIRVO_DECODE_FULL = 0x200;  // cancels KIRVO_DECODE_FAST
constexpr uint32_t KIRVO_DECODE_NO_FILTER = 0x400;
constexpr uint32_t KIRVO_DECODE_FILTER_REQUEST = 0x800;  // the caller filters: the decoder does not

// Encoding flags of the lossy mode: the source is the half residual of a difference frame.
constexpr uint32_t KIRVO_ENCODE_DIFFERENCE = 0x02;

// Coefficient i of the stream lies at row-major position KirvoZigZag[i] of the 8x8 block (the
// scan that runs along the anti-diagonals, starting to the right).
constexpr uint8_t KirvoZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                     12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                     35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                     58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Blocks of one macroblock: four luma blocks (upper left, upper right, lower left, lower right),
// then the chroma blocks (four per channel, or one per channel with 4:1:1 sampling), then four
// alpha blocks. 0 for a set-up without lossy coding (one channel, unknown sampling).
inline uint32_t KirvoBlocksPerMacroblock(uint32_t channels, uint32_t sampling) {
    if (channels != 3 && channels != 4) return 0;
    if (sampling == KIRVO_SAMPLING_444) return channels * 4;
    if (sampling == KIRVO_SAMPLING_411) return channels == 3 ? 6 : 10;
    return 0;
}

// Checks the geometry of a lossy set-up (sides within the image caps, 8x8 blocks, a sampling
// the channel count can use) and gives its channel and per-macroblock block counts; 1 when refused.
uint32_t KirvoCheckLossyGeometry(const ImageInfoHeader& header, uint32_t& channels, uint32_t& perMacroblock,
                                 int64_t& width, int64_t& height);

// The layout of one block of a macroblock: its channel (0 luma, 1 and 2 chroma, 3 alpha), its
// place in the channel's 2x2 group (row, column; 0, 0 for a 4:1:1 chroma block), whether it is
// the first of a group of four (the base of the others' DC), and its quantisation class (1 for
// chroma).
struct KirvoBlockPlace {
    uint8_t channel;
    uint8_t row;
    uint8_t column;
    uint8_t grouped;  // one of a group of four
    uint8_t chroma;
};

inline KirvoBlockPlace KirvoBlockLayout(uint32_t block, bool subsampled) {
    KirvoBlockPlace p{};
    uint32_t q;
    if (block < 4) {
        p.channel = 0;
        q = block;
    } else if (subsampled && block < 6) {
        p.channel = uint8_t(block - 3);
        p.chroma = 1;
        return p;
    } else {
        uint32_t first = subsampled ? 6 : 4;
        uint32_t n = block - first;
        p.channel = subsampled ? 3 : uint8_t(1 + n / 4);
        q = n % 4;
    }
    p.row = uint8_t(q >> 1);
    p.column = uint8_t(q & 1);
    p.grouped = 1;
    p.chroma = (p.channel == 1 || p.channel == 2) ? 1 : 0;
    return p;
}

// Dequantisation steps of one table from its macroblock parameter p and the table bytes: the
// exponent s = (p >> 1) + 3 scales q + 1 by 2^s, and an odd p adds half of it. s is clamped to
// -31..31 and the arithmetic is 32-bit unsigned, so no parameter byte makes a shift undefined;
// the step keeps the low 16 bits.
inline void KirvoDequantisationSteps(int8_t p, const uint8_t* table, uint16_t* steps) {
    int32_t s = (int32_t(p) >> 1) + 3;
    if (s > 31) s = 31;
    if (s < -31) s = -31;
    const bool odd = (p & 1) != 0;
    for (int i = 0; i < 64; ++i) {
        uint32_t v = uint32_t(table[i]) + 1;
        uint32_t w;
        if (s >= 0) {
            w = v << s;
            if (odd) w += w / 2;
        } else {
            w = (v + (odd ? v / 2 : 0)) >> -s;
        }
        steps[i] = uint16_t(w);
    }
}

inline int32_t KirvoClamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Luma and chroma to blue, green, red in fixed point: key frames with unsigned luma, clamped to
// 0..255; difference frames with signed luma, clamped to -128..127.
inline void KirvoYuvToRgb(int32_t y, int32_t u, int32_t v, bool difference, int32_t* bgr) {
    const int32_t lo = difference ? -128 : 0, hi = difference ? 127 : 255;
    bgr[0] = KirvoClamp(y + ((7 * u) >> 2), lo, hi);
    bgr[1] = KirvoClamp(y - ((3 * u + 6 * v) >> 3), lo, hi);
    bgr[2] = KirvoClamp(y + ((3 * v) >> 1), lo, hi);
}
