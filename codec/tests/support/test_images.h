#pragma once
// Images for the codec tests: an ImageInfo over memory of its own, filled with noise, with a
// picture-like pattern (gradients, edges, texture, flat areas), or read from a PNG file.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/image_info.h"

struct TestImage {
    std::vector<uint8_t> memory;
    ImageInfo info{};

    // Rows padded by `pad` bytes; bottomUp stores row 0 at the highest address.
    TestImage(int32_t width, int32_t height, uint32_t bits, ImageFormat format, bool bottomUp = false,
              int32_t pad = 3) {
        int32_t stride = int32_t((int64_t(width) * bits + 7) / 8) + pad;
        memory.assign(size_t(stride) * size_t(height > 0 ? height : 1) + 16, 0);
        info.size = IMAGE_INFO_SIZE;
        info.format = format;
        info.width = width;
        info.height = height;
        info.bitsPerPixel = bits;
        info.bytesPerLine = bottomUp ? -stride : stride;
        info.pixels = memory.data() + (bottomUp ? size_t(stride) * size_t(height - 1) : 0);
        info.imageBytes = info.bytesPerLine * height;
    }
    size_t RowBytes() const { return size_t((int64_t(info.width) * info.bitsPerPixel + 7) / 8); }
    uint8_t* Row(int32_t y) { return ImageRow(info, y); }
    const uint8_t* Row(int32_t y) const { return ImageRow(info, y); }

    void FillRandom(uint32_t seed) {
        std::mt19937 rng(seed);
        for (int32_t y = 0; y < info.height; ++y)
            for (size_t i = 0; i < RowBytes(); ++i) Row(y)[i] = uint8_t(rng());
    }
    // Smooth gradients with edges, a textured patch and a flat area, per channel byte.
    void FillPicture(uint32_t seed) {
        std::mt19937 rng(seed);
        size_t pixelBytes = info.bitsPerPixel >= 8 ? info.bitsPerPixel / 8 : 1;
        for (int32_t y = 0; y < info.height; ++y) {
            uint8_t* row = Row(y);
            for (int32_t x = 0; x < info.width; ++x)
                for (size_t c = 0; c < pixelBytes; ++c) {
                    int v = (x * (3 + int(c)) + y * 2) / 2 + int(c) * 40;
                    if ((x / 5 + y / 7) % 3 == 0) v += 60;
                    if (x > info.width / 2 && y > info.height / 2) v += int(rng() % 9);
                    if (x < info.width / 4) v = 200;
                    row[size_t(x) * pixelBytes + c] = uint8_t(v);
                }
        }
        if (info.bitsPerPixel == 16)
            for (int32_t y = 0; y < info.height; ++y)
                for (int32_t x = 0; x < info.width; ++x) Row(y)[x * 2 + 1] &= 0x7F;
    }
    // The first RowBytes of every row equal.
    bool SamePixels(const TestImage& other) const {
        if (info.width != other.info.width || info.height != other.info.height) return false;
        for (int32_t y = 0; y < info.height; ++y)
            if (std::memcmp(Row(y), other.Row(y), RowBytes()) != 0) return false;
        return true;
    }
};
