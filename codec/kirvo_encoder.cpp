/*
 * Turns an image into a compressed stream, one square block at a time, after Initialize has
 * checked the header and allocated the buffers. In the lossless path EncodeImage orients the
 * source, and EncodeLosslessFrame writes the frame header, samples each block into channel planes,
 * has it predicted and rearranged in place, then codes the operation code followed by the samples.
 * Two buffers are shared by the block steps: blockBuffer holds the current samples and the final
 * result, workBuffer the trial with channels subtracted. The row and line carries link a block to
 * its upper and left neighbours, so blocks must be processed in raster order.
 */
#include "codec/kirvo_encoder.h"

#include <cstring>
#include <iterator>

#include "codec/arithmetic.h"
#include "codec/codec_heap.h"
#include "codec/huffman.h"
#include "codec/kirvo_context.h"
#include "codec/kirvo_decoder.h"
#include "codec/kirvo_decoder_kernels.h"
#include "stdlib/heap.h"

namespace {

// Frame headers: coder code, reserved, frame flags (always 0: no operation table), symbol width.
constexpr uint32_t kFrameHeaderGamma = 0x01000000;
constexpr uint32_t kFrameHeaderHuffman = 0x08000008;
constexpr uint32_t kFrameHeaderArithmetic = 0x10000008;

// Values with both low bits clear (4, 8, 12) are left out because they name a base channel but
// subtract it from nothing, which equals operation 0. The double operations are those with both
// low bits set.
constexpr uint32_t kAllOperations[] = {5, 6, 7, 9, 10, 11, 13, 14, 15};
constexpr uint32_t kDoubleOperations[] = {7, 11, 15};

}  // namespace

KIRVOEncoder::KIRVOEncoder() = default;

// A virtual call in a destructor runs this class's own Delete, so an override in a derived class
// is not reached from here.
KIRVOEncoder::~KIRVOEncoder() { Delete(); }

void KIRVOEncoder::Delete() {
    CodecFree(lineCarry);
    CodecFree(rowCarry);
    CodecFree(blockBuffer);
    CodecFree(workBuffer);
    CodecFree(arrangementTables);
    CodecFree(huffmanTree);
    CodecFree(frequencyModel);
    DeleteLossy();
    // EncodeImage refuses to work until a later Initialize succeeds.
    ready = false;
}

void KIRVOEncoder::SetParameters(const ImageEncoderParameters* p) {
    if (p) parameters = *p;
}

ResultCode KIRVOEncoder::Initialize(const ImageInfoHeader* h) {
    Delete();
    if (!h) return 1;
    header = *h;
    if (header.TransformationCode == KIRVO_TRANSFORM_DCT || header.TransformationCode == KIRVO_TRANSFORM_LAPPED)
        return InitializeLossy();
    // The same set-ups as the decoder accepts, so that every stream written can be read back.
    if (CheckLosslessHeader(header, &channelCount)) return 1;
    const int32_t arch = header.ArchitectureCode;
    const bool model = header.version == KIRVO_LOSSLESS_MODEL_VERSION;
    LosslessBlockGeometry(header, channelCount, blockSize, blockArea, blockSamples, blockColumns, blockRows);

    // The line carry has one byte per line of a block and channel; the row carry has one byte per
    // pixel column of the whole block row and channel. With blocks of 16, three channels and ten
    // block columns that is 48 and 480 bytes.
    lineCarry = static_cast<uint8_t*>(CodecAllocate(uint64_t(channelCount) * blockSize));
    rowCarry = static_cast<uint8_t*>(CodecAllocate(uint64_t(blockColumns) * blockSize * channelCount));
    blockBuffer = static_cast<uint8_t*>(CodecAllocate(blockSamples));
    workBuffer = static_cast<uint8_t*>(CodecAllocate(blockSamples));
    arrangementTables = static_cast<uint32_t*>(CodecAllocate(uint64_t(blockSamples) * 4 * sizeof(uint32_t)));
    // On failure ready stays false, and the buffers already obtained stay in their members until
    // Delete releases them.
    if (!lineCarry || !rowCarry || !blockBuffer || !workBuffer || !arrangementTables) return 1;
    BuildArrangementTables(nullptr, arrangementTables, blockSize, channelCount);
    if (model && AllocateLosslessModel(arch, huffmanTree, frequencyModel)) return 1;
    ready = true;
    return 0;
}

