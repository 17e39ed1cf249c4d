#pragma once
// WUZ audio encoder: turns 8-bit or 16-bit PCM into the coded data of one "SoundStm" record
// per call, written through a KIRVOEncodeContext.
//
// Lossless sound (transformation 0x03020000) codes sample differences as byte planes with the
// adaptive Huffman byte coder. Lossy sound (5, or 0x105 with joint stereo) cuts each channel
// into blocks of 2^D0 samples, codes each block as one or four sub-blocks (four where a
// transient is detected) with a cosine transform made lapped by pair steps and a rotation
// cascade, weighs the coefficients by band with one scale per sub-block, and codes them with
// the Huffman byte coder (two byte planes) or the arithmetic word coder (architecture -16).
// Joint stereo rotates the coefficient pairs of the two channels before quantising them
// with one set of weights.
//
// Each block is complete as to the transform, but the coder's adaptive models carry over
// from block to block until the next key block, so the first block of a stream must be a
// key block.
#include <cstdint>

#include "codec/veq_file.h"
#include "codec/wuz_tables.h"
#include "stdlib/vra_object.h"

class KIRVOEncodeContext;

// Steering of the lossy encoder (32 bytes, copied by value).
struct SoundEncoderParameters {
    double bandReferenceA = 4.0;  // level of the lowest bands in the weighting
    double bandReferenceB = 3.0;  // level of the upper bands
    double strength = 0.5;        // quantisation strength: larger values give finer steps
    int32_t mode = 1;             // 0 to 2: extra weight (mode + 2) / 2 at every index = 15 (mod 16)
    int32_t transientThreshold = 2;

    SoundEncoderParameters() = default;
    // Fills the parameters from a preset row (0 best ... 8 smallest; rows outside are taken as
    // the nearest row) and the coding fields of the header: version, transformation (joint
    // stereo only for two channels), architecture -1, subband degree, lapped degree 1.
    void SetQualityPreset(int row, SoundInfoHeader* header);
};

struct SoundQualityPreset {
    int32_t mode;
    int32_t threshold;
    int32_t strength256;  // strength in 1/256
    uint32_t subbandDegree;
    bool jointStereo;
};
constexpr int SOUND_QUALITY_PRESET_COUNT = 9;
extern const SoundQualityPreset SoundQualityPresetTable[SOUND_QUALITY_PRESET_COUNT];

class WUZEncoder : public VRAObject {
    VRA_DECLARE_CLASS(WUZEncoder, VRAObject)

  public:
    WUZEncoder() = default;
    ~WUZEncoder() override;
    WUZEncoder(const WUZEncoder&) = delete;
    WUZEncoder& operator=(const WUZEncoder&) = delete;

    // Releases what the encoder held and sets it up for a stream: 0, or 1 for a header outside
    // the supported combinations (the encoder is then unusable). Resets the parameters.
    virtual ResultCode Initialize(const SoundInfoHeader& header);
    // Frees every buffer; capacity 0.
    virtual void Delete();
    // Codes one sound block: block.sampleCount samples per channel, interleaved by channel
    // (unsigned bytes for 8 bits, int16 for 16 bits); the key flag of block.flags renews the
    // coder's models. 0, or 1 (not initialised, first block not a key block, block too large,
    // out of memory, or the sink refused data; what was written stays in the context).
    virtual ResultCode EncodeSound(KIRVOEncodeContext* context, const SoundBlockHeader& block, const void* samples);

    void SetParameters(const SoundEncoderParameters& parameters);
    const SoundEncoderParameters& GetParameters() const { return parameters; }

    // Division of one block of N0 samples: 2 when some 64-sample segment is at least
    // threshold times as active as the segments before it on average, else 0.
    uint32_t DetectDivision(const float* samples) const;
    // Rotation angle index (0 ... 3, in pi/8) that moves the energy of the count pairs
    // (a[i * step], b[i * step]) into one channel.
    static uint32_t EstimateRotationAngle(const float* a, const float* b, ptrdiff_t step, size_t count);

