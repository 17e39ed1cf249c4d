// The kernel table and the per-call choice of form, the rotation cascade of the audio codec's
// lapped transform and the pair steps around it, in their plain and SSE forms.
#include "codec/transform.h"

#include <emmintrin.h>

#include <cmath>

#include "codec/transform_forms.h"
#include "stdlib/heap.h"
#include "stdlib/processor.h"

// Plain pointers go in first and the SSE set then overwrites them, so a table is complete for
// either processor word. A kernel added to TransformKernels needs a line in this macro too.
// Without it the pointer stays null in the static tables, and the first call through it fails.
void FillTransformKernels(TransformKernels* table, uint32_t processor_type) {
#define KOT_FORM(suffix)                                                        \
    table->ForwardDct = ForwardDct##suffix;                                     \
    table->InverseDct = InverseDct##suffix;                                     \
    table->ConvertFloatsToInt16 = ConvertFloatsToInt16##suffix;                 \
    table->ConvertUnsignedBytesToFloats = ConvertUnsignedBytesToFloats##suffix; \
    table->ConvertSignedBytesToFloats = ConvertSignedBytesToFloats##suffix;     \
    table->ConvertFloatsToUnsignedBytes = ConvertFloatsToUnsignedBytes##suffix; \
    table->ConvertFloatsToSignedBytes = ConvertFloatsToSignedBytes##suffix;     \
    table->ScaleFloats = ScaleFloats##suffix;                                   \
    table->MultiplyFloats = MultiplyFloats##suffix;                             \
    table->RotatePairs = RotatePairs##suffix;                                   \
    table->RevolveForward = RevolveForward##suffix;                             \
    table->RevolveInverse = RevolveInverse##suffix;                             \
    table->ButterflyPairs = ButterflyPairs##suffix;                             \
    table->HalfButterflyPairs = HalfButterflyPairs##suffix;                     \
    table->LappedSplit = LappedSplit##suffix;                                   \
    table->LappedMerge = LappedMerge##suffix;                                   \
    table->ForwardDct8x8 = ForwardDct8x8##suffix;                               \
    table->ForwardLot8x8 = ForwardLot8x8##suffix;                               \
    table->ConvertToLumaChroma = ConvertToLumaChroma##suffix;
    KOT_FORM(Plain)
    if (processor_type & PROCESSOR_TYPE_SSE) {
        // The macro names the same fields both times, so this pass leaves no plain form behind and
        // a table never mixes the two sets.
        KOT_FORM(Sse)
    }
#undef KOT_FORM
}

namespace {

// Both tables are filled whatever the processor is, because filling only stores function addresses
// and executes no SSE kernel. The choice between them is left to TransformKernelsFor.
struct KernelTables {
    TransformKernels plain, sse;
    KernelTables() {
        FillTransformKernels(&plain, 0);
        FillTransformKernels(&sse, PROCESSOR_TYPE_SSE);
    }
};

const KernelTables& Tables() {
    // A function-local static is built on the first call, once even when several threads arrive
    // together. Kernels can therefore be called from the initializers of other translation units.
    static const KernelTables tables;
    return tables;
}

// The processor word is read again at each call, so a change to EnabledProcessorType takes effect
// with the next kernel call and not in the middle of one.
inline const TransformKernels& Current() { return TransformKernelsFor(EnabledProcessorType); }

// The lower bound matters to the SSE pair steps as well, which handle four floats at a time and
// would run past an array of two.
inline bool ValidDegree(int degree) { return degree >= DCT_MIN_DEGREE && degree <= DCT_MAX_DEGREE; }

}  // namespace

const TransformKernels& TransformKernelsFor(uint32_t processor_type) {
    // Only the SSE bit is tested. Other bits in the word make no difference.
    return (processor_type & PROCESSOR_TYPE_SSE) ? Tables().sse : Tables().plain;
}

