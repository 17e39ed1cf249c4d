/*
 * Checks pixel format conversion and doubling of images against hand-worked values, per-pixel
 * models and round trips. A test builds a source with MakeImage, assigns EnabledProcessorType
 * where the form matters, converts into a separate destination and reads that back with Pixels.
 * The feature word is global state shared by the tests and has to be set before the call whose
 * form it picks. Row kernels are also called directly, past that choice, so that a mismatch can be
 * pinned to a kernel or to the code around it.
 */
#include "graphics/image_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/image_convert_forms.h"
#include "graphics/tests/image_convert_test_util.h"
#include "platform/device_context.h"

namespace {

using namespace convert_test;
using namespace image_convert_forms;

// Four distinct colours with a zero fourth byte. The cases load two or three of them, which leaves
// indices such as 3, 15 and 255 beyond the palette's count on purpose.
constexpr uint32_t kPalette[] = {0x00112233, 0x00445566, 0x00778899, 0x00AABBCC};
constexpr ImageFormat PAL = IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE;

// One row of conversion input with its expected result. The image is one pixel high and as wide as
// src has values, so expected and simd need the same length as src unless expected is empty.
struct Case {
    const char* name;
    ImageFormat srcFormat;
    uint32_t srcBits;
    int paletteCount;  // -1: the buffer's default palette; 0: no palette; n: the first n of kPalette
    // Stored in the source in every case, but it takes effect through IMAGE_FLAG_KEY in srcFormat.
    // With key 2, index 2 turns into 0 in a keyed conversion to alpha, yet stays 0xFF778899 when
    // the flag is absent.
    uint32_t key;
    std::vector<uint32_t> src;
    ImageFormat dstFormat;
    uint32_t dstBits;
    std::vector<uint32_t> expected;   // empty: refused with 1
    std::vector<uint32_t> simd = {};  // expected instead under the feature words in simdForms
    // Bit f stands for kProcessorForms[f]. The bits count positions in that array and are not the
    // PROCESSOR_TYPE flags, so reordering the array would change what a mask selects.
    uint32_t simdForms = 0;           // a set of indices into kProcessorForms
};

// Masks for simdForms: 6 is binary 110 and selects forms 1 and 2, 4 is binary 100 and selects form
// 2 alone. Two masks are needed because conversion from YCbCr changes its rounding with MMX, while
// conversion to YCbCr changes with SSE.
constexpr uint32_t NOT_PLAIN = 6, SSE_ONLY = 4;

// clang-format off
const Case kCases[] = {
    {"gray from 24", IMAGE_FORMAT_RGB, 24, -1, 0, {0x000000, 0xFFFFFF, 0x1E140A, 0xFF0000, 0x0000FF, 0x00FF00},
     IMAGE_FORMAT_GRAY, 8, {0, 255, 23, 127, 42, 85}},
    {"gray from 32", IMAGE_FORMAT_RGB, 32, -1, 0,
     {0xAB000000, 0xABFFFFFF, 0x001E140A, 0xFFFF0000, 0x000000FF, 0x0000FF00}, IMAGE_FORMAT_GRAY, 8,
     {0, 255, 23, 127, 42, 85}},
    {"keyed palette to alpha", PAL | IMAGE_FLAG_KEY, 8, 3, 2, {0, 1, 2, 3, 255}, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA,
     32, {0xFF112233, 0xFF445566, 0, 0xFF000000, 0xFF000000}},
    {"keyed palette to plain 32", PAL | IMAGE_FLAG_KEY, 8, 3, 2, {0, 1, 2, 3, 255}, IMAGE_FORMAT_RGB, 32,
     {0x00112233, 0x00445566, 0x00778899, 0, 0}},
    {"palette to 24", PAL, 8, 3, 0, {0, 1, 2, 3}, IMAGE_FORMAT_RGB, 24, {0x112233, 0x445566, 0x778899, 0}},
    {"key ignored without its flag", PAL, 8, 3, 2, {2}, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, {0xFF778899}},
    {"8 bits without a palette", PAL, 8, 0, 0, {1}, IMAGE_FORMAT_RGB, 32, {}},
    {"gray ramp to 32", IMAGE_FORMAT_GRAY, 8, -1, 0, {0, 0x80, 0xFF}, IMAGE_FORMAT_RGB, 32, {0, 0x808080, 0xFFFFFF}},
    {"RGB555 to 24", IMAGE_FORMAT_RGB, 16, 0, 0, {0x7FFF, 0x0421, 0x7C00, 0x001F, 0x03E0, 0}, IMAGE_FORMAT_RGB, 24,
     {0xFFFFFF, 0x080808, 0xFF0000, 0x0000FF, 0x00FF00, 0}},
    {"RGB555 to 32", IMAGE_FORMAT_RGB, 16, 0, 0, {0x7FFF, 0x4210}, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32,
     {0x00FFFFFF, 0x00848484}},
    {"24 to RGB555 dithered", IMAGE_FORMAT_RGB, 24, 0, 0, {0x040404, 0xFF0007, 0xC89664, 0x060503}, IMAGE_FORMAT_RGB,
     16, {0x0421, 0x7C01, 0x6A6C, 0x0421}},
    {"32 to RGB555 dithered", IMAGE_FORMAT_RGB, 32, 0, 0, {0x55040404, 0x00FF0007}, IMAGE_FORMAT_RGB, 16,
     {0x0421, 0x7C01}},
    {"black and white to RGB555", IMAGE_FORMAT_RGB, 24, 0, 0, {0x000000, 0xFFFFFF, 0x181008}, IMAGE_FORMAT_RGB, 16,
     {0, 0x7FFF, 0x0C41}},
    {"keyed 4 bits to alpha", PAL | IMAGE_FLAG_KEY, 4, 3, 1, {0, 1, 2, 15}, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32,
     {0xFF112233, 0, 0xFF778899, 0}},
    {"4 bits to 24", PAL, 4, 3, 0, {0, 1, 2}, IMAGE_FORMAT_RGB, 24, {0x112233, 0x445566, 0x778899}},
    {"1 bit to 32", PAL, 1, 2, 0, {0, 1, 1, 0, 1, 0, 0, 0, 1}, IMAGE_FORMAT_RGB, 32,
     {0x112233, 0x445566, 0x445566, 0x112233, 0x445566, 0x112233, 0x112233, 0x112233, 0x445566}},
    {"keyed 4 bits to 8 bits", PAL | IMAGE_FLAG_KEY, 4, 3, 1, {3, 15, 1, 0}, PAL, 8, {3, 15, 0, 0}},
    {"4 bits without a palette", PAL, 4, 0, 0, {1}, IMAGE_FORMAT_RGB, 32, {}},
    {"24 to 32 opaque", IMAGE_FORMAT_RGB, 24, 0, 0, {0x123456, 0}, IMAGE_FORMAT_RGB, 32, {0xFF123456, 0xFF000000}},
    {"32 to 32 opaque", IMAGE_FORMAT_RGB, 32, 0, 0, {0x80123456, 0, 1, 2, 3}, IMAGE_FORMAT_RGB, 32,
     {0xFF123456, 0xFF000000, 0xFF000001, 0xFF000002, 0xFF000003}},
    {"32 with alpha keeps it", IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, 0, 0, {0x80123456, 0, 7, 8, 9},
     IMAGE_FORMAT_RGB, 32, {0x80123456, 0, 7, 8, 9}},
    {"32 to 24", IMAGE_FORMAT_RGB, 32, 0, 0, {0x80123456}, IMAGE_FORMAT_RGB, 24, {0x123456}},
    {"gray to gray", IMAGE_FORMAT_GRAY, 8, -1, 0, {0, 100, 128, 255}, IMAGE_FORMAT_GRAY, 8, {0, 100, 129, 255}},
    {"32 to 8 bits without palette flag", IMAGE_FORMAT_RGB, 32, 0, 0, {0x00123456}, IMAGE_FORMAT_RGB, 8, {0x56}},
    {"RGB555 to RGB555", IMAGE_FORMAT_RGB, 16, 0, 0, {0x1234, 0x7FFF}, IMAGE_FORMAT_RGB, 16, {0x1234, 0x7FFF}},
    {"to YCbCr", IMAGE_FORMAT_RGB, 32, 0, 0, {0x5AFFFFFF, 0, 0x00FF0000}, IMAGE_FORMAT_YCBCR, 32,
     {0x5A8080FF, 0x00808000, 0x00F8554A}, {0x5A7F7FFD, 0x00808000, 0x00F8554A}, SSE_ONLY},
    {"from YCbCr", IMAGE_FORMAT_YCBCR, 32, 0, 0, {0x5A818180, 0x00808080, 0x00A85080}, IMAGE_FORMAT_RGB, 32,
     {0x5A827F82, 0x00808080, 0x00BC742C}, {0x5A817E81, 0x00808080, 0x00BC742C}, NOT_PLAIN},
    {"from YCbCr 24 to 24", IMAGE_FORMAT_YCBCR, 24, 0, 0, {0x818180}, IMAGE_FORMAT_RGB, 24, {0x827F82}, {0x817E81},
     NOT_PLAIN},
    {"to HLS", IMAGE_FORMAT_RGB, 24, 0, 0,
     {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFFFFFF, 0x000000, 0xFF8000, 0x808080}, IMAGE_FORMAT_HLS, 32,
     {0x0000FF80, 0x0055FF80, 0x00ABFF80, 0x002BFF80, 0x002B00FF, 0, 0x0016FF80, 0x00160080}},
    {"from HLS", IMAGE_FORMAT_HLS, 32, 0, 0, {0x7F00FF80, 0x002B00FF, 0, 0x00550080}, IMAGE_FORMAT_RGB, 24,
     {0xFE0500, 0xFFFFFF, 0, 0x808080}},
    {"YCbCr to HLS", IMAGE_FORMAT_YCBCR, 32, 0, 0, {1}, IMAGE_FORMAT_HLS, 32, {}},
    {"YCbCr to YCbCr", IMAGE_FORMAT_YCBCR, 32, 0, 0, {1}, IMAGE_FORMAT_YCBCR, 32, {}},
    {"RGB555 to YCbCr", IMAGE_FORMAT_RGB, 16, 0, 0, {1}, IMAGE_FORMAT_YCBCR, 32, {}},
    {"unknown colour kind", 3, 32, 0, 0, {1}, IMAGE_FORMAT_RGB, 32, {}},
};
// clang-format on

// A buffer of the case's source, with its palette and key.
ImageBuffer* MakeSource(const Case& c) {
    // The raw values go in before the palette is touched. That order does no harm, since for
    // palette formats they are indices and not colours.
    ImageBuffer* b = MakeImage(c.srcFormat, int32_t(c.src.size()), 1, c.srcBits, c.src);
    // Both the pointer and the count are cleared, so the source has no palette by either measure.
    // The 8-bit and 4-bit cases without a palette expect a refusal because of this.
    if (c.paletteCount == 0) {
        b->palette = nullptr;
        b->paletteCount = 0;
    } else if (c.paletteCount > 0) {
        // Overwrites the first entries of the palette the buffer came with, so a positive count
        // needs a format that is created with one. The lower count then hides the remaining
        // entries: with a count of 3, index 3 converts to black, 0xFF000000 with alpha and 0
        // without.
        for (int i = 0; i < c.paletteCount; ++i) b->palette[i] = kPalette[i];
        b->paletteCount = uint32_t(c.paletteCount);
    }
    b->key = c.key;
    // The caller takes ownership and wraps the result in Owned.
    return b;
}

// Gives these tests a suite name of their own on top of the shared processor-form fixture. A test
// that loops over the feature words leaves the last one in force when its loop ends, so later
// steps in the same test must set the word they need.
class ImageConvertTest : public FormTest {};

// Runs the whole table under three feature words. A case without its own simd list must give
// identical pixels under each of them.
TEST_F(ImageConvertTest, EveryPairOfFormats) {
    // Counts by index rather than by feature word, because simdForms is tested with 1 << f below.
    for (size_t f = 0; f < 3; ++f) {
        EnabledProcessorType = kProcessorForms[f];
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << c.name << ", form " << kProcessorForms[f]);
            // Source and destination are built anew for each form, so a result left by one form
            // cannot make the next one pass.
            Owned src(MakeSource(c));
            int32_t w = int32_t(c.src.size());
            Owned dst(CreateImageBuffer(c.dstFormat, w, 1, c.dstBits, 0));
            if (c.expected.empty()) {
                // Refused: the destination keeps what it held.
                for (int32_t x = 0; x < w; ++x) SetImagePixel(dst.get(), x, 0, 0x5A5A5A5A);
                // The fill value is read back instead of being compared as 0x5A5A5A5A, since a
                // pixel narrower than 32 bits keeps just part of it: a 24-bit one gives 0x5A5A5A.
                std::vector<uint32_t> before = Pixels(dst.get());
                EXPECT_EQ(ConvertImageFormat(dst.get(), src.get()), 1);
                EXPECT_EQ(Pixels(dst.get()), before);
            } else {
                // Stops the test on failure, because the pixels of a destination that was not
                // converted say nothing about the form.
                ASSERT_EQ(ConvertImageFormat(dst.get(), src.get()), 0);
                // For the YCbCr source 0x5A818180 the mask is 6: form 0 gives 6 & 1 = 0 and
                // expects 0x5A827F82, while forms 1 and 2 give 2 and 4 and expect 0x5A817E81.
                EXPECT_EQ(Pixels(dst.get()), (c.simdForms & (1u << f)) ? c.simd : c.expected);
            }
        }
    }
}

