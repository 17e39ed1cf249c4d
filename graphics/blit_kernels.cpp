// Plain forms of the blit row kernels, the constant tables, and the choice of forms by the
// processor-feature word.
#include "graphics/blit_kernels.h"

#include <cstring>

#include "graphics/blit_pixel.h"
#include "stdlib/processor.h"

using namespace blit_pixel;

namespace {

// ---- fetchers ----

void Fetch32(DrawContext* ctx, uint32_t* line, const uint8_t* source, int32_t count) {
    // Without the alpha flag the fourth byte may hold anything, so it is forced to 255; later
    // steps read it as alpha.
    const uint32_t opaque = (ctx->sourceView.format & IMAGE_FLAG_ALPHA) ? 0 : 0xFF000000;
    for (int32_t i = 0; i < count; ++i) line[i] = Load32(source + 4 * i) | opaque;
}

void Fetch24(DrawContext*, uint32_t* line, const uint8_t* source, int32_t count) {
    for (int32_t i = 0; i < count; ++i) line[i] = Load24(source + 3 * i) | 0xFF000000;
}

void Fetch555(DrawContext*, uint32_t* line, const uint8_t* source, int32_t count) {
    for (int32_t i = 0; i < count; ++i) line[i] = Expand555(Load16(source + 2 * i));
}

// Entries are taken as they are, alpha included, so whoever fills paletteTable decides the
// opacity. The source byte is not checked, so the table needs an entry for each value that occurs.
void FetchPalette(DrawContext* ctx, uint32_t* line, const uint8_t* source, int32_t count) {
    for (int32_t i = 0; i < count; ++i) line[i] = ctx->paletteTable[source[i]];
}

void FetchColorTable(DrawContext* ctx, uint32_t* line, const uint8_t* source, int32_t count) {
    for (int32_t i = 0; i < count; ++i) line[i] = ctx->colorTable[source[i]];
}

// Nearest-sample affine fetch: x = u >> 16, y = v >> 16; outside the source view the pixel is 0.
// The accumulators wrap as 32-bit values: the sums are exact modulo 2^32, and the coordinates
// that matter lie well inside the 32-bit range.
template <typename Read>
void FetchAffine(DrawContext* ctx, uint32_t* line, int32_t count, Read read) {
    // Read from the context and put back at the end, so the next call continues along the same
    // source line. A new row needs its own u and v set first.
    uint32_t u = uint32_t(ctx->u), v = uint32_t(ctx->v);
    const uint32_t du = uint32_t(ctx->i00), dv = uint32_t(ctx->i01);
    const uint32_t width = uint32_t(ctx->sourceView.width), height = uint32_t(ctx->sourceView.height);
    for (int32_t i = 0; i < count; ++i) {
        // The signed shift rounds down: 0x18000 gives 1, and -1 gives -1, which as unsigned is
        // 0xFFFFFFFF. One comparison with the size thus catches both sides.
        const uint32_t x = uint32_t(int32_t(u) >> 16), y = uint32_t(int32_t(v) >> 16);
        // The row pointer is looked up after y has passed the test. Pixels outside stay 0 even for
        // opaque sources, because the opaque bits are added inside read; blending stores skip such
        // pixels, copy stores write them.
        line[i] = (y < height && x < width) ? read(ctx->sourceRows[y], x) : 0;
        u += du;
        v += dv;
    }
    ctx->u = int32_t(u);
    ctx->v = int32_t(v);
}

// The affine forms ignore the source pointer; the position comes from the context.
void Fetch32Affine(DrawContext* ctx, uint32_t* line, const uint8_t*, int32_t count) {
    const uint32_t opaque = (ctx->sourceView.format & IMAGE_FLAG_ALPHA) ? 0 : 0xFF000000;
    FetchAffine(ctx, line, count, [opaque](const uint8_t* row, uint32_t x) { return Load32(row + 4 * x) | opaque; });
}

void Fetch24Affine(DrawContext* ctx, uint32_t* line, const uint8_t*, int32_t count) {
    FetchAffine(ctx, line, count, [](const uint8_t* row, uint32_t x) { return Load24(row + 3 * x) | 0xFF000000; });
}

void Fetch555Affine(DrawContext* ctx, uint32_t* line, const uint8_t*, int32_t count) {
    FetchAffine(ctx, line, count, [](const uint8_t* row, uint32_t x) { return Expand555(Load16(row + 2 * x)); });
}

void FetchPaletteAffine(DrawContext* ctx, uint32_t* line, const uint8_t*, int32_t count) {
    const uint32_t* table = ctx->paletteTable;
    FetchAffine(ctx, line, count, [table](const uint8_t* row, uint32_t x) { return table[row[x]]; });
}

void FetchColorTableAffine(DrawContext* ctx, uint32_t* line, const uint8_t*, int32_t count) {
    const uint32_t* table = ctx->colorTable;
    FetchAffine(ctx, line, count, [table](const uint8_t* row, uint32_t x) { return table[row[x]]; });
}

// ---- filters ----

// Every plain filter ends with the transparency step when T > 0.
void TransparencyFilter(DrawContext* ctx, uint32_t* line, int32_t count) {
    // Alpha fades along with the colour, which keeps the line premultiplied. The transparency may
    // not pass 256, or o wraps.
    const uint32_t o = 256 - ctx->transparency;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t p = line[i];
        line[i] = Pack(Fade(Byte(p, 0), o), Fade(Byte(p, 1), o), Fade(Byte(p, 2), o), Fade(Byte(p, 3), o));
    }
}

