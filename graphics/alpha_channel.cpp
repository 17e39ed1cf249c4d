/*
 * Builds premultiplied pixels from a colour image and a mask, row by row, and takes them apart
 * again. MergeAlphaChannel checks the images, settles the flags and hands each row as a MergeRow
 * to one of four kernels; a missing colour or mask leads to PremultiplyInPlace instead. The global
 * EnabledProcessorType chooses the arithmetic as well as the speed, so the same input can give
 * slightly different bytes under another setting. Kernels that stream their stores rely on a fence
 * issued by their caller after the last row. SplitAlphaChannel and ComposePixelOver use none of
 * the kernels.
 */
#include "graphics/alpha_channel.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

#include "graphics/image_convert_forms.h"
#include "stdlib/processor.h"

using namespace image_convert_forms;

namespace {

// The alpha of a mask value scaled (4.4 fixed point, rounded half up) and offset.
inline uint32_t ScaledAlpha(uint32_t mask, int32_t offset, int32_t scale) {
    // Mask 5 at scale 8 (0.5) gives 40: 40 >> 4 is 2 and bit 3 is set, so the result is 3. At
    // scale 16 bit 3 is never set and the mask comes through unchanged.
    int64_t t = int64_t(mask) * scale;
    t = (t >> 4) + ((t >> 3) & 1) + offset;
    return uint32_t(std::clamp<int64_t>(t, 0, 255));
}
// The same without rounding, as the four-pixel form takes it.
inline uint32_t ScaledAlphaTruncated(uint32_t mask, int32_t offset, int32_t scale) {
    // Mask 5 at scale 8 gives 2 here; at scale 16 both forms agree.
    int64_t t = ((int64_t(mask) * scale) >> 4) + offset;
    return uint32_t(std::clamp<int64_t>(t, 0, 255));
}

// Colour bytes 0-2 of v times a / 256, rounded.
inline uint32_t MultiplyRounded(uint32_t v, uint32_t a) {
    // An alpha of 255 does not keep the colour: (255 * 255 + 128) >> 8 is 254. The callers
    // therefore handle 0 and 255 themselves.
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) out |= ((Byte(v, k) * a + 128) >> 8) << (8 * k);
    return out;
}
// Colour bytes 0-2 of v times a * 257 / 65536, rounded: the exact a / 255.
inline uint32_t MultiplyExact(uint32_t v, uint32_t a) {
    // a * 257 stretches 0-255 to 0-65535, so 255 returns the byte unchanged, and the largest
    // product still fits 32 bits.
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) out |= ((Byte(v, k) * a * 257 + 32768) >> 16) << (8 * k);
    return out;
}
// Colour bytes 0-2 of v times (a + 1) / 256, as the MMX forms take it.
inline uint32_t MultiplyShifted(uint32_t v, uint32_t a) {
    // Adding 1 makes 255 a factor of 256, which keeps the byte, and 0 a factor of 1, which the
    // shift clears, so neither end needs a branch.
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) out |= ((Byte(v, k) * (a + 1)) >> 8) << (8 * k);
    return out;
}

// One row of work: d is written, c and m are read. Per pixel d steps by four bytes, c by
// colourBytes (3 or 4) and m by one. The pointers are borrowed from the images.
struct MergeRow {
    uint8_t* d;
    const uint8_t* c;
    const uint8_t* m;
    size_t colourBytes;
    size_t count;
};

// Colour that carries alpha of its own: both alphas multiply.
uint32_t MergeWithAlpha(uint32_t colour, bool wide, uint32_t a) {
    if (a == 0) return 0;
    // A full mask has to leave the colour as it is, which MultiplyRounded would not do.
    if (a == 255) return wide ? colour : colour | 0xFF000000u;
    uint32_t alpha = a;
    // The colour bytes are scaled by the mask alone, being taken as premultiplied by their own
    // alpha already. The alphas multiply with an approximate division by 255: 128 and 128 give p =
    // 16384 and an alpha of 64.
    if (wide) {
        uint32_t p = (colour >> 24) * a;
        alpha = (p + (p >> 8) + 128) >> 8;
    }
    return MultiplyRounded(colour, a) | alpha << 24;
}

