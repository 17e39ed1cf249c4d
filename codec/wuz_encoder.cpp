// WUZ audio encoder: lossless byte planes and the lossy lapped transform with band
// weighting, transient division and joint stereo.
#include "codec/wuz_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/kirvo_context.h"

// Codes one block of PCM per EncodeSound call into the caller's context. Lossless sound becomes
// planes of difference bytes that go straight to the symbol coder. In lossy sound each sub-block
// passes through transform, weighting and quantisation; its side information is written at once,
// while its coefficients collect in coefficientStream and follow after all side information of the
// block. The overlaps, the current degree and the stream length are shared by these steps, so
// sub-blocks must be coded in order: a run of equal division opens with a first sub-block and
// closes with a tail at the same degree.
static_assert(sizeof(SoundEncoderParameters) == 32, "parameter record layout");

// Strength falls from row to row, from 256/256 = 1.0 to 42/256 = 0.164, so the quantisation gets
// coarser. The degree grows from 9 to 12 meanwhile, which makes the blocks 512 to 4096 samples
// long.
const SoundQualityPreset SoundQualityPresetTable[SOUND_QUALITY_PRESET_COUNT] = {
    {0, 2, 256, 9, false}, {0, 2, 140, 10, false}, {0, 2, 108, 10, true}, {1, 2, 95, 10, true}, {1, 2, 85, 10, true},
    {1, 2, 75, 10, true},  {2, 4, 57, 11, true},   {2, 6, 49, 11, true},  {2, 8, 42, 12, true},
};

void SoundEncoderParameters::SetQualityPreset(int row, SoundInfoHeader* header) {
    row = std::clamp(row, 0, SOUND_QUALITY_PRESET_COUNT - 1);
    const SoundQualityPreset& preset = SoundQualityPresetTable[row];
    bandReferenceA = 4.0;
    bandReferenceB = 3.0;
    strength = preset.strength256 / 256.0;
    mode = preset.mode;
    transientThreshold = preset.threshold;
    if (header) {
        header->version = SOUND_INFO_VERSION;
        // The channel count is read here and not set, so the caller must have filled it in before.
        // A mono header gets the plain transform even from a row with joint stereo.
        header->transformation =
            preset.jointStereo && header->channels == 2 ? SOUND_TRANSFORM_LAPPED_JOINT : SOUND_TRANSFORM_LAPPED;
        // EncodeSound and WriteCoefficients take the arithmetic coder for -16 alone, so -1 selects
        // the Huffman byte coder.
        header->architecture = -1;
        header->subbandDegree = preset.subbandDegree;
        header->lappedDegree = 1;
    }
}

WUZEncoder::~WUZEncoder() { Delete(); }

void WUZEncoder::Delete() {
    WUZFree(byteBuffer);
    WUZFree(coefficientStream);
    WUZFree(transformArea);
    WUZFree(quantizedArea);
    // These pointers lead into transformArea and quantizedArea, which were freed above, so they
    // are cleared here and not freed one by one.
    block[0] = block[1] = overlap[0] = overlap[1] = output[0] = output[1] = nullptr;
    work = zeros = weights = spectrum = nullptr;
    quantized[0] = quantized[1] = nullptr;
    revolveTables.Release();
    revolve = nullptr;
    capacity = 0;
    streamLength = 0;
    initialized = false;
    keyBlockSeen = false;
}

// Everything held is dropped before the header is checked, so a refused header also ends the use
// of the earlier stream. Parameters given before this call are lost: SetParameters has to come
// after it.
ResultCode WUZEncoder::Initialize(const SoundInfoHeader& newHeader) {
    Delete();
    header = newHeader;
    parameters = SoundEncoderParameters();
    if (!IsSupportedSoundHeader(header)) return 1;
    jointStereo = header.transformation == SOUND_TRANSFORM_LAPPED_JOINT && header.channels == 2;
    if (IsLossySoundHeader(header)) {
        const uint64_t n0 = uint64_t{1} << header.subbandDegree;
        // Per channel: block, overlap and output; shared: work, zeros, weights, spectrum.
        const uint64_t floats = n0 * (3 * 2 + 4);
        transformArea = WUZAllocate<float>(floats);
        quantizedArea = WUZAllocate<int32_t>(n0 * 2);
        if (!transformArea || !quantizedArea || !revolveTables.Make(static_cast<int>(header.subbandDegree))) {
            Delete();
            return 1;
        }
        // The buffers start as zeros, which gives the overlaps a defined content before any
        // sub-block has been coded.
        std::memset(transformArea, 0, static_cast<size_t>(floats * sizeof(float)));
        // One allocation is cut into ten vectors of N0 floats. For degree 9 channel 0 has its
        // block at 0, overlap at 512 and output at 1024, channel 1 starts at 1536, and work,
        // zeros, weights and spectrum follow at 3072, 3584, 4096 and 4608. Both channel sets exist
        // for mono sound too.
        float* p = transformArea;
        for (int j = 0; j < 2; ++j) {
            block[j] = p;
            overlap[j] = p + n0;
            output[j] = p + 2 * n0;
            quantized[j] = quantizedArea + j * n0;
            p += 3 * n0;
        }
        work = p;
        zeros = p + n0;
        weights = p + 2 * n0;
        spectrum = p + 3 * n0;
        SetDegree(static_cast<int>(header.subbandDegree));
    }
    initialized = true;
    return 0;
}

