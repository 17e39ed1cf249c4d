// The lossy half of KIRVODecoder: frames of 16 x 16 macroblocks of 8 x 8 blocks, coded as
// quantised cosine or lapped transform coefficients of luma, chroma and alpha, reconstructed one
// band of 16 lines at a time; difference frames add twice their residual to a motion-compensated
// prediction.
//
// Rules this decoder keeps where the stream leaves a choice:
// - Lossy images have three or four channels; gray and palette lossy set-ups are refused, and so
//   are destinations of 8 bits (no lossy store exists for them).
// - Difference frames are coded with the cosine transform; a lapped-transform difference frame is
//   refused.
// - A key frame resets the macroblock types, so its post-filter covers the whole frame.
// - The fourth byte of a 32-bit pixel written by the RGB band stores is left unchanged.
// - With the lapped transform, grid row 0 stores no band and the destination cursor stays at the
//   top, so grid row 1 fills the image's first 16 lines.
// - The fixed-point inverse transforms run on every processor, so a frame decodes to the same
//   pixels with every processor-feature word.
// - References must be 24- or 32-bit images at least as large as the image; half-pixel reads at
//   their right and bottom edges take the edge pixel.
#include "codec/kirvo_lossy_decoder.h"

#include <cstring>
#include <new>

#include "codec/arithmetic.h"
#include "codec/frame_ops.h"
#include "codec/huffman.h"
#include "codec/kirvo_context.h"
#include "codec/kirvo_decoder.h"
#include "codec/kirvo_lossy_kernels.h"
#include "codec/kirvo_lossy_tables.h"
#include "stdlib/processor.h"

namespace {

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// The grid of one transform: macroblocks covering the image, one more each way when lapped.
void SetGrid(KirvoLossyDecoderState& s, bool lapped) {
    s.lapped = lapped;
    s.gridColumns = s.imageColumns + (lapped ? 1 : 0);
    s.gridRows = s.imageRows + (lapped ? 1 : 0);
}

// A reference as the frame reads it, addressed upside down when the view is.
bool MakeReference(const ImageInfo& image, bool upsideDown, const ImageInfoHeader& header, MotionReference* ref) {
    if (!image.pixels || (image.bitsPerPixel != 24 && image.bitsPerPixel != 32)) return false;
    if (image.width < header.width || image.height < Abs(header.height)) return false;
    ref->pixels = upsideDown ? ImageRow(image, image.height - 1) : image.pixels;
    ref->stride = upsideDown ? -ptrdiff_t(image.bytesPerLine) : ptrdiff_t(image.bytesPerLine);
    ref->width = image.width;
    ref->height = image.height;
    ref->pixelSize = image.bitsPerPixel / 8;
    return true;
}

}  // namespace

uint32_t KirvoCheckLossyGeometry(const ImageInfoHeader& header, uint32_t& channels, uint32_t& perMacroblock,
                                 int64_t& width, int64_t& height) {
    // In 64 bits: a forged height of INT32_MIN has no 32-bit magnitude.
    width = header.width;
    height = header.height < 0 ? -int64_t(header.height) : int64_t(header.height);
    if (width < 1 || width > IMAGE_MAX_SIDE || height < 1 || height > IMAGE_MAX_SIDE) return 1;
    channels = KirvoChannelCount(header.format, header.bitsPerPixel);
    perMacroblock = KirvoBlocksPerMacroblock(channels, header.sampling);
    return perMacroblock == 0 || header.blockingDegree != 3 ? 1 : 0;
}

