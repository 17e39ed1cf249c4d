#pragma once
// The KIRVO image encoder, the counterpart of KIRVODecoder: set up from an image info header, it
// encodes one ImageInfo per call. In lossless mode every block gets the cheapest operation code
// found by a search over prediction directions, inter-channel operations and sample orders.
#include <cstdint>

#include "codec/image_info.h"
#include "codec/image_info_header.h"
#include "stdlib/vra_object.h"

class KIRVOEncodeContext;
struct KirvoLossyEncoderState;
struct AdaptiveHuffmanTree;
struct FrequencyModel;
struct KIRVOEncoderTestAccess;

// Flags of KIRVOEncoder::EncodeImage that restrict the lossless operation search (bits 4-5).
constexpr uint32_t KIRVO_ENCODE_SEARCH_MASK = 0x30;

// Sixteen 32-bit fields steering the lossy mode and the animation writer; the lossless mode
// reads none of them.
struct ImageEncoderParameters {
    int32_t postFilter = 0;           // bit 0: frame flag bit 2, else bit 1: frame flag bit 3
    float lumaLowest = 0.5f;          // quantisation table 0 at the lowest frequency
    float chromaLowest = 0.3f;        // table 1 at the lowest frequency
    float lumaDiagonal6 = 0.25f;      // table 0 at diagonal 6
    float chromaDiagonal6 = 0.2f;     // table 1 at diagonal 6
    float lumaSlope = 0.25f;          // table 0 towards the highest frequencies
    float chromaSlope = 0.2f;         // table 1 towards the highest frequencies
    int32_t lumaZeroThreshold = 0;    // 0: none
    int32_t chromaZeroThreshold = 0;  // 0: none
    int32_t lumaCoefficients = 64;    // zig-zag coefficients kept
    int32_t chromaCoefficients = 64;
    int32_t differenceThreshold = 288;  // error measure at which a difference frame becomes a key frame
    float differenceScale = 1.0f;       // scale of fields 1 and 2 for difference frames
    float queuedScale = 0.9f;           // scale of fields 1 and 2 for queued frames
    int32_t largestFrame = 0;           // bytes; rate control runs only when above smallestFrame
    int32_t smallestFrame = 0;
};

class KIRVOEncoder : public VRAObject {
    VRA_DECLARE_CLASS(KIRVOEncoder, VRAObject)

  public:
    // Copies the clipped block at the source cursor into the block buffer, channel-planar.
    using SamplingFunction = void (KIRVOEncoder::*)();

    KIRVOEncoder();
    ~KIRVOEncoder() override;
    KIRVOEncoder(const KIRVOEncoder&) = delete;
    KIRVOEncoder& operator=(const KIRVOEncoder&) = delete;

    // Starts over from the header: 0, or 1 for a set-up whose stream could not be decoded.
    virtual ResultCode Initialize(const ImageInfoHeader* header);
    virtual void Delete();
    // Encodes source (at least as wide and high as the image) into context. 0, 1 for an
    // unsupported source or a short write, or the nonzero answer of OnEncodedBlock.
    virtual ResultCode EncodeImage(const ImageInfo* source, KIRVOEncodeContext* context, uint32_t flags);
    // Called after each block; a nonzero answer stops encoding with that value.
    virtual ResultCode OnEncodedBlock(int32_t blockRow, int32_t blockColumn);
    // The sampling routine for a source of the given depth, or null. The format and flags
    // arguments are not consulted.
    virtual SamplingFunction GetLosslessSamplingFunction(ImageFormat format, uint32_t bitsPerPixel, uint32_t flags);
    virtual SamplingFunction GetLossySamplingFunction(ImageFormat format, uint32_t bitsPerPixel, uint32_t flags);

    // Applies to the next frame.
    void SetParameters(const ImageEncoderParameters* parameters);
    const ImageEncoderParameters& GetParameters() const { return parameters; }

    // Motion search of a lossy difference frame: chooses a type and vector per macroblock against
    // previous (and next, or null), turns work into the half residual that a difference frame
    // codes, and gives the error measure. 1 (and a measure of 0x7FFFFFFF, so that the caller
    // writes a key frame) when the images do not match the encoder's size and pixel size.
    ResultCode SearchMotion(ImageInfo* work, const ImageInfo* previous, int32_t* measure, const ImageInfo* next);
    // Forgets the motion data of the last search.
    void ClearMotionData();
    // The lossy mode's state (motion data, tables), or null.
    const KirvoLossyEncoderState* GetLossyState() const { return lossy; }

  protected:
    friend struct KIRVOEncoderTestAccess;

    ResultCode EncodeLosslessFrame(const ImageInfo& view, KIRVOEncodeContext* context, uint32_t flags);
    // Turns the sampled block into the coded samples of the cheapest operation code and returns
    // the code; carry is the row carry of the block's column.
    uint32_t ChooseOperation(uint8_t* carry, uint32_t flags);
    // Applies a given operation code (tests drive every code through it).
    void ApplyOperation(uint32_t operation, uint8_t* carry);
    void VerticalDifferences(uint8_t* carry);
    void HorizontalDifferences();
    // The block with the base channel subtracted as the operation names, into the work buffer.
    void SubtractChannels(uint32_t operation);
    void Arrange(uint32_t arrangement);
    uint64_t Cost(const uint8_t* samples) const;

    void Sample8();
    void SampleRgb555();
    void SampleRgb();
    void SampleRgba();

    // The lossy mode (transformations 1 and 5).
    ResultCode InitializeLossy();
    void DeleteLossy();
    ResultCode EncodeLossyFrame(const ImageInfo& view, KIRVOEncodeContext* context, uint32_t flags);
    // Samples, converts and transforms grid macroblock (column, row) into the float copy.
    void TransformLossyMacroblock(const ImageInfo& view, SamplingFunction sampling, int32_t column, int32_t row,
                                  bool difference);

    ImageInfoHeader header{};
    ImageEncoderParameters parameters{};
    bool ready = false;
    KirvoLossyEncoderState* lossy = nullptr;

    uint32_t blockSize = 0;
    uint32_t blockArea = 0;
    uint32_t blockSamples = 0;
    uint32_t channelCount = 0;
    int32_t blockColumns = 0;
    int32_t blockRows = 0;

    const uint8_t* cursor = nullptr;
    ptrdiff_t lineStride = 0;
    uint32_t bytesPerPixel = 0;
    uint32_t blockWidth = 0;
    uint32_t blockHeight = 0;

    uint8_t* lineCarry = nullptr;
    uint8_t* rowCarry = nullptr;
    uint8_t* blockBuffer = nullptr;
    uint8_t* workBuffer = nullptr;
    uint32_t* arrangementTables = nullptr;  // four encoder tables: stream position of each sample

    AdaptiveHuffmanTree* huffmanTree = nullptr;
    FrequencyModel* frequencyModel = nullptr;

    // Test support: an operation code to use for every colour block instead of the search (-1).
    int32_t forcedOperation = -1;
};
