#pragma once
// What the WUZ audio encoder and decoder share: the headers they accept, the limits of a
// sound block, the band layout of a sub-block, the coefficient weights of a weight code,
// the byte planes of 16-bit values and the joint-stereo rotation angles.
#include <cstddef>
#include <cstdint>

#include "codec/transform.h"

struct SoundInfoHeader;

// Subband degrees of lossy sound (transform length 2^degree per block).
constexpr uint32_t WUZ_MIN_SUBBAND_DEGREE = 8;
constexpr uint32_t WUZ_MAX_SUBBAND_DEGREE = 12;
// Highest sub-block division the band layout allows (2^division sub-blocks per block); the
// encoder writes only 0 and 2, and a sub-block must keep at least 2^6 coefficients.
constexpr uint32_t WUZ_MAX_DIVISION = 2;
constexpr uint32_t WUZ_MIN_SUB_BLOCK_DEGREE = 6;
// Largest sample count per channel of one sound block that either side takes on.
constexpr uint32_t WUZ_MAX_BLOCK_SAMPLES = 1u << 24;
// Stand-in for "no division yet" at the start of a block's runs.
constexpr uint32_t WUZ_DIVISION_NONE = 0xFFFFFFFF;
// Bands of a sub-block: seven, the last one without a weight of its own.
constexpr int WUZ_BAND_COUNT = 7;
// The angle step of joint stereo and the revolve use this value of pi.
constexpr double WUZ_PI = 3.141592653589;

// True for a header the codec takes on: lossy (transformation 5 or 0x105, architecture -1,
// -4 or -16, 1 or 2 channels, 16 bits, subband degree 8 to 12, lapped degree 1) or lossless
// (0x03020000, architecture -4, 1 or 2 channels, 8 or 16 bits).
bool IsSupportedSoundHeader(const SoundInfoHeader& header);
bool IsLossySoundHeader(const SoundInfoHeader& header);

// Codec buffers from the global heap: null for 0 elements or more than a heap request can hold.
void* WUZAllocateBytes(uint64_t bytes);
void WUZFreeBytes(void* block);
template <typename T>
T* WUZAllocate(uint64_t count) {
    return count && count <= UINT64_MAX / sizeof(T) ? static_cast<T*>(WUZAllocateBytes(count * sizeof(T))) : nullptr;
}
template <typename T>
void WUZFree(T*& block) {
    WUZFreeBytes(block);
    block = nullptr;
}

// The sample count padded to whole blocks of 2^degree, in 64 bits.
inline uint64_t PaddedSampleCount(uint64_t samples, uint32_t degree) {
    const uint64_t length = uint64_t{1} << degree;
    return (samples + length - 1) / length * length;
}

// The bands of one sub-block degree: widths 2^(degree + t) with t = -6, -6, -5, ..., -1
// (they sum to the length) and the centre of each band.
struct WUZBandLayout {
    int degree = 0;
    int length = 0;
    int widths[WUZ_BAND_COUNT] = {};
    int centres[WUZ_BAND_COUNT] = {};

    void Set(int degree);
};

// The revolve tables of the three sub-block degrees of a stream, made once so that a change
// of division costs no allocation.
class WUZRevolveTables {
  public:
    ~WUZRevolveTables() { Release(); }
    // Tables for degrees top - WUZ_MAX_DIVISION ... top; false when the heap runs out.
    bool Make(int top);
    void Release();
    const RevolveTable* For(int degree) const;

  private:
    RevolveTable* tables[WUZ_MAX_DIVISION + 1] = {};
    int topDegree = 0;
};

// Field k (k = 0 ... 5) of a weight code holds the band exponent F_k + 15 in bits 5k to
// 5k + 4; bits 30 and 31 hold the mode.
inline uint32_t WeightCodeMode(uint32_t code) { return code >> 30; }
inline int WeightCodeExponent(uint32_t code, int k) { return static_cast<int>((code >> (5 * k)) & 31) - 15; }

// Coefficient weights of one sub-block from its band weights W_0 ... W_6: W_0 below the first
// band centre, linear from centre to centre, 1 from the last centre on; then the coefficients
// at 15, 31, 47, ... get the extra weight (mode + 2) / 2 (1, 1.5, 2 and, from a stream, 2.5).
void ComputeCoefficientWeights(float* weights, const WUZBandLayout& layout, const double bandWeights[WUZ_BAND_COUNT],
                               uint32_t mode);
// The band weights 2^(-F_k / 2) of a weight code, W_6 = 1.
void BandWeightsFromCode(uint32_t code, double bandWeights[WUZ_BAND_COUNT]);

// A 16-bit value as two plane bytes: the high byte flipped when bit 7 of the low byte is set,
// so that small negative values give small high bytes.
inline uint8_t HighPlaneByte(uint16_t value) {
    return static_cast<uint8_t>((value >> 8) ^ ((value & 0x80) ? 0xFF : 0x00));
}
inline uint16_t JoinPlaneBytes(uint8_t high, uint8_t low) {
    return static_cast<uint16_t>(((high ^ ((low & 0x80) ? 0xFF : 0x00)) << 8) | low);
}

// sin and cos of index * pi / 8 for the joint-stereo angle indices 0 ... 3.
struct WUZAngle {
    float sin;
    float cos;
};
const WUZAngle& JointAngle(uint32_t index);
