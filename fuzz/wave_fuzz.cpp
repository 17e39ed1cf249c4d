// WAVE files: the chunks, the format record and the data, read through the sound library's
// reader from a file (the reader opens by name).
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "sound/wave_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    static const int fd = memfd_create("wave", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    EWaveFileStream wave;
    if (wave.Open(path.c_str()) != 0) return 0;
    wave.GetFormat();
    static uint8_t buffer[16384];
    size_t total = 0;
    while (total < FUZZ_READ_CAP) {
        const size_t got = wave.Read(buffer, sizeof buffer);
        if (got == 0) break;
        total += got;
    }
    wave.Close();
    return 0;
}
