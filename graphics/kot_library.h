#pragma once
// Start and close of the library as a whole and of each thread ("task") that uses it, and
// the exported access to the processor-feature word.
#include <cstdint>

// Starts the library on the first call (codec tables, global heap, library heap, the
// calling thread's task); nested calls only count.
void kotInitializeLibrary();
// Closes the library when the last start is undone.
void kotCloseLibrary();
// Starts the calling thread's task: on its first start the floating-point set-up and the
// unhandled-exception filter with the thread's alternate signal stack. Nested calls count.
void kotInitializeTask();
void kotCloseTask();
void kotEnableProcessorType(uint32_t bits);
void kotDisableProcessorType(uint32_t bits);
uint32_t kotGetEnabledProcessorType();

// The calling thread's task count (0 without a task record); for tests and diagnostics.
int32_t kotGetTaskCount();
