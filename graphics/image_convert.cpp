/*
 * Converts the pixels of one image into the format and depth of another of the same size, and
 * enlarges images twofold. ConvertImageFormat checks both descriptors, then sends the pair down
 * one of three routes: the gray row kernels, a routine picked by the two depths, or a colour-space
 * kernel fed through a small line buffer. The routines in the unnamed namespace check sizes and
 * pixel pointers no further, so they rely on UsableImage having passed first. EnabledProcessorType
 * chooses between vector and plain kernels, and for YCbCr the two may round differently.
 */
#include "graphics/image_convert.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "graphics/image_buffer.h"
#include "graphics/image_convert_forms.h"
#include "stdlib/processor.h"

using namespace image_convert_forms;

namespace {

// Start of the generator that picks between the two nearest palette entries.
constexpr uint32_t PALETTE_DITHER_SEED = 0x2545F491;

inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
// x / 2^k to the nearest integer, halves up: the arithmetic shift plus the last bit shifted out.
inline int32_t RoundShift(int32_t x, int k) { return (x >> k) + ((x >> (k - 1)) & 1); }
// The three low components must already lie in 0 to 255, since nothing is masked here and a larger
// one would spill into its neighbour. The top byte is taken from keep, which lets callers pass the
// source pixel to carry its fourth byte through a conversion.
inline uint32_t Pack(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t keep) {
    return b0 | b1 << 8 | b2 << 16 | (keep & 0xFF000000u);
}

bool IsColour24Or32(uint32_t bits) { return bits == 24 || bits == 32; }

// RGB555 with the top three bits of each component repeated below it.
inline uint32_t Expand555(uint32_t v) {
    // The masks drop bit 15 and move each 5-bit component to the top of its own byte.
    uint32_t c = ((v << 9) & 0xF80000) | ((v << 6) & 0xF800) | ((v << 3) & 0xF8);
    // Repeating the top bits makes the range reach both ends: 31 becomes 0xF8 + 7 = 0xFF, 16
    // becomes 0x80 + 4 = 0x84 and 0 stays 0. The mask removes bits shifted in from the component
    // above.
    return c + ((c >> 5) & 0x070707);
}

// Colour to gray, 8-bit destination.
void ConvertGrayFromColour(const ImageInfo& dst, const ImageInfo& src) {
    size_t step = PixelBytes(src);
    // The vector kernel loads four pixels as 16 bytes, so it fits 4-byte pixels only; 24-bit rows
    // take the plain one with their own step.
    bool sse = (EnabledProcessorType & PROCESSOR_TYPE_SSE) && step == 4;
    for (int32_t y = 0; y < src.height; ++y) {
        if (sse)
            GrayFromColour32RowSse(ImageRow(dst, y), ImageRow(src, y), size_t(src.width));
        else
            GrayFromColourRowPlain(ImageRow(dst, y), ImageRow(src, y), size_t(src.width), step);
    }
}

// RGB to or from a colour space, through a line of 32-bit pixels so that one row kernel serves
// 24- and 32-bit sides alike.
void ConvertColourSpace(const ImageInfo& dst, const ImageInfo& src, PixelRowKernel kernel) {
    // Rows are cut into pieces that fit the buffer on the stack: a width of 600 runs as 256, 256
    // and 88 pixels.
    constexpr size_t kChunk = 256;
    uint32_t line[kChunk];
    size_t sb = PixelBytes(src), db = PixelBytes(dst);
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = ImageRow(src, y);
        uint8_t* d = ImageRow(dst, y);
        for (size_t x = 0; x < size_t(src.width); x += kChunk) {
            size_t n = std::min(kChunk, size_t(src.width) - x);
            for (size_t i = 0; i < n; ++i) line[i] = LoadPixel(s + (x + i) * sb, sb);
            // Source and destination are the same buffer, so a kernel must read a pixel, or a
            // whole group of four, before it writes there.
            kernel(line, line, n);
            for (size_t i = 0; i < n; ++i) StorePixel(d + (x + i) * db, db, line[i]);
        }
    }
}

// Makes a row kernel from a single-pixel function. The function is a template argument, so each
// instance has the plain signature that PixelRowKernel expects.
template <uint32_t (*Form)(uint32_t)>
void PerPixelRow(uint32_t* d, const uint32_t* s, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] = Form(s[i]);
}