// Each request differs from a valid one in a single respect, so that a result of 1 can be put down
// to that respect. The last request is the exception and must succeed.
TEST_F(ImageConvertTest, RefusedRequests) {
    Owned a(MakeImage(IMAGE_FORMAT_RGB, 4, 2, 32)), b(MakeImage(IMAGE_FORMAT_RGB, 4, 3, 32));
    Owned odd(MakeImage(IMAGE_FORMAT_RGB, 4, 2, 32));
    EXPECT_EQ(ConvertImageFormat(a.get(), b.get()), 1);  // sizes differ
    EXPECT_EQ(ConvertImageFormat(nullptr, b.get()), 1);
    EXPECT_EQ(ConvertImageFormat(a.get(), nullptr), 1);
    // A copy of the descriptor that still points at the pixels of odd. Damaging the copy leaves
    // the owner's own fields intact for its release, and odd has to outlive the copy.
    ImageInfo bad = *odd.get();
    // A depth of 2 lies between the accepted 1 and 4 bits, so a mere upper limit on the depth
    // would let it through.
    bad.bitsPerPixel = 2;
    EXPECT_EQ(ConvertImageFormat(a.get(), &bad), 1);
    // Starts again from the intact descriptor, otherwise the depth of 2 would still be there and
    // would hide whether the null pixel pointer is noticed.
    bad = *odd.get();
    bad.pixels = nullptr;
    EXPECT_EQ(ConvertImageFormat(a.get(), &bad), 1);
    // A descriptor claiming a pixel area beyond the limits is not read.
    bad = *odd.get();
    // The image has two rows, so half the limit plus 16 bytes per row comes to the limit plus 32
    // bytes. The row length alone is below the limit; the product with the height is what has to
    // be checked.
    bad.bytesPerLine = int32_t(IMAGE_MAX_BYTES / 2 + 16);
    EXPECT_EQ(ConvertImageFormat(a.get(), &bad), 1);
    bad = *odd.get();
    ImageInfo badDst = *a.get();
    // Both widths become -1 so that the sizes still agree. With one of them changed, the size
    // comparison would refuse the request and the sign would go untested.
    bad.width = badDst.width = -1;
    EXPECT_EQ(ConvertImageFormat(&badDst, &bad), 1);
    // Nothing to convert is done at once.
    ImageInfo empty = *odd.get(), emptyDst = *a.get();
    // Zero width on both sides counts as success, unlike the negative width above. The heights
    // stay at 2, so one empty dimension is enough.
    empty.width = emptyDst.width = 0;
    EXPECT_EQ(ConvertImageFormat(&emptyDst, &empty), 0);
}

