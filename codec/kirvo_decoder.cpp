/*
 * Decodes lossless KIRVO frames and hands lossy ones to their own routines. Initialize checks the
 * header, works out the block grid and allocates the buffers, and DecodeImage refuses to run until
 * that has succeeded. DecodeLosslessFrame then reads the frame's opening fields and walks the
 * blocks: samples go from the context into a buffer, RestoreLosslessBlock turns them into finished
 * channel planes, and a store function picked by depth and flags writes the visible part at
 * cursor. lineCarry and rowCarry hand edge values from block to block, so blocks must be decoded
 * left to right and top to bottom.
 */
#include "codec/kirvo_decoder.h"

#include <cstring>

#include "codec/arithmetic.h"
#include "codec/codec_heap.h"
#include "codec/frame_ops.h"
#include "codec/huffman.h"
#include "codec/kirvo_context.h"
#include "codec/kirvo_decoder_kernels.h"
#include "stdlib/heap.h"
#include "stdlib/processor.h"

namespace {

// The destination seen upside down: first pixel at its last row, stride negated.
void TurnUpsideDown(ImageInfo& view) {
    // The last row is looked up while the stride still has its old sign, so this must come before
    // the negation. A view without rows has no last row and keeps its pointer.
    if (view.height > 0) view.pixels = ImageRow(view, view.height - 1);
    view.bytesPerLine = -view.bytesPerLine;
    view.imageBytes = -view.imageBytes;
}

}  // namespace

ResultCode CheckLosslessHeader(const ImageInfoHeader& header, uint32_t* channels) {
    int32_t arch = header.ArchitectureCode;
    if (header.TransformationCode != KIRVO_TRANSFORM_LOSSLESS) return 1;
    if (arch != KIRVO_ARCHITECTURE_GAMMA && arch != KIRVO_ARCHITECTURE_HUFFMAN && arch != KIRVO_ARCHITECTURE_ARITHMETIC)
        return 1;
    // Geometry, depth and channel count must agree before any size is computed from them.
    int64_t width = header.width, height = header.height < 0 ? -int64_t(header.height) : header.height;
    // The height was negated in 64 bits, so even the most negative 32-bit value has a proper
    // magnitude to compare here.
    if (width < 1 || width > IMAGE_MAX_SIDE || height < 1 || height > IMAGE_MAX_SIDE) return 1;
    uint32_t bits = header.bitsPerPixel;
    uint32_t count = KirvoChannelCount(header.format, bits);
    if (count == 0) return 1;
    // The count comes from the format word and may contradict the depth: RGB with alpha at 24 bits
    // counts 4 channels and is refused, as is gray at 16 bits.
    bool depthFits = count == 1   ? (bits == 1 || bits == 4 || bits == 8)
                     : count == 3 ? (bits == 16 || bits == 24 || bits == 32)
                                  : bits == 32;
    if (!depthFits) return 1;
    // The block side is 1 shifted by this degree. The top value of 8 gives 65536 samples per
    // channel and 262144 for four channels, well inside 32 bits.
    if (header.blockingDegree < 1 || header.blockingDegree > KIRVO_MAX_BLOCKING_DEGREE) return 1;
    // Only the later version carries a model; the coders that need one are refused without it.
    if (header.version != KIRVO_LOSSLESS_MODEL_VERSION &&
        (header.version != KIRVO_LOSSLESS_VERSION || arch != KIRVO_ARCHITECTURE_GAMMA))
        return 1;
    *channels = count;
    // A refused header leaves the caller's channel count untouched, because it is written only on
    // this path.
    return 0;
}

bool FrameFitsImage(const ImageInfo& frame, const ImageInfoHeader& header) {
    int64_t height = header.height < 0 ? -int64_t(header.height) : header.height;
    // The header's height counts by its magnitude, since its sign only tells the row order.
    if (!frame.pixels || frame.width < header.width || frame.height < height) return false;
    if (frame.bitsPerPixel != 8 && frame.bitsPerPixel != 16 && frame.bitsPerPixel != 24 && frame.bitsPerPixel != 32)
        return false;
    // A negative stride describes a frame stored bottom up, so only its size matters: 101 pixels
    // of 24 bits need at least 303 bytes.
    int64_t stride = frame.bytesPerLine < 0 ? -int64_t(frame.bytesPerLine) : frame.bytesPerLine;
    return stride >= int64_t(frame.width) * (frame.bitsPerPixel / 8);
}

