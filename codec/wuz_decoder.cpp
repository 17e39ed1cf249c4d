// WUZ audio decoder: lossless byte planes and the lossy lapped transform with optional joint
// stereo, mirroring WUZEncoder.
#include "codec/wuz_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/kirvo_context.h"
#include "stdlib/heap.h"

namespace {

// Side informations of one block and channel at most: a tail and four sub-blocks.
constexpr uint64_t kSidePerBlock = 1 + (1u << WUZ_MAX_DIVISION);

}  // namespace

WUZDecoder::~WUZDecoder() { Delete(); }

// Frees only what is sized by the block. The transform area and tables stay, so Reserve can call
// this between blocks; capacity drops to 0 so that the next nonempty request allocates again.
void WUZDecoder::ReleaseBlockBuffers() {
    WUZFree(byteBuffer);
    WUZFree(coefficients);
    WUZFree(divisions);
    WUZFree(angles);
    WUZFree(codes);
    WUZFree(scales);
    capacity = 0;
}

// The vector, overlap and work pointers all point into transformArea, and revolve belongs to
// revolveTables, so they are cleared along with their owners.
void WUZDecoder::Delete() {
    ReleaseBlockBuffers();
    WUZFree(transformArea);
    vector[0] = vector[1] = overlap[0] = overlap[1] = nullptr;
    merged = samples = work = weights = nullptr;
    revolveTables.Release();
    revolve = nullptr;
    capacity = 0;
    initialized = false;
    ready = false;
}

// Starts from nothing each time, and returns 1 for an unsupported header or when memory is out.
// The decoder is then initialized but not ready: the first block must be a key block.
ResultCode WUZDecoder::Initialize(const SoundInfoHeader& newHeader) {
    Delete();
    header = newHeader;
    if (!IsSupportedSoundHeader(header)) return 1;
    jointStereo = header.transformation == SOUND_TRANSFORM_LAPPED_JOINT && header.channels == 2;
    if (IsLossySoundHeader(header)) {
        const uint64_t n0 = uint64_t{1} << header.subbandDegree;
        // Eight runs of n0 floats: a vector and an overlap for each of two channels, then merged,
        // samples, work and weights. With n0 = 1024 that is 8192 floats, and merged starts at
        // 4096.
        const uint64_t floats = n0 * (2 * 2 + 4);
        transformArea = WUZAllocate<float>(floats);
        if (!transformArea || !revolveTables.Make(static_cast<int>(header.subbandDegree))) {
            Delete();
            return 1;
        }
        std::memset(transformArea, 0, static_cast<size_t>(floats * sizeof(float)));
        float* p = transformArea;
        for (int j = 0; j < 2; ++j, p += 2 * n0) {
            vector[j] = p;
            overlap[j] = p + n0;
        }
        merged = p;
        samples = p + n0;
        work = p + 2 * n0;
        weights = p + 3 * n0;
        SetDegree(static_cast<int>(header.subbandDegree));
    }
    initialized = true;
    return 0;
}

// Layout and revolve table must change together, because the synthesis passes layout.degree along
// with revolve.
void WUZDecoder::SetDegree(int degree) {
    layout.Set(degree);
    revolve = revolveTables.For(degree);
}

// Only lossless 8-bit sound takes one byte per sample; lossy sound is 16-bit output whatever
// bitsPerSample says. For example, 1000 samples of lossy stereo need 1000 * 2 * 2 = 4000 bytes.
// The product is formed in 64 bits so that a large count cannot wrap before it is compared with
// the buffer size.
uint64_t WUZDecoder::OutputBytes(uint32_t sampleCount) const {
    const uint64_t bytesPerSample =
        header.transformation == SOUND_TRANSFORM_LOSSLESS && header.bitsPerSample == 8 ? 1 : 2;
    return uint64_t{sampleCount} * header.channels * bytesPerSample;
}