// Each byte is complemented, faded and complemented back, alpha as well. The transparency is
// applied here directly, so FinishFilter must not follow, or it would count twice.
void InverseTransparencyFilter(DrawContext* ctx, uint32_t* line, int32_t count) {
    const uint32_t o = 256 - ctx->transparency;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t p = line[i];
        line[i] = Pack(255 - Fade(255 - Byte(p, 0), o), 255 - Fade(255 - Byte(p, 1), o),
                       255 - Fade(255 - Byte(p, 2), o), 255 - Fade(255 - Byte(p, 3), o));
    }
}

void FinishFilter(DrawContext* ctx, uint32_t* line, int32_t count) {
    if (ctx->transparency > 0) TransparencyFilter(ctx, line, count);
}

void AddColorFilter(DrawContext* ctx, uint32_t* line, int32_t count) {
    const uint32_t f = ctx->filterColor;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t p = line[i], a = p >> 24;
        if (a == 0) continue;
        uint32_t c[3];
        // The added colour is scaled by the pixel's alpha to match its premultiplied bytes: a
        // filter byte of 100 at alpha 127 adds (100 * 128) >> 8 = 50. At 255 the product would be
        // the filter byte itself, so that branch is a shortcut.
        for (int b = 0; b < 3; ++b)
            c[b] = Sat(int32_t(Byte(p, b) + (a == 255 ? Byte(f, b) : (Byte(f, b) * (a + 1)) >> 8)));
        line[i] = Pack(c[0], c[1], c[2], a);
    }
    // Runs last so that the added colour fades too.
    FinishFilter(ctx, line, count);
}

void ModulateFilter(DrawContext* ctx, uint32_t* line, int32_t count) {
    const uint32_t f = ctx->filterColor;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t p = line[i];
        uint32_t c[4];
        // The + 1 makes a filter byte of 255 an identity; 127 with 128 gives (128 * 128) >> 8 =
        // 64. The filter's top byte scales alpha, so a filterColor with 0 there clears the alpha
        // of the whole line while colour can remain.
        for (int b = 0; b < 4; ++b) c[b] = ((Byte(p, b) + 1) * Byte(f, b)) >> 8;
        line[i] = Pack(c[0], c[1], c[2], c[3]);
    }
    FinishFilter(ctx, line, count);
}

void PremultiplyFilter(DrawContext* ctx, uint32_t* line, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        // Expects straight alpha: 200 at alpha 127 becomes (200 * 128) >> 8 = 100. A line that is
        // premultiplied already would be darkened again. Alpha 255 is left alone, as the formula
        // would leave it.
        const uint32_t p = line[i], a = p >> 24;
        if (a == 0) {
            line[i] = 0;
        } else if (a != 255) {
            line[i] = Pack((Byte(p, 0) * (a + 1)) >> 8, (Byte(p, 1) * (a + 1)) >> 8, (Byte(p, 2) * (a + 1)) >> 8, a);
        }
    }
    FinishFilter(ctx, line, count);
}

// ---- stores ----

