// Transform kernels, each in its plain and SSE form; the cosine transforms beside the
// single-precision DCT-II (REDFT10) and DCT-III (REDFT01) plans of the same length.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/transform.h"
#include "stdlib/heap.h"
#include "stdlib/processor.h"

#ifdef KOT_HAVE_FFTW3F
#include <fftw3.h>
#endif

namespace {

// The seed is fixed, so every form and the FFTW plans see the same numbers for a given length and
// range.
std::vector<float> Noise(size_t count, float range) {
    std::mt19937 engine(1234);
    std::uniform_real_distribution<float> distribution(-range, range);
    std::vector<float> values(count);
    for (auto& v : values) v = distribution(engine);
    return values;
}

// Selects by processor flags: none for the plain kernels, MMX and SSE for the others. The table is
// returned by reference, so callers can keep it for the whole run.
const TransformKernels& Form(bool sse) {
    return TransformKernelsFor(sse ? PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE : 0);
}

// 64-byte aligned arrays, as the anchor's own allocator gives them, so that both sides see the
// same cache-line layout.
struct AlignedFloats {
    // The size is rounded up because aligned_alloc expects a multiple of the alignment: 100 floats
    // are 400 bytes and become 448, and 8 floats become 64.
    explicit AlignedFloats(size_t count)
        : data_(static_cast<float*>(std::aligned_alloc(64, (count * sizeof(float) + 63) / 64 * 64))) {
        // Writing the array here also touches its pages before any timing starts.
        std::memset(data_, 0, count * sizeof(float));
    }
    ~AlignedFloats() { std::free(data_); }
    // The destructor frees a raw pointer, so a copy would free the same memory twice.
    AlignedFloats(const AlignedFloats&) = delete;
    AlignedFloats& operator=(const AlignedFloats&) = delete;
    float* data() const { return data_; }

  private:
    float* data_;
};

// Takes a count of floats and converts it to bytes, so results of different lengths compare as
// bytes per second.
void SetThroughput(benchmark::State& state, size_t floats_per_iteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * floats_per_iteration * sizeof(float)));
}

// ForwardDct overwrites its source, so every iteration (ours and the anchor alike) copies the
// input in first.
void ForwardDctBench(benchmark::State& state, bool sse) {
    // The tables are set up before the loop, which keeps their cost out of the measurement.
    BuildCosineTables();
    // The argument is the base-2 logarithm of the length: 9 means 512 floats.
    const int degree = static_cast<int>(state.range(0));
    const size_t n_size = size_t{1} << degree;
    const auto noise = Noise(n_size, 1.0f);
    AlignedFloats input(n_size), source(n_size), work(n_size), out(n_size);
    std::memcpy(input.data(), noise.data(), n_size * sizeof(float));
    // The kernel pointer is looked up once, so the loop times the kernel and not the selection.
    const auto forward = Form(sse).ForwardDct;
    for (auto _ : state) {
        std::memcpy(source.data(), input.data(), n_size * sizeof(float));
        forward(out.data(), 1, source.data(), work.data(), degree);
        benchmark::DoNotOptimize(out.data());
        // Together with the line above, this makes the compiler treat the output as read, so no
        // iteration can be dropped or merged.
        benchmark::ClobberMemory();
    }
    SetThroughput(state, n_size);
}

