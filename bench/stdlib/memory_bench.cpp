// MemoryFill and MemoryMove in each processor form beside the C library's memset and memmove.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "stdlib/processor.h"

namespace {

constexpr uint32_t kSse = PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE;

// Buffers 64-byte aligned plus the given offset, so that alignment is what the name says.
struct Buffers {
    explicit Buffers(size_t n) : raw(2 * n + 256, 1) {
        uint8_t* base = raw.data() + (64 - reinterpret_cast<uintptr_t>(raw.data()) % 64);
        dst = base;
        src = base + ((n + 64 + 63) & ~size_t(63));
    }
    std::vector<uint8_t> raw;
    uint8_t* dst;
    uint8_t* src;
};

// Runs an operation on n bytes of the buffers in one processor form, or the C library's
// (form < 0) under the machine's own feature word.
template <typename Ours, typename Library>
void Run(benchmark::State& state, int form, Ours ours, Library library) {
    const size_t n = size_t(state.range(0));
    Buffers b(n);
    const uint32_t saved = EnabledProcessorType;
    EnabledProcessorType = form < 0 ? saved : uint32_t(form);
    for (auto _ : state) {
        if (form < 0)
            library(b, n);
        else
            ours(b, n);
        benchmark::ClobberMemory();
    }
    EnabledProcessorType = saved;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void Fill(benchmark::State& state, int form) {
    Run(
        state, form, [](Buffers& b, size_t n) { MemoryFill(b.dst, 0x5A, n); },
        [](Buffers& b, size_t n) { std::memset(b.dst, 0x5A, n); });
}

void Move(benchmark::State& state, int form, size_t sourceOffset) {
    Run(
        state, form, [=](Buffers& b, size_t n) { MemoryMove(b.dst, b.src + sourceOffset, n); },
        [=](Buffers& b, size_t n) { std::memmove(b.dst, b.src + sourceOffset, n); });
}

// An overlapping move one byte up (the backward copy).
void Shift(benchmark::State& state, int form) {
    Run(
        state, form, [](Buffers& b, size_t n) { MemoryMove(b.dst + 1, b.dst, n); },
        [](Buffers& b, size_t n) { std::memmove(b.dst + 1, b.dst, n); });
}

int Register() {
    struct Form {
        const char* name;
        int word;
    } forms[] = {{"ours_sse", int(kSse)}, {"ours_plain", 0}, {nullptr, -1}};
    for (const Form& f : forms) {
        const std::string fill = std::string("MemoryFill/") + (f.name ? f.name : "memset");
        const std::string move = std::string("MemoryMove/") + (f.name ? f.name : "memmove");
        const std::string misaligned = std::string("MemoryMoveMisaligned/") + (f.name ? f.name : "memmove");
        const std::string shift = std::string("MemoryMoveOverlap/") + (f.name ? f.name : "memmove");
        const int w = f.word;
        benchmark::RegisterBenchmark(fill.c_str(), [w](benchmark::State& s) { Fill(s, w); })
            ->RangeMultiplier(4)
            ->Range(16, 32 << 20);
        benchmark::RegisterBenchmark(move.c_str(), [w](benchmark::State& s) { Move(s, w, 0); })
            ->RangeMultiplier(4)
            ->Range(16, 32 << 20);
        benchmark::RegisterBenchmark(misaligned.c_str(), [w](benchmark::State& s) { Move(s, w, 1); })
            ->RangeMultiplier(16)
            ->Range(64, 16 << 20);
        benchmark::RegisterBenchmark(shift.c_str(), [w](benchmark::State& s) { Shift(s, w); })
            ->RangeMultiplier(16)
            ->Range(64, 16 << 20);
    }
    return 0;
}

const int registered = Register();

}  // namespace