void Copy32(DrawContext*, uint8_t* target, const uint32_t* line, uint32_t*, int32_t count) {
    // The fourth byte goes along, so the target's former alpha is replaced.
    std::memcpy(target, line, size_t(count) * 4);
}

void Copy24(DrawContext*, uint8_t* target, const uint32_t* line, uint32_t*, int32_t count) {
    for (int32_t i = 0; i < count; ++i) Store24(target + 3 * i, line[i]);
}

// Pixels of 24- and 32-bit targets: a 24-bit target gets the three colour bytes only.
template <int Bytes>
inline uint32_t LoadPixel(const uint8_t* p) {
    return Bytes == 4 ? Load32(p) : Load24(p);
}
template <int Bytes>
inline void StorePixel(uint8_t* p, uint32_t v) {
    if (Bytes == 4)
        Store32(p, v);
    else
        Store24(p, v);
}

template <int Bytes>
void AlphaStore(DrawContext*, uint8_t* target, const uint32_t* line, uint32_t*, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t s = line[i];
        // Skips a pixel that is 0 in all four bytes. One with alpha 0 but some colour still goes
        // through the blend, since premultiplied colour can add light without covering.
        if (s == 0) continue;
        StorePixel<Bytes>(target + Bytes * i, AlphaOver32(LoadPixel<Bytes>(target + Bytes * i), s));
    }
}

// The transparency store's blend of one pixel through the tone table.
inline uint32_t ToneOver(const uint8_t* tone, uint32_t d, uint32_t s) {
    // The table is applied to alpha as well as colour, so a table that scales evenly keeps the
    // pixel premultiplied.
    const uint32_t scaled = Pack(tone[Byte(s, 0)], tone[Byte(s, 1)], tone[Byte(s, 2)], tone[Byte(s, 3)]);
    return AlphaOver32(d, scaled);
}

template <int Bytes>
void TransparencyStore(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t*, int32_t count) {
    const uint8_t* tone = ctx->toneTable;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t s = line[i];
        if (s == 0) continue;
        StorePixel<Bytes>(target + Bytes * i, ToneOver(tone, LoadPixel<Bytes>(target + Bytes * i), s));
    }
}

// The transparency store on pixels that pass the depth test; opaque line pixels write Z.
template <int Bytes>
void DepthStore(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t* depth, int32_t count) {
    const uint8_t* tone = ctx->toneTable;
    const uint32_t z = ctx->depthValue;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t s = line[i];
        // Smaller values are nearer and a tie passes, so a later draw at the same depth is still
        // drawn.
        if (z > depth[i]) continue;
        if (s != 0) StorePixel<Bytes>(target + Bytes * i, ToneOver(tone, LoadPixel<Bytes>(target + Bytes * i), s));
        // Tested on the line pixel before the tone table, so an opaque source claims the depth
        // even when drawn faded. Pixels with less alpha leave the depth as it was, and later draws
        // behind them still pass.
        if ((s >> 24) == 255) depth[i] = z;
    }
}

// ---- blend operators ----

template <typename Op>
void Operator(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t* depth, int32_t count, Op op) {
    const uint32_t z = ctx->depthValue;
    for (int32_t i = 0; i < count; ++i) {
        // A null depth turns the test off. Pixels that pass do not write their depth here, unlike
        // in OpCrossfade.
        if (depth && z > depth[i]) continue;
        // The target is read in steps of four bytes, so these kernels need a 32-bit one. A line
        // pixel of 0 is not skipped; op decides what it does.
        const uint32_t d = Load32(target + 4 * i), s = line[i];
        Store32(target + 4 * i,
                Pack(op(Byte(d, 0), Byte(s, 0)), op(Byte(d, 1), Byte(s, 1)), op(Byte(d, 2), Byte(s, 2)), Byte(d, 3)));
    }
}

void OpAdd(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t* depth, int32_t count) {
    Operator(ctx, target, line, depth, count, [](uint32_t d, uint32_t s) { return OpAddByte(d, s); });
}

void OpSubtract(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t* depth, int32_t count) {
    Operator(ctx, target, line, depth, count, [](uint32_t d, uint32_t s) { return OpSubtractByte(d, s); });
}

void OpMultiply(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t* depth, int32_t count) {
    Operator(ctx, target, line, depth, count, [](uint32_t d, uint32_t s) { return OpMultiplyByte(d, s); });
}

