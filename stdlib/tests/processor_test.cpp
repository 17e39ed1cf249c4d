/*
 * Checks two things: how the processor type is detected, and that the fill and move routines give
 * the same bytes under each type. The tests share one global, EnabledProcessorType, which they set
 * by hand or let EnableProcessorType(0) work out, sometimes from a played probe. The memory tests
 * then run our routine and the C library's on twin buffers and compare the whole buffers, so a
 * stray write outside the requested range fails as well.
 */
#include "stdlib/processor.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <csignal>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Restores the feature word after each test so tests do not leak their choice into each other.
class Processor : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = EnabledProcessorType; }
    void TearDown() override {
        // A test may have installed a probe from its own local array, whose lifetime ended with
        // the test body, so it is replaced before another test can run detection.
        SetProcessorProbe(nullptr);
        EnabledProcessorType = saved_;
    }
    uint32_t saved_ = 0;
};

// The memory tests loop over these three values: no feature, MMX alone, and MMX with SSE.
constexpr uint32_t kForms[] = {0, PROCESSOR_TYPE_MMX, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE};

// A played processor: CPUID reports MMX and SSE; the check sequences answer or fault as told.
uint32_t g_leafMax = 1;
// Bits 23 and 25 of EDX in CPUID leaf 1 are the MMX and SSE feature flags.
uint32_t g_edx = (1u << 23) | (1u << 25);
// Leaf 0 answers with the highest leaf in EAX and leaf 1 with the features in EDX. The features
// stay set when g_leafMax is 0, so that case passes only if detection respects the limit.
bool PlayedCpuid(uint32_t leaf, uint32_t regs[4]) {
    regs[0] = leaf == 0 ? g_leafMax : 0;
    regs[1] = regs[2] = 0;
    regs[3] = leaf == 1 ? g_edx : 0;
    return true;
}
bool NoCpuid(uint32_t, uint32_t*) { return false; }
uint32_t WorkingMmx() { return 0xFFFFFFFFu; }
// The SSE check is expected to give exactly this pattern; WrongSse runs without a fault but
// returns all ones, and its case expects SSE to be left out.
uint32_t WorkingSse() { return 0xFFFF0000u; }
uint32_t WrongSse() { return 0xFFFFFFFFu; }
// raise delivers the signal to the calling thread before it returns. Detection has to catch it,
// since the default action of SIGILL ends the process.
uint32_t FaultingCheck() {
    std::raise(SIGILL);  // what an instruction the system does not allow raises
    return 0;
}

TEST_F(Processor, DetectionOfThisMachineFindsBoth) {
    // Starts from a bit that is neither feature, which shows that an argument of 0 replaces the
    // word instead of adding to it.
    EnabledProcessorType = 0x100;
    EnableProcessorType(0);
    // Every x86_64 processor runs MMX and SSE; stray hand-set bits are cleared.
    EXPECT_EQ(EnabledProcessorType, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE);
}

