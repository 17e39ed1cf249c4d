// The mixer's PCM kernels in every form on blocks of 4096 frames (about one mixing pass of
// 85 ms at 48 kHz), beside a plain loop written the obvious way as the anchor. Counters:
// frames per second and multiples of real time for 48 kHz stereo.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "sound/pcm_kernels.h"
#include "stdlib/processor.h"

namespace {

// Times the 16-bit and 8-bit mixing kernels, the volume change, the silence fill and the format
// conversion on blocks of kFrames frames. Each benchmark body builds its buffers before the loop,
// makes one call per iteration and ends with SetRates, which turns the iteration count into rates.
// Forms with the same signature pass through one body as a function pointer and so work on the
// same data. The volume change is steered through the global EnabledProcessorType instead, which
// FeatureWord sets for the length of a run.
constexpr uint32_t kFrames = 4096;
constexpr double kRealTimeRate = 48000.0;

// The fixed seed gives the same bytes in each run and for each form, so that work which depends on
// the data, such as clamping, can be compared. Only the low 8 bits of each draw are kept.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

void SetRates(benchmark::State& state, uint32_t frames) {
    const double done = double(state.iterations()) * frames;
    state.counters["samples_per_second"] = benchmark::Counter(done, benchmark::Counter::kIsRate);
    // Frames divided by 48000 are seconds of sound, and kIsRate divides them by the time taken:
    // 4096 frames are 0.0853 s, so a pass of 10 microseconds shows as about 8533 times real time.
    state.counters["realtime_48k_stereo"] = benchmark::Counter(done / kRealTimeRate, benchmark::Counter::kIsRate);
}

// Keeps the feature word of a benchmark and puts the old one back.
class FeatureWord {
  public:
    // The initializer saves the old word before the body overwrites it. The variable is global, so
    // the object must outlive the calls that should see the new word.
    explicit FeatureWord(uint32_t word) : saved_(EnabledProcessorType) { EnabledProcessorType = word; }
    ~FeatureWord() { EnabledProcessorType = saved_; }

