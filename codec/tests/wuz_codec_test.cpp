// Round trips through the WUZ audio encoder and decoder: exact lossless sound, lossy sound
// with a signal-to-noise floor for every preset and architecture, real WAVE files when the
// benchmark data is present, and the processor forms of the kernels underneath.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/tests/support/wav_reader.h"
#include "codec/tests/support/wuz_streams.h"
#include "codec/transform.h"
#include "stdlib/processor.h"

namespace {

// Takes sounds through the encoder and back and judges what returns. Signals are interleaved
// 16-bit samples, made synthetically or read from WAVE files, and narrowed to bytes where 8-bit
// sound is wanted. Two helpers carry the work: the lossless one asserts identical bytes, while the
// lossy one returns a signal-to-noise ratio that each test holds against its own floor. The
// fixture builds the cosine tables before each test body runs. The last test also changes the
// global processor word, which encoding and decoding share.
class WuzRoundTrip : public ::testing::Test {
  protected:
    void SetUp() override { BuildCosineTables(); }
};

// Keeps the high byte of each sample and moves its zero to 128, so -32768 becomes 0, 0 becomes 128
// and 32767 becomes 255. The count stays the same, one byte per interleaved sample.
std::vector<uint8_t> ToUnsigned8(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<uint8_t>((samples[i] >> 8) + 128);
    return out;
}

// Encodes and decodes a lossless sound and expects the samples back exactly.
void ExpectLosslessRoundTrip(const void* samples, uint32_t frames, uint32_t channels, uint32_t bits,
                             uint32_t blockSamples, uint32_t keyInterval, const std::string& what) {
    SCOPED_TRACE(what + " bits " + std::to_string(bits) + " channels " + std::to_string(channels) + " key interval " +
                 std::to_string(keyInterval));
    WuzStream stream;
    ASSERT_TRUE(EncodeWuzStream(LosslessSoundHeader(channels, bits, 44100, frames), nullptr, samples, frames,
                                blockSamples, keyInterval, &stream));
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(DecodeWuzStream(stream, &decoded));
    // Widening frames first keeps the product out of 32-bit arithmetic. 7000 stereo frames of 16
    // bits give 7000 * 2 * 16 / 8 = 28000 bytes.
    const size_t bytes = size_t{frames} * channels * bits / 8;
    // This has to stop the helper on a mismatch, because the comparison below reads that many
    // bytes from both buffers.
    ASSERT_EQ(decoded.size(), bytes);
    EXPECT_EQ(0, std::memcmp(decoded.data(), samples, bytes));
}

TEST_F(WuzRoundTrip, LosslessIsExactForEverySignalDepthLayoutAndKeyInterval) {
    const uint32_t frames = 7000;  // blocks of 3000: two full blocks and a short one
    for (TestSignal kind : {TestSignal::Tones, TestSignal::Noise, TestSignal::Chirp, TestSignal::Silence,
                            TestSignal::Clicks, TestSignal::Mix}) {
        for (uint32_t channels : {1u, 2u}) {
            const auto signal = MakeSignal(kind, frames, channels, 44100, 7);
            const auto bytes = ToUnsigned8(signal);
            // Six signals, two layouts, three key intervals and two depths make 72 round trips.
            for (uint32_t key : {0u, 1u, 2u}) {
                const std::string what = "signal " + std::to_string(int(kind));
                ExpectLosslessRoundTrip(signal.data(), frames, channels, 16, 3000, key, what);
                ExpectLosslessRoundTrip(bytes.data(), frames, channels, 8, 3000, key, what);
            }
        }
    }
}

TEST_F(WuzRoundTrip, LosslessTakesFullScaleExtremes) {
    // Alternating extremes give second differences that wrap modulo 65536.
    std::vector<int16_t> extremes(4000);
    // Runs of three samples, not two, because the stereo data is interleaved: the left channel
    // gets low, low, high and the right low, high, high, repeating. Switching on every sample
    // would leave each channel constant.
    for (size_t i = 0; i < extremes.size(); ++i) extremes[i] = (i / 3) % 2 ? 32767 : -32768;
    // 2000 frames in blocks of 999 leave a last block of only 2 frames.
    ExpectLosslessRoundTrip(extremes.data(), 2000, 2, 16, 999, 3, "extremes");
    std::vector<uint8_t> bytes(3001);
    // Mono, so switching on every sample does reach the coder as full-range jumps. The odd length
    // ends in a short block of 953 after two of 1024.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = i % 2 ? 255 : 0;
    ExpectLosslessRoundTrip(bytes.data(), 3001, 1, 8, 1024, 0, "byte extremes");
}

TEST_F(WuzRoundTrip, LosslessOnRealWaveFiles) {
    const auto files = RealWavFiles();
    ASSERT_FALSE(files.empty()) << "no WAVE files in the benchmark data or " << kSystemSoundFolder
                                << " (scripts/install-deps installs them)";
    int tested = 0;
    for (const auto& path : files) {
        WavSound sound;
        // Skipped files do not count towards the four that end the loop. The format is looked at
        // only once reading has succeeded.
        if (!ReadWav(path, &sound) || sound.bits != 16 || sound.channels > 2) continue;
        // A short piece of each of a few files keeps the sanitizer run quick.
        const uint32_t frames = std::min<uint32_t>(sound.Frames(), 12000);
        const std::vector<int16_t> samples(sound.Samples16(), sound.Samples16() + size_t{frames} * sound.channels);
        const auto bytes = ToUnsigned8(samples);
        ExpectLosslessRoundTrip(samples.data(), frames, sound.channels, 16, 4096, 2, path.filename().string());
        ExpectLosslessRoundTrip(bytes.data(), frames, sound.channels, 8, 4096, 0, path.filename().string());
        if (++tested == 4) break;
    }
    // Without this, a folder where every file was skipped would pass with nothing tested.
    EXPECT_GT(tested, 0) << "no 16-bit WAVE file could be read";
}

// A tone mixture with a chirp: what the presets are meant for.
std::vector<int16_t> MusicLike(uint32_t frames, uint32_t channels) {
    auto tones = MakeSignal(TestSignal::Tones, frames, channels, 48000, 3);
    const auto chirp = MakeSignal(TestSignal::Chirp, frames, channels, 48000, 3);
    // Dividing before adding bounds the sum: at most 16383 + 10922 = 27305, so the cast cannot
    // wrap.
    for (size_t i = 0; i < tones.size(); ++i) tones[i] = static_cast<int16_t>(tones[i] / 2 + chirp[i] / 3);
    return tones;
}

// Returns the ratio in dB, or -1000 when coding or decoding fails or the size is wrong. That lies
// below every floor used here, so callers need no separate check. codedBytes is written only on
// success.
double LossyRoundTrip(const std::vector<int16_t>& signal, uint32_t channels, int preset, int32_t architecture,
                      uint32_t keyInterval, size_t* codedBytes = nullptr) {
    const uint32_t frames = static_cast<uint32_t>(signal.size() / channels);
    SoundEncoderParameters parameters;
    // Fills in the parameters as well as the header, so it must run before the encoder is given
    // either.
    SoundInfoHeader info = LossySoundHeader(preset, architecture, channels, 48000, frames, &parameters);
    WuzStream stream;
    if (!EncodeWuzStream(info, &parameters, signal.data(), frames, 5000, keyInterval, &stream)) return -1000;
    std::vector<uint8_t> decoded;
    // Two bytes per sample; the size must match before the output is read as 16-bit samples below.
    if (!DecodeWuzStream(stream, &decoded) || decoded.size() != signal.size() * 2) return -1000;
    if (codedBytes) *codedBytes = stream.CodedBytes();
    return SignalToNoise(signal.data(), reinterpret_cast<const int16_t*>(decoded.data()), signal.size());
}

TEST_F(WuzRoundTrip, LossyMeetsTheFloorOfEveryPresetAndArchitecture) {
    // Floors a few dB under what the presets reach on this signal; stereo rows 2 to 8 are joint.
    const double floors[SOUND_QUALITY_PRESET_COUNT] = {34, 30, 27, 26, 25, 23, 21, 20, 19};
    for (uint32_t channels : {1u, 2u}) {
        const auto signal = MusicLike(12000, channels);
        for (int preset = 0; preset < SOUND_QUALITY_PRESET_COUNT; ++preset) {
            for (int32_t architecture : {-1, -4, -16}) {
                SCOPED_TRACE("preset " + std::to_string(preset) + " architecture " + std::to_string(architecture) +
                             " channels " + std::to_string(channels));
                // preset % 3 spreads key intervals 0, 1 and 2 over the presets without multiplying
                // the 54 runs.
                const double snr = LossyRoundTrip(signal, channels, preset, architecture, preset % 3);
                EXPECT_GE(snr, floors[preset]);
            }
        }
    }
}

TEST_F(WuzRoundTrip, LossyPresetsTradeSizeForQuality) {
    const auto signal = MusicLike(12000, 2);
    size_t best = 0, smallest = 0;
    const double high = LossyRoundTrip(signal, 2, 0, -1, 0, &best);
    const double low = LossyRoundTrip(signal, 2, 8, -1, 0, &smallest);
    EXPECT_GT(high, low);
    EXPECT_LT(smallest * 2, best);
    // 24000 samples are 48000 bytes of PCM, so the limit is 12000 bytes.
    EXPECT_LT(best, signal.size() * 2 / 4);  // well under the PCM size even at the best row
}

TEST_F(WuzRoundTrip, LossyClicksSurviveAndSilenceStaysSilent) {
    for (uint32_t channels : {1u, 2u}) {
        // Clicks over silence: every block is divided (a quiet first segment), and the clicks'
        // flat spectra are coded coarsely but keep their energy.
        const auto clicks = MakeSignal(TestSignal::Clicks, 9000, channels, 48000);
        EXPECT_GE(LossyRoundTrip(clicks, channels, 3, -4, 2), 7.0) << channels;
        const auto silence = MakeSignal(TestSignal::Silence, 9000, channels, 48000);
        EXPECT_EQ(LossyRoundTrip(silence, channels, 6, -16, 1), 100.0) << channels;  // exactly silent
    }
}

TEST_F(WuzRoundTrip, JointStereoHeaderWithOneChannelCodesPlainMono) {
    const auto signal = MusicLike(6000, 1);
    SoundEncoderParameters parameters;
    SoundInfoHeader info = LossySoundHeader(4, -4, 1, 48000, 6000, &parameters);
    ASSERT_EQ(info.transformation, SOUND_TRANSFORM_LAPPED);
    WuzStream plain, joint;
    ASSERT_TRUE(EncodeWuzStream(info, &parameters, signal.data(), 6000, 5000, 0, &plain));
    // Only this field differs between the two encodings, so any difference in the bytes would come
    // from it.
    info.transformation = SOUND_TRANSFORM_LAPPED_JOINT;
    ASSERT_TRUE(EncodeWuzStream(info, &parameters, signal.data(), 6000, 5000, 0, &joint));
    // The loop below indexes both lists by the first one's count, so unequal counts must stop the
    // test here.
    ASSERT_EQ(plain.blocks.size(), joint.blocks.size());
    for (size_t i = 0; i < plain.blocks.size(); ++i) EXPECT_EQ(plain.blocks[i].data, joint.blocks[i].data);
    std::vector<uint8_t> decoded;
    // Equal bytes alone would not show that the decoder takes a joint header with one channel.
    EXPECT_TRUE(DecodeWuzStream(joint, &decoded));
}

TEST_F(WuzRoundTrip, EveryProcessorFormCodesAndDecodesTheOthersStreams) {
    const auto signal = MusicLike(6000, 2);
    const uint32_t saved = EnabledProcessorType;
    const uint32_t words[] = {0, PROCESSOR_TYPE_MMX, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE};
    SoundEncoderParameters parameters;
    const SoundInfoHeader info = LossySoundHeader(3, -16, 2, 48000, 6000, &parameters);
    for (uint32_t encodeWord : words) {
        // Set again on every pass, since the decoding loop below leaves its own last word in the
        // global. Three words on each side give nine pairings.
        EnabledProcessorType = encodeWord;
        WuzStream stream;
        ASSERT_TRUE(EncodeWuzStream(info, &parameters, signal.data(), 6000, 5000, 0, &stream));
        for (uint32_t decodeWord : words) {
            EnabledProcessorType = decodeWord;
            std::vector<uint8_t> decoded;
            ASSERT_TRUE(DecodeWuzStream(stream, &decoded));
            const double snr =
                SignalToNoise(signal.data(), reinterpret_cast<const int16_t*>(decoded.data()), signal.size());
            EXPECT_GE(snr, 27.0) << encodeWord << " -> " << decodeWord;
        }
    }
    EnabledProcessorType = saved;
}

}  // namespace