ResultCode KIRVOEncoder::OnEncodedBlock(int32_t, int32_t) { return 0; }

KIRVOEncoder::SamplingFunction KIRVOEncoder::GetLosslessSamplingFunction(ImageFormat, uint32_t bitsPerPixel, uint32_t) {
    switch (bitsPerPixel) {
        case 8:
            return &KIRVOEncoder::Sample8;
        case 16:
            return &KIRVOEncoder::SampleRgb555;
        case 24:
            return &KIRVOEncoder::SampleRgb;
        // A 32-bit source for an image without alpha goes through the RGB sampler, which steps by
        // bytesPerPixel and so passes over the fourth byte.
        case 32:
            return header.format == (IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA) ? &KIRVOEncoder::SampleRgba
                                                                          : &KIRVOEncoder::SampleRgb;
        default:
            return nullptr;
    }
}

KIRVOEncoder::SamplingFunction KIRVOEncoder::GetLossySamplingFunction(ImageFormat format, uint32_t bitsPerPixel,
                                                                      uint32_t flags) {
    return GetLosslessSamplingFunction(format, bitsPerPixel, flags);
}

ResultCode KIRVOEncoder::EncodeImage(const ImageInfo* source, KIRVOEncodeContext* context, uint32_t flags) {
    if (!ready || !source || !context || !FrameFitsImage(*source, header)) return 1;
    ImageInfo view = *source;
    // A negative height makes row 0 of the view the source's last row, with a negative stride
    // leading upwards. The row address has to be taken before bytesPerLine changes sign, since
    // ImageRow works from the view.
    if (header.height < 0) {
        view.pixels = ImageRow(view, view.height - 1);
        view.bytesPerLine = -view.bytesPerLine;
        view.imageBytes = -view.imageBytes;
    }
    if (header.TransformationCode == KIRVO_TRANSFORM_LOSSLESS) return EncodeLosslessFrame(view, context, flags);
    if (lossy) return EncodeLossyFrame(view, context, flags);
    return 1;
}

ResultCode KIRVOEncoder::EncodeLosslessFrame(const ImageInfo& view, KIRVOEncodeContext* context, uint32_t flags) {
    const int32_t arch = header.ArchitectureCode;
    bytesPerPixel = view.bitsPerPixel / 8;
    lineStride = view.bytesPerLine;
    SamplingFunction sampling = GetLosslessSamplingFunction(view.format, view.bitsPerPixel, flags);
    if (!sampling) return 1;
    // A source pixel gives 1, 3 or 4 channels by its depth: never more than are coded, and
    // channels it does not give stay zero.
    const uint32_t sampled = KirvoStoredChannels(header, view.bitsPerPixel);
    // The samplers write whole planes without checking the buffer's size, so a source with more
    // channels than blockSamples allows for would run past the end of blockBuffer.
    if (sampled > channelCount) return 1;

    switch (arch) {
        case KIRVO_ARCHITECTURE_ARITHMETIC:
            if (context->WriteBits(kFrameHeaderArithmetic, 32) || context->WriteBits(0, 1)) return 1;
            frequencyModel->Reset();
            if (context->UseArithmeticEncoder()) return 1;
            break;
        case KIRVO_ARCHITECTURE_HUFFMAN:
            if (context->WriteBits(kFrameHeaderHuffman, 32) || context->WriteBits(0, 1)) return 1;
            huffmanTree->Reset();
            if (context->UseHuffmanEncoder(1)) return 1;
            break;
        default:
            if (context->WriteBits(kFrameHeaderGamma, 32) || context->WriteBits(0, 1)) return 1;
            context->UseGammaEncoder();
            break;
    }

    const bool gray = header.format == IMAGE_FORMAT_GRAY;
    const int32_t width = header.width;
    const int32_t height = header.height < 0 ? -header.height : header.height;
    // Cleared once per frame, so the top block row is predicted from zeros; afterwards it carries
    // each column's bottom line down to the next block row.
    std::memset(rowCarry, 0, size_t(blockColumns) * blockSize * channelCount);
    for (int32_t row = 0; row < blockRows; ++row) {
        // Cleared for every block row, so the leftmost block starts from zero and does not
        // continue from the right edge of the row before.
        std::memset(lineCarry, 0, size_t(channelCount) * blockSize);
        const int32_t y = row * int32_t(blockSize);
        const uint8_t* rowStart = ImageRow(view, y);
        // Clips the last block row: with a height of 50 and blocks of 16, row 3 starts at y = 48
        // and has 2 lines.
        blockHeight = uint32_t(height - y) < blockSize ? uint32_t(height - y) : blockSize;
        uint8_t* carry = rowCarry;
        for (int32_t column = 0; column < blockColumns; ++column) {
            const int32_t x = column * int32_t(blockSize);
            blockWidth = uint32_t(width - x) < blockSize ? uint32_t(width - x) : blockSize;
            cursor = rowStart + size_t(x) * bytesPerPixel;
            // Outside the image (and in channels the source lacks) a block holds zeros.
            if (blockWidth < blockSize || blockHeight < blockSize || sampled < channelCount)
                std::memset(blockBuffer, 0, blockSamples);
            (this->*sampling)();

            if (channelCount >= 3) {
                uint32_t operation;
                if (forcedOperation >= 0) {
                    operation = uint32_t(forcedOperation);
                    ApplyOperation(operation, carry);
                } else {
                    operation = ChooseOperation(carry, flags);
                }
                // The operation code precedes the samples and uses the same coder. The gamma form
                // writes only the low four bits, moved to the top of the word (0xC7 becomes
                // 0x70000000); this suffices because ChooseOperation fixes prediction 3 and
                // arrangement 0 for gamma.
                ResultCode written;
                if (arch == KIRVO_ARCHITECTURE_ARITHMETIC)
                    written = context->EncodeArithmeticSymbol(frequencyModel, int32_t(operation));
                else if (arch == KIRVO_ARCHITECTURE_HUFFMAN)
                    written = context->EncodeHuffmanSymbol(huffmanTree, operation);
                else
                    written = context->WriteBits(operation << 28, 4);
                if (written) return 1;
            } else if (gray) {
                // Gray has no operation code in the stream, so its prediction is fixed to both
                // directions. Other formats with fewer than three channels skip this branch and
                // are coded as sampled.
                VerticalDifferences(carry);
                HorizontalDifferences();
            }
            carry += size_t(channelCount) * blockSize;
            // Edge blocks are coded at full size too, including their zero padding.
            if (context->EncodeSymbols(blockBuffer, blockSamples) != blockSamples) return 1;
            if (ResultCode r = OnEncodedBlock(row, column)) return r;
        }
    }
    return context->FinishSymbols() ? 1 : 0;
}