// A degree outside 2..12 would index past the tables and the caller's arrays: such calls do
// nothing.
void ForwardDct(float* destination, ptrdiff_t destination_stride, float* source, float* work, int degree) {
    if (ValidDegree(degree)) Current().ForwardDct(destination, destination_stride, source, work, degree);
}
void InverseDct(float* destination, const float* source, ptrdiff_t source_stride, float* work, int degree) {
    if (ValidDegree(degree)) Current().InverseDct(destination, source, source_stride, work, degree);
}
void ConvertFloatsToInt16(int16_t* destination, ptrdiff_t stride, const float* source, size_t count) {
    Current().ConvertFloatsToInt16(destination, stride, source, count);
}
void ConvertUnsignedBytesToFloats(float* destination, const uint8_t* source, size_t count) {
    Current().ConvertUnsignedBytesToFloats(destination, source, count);
}
void ConvertSignedBytesToFloats(float* destination, const int8_t* source, size_t count) {
    Current().ConvertSignedBytesToFloats(destination, source, count);
}
void ConvertFloatsToUnsignedBytes(uint8_t* destination, const float* source, size_t count) {
    Current().ConvertFloatsToUnsignedBytes(destination, source, count);
}
void ConvertFloatsToSignedBytes(int8_t* destination, const float* source, size_t count) {
    Current().ConvertFloatsToSignedBytes(destination, source, count);
}
void ScaleFloats(float* array, float factor, size_t count) { Current().ScaleFloats(array, factor, count); }
void MultiplyFloats(float* array, const float* second, size_t count) { Current().MultiplyFloats(array, second, count); }
void RotatePairs(float* p, float* q, float s, float c, ptrdiff_t step, size_t count) {
    Current().RotatePairs(p, q, s, c, step, count);
}
void RevolveForward(float* array, const RevolveTable* table, int degree) {
    // The table must have been made for this very degree, since both its angles and its number of
    // levels depend on the length. A null table, as MakeRevolveTable returns on failure, leaves
    // the array unchanged.
    if (ValidDegree(degree) && table && table->degree == degree) Current().RevolveForward(array, table, degree);
}
void RevolveInverse(float* array, const RevolveTable* table, int degree) {
    if (ValidDegree(degree) && table && table->degree == degree) Current().RevolveInverse(array, table, degree);
}
void ButterflyPairs(float* array, int degree) {
    if (ValidDegree(degree)) Current().ButterflyPairs(array, degree);
}
void HalfButterflyPairs(float* array, int degree) {
    if (ValidDegree(degree)) Current().HalfButterflyPairs(array, degree);
}
void LappedSplit(float* output, const float* previous, const float* current, int degree) {
    if (ValidDegree(degree)) Current().LappedSplit(output, previous, current, degree);
}
void LappedMerge(float* output, const float* previous, const float* current, int degree) {
    if (ValidDegree(degree)) Current().LappedMerge(output, previous, current, degree);
}
void ForwardDct8x8(float* block) { Current().ForwardDct8x8(block); }
void ForwardLot8x8(float* block, float* left, float* upper) { Current().ForwardLot8x8(block, left, upper); }
void ConvertToLumaChroma(float* a, float* b, float* c, size_t count) { Current().ConvertToLumaChroma(a, b, c, count); }

// The cascade's own value of pi (twelve decimals), which its stored streams depend on.
constexpr double REVOLVE_PI = 3.141592653589;

// Each level's seven angles are chosen so that the chain gathers a sampled cosine into the last
// element of its group. If the group holds 1, cos(f d), cos(2 f d) and so on, rotation i turns
// element i to zero and moves its energy into element i + 1. Angles are derived from those before
// them, so the order of the loops matters.
RevolveTable* MakeRevolveTable(int degree) {
    if (!ValidDegree(degree)) return nullptr;
    // Zero filling leaves the levels a short length doesn't reach at zero. Degree 4 fills one
    // level of the four, degree 12 fills all four.
    auto* table = static_cast<RevolveTable*>(vraHeapAllocate(nullptr, sizeof(RevolveTable), HEAP_FLAG_ZERO_FILL));
    if (!table) return nullptr;
    const int n_size = 1 << degree;
    const double d = REVOLVE_PI / (2.0 * n_size);
    table->degree = degree;
    table->level_count = 0;
    for (int f = 2; f < n_size && table->level_count < REVOLVE_MAX_LEVELS; f *= 8) {
        RevolvePair* level = table->levels[table->level_count++];
        double sines[7], cosines[7];
        // The sines and cosines stay in double while later angles are derived from them. Only the
        // stored copies are narrowed to float, so rounding doesn't build up along the chain.
        for (int i = 0; i < 7; ++i) {
            double h = 1.0, g = 0.0;
            // This replays the first i rotations on the sampled cosine. At the end h is what they
            // leave in element i, by the same v' = v c + u s that RotateForward applies, and g is
            // i * f.
            for (int j = 0; j < i; ++j) {
                g += f;
                h = std::cos(g * d) * cosines[j] + sines[j] * h;
            }
            // For N = 16 and f = 2 the first angle is atan2(1, cos(pi / 16)) = atan2(1, 0.9808),
            // giving a sine of about 0.714 and a cosine of about 0.700. atan2 is needed instead of
            // a quotient because the cosine of the next sample can be zero or negative at wide
            // spacings.
            const double theta = std::atan2(h, std::cos((g + f) * d));
            sines[i] = std::sin(theta);
            cosines[i] = std::cos(theta);
            level[i] = {static_cast<float>(sines[i]), static_cast<float>(cosines[i])};
        }
    }
    return table;
}

