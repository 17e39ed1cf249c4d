#pragma once
// Real text with real repetitions for the coders' tests: some of this folder's own sources.
// The folder is found from KOT_TEST_DATA (its tests/data), which CTest sets for every test,
// so the result does not depend on how the compiler spelled the source path.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> CodecSourceText(std::initializer_list<const char*> names) {
    // Without the variable (the binary run by hand), the folder this header was compiled from.
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.rfind("/tests/"));
    if (const char* data = std::getenv("KOT_TEST_DATA")) {
        const std::string d = data;
        const size_t at = d.rfind("/tests/data");
        if (at != std::string::npos) dir = d.substr(0, at);
    }
    std::vector<uint8_t> all;
    for (const char* name : names) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        all.insert(all.end(), std::istreambuf_iterator<char>(in), {});
    }
    return all;
}
