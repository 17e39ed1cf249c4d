#pragma once
// Tests that switch the processor-feature word (EnabledProcessorType): the words every kernel
// test runs under, a fixture that puts the machine's own word back after each test, and one that
// runs each test under the word given as its parameter.
#include <gtest/gtest.h>

#include <cstdint>

#include "stdlib/processor.h"

// The plain forms, the MMX forms and the SSE forms.
inline constexpr uint32_t kProcessorForms[] = {0, PROCESSOR_TYPE_MMX, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE};

class ProcessorFormTest : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = EnabledProcessorType; }
    void TearDown() override { EnabledProcessorType = saved_; }

  private:
    uint32_t saved_ = 0;
};

// The word is set before the fixture's own members are made, so that what they draw or decode
// while they are built already runs under it.
class ProcessorWordTest : public ::testing::TestWithParam<uint32_t> {
  protected:
    ProcessorWordTest() : saved_(EnabledProcessorType) { EnabledProcessorType = GetParam(); }
    ~ProcessorWordTest() override { EnabledProcessorType = saved_; }

  private:
    uint32_t saved_;
};