ResultCode KIRVODecoder::InitializeLossy() {
    const int32_t arch = header.ArchitectureCode;
    if (arch != KIRVO_ARCHITECTURE_GAMMA && arch != KIRVO_ARCHITECTURE_HUFFMAN && arch != KIRVO_ARCHITECTURE_ARITHMETIC)
        return 1;
    int64_t width, height;
    uint32_t perMacroblock;
    if (KirvoCheckLossyGeometry(header, channelCount, perMacroblock, width, height)) return 1;

    lossy = new (CodecAllocateOrThrow(sizeof(KirvoLossyDecoderState))) KirvoLossyDecoderState();
    KirvoLossyDecoderState& s = *lossy;
    s.blocksPerMacroblock = perMacroblock;
    s.subsampled = header.sampling == KIRVO_SAMPLING_411;
    s.imageColumns = int32_t((width + 15) / 16);
    s.imageRows = int32_t((height + 15) / 16);
    blockSize = 8;
    blockArea = 64;
    blockSamples = channelCount * 64;
    blockColumns = s.imageColumns;
    blockRows = s.imageRows;

    const uint64_t grid = uint64_t(s.imageColumns + 1) * uint64_t(s.imageRows + 1);
    s.parameters = static_cast<int8_t*>(CodecAllocateOrThrow(grid * 2));
    s.coefficients = static_cast<int8_t*>(CodecAllocateOrThrow(grid * perMacroblock * 64));
    s.blocks = static_cast<int16_t*>(CodecAllocateOrThrow(16 * 64 * sizeof(int16_t)));
    s.macroblockBytes = static_cast<uint8_t*>(CodecAllocateOrThrow(16 * 64));
    s.band = static_cast<uint8_t*>(CodecAllocateOrThrow(uint64_t(s.imageColumns) * 1024));
    s.upperContext = static_cast<int16_t*>(
        CodecAllocateOrThrow(uint64_t(s.imageColumns + 1) * channelCount * 2 * 64 * sizeof(int16_t)));
    s.leftContext = static_cast<int16_t*>(CodecAllocateOrThrow(uint64_t(channelCount) * 2 * 64 * sizeof(int16_t)));
    s.predictedLine = static_cast<uint8_t*>(CodecAllocateOrThrow(uint64_t(s.imageColumns) * 64));
    huffmanTree = static_cast<AdaptiveHuffmanTree*>(CodecAllocateOrThrow(sizeof(AdaptiveHuffmanTree)));
    frequencyModel = static_cast<FrequencyModel*>(CodecAllocateOrThrow(sizeof(FrequencyModel)));
    // Only a size computed from the picture's sides can be one the heap does not serve.
    if (!s.parameters || !s.coefficients || !s.band || !s.upperContext || !s.predictedLine) return 1;
    huffmanTree->Reset();
    frequencyModel->Reset();
    previousReference = nullptr;
    previousStride = 0;
    ready = true;
    return 0;
}

void KIRVODecoder::DeleteLossy() {
    if (!lossy) return;
    KirvoLossyDecoderState& s = *lossy;
    CodecFree(s.parameters);
    CodecFree(s.coefficients);
    CodecFree(s.blocks);
    CodecFree(s.macroblockBytes);
    CodecFree(s.band);
    CodecFree(s.upperContext);
    CodecFree(s.leftContext);
    CodecFree(s.types);
    CodecFree(s.vectors);
    CodecFree(s.entries);
    CodecFree(s.predictedLine);
    s.~KirvoLossyDecoderState();
    CodecFree(lossy);
}