// Raw bytes behind the last pixel of every row stay as they were: each conversion writes one
// destination pixel per source pixel, in the destination's own pixel size.
TEST_F(ImageConvertTest, WritesOnlyThePixelsOfEachRow) {
    // Source format and bits, then destination format and bits. The list has destinations of 8,
    // 16, 24 and 32 bits, as the end of a row is handled per destination pixel size.
    struct Pair {
        ImageFormat sf;
        uint32_t sb;
        ImageFormat df;
        uint32_t db;
    } pairs[] = {
        {IMAGE_FORMAT_RGB, 32, IMAGE_FORMAT_YCBCR, 32},
        {IMAGE_FORMAT_RGB, 32, IMAGE_FORMAT_YCBCR, 24},
        {IMAGE_FORMAT_RGB, 24, IMAGE_FORMAT_HLS, 24},
        {IMAGE_FORMAT_YCBCR, 24, IMAGE_FORMAT_RGB, 32},
        {IMAGE_FORMAT_RGB, 32, IMAGE_FORMAT_RGB, 24},
        {IMAGE_FORMAT_RGB, 16, IMAGE_FORMAT_RGB, 24},
        {PAL, 8, IMAGE_FORMAT_RGB, 24},
        {IMAGE_FORMAT_RGB, 24, IMAGE_FORMAT_RGB, 16},
        {IMAGE_FORMAT_RGB, 32, IMAGE_FORMAT_GRAY, 8},
        {IMAGE_FORMAT_RGB, 24, IMAGE_FORMAT_RGB, 32},
    };
    for (uint32_t form : kProcessorForms) {
        EnabledProcessorType = form;
        for (const Pair& p : pairs) {
            SCOPED_TRACE(testing::Message() << p.sb << " to " << p.db << " bits, form " << form);
            // Seven pixels take 7, 14 or 21 bytes at 8, 16 or 24 bits. None of these is a multiple
            // of four, so rows rounded up to four bytes have spare bytes to watch, and a kernel
            // working in blocks of four pixels has a tail of three.
            Owned src(MakeImage(p.sf, 7, 3, p.sb));
            FillRandom(src.get(), 7);
            Owned dst(MakeImage(p.df, 7, 3, p.db));
            // Bytes of a row that belong to pixels, for example 7 * 24 / 8 = 21. The division is
            // exact because each destination depth in the list is a whole number of bytes.
            size_t used = 7 * p.db / 8, stride = size_t(dst->bytesPerLine);
            // Marks four strides although the image has three rows: the fourth serves as a guard
            // row behind the image, so the allocation has to reach that far. The fill comes after
            // MakeImage and before the conversion, so a changed byte must come from the
            // conversion.
            std::memset(dst->pixels, 0xA5, stride * 4);
            ASSERT_EQ(ConvertImageFormat(dst.get(), src.get()), 0);
            // In rows 0 to 2 the check starts behind the last pixel; in the guard row it starts at
            // byte 0. The rows are addressed straight from pixels, which works because this
            // destination runs top-down with a positive stride.
            for (int32_t y = 0; y < 4; ++y)
                for (size_t i = (y < 3 ? used : 0); i < stride; ++i)
                    ASSERT_EQ(dst->pixels[y * stride + i], 0xA5) << "row " << y << " byte " << i;
        }
    }
}