void OpDivide(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t* depth, int32_t count) {
    Operator(ctx, target, line, depth, count, [](uint32_t d, uint32_t s) { return OpDivideByte(d, s); });
}

void OpCrossfade(DrawContext* ctx, uint8_t* target, const uint32_t* line, uint32_t* depth, int32_t count) {
    const uint32_t z = ctx->depthValue, t = ctx->transparency;
    for (int32_t i = 0; i < count; ++i) {
        if (depth) {
            if (z > depth[i]) continue;
            // Written for each pixel that passes, whatever its alpha.
            depth[i] = z;
        }
        Store32(target + 4 * i, Crossfade(Load32(target + 4 * i), line[i], t));
    }
}

// ---- specialised kernels ----

// Runs body(sourceRow, targetRow) over every row of the prepared views.
template <typename Body>
ResultCode EachRow(DrawContext* ctx, Body body) {
    // Height and width come from the destination view, so the source view has to be at least as
    // large.
    const ImageInfo& s = ctx->sourceView;
    const ImageInfo& d = ctx->destinationView;
    for (int32_t y = 0; y < d.height; ++y) body(ImageRow(s, y), ImageRow(d, y), d.width);
    return 0;
}

ResultCode ByteCopy(DrawContext* ctx) {
    // The width serves as the byte count, which holds for one byte per pixel.
    return EachRow(ctx, [](const uint8_t* s, uint8_t* d, int32_t w) { std::memcpy(d, s, size_t(w)); });
}

ResultCode KeyedByteCopy(DrawContext* ctx) {
    // Cut to a byte, so a key of 0x105 matches pixels of 5.
    const uint8_t key = uint8_t(ctx->sourceView.key);
    return EachRow(ctx, [key](const uint8_t* s, uint8_t* d, int32_t w) {
        for (int32_t i = 0; i < w; ++i)
            if (s[i] != key) d[i] = s[i];
    });
}

// Palette copies and blends write from ctx->paletteTable (the entries as stored, or scaled).
template <bool Keyed>
ResultCode PaletteCopyT(DrawContext* ctx) {
    const uint32_t* table = ctx->paletteTable;
    // Kept at full width, so a key above 255 matches no pixel here, unlike in KeyedByteCopy.
    const uint32_t key = ctx->sourceView.key;
    // The depth is tested once, outside the pixel loops; a depth other than 24 is written as 32.
    if (ctx->destinationView.bitsPerPixel == 24)
        return EachRow(ctx, [&](const uint8_t* s, uint8_t* d, int32_t w) {
            for (int32_t i = 0; i < w; ++i)
                if (!Keyed || s[i] != key) Store24(d + 3 * i, table[s[i]]);
        });
    return EachRow(ctx, [&](const uint8_t* s, uint8_t* d, int32_t w) {
        for (int32_t i = 0; i < w; ++i)
            if (!Keyed || s[i] != key) Store32(d + 4 * i, table[s[i]]);
    });
}

template <bool Keyed>
ResultCode PaletteBlendT(DrawContext* ctx) {
    const uint32_t* table = ctx->paletteTable;
    const uint32_t key = ctx->sourceView.key, t = ctx->transparency;
    const uint32_t pixelBytes = ctx->destinationView.bitsPerPixel / 8;
    return EachRow(ctx, [&](const uint8_t* s, uint8_t* d, int32_t w) {
        for (int32_t i = 0; i < w; ++i) {
            if (Keyed && s[i] == key) continue;
            uint8_t* p = d + pixelBytes * i;
            const uint32_t e = table[s[i]];
            // The sum is not clamped, so the entries must be scaled by (256 - t) / 256 beforehand,
            // or it can wrap. With t = 64 an entry of 200 arrives as 150, a target of 100 adds
            // (100 * 64) >> 8 = 25, and the result is 175. A fourth target byte stays.
            for (int b = 0; b < 3; ++b) p[b] = uint8_t(Byte(e, b) + ((p[b] * t) >> 8));
        }
    });
}

// Colourise kernels: value 0 leaves the target; the target's fourth byte stays.
template <typename Blend>
ResultCode ColorizeT(DrawContext* ctx, Blend blend) {
    const uint32_t* table = ctx->colorTable;
    const uint32_t pixelBytes = ctx->destinationView.bitsPerPixel / 8;
    return EachRow(ctx, [&](const uint8_t* s, uint8_t* d, int32_t w) {
        for (int32_t i = 0; i < w; ++i) {
            // MakeColorTable gives index 0 a level of 0, so its entry has neither colour nor alpha
            // to add.
            if (s[i] == 0) continue;
            blend(d + pixelBytes * i, table[s[i]]);
        }
    });
}

