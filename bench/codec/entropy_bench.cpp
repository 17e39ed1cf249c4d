// Entropy coders of the coding contexts beside zlib's Huffman-only deflate: coded size in
// bits per byte against the measured order-0 and order-1 entropy of the data, and encode
// and decode speed. Data: $KOT_BENCH_DATA xml/, text/, bin/ (first 2 MiB of one file
// each); where a file is missing, generated data of the same kind stands in (counter
// generated = 1).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codec/arithmetic.h"
#include "codec/kirvo_context.h"
#include "stdlib/memory_file.h"
#include "stdlib/processor.h"

#ifdef KOT_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

// Measures how close several entropy coders come to the statistical limits of a byte sequence, and
// how fast they run. GetCorpus loads or generates the data once per kind and computes its
// entropies; the encode and decode benchmarks run a coder over it, and Report puts the coded size
// beside those entropies. Decoding is checked against the corpus after the timed loop. Two further
// groups compare processor-specific forms: BM_GammaForm by switching the global
// EnabledProcessorType, BM_ModelReset by calling each reset function through a pointer. Corpus
// benchmarks are registered by a static initialiser, the others by macros.
constexpr size_t CORPUS_LIMIT = 2 << 20;

// One data set with its entropies, which are computed once in GetCorpus and then copied into the
// counters of the benchmarks that use it.
struct Corpus {
    std::vector<uint8_t> data;
    bool generated = false;
    double order0 = 0;  // bits per byte
    double order1 = 0;
};

// Sums -p * log2(p) over the byte values, which is the lowest average cost for a coder that looks
// at each byte alone. Two values that each make up half of the data give 1.0 bit per byte; 256
// equally frequent values give 8.0.
double Order0(const std::vector<uint8_t>& d) {
    double counts[256] = {};
    for (uint8_t b : d) ++counts[b];
    double h = 0;
    for (double c : counts) {
        // Absent values must be skipped: log2(0) is minus infinity, and multiplied by 0 it would
        // turn the whole sum into NaN.
        if (c) h -= c / d.size() * std::log2(c / d.size());
    }
    return h;
}

// Entropy of a byte when the one before it is known. For the bytes "abab" the order-0 figure is
// 1.0, but here it is 0: after a comes b in 2 of 2 cases, after b comes a in 1 of 1, and log2(1)
// is 0.
double Order1(const std::vector<uint8_t>& d) {
    // One counter per pair of bytes: 65,536 doubles or 512 KiB, held on the heap.
    std::vector<double> counts(256 * 256);
    std::vector<double> contexts(256);
    // Starts at 1 because the first byte has no predecessor. That leaves size - 1 pairs, the
    // divisor used below.
    for (size_t i = 1; i < d.size(); ++i) {
        ++counts[d[i - 1] * 256 + d[i]];
        ++contexts[d[i - 1]];
    }
    double h = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        // The pair index is previous * 256 + current, so i / 256 gives back the previous byte. The
        // pair's share of all pairs is the weight, and its share within that context goes into the
        // logarithm.
        if (counts[i]) h -= counts[i] / (d.size() - 1) * std::log2(counts[i] / contexts[i / 256]);
    }
    return h;
}

std::vector<uint8_t> Generated(const std::string& kind) {
    std::mt19937 rng(99);
    std::vector<uint8_t> d;
    const char* tags[] = {"<mime-type type=\"", "\">\n  <comment>", "</comment>\n", "<glob pattern=\"*.", "\"/>\n"};
    while (d.size() < CORPUS_LIMIT) {
        if (kind == "xml") {
            for (const char* t = tags[rng() % 5]; *t; ++t) d.push_back(uint8_t(*t));
            // Adds 3 to 11 random lower-case letters after the tag, as a name or attribute value
            // would.
            for (int i = 0, n = 3 + rng() % 9; i < n; ++i) d.push_back(uint8_t('a' + rng() % 26));
        } else if (kind == "text") {
            // Two-byte characters in a narrow lead-byte range, spaces and line ends.
            d.push_back(uint8_t(0x82 + rng() % 3));
            // The trail byte lies in 0x40 to 0xFB and the lead byte in 0x82 to 0x84, so the
            // previous byte tells a lot about the next one.
            d.push_back(uint8_t(0x40 + rng() % 0xBC));
            // About one character in twelve is followed by a separator, a space in two cases out
            // of three and otherwise a line end.
            if (rng() % 12 == 0) d.push_back(rng() % 3 ? ' ' : '\n');
        } else {
            // Machine-code-like: small opcodes, zero padding, little-endian addresses.
            uint32_t r = rng();
            // One random number drives all three choices. With r = 780 it is divisible by 5 and
            // 780 % 12 is 0, so 4 zero bytes are added; then 780 % 64 = 12 gives 0x4C, and bits 8
            // to 12 give 0x03.
            if (r % 5 == 0) d.insert(d.end(), 4 + r % 12, 0);
            d.push_back(uint8_t(0x40 + r % 64));
            d.push_back(uint8_t(r >> 8 & 0x1F));
        }
    }
    d.resize(CORPUS_LIMIT);
    return d;
}