// Bottom-up rows on either side convert row for row.
TEST_F(ImageConvertTest, RowDirectionIsKept) {
    Owned src(MakeImage(IMAGE_FORMAT_RGB, 3, 2, 24, {1, 2, 3, 4, 5, 6}));
    Owned dst(MakeImage(IMAGE_FORMAT_RGB, 3, 2, 32));
    // Reversed after filling, so the pixels stay where they are in memory and reading order
    // changes: the source now reads 4 5 6, then 1 2 3. The destination stays top-down, which makes
    // the two directions differ.
    ReverseImageLines(src.get());
    ASSERT_EQ(ConvertImageFormat(dst.get(), src.get()), 0);
    // The destination follows the source's logical rows and not its memory order. A converter that
    // copied memory row by row would give 1 2 3 first. The 0xFF on top is the opaque byte that
    // 24-bit sources receive.
    EXPECT_EQ(Pixels(dst.get()),
              (std::vector<uint32_t>{0xFF000004, 0xFF000005, 0xFF000006, 0xFF000001, 0xFF000002, 0xFF000003}));
}

// Covers three properties of the palette search: which entry wins, how often the runner-up is
// taken, and how far the search may go for a narrow index.
TEST_F(ImageConvertTest, NearestPaletteEntries) {
    // Exact colours take their entry; the first of equal entries wins.
    Owned src(MakeImage(IMAGE_FORMAT_RGB, 5, 1, 24, {0x000000, 0xFFFFFF, 0xF00000, 0xFF0000, 0x00FF00}));
    Owned dst(MakeImage(PAL, 5, 1, 8));
    // Entries 2 and 3 are the same red. Source 0xF00000 is not in the palette and lies 15 steps
    // from that red but 240 from black, so it must give 2 as well.
    uint32_t palette[] = {0x000000, 0xFFFFFF, 0xFF0000, 0xFF0000, 0x00FF00};
    std::memcpy(dst->palette, palette, sizeof palette);
    // Ends the search after the five entries set here; the default colours behind them could
    // otherwise match as well.
    dst->paletteCount = 5;
    ASSERT_EQ(ConvertImageFormat(dst.get(), src.get()), 0);
    EXPECT_EQ(Pixels(dst.get()), (std::vector<uint32_t>{0, 1, 2, 2, 4}));

    // A colour halfway between two entries takes the second now and then (3 x 64^2 out of 2^18).
    Owned mid(MakeImage(IMAGE_FORMAT_RGB, 100, 20, 32));
    // Each component is 64 away from both 0x00 and 0x80, so the squared distance to either entry
    // is 3 * 4096 = 12288.
    FillImage(mid.get(), 0x404040);
    Owned two(MakeImage(PAL, 100, 20, 8));
    two->palette[0] = 0x000000;
    two->palette[1] = 0x808080;
    two->paletteCount = 2;
    ASSERT_EQ(ConvertImageFormat(two.get(), mid.get()), 0);
    int seconds = 0;
    for (uint32_t v : Pixels(two.get())) seconds += v == 1;
    // 12288 / 262144 is about 0.047, or some 94 of the 2000 pixels. If the pixels are drawn
    // independently the spread is near 9.5, so the limits 40 and 160 lie more than five spreads
    // away and still catch a choice that never or always takes the second entry.
    EXPECT_GT(seconds, 40);
    EXPECT_LT(seconds, 160);

    // A 4-bit palette destination is written through the same search, over the entries a 4-bit
    // index can name only.
    Owned four(MakeImage(PAL, 3, 1, 4));
    four->palette[7] = 0x00FF00;
    uint32_t longPalette[32] = {};
    // Sixteen entries of four bytes are copied after entry 7 was set to green, so the longer
    // palette keeps that green. Entries 16 to 31 stay zero apart from the one set below.
    std::memcpy(longPalette, four->palette, 16 * 4);
    // The best match within reach for 0x0000FF, 15 steps of blue away. Index 9 in the result
    // therefore shows that the exact entry 23 was passed over.
    longPalette[9] = 0x0000F0;
    longPalette[23] = 0x0000FF;  // exact for the second colour, but out of reach of 4 bits
    four->palette = longPalette;
    // The count claims all 32 entries, so the limit of 16 has to come from the destination's
    // depth. Index 23 cut to four bits would read back as 7, which the test tells apart from 9.
    four->paletteCount = 32;
    Owned green(MakeImage(IMAGE_FORMAT_RGB, 3, 1, 32, {0x00FF00, 0x0000FF, 0x10EE10}));
    ASSERT_EQ(ConvertImageFormat(four.get(), green.get()), 0);
    // The third colour, 0x10EE10, differs from the green entry by 16, 17 and 16 and still goes to
    // index 7, so an inexact colour is covered too.
    EXPECT_EQ(Pixels(four.get()), (std::vector<uint32_t>{7, 9, 7}));
}

