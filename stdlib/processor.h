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
