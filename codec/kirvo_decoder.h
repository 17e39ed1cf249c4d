#pragma once
// The KIRVO image decoder: set up from an image info header, it turns one coded frame after
// another into the pixels of a caller's ImageInfo. Lossless frames are decoded block by block:
// each block's samples are read with the header's symbol coder, put back in place by one of four
// arrangements, and the inter-channel operation and the horizontal and vertical predictions that
// the block's operation code names are undone.
#include <cstdint>

#include "codec/image_info.h"
#include "codec/image_info_header.h"
#include "codec/kirvo_decoder_kernels.h"
#include "stdlib/vra_object.h"

class KIRVODecodeContext;
struct KirvoLossyDecoderState;
struct AdaptiveHuffmanTree;
struct FrequencyModel;

// Largest blocking degree of lossless images (blocks of 256 x 256).
constexpr uint32_t KIRVO_MAX_BLOCKING_DEGREE = 8;

// Flags of KIRVODecoder::DecodeImage.
constexpr uint32_t KIRVO_DECODE_REVERSE = 0x01;     // reverse the row order of the output
constexpr uint32_t KIRVO_DECODE_DIFFERENCE = 0x02;  // difference frame

class KIRVODecoder : public VRAObject {
    VRA_DECLARE_CLASS(KIRVODecoder, VRAObject)

  public:
    // Writes the current block (lossless) or band (lossy) at the destination cursor.
    using LosslessStoreFunction = void (KIRVODecoder::*)();
    using LossyStoreFunction = void (KIRVODecoder::*)();

    KIRVODecoder();
    ~KIRVODecoder() override;
    KIRVODecoder(const KIRVODecoder&) = delete;
    KIRVODecoder& operator=(const KIRVODecoder&) = delete;

    // Starts over from the header: 0, or 1 for a set-up this decoder cannot decode;
    // std::bad_alloc when the memory for one it can decode is out.
    virtual ResultCode Initialize(const ImageInfoHeader* header);
    // Frees every buffer, table and model; safe to call twice.
    virtual void Delete();
    // Decodes one frame into destination, which must be at least as wide and high as the image.
    // 0, 1, or the nonzero answer of OnDecodedBlock; std::bad_alloc when memory is out (the
    // context's coders, the motion data of a lossy frame), never 1.
    virtual ResultCode DecodeImage(ImageInfo* destination, KIRVODecodeContext* context, uint32_t flags);
    // Called after each stored block with its position in blocks and its rectangle in pixels
    // (x, y, width, height); a nonzero answer ends decoding with that value.
    virtual ResultCode OnDecodedBlock(int32_t blockRow, int32_t blockColumn, const int32_t* rect);
    // The store for a destination of the given depth, or null. Only the header's format word
    // is consulted, never the format argument.
    virtual LosslessStoreFunction GetLosslessStoreFunction(ImageFormat format, uint32_t bitsPerPixel, uint32_t flags);
    virtual LossyStoreFunction GetLossyStoreFunction(ImageFormat format, uint32_t bitsPerPixel, uint32_t flags);

    // The previous and next reference images of the next difference frame (not owned; either may
    // be null).
    void SetReferenceFrames(const ImageInfo* previous, const ImageInfo* next);

    uint32_t GetChannelCount() const { return channelCount; }
    uint32_t GetBlockSize() const { return blockSize; }

  protected:
    ResultCode DecodeLosslessFrame(const ImageInfo& view, KIRVODecodeContext* context, uint32_t flags);
    // Puts the symbols of one block back in place and undoes its operations; carry is the row
    // carry of the block's column.
    void RestoreLosslessBlock(uint32_t operation, uint8_t* carry);

    void StoreGray8();
    void StoreRgb555();
    void StoreRgb();
    void StoreRgbAdded();
    void StoreRgba();
    void StoreRgbaAdded();