KIRVODecoder::LossyStoreFunction KIRVODecoder::GetLossyStoreFunction(ImageFormat, uint32_t bitsPerPixel,
                                                                     uint32_t flags) {
    const bool difference = (flags & KIRVO_DECODE_DIFFERENCE) != 0;
    const bool rgba = header.format == (IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
    if (bitsPerPixel == 24 || (bitsPerPixel == 32 && !rgba))
        return difference ? &KIRVODecoder::WritePredictedBandRgb : &KIRVODecoder::StoreBandRgb;
    if (bitsPerPixel == 32) return difference ? &KIRVODecoder::WritePredictedBandRgba : &KIRVODecoder::StoreBandRgba;
    return nullptr;
}

ResultCode KIRVODecoder::DecodeLossyFrame(const ImageInfo& view, KIRVODecodeContext* context, uint32_t flags) {
    KirvoLossyDecoderState& s = *lossy;
    context->DiscardBuffer();
    const uint32_t frameCode = context->ReadBits(8);
    const uint32_t frameFlags = context->ReadBits(8);
    const uint32_t override = context->ReadBits(8);
    context->ReadBits(8);
    if (flags & KIRVO_DECODE_FULL) flags &= ~KIRVO_DECODE_FAST;
    const bool difference = (flags & KIRVO_DECODE_DIFFERENCE) != 0;
    SetGrid(s, override != 1 && header.TransformationCode == KIRVO_TRANSFORM_LAPPED);
    if (difference && s.lapped) return 1;
    s.fast = (flags & KIRVO_DECODE_FAST) != 0;

    cursor = view.pixels;
    lineStride = view.bytesPerLine;
    bytesPerPixel = view.bitsPerPixel / 8;
    decodeFlags = flags;
    LossyStoreFunction store = GetLossyStoreFunction(view.format, view.bitsPerPixel, flags);
    if (!store) return 1;
    if (context->ReadBit() != 0 || frameCode != KIRVO_LOSSY_FRAME_CODE) return 1;

    huffmanTree->Reset();
    context->UseHuffmanDecoder(0);
    for (uint32_t i = 0; i < 128; ++i) {
        uint32_t v = context->DecodeHuffmanSymbol(huffmanTree);
        if (v > 255) return 1;
        s.tables[i] = uint8_t(v);
    }
    const uint32_t macroblocks = uint32_t(s.gridColumns) * uint32_t(s.gridRows);
    context->StartGammaRuns();
    if (context->DecodeGammaRunBytes(s.parameters, macroblocks * 2) != macroblocks * 2) return 1;

    // Motion data: one entry per macroblock of the destination.
    s.motionColumns = (view.width + 15) / 16;
    const int32_t motionRows = (view.height + 15) / 16;
    const uint64_t motionCount = uint64_t(s.motionColumns) * uint64_t(motionRows);
    if (motionCount > s.motionCapacity) {
        CodecFree(s.types);
        CodecFree(s.vectors);
        CodecFree(s.entries);
        s.motionCapacity = 0;
        s.types = static_cast<int8_t*>(CodecAllocateOrThrow(motionCount));
        s.vectors = static_cast<uint8_t*>(CodecAllocateOrThrow(motionCount * 4));
        s.entries = static_cast<PredictionEntry*>(CodecAllocateOrThrow(motionCount * sizeof(PredictionEntry)));
        if (!s.types || !s.vectors || !s.entries) return 1;
        s.motionCapacity = size_t(motionCount);
    }
    if (frameFlags & KIRVO_LOSSY_FLAG_MOTION) {
        context->StartGammaRuns();
        if (context->DecodeGammaRunBytes(s.types, uint32_t(motionCount)) != motionCount) return 1;
        context->StartGammaRuns();
        if (context->DecodeGammaRunBytes(s.vectors, uint32_t(motionCount * 4)) != motionCount * 4) return 1;
        if (!difference) std::memset(s.types, 0, size_t(motionCount));
    } else {
        std::memset(s.types, difference ? 1 : 0, size_t(motionCount));
        std::memset(s.vectors, 0, size_t(motionCount * 4));
    }
    if (difference) {
        const bool upsideDown = (header.height < 0) != ((flags & KIRVO_DECODE_REVERSE) != 0);
        // Without a previous reference the destination, holding the frame before, predicts.
        const bool ok = previousReference ? MakeReference(*previousReference, upsideDown, header, &s.previous)
                                          : MakeReference(view, false, header, &s.previous);
        if (!ok) return 1;
        s.hasNext = nextReference != nullptr;
        if (s.hasNext && !MakeReference(*nextReference, upsideDown, header, &s.next)) return 1;
        UndoVectorDifferences(s.vectors, s.motionColumns, motionRows);
        BuildPredictionEntries(s.types, s.vectors, s.motionColumns, motionRows, &s.previous,
                               s.hasNext ? &s.next : nullptr, s.entries);
        const bool wide = view.bitsPerPixel == 32 && s.previous.pixelSize == 4 && (!s.hasNext || s.next.pixelSize == 4);
        s.kernels = wide ? GetMotionKernelTable(EnabledProcessorType) : nullptr;
    }

    const uint32_t coefficientCount = macroblocks * s.blocksPerMacroblock * 64;
    if (context->DecodeSymbols(s.coefficients, coefficientCount) != coefficientCount) return 1;

    s.idct = GetInverseDct8x8(EnabledProcessorType);
    s.clamp = GetClampBlock(EnabledProcessorType);
    const int32_t height = Abs(header.height);
    if (s.lapped) std::memset(s.upperContext, 0, size_t(s.gridColumns) * channelCount * 2 * 64 * sizeof(int16_t));
    static const int32_t kNoRectangle[4] = {0, 0, 0, 0};
    for (int32_t r = 0; r < s.gridRows; ++r) {
        if (s.lapped) std::memset(s.leftContext, 0, size_t(channelCount) * 2 * 64 * sizeof(int16_t));
        for (int32_t c = 0; c < s.gridColumns; ++c) {
            DequantiseMacroblock(r * s.gridColumns + c);
            TransformMacroblock(c);
            if (!s.lapped || (c > 0 && r > 0)) AssembleMacroblock(s.lapped ? c - 1 : c, difference);
            if (ResultCode result = OnDecodedBlock(r, c, kNoRectangle)) return result;
        }
        const int32_t imageRow = s.lapped ? r - 1 : r;
        if (imageRow < 0) continue;
        s.bandRow = imageRow;
        s.bandLines = height - 16 * imageRow < 16 ? height - 16 * imageRow : 16;
        (this->*store)();
        cursor += ptrdiff_t(16) * lineStride;
    }

    if (!(flags & (KIRVO_DECODE_FAST | KIRVO_DECODE_NO_FILTER)) && !(frameFlags & KIRVO_LOSSY_FLAG_FILTER_LATER) &&
        !(flags & KIRVO_DECODE_FILTER_REQUEST) && (frameFlags & KIRVO_LOSSY_FLAG_FILTER)) {
        ImageInfo target = view;
        SmoothFrame(&target, nullptr, reinterpret_cast<const uint8_t*>(s.types), 16);
    }
    return 0;
}

void KIRVODecoder::DequantiseMacroblock(int32_t macroblock) {
    KirvoLossyDecoderState& s = *lossy;
    const uint32_t n = s.blocksPerMacroblock;
    KirvoDequantisationSteps(s.parameters[2 * macroblock], s.tables, s.steps);
    KirvoDequantisationSteps(s.parameters[2 * macroblock + 1], s.tables + 64, s.steps + 64);
    const int8_t* coefficients = s.coefficients + size_t(macroblock) * n * 64;
    const uint16_t* steps[16];
    int8_t dc[16];
    for (uint32_t b = 0; b < n; ++b) {
        const KirvoBlockPlace place = KirvoBlockLayout(b, s.subsampled);
        steps[b] = s.steps + (place.chroma ? 64 : 0);
        dc[b] = coefficients[b];
        // The cosine transform codes the DC of a group's later blocks against the first one's.
        if (!s.lapped && place.grouped && (place.row | place.column))
            dc[b] = int8_t(uint8_t(dc[b]) + uint8_t(dc[b - (place.row * 2 + place.column)]));
    }
    for (uint32_t b = 0; b < n; ++b)
        s.blocks[64 * b] = int16_t(KirvoClamp((dc[b] * int32_t(steps[b][0])) >> 3, -32768, 32767));
    // The stream interleaves the blocks: coefficient i of every block, then i + 1.
    uint32_t ac = 0;
    for (uint32_t i = 1; i < 64; ++i) {
        const int8_t* row = coefficients + size_t(i) * n;
        int16_t* at = s.blocks + KirvoZigZag[i];
        for (uint32_t b = 0; b < n; ++b) {
            const int16_t v = int16_t(KirvoClamp((row[b] * int32_t(steps[b][i])) >> 3, -32768, 32767));
            at[64 * b] = v;
            if (v) ac |= 1u << b;
        }
    }
    s.acBlocks = ac;
}

void KIRVODecoder::TransformMacroblock(int32_t gridColumn) {
    KirvoLossyDecoderState& s = *lossy;
    for (uint32_t b = 0; b < s.blocksPerMacroblock; ++b) {
        int16_t* block = s.blocks + 64 * b;
        if (!s.lapped) {
            // A block of its DC alone is flat: the same value the two passes give, without them.
            if (s.acBlocks & (1u << b)) {
                InverseDct8x8(s.idct, block, s.fast);
            } else {
                const int16_t flat = InverseDct8x8Flat(block[0]);
                for (int i = 0; i < 64; ++i) block[i] = flat;
            }
            continue;
        }
        const KirvoBlockPlace place = KirvoBlockLayout(b, s.subsampled);
        int16_t* left = s.leftContext + (size_t(place.channel) * 2 + place.row) * 64;
        int16_t* upper = s.upperContext + ((size_t(gridColumn) * channelCount + place.channel) * 2 + place.column) * 64;
        InverseLot(s.idct, block, left, upper, s.fast);
    }
}

void KIRVODecoder::AssembleMacroblock(int32_t imageColumn, bool difference) {
    KirvoLossyDecoderState& s = *lossy;
    uint8_t* bytes = s.macroblockBytes;
    for (uint32_t b = 0; b < s.blocksPerMacroblock; ++b)
        s.clamp(bytes + 64 * b, s.blocks + 64 * b, KirvoBlockLayout(b, s.subsampled).chroma || difference);
    // The band keeps each channel of a macroblock as a 16 x 16 plane; each block fills a quarter.
    uint8_t* entry = s.band + size_t(imageColumn) * 1024;
    auto place = [&](uint32_t firstBlock, int channel) {
        for (int q = 0; q < 4; ++q) {
            const uint8_t* block = bytes + (firstBlock + q) * 64;
            uint8_t* plane = entry + channel * 256 + (q >> 1) * 8 * 16 + (q & 1) * 8;
            for (int y = 0; y < 8; ++y) std::memcpy(plane + y * 16, block + y * 8, 8);
        }
    };
    place(0, 0);
    if (channelCount == 4)
        place(s.subsampled ? 6 : 12, 3);
    else
        std::memset(entry + 3 * 256, 0, 256);
    if (!s.subsampled) {
        place(4, 1);
        place(8, 2);
        return;
    }
    // One chroma block for the whole macroblock: each sample covers 2 x 2 pixels, or, at full
    // quality, lines and pixels between samples take rounded-up averages of their neighbours.
    for (int ch = 1; ch <= 2; ++ch) {
        const uint8_t* block = bytes + (3 + ch) * 64;
        uint8_t* plane = entry + ch * 256;
        if (s.fast) {
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) plane[y * 16 + x] = block[(y >> 1) * 8 + (x >> 1)];
            continue;
        }
        uint8_t rows[16][8];
        for (int k = 0; k < 8; ++k)
            for (int j = 0; j < 8; ++j) {
                const uint32_t a = uint8_t(block[k * 8 + j] + 128);
                const uint32_t b = k < 7 ? uint8_t(block[(k + 1) * 8 + j] + 128) : a;
                rows[2 * k][j] = uint8_t(a);
                rows[2 * k + 1][j] = uint8_t((a + b + 1) >> 1);
            }
        for (int y = 0; y < 16; ++y)
            for (int j = 0; j < 8; ++j) {
                const uint32_t a = rows[y][j], b = j < 7 ? rows[y][j + 1] : a;
                plane[y * 16 + 2 * j] = uint8_t(a - 128);
                plane[y * 16 + 2 * j + 1] = uint8_t(((a + b + 1) >> 1) - 128);
            }
    }
}

