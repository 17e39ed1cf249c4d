// The archive's compression ("kirvo_code", written and read whole through a KIRVOArchive
// entry, as the editor saves and loads "system.inf") beside zlib level 6 (gzip -6), zstd
// levels 3 and 19, and liblzma preset 6 (xz -6), on the same data in the same run:
// compression ratio and MB/s of encoding and decoding.
// Data: $KOT_BENCH_DATA xml/freedesktop.org.xml, text/manpages-ja.cp932.txt, bin/cmake
// (each cut to 2 MiB), and 2 MiB of zero bytes and of random bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codec/kirvo_archive.h"
#include "stdlib/memory_file.h"

#ifdef KOT_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef KOT_HAVE_ZSTD
#include <zstd.h>
#endif
#ifdef KOT_HAVE_LZMA
#include <lzma.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
// The limit is 2 * 1,048,576 = 2,097,152 bytes. It cuts the files and also sets the exact size of
// the two synthetic kinds.
constexpr size_t kDataLimit = 2 << 20;

// Loads a kind on first request and keeps it for the rest of the run, so file reading stays out of
// the timed loops. A failed load is remembered too, as an empty vector, and is reported as null
// again without another try. The returned pointer stays valid while further kinds are added,
// because std::map does not move its elements.
const Bytes* Data(const std::string& kind) {
    static std::map<std::string, Bytes> cache;
    auto found = cache.find(kind);
    if (found != cache.end()) return found->second.empty() ? nullptr : &found->second;
    Bytes& d = cache[kind];
    if (kind == "zeros") {
        d.assign(kDataLimit, 0);
    } else if (kind == "random") {
        // The fixed seed gives the same bytes in every run, which keeps ratios comparable between
        // runs. The low byte of each 32-bit output is kept.
        std::mt19937 rng(1);
        d.resize(kDataLimit);
        for (auto& b : d) b = static_cast<uint8_t>(rng());
    } else {
        const char* env = std::getenv("KOT_BENCH_DATA");
        // A variable that is set but empty counts as unset here, so the folder under HOME is used
        // instead.
        std::string root =
            env && *env ? env
                        : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.cache/zokskin-bench-data";
        // Any kind other than "xml" and "text" ends up at the cmake binary, so a new kind needs
        // its own case before this fallback.
        const char* file = kind == "xml"    ? "/xml/freedesktop.org.xml"
                           : kind == "text" ? "/text/manpages-ja.cp932.txt"
                                            : "/bin/cmake";
        std::ifstream in(root + file, std::ios::binary);
        // A stream that failed to open yields an empty range, which leaves the vector empty and
        // turns into the null result below.
        d.assign(std::istreambuf_iterator<char>(in), {});
        if (d.size() > kDataLimit) d.resize(kDataLimit);
    }
    return d.empty() ? nullptr : &d;
}

// One compressor as a pair of calls that return false on failure. The size passed to decode is the
// plain length: the zlib, zstd and xz decoders size their output from it, while the KIRVO one
// takes the length from the archive entry.
struct Coder {
    std::function<bool(const Bytes&, Bytes&)> encode;
    std::function<bool(const Bytes&, size_t, Bytes&)> decode;
};

bool KirvoEncode(const Bytes& plain, Bytes& out) {
    ArchiveEntryList root;
    // The entry is listed before the archive is opened with this list, and DescendFile below asks
    // for the same name.
    root.AddFileEntry("system.inf", 0, ARCHIVE_ENCODE_COMPRESSED, nullptr);
    EMemoryFile file;
    file.Create(0);
    KIRVOArchive archive;
    if (archive.Open(&file, &root) != 0 || archive.DescendFile("system.inf", nullptr, 0) != 0) return false;
    bool ok = archive.Write(plain.data(), plain.size()) == plain.size();
    // Close runs even after a short write, and its result counts as well. The file's bytes are
    // copied out after it.
    ok = archive.Close() == 0 && ok;
    // This takes the whole memory file, so the archive's own structures count towards the coded
    // size and lower the ratio a little.
    out.assign(file.GetData(), file.GetData() + file.GetLength());
    return ok;
}

bool KirvoDecode(const Bytes& coded, size_t, Bytes& out) {
    EMemoryFile view;
    view.Open(coded.data(), coded.size());
    KIRVOArchive archive;
    if (archive.Open(&view, nullptr) != 0 || archive.OpenFile("system.inf", nullptr, 0) != 0) return false;
    out.resize(archive.GetLength());
    return archive.Read(out.data(), out.size()) == out.size();
}

