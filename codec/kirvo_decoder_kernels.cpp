/*
 * Undoes the per-block transformations of lossless images: sample arrangement, sums between
 * channels, and horizontal and vertical prediction. Blocks are channel-planar, each plane holding
 * the square of the block side, and all sums wrap modulo 256. The Get functions pick a plain or a
 * SIMD kernel by processor features, and both give the same bytes. The prediction kernels read a
 * carry left by the neighbouring block and replace it with their own edge, so calls must follow
 * block order. Arrangements go through ArrangeSamplesSimd where it takes the shape and through
 * position tables otherwise.
 */
#include "codec/kirvo_decoder_kernels.h"

#include <emmintrin.h>

#include <cstring>

#include "stdlib/processor.h"

namespace {

template <int Base>
constexpr int Target(int which) {
    // The two channels other than the base, in ascending order.
    int others[2] = {Base == 0 ? 1 : 0, Base == 2 ? 1 : 2};
    // Base 0 gives channels 1 and 2, base 1 gives 0 and 2, base 2 gives 0 and 1.
    return others[which];
}

template <int Base, int Mask>
void ChannelAddPlain(uint8_t* block, uint32_t area) {
    const uint8_t* base = block + size_t(Base) * area;
    for (int which = 0; which < 2; ++which) {
        // Bit 0 of the mask selects the lower of the two other channels and bit 1 the higher. The
        // base is never a target, so it stays constant while it is added.
        if (!(Mask & (1 << which))) continue;
        uint8_t* t = block + size_t(Target<Base>(which)) * area;
        for (uint32_t i = 0; i < area; ++i) t[i] = uint8_t(t[i] + base[i]);
    }
}

template <int Base, int Mask>
void ChannelAddSimd(uint8_t* block, uint32_t area) {
    const uint8_t* base = block + size_t(Base) * area;
    for (int which = 0; which < 2; ++which) {
        if (!(Mask & (1 << which))) continue;
        uint8_t* t = block + size_t(Target<Base>(which)) * area;
        uint32_t i = 0;
        // Unaligned loads and stores are used, so the block needs no special alignment. A 2 x 2
        // block has only 4 samples per plane and is handled entirely by the byte loop at the end.
        for (; i + 16 <= area; i += 16) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), _mm_add_epi8(a, b));
        }
        for (; i + 8 <= area; i += 8) {
            __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + i));
            __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + i));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(t + i), _mm_add_epi8(a, b));
        }
        for (; i < area; ++i) t[i] = uint8_t(t[i] + base[i]);
    }
}

// Fills the table entries that change nothing, so that any four-bit code can be called without a
// test.
void Nothing(uint8_t*, uint32_t) {}

}  // namespace

// In the index, bits 2 and 3 hold the base channel plus one and bits 0 and 1 the mask. Index 10 is
// binary 1010: base 1, mask 2, so channel 1 is added to channel 2. A zero in either part means no
// operation.
const ChannelOperation ChannelOperationTablePlain[16] = {
    Nothing,
    Nothing,
    Nothing,
    Nothing,
    Nothing,
    ChannelAddPlain<0, 1>,
    ChannelAddPlain<0, 2>,
    ChannelAddPlain<0, 3>,
    Nothing,
    ChannelAddPlain<1, 1>,
    ChannelAddPlain<1, 2>,
    ChannelAddPlain<1, 3>,
    Nothing,
    ChannelAddPlain<2, 1>,
    ChannelAddPlain<2, 2>,
    ChannelAddPlain<2, 3>,
};

// The order must match the plain table entry for entry, since the same operation code indexes
// either one.
const ChannelOperation ChannelOperationTableSimd[16] = {
    Nothing,
    Nothing,
    Nothing,
    Nothing,
    Nothing,
    ChannelAddSimd<0, 1>,
    ChannelAddSimd<0, 2>,
    ChannelAddSimd<0, 3>,
    Nothing,
    ChannelAddSimd<1, 1>,
    ChannelAddSimd<1, 2>,
    ChannelAddSimd<1, 3>,
    Nothing,
    ChannelAddSimd<2, 1>,
    ChannelAddSimd<2, 2>,
    ChannelAddSimd<2, 3>,
};

