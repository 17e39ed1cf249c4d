#pragma once
// Floating-point kernels under the lossy codecs: cosine transforms of 4 to 4096 points,
// the rotation cascade and pair steps of the audio codec's lapped transform, the 8x8
// transforms and colour matrix of the lossy image encoder, and float <-> sample
// conversions. Every kernel works on caller-owned arrays; the only shared state is the
// cosine tables, built once by BuildCosineTables before any transform runs.
//
// Each kernel has a plain form and an SSE form. The free functions below choose the form at
// every call from EnabledProcessorType (the SSE form when PROCESSOR_TYPE_SSE is set);
// TransformKernelsFor gives the table of one form directly.
#include <cstddef>
#include <cstdint>

#include "codec/float_convert.h"

// Lowest and highest degree of ForwardDct and InverseDct (N = 2^degree floats).
constexpr int DCT_MIN_DEGREE = 2;
constexpr int DCT_MAX_DEGREE = 12;

// One rotation of the cascade: the pair (u, v) becomes (u*cos - v*sin, v*cos + u*sin).
struct RevolvePair {
    float sin;
    float cos;
};

// Rotation angles of the cascade for one degree: seven pairs per level, one level for each
// spacing 2, 16, 128, 1024 below the length. Made by MakeRevolveTable from the global heap;
// the owner frees it with vraHeapFree(nullptr, table, 0).
constexpr int REVOLVE_MAX_LEVELS = 4;
struct RevolveTable {
    int32_t degree;
    int32_t level_count;
    RevolvePair levels[REVOLVE_MAX_LEVELS][7];
};

// Rotations of the 8-point lapped blocks (sin, cos), in the order they are applied.
constexpr RevolvePair LappedRotations[3] = {{0.73451f, 0.678598f}, {0.887443f, 0.460917f}, {0.970269f, 0.24203f}};

// Fills the cosine tables; safe to call again (the tables come out the same).
void BuildCosineTables();

// CosineTable(i), i = 1..11: 2^i floats, entry k = cos((2k + 1) * pi / 2^(i + 2)).
const float* CosineTable(int i);

// X[0] = sum(x) / 2, X[k] = sum x[n] cos(pi (2n + 1) k / 2N), written to destination[k * stride].
// source holds N floats and is overwritten; work holds N floats; the three do not overlap.
// degree 2..12.
void ForwardDct(float* destination, ptrdiff_t destination_stride, float* source, float* work, int degree);
// x[n] = X[0] + sum_{k>=1} X[k] cos(pi (2n + 1) k / 2N) with X[k] = source[k * stride], into
// N contiguous floats. work holds N floats; destination, source and work do not overlap.
// ForwardDct then InverseDct scales by N/2.
void InverseDct(float* destination, const float* source, ptrdiff_t source_stride, float* work, int degree);

// Rounded as RoundFloatToInt and saturated to -32768..32767, stored at destination[i * stride].
void ConvertFloatsToInt16(int16_t* destination, ptrdiff_t stride, const float* source, size_t count);
void ConvertUnsignedBytesToFloats(float* destination, const uint8_t* source, size_t count);
void ConvertSignedBytesToFloats(float* destination, const int8_t* source, size_t count);
// Rounded to nearest and saturated to 0..255 or -128..127; NaN gives 0.
void ConvertFloatsToUnsignedBytes(uint8_t* destination, const float* source, size_t count);
void ConvertFloatsToSignedBytes(int8_t* destination, const float* source, size_t count);
void ScaleFloats(float* array, float factor, size_t count);
void MultiplyFloats(float* array, const float* second, size_t count);

// For i < count at P[i * step], Q[i * step]: p' = c p - s q, q' = s p + c q.
void RotatePairs(float* p, float* q, float s, float c, ptrdiff_t step, size_t count);

// A new table for the degree (2..12), or null when the heap is exhausted.
RevolveTable* MakeRevolveTable(int degree);
// The rotation cascade over N floats in place; only odd positions change. RevolveInverse
// undoes RevolveForward.
void RevolveForward(float* array, const RevolveTable* table, int degree);
void RevolveInverse(float* array, const RevolveTable* table, int degree);

// Every pair (a, b) at (i, i + 1), i even, becomes (a + b, a - b), or half that.
void ButterflyPairs(float* array, int degree);
void HalfButterflyPairs(float* array, int degree);
// For even i: output[i] = (current[i] + previous[i + 1]) / 2, output[i + 1] = (current[i] - previous[i + 1]) / 2.
void LappedSplit(float* output, const float* previous, const float* current, int degree);
// For even i: output[i] = previous[i] + current[i + 1], output[i + 1] = previous[i] - current[i + 1].
void LappedMerge(float* output, const float* previous, const float* current, int degree);

// Two-dimensional ForwardDct of degree 3 in place: block[r * 8 + c] gets vertical frequency r
// and horizontal frequency c.
void ForwardDct8x8(float* block);
// Lapped forward transform of one 8x8 block in place; left and upper are the 64-float contexts
// of the neighbouring blocks, updated for the next block (only their odd entries are read).
void ForwardLot8x8(float* block, float* left, float* upper);

// Per element: a' = a/8 + 7b/12 + 7c/24, b' = a/2 - b/3 - c/6, c' = -a/12 - 7b/18 + 17c/36.
void ConvertToLumaChroma(float* a, float* b, float* c, size_t count);

// The kernels of one processor form.
struct TransformKernels {
    void (*ForwardDct)(float* destination, ptrdiff_t destination_stride, float* source, float* work, int degree);
    void (*InverseDct)(float* destination, const float* source, ptrdiff_t source_stride, float* work, int degree);
    void (*ConvertFloatsToInt16)(int16_t* destination, ptrdiff_t stride, const float* source, size_t count);
    void (*ConvertUnsignedBytesToFloats)(float* destination, const uint8_t* source, size_t count);
    void (*ConvertSignedBytesToFloats)(float* destination, const int8_t* source, size_t count);
    void (*ConvertFloatsToUnsignedBytes)(uint8_t* destination, const float* source, size_t count);
    void (*ConvertFloatsToSignedBytes)(int8_t* destination, const float* source, size_t count);
    void (*ScaleFloats)(float* array, float factor, size_t count);
    void (*MultiplyFloats)(float* array, const float* second, size_t count);
    void (*RotatePairs)(float* p, float* q, float s, float c, ptrdiff_t step, size_t count);
    void (*RevolveForward)(float* array, const RevolveTable* table, int degree);
    void (*RevolveInverse)(float* array, const RevolveTable* table, int degree);
    void (*ButterflyPairs)(float* array, int degree);
    void (*HalfButterflyPairs)(float* array, int degree);
    void (*LappedSplit)(float* output, const float* previous, const float* current, int degree);
    void (*LappedMerge)(float* output, const float* previous, const float* current, int degree);
    void (*ForwardDct8x8)(float* block);
    void (*ForwardLot8x8)(float* block, float* left, float* upper);
    void (*ConvertToLumaChroma)(float* a, float* b, float* c, size_t count);
};

// Fills a table for a processor-feature word: the plain forms, replaced by the SSE forms when
// PROCESSOR_TYPE_SSE is set.
void FillTransformKernels(TransformKernels* table, uint32_t processor_type);
// The table for a processor-feature word (kept for the life of the process).
const TransformKernels& TransformKernelsFor(uint32_t processor_type);
