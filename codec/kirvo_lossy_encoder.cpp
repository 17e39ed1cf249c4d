// The lossy mode of KIRVOEncoder: macroblocks are sampled, converted to luma and chroma in
// floating point, transformed (cosine or lapped transform), quantised with two generated tables
// and a per-macroblock exponent, and written as the lossy frame the decoder reads; a rate control
// may quantise the frame once more to reach a size window. The arithmetic is single-precision and
// runs in a fixed order, so one build always writes the same stream for the same picture.
#include "codec/kirvo_lossy_encoder.h"

#include <cmath>
#include <cstring>
#include <new>

#include "codec/float_convert.h"
#include "codec/huffman.h"
#include "codec/kirvo_context.h"
#include "codec/kirvo_decoder.h"
#include "codec/kirvo_encoder.h"
#include "codec/kirvo_lossy_tables.h"
#include "codec/transform.h"

namespace {

// Used on header.height, which may be negative while the geometry here needs the plain count of
// lines.
int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Builds both tables for the scale s of the parameters' quantisation values.
void BuildTables(KirvoLossyEncoderState& s, const ImageEncoderParameters& p, float scale) {
    const float values[2][3] = {{p.lumaLowest, p.lumaDiagonal6, p.lumaSlope},
                                {p.chromaLowest, p.chromaDiagonal6, p.chromaSlope}};
    auto step = [](float f) {
        // Keeps zero and negative values away from the division; they get the coarsest step, 256.
        if (f <= 0.0001f) return 256;
        int32_t q = RoundFloatToInt(1.0f / f);
        return q < 1 ? 1 : q > 256 ? 256 : q;
    };
    for (int t = 0; t < 2; ++t) {
        const float lo = values[t][0] * scale, mid = values[t][1] * scale, hi = values[t][2] * scale;
        for (int i = 0; i < 64; ++i) {
            const int r = KirvoZigZag[i] >> 3, c = KirvoZigZag[i] & 7, d = r + c;
            // Diagonals 0 to 6 follow a curve from lo to mid. Later ones go linearly from mid,
            // reach hi at d = 8 and run past it: with mid 0.1 and hi 0.02, d = 14 gives 0.1 - 0.08
            // * 1.75 = -0.04, which step() turns into 256.
            const float base =
                d <= 6 ? lo + (mid - lo) * std::pow(float(d) / 6.0f, 0.7f) : mid + (hi - mid) * float(d) * 0.125f;
            // Equals (r * r + c * c) / (d * d): 1 along the first row and column, 0.5 where r
            // equals c, so mixed frequencies get coarser steps. For r = 1, c = 3 it is 0.625. The
            // DC is set apart because d = 0 would divide by zero.
            const float weight =
                d == 0 ? 1.0f
                       : (float(r) / float(d)) * (float(r) / float(d)) + (float(c) / float(d)) * (float(c) / float(d));
            int32_t q = step(base * weight);
            // The reciprocal comes from the rounded step, not from the wanted value, so the
            // encoder scales by exactly the step it writes: 0.3 gives q = 3 and an entry of
            // 0.3333.
            float entry = 1.0f / float(q);
            if (s.lapped && (r & 1)) {
                // Odd rows of the lapped transform get a finer step, more so in odd columns. It
                // starts from the already rounded entry: a step of 14 in an even column becomes
                // 10.
                q = step(entry * ((c & 1) ? 1.75f : 1.4f));
                entry = 1.0f / float(q);
            }
            // Steps run from 1 to 256, so one less is stored to fit a byte.
            s.tables[t * 64 + i] = uint8_t(q - 1);
            s.quantisation[t][i] = entry;
        }
    }
}

// Two exponent steps halve the scale, and an odd exponent adds a factor of 1 / 1.5: 0, 1, 2, 3
// give 1, 0.667, 0.5, 0.333. Negative exponents enlarge: -1 gives 1.333, -3 gives 2.667 and -4
// gives 4. This relies on e >> 1 rounding down for negative e.
float ExponentScale(int32_t e) { return 1.0f / (std::ldexp(1.0f, e >> 1) * ((e & 1) ? 1.5f : 1.0f)); }

// Quantises macroblock m from its float copy. predicted: a macroblock of a difference frame that
// has a prediction; intra: one of a difference frame that has none.
void QuantiseMacroblock(KirvoLossyEncoderState& s, const ImageEncoderParameters& p, int32_t m, bool difference,
                        bool predicted) {
    const uint32_t n = s.blocksPerMacroblock;
    const float* coefficients = s.transformed + size_t(m) * n * 64;
    int32_t threshold[16], kept[16], counter[2] = {0, 0};
    for (uint32_t b = 0; b < n; ++b) {
        const float* c = coefficients + 64 * b;
        const int chroma = KirvoBlockLayout(b, s.subsampled).chroma;
        int32_t k = chroma ? p.chromaZeroThreshold : p.lumaZeroThreshold;
        int32_t l = chroma ? p.chromaCoefficients : p.lumaCoefficients;
        // Coefficients are already in zig-zag order here, so c[1] and c[2] are the two lowest AC
        // frequencies, and low and high below are mean magnitudes over positions 1 to 27 and 28 to
        // 63.
        const float dc = std::fabs(c[0]), a = (std::fabs(c[1]) + std::fabs(c[2])) / 2.0f;
        float low = 0, high = 0;
        for (int i = 1; i < 28; ++i) low += std::fabs(c[i]);
        for (int i = 28; i < 64; ++i) high += std::fabs(c[i]);
        low /= 27.0f;
        high /= 36.0f;
        if (4.0f * high <= low && 64.0f * low <= dc) {
            // A smooth block: the cosine transform may drop its low-frequency noise more easily.
            if (!s.lapped && k > 0) --k;
        } else if (low < 2.0f * high) {
            if (difference && predicted) {
                // With a prediction, a detailed block only loosens its own zeroing and cut-off; it
                // leaves the macroblock's exponent alone.
                if (dc < 3.0f * low) {
                    k /= 2;
                    l = (l + 64) / 2;
                }
            } else if (dc < 8.0f * low || (dc <= 8.0f * a && a < 3.0f * low)) {
                k /= 2;
                l = 64;
                // Blocks with strong detail against a weak DC vote for a finer exponent,
                // separately for luma and chroma; the milder case below votes half as much.
                counter[chroma] -= 2;
            } else if (dc < 16.0f * low || (dc <= 16.0f * a && a < 3.0f * low)) {
                if (k > 0) --k;
                l = (l + 64) / 2;
                counter[chroma] -= 1;
            }
        }
        threshold[b] = k;
        kept[b] = l;
    }
    int32_t exponent[2];
    float scale[2];
    for (int t = 0; t < 2; ++t) {
        int32_t e = 0;
        // The first vote is free and the result stops at -4: a counter of -1 gives 0, -4 gives -3,
        // and four luma blocks at -2 each give -4.
        if (counter[t] < 0) e = counter[t] + 1 < -4 ? -4 : counter[t] + 1;
        // Overrides the votes: a macroblock without prediction in a difference frame starts at a
        // fixed finer scale of 2.667.
        if (difference && !predicted) e = -3;
        float peak = 0;
        for (uint32_t b = 0; b < n; ++b) {
            if (KirvoBlockLayout(b, s.subsampled).chroma != t) continue;
            for (int i = 0; i < 64; ++i) {
                float v = std::fabs(coefficients[64 * b + i] * s.quantisation[t][i] * ExponentScale(e));
                if (v > peak) peak = v;
            }
        }
        // Raises the exponent until the largest value comes near the signed byte range. From e =
        // 0, a peak of 300 is halved to 75 with e = 4; as 75 is below 96, e goes back to 3, and
        // 300 / 3 = 100. A peak of 150 takes the branch below, where e = 1 gives 100.
        if (peak > 192.0f) {
            while (peak > 128.0f) {
                peak /= 2.0f;
                e += 2;
            }
            if (peak < 96.0f) e -= 1;
        } else if (peak > 128.0f) {
            e += 1;
        }
        exponent[t] = e;
        scale[t] = ExponentScale(e);
    }
    s.parameters[2 * m] = int8_t(exponent[0]);
    s.parameters[2 * m + 1] = int8_t(exponent[1]);

    int8_t* out = s.coefficients + size_t(m) * n * 64;
    for (uint32_t b = 0; b < n; ++b) {
        const int t = KirvoBlockLayout(b, s.subsampled).chroma;
        const float* c = coefficients + 64 * b;
        const int32_t k = threshold[b];
        for (int32_t i = 0; i < 64; ++i) {
            const float v = c[i] * s.quantisation[t][i] * scale[t];
            // Saturation still matters, since the exponent choice can leave a value slightly above
            // 127.
            int8_t q = RoundSaturate<int8_t>(v);
            // A widened dead zone for positions 3 to 7 only. With k = 1 the limit grows from 0.6
            // at i = 3 to 0.65 at i = 7, so a value of 0.62 stays 1 at the former and becomes 0 at
            // the latter.
            if (k > 0 && i >= 3 && i < 8 && std::fabs(v) < 0.6f * float(k) + float(i - 3) * 0.8f * float(k) / 64.0f)
                q = 0;
            if (i >= kept[b]) q = 0;
            // Interleaved by block: the same frequency of all blocks lies together, so with n = 6,
            // coefficient 2 of block 3 goes to index 15. The first n bytes are therefore the DCs,
            // which the step below relies on.
            out[i * n + b] = q;
        }
    }
    if (!s.lapped) {
        // The DC of a group's later blocks is coded against the first one's.
        for (uint32_t b = n; b-- > 0;) {
            // row * 2 + column is the distance back to the group's first block, which itself stays
            // unchanged. The difference wraps modulo 256: -100 against 100 is stored as 56, and
            // adding 100 in byte arithmetic gives -100 again.
            const KirvoBlockPlace place = KirvoBlockLayout(b, s.subsampled);
            if (place.grouped && (place.row | place.column))
                out[b] = int8_t(uint8_t(out[b]) - uint8_t(out[b - (place.row * 2 + place.column)]));
        }
    }
}

// The mean of a block's 64 samples, summed in row order.
float Mean(const float* block) {
    float sum = 0;
    for (int i = 0; i < 64; ++i) sum += block[i];
    return sum / 64.0f;
}

// Lapped transform: every empty block of the neighbourhood takes the mean of the first non-empty
// block in a fixed order of candidates around it.
void FillEmptyBlocks(KirvoLossyEncoderState& s, uint32_t channels) {
    // A copy that is not updated while filling, so a filled block never serves as the source of
    // another one and the order of filling does not matter.
    bool empty[9];
    std::memcpy(empty, s.empty, sizeof empty);
    auto full = [&](int i, int j) { return !empty[i * 3 + j]; };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (full(i, j)) continue;
            int from = -1;
            const int candidates[7][2] = {{i, 1}, {1, j}, {i, 0}, {0, j}, {i, 2}, {2, j}, {1, 1}};
            for (const auto& c : candidates)
                if (full(c[0], c[1])) {
                    from = c[0] * 3 + c[1];
                    break;
                }
            // Diagonal corners are the last resort, and a pair counts only if exactly one of its
            // two is full. At the lower right end of the grid, where only block 0 may hold pixels,
            // the centre block gets its mean this way.
            if (from < 0 && full(0, 0) != full(2, 2)) from = full(0, 0) ? 0 : 8;
            if (from < 0 && full(0, 2) != full(2, 0)) from = full(0, 2) ? 2 : 6;
            // The whole neighbourhood can lie outside the image: at width 20 the extra grid column
            // starts at x = 24. Its blocks then stay zero.
            if (from < 0) continue;
            for (uint32_t ch = 0; ch < channels; ++ch) {
                const float mean = Mean(s.neighbourhood[ch][from]);
                for (int k = 0; k < 64; ++k) s.neighbourhood[ch][i * 3 + j][k] = mean;
            }
        }
}

}  // namespace