  private:
    uint32_t saved_;
};

using StereoForm = void (*)(uint8_t*, const uint8_t*, size_t, int32_t, int32_t);
using MonoForm = void (*)(uint8_t*, const uint8_t*, size_t, int32_t);

// The anchor: 16-bit samples times a 16.16 gain, clamped, one sample at a time.
void MixStereoLoop(uint8_t* destination, const uint8_t* source, size_t frames, int32_t gainLeft, int32_t gainRight) {
    int16_t* d = reinterpret_cast<int16_t*>(destination);
    const int16_t* s = reinterpret_cast<const int16_t*>(source);
    for (size_t i = 0; i < frames * 2; ++i) {
        // Samples are interleaved, left at even i and right at odd i. With gain 45875 (0.7) a
        // sample of 1000 adds 699 and one of -1000 adds -700, as the shift rounds down. A gain of
        // up to 65536 keeps the product in 32 bits: -32768 * 65536 is exactly the lowest int32_t.
        const int32_t v = d[i] + ((s[i] * (i & 1 ? gainRight : gainLeft)) >> 16);
        // The sum can leave the 16-bit range: 30000 + 10000 becomes 32767 here instead of wrapping
        // to a negative sample.
        d[i] = int16_t(std::clamp(v, -32768, 32767));
    }
}
void MixMonoLoop(uint8_t* destination, const uint8_t* source, size_t samples, int32_t gain) {
    int16_t* d = reinterpret_cast<int16_t*>(destination);
    const int16_t* s = reinterpret_cast<const int16_t*>(source);
    for (size_t i = 0; i < samples; ++i) d[i] = int16_t(std::clamp(d[i] + ((s[i] * gain) >> 16), -32768, 32767));
}

void MixStereo16(benchmark::State& state, StereoForm form, float volume) {
    const std::vector<uint8_t> source = Noise(kFrames * 4, 1);
    std::vector<uint8_t> destination = Noise(kFrames * 4, 2);
    const int32_t gain = VolumeToGain(volume);
    for (auto _ : state) {
        // The destination is not refilled, so each pass mixes onto the result of the last one and
        // no copy is timed.
        form(destination.data(), source.data(), kFrames, gain, gain);
        benchmark::ClobberMemory();
    }
    SetRates(state, kFrames);
}
BENCHMARK_CAPTURE(MixStereo16, plain_0_7, MixPcm16StereoPlain, 0.7f)->Name("MixStereo16/plain/0.7");
BENCHMARK_CAPTURE(MixStereo16, mmx_0_7, MixPcm16StereoMmx, 0.7f)->Name("MixStereo16/mmx/0.7");
BENCHMARK_CAPTURE(MixStereo16, loop_0_7, MixStereoLoop, 0.7f)->Name("MixStereo16/loop/0.7");
BENCHMARK_CAPTURE(MixStereo16, plain_1_0, MixPcm16StereoPlain, 1.0f)->Name("MixStereo16/plain/1.0");
BENCHMARK_CAPTURE(MixStereo16, mmx_1_0, MixPcm16StereoMmx, 1.0f)->Name("MixStereo16/mmx/1.0");
BENCHMARK_CAPTURE(MixStereo16, loop_1_0, MixStereoLoop, 1.0f)->Name("MixStereo16/loop/1.0");

void MixMono16(benchmark::State& state, MonoForm form) {
    const std::vector<uint8_t> source = Noise(kFrames * 2, 3);
    std::vector<uint8_t> destination = Noise(kFrames * 2, 4);
    const int32_t gain = VolumeToGain(0.7f);
    for (auto _ : state) {
        form(destination.data(), source.data(), kFrames, gain);
        benchmark::ClobberMemory();
    }
    SetRates(state, kFrames);
}
BENCHMARK_CAPTURE(MixMono16, plain, MixPcm16MonoPlain)->Name("MixMono16/plain");
BENCHMARK_CAPTURE(MixMono16, mmx, MixPcm16MonoMmx)->Name("MixMono16/mmx");
BENCHMARK_CAPTURE(MixMono16, loop, MixMonoLoop)->Name("MixMono16/loop");

void MixStereo8(benchmark::State& state) {
    const std::vector<uint8_t> source = Noise(kFrames * 2, 5);
    std::vector<uint8_t> destination = Noise(kFrames * 2, 6);
    const int32_t gain = VolumeToGain(0.7f);
    for (auto _ : state) {
        MixPcm8Plain(destination.data(), source.data(), kFrames, 2, gain, gain);
        benchmark::ClobberMemory();
    }
    SetRates(state, kFrames);
}
BENCHMARK(MixStereo8)->Name("MixStereo8/plain");

// A volume change of a mixed source: 0.3 -> 0.7 is one pass, 0.1 -> 0.9 two.
void ChangeVolume(benchmark::State& state, uint32_t word, float from, float to) {
    FeatureWord feature(word);
    const WAVEFORMATEX format = MakePcmFormat(44100, 2, 16);
    const std::vector<uint8_t> source = Noise(kFrames * 4, 7);
    std::vector<uint8_t> destination = Noise(kFrames * 4, 8);
    const float pairs[2][2] = {{from, from}, {to, to}};
    int turn = 0;
    for (auto _ : state) {
        // The two volume pairs trade places on each turn: the first call gets to and then from,
        // the second from and then to. Each change thus goes back over the one before, and both
        // directions span the same distance, 0.4 or 0.8.
        ChangeMixVolume(&format, destination.data(), source.data(), pairs[1 - turn], pairs[turn], kFrames);
        turn = 1 - turn;
        benchmark::ClobberMemory();
    }
    SetRates(state, kFrames);
}
BENCHMARK_CAPTURE(ChangeVolume, plain_one_pass, 0, 0.3f, 0.7f)->Name("ChangeVolume/plain/one_pass");
BENCHMARK_CAPTURE(ChangeVolume, mmx_one_pass, PROCESSOR_TYPE_MMX, 0.3f, 0.7f)->Name("ChangeVolume/mmx/one_pass");
BENCHMARK_CAPTURE(ChangeVolume, plain_two_passes, 0, 0.1f, 0.9f)->Name("ChangeVolume/plain/two_passes");
BENCHMARK_CAPTURE(ChangeVolume, mmx_two_passes, PROCESSOR_TYPE_MMX, 0.1f, 0.9f)->Name("ChangeVolume/mmx/two_passes");

void Silence(benchmark::State& state) {
    const WAVEFORMATEX format = MakePcmFormat(48000, 2, 16);
    std::vector<uint8_t> destination(kFrames * 4);
    for (auto _ : state) {
        FillSilence(&format, destination.data(), kFrames);
        benchmark::ClobberMemory();
    }
    SetRates(state, kFrames);
}
BENCHMARK(Silence)->Name("FillSilence/ours");

// The anchor of the conversions: linear interpolation in floating point over 16-bit stereo
// working data, as one would write it first.
void ConvertLoop(const WAVEFORMATEX* output, uint8_t* destination, const WAVEFORMATEX* source, const uint8_t* data,
                 uint32_t frames) {
    const uint32_t s = ConvertSampleCount(output, source, frames, PCM_COUNT_TO_SOURCE);
    std::vector<float> work(size_t(s) * 2);
    for (uint32_t i = 0; i < s; ++i)
        for (int c = 0; c < 2; ++c) {
            const uint32_t channel = source->nChannels == 2 ? c : 0;
            if (source->wBitsPerSample == 8) {
                // 8-bit PCM is unsigned with its middle at 128: 0 becomes -32768, 128 becomes 0
                // and 255 becomes 32512.
                work[2 * i + c] = float((data[i * source->nChannels + channel] - 128) * 256);
            } else {
                int16_t v;
                std::memcpy(&v, data + 2 * (i * source->nChannels + channel), 2);
                work[2 * i + c] = v;
            }
        }
    const double step = double(source->nSamplesPerSec) / output->nSamplesPerSec;
    int16_t* out = reinterpret_cast<int16_t*>(destination);
    for (uint32_t j = 0; j < frames; ++j) {
        const double position = j * step;
        // From 48000 to 44100 Hz the step is about 1.0884, so output frame 3 lies at 3.265,
        // between source frames 3 and 4 with weight 0.265 on frame 4. The limit s - 1 makes the
        // last source frame its own neighbour instead of reading past work.
        const uint32_t a = uint32_t(position), b = std::min(a + 1, s - 1);
        const float f = float(position - a);
        // The result lies between two 16-bit values, as f is below 1, so it needs no clamp. The
        // cast cuts the fraction off toward zero.
        for (int c = 0; c < 2; ++c) out[2 * j + c] = int16_t(work[2 * a + c] + (work[2 * b + c] - work[2 * a + c]) * f);
    }
}

void Convert(benchmark::State& state, bool ours, uint32_t rate, uint16_t channels, uint16_t bits) {
    const WAVEFORMATEX output = MakePcmFormat(44100, 2, 16), source = MakePcmFormat(rate, channels, bits);
    // The block size is fixed on the output side, and the source length follows from the two
    // rates. ConvertLoop works out the same count from the same arguments, so its reads stay
    // inside data.
    const uint32_t s = ConvertSampleCount(&output, &source, kFrames, PCM_COUNT_TO_SOURCE);
    const std::vector<uint8_t> data = Noise(size_t(s) * source.nBlockAlign, 9);
    std::vector<uint8_t> destination(kFrames * 4);
    for (auto _ : state) {
        if (ours)
            ConvertPcm(&output, destination.data(), &source, data.data(), kFrames);
        else
            ConvertLoop(&output, destination.data(), &source, data.data(), kFrames);
        benchmark::ClobberMemory();
    }
    SetRates(state, kFrames);
}
BENCHMARK_CAPTURE(Convert, ours_44100_s16_copy, true, 44100, 2, 16)->Name("Convert/ours/44100_s16_copy");
BENCHMARK_CAPTURE(Convert, ours_22050_m8_x2, true, 22050, 1, 8)->Name("Convert/ours/22050_m8_x2");
BENCHMARK_CAPTURE(Convert, loop_22050_m8_x2, false, 22050, 1, 8)->Name("Convert/loop/22050_m8_x2");
BENCHMARK_CAPTURE(Convert, ours_88200_s16_half, true, 88200, 2, 16)->Name("Convert/ours/88200_s16_half");
BENCHMARK_CAPTURE(Convert, loop_88200_s16_half, false, 88200, 2, 16)->Name("Convert/loop/88200_s16_half");
BENCHMARK_CAPTURE(Convert, ours_48000_s16_interpolate, true, 48000, 2, 16)->Name("Convert/ours/48000_s16_interpolate");
BENCHMARK_CAPTURE(Convert, loop_48000_s16_interpolate, false, 48000, 2, 16)->Name("Convert/loop/48000_s16_interpolate");
BENCHMARK_CAPTURE(Convert, ours_32000_m16_interpolate, true, 32000, 1, 16)->Name("Convert/ours/32000_m16_interpolate");
BENCHMARK_CAPTURE(Convert, loop_32000_m16_interpolate, false, 32000, 1, 16)->Name("Convert/loop/32000_m16_interpolate");

}  // namespace