// Returns a reference into a static std::map, which stays valid when other kinds are added later.
// The first call for a kind does the reading and the entropy sums; the benchmarks make that call
// before their timed loops.
const Corpus& GetCorpus(const std::string& kind) {
    static std::map<std::string, Corpus> cache;
    auto found = cache.find(kind);
    if (found != cache.end()) return found->second;
    const char* env = std::getenv("KOT_BENCH_DATA");
    std::string root =
        env ? env : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.cache/zokskin-bench-data";
    const char* file = kind == "xml"    ? "/xml/freedesktop.org.xml"
                       : kind == "text" ? "/text/manpages-ja.cp932.txt"
                                        : "/bin/cmake";
    Corpus c;
    std::ifstream in(root + file, std::ios::binary);
    if (in) {
        c.data.resize(CORPUS_LIMIT);
        in.read(reinterpret_cast<char*>(c.data.data()), CORPUS_LIMIT);
        // A file shorter than the limit makes read set the stream's fail state, yet gcount still
        // tells how many bytes arrived, and the vector is cut to that.
        c.data.resize(static_cast<size_t>(in.gcount()));
    }
    // A missing or unreadable file leaves no data and lands here as well, as does one under 4096
    // bytes. The entropies are computed after this choice, so they describe the data really used.
    if (c.data.size() < 4096) {
        c.data = Generated(kind);
        c.generated = true;
    }
    c.order0 = Order0(c.data);
    c.order1 = Order1(c.data);
    return cache.emplace(kind, std::move(c)).first->second;
}

enum Coder { GAMMA, HUFFMAN, ARITHMETIC };

// Collects the encoder's output in memory. WriteNextData returns the full count to say that
// everything was taken.
class VectorEncodeContext : public KIRVOEncodeContext {
  public:
    VectorEncodeContext() : KIRVOEncodeContext(16384) {}
    uint32_t WriteNextData(const void* data, uint32_t count) override {
        out.insert(out.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
        return count;
    }
    std::vector<uint8_t> out;
};

// Runs one coder over the whole input with a new context: choose the coder, encode, finish, then
// take the bytes. The context is built per call, so its set-up is part of the measured time.
std::vector<uint8_t> EncodeOurs(Coder coder, const std::vector<uint8_t>& data) {
    VectorEncodeContext e;
    e.out.reserve(data.size());
    if (coder == GAMMA) e.UseGammaEncoder();
    // The argument has to agree with the one given to UseHuffmanDecoder in DecodeOurs.
    if (coder == HUFFMAN) e.UseHuffmanEncoder(1);
    if (coder == ARITHMETIC) e.UseArithmeticEncoder();
    e.EncodeSymbols(data.data(), static_cast<uint32_t>(data.size()));
    e.FinishSymbols();
    // Returning a member would copy it; the explicit move hands over the buffer instead.
    return std::move(e.out);
}

// Decodes as many bytes as out already holds and returns how many arrived, so the caller has to
// size out to the plain length first. Gamma needs StartGammaRuns and is read in one call, while
// the other two are read in pieces.
uint32_t DecodeOurs(Coder coder, const std::vector<uint8_t>& coded, std::vector<uint8_t>& out) {
    EMemoryFile file;
    file.Open(coded.data(), coded.size());
    KIRVODecodeContext d(65536);
    d.AttachInputFile(&file);
    if (coder == GAMMA) {
        d.UseGammaDecoder();
        d.StartGammaRuns();
        return d.DecodeSymbols(out.data(), static_cast<uint32_t>(out.size()));
    }
    if (coder == HUFFMAN) d.UseHuffmanDecoder(1);
    if (coder == ARITHMETIC) d.UseArithmeticDecoder();
    uint32_t done = 0;
    while (done < out.size()) {
        // A corpus of 2,097,152 bytes takes 32 pieces of 65,536; a shorter one ends with a smaller
        // last piece.
        uint32_t piece = static_cast<uint32_t>(std::min<size_t>(65536, out.size() - done));
        uint32_t got = d.DecodeSymbols(out.data() + done, piece);
        done += got;
        // A short piece ends the loop. Without this a decoder that returns 0 would keep it running
        // for ever, and the low total lets the caller see the failure.
        if (got < piece) break;
    }
    return done;
}

// Shared counters for all corpus benchmarks. A corpus of 2,097,152 bytes coded to 1,048,576 shows
// 4.0 bits per byte, to be read against order0_bits and order1_bits.
void Report(benchmark::State& state, const Corpus& c, size_t codedBytes, bool ok) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.data.size()));
    state.counters["bits_per_byte"] = double(codedBytes) * 8 / double(c.data.size());
    state.counters["order0_bits"] = c.order0;
    state.counters["order1_bits"] = c.order1;
    state.counters["generated"] = c.generated ? 1 : 0;
    if (!ok) state.SkipWithError("round trip failed");
}

