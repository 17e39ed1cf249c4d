#include "codec/idct.h"

#include "stdlib/processor.h"

const int16_t InverseDctMatrix[8][8] = {
    {16385, 16069, 15137, 13623, 11585, 9103, 6271, 3197},
    {16385, 13623, 6271, -3196, -11585, -16069, -15137, -9102},
    {16385, 9103, -6270, -16069, -11585, 3197, 15137, 13623},
    {16385, 3197, -15137, -9102, 11585, 13623, -6270, -16069},
    {16385, -3196, -15137, 9103, 11585, -13623, -6270, 16069},
    {16385, -9102, -6270, 16069, -11585, -3196, 15137, -13623},
    {16385, -13623, 6271, 3197, -11585, 16069, -15137, 9103},
    {16385, -16069, 15137, -13623, 11585, -9102, 6271, -3196},
};

namespace {

// Frequencies from 4 up take no part: the same as zero coefficients there.
void KeepLowFrequencies(int16_t* block) {
    for (int r = 0; r < 8; ++r)
        for (int j = (r < 4 ? 4 : 0); j < 8; ++j) block[r * 8 + j] = 0;
}

int16_t Saturate16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// 32-bit products and sums wrap as the processor's do; the shift is arithmetic.
int32_t Mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
int32_t Add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t Sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

void Pass(const int16_t* in, int16_t* out, int shift) {
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
            uint32_t sum = 0;
            for (int j = 0; j < 8; ++j) sum += uint32_t(int32_t(InverseDctMatrix[k][j]) * in[r * 8 + j]);
            out[k * 8 + r] = Saturate16(int32_t(sum) >> shift);
        }
}

// The odd rotations of one line of eight values at stride step: (5, 7), (3, 5), (1, 3) undone.
// pre scales the 3 and 1 inputs (16 in the vertical pass, 1 in the horizontal one); the shifts
// keep the vertical pass's extra precision.
void Rotations(int16_t* v, int step, int32_t pre, int s7, int s5, int s3, int st, int st2) {
    int32_t b1 = v[1 * step], b3 = v[3 * step], b5 = v[5 * step], b7 = v[7 * step];
    int32_t t = Add(Mul(b5, LOT_K5), Mul(b7, LOT_K4)) >> st;
    v[7 * step] = int16_t(Sub(Mul(b7, LOT_K5), Mul(b5, LOT_K4)) >> s7);
    int32_t a = Mul(b3, pre);
    int32_t t2 = Add(Mul(a, LOT_K3), Mul(t, LOT_K2)) >> st2;
    v[5 * step] = int16_t(Sub(Mul(t, LOT_K3), Mul(a, LOT_K2)) >> s5);
    a = Mul(b1, pre);
    v[1 * step] = int16_t(Add(Mul(a, LOT_K1), Mul(t2, LOT_K0)) >> s3);
    v[3 * step] = int16_t(Sub(Mul(t2, LOT_K1), Mul(a, LOT_K0)) >> s3);
}

}  // namespace

void InverseDct8x8Plain(int16_t* block, int shift1, int shift2) {
    int16_t t[64];
    Pass(block, t, shift1);
    Pass(t, block, shift2);
}

InverseDct8x8Function GetInverseDct8x8(uint32_t features) {
    return (features & (PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE)) ? InverseDct8x8Sse : InverseDct8x8Plain;
}

void InverseDct8x8(InverseDct8x8Function form, int16_t* block, bool fast) {
    if (fast) KeepLowFrequencies(block);
    form(block, 14, 16);
}

void InverseLot(InverseDct8x8Function form, int16_t* block, int16_t* left, int16_t* upper, bool fast) {
    // Vertical: the rotations of the odd rows (kept four times larger), then the butterflies that
    // join each row pair with the block above through the upper context.
    for (int c = 0; c < 8; ++c) Rotations(block + c, 8, 16, 13, 17, 17, 11, 15);
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 8; ++c) {
            int32_t e = Mul(block[(2 * i) * 8 + c], 4), o = block[(2 * i + 1) * 8 + c];
            int32_t d = Sub(e, o), u = upper[(2 * i) * 8 + c];
            upper[(2 * i) * 8 + c] = int16_t(Add(e, o));
            upper[(2 * i + 1) * 8 + c] = int16_t(d);
            block[(2 * i) * 8 + c] = int16_t(Add(u, d));
            block[(2 * i + 1) * 8 + c] = int16_t(Sub(u, d));
        }
    // Horizontal: the same on the odd columns, then the butterflies with the left context.
    for (int r = 0; r < 8; ++r) Rotations(block + r * 8, 1, 1, 15, 15, 15, 15, 15);
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 4; ++j) {
            int32_t e = block[r * 8 + 2 * j], o = block[r * 8 + 2 * j + 1];
            int32_t d = Sub(e, o), u = left[8 * r + 2 * j];
            left[8 * r + 2 * j] = int16_t(Add(e, o));
            left[8 * r + 2 * j + 1] = int16_t(d);
            block[r * 8 + 2 * j] = int16_t(Add(u, d) >> 1);
            block[r * 8 + 2 * j + 1] = int16_t(Sub(u, d) >> 1);
        }
    if (fast) KeepLowFrequencies(block);
    form(block, 16, 17);
}