TEST_F(Processor, DetectionOfPlayedProcessors) {
    // Each probe lists the CPUID call, the MMX check and the SSE check. A faulting MMX check
    // leaves SSE off too (third row, expected 0), yet a processor that reports only SSE still gets
    // SSE (fifth row).
    struct Case {
        ProcessorProbe probe;
        uint32_t leafMax, edx, expected;
    } cases[] = {
        {{PlayedCpuid, WorkingMmx, WorkingSse}, 1, (1u << 23) | (1u << 25), PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE},
        // Reports SSE, but the system does not allow its instructions: MMX stays.
        {{PlayedCpuid, WorkingMmx, FaultingCheck}, 1, (1u << 23) | (1u << 25), PROCESSOR_TYPE_MMX},
        {{PlayedCpuid, FaultingCheck, WorkingSse}, 1, (1u << 23) | (1u << 25), 0},
        {{PlayedCpuid, WorkingMmx, WrongSse}, 1, (1u << 23) | (1u << 25), PROCESSOR_TYPE_MMX},
        {{PlayedCpuid, WorkingMmx, WorkingSse}, 1, 1u << 25, PROCESSOR_TYPE_SSE},
        {{PlayedCpuid, WorkingMmx, WorkingSse}, 0, (1u << 23) | (1u << 25), 0},
        {{NoCpuid, WorkingMmx, WorkingSse}, 1, (1u << 23) | (1u << 25), 0},
    };
    for (const Case& c : cases) {
        g_leafMax = c.leafMax;
        g_edx = c.edx;
        // c is a reference, so this is the address of the array element, which outlives the loop
        // pass.
        SetProcessorProbe(&c.probe);
        // Stale bits make the rows that expect 0 meaningful: detection must clear the word, not
        // just leave it alone.
        EnabledProcessorType = 0xFF;
        EnableProcessorType(0);
        EXPECT_EQ(EnabledProcessorType, c.expected) << "leafMax " << c.leafMax << " edx " << c.edx;
    }
}

TEST_F(Processor, EnableAddsAndDisableRemoves) {
    EnabledProcessorType = PROCESSOR_TYPE_MMX;
    // A nonzero argument is ORed in as it stands, the unknown bit 0x40 included; only 0 asks for
    // detection.
    EnableProcessorType(PROCESSOR_TYPE_SSE | 0x40);
    EXPECT_EQ(EnabledProcessorType, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE | 0x40);
    DisableProcessorType(PROCESSOR_TYPE_SSE);
    EXPECT_EQ(EnabledProcessorType, PROCESSOR_TYPE_MMX | 0x40);
}

TEST_F(Processor, InitializeFpuSelectsRoundToNearest) {
    EnabledProcessorType = PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE;
    const unsigned saved = _mm_getcsr();
    // Bits 13 and 14 of MXCSR select the rounding mode: both set means toward zero, both clear
    // means to nearest.
    _mm_setcsr(saved | 0x6000);  // round toward zero
    uint16_t cw = 0x0C7F;        // x87 round toward zero, 24-bit precision
    __asm__ volatile("fldcw %0" ::"m"(cw));
    InitializeFPU();
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    // 0x037F is round to nearest with 64-bit precision and all exceptions masked, the state FNINIT
    // sets.
    EXPECT_EQ(cw, 0x037F);
    EXPECT_EQ(_mm_getcsr() & 0x6000u, 0u);
    // Only MXCSR is put back; the x87 word expected above is already the usual one for a Linux
    // process.
    _mm_setcsr(saved);
}

// Every size 0..1100 at every 16 x 16 alignment pair, both directions and the overlapping
// shifts, against the C library, under each processor form.
TEST_F(Processor, FillMatchesMemsetForEverySizeAndAlignment) {
    constexpr size_t kMax = 1100;
    // The fill starts at 16 + align and ends at 31 + 1100 = 1131 at the latest, so at least 16
    // guard bytes lie before it and 33 after it.
    std::vector<uint8_t> ours(kMax + 64), ref(kMax + 64);
    for (uint32_t form : kForms) {
        EnabledProcessorType = form;
        for (size_t align = 0; align < 16; ++align) {
            for (size_t n = 0; n <= kMax; ++n) {
                // Both buffers are reset for every size, otherwise bytes of an earlier fill could
                // hide a short one.
                std::memset(ours.data(), 0x11, ours.size());
                std::memset(ref.data(), 0x11, ref.size());
                // For n = 200 the value is 328 = 0x148, so the bytes stored must be 0x48.
                const int value = int(0x80 + n);  // only the low byte counts
                MemoryFill(ours.data() + 16 + align, value, n);
                std::memset(ref.data() + 16 + align, uint8_t(value), n);
                ASSERT_EQ(ours, ref) << "form " << form << " align " << align << " size " << n;
            }
        }
    }
}

