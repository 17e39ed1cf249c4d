/*
 * Gives the plain forms that turn a line of samples into 32-bit pixels and clamp a block to bytes,
 * and picks them or the SSE2 forms from a processor-feature word.
 */
#include "codec/kirvo_lossy_kernels.h"

#include "codec/kirvo_lossy_tables.h"
#include "stdlib/processor.h"

void StoreBandLinePlain(uint8_t* d, const uint8_t* y, const int8_t* u, const int8_t* v, const uint8_t* alpha,
                        int32_t count) {
    for (int32_t i = 0; i < count; ++i, d += 4) {
        int32_t bgr[3];
        KirvoYuvToRgb(y[i], u[i], v[i], false, bgr);
        d[0] = uint8_t(bgr[0]);
        d[1] = uint8_t(bgr[1]);
        d[2] = uint8_t(bgr[2]);
        // Without alpha this byte is not written, so the destination keeps its own.
        if (alpha) d[3] = alpha[i];
    }
}

BandLineStore GetBandLineStore(uint32_t features) {
    return (features & (PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE)) ? StoreBandLineSse : StoreBandLinePlain;
}

void ClampBlockPlain(uint8_t* out, const int16_t* in, bool signedSamples) {
    const int32_t lo = signedSamples ? -128 : 0, hi = signedSamples ? 127 : 255;
    // With signed samples, -200 becomes -128 and is stored as 0x80.
    for (int i = 0; i < 64; ++i) out[i] = uint8_t(KirvoClamp(in[i], lo, hi));
}

ClampBlockFunction GetClampBlock(uint32_t features) {
    return (features & (PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE)) ? ClampBlockSse : ClampBlockPlain;
}