namespace {

// Channel c of band line y from macroblock column m on: the plane row of that macroblock.
inline const uint8_t* BandRow(const uint8_t* band, int32_t m, int c, int32_t y) {
    return band + size_t(m) * 1024 + size_t(c) * 256 + size_t(y) * 16;
}

inline uint8_t Clamp255(int32_t v) { return uint8_t(KirvoClamp(v, 0, 255)); }

}  // namespace

void KIRVODecoder::StoreBandRgb() {
    const KirvoLossyDecoderState& s = *lossy;
    const BandLineStore line = GetBandLineStore(EnabledProcessorType);
    for (int32_t y = 0; y < s.bandLines; ++y) {
        uint8_t* d = cursor + ptrdiff_t(y) * lineStride;
        for (int32_t x0 = 0, m = 0; x0 < header.width; x0 += 16, ++m) {
            const int32_t count = header.width - x0 < 16 ? header.width - x0 : 16;
            const uint8_t* l = BandRow(s.band, m, 0, y);
            const int8_t* u = reinterpret_cast<const int8_t*>(BandRow(s.band, m, 1, y));
            const int8_t* v = reinterpret_cast<const int8_t*>(BandRow(s.band, m, 2, y));
            if (bytesPerPixel == 4) {
                line(d + size_t(x0) * 4, l, u, v, nullptr, count);
                continue;
            }
            uint8_t* p = d + size_t(x0) * 3;
            for (int32_t i = 0; i < count; ++i, p += 3) {
                int32_t bgr[3];
                KirvoYuvToRgb(l[i], u[i], v[i], false, bgr);
                p[0] = uint8_t(bgr[0]);
                p[1] = uint8_t(bgr[1]);
                p[2] = uint8_t(bgr[2]);
            }
        }
    }
}

