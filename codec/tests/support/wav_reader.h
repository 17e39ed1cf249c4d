#pragma once
// A small reader of PCM WAVE files for the audio codec's tests and benchmark: "RIFF" of form
// "WAVE", the "fmt " chunk (PCM or extensible PCM, 8 or 16 bits) and the "data" chunk; other
// chunks are skipped with their pad byte.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

struct WavSound {
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t bits = 0;
    std::vector<uint8_t> data;  // interleaved samples as stored (unsigned bytes or int16 LE)

    uint32_t Frames() const { return channels && bits ? uint32_t(data.size() / (channels * bits / 8)) : 0; }
    const int16_t* Samples16() const { return reinterpret_cast<const int16_t*>(data.data()); }
};

inline bool ReadWav(const std::filesystem::path& path, WavSound* sound) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(f);
    auto u16 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE") {
        return false;
    }
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.begin() + at, bytes.begin() + at + 4);
        const uint64_t length = u32(at + 4);
        const size_t body = at + 8;
        if (body + length > bytes.size()) return false;
        if (id == "fmt " && length >= 16) {
            const uint32_t format = u16(body);
            if (format != 1 && format != 0xFFFE) return false;
            sound->channels = u16(body + 2);
            sound->rate = u32(body + 4);
            sound->bits = u16(body + 14);
            if (sound->bits != 8 && sound->bits != 16) return false;
            haveFormat = true;
        } else if (id == "data" && haveFormat) {
            sound->data.assign(bytes.begin() + body, bytes.begin() + body + length);
            return sound->channels >= 1;
        }
        at = body + length + (length & 1);
    }
    return false;
}

// The WAVE files (sorted by name) of a folder; empty when it is absent.
inline std::vector<std::filesystem::path> WavFilesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".wav") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The WAVE files of the benchmark data folder ($KOT_BENCH_DATA/wav, by default
// ~/.cache/zokskin-bench-data/wav); empty when the folder is absent.
inline std::vector<std::filesystem::path> BenchWavFiles() {
    std::filesystem::path folder;
    if (const char* data = std::getenv("KOT_BENCH_DATA")) {
        folder = std::filesystem::path(data) / "wav";
    } else if (const char* home = std::getenv("HOME")) {
        folder = std::filesystem::path(home) / ".cache/zokskin-bench-data/wav";
    }
    return WavFilesIn(folder);
}

// The system's own sample sounds, which scripts/install-deps installs (alsa-utils).
inline const std::filesystem::path kSystemSoundFolder = "/usr/share/sounds/alsa";

// Real recordings for the tests: the benchmark data where it has been fetched, else the system's
// sample sounds.
inline std::vector<std::filesystem::path> RealWavFiles() {
    std::vector<std::filesystem::path> files = BenchWavFiles();
    return files.empty() ? WavFilesIn(kSystemSoundFolder) : files;
}