    // The lossy mode (transformations 1 and 5).
    ResultCode InitializeLossy();
    void DeleteLossy();
    ResultCode DecodeLossyFrame(const ImageInfo& view, KIRVODecodeContext* context, uint32_t flags);
    void DequantiseMacroblock(int32_t macroblock);
    void TransformMacroblock(int32_t gridColumn);
    void AssembleMacroblock(int32_t gridColumn, bool difference);
    void StoreBandRgb();
    void StoreBandRgba();
    void WritePredictedBandRgb();
    void WritePredictedBandRgba();

    ImageInfoHeader header{};
    bool ready = false;
    KirvoLossyDecoderState* lossy = nullptr;

    uint32_t blockSize = 0;
    uint32_t blockArea = 0;
    uint32_t blockSamples = 0;
    uint32_t channelCount = 0;
    int32_t blockColumns = 0;
    int32_t blockRows = 0;

    // Destination cursor: first pixel of the current block, line stride, pixel size, the block
    // clipped to the image, the flags of the frame.
    uint8_t* cursor = nullptr;
    ptrdiff_t lineStride = 0;
    uint32_t bytesPerPixel = 0;
    uint32_t blockWidth = 0;
    uint32_t blockHeight = 0;
    uint32_t decodeFlags = 0;

    uint8_t* operationTable = nullptr;      // one code per block when a frame carries them ahead
    uint8_t* lineCarry = nullptr;           // channels x block size: last value of every line to the left
    uint8_t* rowCarry = nullptr;            // block columns x block size x channels: last lines above
    uint8_t* blockBuffer = nullptr;         // channel-planar samples of one block
    uint8_t* symbolBuffer = nullptr;        // the samples in stream order
    uint32_t* arrangementTables = nullptr;  // four tables of blockSamples positions
    uint8_t arrangementsBuilt = 0;          // bit k: table k is filled

    const ImageInfo* previousReference = nullptr;
    const ImageInfo* nextReference = nullptr;
    ptrdiff_t previousStride = 0;
    ptrdiff_t nextStride = 0;

    // Kernels of the current frame, chosen from the processor-feature word.
    const ChannelOperation* channelOperations = nullptr;
    bool simdArrangement = false;  // samples placed by ArrangeSamplesSimd where it takes the shape
    HorizontalRestore horizontalRestore = nullptr;
    VerticalRestore verticalRestore = nullptr;

    AdaptiveHuffmanTree* huffmanTree = nullptr;
    FrequencyModel* frequencyModel = nullptr;
};

// Channel count of a coded image by its format word and depth: 3 (4 with IMAGE_FLAG_ALPHA) for
// colour pixels of more than 8 bits, 1 for palette indices and gray; 0 for other kinds.
uint32_t KirvoChannelCount(ImageFormat format, uint32_t bitsPerPixel);
// 0 when a lossless header can be coded: transformation, architecture, geometry (sides 1 to
// IMAGE_MAX_SIDE), colour kind, a depth that fits the channel count, blocking degree 1 to 8 and a
// version that carries the model its coder needs; sets *channels. 1 otherwise.
ResultCode CheckLosslessHeader(const ImageInfoHeader& header, uint32_t* channels);
// The adaptive model of a lossless stream with the model version: a Huffman tree (-4) or a
// frequency model (-16), allocated and reset; 1 when the memory cannot be had.
ResultCode AllocateLosslessModel(int32_t architecture, AdaptiveHuffmanTree*& tree, FrequencyModel*& model);
// The block grid of a lossless header that CheckLosslessHeader accepted.
void LosslessBlockGeometry(const ImageInfoHeader& header, uint32_t channels, uint32_t& blockSize, uint32_t& blockArea,
                           uint32_t& blockSamples, int32_t& blockColumns, int32_t& blockRows);
// A caller's frame can hold the image: pixels, 8 to 32 bits, at least the image's size, rows of
// at least the pixels' width.
bool FrameFitsImage(const ImageInfo& frame, const ImageInfoHeader& header);
// Channels that a frame of this depth stores or samples: 1, 3, or 4 for 32 bits of exactly
// IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA.
uint32_t KirvoStoredChannels(const ImageInfoHeader& header, uint32_t bitsPerPixel);