namespace {

// The stages of the cascade for N = 2^degree: full stages of groups of eight at strides 2,
// 16, 128, ... while more than eight groups remain, then a final chain over the last level's
// group heads.
struct RevolveStage {
    ptrdiff_t stride;
    ptrdiff_t groups;
};

// Degree 12 gives stages (2, 256), (16, 32) and (128, 4), then a final chain of 4 elements at
// stride 1024. Degree 7 gives (2, 8) and a final chain of 8 at stride 16. Degrees 2 and 3 have no
// group of eight, so there is no stage, the final count is 0 and the cascade changes nothing. At
// most three stages result, within the callers' arrays of four.
inline int RevolveStages(int degree, RevolveStage* stages, ptrdiff_t* final_stride, ptrdiff_t* final_count) {
    ptrdiff_t stride = 2, groups = (ptrdiff_t{1} << degree) / 16;
    int count = 0;
    if (groups > 0) {
        stages[count++] = {stride, groups};
        // The group count is a power of two, so more than eight means at least sixteen and the
        // division leaves no remainder and no fewer than two groups.
        while (groups > 8) {
            stride *= 8;
            groups /= 8;
            stages[count++] = {stride, groups};
        }
    }
    *final_stride = 8 * stride;
    *final_count = groups;
    return count;
}

// u' = u c - v s, v' = v c + u s and its inverse, in double as the plain form computes them.
inline void RotateForward(float& u, float& v, const RevolvePair& e) {
    // Both results are computed before either is stored, because each needs the old u and the old
    // v. The vector code works in single precision instead, so the two forms can differ in the
    // last bits.
    const double nu = static_cast<double>(u) * e.cos - static_cast<double>(v) * e.sin;
    const double nv = static_cast<double>(v) * e.cos + static_cast<double>(u) * e.sin;
    u = static_cast<float>(nu);
    v = static_cast<float>(nv);
}
inline void RotateInverse(float& u, float& v, const RevolvePair& e) {
    const double nu = static_cast<double>(u) * e.cos + static_cast<double>(v) * e.sin;
    const double nv = static_cast<double>(v) * e.cos - static_cast<double>(u) * e.sin;
    u = static_cast<float>(nu);
    v = static_cast<float>(nv);
}

void FinalChain(float* a, const RevolveTable* table, int level, ptrdiff_t stride, ptrdiff_t count, bool inverse) {
    // One element or none has no pair to rotate. The level test keeps a table with fewer levels
    // from being read past its end.
    if (count < 2 || level >= table->level_count) return;
    const RevolvePair* entries = table->levels[level];
    // With stride equal to the span of a group, this is the last element of group 0, where its
    // chain left the gathered value. For stride 16 the chain visits 15, 31, 47 and so on.
    float* base = a + stride - 1;
    if (!inverse) {
        for (ptrdiff_t i = 0; i + 1 < count; ++i) RotateForward(base[i * stride], base[(i + 1) * stride], entries[i]);
    } else {
        // Neighbouring rotations share an element, so they can only be undone from the last to the
        // first.
        for (ptrdiff_t i = count - 2; i >= 0; --i) RotateInverse(base[i * stride], base[(i + 1) * stride], entries[i]);
    }
}

}  // namespace

