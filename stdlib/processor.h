#pragma once
// The process-wide processor-feature word that every optimised kernel reads to choose
// its plain, MMX or SSE form, the per-thread floating-point set-up, and the bulk memory
// routines.
#include <cstddef>
#include <cstdint>

constexpr uint32_t PROCESSOR_TYPE_MMX = 0x02;
constexpr uint32_t PROCESSOR_TYPE_SSE = 0x08;

// 0 at program start; filled by EnableProcessorType(0).
extern uint32_t EnabledProcessorType;

// Nonzero bits are added; 0 clears the word and detects the processor afresh.
void EnableProcessorType(uint32_t bits);
void DisableProcessorType(uint32_t bits);
// Per thread: x87 reset (exceptions masked, round to nearest, 64-bit precision) and, with
// SSE enabled, MXCSR rounding to nearest.
void InitializeFPU();

void MemoryFill(void* destination, int value, size_t count);
void MemoryMove(void* destination, const void* source, size_t count);

// What detection asks of the processor. The real probe executes CPUID and the MMX and SSE
// check sequences; tests put in their own to play processors that lack a feature, or that
// report one whose instructions then fault.
struct ProcessorProbe {
    // False when the processor has no CPUID instruction; else fills eax, ebx, ecx, edx of the leaf.
    bool (*cpuid)(uint32_t leaf, uint32_t regs[4]);
    // Run the MMX check (all-ones comparison) and the SSE check (word insert into all ones) and
    // return the low 32 bits read back: 0xFFFFFFFF and 0xFFFF0000 on a working unit. Either may fault.
    uint32_t (*mmxCheck)();
    uint32_t (*sseCheck)();
};

// Replaces the probe that EnableProcessorType(0) uses; null restores the real processor's.
void SetProcessorProbe(const ProcessorProbe* probe);