const ChannelOperation* GetChannelOperationTable(uint32_t features) {
    return (features & PROCESSOR_TYPE_MMX) ? ChannelOperationTableSimd : ChannelOperationTablePlain;
}

void VerticalRestorePlain(uint8_t* block, uint8_t* rowCarry, uint32_t blockSize, uint32_t channels) {
    const uint32_t b = blockSize, area = b * b;
    for (uint32_t c = 0; c < channels; ++c) {
        uint8_t* ch = block + size_t(c) * area;
        uint8_t* carry = rowCarry + size_t(c) * b;
        // The first line continues from the last line of the block above, which is what the carry
        // holds.
        for (uint32_t x = 0; x < b; ++x) ch[x] = uint8_t(ch[x] + carry[x]);
        // Lines must go from top to bottom because each adds the restored line above it, not the
        // coded one. A carry of 10 over a column of 1, 2, 3 gives 11, 13, 16.
        for (uint32_t y = 1; y < b; ++y)
            for (uint32_t x = 0; x < b; ++x) ch[y * b + x] = uint8_t(ch[y * b + x] + ch[(y - 1) * b + x]);
        std::memcpy(carry, ch + (b - 1) * b, b);
    }
}

void VerticalRestoreSimd(uint8_t* block, uint8_t* rowCarry, uint32_t blockSize, uint32_t channels) {
    const uint32_t b = blockSize, area = b * b;
    // Lines of 2 or 4 samples are shorter than the smallest load used below, which would mix
    // neighbouring lines.
    if (b < 8) {
        VerticalRestorePlain(block, rowCarry, blockSize, channels);
        return;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        uint8_t* ch = block + size_t(c) * area;
        uint8_t* carry = rowCarry + size_t(c) * b;
        if (b == 8) {
            __m128i above = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(carry));
            for (uint32_t y = 0; y < 8; ++y) {
                __m128i* line = reinterpret_cast<__m128i*>(ch + y * 8);
                above = _mm_add_epi8(_mm_loadl_epi64(line), above);
                _mm_storel_epi64(line, above);
            }
            // After the last line the register holds the bottom of the block, which is the carry
            // for the block below.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(carry), above);
            continue;
        }
        // Sides above 8 are powers of two and so multiples of 16, which is why no narrower tail is
        // needed. Working down one 16-column strip at a time keeps the line above in a register.
        for (uint32_t x = 0; x < b; x += 16) {
            __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(carry + x));
            for (uint32_t y = 0; y < b; ++y) {
                __m128i* p = reinterpret_cast<__m128i*>(ch + size_t(y) * b + x);
                above = _mm_add_epi8(_mm_loadu_si128(p), above);
                _mm_storeu_si128(p, above);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(carry + x), above);
        }
    }
}

VerticalRestore GetVerticalRestore(uint32_t features) {
    return (features & PROCESSOR_TYPE_MMX) ? VerticalRestoreSimd : VerticalRestorePlain;
}

void HorizontalRestorePlain(uint8_t* block, uint8_t* lineCarry, uint32_t blockSize, uint32_t lines) {
    for (uint32_t l = 0; l < lines; ++l) {
        uint8_t* line = block + size_t(l) * blockSize;
        uint8_t s = lineCarry[l];
        // Each sample is the sum of the carry and all differences up to it, modulo 256: a carry of
        // 5 and a line of 1, 2, 255 give 6, 8, 7.
        for (uint32_t i = 0; i < blockSize; ++i) line[i] = s = uint8_t(s + line[i]);
        lineCarry[l] = s;
    }
}

namespace {

// Running sums of the bytes of each 64-bit half.
inline __m128i PrefixSums8(__m128i x) {
    // Each step doubles how many bytes a sum covers: 2, then 4, then 8. Eight ones become 1, 2, 2,
    // 2 and so on, then 1, 2, 3, 4, 4 and so on, and finally 1 to 8.
    x = _mm_add_epi8(x, _mm_slli_epi64(x, 8));
    x = _mm_add_epi8(x, _mm_slli_epi64(x, 16));
    return _mm_add_epi8(x, _mm_slli_epi64(x, 32));
}

// Running sums of all 16 bytes.
inline __m128i PrefixSums16(__m128i x) {
    // These shifts move bytes across the whole register, unlike the 64-bit shifts above, so a
    // fourth doubling reaches all 16.
    x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    return _mm_add_epi8(x, _mm_slli_si128(x, 8));
}

}  // namespace

