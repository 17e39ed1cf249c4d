#pragma once
// Kernels of the lossy decoder's band assembly and key-frame band store, each in a plain and an
// SSE2 form with the same results: the clamp of a transformed block to bytes, and luma and chroma
// of up to 16 pixels of one band line to 32-bit blue, green, red with the fixed-point colour
// conversion.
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

// The 64 values of a block clamped to bytes: 0..255, or -128..127 stored as signed bytes.
using ClampBlockFunction = void (*)(uint8_t* out, const int16_t* in, bool signedSamples);
void ClampBlockPlain(uint8_t* out, const int16_t* in, bool signedSamples);
void ClampBlockSse(uint8_t* out, const int16_t* in, bool signedSamples);
ClampBlockFunction GetClampBlock(uint32_t features);