  protected:
    void SetDegree(int degree);
    bool Reserve(uint64_t padded);
    ResultCode EncodeLossless(KIRVOEncodeContext* context, uint32_t count, const void* samples);
    ResultCode EncodeLossy(KIRVOEncodeContext* context, uint32_t count, const void* samples);
    // The side information of every block's sub-blocks, plain (each channel on its own) or
    // joint; the quantised values go to the coefficient stream.
    ResultCode CodePlainBlocks(KIRVOEncodeContext* context, const int16_t* samples, uint32_t count, uint64_t blocks);
    ResultCode CodeJointBlocks(KIRVOEncodeContext* context, const int16_t* samples, uint32_t count, uint64_t blocks);
    // Strength of the sub-blocks of a division: strength x 1.0625^division.
    float DivisionStrength(uint32_t division) const;
    void SetDivisionDegree(uint32_t division);
    ResultCode WriteCoefficients(KIRVOEncodeContext* context, uint64_t padded);
    // Reads block i of a channel as floats, completed with zeros past the end of the sound.
    void LoadBlock(float* destination, const int16_t* samples, uint32_t channel, uint32_t count, uint64_t block) const;

    // Steps 1 to 5 of the sub-block transform: the lapped coefficients of N samples (which are
    // overwritten) into output, and the overlap updated; null samples transform zeros.
    void TransformChannel(float* samples, float* overlap, float* output);
    // The weights of one sub-block from its band levels: returns the weight code and fills
    // the coefficient weights.
    uint32_t ComputeWeights(const double levels[WUZ_BAND_COUNT]);
    // Scale of weighted coefficients with peak p and sum of square roots sum over count values.
    static uint32_t ComputeScale(double peak, double rootSum, double count, double strength);
    // Quantises N coefficients (weighted, scaled, rounded, clamped to int16) into output.
    void QuantizeValues(const float* coefficients, uint32_t scale, int32_t* output) const;
    void Quantize(const float* coefficients, double strength, int32_t* output, uint32_t* code, uint32_t* scale);
    void QuantizeJoint(const float* a, const float* b, double strength, int32_t* outA, int32_t* outB, uint32_t* code,
                       uint32_t* scale);

    ResultCode WriteSideInformation(KIRVOEncodeContext* context, uint32_t code, uint32_t scale);
    void AppendValues(const int32_t* values, bool oddOnly);
    ResultCode EncodeSubBlock(KIRVOEncodeContext* context, float* samples, uint32_t channel, double strength);
    ResultCode EncodeFirstSubBlock(KIRVOEncodeContext* context, float* samples, uint32_t channel, double strength);
    ResultCode EncodeTailSubBlock(KIRVOEncodeContext* context, uint32_t channel, double strength);
    ResultCode EncodeJointSubBlock(KIRVOEncodeContext* context, float* samplesA, float* samplesB, double strength);
    // First (samples given, overlaps cleared) or tail (null samples) sub-block of joint stereo.
    ResultCode EncodeJointEdgeSubBlock(KIRVOEncodeContext* context, float* samplesA, float* samplesB, double strength);

    SoundInfoHeader header{};
    bool initialized = false;
    bool keyBlockSeen = false;
    bool jointStereo = false;
    SoundEncoderParameters parameters;
    // Samples per channel the block buffers hold (padded), 0 after Delete.
    uint64_t capacity = 0;
    uint8_t* byteBuffer = nullptr;         // lossless difference planes, or lossy coefficient planes
    int16_t* coefficientStream = nullptr;  // lossy: the quantised coefficients in stream order
    uint64_t streamLength = 0;
    // Lossy transform buffers (N0 floats each; per channel where noted).
    float* transformArea = nullptr;
    float* block[2] = {};
    float* overlap[2] = {};
    float* output[2] = {};
    float* work = nullptr;
    float* zeros = nullptr;
    float* weights = nullptr;
    float* spectrum = nullptr;
    int32_t* quantizedArea = nullptr;
    int32_t* quantized[2] = {};
    // Current sub-block degree and its tables.
    WUZBandLayout layout;
    WUZRevolveTables revolveTables;
    const RevolveTable* revolve = nullptr;
};
