#pragma once
// Pixel dumps compared with golden PNG files in the tests' data folder (KOT_TEST_DATA).
// With KOT_UPDATE_GOLDENS=1 in the environment the plain processor forms' dumps are written as the
// new goldens instead.
// A dump that differs is also written beside the test's temporary files as "<name>.actual.png".
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct ImageInfo;

// An RGB picture, top row first, pixels 0x00RRGGBB.
struct PixelDump {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;

    uint32_t At(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// The colours of an image (rows as it addresses them, alpha dropped; gray and palette images as
// their colours).
PixelDump DumpImage(const ImageInfo* image);

// Whether PNG files can be read and written here (the golden tests skip otherwise).
bool GoldensAvailable();
bool WritePngFile(const std::string& path, const PixelDump& dump);
bool ReadPngFile(const std::string& path, PixelDump* dump);

// Compares the dump with "<name>.png" of the data folder: exactly, except for the rounding by
// which the SSE forms' text may differ (see Tolerance in the source).
::testing::AssertionResult MatchesGolden(const std::string& name, const PixelDump& dump);