// Makes room for padded samples per channel. On failure everything is released and capacity is 0,
// so a later call tries afresh.
bool WUZDecoder::Reserve(uint64_t padded) {
    if (padded <= capacity) return true;
    // Nothing in the block buffers outlives a block, so they are replaced, not grown.
    ReleaseBlockBuffers();
    const uint64_t values = padded * header.channels;
    // Two bytes per value, for the high and low planes of 16-bit data; 8-bit lossless blocks use
    // only half.
    byteBuffer = WUZAllocate<uint8_t>(values * 2);
    bool ok = byteBuffer != nullptr;
    if (ok && IsLossySoundHeader(header)) {
        const uint64_t blocks = padded >> header.subbandDegree;
        // At most five records per block and channel, plus one closing tail per channel: 3 blocks
        // of 2 channels give (3 * 5 + 1) * 2 = 32. ReadSideInformation does not check its index,
        // so it relies on this bound and on ValidDivision.
        const uint64_t sides = (blocks * kSidePerBlock + 1) * header.channels;
        coefficients = WUZAllocate<int16_t>(values);
        divisions = WUZAllocate<uint8_t>(blocks * header.channels);
        angles = WUZAllocate<uint8_t>(sides);
        codes = WUZAllocate<uint32_t>(sides);
        scales = WUZAllocate<uint32_t>(sides);
        ok = coefficients && divisions && angles && codes && scales;
    }
    if (!ok) {
        ReleaseBlockBuffers();
        return false;
    }
    capacity = padded;
    return true;
}

// Decodes one block into interleaved samples and returns 0 or 1. The lossless and lossy paths read
// all their data before writing any sample, so a failed block leaves output untouched.
ResultCode WUZDecoder::DecodeSound(KIRVODecodeContext* context, const SoundBlockHeader& blockHeader, void* output,
                                   size_t outputBytes) {
    if (!initialized || !context) return 1;
    context->DiscardBuffer();
    const bool key = (blockHeader.flags & SOUND_BLOCK_KEY) != 0;
    const uint32_t count = blockHeader.sampleCount;
    ResultCode result = 1;
    // Without a key block first the models are not those the encoder used.
    const bool acceptable = (key || ready) && count <= WUZ_MAX_BLOCK_SAMPLES &&
                            (header.sampleCount == 0 || count <= header.sampleCount) &&
                            OutputBytes(count) <= outputBytes && (count == 0 || output);
    if (acceptable) {
        if (header.transformation == SOUND_TRANSFORM_LOSSLESS) {
            // A key block selects the decoder anew; other blocks carry on with the one in use.
            // Lossy blocks do the same in ReadCoefficients.
            if (key) context->UseHuffmanDecoder(1);
            result = header.bitsPerSample == 8 ? DecodeLossless8(context, count, static_cast<uint8_t*>(output))
                                               : DecodeLossless16(context, count, static_cast<int16_t*>(output));
        } else if (IsLossySoundHeader(header)) {
            result = DecodeLossy(context, key, count, static_cast<int16_t*>(output));
        }
    }
    // Any failure, a refused block included, clears ready, and blocks without the key flag are
    // then refused until a key block decodes. A successful key block sets it.
    ready = result == 0 && (key || ready);
    return result;
}

// ---------------------------------------------------------------------------------------
// Lossless blocks

ResultCode WUZDecoder::DecodeLossless8(KIRVODecodeContext* context, uint32_t count, uint8_t* output) {
    const uint32_t channels = header.channels;
    const uint64_t total = uint64_t{channels} * count;
    if (!Reserve(count)) return 1;
    if (context->DecodeSymbols(byteBuffer, static_cast<uint32_t>(total)) != total) return 1;
    for (uint32_t j = 0; j < channels; ++j) {
        // Each channel is one run of count bytes holding differences from the sample before,
        // summed modulo 256: 5, 3, 255 gives 5, 8, 7. The result is interleaved by stepping over
        // the other channels.
        const uint8_t* plane = byteBuffer + uint64_t{j} * count;
        uint8_t sum = 0;
        for (uint32_t t = 0; t < count; ++t) {
            sum = static_cast<uint8_t>(sum + plane[t]);
            output[uint64_t{t} * channels + j] = sum;
        }
    }
    return 0;
}