uint32_t KirvoStoredChannels(const ImageInfoHeader& header, uint32_t bitsPerPixel) {
    if (bitsPerPixel == 8) return 1;
    // The format word must match exactly; one more flag bit makes a 32-bit frame store three
    // channels. GetLosslessStoreFunction makes the same test, and the two must stay in step
    // because this count guards the planes its store reads.
    if (bitsPerPixel == 32 && header.format == (IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA)) return 4;
    return 3;
}

uint32_t KirvoChannelCount(ImageFormat format, uint32_t bitsPerPixel) {
    switch (format & IMAGE_FORMAT_MASK) {
        case IMAGE_FORMAT_RGB:
            // Alpha is ignored at these depths: RGB with alpha gives 1 channel at 8 bits but 4 at
            // 32 bits.
            if (bitsPerPixel <= 8) return 1;
            return (format & IMAGE_FLAG_ALPHA) ? 4 : 3;
        case IMAGE_FORMAT_GRAY:
            return 1;
        default:
            return 0;
    }
}

KIRVODecoder::KIRVODecoder() = default;

// In a destructor the virtual call resolves to this class's Delete, so a derived class has to
// release its own memory itself.
KIRVODecoder::~KIRVODecoder() { Delete(); }

void KIRVODecoder::Delete() {
    CodecFree(operationTable);
    CodecFree(lineCarry);
    CodecFree(rowCarry);
    CodecFree(blockBuffer);
    CodecFree(symbolBuffer);
    CodecFree(arrangementTables);
    // The bits describe the contents of the tables just freed. If they survived, a later set-up
    // would scatter samples through a table that was never filled.
    arrangementsBuilt = 0;
    CodecFree(huffmanTree);
    CodecFree(frequencyModel);
    DeleteLossy();
    ready = false;
}

// For the gamma architecture neither branch runs: both pointers stay as they were and the answer
// is still success.
ResultCode AllocateLosslessModel(int32_t architecture, AdaptiveHuffmanTree*& tree, FrequencyModel*& model) {
    if (architecture == KIRVO_ARCHITECTURE_HUFFMAN) {
        tree = static_cast<AdaptiveHuffmanTree*>(CodecAllocate(sizeof(AdaptiveHuffmanTree)));
        if (!tree) return 1;
        // No constructor runs on the allocated memory, so Reset gives the tree its first usable
        // state.
        tree->Reset();
    }
    if (architecture == KIRVO_ARCHITECTURE_ARITHMETIC) {
        model = static_cast<FrequencyModel*>(CodecAllocate(sizeof(FrequencyModel)));
        if (!model) return 1;
        model->Reset();
    }
    return 0;
}

void LosslessBlockGeometry(const ImageInfoHeader& header, uint32_t channels, uint32_t& blockSize, uint32_t& blockArea,
                           uint32_t& blockSamples, int32_t& blockColumns, int32_t& blockRows) {
    const int64_t width = header.width, height = header.height < 0 ? -int64_t(header.height) : header.height;
    blockSize = 1u << header.blockingDegree;
    blockArea = blockSize * blockSize;
    blockSamples = blockArea * channels;
    // Rounding up keeps a partly covered block at the edge. A 100 x 50 image of degree 4 has
    // 16-pixel blocks in 7 columns and 4 rows; the last column covers 4 pixels and the last row 2
    // lines.
    blockColumns = int32_t((width + blockSize - 1) / blockSize);
    blockRows = int32_t((height + blockSize - 1) / blockSize);
}

