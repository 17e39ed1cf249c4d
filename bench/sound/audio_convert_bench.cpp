// Conversion of compressed WAVE data to 16-bit PCM: the platform's audio converter on the data
// chunk in memory, beside sox decoding the same file (a whole sox run each time, reading the file
// and writing raw 16-bit samples to /dev/null; 20 s of sound keep its start-up small beside the
// work). The fixtures are made by sox (ffmpeg for MPEG audio) at the first run from one signal.
// Counter: multiples of real time (seconds of sound decoded per second).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/audio_converter.h"

namespace {

namespace fs = std::filesystem;

// The signal's length in whole seconds: Folder passes it to sox as an integer, and the real-time
// counter relies on it.
constexpr double kSeconds = 20.0;

// The command must contain both {in} and {out}; MakeFixture replaces one occurrence of each and
// would throw if one were absent.
struct Format {
    const char* name;
    const char* make;  // writes {out} from {in}
};

// GetFixture finds a format's cache slot from its address in this array, so formats must be passed
// on by pointer or reference, never as copies.
const Format kFormats[] = {
    {"ima_adpcm", "sox -R {in} -e ima-adpcm {out}"},
    {"ms_adpcm", "sox -R {in} -e ms-adpcm {out}"},
    {"mulaw", "sox -R {in} -e u-law {out}"},
    {"alaw", "sox -R {in} -e a-law {out}"},
    {"gsm", "sox -R {in} -r 8000 -c 1 -e gsm-full-rate {out}"},
    {"float32", "sox -R {in} -e floating-point -b 32 {out}"},
    {"pcm24", "sox -R {in} -t wavpcm -b 24 {out}"},
    {"mp3", "ffmpeg -nostdin -y -i {in} -c:a libmp3lame -b:a 128k -f wav {out}"},
};

// True only when the shell reports exit status 0. Both output streams are discarded, so the
// benchmark's own report stays readable.
bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A fixture: its file, the file sox decodes (the raw stream for MPEG audio), and its chunks.
struct Fixture {
    bool ok = false;
    fs::path file;
    fs::path soxInput;
    std::vector<uint8_t> format;
    std::vector<uint8_t> data;
};

// Builds the number byte by byte, so neither the alignment of p nor the host's byte order matters:
// 10 01 00 00 in hex gives 0x110. Widening before the shift keeps the top byte out of the sign bit
// of an int.
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

const fs::path& Folder() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / "zokskin_audio_convert_bench";
        fs::create_directories(f);
        // Runs once, at the first use of the folder. The -R option makes sox repeat its random
        // numbers, so the noise is the same on each run and the fixtures stay comparable.
        RunQuietly("sox -R -n -r 44100 -c 2 -b 16 " + (f / "signal.wav").string() + " synth " +
                   std::to_string(int(kSeconds)) + " sine 100-6000 sine 440 synth pinknoise mix gain -7");
        return f;
    }();
    return folder;
}

// Makes the encoded file, then walks its chunks to pull out the format and the sound data. Any
// early return leaves ok false, which the benchmarks check before use.
Fixture MakeFixture(const Format& format) {
    Fixture fixture;
    fixture.file = Folder() / (std::string(format.name) + ".wav");
    std::string command = format.make;
    command.replace(command.find("{in}"), 4, (Folder() / "signal.wav").string());
    command.replace(command.find("{out}"), 5, fixture.file.string());
    if (!RunQuietly(command)) return fixture;
    std::ifstream in(fixture.file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first chunk follows the 12 bytes of the RIFF header. The condition guarantees a full
    // 8-byte chunk header before it is read.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = Le32(&bytes[at + 4]);
        // Cuts a chunk that claims more than the file holds: one at 12 with size 100 in a 60-byte
        // file ends at 60.
        const size_t end = std::min(bytes.size(), at + 8 + size);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0) fixture.format.assign(bytes.begin() + at + 8, bytes.begin() + end);
        if (std::memcmp(&bytes[at], "data", 4) == 0) fixture.data.assign(bytes.begin() + at + 8, bytes.begin() + end);
        // Chunks are padded to an even length and the padding is not in the size: a size of 5
        // moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    fixture.soxInput = fixture.file;
    if (std::string(format.name) == "mp3") {
        fixture.soxInput = Folder() / "mp3.mp3";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before sox opens it.
        std::ofstream(fixture.soxInput, std::ios::binary)
            .write(reinterpret_cast<const char*>(fixture.data.data()), std::streamsize(fixture.data.size()));
    }
    fixture.ok = !fixture.format.empty() && !fixture.data.empty();
    return fixture;
}

// Makes a fixture at first request and keeps it for both Ours and Sox. A failed one is kept too
// and not tried again. The vector never changes size, so the returned reference stays valid.
const Fixture& GetFixture(const Format& format) {
    static std::vector<Fixture> fixtures(std::size(kFormats));
    static std::vector<bool> made(std::size(kFormats), false);
    const size_t index = static_cast<size_t>(&format - kFormats);
    if (!made[index]) {
        fixtures[index] = MakeFixture(format);
        made[index] = true;
    }
    return fixtures[index];
}

void SetRealTime(benchmark::State& state) {
    // 100 iterations in 4 seconds are 2000 seconds of sound, a counter of 500.
    state.counters["realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void Ours(benchmark::State& state, const Format* format) {
    const Fixture& fixture = GetFixture(*format);
    if (!fixture.ok) {
        state.SkipWithError("the fixture could not be made: run scripts/install-deps");
        return;
    }
    std::vector<uint8_t> pcm;
    // Room for 20 s of 16-bit stereo at 44100 Hz, 3528000 bytes, plus a tenth, so that growing the
    // buffer does not weigh on the timing. Clearing it in the loop keeps this capacity.
    pcm.reserve(size_t(kSeconds * 44100 * 4 * 1.1));
    for (auto _ : state) {
        pcm.clear();
        if (!platform::DecodeWaveData(fixture.format.data(), fixture.format.size(), fixture.data.data(),
                                      fixture.data.size(), &pcm)) {
            state.SkipWithError("conversion failed");
            return;
        }
        benchmark::DoNotOptimize(pcm.data());
    }
    // Counts the encoded bytes read, not the PCM written; Sox reports the same number, so the two
    // rates compare.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.data.size()));
    SetRealTime(state);
}

void Sox(benchmark::State& state, const Format* format) {
    const Fixture& fixture = GetFixture(*format);
    if (!fixture.ok) {
        state.SkipWithError("the fixture could not be made: run scripts/install-deps");
        return;
    }
    // The -D option turns dithering off, so sox adds no noise step that the plain conversion would
    // not have.
    const std::string command = "sox -D " + fixture.soxInput.string() + " -t raw -e signed-integer -b 16 /dev/null";
    for (auto _ : state) {
        // The work happens in a child process, which this process's CPU time does not include, so
        // wall time is measured by hand. The benchmark is registered with UseManualTime to match.
        const auto start = std::chrono::steady_clock::now();
        if (!RunQuietly(command)) {
            state.SkipWithError("sox failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.data.size()));
    SetRealTime(state);
}

const bool kRegistered = [] {
    for (const Format& format : kFormats) {
        // Passes the address of the array element, which outlives the registration. No fixture is
        // made here; that waits until a benchmark runs.
        benchmark::RegisterBenchmark((std::string("AudioConvert/ours/") + format.name).c_str(), Ours, &format)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("AudioConvert/sox/") + format.name).c_str(), Sox, &format)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }
    return true;
}();

}  // namespace