// Times encoding without checking the stream; the decode benchmark of the same coder and kind does
// the round trip.
void BM_OursEncode(benchmark::State& state, Coder coder, const std::string& kind) {
    const Corpus& c = GetCorpus(kind);
    size_t coded = 0;
    for (auto _ : state) {
        std::vector<uint8_t> out = EncodeOurs(coder, c.data);
        coded = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, c, coded, true);
}

void BM_OursDecode(benchmark::State& state, Coder coder, const std::string& kind) {
    const Corpus& c = GetCorpus(kind);
    std::vector<uint8_t> coded = EncodeOurs(coder, c.data);
    // Allocated once at full length, which both tells DecodeOurs how much to decode and keeps the
    // allocation out of the timing.
    std::vector<uint8_t> out(c.data.size());
    uint32_t got = 0;
    for (auto _ : state) {
        got = DecodeOurs(coder, coded, out);
        benchmark::DoNotOptimize(out.data());
    }
    // The count and the bytes left by the last iteration are compared here, outside the timed
    // loop.
    Report(state, c, coded.size(), got == c.data.size() && out == c.data);
}

#ifdef KOT_HAVE_ZLIB
// Raw deflate (no stream checksum) with Huffman codes only: the anchor.
std::vector<uint8_t> EncodeZlib(const std::vector<uint8_t>& data) {
    // Zeroed fields make zlib use its default allocation functions.
    z_stream s{};
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY);
    // The bound depends on the settings, so it is asked for after deflateInit2. With that much
    // room a single deflate call with Z_FINISH can complete the stream.
    std::vector<uint8_t> out(deflateBound(&s, data.size()));
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