// The scaled mask becomes the alpha; whatever the fourth byte of a 32-bit colour holds is dropped.
uint32_t MergeScaled(uint32_t colour, uint32_t a) {
    if (a == 0) return 0;
    if (a == 255) return colour | 0xFF000000u;
    return MultiplyRounded(colour, a) | a << 24;
}

// A from above 0 lets the four-pixel kernel hand over its tail.
void MergeRowWithAlphaPlain(const MergeRow& r, size_t from, int32_t offset, int32_t scale) {
    for (size_t x = from; x < r.count; ++x)
        Store32(r.d + x * 4, MergeWithAlpha(LoadPixel(r.c + x * r.colourBytes, r.colourBytes), r.colourBytes == 4,
                                            ScaledAlpha(r.m[x], offset, scale)));
}

void MergeRowScaledPlain(const MergeRow& r, size_t from, int32_t offset, int32_t scale) {
    for (size_t x = from; x < r.count; ++x)
        Store32(r.d + x * 4,
                MergeScaled(LoadPixel(r.c + x * r.colourBytes, r.colourBytes), ScaledAlpha(r.m[x], offset, scale)));
}

// Four 32-bit pixels times four alphas, each byte (c * a + 255) >> 8 (the alpha byte too).
inline __m128i MultiplyFour(__m128i px, const uint32_t a[4]) {
    // Adding 255 makes an alpha of 255 an identity, as 255c + 255 is 256c + (255 - c). Groups that
    // mix 0, 255 and other alphas thus need no special case, and the largest sum, 65280, fits an
    // unsigned 16-bit lane.
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(255);
    __m128i alo = _mm_setr_epi16(short(a[0]), short(a[0]), short(a[0]), short(a[0]), short(a[1]), short(a[1]),
                                 short(a[1]), short(a[1]));
    __m128i ahi = _mm_setr_epi16(short(a[2]), short(a[2]), short(a[2]), short(a[2]), short(a[3]), short(a[3]),
                                 short(a[3]), short(a[3]));
    __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(px, zero), alo), round), 8);
    __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(px, zero), ahi), round), 8);
    return _mm_packus_epi16(lo, hi);
}

// A streaming store faults on an address that is not 16-byte aligned, hence the test. Groups
// advance by 16 bytes, so a row is streamed in all its groups or in none.
inline void StoreFour(uint8_t* d, __m128i v, bool streamed) {
    if (streamed && (reinterpret_cast<uintptr_t>(d) & 15) == 0)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
}

// Kernels 1 and 2 for 32-bit colour, four pixels at a time; the last one to three pixels go
// through the plain kernel.
void MergeRowFour(const MergeRow& r, bool withAlpha, int32_t offset, int32_t scale) {
    const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u)), colourBytes = _mm_set1_epi32(0x00FFFFFF);
    size_t x = 0;
    for (; x + 4 <= r.count; x += 4) {
        _mm_prefetch(reinterpret_cast<const char*>(r.c + x * 4 + 256), _MM_HINT_NTA);
        uint32_t a[4];
        for (int k = 0; k < 4; ++k) a[k] = ScaledAlphaTruncated(r.m[x + k], offset, scale);
        __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.c + x * 4)), out;
        // The scaled alphas lie in 0-255, so the OR is 0 just when all four are 0, and the AND is
        // 255 just when all four are 255.
        if ((a[0] | a[1] | a[2] | a[3]) == 0) {
            out = _mm_setzero_si128();
        } else if ((a[0] & a[1] & a[2] & a[3]) == 255) {
            out = withAlpha ? px : _mm_or_si128(px, opaque);
        } else {
            // The fourth byte is multiplied too, which gives the product of both alphas. Without
            // alpha in the colour that byte means nothing and the scaled mask replaces it.
            out = MultiplyFour(px, a);
            if (!withAlpha) {
                __m128i alphas =
                    _mm_slli_epi32(_mm_setr_epi32(int32_t(a[0]), int32_t(a[1]), int32_t(a[2]), int32_t(a[3])), 24);
                out = _mm_or_si128(_mm_and_si128(out, colourBytes), alphas);
            }
        }
        StoreFour(r.d + x * 4, out, !withAlpha);
    }
    // The tail rounds through ScaledAlpha and MultiplyRounded, so it can differ slightly from what
    // a group would give.
    if (withAlpha)
        MergeRowWithAlphaPlain(r, x, offset, scale);
    else
        MergeRowScaledPlain(r, x, offset, scale);
}

