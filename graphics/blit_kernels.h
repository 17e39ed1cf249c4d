#pragma once
// The row kernels a blit preparation installs: specialised kernels that run a whole blit over the
// prepared views, and the fetchers, filters, stores and blend operators of the three-stage
// pipeline. Each kernel has a plain form; many have an "MMX" form (SSE2 intrinsics computing what
// that form computes), and the block copy an "SSE" form. BlitKernelsFor gives the table of one
// processor-feature word: each entry is the form that word selects, the plain form where the word
// selects none. Preparation picks from the table of EnabledProcessorType.
#include <array>
#include <cstdint>

#include "graphics/draw_context.h"

// A specialised kernel runs every row of the prepared blit itself.
using BlitKernel = ResultCode (*)(DrawContext* ctx);
// Builds ctx->colorTable from colours A and B and transparency T (0..256).
using ColorTableBuilder = void (*)(DrawContext* ctx, uint32_t colorA, uint32_t colorB, uint32_t transparency);

struct BlitKernels {
    // Fetchers: 32-bit, 24-bit, RGB555, palette (ctx->paletteTable), colour table (ctx->colorTable);
    // then the affine forms.
    BlitFetcher fetch32;
    BlitFetcher fetch24;
    BlitFetcher fetch555;
    BlitFetcher fetchPalette;
    BlitFetcher fetchColorTable;
    BlitFetcher fetch32Affine;
    BlitFetcher fetch24Affine;
    BlitFetcher fetch555Affine;
    BlitFetcher fetchPaletteAffine;
    BlitFetcher fetchColorTableAffine;

    // Filters. The add-colour, modulate and premultiply filters also apply ctx->transparency
    // (each form in its own way); the transparency filter fades towards black, its inverse towards white.
    BlitFilter addColor;
    BlitFilter modulate;
    BlitFilter premultiply;
    BlitFilter transparency;
    BlitFilter inverseTransparency;

    // Stores of 32- and 24-bit targets. The transparency and depth stores apply
    // ctx->storeTransparency (the plain forms through ctx->toneTable).
    BlitStore copy32;
    BlitStore alpha32;
    BlitStore transparency32;
    BlitStore depth32;
    BlitStore copy24;
    BlitStore alpha24;
    BlitStore transparency24;
    BlitStore depth24;

    // Blend operators (32-bit targets; depth-tested when a depth row is given).
    BlitStore opAdd;
    BlitStore opSubtract;
    BlitStore opMultiply;
    BlitStore opDivide;
    BlitStore opCrossfade;

    // Specialised kernels.
    BlitKernel byteCopy;
    BlitKernel keyedByteCopy;
    BlitKernel paletteCopy;
    BlitKernel keyedPaletteCopy;
    BlitKernel paletteBlend;
    BlitKernel keyedPaletteBlend;
    BlitKernel colorizeAdd;
    BlitKernel colorizeOver;
    BlitKernel colorizeComposite;
    BlitKernel convertingCopy;
    BlitKernel blockCopy;

    ColorTableBuilder makeColorTable;
};

// The table of a processor-feature word (PROCESSOR_TYPE_MMX, PROCESSOR_TYPE_SSE bits).
const BlitKernels& BlitKernelsFor(uint32_t processorType);
void FillBlitKernels(BlitKernels* table, uint32_t processorType);

// Constant tables of the kernels: RGB555 field expansion (i * 255 / 31) and the reciprocals of
// division (16384 / (255 - i), the last entry 16384).
inline constexpr std::array<uint8_t, 32> BlitExpand5 = [] {
    std::array<uint8_t, 32> t{};
    for (int i = 0; i < 32; ++i) t[i] = uint8_t(i * 255 / 31);
    return t;
}();
inline constexpr std::array<uint32_t, 256> BlitDivideReciprocal = [] {
    std::array<uint32_t, 256> t{};
    for (int i = 0; i < 255; ++i) t[i] = uint32_t(16384 / (255 - i));
    t[255] = 16384;
    return t;
}();

// The plain and SIMD form tables; FillBlitKernels picks from them.
const BlitKernels& PlainBlitKernels();
void FillSimdBlitKernels(BlitKernels* table, uint32_t processorType);