// Palette indices of 8 bits to 24 or 32 bits.
void ExpandPalette8(const ImageInfo& dst, const ImageInfo& src) {
    bool alpha = dst.bitsPerPixel == 32 && (dst.format & IMAGE_FLAG_ALPHA);
    // Without the key flag no index matches: 256 is out of reach of a byte.
    uint32_t key = (alpha && (src.format & IMAGE_FLAG_KEY)) ? src.key : 256;
    // Covering all 256 byte values, including those past the palette's end, leaves the pixel loops
    // without a bounds check.
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t entry = i < src.paletteCount ? src.palette[i] : 0;
        // The key index becomes 0, transparent black, while every other index becomes opaque when
        // the destination has alpha. An index beyond the palette then gives opaque black,
        // 0xFF000000.
        table[i] = i == key ? 0 : alpha ? entry | 0xFF000000u : entry;
    }
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = ImageRow(src, y);
        uint8_t* d = ImageRow(dst, y);
        if (dst.bitsPerPixel == 24)
            for (int32_t x = 0; x < src.width; ++x) Store24(d + size_t(x) * 3, table[s[x]]);
        else
            for (int32_t x = 0; x < src.width; ++x) Store32(d + size_t(x) * 4, table[s[x]]);
    }
}

// RGB555 to 24 or 32 bits (fourth byte 0).
void Expand16(const ImageInfo& dst, const ImageInfo& src) {
    size_t db = PixelBytes(dst);
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = ImageRow(src, y);
        uint8_t* d = ImageRow(dst, y);
        for (int32_t x = 0; x < src.width; ++x)
            StorePixel(d + size_t(x) * db, db, Expand555(s[size_t(x) * 2] | uint32_t(s[size_t(x) * 2 + 1]) << 8));
    }
}

// 24 or 32 bits to RGB555 with a random dither: the fraction bits of the components ride in a
// word that the generator is compared against.
void Reduce555(const ImageInfo& dst, const ImageInfo& src) {
    size_t sb = PixelBytes(src);
    // The start value is fixed and the generator runs on across rows, so the same image gives the
    // same dither each time.
    uint32_t x = 0x87654321u;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = ImageRow(src, y);
        uint8_t* d = ImageRow(dst, y);
        for (int32_t i = 0; i < src.width; ++i, s += sb) {
            uint32_t w = uint32_t(sb), out = 0;
            for (int c = 0; c < 3; ++c) {
                x = 9 * x - 0x7BC54AC7u;
                // The low three bits that the reduction drops become the top bits of w, and older
                // fractions slide down beneath them. The chance that x falls below w thus grows
                // with the fraction: for a component of 100 = 12 * 8 + 4, w is at least
                // 0x80000000, so 13 is chosen instead of 12 about half the time or a little more.
                w = (w >> 3) | uint32_t(s[c] & 7) << 29;
                uint32_t v = (s[c] >> 3) + (x < w ? 1 : 0);
                // A component of 248 or more already gives 31, and rounding up would make 32,
                // which would carry into the next 5-bit field.
                out |= std::min<uint32_t>(v, 31) << (5 * c);
            }
            d[size_t(i) * 2] = uint8_t(out);
            d[size_t(i) * 2 + 1] = uint8_t(out >> 8);
        }
    }
}

// 1- and 4-bit palette images: entries for true-colour destinations, the index otherwise.
void ExpandSmallPalette(ImageInfo& dst, const ImageInfo& src) {
    bool keyed = (src.format & IMAGE_FLAG_KEY) != 0;
    uint32_t opaque = (dst.format & IMAGE_FLAG_ALPHA) ? 0xFF000000u : 0;
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            uint32_t v = GetImagePixel(&src, x, y);
            // The key test comes before the palette lookup because the key is compared with the
            // raw index, not with a colour.
            if (keyed && v == src.key)
                v = 0;
            else if (dst.bitsPerPixel >= 24)
                v = v < src.paletteCount ? src.palette[v] | opaque : 0;
            SetImagePixel(&dst, x, y, v);
        }
}

// 24 and 32 bits to each other: opaque unless the source carries alpha.
void CopyColour(const ImageInfo& dst, const ImageInfo& src) {
    size_t sb = PixelBytes(src), db = PixelBytes(dst);
    // This mask is or-ed into each pixel: 0 leaves the source's alpha as it is, 0xFF000000 forces
    // the fourth byte to full.
    uint32_t opaque = (src.format & IMAGE_FLAG_ALPHA) ? 0 : 0xFF000000u;
    bool sse = (EnabledProcessorType & PROCESSOR_TYPE_SSE) && sb == 4 && db == 4;
    __m128i fill = _mm_set1_epi32(int32_t(opaque));
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = ImageRow(src, y);
        uint8_t* d = ImageRow(dst, y);
        size_t x = 0, n = size_t(src.width);
        if (sse)
            for (; x + 4 <= n; x += 4)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 4),
                                 _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4)), fill));
        // Finishes the last one to three pixels after the vector loop, and does the whole row when
        // the vector loop did not run.
        for (; x < n; ++x) StorePixel(d + x * db, db, LoadPixel(s + x * sb, sb) | opaque);
    }
}

