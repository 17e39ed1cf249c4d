#pragma once
// A PNG file the tests wrote, read back as 0xRRGGBB pixels in the file's row order (row 0 is the
// top row of the picture), so that a dump can be compared with the image it was made from.
#ifdef KOT_HAVE_PNG
#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct PngPixels {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> rgb;  // width x height, row by row

    uint32_t At(int32_t x, int32_t y) const { return rgb[size_t(y) * width + size_t(x)]; }
};

// False, with nothing read, when the file is not a PNG libpng can read.
inline bool ReadPngPixels(const std::string& path, PngPixels* out) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) return false;
    out->width = png.width;
    out->height = png.height;
    out->rgb.resize(size_t(png.width) * png.height);
    for (size_t i = 0; i < out->rgb.size(); ++i) {
        const uint8_t* p = &pixels[i * 4];
        out->rgb[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
    return true;
}
#endif