// Converts forth and back through a format that can hold the source, so most of the results must
// be exact. The RGB555 trip is the one with an allowance.
TEST_F(ImageConvertTest, RoundTrips) {
    for (uint32_t form : kProcessorForms) {
        EnabledProcessorType = form;
        SCOPED_TRACE(testing::Message() << "form " << form);
        // Every gray level through 32 bits and back.
        std::vector<uint32_t> levels;
        // 256 levels fill the 16 by 16 images exactly, one pixel per level, so levels also serves
        // as the expected pixel list.
        for (uint32_t i = 0; i < 256; ++i) levels.push_back(i);
        Owned gray(MakeImage(IMAGE_FORMAT_GRAY, 16, 16, 8, levels));
        Owned rgb(MakeImage(IMAGE_FORMAT_RGB, 16, 16, 32));
        Owned back(MakeImage(IMAGE_FORMAT_GRAY, 16, 16, 8));
        ASSERT_EQ(ConvertImageFormat(rgb.get(), gray.get()), 0);
        ASSERT_EQ(ConvertImageFormat(back.get(), rgb.get()), 0);
        EXPECT_EQ(Pixels(back.get()), levels);

        // A palette of distinct colours through 24 bits and back to its indices.
        Owned pal(MakeImage(PAL, 16, 16, 8, levels));
        // The multiplier is odd, so multiplying modulo 2^24 maps different i to different colours.
        // A repeated colour would break the test, because the search would return the first of the
        // equal entries.
        for (uint32_t i = 0; i < 256; ++i) pal->palette[i] = (i * 0x9E3779B1u) & 0xFFFFFF;
        Owned true24(MakeImage(IMAGE_FORMAT_RGB, 16, 16, 24));
        Owned indices(MakeImage(PAL, 16, 16, 8));
        // The destination needs the same colours in the same order, or the indices found could not
        // equal the original ones.
        std::memcpy(indices->palette, pal->palette, 256 * 4);
        ASSERT_EQ(ConvertImageFormat(true24.get(), pal.get()), 0);
        ASSERT_EQ(ConvertImageFormat(indices.get(), true24.get()), 0);
        EXPECT_EQ(Pixels(indices.get()), levels);

        // 24 bits through 32 and back.
        Owned a(MakeImage(IMAGE_FORMAT_RGB, 9, 5, 24)), b(MakeImage(IMAGE_FORMAT_RGB, 9, 5, 32)),
            c(MakeImage(IMAGE_FORMAT_RGB, 9, 5, 24));
        FillRandom(a.get(), 3);
        ASSERT_EQ(ConvertImageFormat(b.get(), a.get()), 0);
        ASSERT_EQ(ConvertImageFormat(c.get(), b.get()), 0);
        // The 32-bit step adds an opaque fourth byte; going back to 24 bits drops it, so the lists
        // match without masking.
        EXPECT_EQ(Pixels(c.get()), Pixels(a.get()));

        // RGB555 through 24 bits and back: the repeated top bits may round a component up by one.
        Owned w16(MakeImage(IMAGE_FORMAT_RGB, 32, 32, 16)), w24(MakeImage(IMAGE_FORMAT_RGB, 32, 32, 24)),
            again(MakeImage(IMAGE_FORMAT_RGB, 32, 32, 16));
        // 37 is odd, so the 1024 products stay distinct after the cut to 15 bits and spread over
        // all three components. Pixel i lies at column i % 32 of row i / 32.
        for (int32_t i = 0; i < 1024; ++i) SetImagePixel(w16.get(), i % 32, i / 32, uint32_t(i * 37) & 0x7FFF);
        ASSERT_EQ(ConvertImageFormat(w24.get(), w16.get()), 0);
        ASSERT_EQ(ConvertImageFormat(again.get(), w24.get()), 0);
        std::vector<uint32_t> p = Pixels(w16.get()), q = Pixels(again.get());
        for (size_t i = 0; i < p.size(); ++i)
            for (int k = 0; k < 3; ++k) {
                // Takes five bits at a time, with k = 0 for the lowest component. The subtraction
                // is done in signed integers, as a difference of unsigned values could not show a
                // negative step.
                int32_t d = int32_t((q[i] >> (5 * k)) & 31) - int32_t((p[i] >> (5 * k)) & 31);
                // For example, 16 expands to 0x84 = 132 with its top bits repeated. 132 / 8 is
                // 16.5, so the dithered way back may give 16 or 17 but not 15.
                ASSERT_TRUE(d == 0 || d == 1) << i;
            }
    }
}