size_t DecodeZlib(const std::vector<uint8_t>& coded, std::vector<uint8_t>& out) {
    z_stream s{};
    // The stream has no header to describe it, so the decoder must be told the same raw format,
    // -15, that the encoder used.
    inflateInit2(&s, -15);
    s.next_in = const_cast<Bytef*>(coded.data());
    s.avail_in = static_cast<uInt>(coded.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    inflate(&s, Z_FINISH);
    // The count is saved before inflateEnd releases the stream's state.
    size_t n = s.total_out;
    inflateEnd(&s);
    return n;
}

void BM_ZlibEncode(benchmark::State& state, const std::string& kind) {
    const Corpus& c = GetCorpus(kind);
    size_t coded = 0;
    for (auto _ : state) {
        std::vector<uint8_t> out = EncodeZlib(c.data);
        coded = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, c, coded, true);
}

void BM_ZlibDecode(benchmark::State& state, const std::string& kind) {
    const Corpus& c = GetCorpus(kind);
    std::vector<uint8_t> coded = EncodeZlib(c.data);
    std::vector<uint8_t> out(c.data.size());
    size_t got = 0;
    for (auto _ : state) {
        got = DecodeZlib(coded, out);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, c, coded.size(), got == c.data.size() && out == c.data);
}
#endif

// The processor forms: gamma run-length decoding of image-like residuals (mostly zeros
// and small values) into an aligned buffer, and the model reset.
void BM_GammaForm(benchmark::State& state, uint32_t features) {
    std::mt19937 rng(5);
    std::vector<uint8_t> data(1 << 20);
    // Two thirds of the draws give 0 at once; the rest fall evenly on -4 to 4, stored modulo 256.
    // A remainder of 1, for example, gives -3, stored as 0xFD.
    for (auto& b : data) b = rng() % 3 ? 0 : static_cast<uint8_t>(rng() % 9 - 4);
    VectorEncodeContext e;
    e.UseGammaEncoder();
    e.EncodeSymbols(data.data(), static_cast<uint32_t>(data.size()));
    e.FinishSymbols();
    std::vector<uint8_t> coded = std::move(e.out);
    // Static storage keeps 1 MiB off the stack, and the alignment suits 16-byte SSE accesses. The
    // size has to stay equal to that of data, since both are compared in full at the end.
    alignas(16) static uint8_t out[1 << 20];
    uint32_t saved = EnabledProcessorType;
    // This global is shared by the whole program, so the old value is put back after the loop and
    // nothing may return in between. It is changed after encoding, so both forms decode a stream
    // made under the normal setting.
    EnabledProcessorType = features;
    uint32_t got = 0;
    for (auto _ : state) {
        EMemoryFile file;
        file.Open(coded.data(), coded.size());
        // Decoding uses up the file and the context, so both are made anew for each iteration and
        // their set-up is timed too.
        KIRVODecodeContext d(65536);
        d.AttachInputFile(&file);
        d.UseGammaDecoder();
        d.StartGammaRuns();
        got = d.DecodeSymbols(out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    EnabledProcessorType = saved;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["bits_per_byte"] = double(coded.size()) * 8 / double(data.size());
    if (got != data.size() || std::memcmp(out, data.data(), data.size()) != 0) state.SkipWithError("round trip failed");
}
BENCHMARK_CAPTURE(BM_GammaForm, plain, 0u)->Name("GammaRunDecode/plain/residuals")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GammaForm, sse, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE)
    ->Name("GammaRunDecode/sse/residuals")
    ->Unit(benchmark::kMillisecond);

// Resets 257 models per iteration with the function passed in. The speed is given over the full
// size of the array, however much of a model a reset really writes.
void BM_ModelReset(benchmark::State& state, void (*reset)(FrequencyModel*)) {
    static FrequencyModel models[257];
    for (auto _ : state) {
        for (FrequencyModel& m : models) reset(&m);
        benchmark::DoNotOptimize(models);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof models));
}
BENCHMARK_CAPTURE(BM_ModelReset, plain, ResetFrequencyModelPlain)->Name("FrequencyModelReset/plain/257");
BENCHMARK_CAPTURE(BM_ModelReset, mmx, ResetFrequencyModelMMX)->Name("FrequencyModelReset/mmx/257");
BENCHMARK_CAPTURE(BM_ModelReset, sse, ResetFrequencyModelSSE)->Name("FrequencyModelReset/sse/257");

// Registers each kind and direction for the three coders, and for zlib where it is built in.
// Labels read like "EntropyDecode/ours-gamma/xml", so a benchmark filter can pick out one
// direction and set the coders side by side.
int Register() {
    const std::pair<Coder, const char*> coders[] = {
        {GAMMA, "ours-gamma"}, {HUFFMAN, "ours-huffman"}, {ARITHMETIC, "ours-arithmetic"}};
    for (const char* kind : {"xml", "text", "bin"}) {
        for (const char* direction : {"EntropyDecode", "EntropyEncode"}) {
            // Both names share the 7 letters of "Entropy", so index 7 holds the D of Decode or the
            // E of Encode.
            bool decode = direction[7] == 'D';
            for (const auto& [coder, name] : coders) {
                std::string label = std::string(direction) + "/" + name + "/" + kind;
                if (decode) {
                    benchmark::RegisterBenchmark(label.c_str(), BM_OursDecode, coder, std::string(kind))
                        ->Unit(benchmark::kMillisecond);
                } else {
                    benchmark::RegisterBenchmark(label.c_str(), BM_OursEncode, coder, std::string(kind))
                        ->Unit(benchmark::kMillisecond);
                }
            }
#ifdef KOT_HAVE_ZLIB
            std::string label = std::string(direction) + "/zlib-huffman-only/" + kind;
            if (decode) {
                benchmark::RegisterBenchmark(label.c_str(), BM_ZlibDecode, std::string(kind))
                    ->Unit(benchmark::kMillisecond);
            } else {
                benchmark::RegisterBenchmark(label.c_str(), BM_ZlibEncode, std::string(kind))
                    ->Unit(benchmark::kMillisecond);
            }
#endif
        }
    }
    return 0;
}

// Exists so that its initialiser calls Register before main starts.
const int registered = Register();

}  // namespace
