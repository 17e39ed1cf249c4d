#pragma once
// Whole sounds through the WUZ encoder and decoder for the tests and the benchmark: a sound
// cut into blocks (each block its own record, as in a "SoundStm"), decoding block by block
// from memory files, and the test signals.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec/kirvo_context.h"
#include "codec/veq_file.h"
#include "codec/wuz_decoder.h"
#include "codec/wuz_encoder.h"
#include "stdlib/memory_file.h"

struct WuzBlock {
    SoundBlockHeader header{};
    std::vector<uint8_t> data;
};

struct WuzStream {
    SoundInfoHeader info{};
    std::vector<WuzBlock> blocks;

    size_t CodedBytes() const {
        size_t total = 0;
        for (const auto& b : blocks) total += b.data.size() + SoundBlockHeader::kSize;
        return total;
    }
};

inline SoundInfoHeader LosslessSoundHeader(uint32_t channels, uint32_t bits, uint32_t rate, uint32_t samples) {
    SoundInfoHeader h{};
    h.version = SOUND_INFO_VERSION;
    h.transformation = SOUND_TRANSFORM_LOSSLESS;
    h.architecture = -4;
    h.channels = channels;
    h.samplesPerSecond = rate;
    h.bitsPerSample = bits;
    h.sampleCount = samples;
    return h;
}

// A lossy header from a preset row, with the architecture given.
inline SoundInfoHeader LossySoundHeader(int preset, int32_t architecture, uint32_t channels, uint32_t rate,
                                        uint32_t samples, SoundEncoderParameters* parameters) {
    SoundInfoHeader h{};
    h.channels = channels;
    h.samplesPerSecond = rate;
    h.bitsPerSample = 16;
    h.sampleCount = samples;
    parameters->SetQualityPreset(preset, &h);
    h.architecture = architecture;
    return h;
}

// Encodes interleaved samples (unsigned bytes for 8 bits, int16 otherwise) in blocks of
// blockSamples frames, with a key block every keyInterval blocks (0: only the first).
inline bool EncodeWuzStream(const SoundInfoHeader& info, const SoundEncoderParameters* parameters, const void* samples,
                            uint32_t frames, uint32_t blockSamples, uint32_t keyInterval, WuzStream* stream) {
    stream->info = info;
    stream->blocks.clear();
    WUZEncoder encoder;
    if (encoder.Initialize(info)) return false;
    if (parameters) encoder.SetParameters(*parameters);
    EMemoryFile file;
    file.Create(65536);
    KIRVOEncodeContext context(65536);
    context.AttachOutputFile(&file);
    const size_t frameBytes = info.channels * info.bitsPerSample / 8;
    const uint8_t* in = static_cast<const uint8_t*>(samples);
    uint64_t written = 0;
    for (uint32_t start = 0, index = 0; start < frames || (frames == 0 && index == 0); start += blockSamples, ++index) {
        WuzBlock block;
        block.header.version = 1;
        const bool key = index == 0 || (keyInterval != 0 && index % keyInterval == 0);
        block.header.flags = key ? SOUND_BLOCK_KEY : 0;
        block.header.sampleCount = std::min(blockSamples, frames - start);
        if (encoder.EncodeSound(&context, block.header, in + size_t{start} * frameBytes)) return false;
        const uint64_t length = file.GetLength();
        block.data.assign(file.GetData() + written, file.GetData() + length);
        written = length;
        stream->blocks.push_back(std::move(block));
        if (frames == 0) break;
    }
    return true;
}

// Decodes every block in order into interleaved samples; false at the first failure.
inline bool DecodeWuzStream(const WuzStream& stream, std::vector<uint8_t>* out, WUZDecoder* decoder = nullptr) {
    WUZDecoder own;
    if (!decoder) decoder = &own;
    if (decoder->Initialize(stream.info)) return false;
    KIRVODecodeContext context(65536);
    out->clear();
    for (const auto& block : stream.blocks) {
        const size_t bytes = static_cast<size_t>(decoder->OutputBytes(block.header.sampleCount));
        const size_t at = out->size();
        out->resize(at + bytes);
        EMemoryFile file;
        file.Open(block.data.data(), block.data.size());
        context.AttachInputFile(&file);
        if (decoder->DecodeSound(&context, block.header, out->data() + at, bytes)) return false;
    }
    return true;
}

// Test signals, as int16 frames of the given channel count.
enum class TestSignal { Tones, Noise, Chirp, Silence, Clicks, Mix };

inline std::vector<int16_t> MakeSignal(TestSignal kind, uint32_t frames, uint32_t channels, uint32_t rate,
                                       uint32_t seed = 1) {
    std::vector<int16_t> out(size_t{frames} * channels);
    std::mt19937 engine(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double pi = 3.14159265358979323846;
    for (uint32_t t = 0; t < frames; ++t) {
        const double time = double(t) / rate;
        for (uint32_t c = 0; c < channels; ++c) {
            double v = 0.0;
            switch (kind) {
                case TestSignal::Tones:
                    v = 9000 * std::sin(2 * pi * 440 * time + c) + 5000 * std::sin(2 * pi * 1250 * time) +
                        2000 * std::sin(2 * pi * 5300 * time * (1 + 0.1 * c));
                    break;
                case TestSignal::Noise:
                    v = 6000 * gauss(engine);
                    break;
                case TestSignal::Chirp:
                    v = 12000 * std::sin(2 * pi * (100 + 4000 * time) * time + 0.5 * c);
                    break;
                case TestSignal::Silence:
                    v = 0;
                    break;
                case TestSignal::Clicks:
                    v = (t % 2000 < 3) ? (c ? -30000 : 30000) : 0;
                    break;
                case TestSignal::Mix: {
                    // Tones with a decaying noise burst every 0.25 s and a correlated second channel.
                    const double burst = std::exp(-std::fmod(time, 0.25) * 40);
                    v = 7000 * std::sin(2 * pi * 330 * time) + 3000 * std::sin(2 * pi * 2200 * time + c * 0.7) +
                        4000 * burst * gauss(engine);
                    break;
                }
            }
            out[size_t{t} * channels + c] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
        }
    }
    return out;
}

// Signal-to-noise ratio in dB of a decoded sound against the original (100 for identity).
inline double SignalToNoise(const int16_t* original, const int16_t* decoded, size_t count) {
    double signal = 0.0, noise = 0.0;
    for (size_t i = 0; i < count; ++i) {
        signal += double(original[i]) * original[i];
        const double e = double(original[i]) - decoded[i];
        noise += e * e;
    }
    if (noise == 0.0) return 100.0;
    if (signal == 0.0) return -100.0;
    return 10.0 * std::log10(signal / noise);
}
