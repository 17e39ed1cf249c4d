#pragma once
// What every harness shares: the libraries started once per process, the input viewed as a
// memory file or written to a named file, and a cap on how much of any entry or stream a
// harness reads.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "graphics/kot_library.h"
#include "stdlib/memory_file.h"

// Bytes a harness reads from one entry, stream or decoded text at most.
constexpr size_t FUZZ_READ_CAP = size_t(1) << 20;

inline void FuzzStartLibraries() {
    static const bool started = [] {
        kotInitializeLibrary();
        return true;
    }();
    (void)started;
}

// A read-only memory file over the input (a view: nothing is copied).
struct FuzzInput {
    EMemoryFile file;
    FuzzInput(const uint8_t* data, size_t size) {
        // The view needs an address even for an empty input.
        static const uint8_t empty = 0;
        file.Open(size ? data : &empty, size);
    }
};

// Reads the file from where it stands to its end, at most FUZZ_READ_CAP bytes; the count read.
inline size_t FuzzDrain(VRAFileObject* file) {
    static uint8_t sink[16384];
    size_t total = 0;
    while (total < FUZZ_READ_CAP) {
        const size_t got = file->Read(sink, sizeof sink);
        if (got == 0) break;
        total += got;
    }
    return total;
}

// The input as a file of the name in a folder of this process's own (gone when the process
// exits), for the readers that open by name or choose by extension; its path, or empty when the
// file could not be written.
inline std::string FuzzWriteFile(const char* name, const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kot-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return std::string();
        static std::string made;
        made = pattern;
        std::atexit([] { std::filesystem::remove_all(made); });
        return pattern;
    }();
    if (folder.empty()) return std::string();
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return std::string();
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written ? path : std::string();
}
