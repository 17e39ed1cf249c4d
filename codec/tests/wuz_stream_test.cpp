// The WUZ stream format in detail: presets and accepted headers, fixtures of small blocks,
// transient detection and quantisation rules, and the blocks both sides refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/kirvo_context.h"
#include "codec/tests/support/entropy_streams.h"
#include "codec/tests/support/wuz_streams.h"
#include "codec/transform.h"

namespace {

class WuzStreamTest : public ::testing::Test {
  protected:
    void SetUp() override { BuildCosineTables(); }
};

SoundBlockHeader Block(uint32_t samples, bool key) {
    SoundBlockHeader h{};
    h.version = 1;
    h.flags = key ? SOUND_BLOCK_KEY : 0;
    h.sampleCount = samples;
    return h;
}

// Encodes one block into fresh memory and gives its bytes.
std::vector<uint8_t> EncodeOne(WUZEncoder* encoder, const SoundBlockHeader& block, const void* samples,
                               ResultCode* result = nullptr) {
    VectorSink sink;
    const ResultCode r = encoder->EncodeSound(&sink, block, samples);
    if (result) *result = r;
    return sink.bytes;
}

ResultCode DecodeOne(WUZDecoder* decoder, const std::vector<uint8_t>& data, const SoundBlockHeader& block, void* output,
                     size_t bytes) {
    VectorSource source(data);
    return decoder->DecodeSound(&source, block, output, bytes);
}

TEST_F(WuzStreamTest, PresetsFillParametersAndHeader) {
    for (int row = 0; row < SOUND_QUALITY_PRESET_COUNT; ++row) {
        const SoundQualityPreset& preset = SoundQualityPresetTable[row];
        for (uint32_t channels : {1u, 2u}) {
            SoundInfoHeader h{};
            h.channels = channels;
            h.samplesPerSecond = 22050;
            h.bitsPerSample = 16;
            h.sampleCount = 1234;
            SoundEncoderParameters p;
            p.SetQualityPreset(row, &h);
            EXPECT_EQ(p.bandReferenceA, 4.0);
            EXPECT_EQ(p.bandReferenceB, 3.0);
            EXPECT_EQ(p.strength, preset.strength256 / 256.0);
            EXPECT_EQ(p.mode, preset.mode);
            EXPECT_EQ(p.transientThreshold, preset.threshold);
            EXPECT_EQ(h.version, SOUND_INFO_VERSION);
            // Joint stereo needs two channels.
            EXPECT_EQ(h.transformation,
                      row >= 2 && channels == 2 ? SOUND_TRANSFORM_LAPPED_JOINT : SOUND_TRANSFORM_LAPPED)
                << row;
            EXPECT_EQ(h.architecture, -1);
            EXPECT_EQ(h.subbandDegree, preset.subbandDegree);
            EXPECT_EQ(h.lappedDegree, 1u);
            EXPECT_EQ(h.samplesPerSecond, 22050u);
            EXPECT_EQ(h.sampleCount, 1234u);
        }
    }
    const SoundEncoderParameters defaults;
    EXPECT_EQ(defaults.strength, 0.5);
    EXPECT_EQ(defaults.mode, 1);
    EXPECT_EQ(defaults.transientThreshold, 2);
    // A row from a setting outside the table is taken as the nearest row.
    SoundInfoHeader h{};
    h.channels = 2;
    SoundEncoderParameters p;
    p.SetQualityPreset(42, &h);
    EXPECT_EQ(h.subbandDegree, 12u);
    p.SetQualityPreset(-1, &h);
    EXPECT_EQ(h.subbandDegree, 9u);
}

TEST_F(WuzStreamTest, BothSidesAcceptTheSameHeaders) {
    SoundEncoderParameters p;
    const SoundInfoHeader lossy = LossySoundHeader(4, -1, 2, 44100, 100, &p);
    const SoundInfoHeader lossless = LosslessSoundHeader(1, 8, 8000, 100);
    struct Case {
        SoundInfoHeader header;
        bool accepted;
    };
    std::vector<Case> cases;
    auto with = [](SoundInfoHeader h, auto change, bool ok) {
        change(h);
        return Case{h, ok};
    };
    cases.push_back({lossy, true});
    cases.push_back({lossless, true});
    cases.push_back(with(
        lossy, [](SoundInfoHeader& h) { h.architecture = -4; }, true));
    cases.push_back(with(
        lossy, [](SoundInfoHeader& h) { h.architecture = -16; }, true));
    cases.push_back(with(
        lossy, [](SoundInfoHeader& h) { h.architecture = -2; }, false));
    cases.push_back(with(
        lossy, [](SoundInfoHeader& h) { h.subbandDegree = 7; }, false));
    cases.push_back(with(
        lossy, [](SoundInfoHeader& h) { h.subbandDegree = 8; }, true));
    cases.push_back(with(
        lossy, [](SoundInfoHeader& h) { h.subbandDegree = 13; }, false));
    cases.push_back(with(
        lossy, [](SoundInfoHeader& h) { h.lappedDegree = 2; }, false));
    cases.push_back(with(
        lossy, [](SoundInfoHeader& h) { h.bitsPerSample = 8; }, false));
    cases.push_back(with(
        lossy, [](SoundInfoHeader& h) { h.channels = 3; }, false));
    cases.push_back(with(
        lossy, [](SoundInfoHeader& h) { h.channels = 0; }, false));
    cases.push_back(with(
        lossy, [](SoundInfoHeader& h) { h.transformation = 1; }, false));
    cases.push_back(with(
        lossy, [](SoundInfoHeader& h) { h.version = 0xDEAD; }, true));  // not examined
    cases.push_back(with(
        lossless, [](SoundInfoHeader& h) { h.bitsPerSample = 16; }, true));
    cases.push_back(with(
        lossless, [](SoundInfoHeader& h) { h.bitsPerSample = 12; }, false));
    cases.push_back(with(
        lossless, [](SoundInfoHeader& h) { h.architecture = -1; }, false));
    cases.push_back(with(
        lossless, [](SoundInfoHeader& h) { h.architecture = -16; }, false));
    cases.push_back(with(
        lossless, [](SoundInfoHeader& h) { h.subbandDegree = 99; }, true));  // unused
    for (size_t i = 0; i < cases.size(); ++i) {
        WUZEncoder encoder;
        WUZDecoder decoder;
        const ResultCode expected = cases[i].accepted ? 0 : 1;
        EXPECT_EQ(encoder.Initialize(cases[i].header), expected) << i;
        EXPECT_EQ(decoder.Initialize(cases[i].header), expected) << i;
        // An encoder that failed to initialise codes nothing.
        if (!cases[i].accepted) {
            ResultCode r = 0;
            const uint8_t silence[8] = {};
            EncodeOne(&encoder, Block(1, true), silence, &r);
            EXPECT_EQ(r, 1) << i;
        }
    }
    EXPECT_STREQ(WUZEncoder().GetClassName(), "WUZEncoder");
    EXPECT_STREQ(WUZDecoder().GetClassName(), "WUZDecoder");
}

TEST_F(WuzStreamTest, LosslessBlocksAsFixtures) {
    WUZEncoder encoder;
    // 8 bits: the differences 5, 5; tree 0 and then tree 5 are empty, so both go as 8 bits.
    ASSERT_EQ(encoder.Initialize(LosslessSoundHeader(1, 8, 8000, 2)), 0);
    const uint8_t bytes[2] = {5, 10};
    EXPECT_EQ(EncodeOne(&encoder, Block(2, true), bytes), BitsToWords("00000101 00000101"));
    // 16 bits: the sample -1 is the difference 0xFFFF, whose high byte is flipped to 0 because bit 7
    // of its low byte is set: 0 as 8 bits, its run length 1 as the gamma code 0, then in tree 0
    // the escape (bit 1) and 0xFF as 8 bits.
    ASSERT_EQ(encoder.Initialize(LosslessSoundHeader(1, 16, 8000, 1)), 0);
    const int16_t sample = -1;
    const auto coded = EncodeOne(&encoder, Block(1, true), &sample);
    EXPECT_EQ(coded, BitsToWords("00000000 0 1 11111111"));
    WUZDecoder decoder;
    ASSERT_EQ(decoder.Initialize(LosslessSoundHeader(1, 16, 8000, 1)), 0);
    int16_t out = 0;
    EXPECT_EQ(DecodeOne(&decoder, coded, Block(1, true), &out, sizeof out), 0);
    EXPECT_EQ(out, -1);
}

TEST_F(WuzStreamTest, ZeroSampleBlocksCarryOnlyTheMarkers) {
    SoundEncoderParameters p;
    for (int32_t architecture : {-1, -4, -16}) {
        const SoundInfoHeader info = LossySoundHeader(3, architecture, 2, 44100, 0, &p);
        WUZEncoder encoder;
        ASSERT_EQ(encoder.Initialize(info), 0);
        ResultCode r = 1;
        const auto coded = EncodeOne(&encoder, Block(0, true), nullptr, &r);
        EXPECT_EQ(r, 0);
        // Two 0 bits and an empty coefficient stream; the arithmetic code adds its 32 final bits.
        EXPECT_EQ(coded, std::vector<uint8_t>(architecture == -16 ? 8 : 4, 0)) << architecture;
        WUZDecoder decoder;
        ASSERT_EQ(decoder.Initialize(info), 0);
        EXPECT_EQ(DecodeOne(&decoder, coded, Block(0, true), nullptr, 0), 0);
    }
    WUZEncoder encoder;
    ASSERT_EQ(encoder.Initialize(LosslessSoundHeader(2, 16, 8000, 0)), 0);
    ResultCode r = 1;
    EXPECT_TRUE(EncodeOne(&encoder, Block(0, true), nullptr, &r).empty());
    EXPECT_EQ(r, 0);
}

TEST_F(WuzStreamTest, ShortBlocksGiveExactlyTheirSamples) {
    // 1000 samples with N0 = 256 and 512: the padding is coded but never written out.
    for (int preset : {0, 2}) {
        for (uint32_t channels : {1u, 2u}) {
            SoundEncoderParameters p;
            SoundInfoHeader info = LossySoundHeader(preset, -4, channels, 44100, 1000, &p);
            info.subbandDegree = preset == 0 ? 8 : 9;
            const auto signal = MakeSignal(TestSignal::Tones, 1000, channels, 44100);
            WUZEncoder encoder;
            ASSERT_EQ(encoder.Initialize(info), 0);
            encoder.SetParameters(p);
            const auto coded = EncodeOne(&encoder, Block(1000, true), signal.data());
            WUZDecoder decoder;
            ASSERT_EQ(decoder.Initialize(info), 0);
            std::vector<int16_t> out(1000 * channels + 64, 0x5A5A);
            ASSERT_EQ(DecodeOne(&decoder, coded, Block(1000, true), out.data(), 1000 * channels * 2), 0);
            for (size_t i = 1000 * channels; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A5A) << i;
            EXPECT_GE(SignalToNoise(signal.data(), out.data(), signal.size()), 22.0);
        }
    }
}

TEST_F(WuzStreamTest, TransientDetection) {
    SoundEncoderParameters p;
    SoundInfoHeader info = LossySoundHeader(1, -1, 1, 48000, 0, &p);  // N0 = 1024
    std::vector<float> x(1024);
    for (int threshold : {2, 4, 8}) {
        WUZEncoder encoder;
        ASSERT_EQ(encoder.Initialize(info), 0);
        p.transientThreshold = threshold;
        encoder.SetParameters(p);
        // A constant first segment has no activity, so any later activity reaches the mean 0.
        std::fill(x.begin(), x.end(), 100.0f);
        EXPECT_EQ(encoder.DetectDivision(x.data()), 2u) << threshold;
        for (size_t t = 0; t < x.size(); ++t) x[t] = 3000.0f * std::sin(0.05f * t);
        EXPECT_EQ(encoder.DetectDivision(x.data()), 0u) << threshold;
        // A burst five times as active as the steady tone before it.
        for (size_t t = 640; t < 704; ++t) x[t] += (t % 2 ? 240.0f : -240.0f);
        EXPECT_EQ(encoder.DetectDivision(x.data()), threshold <= 4 ? 2u : 0u) << threshold;
    }
}

// Reaches the quantiser of a set-up encoder.
class QuantizerProbe : public WUZEncoder {
  public:
    using WUZEncoder::Quantize;
    using WUZEncoder::SetDegree;
};

TEST_F(WuzStreamTest, QuantizerRules) {
    SoundEncoderParameters p;
    const SoundInfoHeader info = LossySoundHeader(3, -1, 1, 48000, 0, &p);
    QuantizerProbe encoder;
    ASSERT_EQ(encoder.Initialize(info), 0);
    constexpr uint32_t kAllFifteen = 15 | 15 << 5 | 15 << 10 | 15 << 15 | 15 << 20 | 15 << 25;
    std::vector<float> y(1024, 0.0f);
    std::vector<int32_t> q(1024, 7);
    uint32_t code = 0, scale = 0;
    for (int32_t mode : {0, 1, 2}) {
        p.mode = mode;
        encoder.SetParameters(p);
        // Silence: scale 1, every value 0, every band exponent 0.
        encoder.Quantize(y.data(), 0.5, q.data(), &code, &scale);
        EXPECT_EQ(scale, 1u);
        EXPECT_EQ(code, kAllFifteen | uint32_t(mode) << 30);
        for (int32_t v : q) ASSERT_EQ(v, 0);
    }
    // Band levels below 1 give the same code.
    std::fill(y.begin(), y.end(), 0.25f);
    encoder.Quantize(y.data(), 0.5, q.data(), &code, &scale);
    EXPECT_EQ(code & 0x3FFFFFFF, kAllFifteen);
    // A loud low band gets a positive exponent (coarser steps), quiet high bands negative ones.
    encoder.SetDegree(8);
    std::fill(y.begin(), y.end(), 4.0f);
    for (int i = 0; i < 4; ++i) y[i] = 20000.0f;
    encoder.Quantize(y.data(), 0.5, q.data(), &code, &scale);
    EXPECT_GT(WeightCodeExponent(code, 0), 0);
    EXPECT_LT(WeightCodeExponent(code, 5), 0);
    // The peak sets a floor under the scale: no value is clipped, even where rounding the scale
    // would have gone below it.
    std::fill(y.begin(), y.end(), 0.0f);
    WUZBandLayout layout;
    layout.Set(8);
    std::vector<float> w(256);
    for (float peak = 5000.0f; peak < 400000.0f; peak += 997.0f) {
        y[44] = peak;
        encoder.Quantize(y.data(), 1e9, q.data(), &code, &scale);
        double bandWeights[WUZ_BAND_COUNT];
        BandWeightsFromCode(code, bandWeights);
        ComputeCoefficientWeights(w.data(), layout, bandWeights, WeightCodeMode(code));
        ASSERT_LT(std::abs(q[44]), 32767) << peak;
        ASSERT_NEAR(q[44] * double(scale) / w[44], peak, scale / w[44]) << peak;
    }
}

TEST_F(WuzStreamTest, CoefficientWeightsFollowTheBands) {
    WUZBandLayout layout;
    layout.Set(8);
    EXPECT_EQ(layout.widths[0], 4);
    EXPECT_EQ(layout.widths[6], 128);
    EXPECT_EQ(layout.centres[0], 2);
    EXPECT_EQ(layout.centres[1], 6);
    EXPECT_EQ(layout.centres[6], 192);
    const double bands[WUZ_BAND_COUNT] = {4, 2, 2, 2, 2, 2, 1};
    std::vector<float> w(256);
    // (mode + 2) / 2 in real division: 1, 1.5, 2 and 2.5.
    const float extra[4] = {1.0f, 1.5f, 2.0f, 2.5f};
    for (uint32_t mode = 0; mode < 4; ++mode) {
        ComputeCoefficientWeights(w.data(), layout, bands, mode);
        EXPECT_EQ(w[0], 4.0f);
        EXPECT_EQ(w[1], 4.0f);
        EXPECT_EQ(w[4], 3.0f);  // halfway from the centre of band 0 to that of band 1
        EXPECT_EQ(w[8], 2.0f);
        EXPECT_EQ(w[15], 2.0f * extra[mode]) << mode;
        EXPECT_EQ(w[200], 1.0f);
        EXPECT_EQ(w[255], extra[mode]);
    }
    double fromCode[WUZ_BAND_COUNT];
    BandWeightsFromCode((15u + 16) | (15u - 15) << 5 | 15u << 10, fromCode);
    EXPECT_EQ(fromCode[0], 1.0 / 256);
    EXPECT_NEAR(fromCode[1], std::exp2(7.5), 1e-9);
    EXPECT_EQ(fromCode[2], 1.0);
    EXPECT_EQ(fromCode[6], 1.0);
}

TEST_F(WuzStreamTest, EncoderRefusals) {
    const SoundInfoHeader info = LosslessSoundHeader(1, 16, 8000, 100);
    const int16_t samples[4] = {1, 2, 3, 4};
    WUZEncoder encoder;
    ResultCode r = 0;
    EncodeOne(&encoder, Block(4, true), samples, &r);
    EXPECT_EQ(r, 1);  // not initialised
    ASSERT_EQ(encoder.Initialize(info), 0);
    // The coder is chosen only at a key block: a stream must begin with one.
    EXPECT_TRUE(EncodeOne(&encoder, Block(4, false), samples, &r).empty());
    EXPECT_EQ(r, 1);
    EncodeOne(&encoder, Block(WUZ_MAX_BLOCK_SAMPLES + 1, true), samples, &r);
    EXPECT_EQ(r, 1);
    VectorSink sink;
    EXPECT_EQ(encoder.EncodeSound(&sink, Block(4, true), samples), 0);
    EXPECT_EQ(encoder.EncodeSound(&sink, Block(4, false), samples), 0);
    // A non-key block goes on with the models of the context it is given: a fresh context has none.
    EncodeOne(&encoder, Block(4, false), samples, &r);
    EXPECT_EQ(r, 1);
    // A sink that refuses makes the block fail.
    VectorSink full(64, 2);
    EXPECT_EQ(encoder.EncodeSound(&full, Block(4, true), samples), 1);
}

class WuzDecoderRefusals : public WuzStreamTest {
  protected:
    void SetUp() override {
        WuzStreamTest::SetUp();
        SoundEncoderParameters p;
        info = LossySoundHeader(2, -16, 2, 44100, 3000, &p);
        signal = MakeSignal(TestSignal::Mix, 3000, 2, 44100);
        ASSERT_TRUE(EncodeWuzStream(info, &p, signal.data(), 3000, 1000, 0, &stream));
        ASSERT_EQ(decoder.Initialize(info), 0);
    }
    // Blocks decode through one context, which keeps the models from block to block.
    ResultCode Decode(size_t index, size_t bytes = 4000) {
        out.assign(bytes / 2 + 1, 0);
        EMemoryFile file;
        file.Open(stream.blocks[index].data.data(), stream.blocks[index].data.size());
        context.AttachInputFile(&file);
        return decoder.DecodeSound(&context, stream.blocks[index].header, out.data(), bytes);
    }
    KIRVODecodeContext context{65536};
    SoundInfoHeader info{};
    std::vector<int16_t> signal;
    WuzStream stream;
    WUZDecoder decoder;
    std::vector<int16_t> out;
};

TEST_F(WuzDecoderRefusals, NonKeyBlockFirst) {
    EXPECT_EQ(Decode(1), 1);
    EXPECT_EQ(Decode(0), 0);
    EXPECT_EQ(Decode(1), 0);
    EXPECT_EQ(Decode(2), 0);
}

TEST_F(WuzDecoderRefusals, OutputTooSmallThenNothingUpToTheNextKeyBlock) {
    EXPECT_EQ(Decode(0), 0);
    EXPECT_EQ(Decode(1, 3998), 1);  // one sample short
    // The models are out of step now: later blocks are refused until a key block.
    EXPECT_EQ(Decode(2), 1);
    EXPECT_EQ(Decode(0), 0);
    EXPECT_EQ(Decode(1), 0);
}

TEST_F(WuzDecoderRefusals, SampleCountsBeyondTheLimits) {
    // More samples than the whole sound has.
    SoundBlockHeader big = stream.blocks[0].header;
    big.sampleCount = 3001;
    std::vector<int16_t> room(2 * 3001);
    EXPECT_EQ(DecodeOne(&decoder, stream.blocks[0].data, big, room.data(), room.size() * 2), 1);
    // Without a total in the header the absolute limit holds.
    SoundInfoHeader open = info;
    open.sampleCount = 0;
    ASSERT_EQ(decoder.Initialize(open), 0);
    big.sampleCount = WUZ_MAX_BLOCK_SAMPLES + 1;
    EXPECT_EQ(DecodeOne(&decoder, stream.blocks[0].data, big, room.data(), SIZE_MAX), 1);
    EXPECT_EQ(Decode(0), 0);
}

TEST_F(WuzDecoderRefusals, BrokenMarkersDivisionsAndTruncation) {
    const SoundBlockHeader key = Block(1000, true);
    std::vector<int16_t> room(2000);
    // A first bit of 1, a missing first bit, a division of 3.
    EXPECT_EQ(DecodeOne(&decoder, BitsToWords("1"), key, room.data(), 4000), 1);
    EXPECT_EQ(DecodeOne(&decoder, {}, key, room.data(), 4000), 1);
    EXPECT_EQ(DecodeOne(&decoder, BitsToWords("0 11"), key, room.data(), 4000), 1);
    // A block cut short: its side information reads as zeros, its coefficients run out.
    std::vector<uint8_t> cut = stream.blocks[0].data;
    cut.resize(cut.size() / 2);
    EXPECT_EQ(DecodeOne(&decoder, cut, key, room.data(), 4000), 1);
    EXPECT_EQ(Decode(0), 0);
}

TEST_F(WuzStreamTest, ExtremeCodedValuesSaturate) {
    // One mono block of 256 samples, coded by hand: the coarsest weights of the lowest bands
    // (exponent 16), the largest scale and the largest values everywhere.
    SoundEncoderParameters p;
    SoundInfoHeader info = LossySoundHeader(0, -16, 1, 44100, 256, &p);
    info.subbandDegree = 8;
    for (uint32_t fields : {31u, 0u}) {
        VectorSink sink;
        ASSERT_EQ(sink.UseArithmeticEncoder(), 0);
        sink.WriteBits(0, 1);
        sink.WriteBits(0, 2);  // division 0: a first sub-block, then the tail
        const uint32_t code = fields * (1 | 1 << 5 | 1 << 10 | 1 << 15 | 1 << 20 | 1 << 25) | 3u << 30;
        for (int side = 0; side < 2; ++side) {
            sink.WriteBits(code, 32);
            sink.WriteBits(0xFFFF0000u, 16);
        }
        sink.WriteBits(0, 1);
        std::vector<int16_t> values(256);
        for (size_t i = 0; i < values.size(); ++i) values[i] = i % 3 ? 32767 : -32768;
        ASSERT_EQ(sink.EncodeArithmeticWords(values.data(), 256), 256u);
        ASSERT_EQ(sink.FinishArithmeticCode(), 0);
        WUZDecoder decoder;
        ASSERT_EQ(decoder.Initialize(info), 0);
        std::vector<int16_t> out(256);
        ASSERT_EQ(DecodeOne(&decoder, sink.bytes, Block(256, true), out.data(), 512), 0);
        int extremes = 0;
        for (int16_t v : out) extremes += v == 32767 || v == -32768;
        EXPECT_GT(extremes, 32) << fields;
    }
}

}  // namespace