// Sizes each buffer for the larger, lapped grid, so a frame of either transform fits without
// reallocation. A nonzero return leaves ready unset and whatever was allocated so far still
// attached to the encoder.
ResultCode KIRVOEncoder::InitializeLossy() {
    // The lossy stream is written with this set-up only; the coefficients themselves always go
    // through the Huffman byte coder.
    if (header.ArchitectureCode != KIRVO_ARCHITECTURE_GAMMA) return 1;
    int64_t width, height;
    uint32_t perMacroblock;
    if (KirvoCheckLossyGeometry(header, channelCount, perMacroblock, width, height)) return 1;

    void* memory = CodecAllocate(sizeof(KirvoLossyEncoderState));
    if (!memory) return 1;
    lossy = new (memory) KirvoLossyEncoderState();
    KirvoLossyEncoderState& s = *lossy;
    s.blocksPerMacroblock = perMacroblock;
    s.subsampled = header.sampling == KIRVO_SAMPLING_411;
    s.imageColumns = int32_t((width + 15) / 16);
    s.imageRows = int32_t((height + 15) / 16);
    blockSize = 8;
    blockArea = 64;
    blockSamples = channelCount * 64;

    // One more column and row than the image has: 40 x 24 pixels make 3 x 2 macroblocks and a grid
    // of 4 x 3. The operands are widened first so that the product is not computed in 32 bits.
    const uint64_t grid = uint64_t(s.imageColumns + 1) * uint64_t(s.imageRows + 1);
    const uint64_t images = uint64_t(s.imageColumns) * uint64_t(s.imageRows);
    s.parameters = static_cast<int8_t*>(CodecAllocate(grid * 2));
    s.coefficients = static_cast<int8_t*>(CodecAllocate(grid * perMacroblock * 64));
    s.transformed = static_cast<float*>(CodecAllocate(grid * perMacroblock * 64 * sizeof(float)));
    s.leftContext = static_cast<float*>(CodecAllocate(uint64_t(channelCount) * 2 * 64 * sizeof(float)));
    s.upperContext =
        static_cast<float*>(CodecAllocate(uint64_t(s.imageColumns + 1) * channelCount * 2 * 64 * sizeof(float)));
    // Motion data needs only the image's macroblocks, because difference frames never use the
    // lapped grid.
    s.types = static_cast<int8_t*>(CodecAllocate(images));
    s.vectors = static_cast<uint8_t*>(CodecAllocate(images * 4));
    blockBuffer = static_cast<uint8_t*>(CodecAllocate(blockSamples));
    huffmanTree = static_cast<AdaptiveHuffmanTree*>(CodecAllocate(sizeof(AdaptiveHuffmanTree)));
    if (!s.parameters || !s.coefficients || !s.transformed || !s.leftContext || !s.upperContext || !s.types ||
        !s.vectors || !blockBuffer || !huffmanTree)
        return 1;
    huffmanTree->Reset();
    ready = true;
    return 0;
}