void RevolveForwardPlain(float* a, const RevolveTable* table, int degree) {
    RevolveStage stages[4];
    ptrdiff_t final_stride, final_count;
    const int stage_count = RevolveStages(degree, stages, &final_stride, &final_count);
    // Stages must run from the narrow stride to the wide one. The stage at stride 16 takes up
    // positions 15, 31, 47, which are the last elements written by the groups at stride 2.
    for (int l = 0; l < stage_count; ++l) {
        const RevolvePair* entries = table->levels[l];
        const ptrdiff_t b = stages[l].stride;
        for (ptrdiff_t g = 0; g < stages[l].groups; ++g) {
            // For b = 2, group 0 covers positions 1, 3, ... 15 and group 1 covers 17, 19, ... 31.
            // Groups of one stage don't overlap, so their order is free, and that is what lets the
            // SSE form take four together.
            float* group = a + (b - 1) + 8 * b * g;
            for (int j = 0; j < 7; ++j) RotateForward(group[j * b], group[(j + 1) * b], entries[j]);
        }
    }
    FinalChain(a, table, stage_count, final_stride, final_count, false);
}

void RevolveInversePlain(float* a, const RevolveTable* table, int degree) {
    RevolveStage stages[4];
    ptrdiff_t final_stride, final_count;
    const int stage_count = RevolveStages(degree, stages, &final_stride, &final_count);
    // The inverse mirrors the forward pass throughout: final chain first, then the stages from
    // wide to narrow, and within a group the rotations from 6 down to 0.
    FinalChain(a, table, stage_count, final_stride, final_count, true);
    for (int l = stage_count - 1; l >= 0; --l) {
        const RevolvePair* entries = table->levels[l];
        const ptrdiff_t b = stages[l].stride;
        for (ptrdiff_t g = 0; g < stages[l].groups; ++g) {
            float* group = a + (b - 1) + 8 * b * g;
            for (int j = 6; j >= 0; --j) RotateInverse(group[j * b], group[(j + 1) * b], entries[j]);
        }
    }
}

namespace {

// Four groups of a full stage side by side: element k of groups g..g+3 gathered into one vector.
void RevolveGroupsSse(float* a, ptrdiff_t b, ptrdiff_t groups, const RevolvePair* entries, bool inverse) {
    const ptrdiff_t group_step = 8 * b;
    ptrdiff_t g = 0;
    // Stage sizes are powers of two, so the vector loop takes a stage completely unless it has
    // only one or two groups, as the last stage of degree 8 has.
    for (; g + 4 <= groups; g += 4) {
        float* base = a + (b - 1) + group_step * g;
        __m128 v[8];
        for (int k = 0; k < 8; ++k) {
            const float* e = base + k * b;
            // The elements lie a whole group apart in memory, so each lane is loaded singly. Lane
            // m belongs to group g + m, and v[k] holds element k of all four.
            v[k] = _mm_setr_ps(e[0], e[group_step], e[2 * group_step], e[3 * group_step]);
        }
        for (int step = 0; step < 7; ++step) {
            const int j = inverse ? 6 - step : step;
            const __m128 s = _mm_set1_ps(entries[j].sin), c = _mm_set1_ps(entries[j].cos);
            // Copies of both vectors are taken first, since v[j] is overwritten before v[j + 1] is
            // computed. The new v[j + 1] is an input of the next forward step, and the new v[j] of
            // the next inverse step.
            const __m128 u = v[j], w = v[j + 1];
            if (!inverse) {
                v[j] = _mm_sub_ps(_mm_mul_ps(u, c), _mm_mul_ps(w, s));
                v[j + 1] = _mm_add_ps(_mm_mul_ps(w, c), _mm_mul_ps(u, s));
            } else {
                v[j] = _mm_add_ps(_mm_mul_ps(u, c), _mm_mul_ps(w, s));
                v[j + 1] = _mm_sub_ps(_mm_mul_ps(w, c), _mm_mul_ps(u, s));
            }
        }
        for (int k = 0; k < 8; ++k) {
            // _mm_store_ps requires a 16-byte aligned target, hence the aligned buffer between the
            // vector and the scattered elements.
            alignas(16) float lanes[4];
            _mm_store_ps(lanes, v[k]);
            float* e = base + k * b;
            e[0] = lanes[0];
            e[group_step] = lanes[1];
            e[2 * group_step] = lanes[2];
            e[3 * group_step] = lanes[3];
        }
    }
    // Leftover groups go through the scalar rotations, which compute in double as the plain form
    // does.
    for (; g < groups; ++g) {
        float* group = a + (b - 1) + group_step * g;
        if (!inverse) {
            for (int j = 0; j < 7; ++j) RotateForward(group[j * b], group[(j + 1) * b], entries[j]);
        } else {
            for (int j = 6; j >= 0; --j) RotateInverse(group[j * b], group[(j + 1) * b], entries[j]);
        }
    }
}

}  // namespace

