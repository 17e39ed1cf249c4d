// The smoothing row filters of the lossy post-filter in every form, on 1920-pixel lines.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "codec/frame_ops.h"

namespace {

// Times the horizontal and the vertical smoothing filter, each in a plain and a SIMD form passed
// in as a function pointer. Lines are seeded noise of 1920 * 4 = 7680 bytes, so both forms work on
// identical input.
constexpr int32_t kWidth = 1920;

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

void SmoothLine(benchmark::State& state, SmoothLineFunction f) {
    std::vector<uint8_t> in = Noise(kWidth * 4, 1), out(kWidth * 4);
    for (auto _ : state) {
        f(out.data(), in.data(), kWidth);
        // Makes the compiler treat the output as read, so the writes cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * 4);
}
BENCHMARK_CAPTURE(SmoothLine, plain, SmoothLinePlain);
BENCHMARK_CAPTURE(SmoothLine, simd, SmoothLineSimd);

void SmoothVertical(benchmark::State& state, SmoothVerticalFunction f) {
    // The three input rows come from different seeds; equal rows would give the filter nothing to
    // smooth vertically.
    std::vector<uint8_t> a = Noise(kWidth * 4, 2), b = Noise(kWidth * 4, 3), c = Noise(kWidth * 4, 4), out(kWidth * 4);
    for (auto _ : state) {
        f(out.data(), a.data(), b.data(), c.data(), kWidth);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * 4);
}
BENCHMARK_CAPTURE(SmoothVertical, plain, SmoothVerticalPlain);
BENCHMARK_CAPTURE(SmoothVertical, simd, SmoothVerticalSimd);

}  // namespace