void KIRVODecoder::StoreBandRgba() {
    const KirvoLossyDecoderState& s = *lossy;
    const BandLineStore line = GetBandLineStore(EnabledProcessorType);
    for (int32_t y = 0; y < s.bandLines; ++y) {
        uint8_t* d = cursor + ptrdiff_t(y) * lineStride;
        for (int32_t x0 = 0, m = 0; x0 < header.width; x0 += 16, ++m)
            line(d + size_t(x0) * 4, BandRow(s.band, m, 0, y),
                 reinterpret_cast<const int8_t*>(BandRow(s.band, m, 1, y)),
                 reinterpret_cast<const int8_t*>(BandRow(s.band, m, 2, y)), BandRow(s.band, m, 3, y),
                 header.width - x0 < 16 ? header.width - x0 : 16);
    }
}

void KIRVODecoder::WritePredictedBandRgb() {
    KirvoLossyDecoderState& s = *lossy;
    const PredictionEntry* entries = s.entries + size_t(s.bandRow) * s.motionColumns;
    for (int32_t y = 0; y < s.bandLines; ++y) {
        PredictBandLine(s.predictedLine, entries, header.width, y, &s.previous, s.hasNext ? &s.next : nullptr,
                        s.kernels, s.fast);
        uint8_t* d = cursor + ptrdiff_t(y) * lineStride;
        const uint8_t* prediction = s.predictedLine;
        for (int32_t x = 0; x < header.width; ++x, d += bytesPerPixel, prediction += 4) {
            const int32_t at = x & 15;
            int32_t bgr[3];
            KirvoYuvToRgb(int8_t(BandRow(s.band, x >> 4, 0, y)[at]), int8_t(BandRow(s.band, x >> 4, 1, y)[at]),
                          int8_t(BandRow(s.band, x >> 4, 2, y)[at]), true, bgr);
            for (int c = 0; c < 3; ++c) d[c] = Clamp255(prediction[c] + 2 * bgr[c]);
        }
    }
}

void KIRVODecoder::WritePredictedBandRgba() {
    KirvoLossyDecoderState& s = *lossy;
    const PredictionEntry* entries = s.entries + size_t(s.bandRow) * s.motionColumns;
    for (int32_t y = 0; y < s.bandLines; ++y) {
        PredictBandLine(s.predictedLine, entries, header.width, y, &s.previous, s.hasNext ? &s.next : nullptr,
                        s.kernels, s.fast);
        uint8_t* d = cursor + ptrdiff_t(y) * lineStride;
        const uint8_t* prediction = s.predictedLine;
        for (int32_t x = 0; x < header.width; ++x, d += 4, prediction += 4) {
            const int32_t at = x & 15;
            int32_t bgr[3];
            KirvoYuvToRgb(int8_t(BandRow(s.band, x >> 4, 0, y)[at]), int8_t(BandRow(s.band, x >> 4, 1, y)[at]),
                          int8_t(BandRow(s.band, x >> 4, 2, y)[at]), true, bgr);
            for (int c = 0; c < 3; ++c) d[c] = Clamp255(prediction[c] + 2 * bgr[c]);
            d[3] = Clamp255(prediction[3] + 2 * int8_t(BandRow(s.band, x >> 4, 3, y)[at]));
        }
    }
}