// Each form of a colour-space row kernel against its per-pixel model, over every blue and green
// with red taken from edge and random values, the fourth byte random.
TEST_F(ImageConvertTest, RowKernelsMatchTheirModels) {
    // 65536 pixels hold each pair of blue and green once for a given red.
    std::vector<uint32_t> in(65536), out(65536);
    std::mt19937 rng(11);
    std::vector<uint32_t> reds = {0, 1, 127, 128, 129, 254, 255};
    // Seven edge values and nine random ones make 16 reds, or about a million pixels per kernel.
    // The fixed seed makes a failure repeatable.
    for (int i = 0; i < 9; ++i) reds.push_back(rng() & 0xFF);
    uint8_t gray[65536];
    for (uint32_t r : reds) {
        // The low 16 bits of i serve as blue and green: i = 0x1234 with red 0x80 gives 0x801234
        // under a random top byte. That byte shows whether a kernel treats it as its model does.
        for (uint32_t i = 0; i < 65536; ++i) in[i] = i | r << 16 | (rng() & 0xFF000000u);
        // The kernel is named directly, so EnabledProcessorType has no say here.
        RgbToYCbCrRowMmx(out.data(), in.data(), in.size());
        for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(out[i], RgbToYCbCrMmx(in[i])) << std::hex << in[i];
        // The same words are now read as YCbCr. Many of them match no real colour, which puts the
        // clamping of out-of-range results to the test.
        YCbCrToRgbRowMmx(out.data(), in.data(), in.size());
        for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(out[i], YCbCrToRgbMmx(in[i])) << std::hex << in[i];
        // Takes its input as bytes but its length in pixels, and writes one byte per pixel. The
        // model receives blue, green and red in that order, and the top byte has no part in it.
        GrayFromColour32RowSse(gray, reinterpret_cast<const uint8_t*>(in.data()), in.size());
        for (uint32_t i = 0; i < 65536; ++i)
            ASSERT_EQ(gray[i], GrayLevel(in[i] & 0xFF, (in[i] >> 8) & 0xFF, r)) << std::hex << in[i];
    }
    // The MMX forms of the colour spaces stay within a few steps of the plain forms.
    for (uint32_t i = 0; i < 65536; ++i) {
        // The array still holds the last red from the loop above. Multiplying by an odd constant
        // scatters the words over the whole 32-bit range without making two of them equal.
        uint32_t p = in[i] * 0x9E3779B1u, a = RgbToYCbCrPlain(p), b = RgbToYCbCrMmx(p);
        uint32_t c = YCbCrToRgbPlain(p), d = YCbCrToRgbMmx(p);
        for (int k = 0; k < 3; ++k) {
            int32_t d1 = int32_t((a >> 8 * k) & 255) - int32_t((b >> 8 * k) & 255);
            int32_t d2 = int32_t((c >> 8 * k) & 255) - int32_t((d >> 8 * k) & 255);
            // Towards YCbCr the MMX form may fall up to two steps short but must not exceed the
            // plain one. White shows the full span: 0x8080FF in plain form against 0x7F7FFD,
            // differences of 1, 1 and 2.
            ASSERT_TRUE(d1 >= 0 && d1 <= 2) << std::hex << p;
            ASSERT_TRUE(d2 >= -2 && d2 <= 2) << std::hex << p;
        }
    }
}

// Every feature word runs its own form through whole images of many widths (four-pixel blocks
// and tails), on 24- and 32-bit sides.
TEST_F(ImageConvertTest, FormsThroughWholeImages) {
    for (uint32_t form : kProcessorForms) {
        EnabledProcessorType = form;
        // Two separate flags, because the choice depends on the direction: SSE selects the
        // MMX-named model for RGB to YCbCr, while MMX is enough for the way back.
        bool sse = form & PROCESSOR_TYPE_SSE, mmx = form & PROCESSOR_TYPE_MMX;
        // Widths 4 and 8 are whole blocks, 1 and 3 are tails alone, and 5, 13 and 33 leave one
        // pixel behind one, three and eight blocks.
        for (int32_t w : {1, 3, 4, 5, 8, 13, 33}) {
            for (uint32_t bits : {24u, 32u}) {
                SCOPED_TRACE(testing::Message() << "form " << form << ", width " << w << ", " << bits << " bits");
                Owned rgb(MakeImage(IMAGE_FORMAT_RGB, w, 3, bits));
                FillRandom(rgb.get(), uint32_t(w) * bits);
                // Read back after filling, so that the models see the stored values: with 24 bits
                // the random fourth byte is gone, with 32 bits it is still there.
                std::vector<uint32_t> in = Pixels(rgb.get());
                Owned ycc(MakeImage(IMAGE_FORMAT_YCBCR, w, 3, 32)), hls(MakeImage(IMAGE_FORMAT_HLS, w, 3, 32));
                Owned back(MakeImage(IMAGE_FORMAT_RGB, w, 3, bits)), gray(MakeImage(IMAGE_FORMAT_GRAY, w, 3, 8));
                ASSERT_EQ(ConvertImageFormat(ycc.get(), rgb.get()), 0);
                ASSERT_EQ(ConvertImageFormat(hls.get(), rgb.get()), 0);
                ASSERT_EQ(ConvertImageFormat(gray.get(), rgb.get()), 0);
                std::vector<uint32_t> y = Pixels(ycc.get()), h = Pixels(hls.get()), g = Pixels(gray.get());
                for (size_t i = 0; i < in.size(); ++i) {
                    ASSERT_EQ(y[i], sse ? RgbToYCbCrMmx(in[i]) : RgbToYCbCrPlain(in[i])) << i;
                    // HLS is compared with the plain model under each feature word, so it has no
                    // second rounding to allow for.
                    ASSERT_EQ(h[i], RgbToHlsPlain(in[i])) << i;
                    ASSERT_EQ(g[i], GrayLevel(in[i] & 255, (in[i] >> 8) & 255, (in[i] >> 16) & 255)) << i;
                }
                ASSERT_EQ(ConvertImageFormat(back.get(), ycc.get()), 0);
                std::vector<uint32_t> r = Pixels(back.get());
                // The models return 32 bits, but a 24-bit destination cannot keep the fourth byte,
                // so it is removed from the expected value there.
                uint32_t mask = bits == 32 ? 0xFFFFFFFF : 0xFFFFFF;
                for (size_t i = 0; i < in.size(); ++i)
                    ASSERT_EQ(r[i], (mmx ? YCbCrToRgbMmx(y[i]) : YCbCrToRgbPlain(y[i])) & mask) << i;
                ASSERT_EQ(ConvertImageFormat(back.get(), hls.get()), 0);
                r = Pixels(back.get());
                for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(r[i], HlsToRgbPlain(h[i]) & mask) << i;
                // The public one-pixel converters follow the same word.
                EXPECT_EQ(RgbToYCbCr(in[0]), sse ? RgbToYCbCrMmx(in[0]) : RgbToYCbCrPlain(in[0]));
                EXPECT_EQ(YCbCrToRgb(in[0]), mmx ? YCbCrToRgbMmx(in[0]) : YCbCrToRgbPlain(in[0]));
            }
        }
    }
}