// The same gamma run estimate ranks candidates for every coder, so with Huffman or arithmetic
// coding the choice rests on an estimate and not on the bits finally written.
uint64_t KIRVOEncoder::Cost(const uint8_t* samples) const {
    return KIRVOEncodeContext::EstimateGammaRunBits(samples, blockSamples);
}

// Replaces each line by its difference from the line above, modulo 256. It works from the bottom
// up so that the line being subtracted still has its original values: a column 10, 12, 15 under a
// carry of 9 becomes 1, 2, 3, and the carry becomes 15. The local line buffer limits blockSize to
// 256.
void KIRVOEncoder::VerticalDifferences(uint8_t* carry) {
    const uint32_t b = blockSize;
    uint8_t last[256];
    for (uint32_t c = 0; c < channelCount; ++c) {
        uint8_t* ch = blockBuffer + size_t(c) * blockArea;
        uint8_t* above = carry + size_t(c) * b;
        // The bottom line must be saved first, because the loop overwrites it and the block below
        // needs the original samples.
        std::memcpy(last, ch + size_t(b - 1) * b, b);
        for (uint32_t y = b - 1; y > 0; --y)
            for (uint32_t x = 0; x < b; ++x) ch[y * b + x] = uint8_t(ch[y * b + x] - ch[(y - 1) * b + x]);
        for (uint32_t x = 0; x < b; ++x) ch[x] = uint8_t(ch[x] - above[x]);
        std::memcpy(above, last, b);
    }
}

// Works from right to left for the same reason. After VerticalDifferences its input is already
// vertical differences, so lineCarry then holds the last vertical difference of each line, not a
// pixel value.
void KIRVOEncoder::HorizontalDifferences() {
    const uint32_t b = blockSize, lines = channelCount * b;
    for (uint32_t l = 0; l < lines; ++l) {
        uint8_t* line = blockBuffer + size_t(l) * b;
        uint8_t last = line[b - 1];
        for (uint32_t x = b - 1; x > 0; --x) line[x] = uint8_t(line[x] - line[x - 1]);
        line[0] = uint8_t(line[0] - lineCarry[l]);
        lineCarry[l] = last;
    }
}