void InverseDctBench(benchmark::State& state, bool sse) {
    BuildCosineTables();
    const int degree = static_cast<int>(state.range(0));
    const size_t n_size = size_t{1} << degree;
    const auto noise = Noise(n_size, 1.0f);
    AlignedFloats input(n_size), work(n_size), out(n_size);
    std::memcpy(input.data(), noise.data(), n_size * sizeof(float));
    const auto inverse = Form(sse).InverseDct;
    for (auto _ : state) {
        // The input goes straight to the kernel without a copy, so every iteration depends on the
        // call leaving it unchanged.
        inverse(out.data(), input.data(), 1, work.data(), degree);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetThroughput(state, n_size);
}

#ifdef KOT_HAVE_FFTW3F
// One function serves both directions; the kind picks DCT-II or DCT-III. The arrays come from
// FFTW's own allocator, which aligns them for its SIMD code.
void FftwBench(benchmark::State& state, fftwf_r2r_kind kind) {
    const size_t n_size = size_t{1} << state.range(0);
    const auto input = Noise(n_size, 1.0f);
    float* in = fftwf_alloc_real(n_size);
    float* out = fftwf_alloc_real(n_size);
    // Planning with FFTW_MEASURE overwrites both arrays, so the input is only copied in
    // afterwards. The plan is tied to these two arrays, and its creation is not timed.
    fftwf_plan plan = fftwf_plan_r2r_1d(static_cast<int>(n_size), in, out, kind, FFTW_MEASURE);
    for (auto _ : state) {
        std::memcpy(in, input.data(), n_size * sizeof(float));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    SetThroughput(state, n_size);
    // Arrays from fftwf_alloc_real must be released with fftwf_free, not with free or delete.
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

void Fftw8x8Bench(benchmark::State& state) {
    const auto input = Noise(64, 128.0f);
    float* in = fftwf_alloc_real(64);
    float* out = fftwf_alloc_real(64);
    // A two-dimensional DCT-II over 8 x 8 values, the counterpart of the ForwardDct8x8 kernel.
    fftwf_plan plan = fftwf_plan_r2r_2d(8, 8, in, out, FFTW_REDFT10, FFTW_REDFT10, FFTW_MEASURE);
    for (auto _ : state) {
        std::memcpy(in, input.data(), 64 * sizeof(float));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    SetThroughput(state, 64);
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
#endif

// One benchmark covers both block transforms: the plain cosine one needs only the block, the
// lapped one also takes a left and an upper context of 64 floats each.
void Block8x8Bench(benchmark::State& state, bool sse, bool lapped) {
    BuildCosineTables();
    const auto input = Noise(64, 128.0f);
    std::vector<float> block(64), left(64, 0.0f), upper(64, 0.0f);
    const TransformKernels& form = Form(sse);
    for (auto _ : state) {
        // Both kernels transform the block in place, so it is refilled from the same noise each
        // time.
        std::memcpy(block.data(), input.data(), sizeof(float) * 64);
        if (lapped) {
            form.ForwardLot8x8(block.data(), left.data(), upper.data());
            // Keep the contexts bounded from block to block.
            std::memset(left.data(), 0, sizeof(float) * 64);
        } else {
            form.ForwardDct8x8(block.data());
        }
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    SetThroughput(state, 64);
}

void RevolveBench(benchmark::State& state, bool sse, bool inverse) {
    const int degree = static_cast<int>(state.range(0));
    const size_t n_size = size_t{1} << degree;
    // The table depends only on the degree, so it is made once outside the loop. The caller owns
    // it and returns it to the heap at the end.
    RevolveTable* table = MakeRevolveTable(degree);
    auto data = Noise(n_size, 1.0f);
    const auto step = inverse ? Form(sse).RevolveInverse : Form(sse).RevolveForward;
    for (auto _ : state) {
        step(data.data(), table, degree);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    SetThroughput(state, n_size);
    vraHeapFree(nullptr, table, 0);
}

// The pair steps of one audio sub-block: butterflies, split, merge, rotation of two channels.
void PairStepsBench(benchmark::State& state, bool sse) {
    const int degree = static_cast<int>(state.range(0));
    const size_t n_size = size_t{1} << degree;
    auto a = Noise(n_size, 1.0f), b = Noise(n_size, 1.0f);
    std::vector<float> out(n_size);
    const TransformKernels& form = Form(sse);
    for (auto _ : state) {
        form.ButterflyPairs(a.data(), degree);
        form.HalfButterflyPairs(a.data(), degree);
        // The steps are chained: the split reads a and fills out and b, and the merge reads those
        // two and writes a again, so changing the order changes what the later steps work on.
        form.LappedSplit(out.data(), b.data(), a.data(), degree);
        form.LappedMerge(a.data(), b.data(), out.data(), degree);
        // The factors satisfy 0.6^2 + 0.8^2 = 1, so a rotation by them keeps the energy of the
        // pair and repeated passes do not grow through it.
        form.RotatePairs(a.data(), b.data(), 0.6f, 0.8f, 1, n_size);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    // Five kernel calls are counted at n_size floats each: degree 9 gives 2560 floats, or 10240
    // bytes, per iteration.
    SetThroughput(state, n_size * 5);
}

// Kernels that work in place start from fresh input at every iteration (the copy is timed too),
// so that repeated products never sink into denormal values.
void ConversionBench(benchmark::State& state, bool sse, int which) {
    const size_t count = static_cast<size_t>(state.range(0));
    // The first range goes beyond the 16-bit limits of -32768 and 32767, so the integer
    // conversions also meet values outside their target range.
    const auto floats = Noise(count, 40000.0f), second = Noise(count, 1.0f), third = Noise(count, 255.0f);
    // Working copies for the kernels to write to; the const originals stay intact to refill them.
    std::vector<float> a = floats, b = second, c = third;
    std::vector<int16_t> words(count);
    std::vector<uint8_t> bytes(count, 100);
    const TransformKernels& form = Form(sse);
    const size_t size = count * sizeof(float);
    for (auto _ : state) {
        switch (which) {
            case 0:
                form.ConvertFloatsToInt16(words.data(), 1, floats.data(), count);
                break;
            case 1:
                form.ConvertFloatsToUnsignedBytes(bytes.data(), floats.data(), count);
                break;
            case 2:
                form.ConvertUnsignedBytesToFloats(b.data(), bytes.data(), count);
                break;
            case 3:
                // Scaling by 1 leaves the values as they are, so this case needs no refill however
                // often it repeats.
                form.ScaleFloats(b.data(), 1.0f, count);
                break;
            case 4:
                // Without the refill, repeated products with factors below 1 in size would shrink
                // towards zero and slow the arithmetic down.
                std::memcpy(a.data(), floats.data(), size);
                form.MultiplyFloats(a.data(), second.data(), count);
                break;
            case 5:
                std::memcpy(a.data(), floats.data(), size);
                std::memcpy(b.data(), second.data(), size);
                std::memcpy(c.data(), third.data(), size);
                form.ConvertToLumaChroma(a.data(), b.data(), c.data(), count);
                break;
        }
        benchmark::ClobberMemory();
    }
    // Every case is counted as one array of count floats, including the luma and chroma case,
    // which works on three.
    SetThroughput(state, count);
}

// The order must follow the case numbers in ConversionBench, because the same index picks both the
// name and the kernel.
const char* const kConversionNames[] = {
    "ConvertFloatsToInt16", "ConvertFloatsToUnsignedBytes", "ConvertUnsignedBytesToFloats", "ScaleFloats",
    "MultiplyFloats",       "ConvertToLumaChroma"};

// Returns a value only so that it can initialise a constant at namespace scope, which runs the
// registration during static initialisation.
int Register() {
    for (const char* form : {"plain", "sse"}) {
        const bool sse = std::string(form) == "sse";
        benchmark::RegisterBenchmark((std::string("ForwardDct/") + form).c_str(), ForwardDctBench, sse)
            ->DenseRange(DCT_MIN_DEGREE, DCT_MAX_DEGREE);
        benchmark::RegisterBenchmark((std::string("InverseDct/") + form).c_str(), InverseDctBench, sse)
            ->DenseRange(DCT_MIN_DEGREE, DCT_MAX_DEGREE);
    }
#ifdef KOT_HAVE_FFTW3F
    // The shared name prefix places the FFTW plans beside the kernels over the same degrees.
    benchmark::RegisterBenchmark("ForwardDct/fftw-redft10", FftwBench, FFTW_REDFT10)
        ->DenseRange(DCT_MIN_DEGREE, DCT_MAX_DEGREE);
    benchmark::RegisterBenchmark("InverseDct/fftw-redft01", FftwBench, FFTW_REDFT01)
        ->DenseRange(DCT_MIN_DEGREE, DCT_MAX_DEGREE);
    benchmark::RegisterBenchmark("ForwardDct8x8/fftw-redft10-2d", Fftw8x8Bench);
#endif
    for (const char* form : {"plain", "sse"}) {
        const bool sse = std::string(form) == "sse";
        benchmark::RegisterBenchmark((std::string("ForwardDct8x8/") + form).c_str(), Block8x8Bench, sse, false);
        benchmark::RegisterBenchmark((std::string("ForwardLot8x8/") + form).c_str(), Block8x8Bench, sse, true);
        // The degrees 6, 9 and 12 stand for 64, 512 and 4096 floats.
        benchmark::RegisterBenchmark((std::string("RevolveForward/") + form).c_str(), RevolveBench, sse, false)
            ->Arg(6)
            ->Arg(9)
            ->Arg(12);
        benchmark::RegisterBenchmark((std::string("RevolveInverse/") + form).c_str(), RevolveBench, sse, true)
            ->Arg(6)
            ->Arg(9)
            ->Arg(12);
        benchmark::RegisterBenchmark((std::string("PairSteps/") + form).c_str(), PairStepsBench, sse)->Arg(9)->Arg(12);
        // The bound must match both the name table and the switch; a new kernel needs an entry in
        // all three.
        for (int which = 0; which < 6; ++which)
            benchmark::RegisterBenchmark((std::string(kConversionNames[which]) + "/" + form).c_str(), ConversionBench,
                                         sse, which)
                ->Arg(4096);
    }
    return 0;
}

// The value itself is not used; its initialisation registers the benchmarks.
const int registered = Register();

}  // namespace