// Every line's sums come from a few shifts and adds instead of a chain of byte additions.
void HorizontalRestoreSimd(uint8_t* block, uint8_t* lineCarry, uint32_t blockSize, uint32_t lines) {
    if (blockSize < 8) {
        HorizontalRestorePlain(block, lineCarry, blockSize, lines);
        return;
    }
    if (blockSize == 8) {
        for (uint32_t l = 0; l < lines; ++l) {
            __m128i* line = reinterpret_cast<__m128i*>(block + size_t(l) * 8);
            // The carry is part of every sum in the line, so it can be added to all bytes at once
            // after the running sums.
            __m128i x = _mm_add_epi8(PrefixSums8(_mm_loadl_epi64(line)), _mm_set1_epi8(char(lineCarry[l])));
            _mm_storel_epi64(line, x);
            // The last sample is byte 7, the high half of 16-bit word 3.
            lineCarry[l] = uint8_t(_mm_extract_epi16(x, 3) >> 8);
        }
        return;
    }
    for (uint32_t l = 0; l < lines; ++l) {
        uint8_t* line = block + size_t(l) * blockSize;
        uint8_t s = lineCarry[l];
        for (uint32_t i = 0; i < blockSize; i += 16) {
            __m128i* p = reinterpret_cast<__m128i*>(line + i);
            __m128i x = _mm_add_epi8(PrefixSums16(_mm_loadu_si128(p)), _mm_set1_epi8(char(s)));
            _mm_storeu_si128(p, x);
            // Byte 15 ends this group and starts the next one in the same line, so the groups must
            // be taken from left to right.
            s = uint8_t(_mm_extract_epi16(x, 7) >> 8);
        }
        lineCarry[l] = s;
    }
}

HorizontalRestore GetHorizontalRestore(uint32_t features) {
    return (features & PROCESSOR_TYPE_MMX) ? HorizontalRestoreSimd : HorizontalRestorePlain;
}

namespace {

// One round of byte unpacking over N registers: registers 2k and 2k + 1 interleave the bytes of
// registers k and k + N / 2 (their low and their high halves). Read as the bits of (register,
// byte position) of each byte, a round rotates them left by one, so that enough rounds turn lines
// into columns.
template <int N>
inline void UnpackRound(__m128i* r) {
    // The results need a second array: writing register 1 in place would destroy input that the
    // next pair still needs.
    __m128i t[N];
#pragma GCC unroll 16
    for (int k = 0; k < N / 2; ++k) {
        t[2 * k] = _mm_unpacklo_epi8(r[k], r[k + N / 2]);
        t[2 * k + 1] = _mm_unpackhi_epi8(r[k], r[k + N / 2]);
    }
#pragma GCC unroll 16
    for (int k = 0; k < N; ++k) r[k] = t[k];
}

// 16 x 16 bytes: line y of dst is column y of src.
void Transpose16(uint8_t* dst, const uint8_t* src) {
    __m128i r[16];
    for (int i = 0; i < 16; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * i));
#pragma GCC unroll 4
    for (int round = 0; round < 4; ++round) UnpackRound<16>(r);
    for (int i = 0; i < 16; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * i), r[i]);
}

// 16 pixels of four interleaved channels (64 bytes) into four lines of 16, planeStep apart.
inline void Deinterleave4x16(uint8_t* dst, size_t planeStep, const uint8_t* src) {
    // Here the register takes two bits and the byte four. Pixel 6, channel 3 is source byte 27, or
    // 011011; four rotations give 110110, which is register 3, byte 6.
    __m128i r[4];
    for (int i = 0; i < 4; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * i));
#pragma GCC unroll 4
    for (int round = 0; round < 4; ++round) UnpackRound<4>(r);
    for (int c = 0; c < 4; ++c) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c * planeStep), r[c]);
}

}  // namespace

