// Shared pieces of the WUZ audio encoder and decoder.
#include "codec/wuz_tables.h"

#include <cmath>

#include "codec/veq_file.h"
#include "stdlib/heap.h"

// The limit is tested on the 64-bit value before the cast, so an oversized count is refused
// instead of being cut down to a small request where size_t has 32 bits.
void* WUZAllocateBytes(uint64_t bytes) {
    if (bytes == 0 || bytes > HEAP_MAX_REQUEST) return nullptr;
    return vraHeapAllocate(nullptr, static_cast<size_t>(bytes), 0);
}

void WUZFreeBytes(void* block) {
    if (block) vraHeapFree(nullptr, block, 0);
}

bool IsLossySoundHeader(const SoundInfoHeader& header) {
    return header.transformation == SOUND_TRANSFORM_LAPPED || header.transformation == SOUND_TRANSFORM_LAPPED_JOINT;
}

bool IsSupportedSoundHeader(const SoundInfoHeader& header) {
    if (header.channels != 1 && header.channels != 2) return false;
    if (IsLossySoundHeader(header)) {
        return (header.architecture == -1 || header.architecture == -4 || header.architecture == -16) &&
               header.bitsPerSample == 16 && header.subbandDegree >= WUZ_MIN_SUBBAND_DEGREE &&
               header.subbandDegree <= WUZ_MAX_SUBBAND_DEGREE && header.lappedDegree == 1;
    }
    if (header.transformation == SOUND_TRANSFORM_LOSSLESS) {
        return header.architecture == -4 && (header.bitsPerSample == 8 || header.bitsPerSample == 16);
    }
    return false;
}

// The degree must be at least 6, or the first two shift counts go negative. Degree 8 gives widths
// 4, 4, 8, 16, 32, 64, 128 (sum 256) and centres 2, 6, 12, 24, 48, 96, 192.
void WUZBandLayout::Set(int newDegree) {
    static constexpr int kWidthShift[WUZ_BAND_COUNT] = {-6, -6, -5, -4, -3, -2, -1};
    degree = newDegree;
    length = 1 << newDegree;
    int start = 0;
    for (int k = 0; k < WUZ_BAND_COUNT; ++k) {
        widths[k] = 1 << (newDegree + kWidthShift[k]);
        centres[k] = start + widths[k] / 2;
        start += widths[k];
    }
}

// Can be called again, since the old tables go first. A failure part way leaves every slot null,
// so For then answers null for each degree.
bool WUZRevolveTables::Make(int top) {
    Release();
    topDegree = top;
    for (uint32_t d = 0; d <= WUZ_MAX_DIVISION; ++d) {
        tables[d] = MakeRevolveTable(top - static_cast<int>(d));
        if (!tables[d]) {
            Release();
            return false;
        }
    }
    return true;
}

void WUZRevolveTables::Release() {
    for (auto& table : tables) WUZFree(table);
}

// Slots count down from the top degree: with top 11, degree 9 is slot 2 and degree 12 gives -1,
// hence null.
const RevolveTable* WUZRevolveTables::For(int degree) const {
    int d = topDegree - degree;
    if (d < 0 || d > static_cast<int>(WUZ_MAX_DIVISION)) return nullptr;
    return tables[d];
}

void ComputeCoefficientWeights(float* weights, const WUZBandLayout& layout, const double bandWeights[WUZ_BAND_COUNT],
                               uint32_t mode) {
    const int n = layout.length;
    const int* c = layout.centres;
    int i = 0;
    const float first = static_cast<float>(bandWeights[0]);
    for (; i < c[0]; ++i) weights[i] = first;
    // The index i runs on from loop to loop, so each weight is set once. Between centres 2 and 6
    // with band weights 0.5 and 1, the step is 0.125 and index 4 gets 0.75.
    for (int k = 1; k < WUZ_BAND_COUNT; ++k) {
        const float from = static_cast<float>(bandWeights[k - 1]);
        const float step = static_cast<float>((bandWeights[k] - bandWeights[k - 1]) / (c[k] - c[k - 1]));
        for (; i < c[k]; ++i) weights[i] = from + step * static_cast<float>(i - c[k - 1]);
    }
    for (; i < n; ++i) weights[i] = 1.0f;
    // Real division: modes 0, 1, 2 (and 3 from a stream) weigh 1, 1.5, 2 (2.5).
    const float extra = static_cast<float>(mode + 2) / 2.0f;
    if (extra != 1.0f) {
        for (i = 15; i < n; i += 16) weights[i] *= extra;
    }
}

// A field of 17 is exponent 2 and gives 0.5; 15 gives 1 and 13 gives 2. The mode bits play no part
// here.
void BandWeightsFromCode(uint32_t code, double bandWeights[WUZ_BAND_COUNT]) {
    for (int k = 0; k < WUZ_BAND_COUNT - 1; ++k) bandWeights[k] = std::exp2(-WeightCodeExponent(code, k) / 2.0);
    bandWeights[WUZ_BAND_COUNT - 1] = 1.0;
}

const WUZAngle& JointAngle(uint32_t index) {
    static const WUZAngle angles[4] = {
        {0.0f, 1.0f},
        {static_cast<float>(std::sin(WUZ_PI / 8)), static_cast<float>(std::cos(WUZ_PI / 8))},
        {static_cast<float>(std::sin(2 * WUZ_PI / 8)), static_cast<float>(std::cos(2 * WUZ_PI / 8))},
        {static_cast<float>(std::sin(3 * WUZ_PI / 8)), static_cast<float>(std::cos(3 * WUZ_PI / 8))},
    };
    // The mask keeps the index inside the table: 5 reads entry 1.
    return angles[index & 3];
}