void RevolveForwardSse(float* a, const RevolveTable* table, int degree) {
    RevolveStage stages[4];
    ptrdiff_t final_stride, final_count;
    const int stage_count = RevolveStages(degree, stages, &final_stride, &final_count);
    for (int l = 0; l < stage_count; ++l)
        RevolveGroupsSse(a, stages[l].stride, stages[l].groups, table->levels[l], false);
    // The final chain has a single group and each rotation waits for the one before it, so there
    // is nothing to run side by side and both forms share the scalar code.
    FinalChain(a, table, stage_count, final_stride, final_count, false);
}

void RevolveInverseSse(float* a, const RevolveTable* table, int degree) {
    RevolveStage stages[4];
    ptrdiff_t final_stride, final_count;
    const int stage_count = RevolveStages(degree, stages, &final_stride, &final_count);
    FinalChain(a, table, stage_count, final_stride, final_count, true);
    for (int l = stage_count - 1; l >= 0; --l)
        RevolveGroupsSse(a, stages[l].stride, stages[l].groups, table->levels[l], true);
}

void RotatePairsPlain(float* p, float* q, float s, float c, ptrdiff_t step, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // The index is made signed before the multiplication, so a negative step walks backwards
        // from p and q.
        const ptrdiff_t at = static_cast<ptrdiff_t>(i) * step;
        const double u = p[at], v = q[at];
        p[at] = static_cast<float>(c * u - s * v);
        q[at] = static_cast<float>(s * u + c * v);
    }
}

void RotatePairsSse(float* p, float* q, float s, float c, ptrdiff_t step, size_t count) {
    size_t i = 0;
    // Only adjacent elements can be loaded as vectors; for other steps the loop below does the
    // whole job. Four elements of p and of q are read before any is stored, so at step 1 the two
    // ranges must not overlap.
    if (step == 1) {
        const __m128 vs = _mm_set1_ps(s), vc = _mm_set1_ps(c);
        for (; i + 4 <= count; i += 4) {
            const __m128 u = _mm_loadu_ps(p + i), v = _mm_loadu_ps(q + i);
            _mm_storeu_ps(p + i, _mm_sub_ps(_mm_mul_ps(vc, u), _mm_mul_ps(vs, v)));
            _mm_storeu_ps(q + i, _mm_add_ps(_mm_mul_ps(vs, u), _mm_mul_ps(vc, v)));
        }
    }
    // The tail is written in float like the vector lanes, while the plain form computes in double
    // and rounds once at the end.
    for (; i < count; ++i) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(i) * step;
        const float u = p[at], v = q[at];
        p[at] = c * u - s * v;
        q[at] = s * u + c * v;
    }
}

// The pair steps: one sum and one difference per pair, exactly rounded in either form, so the
// forms agree to the bit. Each pair is read before it is written, so output may be one of the
// inputs.
void ButterflyPairsPlain(float* a, int degree) {
    const ptrdiff_t n_size = ptrdiff_t{1} << degree;
    for (ptrdiff_t i = 0; i < n_size; i += 2) {
        const float x = a[i], y = a[i + 1];
        a[i] = x + y;
        a[i + 1] = x - y;
    }
}

// Halving makes this the inverse of ButterflyPairs up to rounding: (3, 1) becomes (4, 2) there,
// and (4, 2) becomes (3, 1) here.
void HalfButterflyPairsPlain(float* a, int degree) {
    const ptrdiff_t n_size = ptrdiff_t{1} << degree;
    for (ptrdiff_t i = 0; i < n_size; i += 2) {
        const float x = a[i], y = a[i + 1];
        a[i] = (x + y) * 0.5f;
        a[i + 1] = (x - y) * 0.5f;
    }
}

