#pragma once
// What the tests of the graphics kernels share: the processor-feature words every form runs
// under, a fixture that puts the machine's own word back after each test, and an image buffer
// released at the end of its scope.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "graphics/image_buffer.h"
#include "stdlib/processor.h"

// The plain forms, the MMX forms and the SSE forms.
constexpr uint32_t kForms[] = {0, PROCESSOR_TYPE_MMX, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE};

// Tests that switch EnabledProcessorType; the word is back as it was after each test.
class ProcessorFormTest : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = EnabledProcessorType; }
    void TearDown() override { EnabledProcessorType = saved_; }

  private:
    uint32_t saved_ = 0;
};

// An image buffer released at the end of the scope.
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
