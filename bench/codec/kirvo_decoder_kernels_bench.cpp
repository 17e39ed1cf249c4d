// Every form of the lossless block kernels on 16 x 16 blocks of three channels.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "codec/kirvo_decoder_kernels.h"

namespace {

// Times the plain and SIMD forms of four block kernels on seeded noise: a channel operation, the
// vertical and horizontal restore steps, and the placing of samples into a block. The first three
// work on 16 * 16 * 3 = 768 bytes, the last on four channels. Results are not compared here, only
// timed.
constexpr uint32_t kBlock = 16, kArea = kBlock * kBlock, kChannels = 3;

std::vector<uint8_t> Noise(size_t n) {
    std::mt19937 rng(7);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

void ChannelOperation15(benchmark::State& state, const ChannelOperation* table) {
    std::vector<uint8_t> block = Noise(kArea * kChannels);
    for (auto _ : state) {
        // Works in place, so each iteration starts from the bytes the previous one left.
        table[15](block.data(), kArea);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kArea * kChannels);
}
BENCHMARK_CAPTURE(ChannelOperation15, plain, ChannelOperationTablePlain);
BENCHMARK_CAPTURE(ChannelOperation15, simd, ChannelOperationTableSimd);

void VerticalRestoreBlock(benchmark::State& state, VerticalRestore restore) {
    // The carry has 16 bytes for each of the 3 channels, 48 in all, and is kept from one iteration
    // to the next.
    std::vector<uint8_t> block = Noise(kArea * kChannels), carry = Noise(kBlock * kChannels);
    for (auto _ : state) {
        restore(block.data(), carry.data(), kBlock, kChannels);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kArea * kChannels);
}
BENCHMARK_CAPTURE(VerticalRestoreBlock, plain, VerticalRestorePlain);
BENCHMARK_CAPTURE(VerticalRestoreBlock, simd, VerticalRestoreSimd);

void HorizontalRestoreBlock(benchmark::State& state, HorizontalRestore restore) {
    std::vector<uint8_t> block = Noise(kArea * kChannels), carry = Noise(kBlock * kChannels);
    for (auto _ : state) {
        // The last argument is 16 * 3 = 48, where the vertical form gets the channel count.
        restore(block.data(), carry.data(), kBlock, kBlock * kChannels);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kArea * kChannels);
}
BENCHMARK_CAPTURE(HorizontalRestoreBlock, plain, HorizontalRestorePlain);
BENCHMARK_CAPTURE(HorizontalRestoreBlock, simd, HorizontalRestoreSimd);

}  // namespace

namespace {

// Pixels in column order, four channels innermost: the table scatter beside the SSE2 transposes.
void ArrangeSamples(benchmark::State& state, bool simd) {
    constexpr uint32_t kSamples = kArea * 4;
    const std::vector<uint8_t> samples = Noise(kSamples);
    std::vector<uint8_t> block(kSamples);
    std::vector<uint32_t> table(kSamples);
    // Built with the same 3, block size and channel count as the SIMD call, before timing starts.
    // Entry i gives the place in the block for sample i.
    BuildArrangementTable(table.data(), nullptr, 3, kBlock, 4);
    for (auto _ : state) {
        // If the SIMD function returns false, the table loop does the work, and the "simd" entry
        // then shows the table's speed.
        if (!simd || !ArrangeSamplesSimd(block.data(), samples.data(), 3, kBlock, 4))
            for (uint32_t i = 0; i < kSamples; ++i) block[table[i]] = samples[i];
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSamples);
}
BENCHMARK_CAPTURE(ArrangeSamples, table, false);
BENCHMARK_CAPTURE(ArrangeSamples, simd, true);

}  // namespace