void KIRVOEncoder::DeleteLossy() {
    if (!lossy) return;
    KirvoLossyEncoderState& s = *lossy;
    CodecFree(s.parameters);
    CodecFree(s.coefficients);
    CodecFree(s.transformed);
    CodecFree(s.leftContext);
    CodecFree(s.upperContext);
    CodecFree(s.types);
    CodecFree(s.vectors);
    // The state was built by placement new in codec memory, so its destructor is called by hand
    // before that memory is released.
    s.~KirvoLossyEncoderState();
    CodecFree(lossy);
}

void KIRVOEncoder::ClearMotionData() {
    // The buffers stay allocated; a count of zero alone makes the next difference frame go without
    // motion data.
    if (lossy) lossy->motionCount = 0;
}

// Samples the blocks, converts them and leaves scaled zig-zag coefficients in s.transformed. With
// the lapped transform the calls must go row by row and left to right, since each one continues
// the contexts left by its neighbours.
void KIRVOEncoder::TransformLossyMacroblock(const ImageInfo& view, SamplingFunction sampling, int32_t column,
                                            int32_t row, bool difference) {
    KirvoLossyEncoderState& s = *lossy;
    const int32_t width = header.width, height = Abs(header.height);
    // The neighbourhood starts 8 pixels left of and above the macroblock; the cosine transform
    // needs only its lower right 2 x 2 blocks.
    const int first = s.lapped ? 0 : 1;
    for (int i = first; i < 3; ++i)
        for (int j = first; j < 3; ++j) {
            const int n = i * 3 + j;
            // For column 1, j = 0, 1, 2 gives x = 8, 16, 24: the macroblock's own blocks are those
            // with i and j of 1 or 2.
            const int32_t bx = column * 16 - 8 + j * 8, by = row * 16 - 8 + i * 8;
            s.empty[n] = bx < 0 || by < 0 || bx >= width || by >= height;
            if (s.empty[n]) {
                for (uint32_t ch = 0; ch < channelCount; ++ch)
                    std::memset(s.neighbourhood[ch][n], 0, 64 * sizeof(float));
                continue;
            }
            blockWidth = uint32_t(width - bx < 8 ? width - bx : 8);
            blockHeight = uint32_t(height - by < 8 ? height - by : 8);
            // The sampling function takes no arguments: the position and the clipped block size
            // set here reach it through members, and its result is read from blockBuffer as one
            // plane of 64 bytes per channel.
            cursor = ImageRow(view, by) + size_t(bx) * bytesPerPixel;
            std::memset(blockBuffer, 0, blockSamples);
            (this->*sampling)();
            for (uint32_t ch = 0; ch < channelCount; ++ch) {
                uint8_t* b = blockBuffer + ch * 64;
                // A clipped block repeats its last column to the right and its last line downward.
                for (uint32_t y = 0; y < blockHeight; ++y)
                    for (uint32_t x = blockWidth; x < 8; ++x) b[y * 8 + x] = b[y * 8 + blockWidth - 1];
                // Must follow the extension to the right, so that the line copied downward is
                // already 8 samples wide.
                for (uint32_t y = blockHeight; y < 8; ++y) std::memcpy(b + y * 8, b + (blockHeight - 1) * 8, 8);
                if (difference)
                    ConvertSignedBytesToFloats(s.neighbourhood[ch][n], reinterpret_cast<const int8_t*>(b), 64);
                else
                    ConvertUnsignedBytesToFloats(s.neighbourhood[ch][n], b, 64);
            }
        }
    // Has to come before the conversion, which works in place on some of the nine blocks only; a
    // later fill could mix converted and unconverted samples.
    if (s.lapped) FillEmptyBlocks(s, channelCount);

    // The 2 x 2 blocks of the macroblock, converted to luma and chroma.
    const int at = s.lapped ? 0 : 4;  // neighbourhood index of the upper left block
    const int quad[4] = {at, at + 1, at + 3, at + 4};
    const int chromaQuad[4] = {4, 5, 7, 8};
    for (int q = 0; q < 4; ++q)
        ConvertToLumaChroma(s.neighbourhood[0][quad[q]], s.neighbourhood[1][quad[q]], s.neighbourhood[2][quad[q]], 64);
    if (s.lapped && s.subsampled)
        for (const int q : chromaQuad)
            if (q != 4) ConvertToLumaChroma(s.neighbourhood[0][q], s.neighbourhood[1][q], s.neighbourhood[2][q], 64);

    const int32_t m = row * s.gridColumns + column;
    float* out = s.transformed + size_t(m) * s.blocksPerMacroblock * 64;
    for (uint32_t b = 0; b < s.blocksPerMacroblock; ++b) {
        const KirvoBlockPlace place = KirvoBlockLayout(b, s.subsampled);
        alignas(16) float block[64];
        if (place.grouped) {
            std::memcpy(block, s.neighbourhood[place.channel][quad[place.row * 2 + place.column]], sizeof block);
        } else {
            // 4:1:1 chroma: each sample the mean of a 2 x 2 group. One lapped chroma block spans a
            // whole macroblock, so its chain is one macroblock (not one block) behind the output:
            // it samples the macroblock's own area, which the decoder places with the luma of the
            // macroblock it outputs.
            const int* group = s.lapped ? chromaQuad : quad;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    // The upper bit of v and u picks the block, the rest the pair inside it: v =
                    // 5, u = 2 reads group[2], rows 2 and 3, columns 4 and 5.
                    const float* src = s.neighbourhood[place.channel][group[(v >> 2) * 2 + (u >> 2)]];
                    const int y = (v * 2) & 7, x = (u * 2) & 7;
                    block[v * 8 + u] =
                        (src[y * 8 + x] + src[y * 8 + x + 1] + src[(y + 1) * 8 + x] + src[(y + 1) * 8 + x + 1]) * 0.25f;
                }
        }
        if (s.lapped) {
            // The left context is kept per channel and block row, the upper one per grid column,
            // channel and block column, so each chain of blocks has its own 64 floats.
            float* left = s.leftContext + (size_t(place.channel) * 2 + place.row) * 64;
            float* upper = s.upperContext + ((size_t(column) * channelCount + place.channel) * 2 + place.column) * 64;
            ForwardLot8x8(block, left, upper);
        } else {
            ForwardDct8x8(block);
        }
        ScaleFloats(block, 0.25f, 64);
        for (int i = 0; i < 64; ++i) out[64 * b + i] = block[KirvoZigZag[i]];
    }
}

