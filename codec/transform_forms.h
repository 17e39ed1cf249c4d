/*
 * Declares one full set of kernel functions per processor form from a single macro, so the sets
 * can't drift apart in their signatures. FillTransformKernels relies on this when it assigns
 * either set to the same function pointers. The tables are plain writable globals rather than
 * constants, and the cosine entries have to be in place before a transform runs.
 */
#pragma once
// The plain and SSE forms behind the kernel table, and the constant tables the forms share.
#include <cstddef>
#include <cstdint>

#include "codec/transform.h"

// Storage of the cosine tables: table i occupies entries [2^i, 2^(i + 1)).
extern float CosineTableData[4096];
// 4-point stages of the SSE forms, row i, column j: forward F[i][j] = cos(j (2i + 1) pi / 8)
// with column 0 set to 0.5; inverse G[i][j] = cos((2j + 1) i pi / 8).
extern float ForwardMatrix4[4][4];
// By these formulas the inverse is the transpose of the forward matrix, except that its row 0
// holds 1 where the forward column 0 holds 0.5.
extern float InverseMatrix4[4][4];
// cos(pi / 4) and sqrt(2) (as 2 cos(pi / 4)).
extern double CosQuarterPi;
extern double SquareRoot2;

// Pastes the suffix onto each name, as in ForwardDctPlain and ForwardDctSse. Parameter types must
// match the fields of TransformKernels, or the assignments in FillTransformKernels don't compile.
// A new kernel therefore needs a line here, a field there and an assignment in that function.
#define KOT_TRANSFORM_FORM(suffix)                                                                                     \
    void ForwardDct##suffix(float* destination, ptrdiff_t destination_stride, float* source, float* work, int degree); \
    void InverseDct##suffix(float* destination, const float* source, ptrdiff_t source_stride, float* work,             \
                            int degree);                                                                               \
    void ConvertFloatsToInt16##suffix(int16_t* destination, ptrdiff_t stride, const float* source, size_t count);      \
    void ConvertUnsignedBytesToFloats##suffix(float* destination, const uint8_t* source, size_t count);                \
    void ConvertSignedBytesToFloats##suffix(float* destination, const int8_t* source, size_t count);                   \
    void ConvertFloatsToUnsignedBytes##suffix(uint8_t* destination, const float* source, size_t count);                \
    void ConvertFloatsToSignedBytes##suffix(int8_t* destination, const float* source, size_t count);                   \
    void ScaleFloats##suffix(float* array, float factor, size_t count);                                                \
    void MultiplyFloats##suffix(float* array, const float* second, size_t count);                                      \
    void RotatePairs##suffix(float* p, float* q, float s, float c, ptrdiff_t step, size_t count);                      \
    void RevolveForward##suffix(float* array, const RevolveTable* table, int degree);                                  \
    void RevolveInverse##suffix(float* array, const RevolveTable* table, int degree);                                  \
    void ButterflyPairs##suffix(float* array, int degree);                                                             \
    void HalfButterflyPairs##suffix(float* array, int degree);                                                         \
    void LappedSplit##suffix(float* output, const float* previous, const float* current, int degree);                  \
    void LappedMerge##suffix(float* output, const float* previous, const float* current, int degree);                  \
    void ForwardDct8x8##suffix(float* block);                                                                          \
    void ForwardLot8x8##suffix(float* block, float* left, float* upper);                                               \
    void ConvertToLumaChroma##suffix(float* a, float* b, float* c, size_t count);

// The suffixes are the ones FillTransformKernels passes to its own macro.
KOT_TRANSFORM_FORM(Plain)
KOT_TRANSFORM_FORM(Sse)
#undef KOT_TRANSFORM_FORM