// Lightness and saturation are bytes for every colour, and a colour's hue, lightness and
// saturation turn back into nearly the colour.
TEST_F(ImageConvertTest, HlsStaysInRange) {
    // 97 is odd, so the low byte runs through all its values, and about 173,000 colours are
    // visited instead of 16 million. In the HLS word lightness is the low byte, then saturation,
    // then hue: pure red is 0x00FF80.
    for (uint32_t p = 0; p < (1u << 24); p += 97) {
        uint32_t h = RgbToHls(p | 0xAB000000u);
        // The fourth byte is no part of the colour and must pass both converters unchanged. A
        // component overflowing upwards could also disturb it.
        ASSERT_EQ(h >> 24, 0xABu);
        uint32_t r = HlsToRgb(h);
        ASSERT_EQ(r >> 24, 0xABu);
        // Nearly gray colours of high lightness have no saturation at all.
        uint32_t b = p & 255, g = (p >> 8) & 255, red = p >> 16;
        // In light colours a spread of one step is a large share of the little room left up to
        // white, so rounding could blow up the saturation. The bound of 2 on bits 8 to 15 catches
        // that.
        if (std::min({b, g, red}) >= 128 && std::max({b, g, red}) - std::min({b, g, red}) <= 1) {
            ASSERT_LE((h >> 8) & 255, 2u) << std::hex << p;
        }
        for (int k = 0; k < 3; ++k) {
            int32_t d = int32_t((r >> 8 * k) & 255) - int32_t((p >> 8 * k) & 255);
            // Byte-sized hue, lightness and saturation cannot hold a colour exactly. Pure red, for
            // instance, comes back as 0xFE0500, which is 1 and 5 steps off; 12 is the limit for
            // any component.
            ASSERT_LE(std::abs(d), 12) << std::hex << p;
        }
    }
}

TEST_F(ImageConvertTest, EnlargeByTwo) {
    // 8, 16 and 24 bits, and 32 bits without SSE: every pixel four times.
    for (uint32_t bits : {8u, 16u, 24u, 32u}) {
        for (uint32_t form : kProcessorForms) {
            // With SSE, 32-bit images are averaged instead of repeated and would fail the
            // comparison below; they have their own expectations further down.
            if (bits == 32 && (form & PROCESSOR_TYPE_SSE)) continue;
            EnabledProcessorType = form;
            SCOPED_TRACE(testing::Message() << bits << " bits, form " << form);
            Owned src(MakeImage(IMAGE_FORMAT_RGB, 2, 2, bits, {1, 2, 3, 4}));
            Owned dst(MakeImage(IMAGE_FORMAT_RGB, 4, 4, bits));
            ASSERT_EQ(EnlargeImage2x(dst.get(), src.get()), 0);
            EXPECT_EQ(Pixels(dst.get()), (std::vector<uint32_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
        }
    }
    // 32 bits with SSE: rounded-up averages between neighbours and between row pairs; the last
    // column and the last row repeat.
    EnabledProcessorType = PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE;
    Owned src(MakeImage(IMAGE_FORMAT_RGB, 2, 2, 32, {0x00000000, 0x01030507, 0xFF0000FF, 0x000000FF}));
    Owned dst(MakeImage(IMAGE_FORMAT_RGB, 4, 4, 32));
    ASSERT_EQ(EnlargeImage2x(dst.get(), src.get()), 0);
    // Row 0 averages 0 and 0x01030507 to 0x01020304, as (3 + 0 + 1) / 2 = 2. Row 1 averages the
    // finished rows 0 and 2, so rounding happens twice: its second pixel has (0x01 + 0x80 + 1) / 2
    // = 0x41 on top.
    EXPECT_EQ(Pixels(dst.get()), (std::vector<uint32_t>{
                                     0x00000000, 0x01020304, 0x01030507, 0x01030507,  //
                                     0x80000080, 0x41010282, 0x01020383, 0x01020383,  //
                                     0xFF0000FF, 0x800000FF, 0x000000FF, 0x000000FF,  //
                                     0xFF0000FF, 0x800000FF, 0x000000FF, 0x000000FF,  //
                                 }));

    // Anything but twice the size and the same depth is refused with 3.
    Owned wrong(MakeImage(IMAGE_FORMAT_RGB, 4, 3, 32)), other(MakeImage(IMAGE_FORMAT_RGB, 4, 4, 24));
    Owned small(MakeImage(PAL, 2, 2, 4)), smallDst(MakeImage(PAL, 4, 4, 4));
    EXPECT_EQ(EnlargeImage2x(wrong.get(), src.get()), 3);
    EXPECT_EQ(EnlargeImage2x(other.get(), src.get()), 3);
    // The sizes are right here and the depths agree, so the refusal comes from the 4-bit depth
    // itself.
    EXPECT_EQ(EnlargeImage2x(smallDst.get(), small.get()), 3);
}

TEST_F(ImageConvertTest, EnlargeRowsMatchTheirModels) {
    std::mt19937 rng(5);
    // Enlarging writes two pixels per source pixel, so 70 inputs need 140 outputs.
    std::vector<uint32_t> a(70), b(140), out(140), want(140);
    // Length 1 has no right neighbour at all, 4 and 64 are whole blocks of four, and 5, 9 and 70
    // leave one or two pixels over.
    for (size_t n : {size_t(1), size_t(2), size_t(4), size_t(5), size_t(9), size_t(64), size_t(70)}) {
        for (uint32_t& v : a) v = rng();
        for (uint32_t& v : b) v = rng();
        EnlargeRow32Sse(out.data(), a.data(), n);
        EnlargeRow32Plain(want.data(), a.data(), n);
        // Compares just the 2 * n pixels written in this round; what lies behind them is left from
        // earlier lengths.
        ASSERT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + 2 * n),
                  std::vector<uint32_t>(want.begin(), want.begin() + 2 * n));
        AverageRow32Sse(out.data(), a.data(), b.data(), n);
        AverageRow32Plain(want.data(), a.data(), b.data(), n);
        ASSERT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + n),
                  std::vector<uint32_t>(want.begin(), want.begin() + n));
    }
    // Byte-wise averages round up without carrying into the next byte.
    uint32_t x = 0x00FF01FF, y = 0xFF0000FE, m;
    // From the top byte down: (0x00 + 0xFF + 1) / 2 = 0x80, the same again, (1 + 0 + 1) / 2 = 1
    // and (0xFF + 0xFE + 1) / 2 = 0xFF. The last sum needs nine bits, which is where a carry could
    // escape.
    AverageRow32Plain(&m, &x, &y, 1);
    EXPECT_EQ(m, 0x808001FFu);
}

