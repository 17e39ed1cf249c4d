// FillImage in its plain and SSE forms on a 1920 x 1080 32-bit buffer, beside memset of the
// same pixel area.
#include <benchmark/benchmark.h>

#include <cstring>

#include "graphics/image_buffer.h"
#include "stdlib/processor.h"

namespace {

void FillImageForm(benchmark::State& state, uint32_t features) {
    ImageBuffer* b = CreateImageBuffer(IMAGE_FORMAT_RGB, 1920, 1080, 32, 0);
    uint32_t saved = EnabledProcessorType;
    // Zero leaves no processor feature enabled and so gives the plain form. The setting is global
    // and is restored after the loop.
    EnabledProcessorType = features;
    for (auto _ : state) {
        FillImage(b, 0x80402010);
        benchmark::ClobberMemory();
    }
    EnabledProcessorType = saved;
    // The cast comes first to keep the product in 64 bits: at 8,294,400 bytes a fill, 259
    // iterations already exceed 32 signed bits.
    state.SetBytesProcessed(int64_t(state.iterations()) * b->bytesPerLine * b->height);
    ReleaseImageBuffer(b);
}
BENCHMARK_CAPTURE(FillImageForm, ours_plain, 0u);
BENCHMARK_CAPTURE(FillImageForm, ours_sse, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE);

void FillImageMemset(benchmark::State& state) {
    ImageBuffer* b = CreateImageBuffer(IMAGE_FORMAT_RGB, 1920, 1080, 32, 0);
    for (auto _ : state) {
        // Covers whole rows by bytesPerLine, the same byte count that FillImageForm reports, so
        // the rates compare.
        std::memset(b->pixels, 0x80, size_t(b->bytesPerLine) * b->height);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * b->bytesPerLine * b->height);
    ReleaseImageBuffer(b);
}
BENCHMARK(FillImageMemset)->Name("FillImageForm/memset");

}  // namespace
