#pragma once
// An image buffer released at the end of the scope.
#include <utility>

#include "graphics/image_buffer.h"

struct OwnedImage {
    ImageBuffer* b;
    explicit OwnedImage(ImageBuffer* p) : b(p) {}
    OwnedImage(OwnedImage&& o) noexcept : b(std::exchange(o.b, nullptr)) {}
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    ~OwnedImage() {
        if (b) ReleaseImageBuffer(b);
    }
    ImageBuffer* get() const { return b; }
    ImageBuffer* operator->() const { return b; }
};