// Index of the palette entry to use for colour v: the nearest by squared distance over blue,
// green and red, or now and then the second nearest, so that flat areas between two entries mix.
uint32_t NearestEntry(const ImageInfo& dst, uint32_t v, uint32_t& generator) {
    int32_t b = int32_t(Byte(v, 0)), g = int32_t(Byte(v, 1)), r = int32_t(Byte(v, 2));
    // The starting distance 262143 lies above the largest possible one, 3 * 255 * 255 = 195075, so
    // the first entry examined always becomes the best. With a single entry both indices stay 0,
    // and with none the result is 0.
    uint32_t bestDistance = 0x3FFFF, secondDistance = 0x3FFFF, best = 0, second = 0;
    // Only entries that a pixel of the destination's depth can name.
    uint32_t count = std::min<uint64_t>(dst.paletteCount, uint64_t(1) << std::min(dst.bitsPerPixel, 16u));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t e = dst.palette[i];
        int32_t db = int32_t(Byte(e, 0)) - b, dg = int32_t(Byte(e, 1)) - g, dr = int32_t(Byte(e, 2)) - r;
        uint32_t d = uint32_t(db * db + dg * dg + dr * dr);
        // The comparison is strict, so the earliest of equal entries stays the best. A new best
        // pushes the old one down to second place.
        if (d < bestDistance) {
            secondDistance = bestDistance;
            second = best;
            bestDistance = d;
            best = i;
        } else if (d < secondDistance) {
            secondDistance = d;
            second = i;
        }
    }
    generator = 5 * generator + 0x351A29F3u;
    // The low 18 bits of the generator are compared with the squared distance of the best entry,
    // so the worse the match, the more often the second is used. An exact match has distance 0 and
    // never gives way; a distance of 26214 gives way about one time in ten.
    return (generator & 0x3FFFF) < bestDistance ? second : best;
}

// Every other pair, pixel by pixel: keyed, palette and raw values to gray levels, nearest
// palette entries or raw values.
void ConvertPerPixel(ImageInfo& dst, const ImageInfo& src) {
    bool keyed = (src.format & IMAGE_FLAG_KEY) != 0;
    bool gray = dst.format == IMAGE_FORMAT_GRAY;
    bool nearest = !gray && (dst.format & IMAGE_FLAG_PALETTE) && dst.palette;
    // NearestEntry advances this state by reference on each call, so the mix varies from pixel to
    // pixel but repeats exactly for the same input.
    uint32_t generator = PALETTE_DITHER_SEED;
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            uint32_t v = GetImagePixel(&src, x, y);
            if (keyed && v == src.key)
                v = 0;
            else if (src.palette)
                v = v < src.paletteCount ? src.palette[v] | 0xFF000000u : 0;
            else if (!(src.format & IMAGE_FLAG_ALPHA))
                v |= 0xFF000000u;
            // The weights add up to 6 and 43 * 6 is 258, slightly over 256, so white gives 65790
            // >> 8 = 256 and needs the limit of 255.
            if (gray)
                v = std::min<uint32_t>(255, (43 * (Byte(v, 0) + 2 * Byte(v, 2) + 3 * Byte(v, 1))) >> 8);
            else if (nearest)
                v = NearestEntry(dst, v, generator);
            SetImagePixel(&dst, x, y, v);
        }
}

// Picks the routine by the source and destination depths; the order of the tests matters, as
// ConvertPerPixel takes whatever the earlier ones leave, for example 8 bits to 8 bits. Returns 1
// before any pixel is written when a palette that the route must read is absent.
ResultCode ConvertByDepth(ImageInfo& dst, const ImageInfo& src) {
    uint32_t sd = src.bitsPerPixel, dd = dst.bitsPerPixel;
    if (sd == 8 && IsColour24Or32(dd)) {
        if (!src.palette) return 1;
        ExpandPalette8(dst, src);
    } else if (sd == 16 && IsColour24Or32(dd)) {
        Expand16(dst, src);
    } else if (dd == 16 && IsColour24Or32(sd)) {
        Reduce555(dst, src);
    } else if (sd == 4 || sd == 1) {
        if (!src.palette) return 1;
        ExpandSmallPalette(dst, src);
    } else if (IsColour24Or32(sd) && IsColour24Or32(dd)) {
        CopyColour(dst, src);
    } else {
        ConvertPerPixel(dst, src);
    }
    return 0;
}

}  // namespace

