#pragma once
// Small helpers of the conversion, alpha and tone tests: owned buffers filled from pixel lists,
// pixel lists read back, random pixels and the processor-feature words every form runs under.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "graphics/image_buffer.h"
#include "graphics/tests/support/owned_image.h"
#include "stdlib/processor.h"
#include "stdlib/tests/support/processor_forms.h"

namespace convert_test {

using Owned = OwnedImage;

// A buffer whose pixels, row by row, are the given raw values (the rest stays zero).
inline ImageBuffer* MakeImage(ImageFormat format, int32_t width, int32_t height, uint32_t bits,
                              const std::vector<uint32_t>& values = {}) {
    ImageBuffer* b = CreateImageBuffer(format, width, height, bits, 0);
    for (size_t i = 0; b && i < values.size(); ++i)
        SetImagePixel(b, int32_t(i % size_t(width)), int32_t(i / size_t(width)), values[i]);
    return b;
}

inline std::vector<uint32_t> Pixels(const ImageInfo* info) {
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < info->height; ++y)
        for (int32_t x = 0; x < info->width; ++x) out.push_back(GetImagePixel(info, x, y));
    return out;
}

// Random pixels with the edge values 0, 1, 127, 128, 254 and 255 in every byte now and then.
inline void FillRandom(ImageInfo* info, uint32_t seed) {
    std::mt19937 rng(seed);
    static constexpr uint8_t kEdges[] = {0, 1, 127, 128, 254, 255};
    for (int32_t y = 0; y < info->height; ++y)
        for (int32_t x = 0; x < info->width; ++x) {
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k) {
                uint32_t r = rng();
                uint32_t byte = (r & 0x300) == 0 ? kEdges[(r >> 12) % 6] : r & 0xFF;
                v |= byte << (8 * k);
            }
            SetImagePixel(info, x, y, v);
        }
}

using FormTest = ProcessorFormTest;

}  // namespace convert_test