// Kernel 3: the colour multiplied by the mask. The MMX form's (c * (a + 1)) >> 8 needs no
// special cases, so 32-bit colours go four at a time.
void MergeRowPremultiply(const MergeRow& r, bool mmx) {
    size_t x = 0;
    // The flag also changes results: 10 at alpha 250 becomes 9 with the shift and 10 with the
    // exact form. The tail and 24-bit colours use MultiplyShifted, so they agree with the groups.
    if (mmx && r.colourBytes == 4) {
        const __m128i zero = _mm_setzero_si128(), colourBytes = _mm_set1_epi32(0x00FFFFFF);
        for (; x + 4 <= r.count; x += 4) {
            uint32_t m[4] = {r.m[x], r.m[x + 1], r.m[x + 2], r.m[x + 3]};
            __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.c + x * 4));
            // The factor reaches 256, and 255 * 256 still fits an unsigned 16-bit lane.
            __m128i alo = _mm_setr_epi16(short(m[0] + 1), short(m[0] + 1), short(m[0] + 1), short(m[0] + 1),
                                         short(m[1] + 1), short(m[1] + 1), short(m[1] + 1), short(m[1] + 1));
            __m128i ahi = _mm_setr_epi16(short(m[2] + 1), short(m[2] + 1), short(m[2] + 1), short(m[2] + 1),
                                         short(m[3] + 1), short(m[3] + 1), short(m[3] + 1), short(m[3] + 1));
            __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(px, zero), alo), 8);
            __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(px, zero), ahi), 8);
            __m128i alphas =
                _mm_slli_epi32(_mm_setr_epi32(int32_t(m[0]), int32_t(m[1]), int32_t(m[2]), int32_t(m[3])), 24);
            __m128i out = _mm_or_si128(_mm_and_si128(_mm_packus_epi16(lo, hi), colourBytes), alphas);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(r.d + x * 4), out);
        }
    }
    for (; x < r.count; ++x) {
        uint32_t colour = LoadPixel(r.c + x * r.colourBytes, r.colourBytes), a = r.m[x], out;
        if (mmx)
            out = MultiplyShifted(colour, a) | a << 24;
        else
            out = a == 0 ? 0 : a == 255 ? colour | 0xFF000000u : MultiplyExact(colour, a) | a << 24;
        Store32(r.d + x * 4, out);
    }
}

// Kernel 4: premultiplied colour as it stands, the mask as alpha.
void MergeRowCopy(const MergeRow& r) {
    // A caller whose colour is not yet premultiplied has to pass ALPHA_MERGE_PREMULTIPLY to avoid
    // this kernel.
    for (size_t x = 0; x < r.count; ++x)
        Store32(r.d + x * 4, (LoadPixel(r.c + x * r.colourBytes, r.colourBytes) & 0xFFFFFF) | uint32_t(r.m[x]) << 24);
}

// In-place premultiplication of a row of 32-bit pixels, keeping their alpha.
void PremultiplyRowPlain(uint8_t* d, size_t n) {
    for (size_t x = 0; x < n; ++x) {
        uint32_t v;
        std::memcpy(&v, d + x * 4, 4);
        Store32(d + x * 4, MultiplyExact(v, v >> 24) | (v & 0xFF000000u));
    }
}

