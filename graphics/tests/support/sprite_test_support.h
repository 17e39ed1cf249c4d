#pragma once
// Images, render contexts and comparisons for the sprite and sprite server tests.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "graphics/image_buffer.h"
#include "graphics/render_context.h"
#include "graphics/tests/support/owned_image.h"

// A render context attached to a target, destroyed at the end of the scope.
struct AttachedRender {
    RenderContext* rc = CreateRenderContext();
    ProjectionParameters projection{0, 0, 1024};
    explicit AttachedRender(ImageInfo* target, const ImageRect* clip = nullptr) {
        if (rc) rc->ops.Attach(rc, target, clip, nullptr, &projection);
    }
    AttachedRender(const AttachedRender&) = delete;
    ~AttachedRender() {
        if (rc) rc->ops.Destroy(rc);
    }
};

inline OwnedImage SolidImage(ImageFormat format, int32_t w, int32_t h, uint32_t bits, uint32_t value) {
    OwnedImage img(CreateImageBuffer(format, w, h, bits, 0));
    if (img.get()) FillImage(img.get(), value);
    return img;
}

// Colour bytes of two 32-bit pixels: the largest difference of blue, green and red.
inline int ColorDistance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int k = 0; k < 3; ++k) {
        const int x = int((a >> (8 * k)) & 0xFF) - int((b >> (8 * k)) & 0xFF);
        d = std::max(d, x < 0 ? -x : x);
    }
    return d;
}

// The first pixel where the colour bytes of two images of the same size differ, as text, or empty.
inline std::string FirstDifference(const ImageInfo* a, const ImageInfo* b) {
    for (int32_t y = 0; y < a->height; ++y)
        for (int32_t x = 0; x < a->width; ++x) {
            const uint32_t p = GetImagePixel(a, x, y) & 0xFFFFFF, q = GetImagePixel(b, x, y) & 0xFFFFFF;
            if (p != q)
                return "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(p) +
                       " != " + std::to_string(q);
        }
    return {};
}