ResultCode KIRVODecoder::Initialize(const ImageInfoHeader* h) {
    // The old state goes first, so a failed set-up leaves the decoder not ready instead of still
    // working on the previous image.
    Delete();
    if (!h) return 1;
    header = *h;
    if (header.TransformationCode == KIRVO_TRANSFORM_DCT || header.TransformationCode == KIRVO_TRANSFORM_LAPPED)
        return InitializeLossy();
    if (CheckLosslessHeader(header, &channelCount)) return 1;
    const int32_t arch = header.ArchitectureCode;
    const bool model = header.version == KIRVO_LOSSLESS_MODEL_VERSION;
    LosslessBlockGeometry(header, channelCount, blockSize, blockArea, blockSamples, blockColumns, blockRows);

    operationTable = static_cast<uint8_t*>(CodecAllocateOrThrow(uint64_t(blockColumns) * uint64_t(blockRows)));
    lineCarry = static_cast<uint8_t*>(CodecAllocateOrThrow(uint64_t(channelCount) * blockSize));
    rowCarry = static_cast<uint8_t*>(CodecAllocateOrThrow(uint64_t(blockColumns) * blockSize * channelCount));
    // Edge blocks are coded in full and clipped only when stored, so both sample buffers hold a
    // whole block whatever the image size.
    blockBuffer = static_cast<uint8_t*>(CodecAllocateOrThrow(blockSamples));
    symbolBuffer = static_cast<uint8_t*>(CodecAllocateOrThrow(blockSamples));
    // Table k starts at k * blockSamples. Room for all four is taken here, but
    // RestoreLosslessBlock fills them on demand; 768 samples take 12288 bytes.
    arrangementTables = static_cast<uint32_t*>(CodecAllocateOrThrow(uint64_t(blockSamples) * 4 * sizeof(uint32_t)));
    if (!operationTable || !lineCarry || !rowCarry || !blockBuffer || !symbolBuffer || !arrangementTables) return 1;
    // The model's size is fixed: only memory that is out fails it.
    if (model && AllocateLosslessModel(arch, huffmanTree, frequencyModel)) throw std::bad_alloc();
    // Set last, so that an exception or early return above leaves DecodeImage refusing to run.
    ready = true;
    return 0;
}

void KIRVODecoder::SetReferenceFrames(const ImageInfo* previous, const ImageInfo* next) {
    // Only the pointers are kept, so the images must stay alive until the frame that uses them is
    // decoded.
    previousReference = previous;
    nextReference = next;
    previousStride = previous ? previous->bytesPerLine : 0;
    nextStride = next ? next->bytesPerLine : 0;
}

// The default lets decoding continue; an override can stop it with a nonzero answer.
ResultCode KIRVODecoder::OnDecodedBlock(int32_t, int32_t, const int32_t*) { return 0; }