void PremultiplyRowMmx(uint8_t* d, size_t n) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1),
                  alphaBytes = _mm_set1_epi32(int32_t(0xFF000000u));
    size_t x = 0;
    for (; x + 4 <= n; x += 4) {
        _mm_prefetch(reinterpret_cast<const char*>(d + x * 4 + 256), _MM_HINT_NTA);
        __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x * 4));
        __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
        // The shuffles copy lane 3, the alpha, over the four lanes of each half, so each pixel
        // meets its own alpha + 1.
        __m128i alo = _mm_add_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, 0xFF), 0xFF), one);
        __m128i ahi = _mm_add_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, 0xFF), 0xFF), one);
        lo = _mm_srli_epi16(_mm_mullo_epi16(lo, alo), 8);
        hi = _mm_srli_epi16(_mm_mullo_epi16(hi, ahi), 8);
        __m128i out = _mm_packus_epi16(lo, hi);
        // The multiplication changed the alpha as well (128 became 64), so the original is put
        // back from px.
        out = _mm_or_si128(_mm_andnot_si128(alphaBytes, out), _mm_and_si128(px, alphaBytes));
        StoreFour(d + x * 4, out, true);
    }
    for (; x < n; ++x) {
        uint32_t v;
        std::memcpy(&v, d + x * 4, 4);
        Store32(d + x * 4, MultiplyShifted(v, v >> 24) | (v & 0xFF000000u));
    }
}

bool SameSize(const ImageInfo& a, const ImageInfo& b) { return a.width == b.width && a.height == b.height; }

// The format stays the same afterwards, so nothing marks the image as done and a second call
// multiplies again.
ResultCode PremultiplyInPlace(ImageInfo& dst) {
    if (dst.bitsPerPixel != 32 || dst.format != (IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA)) return 1;
    bool mmx = (EnabledProcessorType & PROCESSOR_TYPE_MMX) != 0;
    for (int32_t y = 0; y < dst.height; ++y) {
        if (mmx)
            PremultiplyRowMmx(ImageRow(dst, y), size_t(dst.width));
        else
            PremultiplyRowPlain(ImageRow(dst, y), size_t(dst.width));
    }
    // Streamed stores are weakly ordered; the fence puts them ahead of later stores.
    if (mmx) _mm_sfence();
    return 0;
}

}  // namespace

ResultCode MergeAlphaChannel(ImageInfo* dst, const ImageInfo* colour, const ImageInfo* mask, uint32_t flags,
                             int32_t offset, int32_t scale) {
    if (!dst || !UsableImage(*dst)) return 1;
    if (!colour || !mask) return PremultiplyInPlace(*dst);
    if (!UsableImage(*colour) || !UsableImage(*mask)) return 1;
    if (dst->bitsPerPixel != 32 || mask->bitsPerPixel != 8 ||
        (colour->bitsPerPixel != 24 && colour->bitsPerPixel != 32) || !SameSize(*dst, *colour) ||
        !SameSize(*dst, *mask))
        return 1;
    // These defaults make ScaledAlpha an identity, which the kernel for colour with alpha needs
    // when neither flag is given.
    if (!(flags & ALPHA_MERGE_OFFSET)) offset = 0;
    if (!(flags & ALPHA_MERGE_SCALE)) scale = 16;
    // Read before the destination's format changes: the colour image may be the destination.
    bool colourAlpha = (colour->format & IMAGE_FLAG_ALPHA) != 0;
    size_t colourBytes = colour->bitsPerPixel / 8;
    // Set after the last check, so a refused call leaves the format alone.
    dst->format = IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA;
    bool sse = (EnabledProcessorType & PROCESSOR_TYPE_SSE) && colourBytes == 4;
    bool mmx = (EnabledProcessorType & PROCESSOR_TYPE_MMX) != 0;
    for (int32_t y = 0; y < dst->height; ++y) {
        MergeRow r{ImageRow(*dst, y), ImageRow(*colour, y), ImageRow(*mask, y), colourBytes, size_t(dst->width)};
        // The first match wins. Colour with alpha takes kernel 1 whatever the flags, and an offset
        // or scale flag multiplies the colour even without ALPHA_MERGE_PREMULTIPLY.
        if (colourAlpha) {
            if (sse)
                MergeRowFour(r, true, offset, scale);
            else
                MergeRowWithAlphaPlain(r, 0, offset, scale);
        } else if (flags & (ALPHA_MERGE_OFFSET | ALPHA_MERGE_SCALE)) {
            if (sse)
                MergeRowFour(r, false, offset, scale);
            else
                MergeRowScaledPlain(r, 0, offset, scale);
        } else if (flags & ALPHA_MERGE_PREMULTIPLY) {
            MergeRowPremultiply(r, mmx);
        } else {
            MergeRowCopy(r);
        }
    }
    if (sse) _mm_sfence();
    return 0;
}