// Transforms and quantises the whole frame before the first bit is written, so the rate control
// can still change the tables and an early error leaves the stream untouched.
ResultCode KIRVOEncoder::EncodeLossyFrame(const ImageInfo& view, KIRVOEncodeContext* context, uint32_t flags) {
    KirvoLossyEncoderState& s = *lossy;
    const bool difference = (flags & KIRVO_ENCODE_DIFFERENCE) != 0;
    // Difference frames always use the cosine transform, whatever the header says. This is settled
    // first because the grid and the tables depend on it.
    s.lapped = !difference && header.TransformationCode == KIRVO_TRANSFORM_LAPPED;
    s.gridColumns = s.imageColumns + (s.lapped ? 1 : 0);
    s.gridRows = s.imageRows + (s.lapped ? 1 : 0);
    bytesPerPixel = view.bitsPerPixel / 8;
    lineStride = view.bytesPerLine;
    SamplingFunction sampling = GetLossySamplingFunction(view.format, view.bitsPerPixel, flags);
    if (!sampling || (view.bitsPerPixel != 24 && view.bitsPerPixel != 32)) return 1;
    const bool motion = difference && s.motionCount > 0;
    BuildTables(s, parameters, 1.0f);

    const int32_t macroblocks = s.gridColumns * s.gridRows;
    // The upper contexts start at zero once per frame, the left ones at every row, so nothing
    // carries over from the previous frame or from the end of the row above.
    if (s.lapped) std::memset(s.upperContext, 0, size_t(s.gridColumns) * channelCount * 2 * 64 * sizeof(float));
    for (int32_t r = 0; r < s.gridRows; ++r) {
        if (s.lapped) std::memset(s.leftContext, 0, size_t(channelCount) * 2 * 64 * sizeof(float));
        for (int32_t c = 0; c < s.gridColumns; ++c) {
            const int32_t m = r * s.gridColumns + c;
            TransformLossyMacroblock(view, sampling, c, r, difference);
            // Type 0 marks a macroblock without prediction. The types can be indexed by m because
            // without the lapped transform the grid equals the image's macroblocks; without motion
            // data they are not read at all.
            QuantiseMacroblock(s, parameters, m, difference, !motion || s.types[m] != 0);
            if (ResultCode result = OnEncodedBlock(r, c)) return result;
        }
    }
    const uint32_t coefficientCount = uint32_t(macroblocks) * s.blocksPerMacroblock * 64;
    // Runs only for a window of nonzero width, so equal limits switch it off. The estimate covers
    // the coefficients alone, and there is a single correction, so the final size may still miss
    // the window.
    if (parameters.largestFrame > parameters.smallestFrame) {
        const double bytes = double(KIRVOEncodeContext::EstimateGammaRunBits(s.coefficients, coefficientCount)) / 8.0;
        float scale = 1.0f;
        // Half the smallest size gives a scale of about 1.8, twice the largest about 0.57, within
        // limits of 32 and 0.125. An estimate of zero takes 32 directly, avoiding the division.
        if (bytes < double(parameters.smallestFrame))
            scale = bytes > 0 ? std::fmin(std::pow(float(parameters.smallestFrame / bytes), 0.85f), 32.0f) : 32.0f;
        else if (bytes > double(parameters.largestFrame))
            scale = std::fmax(std::pow(float(parameters.largestFrame / bytes), 0.8f), 0.125f);
        if (scale != 1.0f) {
            BuildTables(s, parameters, scale);
            for (int32_t m = 0; m < macroblocks; ++m)
                QuantiseMacroblock(s, parameters, m, difference, !motion || s.types[m] != 0);
        }
    }

    uint32_t word = 0x28000008;
    if (motion) word |= 0x10000 | (s.motionMode == 2 ? 0x20000 : 0);
    // At most one filter flag is written; if both parameter bits are set, bit 0 wins.
    if (parameters.postFilter & 1)
        word |= 0x40000;
    else if (parameters.postFilter & 2)
        word |= 0x80000;
    if (!s.lapped) word |= 0x100;
    // From here the order is fixed: flag word, one zero bit, both tables, exponents, motion types
    // and vectors if any, then coefficients.
    if (context->WriteBits(word, 32) || context->WriteBits(0, 1)) return 1;
    huffmanTree->Reset();
    if (context->UseHuffmanEncoder(0)) return 1;
    for (int i = 0; i < 128; ++i)
        if (context->EncodeHuffmanSymbol(huffmanTree, s.tables[i])) return 1;
    // These calls return the number of bytes they coded, so anything but the full count is a
    // failure.
    if (context->EncodeGammaRunBytes(s.parameters, uint32_t(macroblocks) * 2) != uint32_t(macroblocks) * 2) return 1;
    if (motion) {
        const uint32_t count = uint32_t(s.motionCount);
        if (context->EncodeGammaRunBytes(s.types, count) != count) return 1;
        if (context->EncodeGammaRunBytes(s.vectors, count * 4) != count * 4) return 1;
        // Motion data serves one frame; once written it is dropped so that the next difference
        // frame does not reuse it.
        ClearMotionData();
    }
    if (context->EncodeHuffmanBytes(s.coefficients, coefficientCount) != coefficientCount) return 1;
    return context->FinishSymbols() ? 1 : 0;
}