ResultCode ColorizeAdd(DrawContext* ctx) {
    return ColorizeT(ctx, [](uint8_t* p, uint32_t c) {
        // The entry's alpha is not used: the target keeps its full value and the sum is clamped.
        for (int b = 0; b < 3; ++b) p[b] = uint8_t(Sat(int32_t(p[b] + Byte(c, b))));
    });
}

ResultCode ColorizeOver(DrawContext* ctx) {
    return ColorizeT(ctx, [](uint8_t* p, uint32_t c) {
        const uint32_t k = 255 - (c >> 24);
        for (int b = 0; b < 3; ++b) {
            const uint32_t t = p[b] * k + 127;
            // Byte 0 is truncated while bytes 1 and 2 are rounded by bit 7. For a target of 200
            // and k = 127, t is 25527: byte 0 keeps 99, the others 100, before the entry is added.
            const uint32_t round = b == 0 ? 0 : (t >> 7) & 1;
            p[b] = uint8_t(Sat(int32_t((t >> 8) + round + Byte(c, b))));
        }
    });
}

ResultCode ColorizeComposite(DrawContext* ctx) {
    return ColorizeT(ctx, [](uint8_t* p, uint32_t c) {
        // Counting from 256 makes an entry alpha of 0 a factor of 256, which keeps the target
        // byte.
        const uint32_t k = 256 - (c >> 24);
        for (int b = 0; b < 3; ++b) {
            const uint32_t t = p[b] * k;
            p[b] = uint8_t(Sat(int32_t((t >> 8) + ((t >> 7) & 1) + Byte(c, b))));
        }
        // The transparencies multiply: target alpha 0 under entry alpha 128 gives 255 - ((255 *
        // 128) >> 8) = 128, and an opaque target stays opaque. This kernel needs a 32-bit target,
        // since at 24 bits p[3] would be the next pixel's first byte.
        p[3] = uint8_t(255 - (((255 - p[3]) * k) >> 8));
    });
}

// 24/32 -> 24/32 copy; equal depths of equal format (or of other depths) copy bytes.
ResultCode ConvertingCopy(DrawContext* ctx) {
    const ImageInfo& s = ctx->sourceView;
    const ImageInfo& d = ctx->destinationView;
    const uint32_t sb = s.bitsPerPixel, db = d.bitsPerPixel;
    const bool wide = (sb == 24 || sb == 32) && (db == 24 || db == 32);
    // Equal depth alone is not enough at 32 bits: when the formats differ, the fourth byte may
    // have to be forced to 255, which the pixel loop does.
    if (sb == db && (s.format == d.format || !wide)) {
        // Rounded up to whole bytes for packed pixels: 5 pixels of 4 bits take 3 bytes.
        const size_t bytes = (size_t(d.width) * db + 7) / 8;
        return EachRow(ctx, [bytes](const uint8_t* sr, uint8_t* dr, int32_t) { std::memcpy(dr, sr, bytes); });
    }
    // From here on both depths have to be 24 or 32, as a value other than 32 is handled as 24.
    const uint32_t opaque = (sb == 32 && (s.format & IMAGE_FLAG_ALPHA)) ? 0 : 0xFF000000;
    return EachRow(ctx, [&](const uint8_t* sr, uint8_t* dr, int32_t w) {
        for (int32_t i = 0; i < w; ++i) {
            const uint32_t p = (sb == 32 ? Load32(sr + 4 * i) : Load24(sr + 3 * i)) | opaque;
            if (db == 32)
                Store32(dr + 4 * i, p);
            else
                Store24(dr + 3 * i, p);
        }
    });
}