namespace image_convert_forms {

// Gate for both public image operations. An empty image passes even without pixels, because the
// row loops then do nothing.
bool UsableImage(const ImageInfo& info) {
    uint32_t bits = info.bitsPerPixel;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (info.width < 0 || info.height < 0 || info.width > IMAGE_MAX_SIDE || info.height > IMAGE_MAX_SIDE) return false;
    if (info.width == 0 || info.height == 0) return true;
    if (!info.pixels) return false;
    // The line step can be negative, so its magnitude is taken, and the product is formed in 64
    // bits to keep it from wrapping before the comparison.
    return std::llabs(int64_t(info.bytesPerLine)) * info.height <= IMAGE_MAX_BYTES;
}

// Takes blue, green and red in bytes 0 to 2 and returns Y, Cb and Cr there. The Y weights add up
// to 256, so a gray keeps its value; the Cb and Cr weights each add up to 0, so a gray gives
// exactly 128 from the 0x8000 bias. Pure blue gives Cb = (32640 + 32768) >> 8 = 255.
uint32_t RgbToYCbCrPlain(uint32_t p) {
    int32_t b = int32_t(Byte(p, 0)), g = int32_t(Byte(p, 1)), r = int32_t(Byte(p, 2));
    int32_t y = (32 * b + 149 * g + 75 * r) >> 8;
    int32_t cb = (128 * b - 85 * g - 43 * r + 0x8000) >> 8;
    int32_t cr = (-21 * b - 100 * g + 121 * r + 0x8000) >> 8;
    return Pack(uint32_t(Clamp255(y)), uint32_t(Clamp255(cb)), uint32_t(Clamp255(cr)), p);
}

// Each product is cut to its integer part before the sum.
uint32_t RgbToYCbCrMmx(uint32_t p) {
    // The cuts make results lower than in the plain form: white gives Y = 31 + 148 + 74 = 253
    // instead of 255. RgbToYCbCrRowMmx finishes its rows with this function, so both must keep the
    // same arithmetic or the last pixels of a row would differ from the rest.
    int32_t b = int32_t(Byte(p, 0)), g = int32_t(Byte(p, 1)), r = int32_t(Byte(p, 2));
    int32_t y = ((32 * b) >> 8) + ((149 * g) >> 8) + ((75 * r) >> 8);
    int32_t cb = ((128 * b) >> 8) + ((-85 * g) >> 8) + ((-43 * r) >> 8) + 128;
    int32_t cr = ((-21 * b) >> 8) + ((-100 * g) >> 8) + ((121 * r) >> 8) + 128;
    return Pack(uint32_t(Clamp255(y)), uint32_t(Clamp255(cb)), uint32_t(Clamp255(cr)), p);
}

// Inverse of the plain YCbCr form, with the factors 1.5, 0.75, 0.375 and 1.75 built from small
// products and rounded shifts. For Y 100, Cb 128 and Cr 129, red is 100 + RoundShift(3, 1) = 102.
uint32_t YCbCrToRgbPlain(uint32_t p) {
    int32_t y = int32_t(Byte(p, 0)), u = int32_t(Byte(p, 1)) - 128, v = int32_t(Byte(p, 2)) - 128;
    int32_t r = y + RoundShift(3 * v, 1);
    int32_t g = y - RoundShift(3 * v, 2) - RoundShift(3 * u, 3);
    int32_t b = y + RoundShift(7 * u, 2);
    return Pack(uint32_t(Clamp255(b)), uint32_t(Clamp255(g)), uint32_t(Clamp255(r)), p);
}

// Uses the same factors in 256ths, but each product is rounded down: Y 100, Cb 128 and Cr 129 give
// red 100 + (384 >> 8) = 101, where the plain form gives 102. YCbCrToRgbRowMmx ends its rows here,
// so the two must change together.
uint32_t YCbCrToRgbMmx(uint32_t p) {
    int32_t y = int32_t(Byte(p, 0)), u = int32_t(Byte(p, 1)) - 128, v = int32_t(Byte(p, 2)) - 128;
    int32_t b = y + ((u * 448) >> 8);
    int32_t g = y + ((u * -96) >> 8) + ((v * -192) >> 8);
    int32_t r = y + ((v * 384) >> 8);
    return Pack(uint32_t(Clamp255(b)), uint32_t(Clamp255(g)), uint32_t(Clamp255(r)), p);
}

// Returns lightness, saturation and hue in bytes 0, 1 and 2. Lightness and saturation come from
// the largest and smallest components; the colour is then stretched until only the hue is left,
// which is read off the two smaller components. Pure red gives lightness 128, saturation 255 and
// hue 0.
uint32_t RgbToHlsPlain(uint32_t p) {
    int32_t c[3] = {int32_t(Byte(p, 0)), int32_t(Byte(p, 1)), int32_t(Byte(p, 2))};  // blue, green, red
    int32_t mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
    // Runs from 0 to 65025 = 255 * 255, and 32640 = 128 * 255 parts the dark half from the light
    // half. Pure red lands exactly on 32640 and so takes the lower branch.
    int32_t g = 128 * mx + 127 * mn;
    int32_t l, s;
    if (g > 32640) {
        // Here t is 0 or negative and measures the distance down from white; the test for 0 below
        // also keeps it from being a divisor.
        int32_t t = ((g - 65025) * 128) / 32385;
        l = t + 255;
        s = (t != 0 && mx != mn) ? ((128 * mn - 127 * l) * 256) / (128 * t) : 0;
    } else {
        // Divides g by 255 to the nearest integer without a division: multiply by 257, shift by 16
        // and add the last bit shifted out.
        l = ((257 * g) >> 16) + (((257 * g) >> 15) & 1);
        s = (l != 0 && mx != mn) ? (l - mn) * 255 / l : 0;
    }
    // Nearly gray colours of high lightness come out slightly below zero: they have no saturation.
    s = Clamp255(s);

    // Stretch to full lightness, then to full saturation, so that only the hue is left.
    if (l >= 1 && l <= 128) {
        // The factor is about 32768 / l, so after the shift by 8 a lightness of l moves to 128.
        // The light half does the same with the distances from 255. Lightness 0 and 255 are left
        // out because they would divide by zero.
        int32_t f = (0x10000 + l) / (2 * l);
        for (int32_t& x : c) x = (x * f) >> 8;
    } else if (l >= 129 && l <= 254) {
        int32_t f = (0x10000 + (255 - l)) / (2 * (255 - l));
        for (int32_t& x : c) x = (((x - 255) * f) >> 8) + 255;
    }
    if (s != 0) {
        // Spreads the components around 128 by about 255 / s. Zero saturation must skip this, as s
        // is the divisor.
        int32_t f = (2 * 65280 + s) / (2 * s);
        for (int32_t& x : c) x = RoundShift((x - 128) * f, 8) + 128;
    }

    int32_t b = c[0], gr = c[1], r = c[2];
    // The hue circle has 256 steps, with red at 0, green at 85 and blue at 171. The component next
    // on the circle pulls the hue forward from the strongest one, the previous one pulls it back,
    // by at most 43 steps.
    int32_t base, next, previous;
    if (r >= gr && r >= b) {
        base = 0, next = gr, previous = b;
    } else if (gr > r && gr >= b) {
        base = 85, next = b, previous = r;
    } else {
        base = 171, next = r, previous = gr;
    }
    int32_t hue = next >= previous ? base + RoundShift(next * 43, 8) : base - RoundShift(previous * 43, 8);
    // The mask wraps a hue below 0: magenta gives 0 - 43, stored as 213. Yellow, a tie of red and
    // green, counts as red and gives 43.
    return Pack(uint32_t(l), uint32_t(s), uint32_t(hue) & 0xFF, p);
}

// Computes each component from the distance of the hue to that component's centre, then applies
// saturation and lightness. The round trip is close but not exact: lightness 128, saturation 255
// and hue 0 give red 254, green 5 and blue 0.
uint32_t HlsToRgbPlain(uint32_t p) {
    int32_t l = int32_t(Byte(p, 0)), s = int32_t(Byte(p, 1)), h = int32_t(Byte(p, 2));
    static constexpr int32_t kCentre[3] = {170, 85, 0};  // blue, green, red
    uint32_t out[3];
    for (int i = 0; i < 3; ++i) {
        int32_t distance = std::abs(h - kCentre[i]);
        // Hue is a circle of 256 steps, so the shorter way round counts: hue 250 is 6 from red,
        // not 250.
        if (distance > 128) distance = 256 - distance;
        // The component is full up to 42 steps from its centre and falls to 0 at 86 steps.
        int32_t ramp = Clamp255(((86 - distance) * 1518) >> 8);
        int32_t m = ((ramp - 128) * s) >> 8;
        // Lightness 0 gives 0 and lightness 255 gives 255 whatever the hue. With saturation 0, m
        // is 0, so the hue has no effect.
        int32_t v = l > 128 ? (((m - 127) * (255 - l)) >> 7) + 255 : ((m + 128) * l) >> 7;
        out[i] = uint32_t(Clamp255(v));
    }
    return Pack(out[0], out[1], out[2], p);
}

// Four pixels at a time in 16-bit lanes: a product x * c >> 8 is the high half of
// (x << 7) * (2c), which keeps both factors inside a signed 16-bit lane.
void RgbToYCbCrRowMmx(uint32_t* d, const uint32_t* s, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    // Per pixel lanes: blue, green, red, fourth byte; coefficients doubled.
    const __m128i cy = _mm_setr_epi16(64, 298, 150, 0, 64, 298, 150, 0);
    const __m128i cb = _mm_setr_epi16(256, -170, -86, 0, 256, -170, -86, 0);
    const __m128i cr = _mm_setr_epi16(-42, -200, 242, 0, -42, -200, 242, 0);
    const __m128i bias = _mm_setr_epi16(0, 128, 128, 0, 0, 128, 128, 0);
    const __m128i keep = _mm_set1_epi32(int32_t(0xFF000000u));
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // All four pixels are read before any is written, so d may equal s, which is how
        // ConvertColourSpace calls this.
        __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i halves[2] = {_mm_slli_epi16(_mm_unpacklo_epi8(px, zero), 7),
                             _mm_slli_epi16(_mm_unpackhi_epi8(px, zero), 7)};
        __m128i out[2];
        for (int k = 0; k < 2; ++k) {
            __m128i py = _mm_mulhi_epi16(halves[k], cy), pb = _mm_mulhi_epi16(halves[k], cb),
                    pr = _mm_mulhi_epi16(halves[k], cr);
            // Horizontal sums of the three products of each pixel: lanes 0-2 and 4-6.
            auto sum3 = [](__m128i v) {
                // Only the lowest lane of each pixel ends up with the full sum of three; the lanes
                // above hold partial sums, which the m0 masks must clear before the results are
                // merged.
                __m128i t = _mm_add_epi16(v, _mm_srli_epi64(v, 16));
                return _mm_add_epi16(t, _mm_srli_epi64(v, 32));
            };
            __m128i y = sum3(py), u = sum3(pb), w = sum3(pr);
            // Place Y in lane 0, Cb in lane 1, Cr in lane 2 of each pixel.
            const __m128i m0 = _mm_setr_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
            __m128i r =
                _mm_or_si128(_mm_and_si128(y, m0), _mm_and_si128(_mm_slli_epi64(u, 16), _mm_slli_epi64(m0, 16)));
            r = _mm_or_si128(r, _mm_and_si128(_mm_slli_epi64(w, 32), _mm_slli_epi64(m0, 32)));
            out[k] = _mm_add_epi16(r, bias);
        }
        // Packing with unsigned saturation limits each lane to 0 to 255, as Clamp255 does in the
        // single-pixel form.
        __m128i packed = _mm_packus_epi16(out[0], out[1]);
        // The fourth byte comes from the source pixel, not from the arithmetic.
        packed = _mm_or_si128(_mm_andnot_si128(keep, packed), _mm_and_si128(px, keep));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), packed);
    }
    for (; i < n; ++i) d[i] = RgbToYCbCrMmx(s[i]);
}

