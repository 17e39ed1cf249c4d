#pragma once
// WUZ audio decoder: turns the coded data of one "SoundStm" record back into PCM (8-bit or
// 16-bit samples interleaved by channel), reading the stream that WUZEncoder writes from a
// KIRVODecodeContext to which the caller has attached the record's data.
//
// The coder's adaptive models carry over from block to block and are renewed only at key
// blocks, so decoding starts at a key block and goes on in order. A block that fails leaves
// the models out of step: the decoder then refuses every block up to the next key block
// instead of producing noise.
#include <cstddef>
#include <cstdint>

#include "codec/veq_file.h"
#include "codec/wuz_tables.h"
#include "stdlib/vra_object.h"

class KIRVODecodeContext;

class WUZDecoder : public VRAObject {
    VRA_DECLARE_CLASS(WUZDecoder, VRAObject)

  public:
    WUZDecoder() = default;
    ~WUZDecoder() override;
    WUZDecoder(const WUZDecoder&) = delete;
    WUZDecoder& operator=(const WUZDecoder&) = delete;

    // Releases what the decoder held and sets it up for a stream: 0, or 1 for a header
    // outside the supported combinations (the decoder must not be used then).
    virtual ResultCode Initialize(const SoundInfoHeader& header);
    // Frees every buffer and table; capacity 0.
    virtual void Delete();
    // Decodes one sound block into output, which holds outputBytes bytes and must take
    // block.sampleCount samples per channel (bytes for 8-bit lossless sound, int16 otherwise,
    // interleaved by channel); exactly that many are written. 0, or 1 when the decoder is not
    // initialised, the block is not a key block and no key block was decoded since the last
    // failure, the block's sample count exceeds the header's total or WUZ_MAX_BLOCK_SAMPLES,
    // the output is too small, or the data is broken or too short.
    virtual ResultCode DecodeSound(KIRVODecodeContext* context, const SoundBlockHeader& block, void* output,
                                   size_t outputBytes);

    // Bytes of output a block of the given sample count needs.
    uint64_t OutputBytes(uint32_t sampleCount) const;

  protected:
    void SetDegree(int degree);
    bool Reserve(uint64_t padded);
    void ReleaseBlockBuffers();
    ResultCode DecodeLossless8(KIRVODecodeContext* context, uint32_t count, uint8_t* output);
    ResultCode DecodeLossless16(KIRVODecodeContext* context, uint32_t count, int16_t* output);
    ResultCode DecodeLossy(KIRVODecodeContext* context, bool key, uint32_t count, int16_t* output);
    ResultCode ReadCoefficients(KIRVODecodeContext* context, bool key, uint64_t padded);
    void ReadSideInformation(KIRVODecodeContext* context, uint32_t angleBits);
    void SetDivisionDegree(uint32_t division);
    void SynthesizePlain(uint64_t blocks);
    void SynthesizeJoint(uint64_t blocks);

    // The next N (or N/2 odd) coded values of the stream, dequantised with a side information
    // into y; odd values land at the odd indices and the even ones are 0.
    void Dequantize(float* y, bool oddOnly, uint32_t code, uint32_t scale);
    // Inverts a merged vector and writes min(N, still wanted) samples to a channel's slots.
    void Emit(uint32_t channel, const float* merged, uint32_t stride);
    // Merges a sub-block's vector with the channel's overlap and emits the result.
    void MergeAndEmit(uint32_t channel, const float* y, uint32_t stride);
    // Undo the revolve of a first or tail sub-block and restore its even values from the odd ones.
    void RestoreFirst(float* v);
    void RestoreTail(float* y);
    void SynthesizeSubBlock(uint32_t channel);
    void SynthesizeFirstSubBlock(uint32_t channel);
    void SynthesizeTailSubBlock(uint32_t channel);
    void SynthesizeJointSubBlock();
    void SynthesizeJointFirstSubBlock();
    void SynthesizeJointTailSubBlock();

    SoundInfoHeader header{};
    bool initialized = false;
    // A key block was decoded and no block failed since.
    bool ready = false;
    bool jointStereo = false;
    // Samples per channel the block buffers hold (padded), 0 after Delete.
    uint64_t capacity = 0;
    uint8_t* byteBuffer = nullptr;
    int16_t* coefficients = nullptr;
    uint8_t* divisions = nullptr;
    uint8_t* angles = nullptr;
    uint32_t* codes = nullptr;
    uint32_t* scales = nullptr;
    uint64_t sideCount = 0;
    // Read cursors of the synthesis over the side information and the coefficients.
    uint64_t sideCursor = 0;
    uint64_t coefficientCursor = 0;
    // Output position and samples still wanted per channel.
    int16_t* position[2] = {};
    uint64_t remaining[2] = {};
    // Transform buffers of N0 floats: per channel the working vector and the overlap; shared
    // the merged vector, the inverse transform's output and work area, and the weights.
    float* transformArea = nullptr;
    float* vector[2] = {};
    float* overlap[2] = {};
    float* merged = nullptr;
    float* samples = nullptr;
    float* work = nullptr;
    float* weights = nullptr;
    WUZBandLayout layout;
    WUZRevolveTables revolveTables;
    const RevolveTable* revolve = nullptr;
};
