#pragma once
// What every harness shares: the libraries started once per process, the input viewed as a
// memory file, and a cap on how much of any entry or stream a harness reads.
#include <cstddef>
#include <cstdint>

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