ResultCode SplitAlphaChannel(ImageInfo* colour, ImageInfo* alpha, const ImageInfo* src, uint32_t flags) {
    if (!src || !UsableImage(*src) || src->bitsPerPixel != 32) return 1;
    if (colour && (!UsableImage(*colour) || !SameSize(*colour, *src) ||
                   (colour->bitsPerPixel != 24 && colour->bitsPerPixel != 32)))
        return 1;
    if (alpha && (!UsableImage(*alpha) || !SameSize(*alpha, *src) || alpha->bitsPerPixel != 8)) return 1;
    bool undo = (flags & ALPHA_SPLIT_UNPREMULTIPLY) != 0;
    size_t colourBytes = colour ? colour->bitsPerPixel / 8 : 0;
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = ImageRow(*src, y);
        uint8_t* a = alpha ? ImageRow(*alpha, y) : nullptr;
        uint8_t* c = colour ? ImageRow(*colour, y) : nullptr;
        for (size_t x = 0; x < size_t(src->width); ++x, s += 4) {
            uint32_t al = s[3];
            if (a) a[x] = uint8_t(al);
            if (!c) continue;
            for (int k = 0; k < 3; ++k) {
                // 100 at alpha 128 becomes 25500 / 128 = 199, truncated. A byte above its alpha
                // would pass 255 (200 at 100 gives 510) and is clamped. Alpha 0 cannot divide, so
                // its colour is copied as stored.
                uint32_t v = s[k];
                if (undo && al != 0) v = std::min<uint32_t>(255, v * 255 / al);
                c[x * colourBytes + k] = uint8_t(v);
            }
        }
    }
    return 0;
}

uint32_t ComposePixelOver(uint32_t lower, uint32_t upper) {
    // The share of lower that shows through. Transparencies multiply: two alphas of 128 leave
    // about 127 * 127 / 255 = 63, so the result's alpha is 192.
    uint32_t k = 255 - (upper >> 24);
    if (EnabledProcessorType & PROCESSOR_TYPE_MMX) {
        // (x * k * 257) >> 16 as the high half of (x * k) * 257; the alpha lane carries 255 - alpha.
        const __m128i zero = _mm_setzero_si128();
        // Flipping the top byte turns lower's alpha into 255 - alpha, so one multiplication serves
        // all four lanes.
        __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(lower ^ 0xFF000000u)), zero);
        __m128i t = _mm_mulhi_epu16(_mm_mullo_epi16(x, _mm_set1_epi16(short(k))), _mm_set1_epi16(257));
        __m128i tb = _mm_packus_epi16(t, zero);
        // The saturating add holds a colour byte at 255 where the sum would pass it. The alpha is
        // taken from tb and flipped back.
        __m128i colourPart = _mm_adds_epu8(_mm_cvtsi32_si128(int32_t(upper & 0x00FFFFFF)), tb);
        uint32_t c = uint32_t(_mm_cvtsi128_si32(colourPart)) & 0x00FFFFFF;
        uint32_t a = 255 - (uint32_t(_mm_cvtsi128_si32(tb)) >> 24);
        return c | a << 24;
    }
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i)
        out |= std::min<uint32_t>(255, Byte(upper, i) + ((Byte(lower, i) * k + 128) >> 8)) << (8 * i);
    return out | (255 - (((255 - (lower >> 24)) * k + 128) >> 8)) << 24;
}