// Always reads blockBuffer and writes workBuffer, so candidates can be tried one after another.
// Operation 11 (binary 1011) has base 2, channel 1, and subtracts it from channels 0 and 2;
// operation 6 (0110) subtracts channel 0 from channel 2 only. Just three planes are copied, so
// with four channels the caller must place the fourth in workBuffer itself.
void KIRVOEncoder::SubtractChannels(uint32_t operation) {
    const uint32_t base = (operation >> 2) & 3;
    const uint8_t* from = base ? blockBuffer + size_t(base - 1) * blockArea : nullptr;
    int others[2] = {base == 1 ? 1 : 0, base == 3 ? 1 : 2};
    std::memcpy(workBuffer, blockBuffer, size_t(blockArea) * 3);
    if (!from) return;
    for (int which = 0; which < 2; ++which) {
        if (!(operation & (1u << which))) continue;
        const size_t at = size_t(others[which]) * blockArea;
        for (uint32_t i = 0; i < blockArea; ++i) workBuffer[at + i] = uint8_t(blockBuffer[at + i] - from[i]);
    }
}

// Scatters workBuffer into blockBuffer by the encoder table and leaves workBuffer intact, so
// several arrangements can be tried in turn. Whatever blockBuffer held is lost.
void KIRVOEncoder::Arrange(uint32_t arrangement) {
    if (arrangement == 0) {
        std::memcpy(blockBuffer, workBuffer, blockSamples);
        return;
    }
    const uint32_t* t = arrangementTables + size_t(arrangement) * blockSamples;
    for (uint32_t i = 0; i < blockSamples; ++i) blockBuffer[t[i]] = workBuffer[i];
}

void KIRVOEncoder::ApplyOperation(uint32_t operation, uint8_t* carry) {
    if (operation & 0x80) VerticalDifferences(carry);
    if (operation & 0x40) {
        HorizontalDifferences();
    } else {
        // Without horizontal prediction the carry must still take each line's last sample, since
        // the next block to the right may use it.
        for (uint32_t l = 0; l < channelCount * blockSize; ++l)
            lineCarry[l] = blockBuffer[size_t(l) * blockSize + blockSize - 1];
    }
    if (channelCount == 4)
        std::memcpy(workBuffer + 3 * size_t(blockArea), blockBuffer + 3 * size_t(blockArea), blockArea);
    SubtractChannels(operation & 15);
    Arrange((operation >> 4) & 3);
}

// A staged search: prediction is settled first, then the channel operation, then the arrangement,
// each keeping the earlier winner, so not every combination is tried. Search bits 0 try nine
// operations and every arrangement, 0x10 three operations and two arrangements, 0x20 three
// operations only, and 0x30 stops after prediction. The carries advance here, so it must run once
// per block.
uint32_t KIRVOEncoder::ChooseOperation(uint8_t* carry, uint32_t flags) {
    const uint32_t m = flags & KIRVO_ENCODE_SEARCH_MASK;
    const bool gamma = header.ArchitectureCode == KIRVO_ARCHITECTURE_GAMMA;
    uint32_t prediction;
    uint64_t cost;
    VerticalDifferences(carry);
    if (m >= 0x20 || gamma) {
        HorizontalDifferences();
        prediction = 3;
        cost = Cost(blockBuffer);
    } else {
        uint64_t vertical = Cost(blockBuffer);
        // Keeps the vertical-only samples, because the horizontal trial overwrites blockBuffer.
        std::memcpy(workBuffer, blockBuffer, blockSamples);
        HorizontalDifferences();
        uint64_t both = Cost(blockBuffer);
        if (both < vertical) {
            prediction = 3;
            cost = both;
        } else {
            // Only the samples need restoring: the trial left each line's last vertical difference
            // in lineCarry, which is also the right carry when horizontal prediction is not used.
            std::memcpy(blockBuffer, workBuffer, blockSamples);
            prediction = 2;
            cost = vertical;
        }
    }
    if (m == 0x30) return prediction << 6;

    if (channelCount == 4)
        std::memcpy(workBuffer + 3 * size_t(blockArea), blockBuffer + 3 * size_t(blockArea), blockArea);
    // Operation 0 is the starting point, its cost already known from the prediction stage. Only a
    // strictly lower cost replaces it, so ties keep the earlier choice.
    uint32_t operation = 0;
    const uint32_t* candidates = m == 0 ? kAllOperations : kDoubleOperations;
    const size_t count = m == 0 ? std::size(kAllOperations) : std::size(kDoubleOperations);
    for (size_t i = 0; i < count; ++i) {
        SubtractChannels(candidates[i]);
        uint64_t c = Cost(workBuffer);
        if (c < cost) {
            cost = c;
            operation = candidates[i];
        }
    }
    // The loop leaves the last candidate in workBuffer, so the winner is computed again. This has
    // to come before Arrange, which overwrites the samples it reads.
    SubtractChannels(operation);

    uint32_t arrangement = 0;
    if (m == 0x20 || gamma) {
        arrangement = 0;
    } else if (m == 0x10) {
        // Arrangement 2 decides the branch: if it beats arrangement 0 only 3 is tried against it,
        // otherwise only 1 is tried against 0.
        Arrange(2);
        uint64_t f = Cost(blockBuffer);
        if (f < cost) {
            Arrange(3);
            arrangement = Cost(blockBuffer) < f ? 3 : 2;
        } else {
            Arrange(1);
            arrangement = Cost(blockBuffer) < cost ? 1 : 0;
        }
    } else {
        for (uint32_t k = 1; k < 4; ++k) {
            Arrange(k);
            uint64_t c = Cost(blockBuffer);
            if (c < cost) {
                cost = c;
                arrangement = k;
            }
        }
    }
    // blockBuffer may hold a losing trial, so the chosen order is produced again from workBuffer.
    Arrange(arrangement);
    // Operation 7 with arrangement 2 and prediction 3 gives 0x07 | 0x20 | 0xC0 = 0xE7.
    return operation | arrangement << 4 | prediction << 6;
}