// A picture of every conversion for a person to look at: a hue and lightness field, then its
// gray, RGB555, 16-colour, YCbCr and HLS round-trip forms and the enlarged corner.
TEST_F(ImageConvertTest, PngDumpOfConvertedImages) {
    constexpr int32_t N = 64;
    // Bottom-up, as loaded pictures are: drawing then shows row 0 on top.
    auto image = [](ImageFormat format, int32_t w, int32_t h, uint32_t bits) {
        // The rows are reversed before anything is drawn, so later writes and conversions use the
        // flipped row order throughout. The caller owns the returned buffer.
        ImageBuffer* b = MakeImage(format, w, h, bits);
        ReverseImageLines(b);
        return b;
    };
    Owned field(image(IMAGE_FORMAT_RGB, N, N, 32));
    // Lightness goes from 0 in row 0 to 63 * 255 / 63 = 255 in the last row, hue from 0 to 252 in
    // steps of 4, and saturation stays at 0xC0.
    for (int32_t y = 0; y < N; ++y)
        for (int32_t x = 0; x < N; ++x)
            SetImagePixel(field.get(), x, y, HlsToRgb(uint32_t(y * 255 / (N - 1)) | 0xC000u | uint32_t(x * 4) << 16));
    Owned gray(image(IMAGE_FORMAT_GRAY, N, N, 8)), w16(image(IMAGE_FORMAT_RGB, N, N, 16));
    Owned pal(image(PAL, N, N, 8)), ycc(image(IMAGE_FORMAT_YCBCR, N, N, 24)), hls(image(IMAGE_FORMAT_HLS, N, N, 32));
    Owned yccBack(image(IMAGE_FORMAT_RGB, N, N, 32)), hlsBack(image(IMAGE_FORMAT_RGB, N, N, 24));
    Owned big(image(IMAGE_FORMAT_RGB, 2 * N, 2 * N, 32));
    pal->paletteCount = 16;
    // Sixteen fully saturated hues, 16 steps apart, at middle lightness. The mask clears the
    // fourth byte of the converted word, and the count set above keeps the search away from the
    // default entries.
    for (uint32_t i = 0; i < 16; ++i) pal->palette[i] = HlsToRgb(0x80 | 0xFF00 | (i * 16) << 16) & 0xFFFFFF;
    ASSERT_EQ(ConvertImageFormat(gray.get(), field.get()), 0);
    ASSERT_EQ(ConvertImageFormat(w16.get(), field.get()), 0);
    ASSERT_EQ(ConvertImageFormat(pal.get(), field.get()), 0);
    ASSERT_EQ(ConvertImageFormat(ycc.get(), field.get()), 0);
    // Reads ycc, so it has to follow the conversion that fills it; hlsBack depends on hls in the
    // same way.
    ASSERT_EQ(ConvertImageFormat(yccBack.get(), ycc.get()), 0);
    ASSERT_EQ(ConvertImageFormat(hls.get(), field.get()), 0);
    ASSERT_EQ(ConvertImageFormat(hlsBack.get(), hls.get()), 0);
    ASSERT_EQ(EnlargeImage2x(big.get(), field.get()), 0);

    // Six panels of 64 columns with gaps of 4 take 408 columns, and the doubled field adds 128,
    // which makes 536. The height is that of the doubled panel, the tallest.
    platform::MemoryDeviceContext dc(6 * (N + 4) + 2 * N, 2 * N);
    const ImageInfo* panels[] = {field.get(),   gray.get(),    w16.get(), pal.get(),
                                 yccBack.get(), hlsBack.get(), big.get()};
    int32_t x = 0;
    for (const ImageInfo* p : panels) {
        ASSERT_EQ(DrawImageToDC(&dc, p, x, 0, nullptr, nullptr), 0);
        x += p->width + 4;
    }
    // Row 0 of the field is black, its last row white.
    EXPECT_EQ(dc.GetPixel(3, 0) & 0xFFFFFF, 0u);
    EXPECT_EQ(dc.GetPixel(3, N - 1) & 0xFFFFFF, 0xFFFFFFu);
    std::string path = testing::TempDir() + "image_convert_dump.png";
    ASSERT_TRUE(dc.WritePng(path.c_str()));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    // A floor that merely tells a written picture from an empty or broken-off file; the content is
    // left to the eye.
    EXPECT_GT(std::ftell(f), 1000);
    std::fclose(f);
    std::printf("converted images: %s\n", path.c_str());
}

}  // namespace