void YCbCrToRgbRowMmx(uint32_t* d, const uint32_t* s, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i offset = _mm_setr_epi16(0, 128, 128, 0, 0, 128, 128, 0);
    const __m128i keep = _mm_set1_epi32(int32_t(0xFF000000u));
    // (u << 8) * c >> 16 = u * c >> 8. Lanes per pixel: u-products and v-products for blue,
    // green, red.
    const __m128i cu = _mm_setr_epi16(448, -96, 0, 0, 448, -96, 0, 0);
    const __m128i cv = _mm_setr_epi16(0, -192, 384, 0, 0, -192, 384, 0);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i halves[2] = {_mm_unpacklo_epi8(px, zero), _mm_unpackhi_epi8(px, zero)};
        __m128i out[2];
        for (int k = 0; k < 2; ++k) {
            __m128i h = _mm_sub_epi16(halves[k], offset);  // Y, u, v, fourth
            // The shuffles copy one component of a pixel into all four of its lanes, so one
            // multiplication yields its share of blue, green and red together. The shift by 8 for
            // u and v still fits a signed lane, as they lie in -128 to 127.
            __m128i y = _mm_shufflehi_epi16(_mm_shufflelo_epi16(h, 0x00), 0x00);
            __m128i u = _mm_slli_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(h, 0x55), 0x55), 8);
            __m128i v = _mm_slli_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(h, 0xAA), 0xAA), 8);
            out[k] = _mm_adds_epi16(_mm_adds_epi16(y, _mm_mulhi_epi16(u, cu)), _mm_mulhi_epi16(v, cv));
        }
        __m128i packed = _mm_packus_epi16(out[0], out[1]);
        packed = _mm_or_si128(_mm_andnot_si128(keep, packed), _mm_and_si128(px, keep));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), packed);
    }
    for (; i < n; ++i) d[i] = YCbCrToRgbMmx(s[i]);
}