void KIRVOEncoder::Sample8() {
    for (uint32_t y = 0; y < blockHeight; ++y)
        std::memcpy(blockBuffer + size_t(y) * blockSize, cursor + ptrdiff_t(y) * lineStride, blockWidth);
}

// Reads each pixel low byte first and keeps the 5-bit values unscaled, 0 to 31, dropping bit 15.
// The value 0x7C1F gives 31, 0 and 31.
void KIRVOEncoder::SampleRgb555() {
    uint8_t* c0 = blockBuffer;
    uint8_t* c1 = c0 + blockArea;
    uint8_t* c2 = c1 + blockArea;
    for (uint32_t y = 0; y < blockHeight; ++y) {
        const uint8_t* s = cursor + ptrdiff_t(y) * lineStride;
        size_t o = size_t(y) * blockSize;
        for (uint32_t x = 0; x < blockWidth; ++x) {
            uint32_t v = s[x * 2] | uint32_t(s[x * 2 + 1]) << 8;
            c0[o + x] = uint8_t(v & 31);
            c1[o + x] = uint8_t((v >> 5) & 31);
            c2[o + x] = uint8_t((v >> 10) & 31);
        }
    }
}

void KIRVOEncoder::SampleRgb() {
    uint8_t* c0 = blockBuffer;
    uint8_t* c1 = c0 + blockArea;
    uint8_t* c2 = c1 + blockArea;
    for (uint32_t y = 0; y < blockHeight; ++y) {
        const uint8_t* s = cursor + ptrdiff_t(y) * lineStride;
        size_t o = size_t(y) * blockSize;
        for (uint32_t x = 0; x < blockWidth; ++x, s += bytesPerPixel) {
            c0[o + x] = s[0];
            c1[o + x] = s[1];
            c2[o + x] = s[2];
        }
    }
}

// The fourth byte fills plane 3, which takes part in prediction and arrangement but not in channel
// subtraction.
void KIRVOEncoder::SampleRgba() {
    uint8_t* c0 = blockBuffer;
    uint8_t* c1 = c0 + blockArea;
    uint8_t* c2 = c1 + blockArea;
    uint8_t* c3 = c2 + blockArea;
    for (uint32_t y = 0; y < blockHeight; ++y) {
        const uint8_t* s = cursor + ptrdiff_t(y) * lineStride;
        size_t o = size_t(y) * blockSize;
        for (uint32_t x = 0; x < blockWidth; ++x, s += 4) {
            c0[o + x] = s[0];
            c1[o + x] = s[1];
            c2[o + x] = s[2];
            c3[o + x] = s[3];
        }
    }
}
