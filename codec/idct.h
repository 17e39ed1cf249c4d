#pragma once
// Inverse transforms of the lossy image decoder: the fixed-point 8x8 inverse cosine transform
// (two passes of a product with one 16-bit matrix) and the fixed-point inverse lapped transform
// built on it. The cosine transform has a plain and an SSE2 form with the same results bit for
// bit; the decoder uses the fixed-point path on every processor, so a stream decodes to the same
// pixels everywhere.
#include <cstdint>

// The 8x8 matrix of both passes, row k (sample), column j (frequency): 16384 cos((2k + 1) j pi / 16)
// rounded, with the DC column 16385. Typed in as the stream format fixes it, never computed.
extern const int16_t InverseDctMatrix[8][8];

// Rotation constants of the inverse lapped transform (the lapped pairs scaled by 32768).
constexpr int32_t LOT_K0 = 24068;
constexpr int32_t LOT_K1 = 22236;
constexpr int32_t LOT_K2 = 29080;
constexpr int32_t LOT_K3 = 15103;
constexpr int32_t LOT_K4 = 31794;
constexpr int32_t LOT_K5 = 7931;

// One block in place, row-major (row = vertical frequency in, line out). Each pass computes
// out[k][r] = saturate16((sum_j M[k][j] * in[r][j]) >> shift), the sums wrapping as 32-bit
// integers; the first pass uses shift1, the second shift2 (14 and 16 for the cosine transform,
// 16 and 17 inside the lapped transform). fast: only the 4x4 lowest frequencies take part.
using InverseDct8x8Function = void (*)(int16_t* block, int shift1, int shift2);
void InverseDct8x8Plain(int16_t* block, int shift1, int shift2);
void InverseDct8x8Sse(int16_t* block, int shift1, int shift2);
// The form for a processor-feature word: SSE2 with PROCESSOR_TYPE_MMX or PROCESSOR_TYPE_SSE.
InverseDct8x8Function GetInverseDct8x8(uint32_t features);

// The flat value that the cosine transform (shifts 14 and 16) makes of a block whose only nonzero
// coefficient is its DC, exactly as both passes compute it.
inline int16_t InverseDct8x8Flat(int16_t dc) {
    auto saturate = [](int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
    const int16_t t = saturate((16385 * int32_t(dc)) >> 14);
    return saturate((16385 * int32_t(t)) >> 16);
}

// The cosine transform of one block with the given form; fast keeps the 4x4 lowest frequencies.
void InverseDct8x8(InverseDct8x8Function form, int16_t* block, bool fast);
// The lapped transform of one block with its left and upper context blocks (64 values each,
// updated for the next block), then the cosine transform with shifts 16 and 17.
void InverseLot(InverseDct8x8Function form, int16_t* block, int16_t* left, int16_t* upper, bool fast);
