#pragma once
// Row kernels of the lossy decoder's key-frame band store: luma and chroma of up to 16 pixels of
// one band line to 32-bit blue, green, red with the fixed-point colour conversion, in a plain
// and an SSE2 form with the same results.
#include <cstdint>

// d: count 32-bit pixels; y, u, v: the line's samples (luma unsigned, chroma signed); alpha: the
// fourth bytes, or null to keep the destination's.
using BandLineStore = void (*)(uint8_t* d, const uint8_t* y, const int8_t* u, const int8_t* v, const uint8_t* alpha,
                               int32_t count);
void StoreBandLinePlain(uint8_t* d, const uint8_t* y, const int8_t* u, const int8_t* v, const uint8_t* alpha,
                        int32_t count);
void StoreBandLineSse(uint8_t* d, const uint8_t* y, const int8_t* u, const int8_t* v, const uint8_t* alpha,
                      int32_t count);
// The form for a processor-feature word: SSE2 with PROCESSOR_TYPE_MMX or PROCESSOR_TYPE_SSE.
BandLineStore GetBandLineStore(uint32_t features);