void MakeColorTable(DrawContext* ctx, uint32_t colorA, uint32_t colorB, uint32_t transparency) {
    const int32_t o = 256 - int32_t(transparency);
    for (int32_t i = 0; i < 256; ++i) {
        // The entry's alpha in 8.8 fixed point. It grows with i and shrinks with the transparency,
        // reaching at most 255 * 256.
        const uint32_t level = uint32_t(i * o);
        uint32_t c[3];
        for (int b = 0; b < 3; ++b) {
            const int32_t a = int32_t(Byte(colorA, b)), bb = int32_t(Byte(colorB, b));
            // Moves from colorA at 0 towards colorB. The difference may be negative but the sum is
            // not, as it equals a * (256 - i) + i * bb, so the cast loses nothing.
            const uint32_t lerp = uint32_t((a * 256 + i * (bb - a)) >> 8);
            // Premultiplies by level and rounds with bit 15. At transparency 128, i = 128 and
            // colour bytes 0 and 200, level is 16384 and lerp 100, which gives a byte of 25 beside
            // an alpha of 64.
            const uint32_t t = lerp * level;
            c[b] = (t >> 16) + ((t >> 15) & 1);
        }
        ctx->colorTable[i] = Pack(c[0], c[1], c[2], level >> 8);
    }
}

BlitKernels MakePlain() {
    // Value-initialised, so a slot without an assignment below gets no plain form.
    BlitKernels k{};
    k.fetch32 = Fetch32;
    k.fetch24 = Fetch24;
    k.fetch555 = Fetch555;
    k.fetchPalette = FetchPalette;
    k.fetchColorTable = FetchColorTable;
    k.fetch32Affine = Fetch32Affine;
    k.fetch24Affine = Fetch24Affine;
    k.fetch555Affine = Fetch555Affine;
    k.fetchPaletteAffine = FetchPaletteAffine;
    k.fetchColorTableAffine = FetchColorTableAffine;
    k.addColor = AddColorFilter;
    k.modulate = ModulateFilter;
    k.premultiply = PremultiplyFilter;
    k.transparency = TransparencyFilter;
    k.inverseTransparency = InverseTransparencyFilter;
    k.copy32 = Copy32;
    k.alpha32 = AlphaStore<4>;
    k.transparency32 = TransparencyStore<4>;
    k.depth32 = DepthStore<4>;
    k.copy24 = Copy24;
    k.alpha24 = AlphaStore<3>;
    k.transparency24 = TransparencyStore<3>;
    k.depth24 = DepthStore<3>;
    k.opAdd = OpAdd;
    k.opSubtract = OpSubtract;
    k.opMultiply = OpMultiply;
    k.opDivide = OpDivide;
    k.opCrossfade = OpCrossfade;
    k.byteCopy = ByteCopy;
    k.keyedByteCopy = KeyedByteCopy;
    k.paletteCopy = PaletteCopyT<false>;
    k.keyedPaletteCopy = PaletteCopyT<true>;
    k.paletteBlend = PaletteBlendT<false>;
    k.keyedPaletteBlend = PaletteBlendT<true>;
    k.colorizeAdd = ColorizeAdd;
    k.colorizeOver = ColorizeOver;
    k.colorizeComposite = ColorizeComposite;
    k.convertingCopy = ConvertingCopy;
    k.blockCopy = ConvertingCopy;  // the block copy has only its SSE form
    k.makeColorTable = MakeColorTable;
    return k;
}

}  // namespace

// Built on the first call, once even with several threads, and kept for the life of the program,
// so the reference may be held.
const BlitKernels& PlainBlitKernels() {
    static const BlitKernels plain = MakePlain();
    return plain;
}

void FillBlitKernels(BlitKernels* table, uint32_t processorType) {
    *table = PlainBlitKernels();
    // Has to follow the copy, which would overwrite the forms put in here.
    FillSimdBlitKernels(table, processorType);
}

const BlitKernels& BlitKernelsFor(uint32_t processorType) {
    // One table for each combination of the two feature bits, built together on the first call, so
    // another feature word selects a finished table.
    static const struct Tables {
        BlitKernels forms[4];
        Tables() {
            for (uint32_t i = 0; i < 4; ++i)
                FillBlitKernels(&forms[i], (i & 1 ? PROCESSOR_TYPE_MMX : 0) | (i & 2 ? PROCESSOR_TYPE_SSE : 0));
        }
    } tables;
    // Bit 0 stands for MMX and bit 1 for SSE, and the constructor above must use the same layout.
    // SSE without MMX gets its own table, 2; other feature bits do not affect the choice.
    const uint32_t index = (processorType & PROCESSOR_TYPE_MMX ? 1 : 0) | (processorType & PROCESSOR_TYPE_SSE ? 2 : 0);
    return tables.forms[index];
}
