#include "codec/codec_library.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <thread>

#include "codec/transform.h"
#include "stdlib/processor.h"

namespace {

TEST(CodecLibrary, StartUpDetectsFeaturesAndBuildsTables) {
    EnabledProcessorType = 0x40;  // a bit set by hand is dropped by the fresh detection
    InitializeCodecLibrary();
    // Every x86-64 processor runs the SSE2 forms.
    EXPECT_EQ(EnabledProcessorType, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE);
    EXPECT_FLOAT_EQ(CosineTable(1)[0], float(std::cos(M_PI / 8)));
    EXPECT_EQ(_mm_getcsr() & 0x6000, 0u);
    CloseCodecLibrary();
}

TEST(CodecLibrary, TaskStartUpSetsRoundingToNearest) {
    uint32_t saved = EnabledProcessorType;
    EnabledProcessorType = PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE;
    std::thread worker([] {
        _mm_setcsr((_mm_getcsr() & ~0x6000u) | 0x6000u);  // round toward zero
        InitializeCodecTask();
        EXPECT_EQ(_mm_getcsr() & 0x6000, 0u);
        CloseCodecLibrary();
    });
    worker.join();
    EnabledProcessorType = saved;
}

}  // namespace