bool ArrangeSamplesSimd(uint8_t* block, const uint8_t* samples, uint32_t arrangement, uint32_t blockSize,
                        uint32_t channels) {
    constexpr uint32_t kSide = 16, kArea = kSide * kSide;
    // A false answer is given before anything is written, so the caller can place the samples
    // through a table instead.
    if (blockSize != kSide) return false;
    switch (arrangement) {
        case 0:
            std::memcpy(block, samples, size_t(kArea) * channels);
            return true;
        case 1:
            // Each channel column by column.
            for (uint32_t c = 0; c < channels; ++c) Transpose16(block + c * kArea, samples + c * kArea);
            return true;
        case 2:
            // Pixels in line order, channels innermost.
            if (channels == 1) {
                // With a single channel there is nothing to interleave, so line order is already
                // the block's own order.
                std::memcpy(block, samples, kArea);
                return true;
            }
            // Only groups of four channels divide evenly into the registers; three-channel blocks
            // are left to the tables.
            if (channels != 4) return false;
            for (uint32_t y = 0; y < kSide; ++y) Deinterleave4x16(block + y * kSide, kArea, samples + y * kSide * 4);
            return true;
        case 3: {
            // Pixels in column order, channels innermost: each column's channels apart, then every
            // channel transposed.
            if (channels == 1) {
                Transpose16(block, samples);
                return true;
            }
            if (channels != 4) return false;
            // Holds the planes while they are still turned: line x of each plane is column x of
            // the picture until the transposition below.
            alignas(16) uint8_t columns[4 * kArea];
            for (uint32_t x = 0; x < kSide; ++x) Deinterleave4x16(columns + x * kSide, kArea, samples + x * kSide * 4);
            for (uint32_t c = 0; c < 4; ++c) Transpose16(block + c * kArea, columns + c * kArea);
            return true;
        }
        default:
            return false;
    }
}

// Either table may be null and is then skipped. The two are inverses: with blocks of 16, three
// channels and arrangement 2, sample (1, 2, 3) is at stream position 1 + 96 + 9 = 106 and block
// position 256 + 32 + 3 = 291, so decoderTable[106] is 291 and encoderTable[291] is 106.
void BuildArrangementTable(uint32_t* decoderTable, uint32_t* encoderTable, uint32_t arrangement, uint32_t blockSize,
                           uint32_t channels) {
    const uint32_t b = blockSize, area = b * b;
    // Stream position of sample (c, y, x) = c * cStep + y * yStep + x * xStep.
    uint32_t cStep = area, yStep = b, xStep = 1;  // channel by channel, line by line
    if (arrangement == 1) {
        yStep = 1;  // channel by channel, column by column
        xStep = b;
    } else if (arrangement == 2) {
        cStep = 1;  // pixels in line order, channels innermost
        yStep = b * channels;
        xStep = channels;
    } else if (arrangement == 3) {
        cStep = 1;  // pixels in column order, channels innermost
        yStep = channels;
        xStep = b * channels;
    }
    uint32_t position = 0;
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t y = 0; y < b; ++y) {
            uint32_t stream = c * cStep + y * yStep;
            if (decoderTable)
                for (uint32_t x = 0; x < b; ++x, stream += xStep) decoderTable[stream] = position + x;
            // The decoder loop has moved the stream position along the line, so it is worked out
            // again.
            stream = c * cStep + y * yStep;
            if (encoderTable)
                for (uint32_t x = 0; x < b; ++x, stream += xStep) encoderTable[position + x] = stream;
            // Moves on by one line; the loops visit the samples in planar order, so this count is
            // the block position.
            position += b;
        }
}

void BuildArrangementTables(uint32_t* decoderTables, uint32_t* encoderTables, uint32_t blockSize, uint32_t channels) {
    // Tables lie one after another, as RestoreLosslessBlock expects: for blocks of 16 with three
    // channels, table 2 starts at entry 1536. A null set stays null for every arrangement and is
    // not offset.
    const size_t samples = size_t(blockSize) * blockSize * channels;
    for (uint32_t k = 0; k < 4; ++k)
        BuildArrangementTable(decoderTables ? decoderTables + k * samples : nullptr,
                              encoderTables ? encoderTables + k * samples : nullptr, k, blockSize, channels);
}