void WUZEncoder::SetParameters(const SoundEncoderParameters& newParameters) { parameters = newParameters; }

// The band layout and the revolve tables have to change together: TransformChannel takes its
// length from the one and its rotation from the other.
void WUZEncoder::SetDegree(int degree) {
    layout.Set(degree);
    revolve = revolveTables.For(degree);
}

bool WUZEncoder::Reserve(uint64_t padded) {
    // Buffers from a larger block are kept for smaller ones. A request for 0 samples succeeds even
    // when nothing has been allocated yet.
    if (padded <= capacity) return true;
    // Nothing in the block buffers outlives a block, so they are replaced, not grown.
    WUZFree(byteBuffer);
    WUZFree(coefficientStream);
    // The capacity is cleared before the new allocation, so after a failure the next call
    // allocates again instead of trusting buffers that are gone.
    capacity = 0;
    const uint64_t values = padded * header.channels;
    // Lossless 16-bit sound needs two plane bytes per sample, lossy sound two per coefficient.
    byteBuffer = WUZAllocate<uint8_t>(values * 2);
    if (IsLossySoundHeader(header)) coefficientStream = WUZAllocate<int16_t>(values);
    if (!byteBuffer || (IsLossySoundHeader(header) && !coefficientStream)) {
        WUZFree(byteBuffer);
        WUZFree(coefficientStream);
        return false;
    }
    capacity = padded;
    return true;
}

ResultCode WUZEncoder::EncodeSound(KIRVOEncodeContext* context, const SoundBlockHeader& blockHeader,
                                   const void* samples) {
    if (!initialized || !context) return 1;
    const bool key = (blockHeader.flags & SOUND_BLOCK_KEY) != 0;
    // The coder is selected only at key blocks: without one first there is no model to go on.
    if (!key && !keyBlockSeen) return 1;
    const uint32_t count = blockHeader.sampleCount;
    // A null pointer is accepted for a block of 0 samples only.
    if (count > WUZ_MAX_BLOCK_SAMPLES || (count && !samples)) return 1;
    if (key) keyBlockSeen = true;
    if (header.transformation == SOUND_TRANSFORM_LOSSLESS) {
        if (key && context->UseHuffmanEncoder(1)) return 1;
        return EncodeLossless(context, count, samples);
    }
    if (!IsLossySoundHeader(header)) return 1;
    if (!Reserve(PaddedSampleCount(count, header.subbandDegree))) return 1;
    // A key block selects the coder anew, which renews its models. A later arithmetic block just
    // starts a new code, to be closed by FinishArithmeticCode in WriteCoefficients; a later
    // Huffman block needs no call here and ends with FlushBits.
    if (key) {
        if (header.architecture == -16 ? context->UseArithmeticEncoder() : context->UseHuffmanEncoder(1)) return 1;
    } else if (header.architecture == -16) {
        context->StartArithmeticCode();
    }
    return EncodeLossy(context, count, samples);
}

// ---------------------------------------------------------------------------------------
// Lossless blocks