std::map<std::string, Coder> Coders() {
    std::map<std::string, Coder> coders;
    coders["kirvo_code"] = {KirvoEncode, KirvoDecode};
#ifdef KOT_HAVE_ZLIB
    coders["gzip-6"] = {[](const Bytes& in, Bytes& out) {
                            // n goes in as the capacity of the buffer and comes back as the length
                            // really written, hence the second resize.
                            uLongf n = compressBound(in.size());
                            out.resize(n);
                            if (compress2(out.data(), &n, in.data(), in.size(), 6) != Z_OK) return false;
                            out.resize(n);
                            return true;
                        },
                        [](const Bytes& in, size_t size, Bytes& out) {
                            out.resize(size);
                            // A zlib stream does not state its plain length, so the caller's size
                            // sets the buffer. A stream that decodes to fewer bytes leaves n below
                            // size and fails the test.
                            uLongf n = size;
                            return uncompress(out.data(), &n, in.data(), in.size()) == Z_OK && n == size;
                        }};
#endif
#ifdef KOT_HAVE_ZSTD
    for (int level : {3, 19}) {
        // The level is captured by value, since the lambda lives on in the map after the loop
        // variable is gone.
        coders["zstd-" + std::to_string(level)] = {
            [level](const Bytes& in, Bytes& out) {
                out.resize(ZSTD_compressBound(in.size()));
                // The result is either a length or an error code in the same size_t, so it has to
                // pass ZSTD_isError before it is used as a size.
                size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level);
                if (ZSTD_isError(n)) return false;
                out.resize(n);
                return true;
            },
            [](const Bytes& in, size_t size, Bytes& out) {
                out.resize(size);
                // Error codes are values close to the top of size_t, so the one comparison rejects
                // both errors and wrong lengths.
                return ZSTD_decompress(out.data(), size, in.data(), in.size()) == size;
            }};
    }
#endif
#ifdef KOT_HAVE_LZMA
    coders["xz-6"] = {[](const Bytes& in, Bytes& out) {
                          out.resize(lzma_stream_buffer_bound(in.size()));
                          // n is a write position: it starts at 0 and is advanced to the end of
                          // the encoded stream.
                          size_t n = 0;
                          if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, in.data(), in.size(), out.data(),
                                                      &n, out.size()) != LZMA_OK) {
                              return false;
                          }
                          out.resize(n);
                          return true;
                      },
                      [](const Bytes& in, size_t size, Bytes& out) {
                          out.resize(size);
                          // The largest value switches the decoder's memory limit off.
                          uint64_t memlimit = UINT64_MAX;
                          size_t inPos = 0, outPos = 0;
                          return lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.data(), &inPos, in.size(),
                                                           out.data(), &outPos, size) == LZMA_OK &&
                                 outPos == size;
                      }};
#endif
    return coders;
}

// Times encoding alone. The output vector lives outside the loop, so later iterations can reuse
// its capacity.
void Compress(benchmark::State& state, const Coder& coder, const std::string& kind) {
    const Bytes* plain = Data(kind);
    if (!plain) {
        state.SkipWithError("bench data missing (scripts/bench-data)");
        return;
    }
    Bytes coded;
    for (auto _ : state) {
        if (!coder.encode(*plain, coded)) {
            state.SkipWithError("encoding failed");
            return;
        }
        benchmark::DoNotOptimize(coded.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain->size()));
    // Plain size over coded size, so higher is better: 2,097,152 bytes coded to 524,288 give 4.0.
    state.counters["ratio"] = double(plain->size()) / double(coded.size());
}

void Decompress(benchmark::State& state, const Coder& coder, const std::string& kind) {
    const Bytes* plain = Data(kind);
    if (!plain) {
        state.SkipWithError("bench data missing (scripts/bench-data)");
        return;
    }
    Bytes coded, back;
    // One full round trip is checked before timing starts. The loop below can therefore ignore the
    // result of decode, as it repeats the same call on the same input.
    if (!coder.encode(*plain, coded) || !coder.decode(coded, plain->size(), back) || back != *plain) {
        state.SkipWithError("round trip failed");
        return;
    }
    for (auto _ : state) {
        coder.decode(coded, plain->size(), back);
        benchmark::DoNotOptimize(back.data());
    }
    // Speed is counted in plain bytes, as in Compress, so the encoding and decoding figures can be
    // set side by side.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain->size()));
    state.counters["ratio"] = double(plain->size()) / double(coded.size());
}

// The initialiser runs before main and so registers the benchmarks in time for the run. No data is
// loaded here; that waits until a benchmark calls Data.
const bool kRegistered = [] {
    // The map is static because the registered lambdas keep pointers to its elements long after
    // this initialiser has returned.
    static const std::map<std::string, Coder> coders = Coders();
    for (const char* kind : {"xml", "text", "bin", "zeros", "random"}) {
        for (const auto& [name, coder] : coders) {
            // A plain pointer is taken because C++17 lambdas cannot capture a structured binding
            // such as coder.
            const Coder* c = &coder;
            std::string k = kind;
            // Encoding runs for exactly two iterations whatever the coder's speed, while decoding
            // below repeats for at least 0.2 seconds.
            benchmark::RegisterBenchmark(("ArchiveCompress/" + name + "/" + k).c_str(),
                                         [c, k](benchmark::State& s) { Compress(s, *c, k); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(2);
            benchmark::RegisterBenchmark(("ArchiveDecompress/" + name + "/" + k).c_str(),
                                         [c, k](benchmark::State& s) { Decompress(s, *c, k); })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.2);
        }
    }
    return true;
}();

}  // namespace