// Writes 2n pixels: each source pixel followed by its average with the right neighbour, rounded
// up. The last pixel has no neighbour and is repeated, so component values 10 and 13 become 10,
// 12, 13, 13. An empty row writes nothing.
void EnlargeRow32Plain(uint32_t* d, const uint32_t* s, size_t n) {
    for (size_t x = 0; x + 1 < n; ++x) {
        uint32_t a = s[x], b = s[x + 1], m = 0;
        for (int k = 0; k < 4; ++k) m |= ((Byte(a, k) + Byte(b, k) + 1) >> 1) << (8 * k);
        d[2 * x] = a;
        d[2 * x + 1] = m;
    }
    if (n) d[2 * n - 2] = d[2 * n - 1] = s[n - 1];
}

void EnlargeRow32Sse(uint32_t* d, const uint32_t* s, size_t n) {
    size_t x = 0;
    // The comparison is strict because the second load reaches s[x + 4]; with <= it would read
    // past the row. At least one pixel of a non-empty row is thus left for the plain form, which
    // writes the repeated last pixel.
    for (; x + 4 < n; x += 4) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 1));
        __m128i m = _mm_avg_epu8(a, b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x), _mm_unpacklo_epi32(a, m));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x + 4), _mm_unpackhi_epi32(a, m));
    }
    EnlargeRow32Plain(d + 2 * x, s + x, n - x);
}