KIRVODecoder::LosslessStoreFunction KIRVODecoder::GetLosslessStoreFunction(ImageFormat, uint32_t bitsPerPixel,
                                                                           uint32_t flags) {
    bool added = (flags & KIRVO_DECODE_DIFFERENCE) != 0;
    bool rgba = header.format == (IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
    switch (bitsPerPixel) {
        case 8:
            return &KIRVODecoder::StoreGray8;
        case 16:
            return &KIRVODecoder::StoreRgb555;
        case 24:
            // Both stores read three planes, so a four-channel image loses its fourth channel in a
            // 24-bit destination.
            return added ? &KIRVODecoder::StoreRgbAdded : &KIRVODecoder::StoreRgb;
        case 32:
            if (rgba) return added ? &KIRVODecoder::StoreRgbaAdded : &KIRVODecoder::StoreRgba;
            // The three-channel stores step over four bytes here and leave the fourth byte of each
            // pixel as it was.
            return added ? &KIRVODecoder::StoreRgbAdded : &KIRVODecoder::StoreRgb;
        default:
            return nullptr;
    }
}

ResultCode KIRVODecoder::DecodeImage(ImageInfo* destination, KIRVODecodeContext* context, uint32_t flags) {
    if (!ready || !destination || !context || !FrameFitsImage(*destination, header)) return 1;
    // The descriptor is copied so that turning it leaves the caller's ImageInfo unchanged; the
    // pixels themselves are shared.
    ImageInfo view = *destination;
    // A negative height or the reverse flag alone turns the picture over; both together cancel
    // out.
    if ((header.height < 0) != ((flags & KIRVO_DECODE_REVERSE) != 0)) TurnUpsideDown(view);
    if (header.TransformationCode == KIRVO_TRANSFORM_LOSSLESS) return DecodeLosslessFrame(view, context, flags);
    if (lossy) return DecodeLossyFrame(view, context, flags);
    return 1;
}

ResultCode KIRVODecoder::DecodeLosslessFrame(const ImageInfo& view, KIRVODecodeContext* context, uint32_t flags) {
    const int32_t arch = header.ArchitectureCode;
    context->DiscardBuffer();
    uint32_t coder = context->ReadBits(8);
    uint32_t reserved = context->ReadBits(8);
    uint32_t frameFlags = context->ReadBits(8);
    uint32_t symbolWidth = context->ReadBits(8);
    if (reserved != 0 || frameFlags > 1) return 1;
    // A frame refused up to this point has not touched the destination.
    if (!((coder == 1 && symbolWidth == 0) || (coder == 8 && symbolWidth == 8) ||
          (coder == 16 && symbolWidth == 8 && frameFlags == 0)))
        return 1;
    // Single-channel blocks carry no operation code, so the table flag has no effect on them.
    const bool table = (frameFlags & 1) && channelCount >= 3;
    // A table of operation codes is read with a Huffman tree, which the arithmetic set-up lacks.
    if (table && arch == KIRVO_ARCHITECTURE_ARITHMETIC) return 1;

    if ((flags & KIRVO_DECODE_DIFFERENCE) && previousReference) {
        ImageInfo reference = *previousReference;
        // The reference is turned by the same rule as the destination, so that equal rows of the
        // picture meet in the copy.
        if ((header.height < 0) != ((flags & KIRVO_DECODE_REVERSE) != 0)) TurnUpsideDown(reference);
        ImageInfo target = view;
        CopyFrame(&target, &reference);
        // A reference serves one frame. Unless the caller sets it again, the adding stores of the
        // next difference frame build on whatever the destination already holds.
        previousReference = nullptr;
    }

    // The store functions take no arguments and read these fields, so they must be set before the
    // first block.
    bytesPerPixel = view.bitsPerPixel / 8;
    lineStride = view.bytesPerLine;
    decodeFlags = flags;
    LosslessStoreFunction store = GetLosslessStoreFunction(view.format, view.bitsPerPixel, flags);
    if (!store) return 1;
    // The store reads 1, 3 or 4 channels by the destination's depth: never more than are decoded.
    if (KirvoStoredChannels(header, view.bitsPerPixel) > channelCount) return 1;

    // The models adapt while decoding, so each frame starts from a fresh one. The pointer is set
    // here because CheckLosslessHeader refuses this architecture without the model version.
    if (arch == KIRVO_ARCHITECTURE_HUFFMAN) huffmanTree->Reset();
    if (arch == KIRVO_ARCHITECTURE_ARITHMETIC) frequencyModel->Reset();

    const uint32_t blocks = uint32_t(blockColumns) * uint32_t(blockRows);
    if (table) {
        for (uint32_t i = 0; i < blocks; ++i) {
            if (arch == KIRVO_ARCHITECTURE_GAMMA) {
                // The four bits name the channel operation, while the fixed 0xC0 selects both
                // predictions and the first arrangement. Bits 0101 become 0xC5.
                operationTable[i] = uint8_t(context->ReadBits(4) | 0xC0);
            } else {
                uint32_t code = context->DecodeHuffmanSymbol(huffmanTree);
                if (code > 255) return 1;
                operationTable[i] = uint8_t(code);
            }
        }
        // The four-bit reads are not tested one by one, so a table cut short is caught here before
        // any block uses it.
        if (context->IsEndOfData()) return 1;
    }
    if (context->ReadBit() != 0) return 1;

    switch (arch) {
        case KIRVO_ARCHITECTURE_GAMMA:
            context->UseGammaDecoder();
            // With a table the runs start once and continue across blocks. Without one they start
            // again at every block, after any code bits of that block.
            if (table) context->StartGammaRuns();
            break;
        case KIRVO_ARCHITECTURE_HUFFMAN:
            context->UseHuffmanDecoder(1);
            break;
        default:
            context->UseArithmeticDecoder();
            break;
    }

    channelOperations = GetChannelOperationTable(EnabledProcessorType);
    simdArrangement = (EnabledProcessorType & PROCESSOR_TYPE_MMX) != 0;
    horizontalRestore = GetHorizontalRestore(EnabledProcessorType);
    verticalRestore = GetVerticalRestore(EnabledProcessorType);
    const bool gray = header.format == IMAGE_FORMAT_GRAY;
    const int32_t width = header.width;
    const int32_t height = header.height < 0 ? -header.height : header.height;
    // The top blocks have no lines above them and predict from zero.
    std::memset(rowCarry, 0, size_t(blockColumns) * blockSize * channelCount);
    uint32_t blockIndex = 0;
    for (int32_t row = 0; row < blockRows; ++row) {
        // Likewise the first block of each row has no left neighbour; values left from the end of
        // the previous row would shift its samples.
        std::memset(lineCarry, 0, size_t(channelCount) * blockSize);
        const int32_t y = row * int32_t(blockSize);
        cursor = ImageRow(view, y);
        blockHeight = uint32_t(height - y) < blockSize ? uint32_t(height - y) : blockSize;
        uint8_t* carry = rowCarry;
        for (int32_t column = 0; column < blockColumns; ++column, ++blockIndex) {
            const int32_t x = column * int32_t(blockSize);
            blockWidth = uint32_t(width - x) < blockSize ? uint32_t(width - x) : blockSize;

            uint32_t operation;
            if (channelCount < 3) {
                // Gray samples are coded with both predictions, palette indices with none: they
                // are used exactly as decoded.
                operation = gray ? 0xC0 : 0;
                if (arch == KIRVO_ARCHITECTURE_GAMMA) context->StartGammaRuns();
            } else if (table) {
                operation = operationTable[blockIndex];
            } else if (arch == KIRVO_ARCHITECTURE_ARITHMETIC) {
                int32_t symbol = context->DecodeArithmeticSymbol(frequencyModel);
                if (symbol < 0 || symbol > 255) return 1;
                operation = uint32_t(symbol);
            } else if (arch == KIRVO_ARCHITECTURE_HUFFMAN) {
                operation = context->DecodeHuffmanSymbol(huffmanTree);
                if (operation > 255) return 1;
            } else {
                operation = context->ReadBits(4) | 0xC0;
                if (context->IsEndOfData()) return 1;
                context->StartGammaRuns();
            }

            // Samples in the first arrangement need no scatter: they go straight into place.
            uint8_t* samples = (operation & 0x30) ? symbolBuffer : blockBuffer;
            // A short count ends the frame, but the blocks stored so far remain in the
            // destination.
            if (context->DecodeSymbols(samples, blockSamples) != blockSamples) return 1;
            RestoreLosslessBlock(operation, carry);
            (this->*store)();
            const int32_t rect[4] = {x, y, int32_t(blockWidth), int32_t(blockHeight)};
            if (ResultCode r = OnDecodedBlock(row, column, rect)) return r;
            cursor += size_t(blockSize) * bytesPerPixel;
            // The carry moves with the column, each one owning channelCount * blockSize bytes: 48
            // for three channels and blocks of 16.
            carry += size_t(channelCount) * blockSize;
        }
    }
    return 0;
}

void KIRVODecoder::RestoreLosslessBlock(uint32_t operation, uint8_t* carry) {
    // Samples in the first arrangement were decoded straight into the block buffer.
    const uint32_t arrangement = (operation >> 4) & 3;
    if (arrangement &&
        !(simdArrangement && ArrangeSamplesSimd(blockBuffer, symbolBuffer, arrangement, blockSize, channelCount))) {
        // A table is built when a block first needs it: a small picture often uses one or two.
        uint32_t* t = arrangementTables + size_t(arrangement) * blockSamples;
        if (!(arrangementsBuilt & (1u << arrangement))) {
            BuildArrangementTable(t, nullptr, arrangement, blockSize, channelCount);
            arrangementsBuilt |= uint8_t(1u << arrangement);
        }
        // The table maps a stream position to a place in the planar block, so each sample is
        // scattered to its target.
        for (uint32_t i = 0; i < blockSamples; ++i) blockBuffer[t[i]] = symbolBuffer[i];
    }
    // The operations work on three planes and would run past the buffer of a single-channel block.
    if (channelCount >= 3) channelOperations[operation & 15](blockBuffer, blockArea);
    const uint32_t lines = channelCount * blockSize;
    if (operation & 0x40) {
        // This must follow the channel operation and precede the vertical pass, because lineCarry
        // holds values from exactly between the two, not finished pixels.
        horizontalRestore(blockBuffer, lineCarry, blockSize, lines);
    } else {
        // The line ends are saved even without the prediction, since the block to the right may
        // still predict from them.
        for (uint32_t l = 0; l < lines; ++l) lineCarry[l] = blockBuffer[size_t(l) * blockSize + blockSize - 1];
    }
    if (operation & 0x80) verticalRestore(blockBuffer, carry, blockSize, channelCount);
}

void KIRVODecoder::StoreGray8() {
    for (uint32_t y = 0; y < blockHeight; ++y) {
        // The row is made signed before the multiplication, so a negative stride steps upwards
        // through memory.
        uint8_t* d = cursor + ptrdiff_t(y) * lineStride;
        std::memcpy(d, blockBuffer + size_t(y) * blockSize, blockWidth);
    }
}

void KIRVODecoder::StoreRgb555() {
    const uint8_t* c0 = blockBuffer;
    const uint8_t* c1 = c0 + blockArea;
    const uint8_t* c2 = c1 + blockArea;
    for (uint32_t y = 0; y < blockHeight; ++y) {
        uint8_t* d = cursor + ptrdiff_t(y) * lineStride;
        size_t o = size_t(y) * blockSize;
        for (uint32_t x = 0; x < blockWidth; ++x) {
            // Each channel keeps its low five bits, the first one lowest. Values 1, 2 and 3 give 1
            // + 64 + 3072 = 0x0C41, stored as bytes 0x41 and 0x0C.
            uint32_t v = (c0[o + x] & 31u) | (c1[o + x] & 31u) << 5 | (c2[o + x] & 31u) << 10;
            d[x * 2] = uint8_t(v);
            d[x * 2 + 1] = uint8_t(v >> 8);
        }
    }
}

void KIRVODecoder::StoreRgb() {
    const uint8_t* c0 = blockBuffer;
    const uint8_t* c1 = c0 + blockArea;
    const uint8_t* c2 = c1 + blockArea;
    for (uint32_t y = 0; y < blockHeight; ++y) {
        uint8_t* d = cursor + ptrdiff_t(y) * lineStride;
        size_t o = size_t(y) * blockSize;
        // The step is 3 or 4 bytes by the destination's depth, while the planes advance by one
        // sample.
        for (uint32_t x = 0; x < blockWidth; ++x, d += bytesPerPixel) {
            d[0] = c0[o + x];
            d[1] = c1[o + x];
            d[2] = c2[o + x];
        }
    }
}

void KIRVODecoder::StoreRgbAdded() {
    const uint8_t* c0 = blockBuffer;
    const uint8_t* c1 = c0 + blockArea;
    const uint8_t* c2 = c1 + blockArea;
    for (uint32_t y = 0; y < blockHeight; ++y) {
        uint8_t* d = cursor + ptrdiff_t(y) * lineStride;
        size_t o = size_t(y) * blockSize;
        for (uint32_t x = 0; x < blockWidth; ++x, d += bytesPerPixel) {
            // The sum wraps modulo 256, which lets a byte carry a negative difference: 10 plus 251
            // gives 5, a change of -5.
            d[0] = uint8_t(d[0] + c0[o + x]);
            d[1] = uint8_t(d[1] + c1[o + x]);
            d[2] = uint8_t(d[2] + c2[o + x]);
        }
    }
}

void KIRVODecoder::StoreRgba() {
    const uint8_t* c0 = blockBuffer;
    const uint8_t* c1 = c0 + blockArea;
    const uint8_t* c2 = c1 + blockArea;
    // This plane exists only with four channels; DecodeLosslessFrame checks that before the first
    // block is stored.
    const uint8_t* c3 = c2 + blockArea;
    for (uint32_t y = 0; y < blockHeight; ++y) {
        uint8_t* d = cursor + ptrdiff_t(y) * lineStride;
        size_t o = size_t(y) * blockSize;
        for (uint32_t x = 0; x < blockWidth; ++x, d += 4) {
            d[0] = c0[o + x];
            d[1] = c1[o + x];
            d[2] = c2[o + x];
            d[3] = c3[o + x];
        }
    }
}

void KIRVODecoder::StoreRgbaAdded() {
    const uint8_t* c0 = blockBuffer;
    const uint8_t* c1 = c0 + blockArea;
    const uint8_t* c2 = c1 + blockArea;
    const uint8_t* c3 = c2 + blockArea;
    for (uint32_t y = 0; y < blockHeight; ++y) {
        uint8_t* d = cursor + ptrdiff_t(y) * lineStride;
        size_t o = size_t(y) * blockSize;
        for (uint32_t x = 0; x < blockWidth; ++x, d += 4) {
            d[0] = uint8_t(d[0] + c0[o + x]);
            d[1] = uint8_t(d[1] + c1[o + x]);
            d[2] = uint8_t(d[2] + c2[o + x]);
            // Alpha is a difference like the colours, so it is added too and not replaced.
            d[3] = uint8_t(d[3] + c3[o + x]);
        }
    }
}