ResultCode WUZEncoder::EncodeLossless(KIRVOEncodeContext* context, uint32_t count, const void* samples) {
    const uint32_t channels = header.channels;
    if (!Reserve(count)) return 1;
    uint64_t total;
    if (header.bitsPerSample == 8) {
        const uint8_t* in = static_cast<const uint8_t*>(samples);
        for (uint32_t j = 0; j < channels; ++j) {
            uint8_t* plane = byteBuffer + uint64_t{j} * count;
            // The prediction starts from 0 in each block and channel, so the differences do not
            // depend on samples of an earlier block, even though the coder's models carry over.
            uint8_t previous = 0;
            for (uint32_t t = 0; t < count; ++t) {
                const uint8_t s = in[uint64_t{t} * channels + j];
                // The difference wraps modulo 256 and so always fits a byte. From 250 to 3 it is
                // -247, stored as 9, and 250 + 9 wraps back to 3.
                plane[t] = static_cast<uint8_t>(s - previous);
                previous = s;
            }
        }
        total = uint64_t{channels} * count;
    } else {
        const int16_t* in = static_cast<const int16_t*>(samples);
        for (uint32_t j = 0; j < channels; ++j) {
            // Each channel takes two planes of count bytes, high bytes first. With 100 stereo
            // samples channel 0 has its planes at 0 and 100, channel 1 at 200 and 300.
            uint8_t* high = byteBuffer + uint64_t{2 * j} * count;
            uint8_t* low = high + count;
            uint16_t s1 = 0, s2 = 0;  // s[t - 1], s[t - 2]
            for (uint32_t t = 0; t < count; ++t) {
                const uint16_t s = static_cast<uint16_t>(in[uint64_t{t} * channels + j]);
                // The second difference, modulo 65536, is the error of continuing the line through
                // the last two samples. The ramp 100, 200, 300 gives 100, 0, 0. Wrapping loses
                // nothing, because adding 2 * s1 - s2 in the same arithmetic returns the sample.
                const uint16_t e = static_cast<uint16_t>(s - 2 * s1 + s2);
                high[t] = HighPlaneByte(e);
                low[t] = static_cast<uint8_t>(e);
                s2 = s1;
                s1 = s;
            }
        }
        total = uint64_t{2} * channels * count;
    }
    // The coder reports how many symbols it took, and anything short of the total counts as a
    // failure of the block.
    if (context->EncodeSymbols(byteBuffer, static_cast<uint32_t>(total)) != total) return 1;
    return context->FlushBits() ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Lossy blocks

void WUZEncoder::LoadBlock(float* destination, const int16_t* samples, uint32_t channel, uint32_t count,
                           uint64_t index) const {
    const uint32_t n0 = 1u << header.subbandDegree;
    const uint64_t first = index * n0;
    // The test keeps the unsigned subtraction from wrapping when the block lies past the end. With
    // N0 = 512 and 1000 samples, block 1 starts at 512, takes 488 samples and gets 24 zeros.
    const uint64_t available = count > first ? std::min<uint64_t>(n0, count - first) : 0;
    const uint32_t channels = header.channels;
    const int16_t* in = samples + first * channels + channel;
    for (uint64_t t = 0; t < available; ++t) destination[t] = in[t * channels];
    for (uint64_t t = available; t < n0; ++t) destination[t] = 0.0f;
}

uint32_t WUZEncoder::DetectDivision(const float* x) const {
    const uint32_t segments = (1u << header.subbandDegree) / 64;
    double sum = 0.0;
    for (uint32_t g = 0; g < segments; ++g) {
        const float* s = x + 64 * g;
        double activity = 0.0;
        // Activity is the mean absolute step between neighbours inside a segment: 64 samples have
        // 63 steps. The step across the border of two segments is not counted.
        for (int k = 1; k < 64; ++k) activity += std::fabs(double(s[k]) - double(s[k - 1]));
        activity /= 63.0;
        // With a threshold of 2 and earlier activities of 10 and 12, the average is 11 and a
        // segment of 25 divides the block. The first segment has nothing to be compared with.
        // After silent segments the average is 0, so any activity meets the test, 0 included, and
        // a block of plain silence comes out as 2.
        if (g > 0 && activity >= parameters.transientThreshold * (sum / g)) return 2;
        sum += activity;
    }
    return 0;
}

void WUZEncoder::TransformChannel(float* samples, float* channelOverlap, float* result) {
    // The degree must be set before the call and must be the one at which channelOverlap was
    // filled, or the split would pair values of different lengths.
    const int d = layout.degree;
    const size_t n = static_cast<size_t>(layout.length);
    if (!samples) {
        // The transform overwrites its input, so the zeros have to be written again for every
        // tail.
        std::memset(zeros, 0, n * sizeof(float));
        samples = zeros;
    }
    // X = DCT(x) * sqrt(2 / N) with its pairs butterflied; Y = X split against the overlap and
    // revolved; X becomes the overlap of the next sub-block.
    ForwardDct(spectrum, 1, samples, work, d);
    ScaleFloats(spectrum, static_cast<float>(std::sqrt(2.0 / static_cast<double>(n))), n);
    ButterflyPairs(spectrum, d);
    LappedSplit(result, channelOverlap, spectrum, d);
    RevolveForward(result, revolve, d);
    // The copy must wait until LappedSplit has read the old overlap. It also frees spectrum, which
    // both channels share, for the next call.
    std::memcpy(channelOverlap, spectrum, n * sizeof(float));
}

uint32_t WUZEncoder::ComputeWeights(const double levels[WUZ_BAND_COUNT]) {
    const double a = parameters.bandReferenceA, b = parameters.bandReferenceB;
    // With the default levels 4 and 3 the references are about 3.72, 3.72, 3.22, 2.56, 1.87 and
    // 1.37. They fall towards the last band, which has no entry because its weight is fixed.
    const double reference[6] = {a * std::pow(b / a, 0.25), a * std::pow(b / a, 0.25), a * std::pow(b / a, 0.75),
                                 std::pow(b, 6.0 / 7.0),    std::pow(b, 4.0 / 7.0),    std::pow(b, 2.0 / 7.0)};
    // The level of the highest band that carries anything decides the scale of the others.
    double top = levels[0];
    for (int k = WUZ_BAND_COUNT - 1; k >= 0; --k) {
        if (levels[k] >= 1.0) {
            top = levels[k];
            break;
        }
    }
    const uint32_t mode = static_cast<uint32_t>(std::clamp(parameters.mode, 0, 3));
    double bandWeights[WUZ_BAND_COUNT];
    // The mode fills the top two bits, and six fields of five bits fill the other thirty, the
    // lowest band in the lowest bits.
    uint32_t code = mode << 30;
    for (int k = 0; k < WUZ_BAND_COUNT - 1; ++k) {
        int f = 0;
        // If no band reaches level 1, top is below 1 as well and every f stays 0, which gives
        // weight 1 and avoids a division by a zero level. A silent band below a loud one has u = 0
        // and keeps f = 0 too, since its logarithm does not exist.
        if (top >= 1.0) {
            const double u = std::pow(levels[k] / top / reference[k], 0.85);
            if (u > 0.0)
                f = std::clamp(RoundFloatToInt(static_cast<float>(2.0 * std::log(u) / std::log(2.0))), -15, 16);
        }
        // The weight comes from the rounded f and not from u, so that it can be rebuilt from the
        // code alone. For u = 4, f is 4, the weight is 2^-2 = 0.25 and the field holds 19. The
        // range -15 to 16 maps to 0 to 31, just what five bits hold.
        bandWeights[k] = std::exp2(-f / 2.0);
        code |= static_cast<uint32_t>(f + 15) << (5 * k);
    }
    bandWeights[WUZ_BAND_COUNT - 1] = 1.0;
    ComputeCoefficientWeights(weights, layout, bandWeights, mode);
    return code;
}

uint32_t WUZEncoder::ComputeScale(double peak, double rootSum, double count, double strength) {
    const double level = (rootSum / count) * (rootSum / count);
    // Dividing by at least peak / 30720 keeps the largest weighted value near 30720, with room
    // below 32767. The lower limit of 1 means that small coefficients are not scaled up.
    const double floor = std::max(peak / 30720.0, 1.0);
    // With a mean root of 4 the level is 16, and strength 0.5 makes sigma 32. A level at or below
    // the strength leaves just the floor.
    double sigma = strength < level ? level / strength : floor;
    sigma = std::max(sigma, floor);
    // Rounding may not take the scale below the floor: the peak would then pass 32767 and be
    // clipped (sigma = 1.4 rounds to 1, giving values up to 43000).
    const int32_t rounded =
        std::max(RoundFloatToInt(static_cast<float>(sigma)), RoundFloatToInt(std::ceil(static_cast<float>(floor))));
    // The scale is stored in 16 bits, hence the upper limit. It is at least 1, which
    // QuantizeValues needs for its division.
    return static_cast<uint32_t>(std::min(rounded, 65535));
}

void WUZEncoder::QuantizeValues(const float* y, uint32_t scale, int32_t* q) const {
    const size_t n = static_cast<size_t>(layout.length);
    const double inverse = 1.0 / scale;
    for (size_t i = 0; i + 1 < n; ++i) {
        const int32_t v = RoundFloatToInt(static_cast<float>(double(weights[i]) * y[i] * inverse));
        q[i] = std::clamp(v, -32768, 32767);
    }
    // The last coefficient is coded without weighting: its weight is the scale itself.
    const int32_t last = RoundFloatToInt(static_cast<float>(double(static_cast<float>(scale)) * y[n - 1] * inverse));
    // The scale cancels out here, so it cannot bring a large value into range and the clamp does:
    // 40000 becomes 32767 whatever the scale.
    q[n - 1] = std::clamp(last, -32768, 32767);
}

namespace {

// Peak and sum of square roots (over the values of magnitude 1 or more) of weighted values.
void WeightedLevels(const float* y, const float* w, size_t n, double* peak, double* rootSum) {
    // Results are added to what peak and rootSum already hold, which lets QuantizeJoint gather two
    // channels in two calls; the caller has to set them to 0 first. Values below 1 add nothing to
    // the sum but still belong to the count in ComputeScale, so they lower the level.
    for (size_t i = 0; i < n; ++i) {
        const double v = std::fabs(double(y[i]) * w[i]);
        *peak = std::max(*peak, v);
        if (v >= 1.0) *rootSum += std::sqrt(v);
    }
}

}  // namespace

// The order is fixed: band levels come from the unweighted values, ComputeWeights turns them into
// the shared weights, and only then can the weighted peak and root sum give the scale with which
// the values are quantised.
void WUZEncoder::Quantize(const float* y, double strength, int32_t* q, uint32_t* code, uint32_t* scale) {
    double levels[WUZ_BAND_COUNT];
    int i = 0;
    for (int k = 0; k < WUZ_BAND_COUNT; ++k) {
        double sum = 0.0;
        for (int end = i + layout.widths[k]; i < end; ++i) sum += std::sqrt(std::fabs(double(y[i])));
        // Squaring the mean of the roots lets a single peak count less than a plain mean would.
        // The values 0, 0, 0, 16 have a mean root of 1 and so level 1, where their mean is 4.
        levels[k] = (sum / layout.widths[k]) * (sum / layout.widths[k]);
    }
    *code = ComputeWeights(levels);
    double peak = 0.0, rootSum = 0.0;
    WeightedLevels(y, weights, static_cast<size_t>(layout.length), &peak, &rootSum);
    *scale = ComputeScale(peak, rootSum, layout.length, strength);
    QuantizeValues(y, *scale, q);
}

void WUZEncoder::QuantizeJoint(const float* a, const float* b, double strength, int32_t* qa, int32_t* qb,
                               uint32_t* code, uint32_t* scale) {
    double levels[WUZ_BAND_COUNT];
    int i = 0;
    for (int k = 0; k < WUZ_BAND_COUNT; ++k) {
        double sum = 0.0;
        for (int end = i + layout.widths[k]; i < end; ++i) {
            sum += (std::sqrt(std::fabs(double(a[i]))) + std::sqrt(std::fabs(double(b[i])))) / 2.0;
        }
        levels[k] = (sum / layout.widths[k]) * (sum / layout.widths[k]);
    }
    *code = ComputeWeights(levels);
    double peak = 0.0, rootSum = 0.0;
    const size_t n = static_cast<size_t>(layout.length);
    // The peak and the sum run over both channels, since one scale serves both, and ComputeScale
    // is therefore given 2N as the count.
    WeightedLevels(a, weights, n, &peak, &rootSum);
    WeightedLevels(b, weights, n, &peak, &rootSum);
    *scale = ComputeScale(peak, rootSum, 2.0 * n, strength);
    QuantizeValues(a, *scale, qa);
    QuantizeValues(b, *scale, qb);
}

ResultCode WUZEncoder::WriteSideInformation(KIRVOEncodeContext* context, uint32_t code, uint32_t scale) {
    ResultCode failed = context->WriteBits(code, 32);
    // WriteBits is handed its bits at the top of the 32-bit word, so the 16-bit scale is shifted
    // up. Code and scale together take 48 bits per sub-block.
    failed |= context->WriteBits(scale << 16, 16);
    return failed ? 1 : 0;
}

// A run of k sub-blocks appends N/2 values for the first, N for each of the others and N/2 for the
// tail, k * N in all. A divided 512-sample block standing alone gives 64 + 3 * 128 + 64 = 512. The
// stream thus fills its buffer exactly, and WriteCoefficients relies on this total without looking
// at streamLength.
void WUZEncoder::AppendValues(const int32_t* values, bool oddOnly) {
    const size_t n = static_cast<size_t>(layout.length);
    int16_t* out = coefficientStream + streamLength;
    if (oddOnly) {
        for (size_t i = 1; i < n; i += 2) *out++ = static_cast<int16_t>(values[i]);
        streamLength += n / 2;
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(values[i]);
        streamLength += n;
    }
}

ResultCode WUZEncoder::EncodeSubBlock(KIRVOEncodeContext* context, float* samples, uint32_t channel, double strength) {
    uint32_t code, scale;
    // This needs the overlap that the previous sub-block of the same channel left at the same
    // degree.
    TransformChannel(samples, overlap[channel], output[channel]);
    Quantize(output[channel], strength, quantized[channel], &code, &scale);
    AppendValues(quantized[channel], false);
    return WriteSideInformation(context, code, scale);
}

ResultCode WUZEncoder::EncodeFirstSubBlock(KIRVOEncodeContext* context, float* samples, uint32_t channel,
                                           double strength) {
    // A run starts from a cleared overlap, so the even values equal the odd ones before the
    // revolve and only the odd ones are coded.
    std::memset(overlap[channel], 0, sizeof(float) * static_cast<size_t>(layout.length));
    uint32_t code, scale;
    TransformChannel(samples, overlap[channel], output[channel]);
    Quantize(output[channel], strength, quantized[channel], &code, &scale);
    AppendValues(quantized[channel], true);
    return WriteSideInformation(context, code, scale);
}

ResultCode WUZEncoder::EncodeTailSubBlock(KIRVOEncodeContext* context, uint32_t channel, double strength) {
    // N zero samples against the overlap close the run; the even values are the negated odd ones.
    uint32_t code, scale;
    TransformChannel(nullptr, overlap[channel], output[channel]);
    Quantize(output[channel], strength, quantized[channel], &code, &scale);
    AppendValues(quantized[channel], true);
    return WriteSideInformation(context, code, scale);
}

float WUZEncoder::DivisionStrength(uint32_t division) const {
    float strength = static_cast<float>(parameters.strength);
    // Strength 0.5 becomes 0.564 for division 2, so short sub-blocks are quantised a little finer.
    // The strength itself is not written, as the scale already contains its effect.
    for (uint32_t k = 0; k < division; ++k) strength *= 1.0625f;
    return strength;
}

void WUZEncoder::SetDivisionDegree(uint32_t division) {
    // For subband degree 10, division 2 gives degree 8: four sub-blocks of 256 samples fill the
    // block of 1024. WUZ_DIVISION_NONE must not be passed, which the callers ensure by closing a
    // run only after the first block.
    const int degree = static_cast<int>(header.subbandDegree - division);
    if (layout.degree != degree) SetDegree(degree);
}

ResultCode WUZEncoder::EncodeLossy(KIRVOEncodeContext* context, uint32_t count, const void* samples) {
    const int16_t* in = static_cast<const int16_t*>(samples);
    const uint64_t padded = PaddedSampleCount(count, header.subbandDegree);
    const uint64_t blocks = padded >> header.subbandDegree;
    ResultCode failed = context->WriteBits(0, 1);
    // The coefficients of each sound block start at the beginning of the buffer. They may be
    // written only after the last tail, when the stream is complete.
    streamLength = 0;
    failed |= jointStereo ? CodeJointBlocks(context, in, count, blocks) : CodePlainBlocks(context, in, count, blocks);
    failed |= context->WriteBits(0, 1);
    if (failed) return 1;
    return WriteCoefficients(context, padded);
}

ResultCode WUZEncoder::CodePlainBlocks(KIRVOEncodeContext* context, const int16_t* in, uint32_t count,
                                       uint64_t blocks) {
    const uint32_t channels = header.channels;
    const double strength = parameters.strength;
    ResultCode failed = 0;
    // Each channel starts without a run, so its first block opens one. The channels divide
    // independently here.
    uint32_t previous[2] = {WUZ_DIVISION_NONE, WUZ_DIVISION_NONE};
    for (uint64_t i = 0; i < blocks; ++i) {
        for (uint32_t j = 0; j < channels; ++j) {
            LoadBlock(block[j], in, j, count, i);
            const uint32_t d = DetectDivision(block[j]);
            failed |= context->WriteBits(d << 30, 2);
            bool first = false;
            if (d != previous[j]) {
                // A change of division closes the old run with a tail at its own degree.
                if (i > 0) {
                    // The overlap still has the length of the old run, so the tail has to be coded
                    // before the degree of the new division is set. The new division has already
                    // been written by then and precedes this tail in the stream.
                    SetDivisionDegree(previous[j]);
                    failed |= EncodeTailSubBlock(context, j, strength);
                }
                first = true;
                previous[j] = d;
            }
            SetDivisionDegree(d);
            const float scaled = DivisionStrength(d);
            // The flag is dropped after the first piece, so just one sub-block opens a run. With
            // N0 = 512 and division 2 the pieces start at 0, 128, 256 and 384.
            for (uint32_t s = 0; s < (1u << d); ++s, first = false) {
                float* piece = block[j] + s * static_cast<uint32_t>(layout.length);
                failed |=
                    first ? EncodeFirstSubBlock(context, piece, j, scaled) : EncodeSubBlock(context, piece, j, scaled);
            }
        }
    }
    if (blocks > 0) {
        for (uint32_t j = 0; j < channels; ++j) {
            // The other channel may have left a different degree behind, so each channel returns
            // to its own before its last run is closed.
            SetDivisionDegree(previous[j]);
            failed |= EncodeTailSubBlock(context, j, strength);
        }
    }
    return failed ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Joint stereo

uint32_t WUZEncoder::EstimateRotationAngle(const float* a, const float* b, ptrdiff_t step, size_t count) {
    double x = 0.0, y = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const float va = a[static_cast<ptrdiff_t>(i) * step], vb = b[static_cast<ptrdiff_t>(i) * step];
        // A pair with opposite signs is turned by a quarter, which swaps the magnitudes and brings
        // it into the same quadrant as the others; without this such pairs would pull the angle
        // the wrong way. The pair (3, -1) counts as (1, 3).
        if ((va >= 0.0f) == (vb >= 0.0f)) {
            x += std::fabs(va);
            y += std::fabs(vb);
        } else {
            x += std::fabs(vb);
            y += std::fabs(va);
        }
    }
    // The angle is rounded to steps of pi/8, giving 0 to 4, and 4 becomes 0 because a quarter turn
    // only exchanges the axes. Equal channels give 2; the pair (3, -1) lies at 71.6 degrees and
    // gives 3. Silence gives 0.
    return static_cast<uint32_t>(RoundFloatToInt(static_cast<float>(std::atan2(y, x) * 4.0 / 1.5707963267945))) & 3;
}

namespace {

// Rotation by -angle of the pairs (a, b), which the decoder undoes with +angle.
void RotateBack(float* a, float* b, uint32_t angle, ptrdiff_t step, size_t count) {
    const WUZAngle& r = JointAngle(angle);
    RotatePairs(a, b, -r.sin, r.cos, step, count);
}

}  // namespace

ResultCode WUZEncoder::EncodeJointSubBlock(KIRVOEncodeContext* context, float* samplesA, float* samplesB,
                                           double strength) {
    const size_t half = static_cast<size_t>(layout.length) / 2;
    float* ya = output[0];
    float* yb = output[1];
    TransformChannel(samplesA, overlap[0], ya);
    TransformChannel(samplesB, overlap[1], yb);
    // Both channels must be transformed before an angle can be found. Even and odd places get an
    // angle each, and step 2 keeps the rotations apart.
    const uint32_t even = EstimateRotationAngle(ya, yb, 2, half);
    const uint32_t odd = EstimateRotationAngle(ya + 1, yb + 1, 2, half);
    RotateBack(ya, yb, even, 2, half);
    RotateBack(ya + 1, yb + 1, odd, 2, half);
    uint32_t code, scale;
    QuantizeJoint(ya, yb, strength, quantized[0], quantized[1], &code, &scale);
    AppendValues(quantized[0], false);
    AppendValues(quantized[1], false);
    // The two indices share four bits: even = 1 and odd = 3 make 7, written as 0111.
    ResultCode failed = context->WriteBits((even * 4 + odd) << 28, 4);
    failed |= WriteSideInformation(context, code, scale);
    return failed ? 1 : 0;
}

ResultCode WUZEncoder::EncodeJointEdgeSubBlock(KIRVOEncodeContext* context, float* samplesA, float* samplesB,
                                               double strength) {
    const size_t n = static_cast<size_t>(layout.length);
    float* ya = output[0];
    float* yb = output[1];
    // Samples mean that a run opens and must not see older overlaps. For a tail the overlaps are
    // kept, because they are what it has to code.
    if (samplesA) {
        std::memset(overlap[0], 0, n * sizeof(float));
        std::memset(overlap[1], 0, n * sizeof(float));
    }
    TransformChannel(samplesA, overlap[0], ya);
    TransformChannel(samplesB, overlap[1], yb);
    const uint32_t angle = EstimateRotationAngle(ya + 1, yb + 1, 2, n / 2);
    RotateBack(ya + 1, yb + 1, angle, 2, n / 2);
    // Just the odd values are rotated and coded. Copying them over the even places makes the band
    // levels, the peak and the root sum describe the coded values instead of the unrotated ones; a
    // sign would not matter there, as magnitudes are used.
    for (size_t i = 0; i < n; i += 2) {
        ya[i] = ya[i + 1];
        yb[i] = yb[i + 1];
    }
    uint32_t code, scale;
    QuantizeJoint(ya, yb, strength, quantized[0], quantized[1], &code, &scale);
    AppendValues(quantized[0], true);
    AppendValues(quantized[1], true);
    ResultCode failed = context->WriteBits(angle << 30, 2);
    failed |= WriteSideInformation(context, code, scale);
    return failed ? 1 : 0;
}

ResultCode WUZEncoder::CodeJointBlocks(KIRVOEncodeContext* context, const int16_t* in, uint32_t count,
                                       uint64_t blocks) {
    const double strength = parameters.strength;
    ResultCode failed = 0;
    uint32_t previous = WUZ_DIVISION_NONE;
    for (uint64_t i = 0; i < blocks; ++i) {
        LoadBlock(block[0], in, 0, count, i);
        LoadBlock(block[1], in, 1, count, i);
        // The channels are rotated in pairs and so need sub-blocks of equal length: a transient in
        // one channel divides both.
        const uint32_t d = std::max(DetectDivision(block[0]), DetectDivision(block[1]));
        failed |= context->WriteBits(d << 30, 2);
        bool first = false;
        if (d != previous) {
            // The layout still has the degree of the old run, since both channels share it, so no
            // degree has to be set before the tail. SetDivisionDegree below must stay after this
            // call.
            if (i > 0) failed |= EncodeJointEdgeSubBlock(context, nullptr, nullptr, strength);
            first = true;
            previous = d;
        }
        SetDivisionDegree(d);
        const float scaled = DivisionStrength(d);
        const size_t n = static_cast<size_t>(layout.length);
        for (uint32_t s = 0; s < (1u << d); ++s, first = false) {
            float* a = block[0] + s * n;
            float* b = block[1] + s * n;
            failed |=
                first ? EncodeJointEdgeSubBlock(context, a, b, scaled) : EncodeJointSubBlock(context, a, b, scaled);
        }
    }
    if (blocks > 0) failed |= EncodeJointEdgeSubBlock(context, nullptr, nullptr, strength);
    return failed ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Coefficient stream

ResultCode WUZEncoder::WriteCoefficients(KIRVOEncodeContext* context, uint64_t padded) {
    const uint64_t total = padded * header.channels;
    if (header.architecture == -16) {
        if (context->EncodeArithmeticWords(coefficientStream, static_cast<uint32_t>(total)) != total) return 1;
        return context->FinishArithmeticCode() ? 1 : 0;
    }
    // Rows of M values, the planes running down the columns: coefficients at the same place of
    // neighbouring rows follow each other in the planes.
    const uint64_t columns = (uint64_t{1} << header.subbandDegree) * (jointStereo ? 2 : 1);
    const uint64_t rows = columns ? total / columns : 0;
    uint8_t* high = byteBuffer;
    // The low plane starts right after the high one. Together they take 2 * total bytes, the size
    // Reserve gave the buffer.
    uint8_t* low = byteBuffer + total;
    uint64_t k = 0;
    for (uint64_t m = 0; m < columns; ++m) {
        for (uint64_t r = 0; r < rows; ++r, ++k) {
            // With 4 columns and 2 rows the stream v0 to v7 is read as v0, v4, v1, v5, v2, v6, v3,
            // v7.
            const uint16_t v = static_cast<uint16_t>(coefficientStream[r * columns + m]);
            high[k] = HighPlaneByte(v);
            low[k] = static_cast<uint8_t>(v);
        }
    }
    if (context->EncodeSymbols(byteBuffer, static_cast<uint32_t>(2 * total)) != 2 * total) return 1;
    return context->FlushBits() ? 1 : 0;
}