// The added 1 rounds halves up, matching _mm_avg_epu8, so AverageRow32Sse can leave its last
// pixels to this form without a visible change.
void AverageRow32Plain(uint32_t* d, const uint32_t* a, const uint32_t* b, size_t n) {
    for (size_t x = 0; x < n; ++x) {
        uint32_t m = 0;
        for (int k = 0; k < 4; ++k) m |= ((Byte(a[x], k) + Byte(b[x], k) + 1) >> 1) << (8 * k);
        d[x] = m;
    }
}

void AverageRow32Sse(uint32_t* d, const uint32_t* a, const uint32_t* b, size_t n) {
    size_t x = 0;
    for (; x + 4 <= n; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                         _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x))));
    AverageRow32Plain(d + x, a + x, b + x, n - x);
}

void GrayFromColourRowPlain(uint8_t* d, const uint8_t* s, size_t n, size_t step) {
    for (size_t x = 0; x < n; ++x, s += step) d[x] = GrayLevel(s[0], s[1], s[2]);
}

// (3r + 2g + b) * 10922 + 0x8000 >> 16 as the high half of the product plus the top bit of
// its low half.
void GrayFromColour32RowSse(uint8_t* d, const uint8_t* s, size_t n) {
    const __m128i weights = _mm_setr_epi16(1, 2, 3, 0, 1, 2, 3, 0);
    // 10922 is about 65536 / 6, the weights adding up to 6. White sums to 1530; the product
    // 16710660 has high half 254 and the top bit of its low half set, which gives 255.
    const __m128i factor = _mm_set1_epi16(10922);
    const __m128i zero = _mm_setzero_si128();
    size_t x = 0;
    for (; x + 4 <= n; x += 4) {
        __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4));
        // Pairwise sums b + 2g and 3r per pixel, then the two halves of each pixel added.
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(px, zero), weights);
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(px, zero), weights);
        // Adding the shifted copy puts the full sum in the lower half of each pixel. The upper
        // half still holds 3r alone, which is why only the even lanes are read afterwards.
        __m128i sums =
            _mm_packs_epi32(_mm_add_epi32(lo, _mm_srli_epi64(lo, 32)), _mm_add_epi32(hi, _mm_srli_epi64(hi, 32)));
        // Lanes 0, 2, 4, 6 hold the four sums.
        __m128i g = _mm_add_epi16(_mm_mulhi_epu16(sums, factor), _mm_srli_epi16(_mm_mullo_epi16(sums, factor), 15));
        __m128i bytes = _mm_packus_epi16(g, zero);  // bytes 0, 2, 4, 6
        uint64_t v = uint64_t(_mm_cvtsi128_si64(bytes));
        d[x] = uint8_t(v);
        d[x + 1] = uint8_t(v >> 16);
        d[x + 2] = uint8_t(v >> 32);
        d[x + 3] = uint8_t(v >> 48);
    }
    GrayFromColourRowPlain(d + x, s + x * 4, n - x, 4);
}

}  // namespace image_convert_forms

// The processor tests here and in YCbCrToRgb are the same as in ConvertImageFormat, so a single
// colour, such as a key, converts to the same value as the pixels of a 32-bit image.
uint32_t RgbToYCbCr(uint32_t pixel) {
    return (EnabledProcessorType & PROCESSOR_TYPE_SSE) ? RgbToYCbCrMmx(pixel) : RgbToYCbCrPlain(pixel);
}
uint32_t YCbCrToRgb(uint32_t pixel) {
    return (EnabledProcessorType & PROCESSOR_TYPE_MMX) ? YCbCrToRgbMmx(pixel) : YCbCrToRgbPlain(pixel);
}
uint32_t RgbToHls(uint32_t pixel) { return RgbToHlsPlain(pixel); }
uint32_t HlsToRgb(uint32_t pixel) { return HlsToRgbPlain(pixel); }