ResultCode WUZDecoder::DecodeLossless16(KIRVODecodeContext* context, uint32_t count, int16_t* output) {
    const uint32_t channels = header.channels;
    const uint64_t total = uint64_t{2} * channels * count;
    if (!Reserve(count)) return 1;
    if (context->DecodeSymbols(byteBuffer, static_cast<uint32_t>(total)) != total) return 1;
    for (uint32_t j = 0; j < channels; ++j) {
        // Each channel has its high plane followed by its low plane. With count = 100, channel 1
        // has its high bytes at 200 and its low bytes at 300.
        const uint8_t* high = byteBuffer + uint64_t{2 * j} * count;
        const uint8_t* low = high + count;
        uint16_t difference = 0, sample = 0;
        for (uint32_t t = 0; t < count; ++t) {
            // The joined values are differences of differences, so they are summed twice: 10, 2,
            // -3 gives differences 10, 12, 9 and samples 10, 22, 31. Unsigned 16-bit sums wrap by
            // definition, where signed overflow would not.
            difference = static_cast<uint16_t>(difference + JoinPlaneBytes(high[t], low[t]));
            sample = static_cast<uint16_t>(sample + difference);
            output[uint64_t{t} * channels + j] = static_cast<int16_t>(sample);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Lossy blocks: stream reading

void WUZDecoder::ReadSideInformation(KIRVODecodeContext* context, uint32_t angleBits) {
    // Fields past the end of the data read as 0; the coefficients then come up short.
    angles[sideCount] = angleBits ? static_cast<uint8_t>(context->ReadBits(angleBits)) : 0;
    codes[sideCount] = context->ReadBits(32);
    scales[sideCount] = context->ReadBits(16);
    ++sideCount;
}

ResultCode WUZDecoder::ReadCoefficients(KIRVODecodeContext* context, bool key, uint64_t padded) {
    if (key) {
        // A key block selects the coder that the architecture names. Otherwise the arithmetic
        // coder still needs a new start for each block, while the Huffman decoder simply
        // continues.
        if (header.architecture == -16) {
            context->UseArithmeticDecoder();
        } else {
            context->UseHuffmanDecoder(1);
        }
    } else if (header.architecture == -16) {
        context->StartArithmeticCode();
    }
    const uint64_t total = padded * header.channels;
    // Arithmetic-coded words arrive in the order the synthesis takes them, so they need neither
    // byte planes nor the reordering below.
    if (header.architecture == -16) {
        return context->DecodeArithmeticWords(coefficients, static_cast<uint32_t>(total)) == total ? 0 : 1;
    }
    if (context->DecodeSymbols(byteBuffer, static_cast<uint32_t>(2 * total)) != 2 * total) return 1;
    // The Huffman form stores the values column by column, where a column holds the same position
    // of every row. A row is one block of one channel, or of both channels in joint stereo. With 4
    // columns and 2 rows, stored values 0 and 1 go to places 0 and 4, and value 2 goes to place 1.
    // The division is exact because padded is a whole number of blocks.
    const uint64_t columns = (uint64_t{1} << header.subbandDegree) * (jointStereo ? 2 : 1);
    const uint64_t rows = total / columns;
    const uint8_t* high = byteBuffer;
    const uint8_t* low = byteBuffer + total;
    uint64_t k = 0;
    for (uint64_t m = 0; m < columns; ++m) {
        for (uint64_t r = 0; r < rows; ++r, ++k) {
            coefficients[r * columns + m] = static_cast<int16_t>(JoinPlaneBytes(high[k], low[k]));
        }
    }
    return 0;
}

namespace {

// A division the stream may carry: at most WUZ_MAX_DIVISION, and sub-blocks that keep the
// band layout's smallest band.
bool ValidDivision(uint32_t d, uint32_t top) { return d <= WUZ_MAX_DIVISION && top - d >= WUZ_MIN_SUB_BLOCK_DEGREE; }

}  // namespace

// The stream holds a zero bit, the divisions with their side information, another zero bit, then
// all coefficients. Everything is read before synthesis begins, and synthesis walks the same
// sequence of sub-blocks with its own cursors.
ResultCode WUZDecoder::DecodeLossy(KIRVODecodeContext* context, bool key, uint32_t count, int16_t* output) {
    const uint32_t channels = header.channels;
    const uint32_t top = header.subbandDegree;
    const uint64_t padded = PaddedSampleCount(count, top);
    const uint64_t blocks = padded >> top;
    if (!Reserve(padded)) return 1;
    if (context->ReadBit() != 0) return 1;
    // Side information of every sub-block in coding order, as the synthesis takes it.
    sideCount = 0;
    if (jointStereo) {
        uint32_t previous = WUZ_DIVISION_NONE;
        for (uint64_t i = 0; i < blocks; ++i) {
            const uint32_t d = context->ReadBits(2);
            // Two bits can also give 3. Checking here keeps the sub-block count within the side
            // buffers and the band layout valid before d is used.
            if (!ValidDivision(d, top)) return 1;
            divisions[i] = static_cast<uint8_t>(d);
            bool first = false;
            if (d != previous) {
                // A change of division closes the running sequence with a tail and opens a new one
                // with a first sub-block. Divisions 0, 0, 1 give the records first, plain, tail,
                // first, plain, tail, with 2, 4, 2, 2, 4 and 2 angle bits.
                if (i > 0) ReadSideInformation(context, 2);
                previous = d;
                first = true;
            }
            for (uint32_t s = 0; s < (1u << d); ++s, first = false) ReadSideInformation(context, first ? 2 : 4);
        }
        if (blocks > 0) ReadSideInformation(context, 2);
    } else {
        // Without joint stereo each channel changes its division on its own, so each has its own
        // previous value and its own tails.
        uint32_t previous[2] = {WUZ_DIVISION_NONE, WUZ_DIVISION_NONE};
        for (uint64_t i = 0; i < blocks; ++i) {
            for (uint32_t j = 0; j < channels; ++j) {
                const uint32_t d = context->ReadBits(2);
                if (!ValidDivision(d, top)) return 1;
                divisions[i * channels + j] = static_cast<uint8_t>(d);
                if (d != previous[j]) {
                    if (i > 0) ReadSideInformation(context, 0);
                    previous[j] = d;
                }
                for (uint32_t s = 0; s < (1u << d); ++s) ReadSideInformation(context, 0);
            }
        }
        // Every channel still has an open sequence at the end of the block, closed here in channel
        // order; SynthesizePlain must take the tails in the same order.
        if (blocks > 0) {
            for (uint32_t j = 0; j < channels; ++j) ReadSideInformation(context, 0);
        }
    }
    if (context->ReadBit() != 0) return 1;
    if (ReadCoefficients(context, key, padded)) return 1;

    sideCursor = 0;
    coefficientCursor = 0;
    // Channels are interleaved in output, so channel j starts at sample j. remaining counts the
    // real samples, which lets Emit drop the padding.
    for (uint32_t j = 0; j < channels; ++j) {
        position[j] = output + j;
        remaining[j] = count;
    }
    if (jointStereo) {
        SynthesizeJoint(blocks);
    } else {
        SynthesizePlain(blocks);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Lossy blocks: synthesis

void WUZDecoder::SetDivisionDegree(uint32_t d) {
    // Division d cuts a block into 1 << d sub-blocks, each shorter by that factor: a block of 1024
    // with d = 2 becomes four of 256. The tables are set again only when the length really
    // changes.
    const int degree = static_cast<int>(header.subbandDegree - d);
    if (layout.degree != degree) SetDegree(degree);
}

// Must visit sub-blocks exactly as DecodeLossy read them, since each one takes the next side
// record and the next coefficients. A first and a tail each take half a sub-block of coefficients,
// so a sequence uses as many as it has samples.
void WUZDecoder::SynthesizePlain(uint64_t blocks) {
    const uint32_t channels = header.channels;
    uint32_t previous[2] = {WUZ_DIVISION_NONE, WUZ_DIVISION_NONE};
    for (uint64_t i = 0; i < blocks; ++i) {
        for (uint32_t j = 0; j < channels; ++j) {
            const uint32_t d = divisions[i * channels + j];
            bool first = false;
            if (d != previous[j]) {
                if (i > 0) {
                    // The overlap was made at the old length, so the tail has to be synthesized at
                    // the old degree before previous[j] is replaced.
                    SetDivisionDegree(previous[j]);
                    SynthesizeTailSubBlock(j);
                }
                previous[j] = d;
                first = true;
            }
            // Needed for each channel, not just on a change: the layout is shared, and the other
            // channel may have left it at another degree.
            SetDivisionDegree(d);
            for (uint32_t s = 0; s < (1u << d); ++s, first = false) {
                if (first) {
                    SynthesizeFirstSubBlock(j);
                } else {
                    SynthesizeSubBlock(j);
                }
            }
        }
    }
    // The closing tails bring out the last overlap. Each block opens with a first sub-block, so no
    // overlap passes from one block to the next.
    if (blocks > 0) {
        for (uint32_t j = 0; j < channels; ++j) {
            SetDivisionDegree(previous[j]);
            SynthesizeTailSubBlock(j);
        }
    }
}

void WUZDecoder::SynthesizeJoint(uint64_t blocks) {
    uint32_t previous = WUZ_DIVISION_NONE;
    for (uint64_t i = 0; i < blocks; ++i) {
        const uint32_t d = divisions[i];
        bool first = false;
        if (d != previous) {
            // The layout still has the degree of the sequence being closed, because
            // SetDivisionDegree for the new one comes after this.
            if (i > 0) SynthesizeJointTailSubBlock();
            previous = d;
            first = true;
        }
        SetDivisionDegree(d);
        for (uint32_t s = 0; s < (1u << d); ++s, first = false) {
            if (first) {
                SynthesizeJointFirstSubBlock();
            } else {
                SynthesizeJointSubBlock();
            }
        }
    }
    if (blocks > 0) SynthesizeJointTailSubBlock();
}

// Turns the next quantized values into spectrum values: q * scale * sqrt(2 / n) / weight. For n =
// 8 the root is 0.5, so scale 20, q = 3 and weight 2 give 15. With oddOnly just n / 2 values are
// taken, for the odd places, and the even places are zero until RestoreFirst or RestoreTail fills
// them. The weights array is overwritten on each call.
void WUZDecoder::Dequantize(float* y, bool oddOnly, uint32_t code, uint32_t scale) {
    const int n = layout.length;
    double bandWeights[WUZ_BAND_COUNT];
    BandWeightsFromCode(code, bandWeights);
    ComputeCoefficientWeights(weights, layout, bandWeights, WeightCodeMode(code));
    const double root = std::sqrt(2.0 / n);
    const float factor = static_cast<float>(scale * root);
    const int16_t* q = coefficients + coefficientCursor;
    // Weights are positive and bounded, so every value stays finite; the last coefficient is
    // coded unweighted (its weight is the scale).
    if (oddOnly) {
        for (int i = 0; i < n; i += 2) {
            y[i] = 0.0f;
            y[i + 1] = static_cast<float>(q[i / 2]) * factor / weights[i + 1];
        }
        coefficientCursor += static_cast<uint64_t>(n / 2);
    } else {
        for (int i = 0; i < n; ++i) y[i] = static_cast<float>(q[i]) * factor / weights[i];
        coefficientCursor += static_cast<uint64_t>(n);
    }
    // Replaces the value the loops gave the last place, leaving out scale and weight: with n = 8,
    // q = 6 gives 3. The cursor has already moved on, but q still points to the start of this
    // sub-block.
    y[n - 1] = static_cast<float>(q[oddOnly ? n / 2 - 1 : n - 1] * root);
}

// Writes at most what the channel still lacks: 1500 samples in sub-blocks of 1024 come out as 1024
// and then 476. Once nothing remains the transform is skipped; the cursors were already advanced
// by Dequantize, so later sub-blocks stay in step.
void WUZDecoder::Emit(uint32_t channel, const float* w, uint32_t stride) {
    const uint64_t n = static_cast<uint64_t>(layout.length);
    const uint64_t take = std::min(n, remaining[channel]);
    if (take == 0) return;
    InverseDct(samples, w, 1, work, layout.degree);
    ConvertFloatsToInt16(position[channel], stride, samples, static_cast<size_t>(take));
    position[channel] += take * stride;
    remaining[channel] -= take;
}

// Output runs one sub-block behind the input: the overlap kept from the sub-block before is joined
// with y, and only the merged result can be transformed into samples.
void WUZDecoder::MergeAndEmit(uint32_t channel, const float* y, uint32_t stride) {
    LappedMerge(merged, overlap[channel], y, layout.degree);
    Emit(channel, merged, stride);
}

void WUZDecoder::SynthesizeSubBlock(uint32_t channel) {
    float* y = vector[channel];
    Dequantize(y, false, codes[sideCursor], scales[sideCursor]);
    ++sideCursor;
    RevolveInverse(y, revolve, layout.degree);
    HalfButterflyPairs(y, layout.degree);
    MergeAndEmit(channel, y, header.channels);
    // Swapping the pointers makes this sub-block the overlap of the next one without copying; the
    // old overlap becomes the next work vector.
    std::swap(vector[channel], overlap[channel]);
}

// Only prepares the overlap, so nothing is emitted yet. The tail that closes the sequence emits
// the sub-block missing here.
void WUZDecoder::SynthesizeFirstSubBlock(uint32_t channel) {
    float* v = overlap[channel];
    Dequantize(v, true, codes[sideCursor], scales[sideCursor]);
    ++sideCursor;
    RestoreFirst(v);
}

// Merges with the last overlap but does not swap, because what follows is a first sub-block that
// overwrites the overlap, or the end of the block.
void WUZDecoder::SynthesizeTailSubBlock(uint32_t channel) {
    float* y = vector[channel];
    Dequantize(y, true, codes[sideCursor], scales[sideCursor]);
    ++sideCursor;
    RestoreTail(y);
    MergeAndEmit(channel, y, header.channels);
}

// A first sub-block's even values equal its odd ones before the revolve, a tail's are their
// negatives.
void WUZDecoder::RestoreFirst(float* v) {
    const int n = layout.length;
    RevolveInverse(v, revolve, layout.degree);
    // The even places were not coded and are derived from the odd ones, so this has to follow the
    // inverse revolve and precede the butterflies. Odd values 5 and 7 give 5, 5, 7, 7.
    for (int i = 0; i < n; i += 2) v[i] = v[i + 1];
    HalfButterflyPairs(v, layout.degree);
}

void WUZDecoder::RestoreTail(float* y) {
    const int n = layout.length;
    RevolveInverse(y, revolve, layout.degree);
    // The same step with the sign turned: odd values 5 and 7 give -5, 5, -7, 7.
    for (int i = 0; i < n; i += 2) y[i] = -y[i + 1];
    HalfButterflyPairs(y, layout.degree);
}

namespace {

// Turns the channel pair a, b in place by the angle with this index. A step of 2 touches every
// other element, which lets even and odd places have different angles.
void RotateForward(float* a, float* b, uint32_t angle, ptrdiff_t step, size_t count) {
    const WUZAngle& r = JointAngle(angle);
    RotatePairs(a, b, r.sin, r.cos, step, count);
}

}  // namespace

void WUZDecoder::SynthesizeJointSubBlock() {
    const size_t half = static_cast<size_t>(layout.length) / 2;
    // One side record serves both channels, so it is read out before the cursor moves and is used
    // for both Dequantize calls.
    const uint32_t code = codes[sideCursor], scale = scales[sideCursor], angle = angles[sideCursor];
    ++sideCursor;
    float* ya = vector[0];
    float* yb = vector[1];
    // Channel order matters: each call advances the coefficient cursor, so the values of vector[0]
    // come first in the stream.
    Dequantize(ya, false, code, scale);
    Dequantize(yb, false, code, scale);
    // The upper two bits of the angle serve the even places and the lower two the odd ones: 6,
    // binary 0110, gives index 1 for even and 2 for odd. The rotation must come before the inverse
    // revolve, as the channels were mixed as spectrum values.
    RotateForward(ya, yb, (angle >> 2) & 3, 2, half);
    RotateForward(ya + 1, yb + 1, angle & 3, 2, half);
    for (uint32_t j = 0; j < 2; ++j) {
        float* y = vector[j];
        RevolveInverse(y, revolve, layout.degree);
        HalfButterflyPairs(y, layout.degree);
        MergeAndEmit(j, y, 2);
        std::swap(vector[j], overlap[j]);
    }
}

void WUZDecoder::SynthesizeJointFirstSubBlock() {
    const uint32_t code = codes[sideCursor], scale = scales[sideCursor], angle = angles[sideCursor];
    ++sideCursor;
    Dequantize(overlap[0], true, code, scale);
    Dequantize(overlap[1], true, code, scale);
    // A single two-bit angle is enough, as only odd places were coded. The even ones are still
    // zero, stay zero when rotated, and are filled by RestoreFirst afterwards.
    RotateForward(overlap[0], overlap[1], angle & 3, 1, static_cast<size_t>(layout.length));
    RestoreFirst(overlap[0]);
    RestoreFirst(overlap[1]);
}

// Closes both channels at once from one side record. The rotation needs both spectra complete, so
// both are dequantized before either channel is restored and emitted.
void WUZDecoder::SynthesizeJointTailSubBlock() {
    const uint32_t code = codes[sideCursor], scale = scales[sideCursor], angle = angles[sideCursor];
    ++sideCursor;
    Dequantize(vector[0], true, code, scale);
    Dequantize(vector[1], true, code, scale);
    RotateForward(vector[0], vector[1], angle & 3, 1, static_cast<size_t>(layout.length));
    for (uint32_t j = 0; j < 2; ++j) {
        RestoreTail(vector[j]);
        MergeAndEmit(j, vector[j], 2);
    }
}