TEST_F(Processor, MoveMatchesMemmoveForEverySizeAndAlignment) {
    constexpr size_t kMax = 1100;
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<uint8_t> pattern(2 * kMax + 64);
    for (auto& b : pattern) b = uint8_t(rng());
    std::vector<uint8_t> ours(pattern.size()), ref(pattern.size());
    for (uint32_t form : kForms) {
        EnabledProcessorType = form;
        for (size_t da = 0; da < 16; ++da) {
            for (size_t sa = 0; sa < 16; ++sa) {
                // Separate ranges, the destination below and above the source.
                for (int order = 0; order < 2; ++order) {
                    // The lower range ends by 15 + 1100 = 1115 and the upper one starts at 1132 or
                    // later, so they do not meet. The upper one ends by 2247, inside the 2264
                    // bytes.
                    const size_t dOff = order ? kMax + 32 + da : da, sOff = order ? sa : kMax + 32 + sa;
                    for (size_t n = 0; n <= kMax; ++n) {
                        std::memcpy(ours.data(), pattern.data(), pattern.size());
                        std::memcpy(ref.data(), pattern.data(), pattern.size());
                        MemoryMove(ours.data() + dOff, ours.data() + sOff, n);
                        std::memmove(ref.data() + dOff, ref.data() + sOff, n);
                        // Compares the whole buffers, so a changed source or gap byte counts as a
                        // failure too.
                        ASSERT_EQ(std::memcmp(ours.data(), ref.data(), ours.size()), 0)
                            << "form " << form << " dst " << dOff << " src " << sOff << " size " << n;
                    }
                }
            }
        }
    }
}

TEST_F(Processor, OverlappingMovesShiftTheData) {
    std::mt19937 rng(11);
    std::vector<uint8_t> pattern(2200);
    for (auto& b : pattern) b = uint8_t(rng());
    std::vector<uint8_t> ours(pattern.size()), ref(pattern.size());
    const size_t sizes[] = {0, 1, 7, 8, 15, 31, 127, 128, 129, 511, 512, 1000, 1100};
    for (uint32_t form : kForms) {
        EnabledProcessorType = form;
        for (int shift = -40; shift <= 40; ++shift) {
            for (size_t base = 100; base < 116; ++base) {
                for (size_t n : sizes) {
                    std::memcpy(ours.data(), pattern.data(), pattern.size());
                    std::memcpy(ref.data(), pattern.data(), pattern.size());
                    // The shift is added last, to a pointer already at least 160 bytes in, so -40
                    // stays inside the buffer; the highest end is 115 + 60 + 40 + 1100 = 1315 of
                    // 2200. Where the size exceeds the distance the ranges overlap, and shift 0
                    // moves the data onto itself.
                    MemoryMove(ours.data() + base + 60 + shift, ours.data() + base + 60, n);
                    std::memmove(ref.data() + base + 60 + shift, ref.data() + base + 60, n);
                    ASSERT_EQ(ours, ref) << "form " << form << " shift " << shift << " base " << base << " n " << n;
                }
            }
        }
    }
}

TEST_F(Processor, OneByteShiftsOfAThousandBytes) {
    std::vector<uint8_t> buf(1002);
    for (uint32_t form : kForms) {
        EnabledProcessorType = form;
        // Neighbouring bytes differ, so a copy in the wrong direction shows: going upward it would
        // smear buf[0] over the whole range.
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i);
        MemoryMove(buf.data() + 1, buf.data(), 1000);  // up by one: backward copy
        for (size_t i = 1; i <= 1000; ++i) ASSERT_EQ(buf[i], uint8_t(i - 1)) << form;
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i);
        MemoryMove(buf.data(), buf.data() + 1, 1000);  // down by one: forward copy
        for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(buf[i], uint8_t(i + 1)) << form;
        // The last source byte lies just past the destination 0..999 and must keep its value.
        EXPECT_EQ(buf[1000], uint8_t(1000));
    }
}

}  // namespace