// Each output pair joins the even element of the current block to the odd element of the previous
// one, so a block of output straddles two blocks of input. With current[0] = 3 and previous[1] = 1
// the pair is (2, 1).
void LappedSplitPlain(float* output, const float* previous, const float* current, int degree) {
    const ptrdiff_t n_size = ptrdiff_t{1} << degree;
    for (ptrdiff_t i = 0; i < n_size; i += 2) {
        const float x = current[i], y = previous[i + 1];
        output[i] = (x + y) * 0.5f;
        output[i + 1] = (x - y) * 0.5f;
    }
}

// The roles are swapped against LappedSplit: here the even element comes from the previous block
// and the odd one from the current. After a split and ButterflyPairs, a block's odd elements sit
// one block later than its even ones, and this brings them together again.
void LappedMergePlain(float* output, const float* previous, const float* current, int degree) {
    const ptrdiff_t n_size = ptrdiff_t{1} << degree;
    for (ptrdiff_t i = 0; i < n_size; i += 2) {
        const float x = previous[i], y = current[i + 1];
        output[i] = x + y;
        output[i + 1] = x - y;
    }
}

namespace {

// For each pair of x and of y: (x[even] + y[odd], x[even] - y[odd]), times the scale.
inline __m128 PairStep(__m128 x, __m128 y) {
    // Flipping the sign bit of lanes 1 and 3 turns the addition into a subtraction there. Adding a
    // negated number rounds exactly as subtracting it, which the bit-for-bit agreement with the
    // plain form relies on.
    const __m128 negate_odd = _mm_castsi128_ps(_mm_setr_epi32(0, INT32_MIN, 0, INT32_MIN));
    // With x = (1, 2, 3, 4) and y = (10, 20, 30, 40), xx is (1, 1, 3, 3) and yy is (20, 20, 40,
    // 40), so the result is (21, -19, 43, -37).
    const __m128 xx = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 yy = _mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 1, 1));
    return _mm_add_ps(xx, _mm_xor_ps(yy, negate_odd));
}

}  // namespace

void ButterflyPairsSse(float* a, int degree) {
    const ptrdiff_t n_size = ptrdiff_t{1} << degree;
    // A length of at least 4 that is a power of two divides by four, so no tail is needed. The
    // loads and stores are the unaligned kind, so the array needs no particular alignment.
    for (ptrdiff_t i = 0; i < n_size; i += 4) {
        const __m128 v = _mm_loadu_ps(a + i);
        _mm_storeu_ps(a + i, PairStep(v, v));
    }
}

void HalfButterflyPairsSse(float* a, int degree) {
    const ptrdiff_t n_size = ptrdiff_t{1} << degree;
    const __m128 half = _mm_set1_ps(0.5f);
    for (ptrdiff_t i = 0; i < n_size; i += 4) {
        const __m128 v = _mm_loadu_ps(a + i);
        // The sum is rounded first and halved afterwards, in the order of the plain form.
        _mm_storeu_ps(a + i, _mm_mul_ps(PairStep(v, v), half));
    }
}

void LappedSplitSse(float* output, const float* previous, const float* current, int degree) {
    const ptrdiff_t n_size = ptrdiff_t{1} << degree;
    const __m128 half = _mm_set1_ps(0.5f);
    for (ptrdiff_t i = 0; i < n_size; i += 4) {
        // Both inputs are loaded before the store to the same four positions, which keeps output
        // usable as either of them.
        const __m128 x = _mm_loadu_ps(current + i), y = _mm_loadu_ps(previous + i);
        _mm_storeu_ps(output + i, _mm_mul_ps(PairStep(x, y), half));
    }
}

void LappedMergeSse(float* output, const float* previous, const float* current, int degree) {
    const ptrdiff_t n_size = ptrdiff_t{1} << degree;
    for (ptrdiff_t i = 0; i < n_size; i += 4) {
        // The argument order of PairStep decides which block supplies the even elements: previous
        // here, current in LappedSplitSse.
        const __m128 x = _mm_loadu_ps(previous + i), y = _mm_loadu_ps(current + i);
        _mm_storeu_ps(output + i, PairStep(x, y));
    }
}