// Returns 0 when converted, and 1 when the pair cannot be converted, in which case no destination
// pixel has been written. The sizes must match because the loops run over the source's size and
// address both images with it. The third argument is ignored.
ResultCode ConvertImageFormat(ImageInfo* dst, const ImageInfo* src, uintptr_t) {
    if (!dst || !src || dst->width != src->width || dst->height != src->height) return 1;
    if (!UsableImage(*dst) || !UsableImage(*src)) return 1;
    // The masks strip the flags, such as key and alpha, so that only the kinds of format choose
    // the route.
    uint32_t kd = dst->format & IMAGE_FORMAT_MASK, ks = src->format & IMAGE_FORMAT_MASK;
    uint32_t sd = src->bitsPerPixel, dd = dst->bitsPerPixel;
    if (kd == IMAGE_FORMAT_GRAY && ks == IMAGE_FORMAT_RGB && dd == 8 && IsColour24Or32(sd)) {
        ConvertGrayFromColour(*dst, *src);
        return 0;
    }
    if (kd == IMAGE_FORMAT_GRAY || ks == IMAGE_FORMAT_GRAY || (kd == IMAGE_FORMAT_RGB && ks == IMAGE_FORMAT_RGB))
        return ConvertByDepth(*dst, *src);
    // There is no direct way between two colour spaces, nor a copy within one; one side must be
    // RGB. Past this point exactly one side is, so testing the destination first and then the
    // source settles the direction.
    if (kd != IMAGE_FORMAT_RGB && ks != IMAGE_FORMAT_RGB) return 1;
    PixelRowKernel kernel;
    bool sse = (EnabledProcessorType & PROCESSOR_TYPE_SSE) != 0, mmx = (EnabledProcessorType & PROCESSOR_TYPE_MMX) != 0;
    if (kd == IMAGE_FORMAT_YCBCR)
        kernel = sse ? RgbToYCbCrRowMmx : PerPixelRow<RgbToYCbCrPlain>;
    else if (kd == IMAGE_FORMAT_HLS)
        kernel = PerPixelRow<RgbToHlsPlain>;
    else if (ks == IMAGE_FORMAT_YCBCR)
        kernel = mmx ? YCbCrToRgbRowMmx : PerPixelRow<YCbCrToRgbPlain>;
    else if (ks == IMAGE_FORMAT_HLS)
        kernel = PerPixelRow<HlsToRgbPlain>;
    else
        return 1;
    if (!IsColour24Or32(sd) || !IsColour24Or32(dd)) return 1;
    ConvertColourSpace(*dst, *src, kernel);
    return 0;
}

// Doubles both sides of an image; returns 0, or 3 when the depths differ, the destination is not
// exactly twice the size, or the depth is below 8 bits. Only pixels are written, so the palette of
// the destination is left to the caller.
ResultCode EnlargeImage2x(ImageInfo* dst, const ImageInfo* src) {
    if (!dst || !src || !UsableImage(*dst) || !UsableImage(*src)) return 3;
    uint32_t bits = src->bitsPerPixel;
    if (dst->bitsPerPixel != bits || int64_t(dst->width) != 2 * int64_t(src->width) ||
        int64_t(dst->height) != 2 * int64_t(src->height) || bits < 8)
        return 3;
    size_t pb = bits / 8, w = size_t(src->width);
    bool sse = bits == 32 && (EnabledProcessorType & PROCESSOR_TYPE_SSE);
    if (sse) {
        auto row = [&](const ImageInfo& info, int32_t y) { return reinterpret_cast<uint32_t*>(ImageRow(info, y)); };
        // Row 0 is prepared ahead, because each round below needs its even row 2y finished: it
        // enlarges the next source row into 2y + 2 and then averages both into 2y + 1. Every
        // source row is thus enlarged once. For two source rows, rows 0 and 2 are enlarged, row 1
        // is their average and row 3 repeats row 2.
        if (src->height > 0) EnlargeRow32Sse(row(*dst, 0), row(*src, 0), w);
        for (int32_t y = 0; y < src->height; ++y) {
            if (y + 1 < src->height) {
                EnlargeRow32Sse(row(*dst, 2 * y + 2), row(*src, y + 1), w);
                AverageRow32Sse(row(*dst, 2 * y + 1), row(*dst, 2 * y), row(*dst, 2 * y + 2), 2 * w);
            } else {
                std::memcpy(row(*dst, 2 * y + 1), row(*dst, 2 * y), 2 * w * 4);
            }
        }
        _mm_sfence();
        return 0;
    }
    // The remaining cases repeat each pixel as a 2 by 2 block without blending, which keeps
    // palette indices valid, since an average of two indices would name an unrelated colour.
    // 32-bit images also come here when the SSE flag is off.
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = ImageRow(*src, y);
        uint8_t* d = ImageRow(*dst, 2 * y);
        for (size_t x = 0; x < w; ++x) {
            std::memcpy(d + 2 * x * pb, s + x * pb, pb);
            std::memcpy(d + (2 * x + 1) * pb, s + x * pb, pb);
        }
        std::memcpy(ImageRow(*dst, 2 * y + 1), d, 2 * w * pb);
    }
    return 0;
}
