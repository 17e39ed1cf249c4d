/*
 * Checks how lines, rectangles, ellipses and polygons turn into spans and how those spans are
 * painted. A scan function clips a shape and writes one left and right column per row into a span
 * table. A fill kernel, picked by pixel depth and processor feature word, then walks that table
 * and colours the image. The first tests drive the two halves directly, with hand-made masks,
 * worked blend values and the plain kernels as references. The later ones go through a drawing
 * context, where a shape must be prepared before it can be executed and a new preparation replaces
 * the last one.
 */
#include "graphics/shape_fill.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "graphics/image_buffer.h"
#include "graphics/polygon.h"
#include "graphics/tests/support/owned_image.h"
#include "graphics/tests/support/png_readback.h"
#include "graphics/tests/support/shape_fill_support.h"
#include "platform/device_context.h"
#include "stdlib/processor.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

// The limits of int32_t serve as coordinates. The distance from kMin to kMax is 2^32 - 1, which
// doesn't fit in 32 bits, so these cases exercise the scan arithmetic at its widest.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

using ShapeFillTest = ProcessorFormTest;

// A table holding one span on row y.
void OneRow(OwnedSpanTable& t, int32_t y, int32_t left, int32_t right) {
    // Entries are indexed by the image row itself, not by the distance from firstRow, so y must be
    // below the height the table was made with. Both columns are inclusive: left 10 and right 12
    // mean three pixels.
    t.table.firstRow = t.table.lastRow = y;
    t.table.entries[y].left = left;
    t.table.entries[y].right = right;
}

using Producer = std::function<bool(SpanTable*, const ImageRect&)>;

// Produces a shape into a span table and fills it into a blank 8-bit image: the mask of the
// pixels that changed.
std::vector<std::string> Render(const Producer& produce, int32_t width, int32_t height, const ImageRect& clip) {
    // The new image must start at zero, because the mask is read as "pixel is not zero". The table
    // gets one entry per image row, even when the clip is smaller than the image.
    OwnedImage image(CreateImageBuffer(IMAGE_FORMAT_GRAY, width, height, 8, 0));
    OwnedSpanTable t(height);
    // A producer that returns false has no spans to paint, so the fill is skipped and the mask
    // stays all dots.
    if (produce(&t.table, clip)) SolidFill8(image.get(), &t.table, 0xFF, 0);
    std::vector<std::string> mask(size_t(height), std::string(size_t(width), '.'));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (GetImagePixel(image.get(), x, y)) mask[size_t(y)][size_t(x)] = '#';
    return mask;
}

// One raster to check. The clip comes last and has a default, so that a case names it only when it
// differs. Its bounds are inclusive: 0 to 9 and 0 to 7 cover the 10 x 8 image.
struct ShapeCase {
    const char* name;
    Producer produce;
    std::vector<std::string> mask;  // 10 x 8 unless clip says otherwise
    ImageRect clip = {0, 0, 9, 7};
};

// The coordinates are captured by value because the returned function runs long after this call
// has ended.
Producer Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return [=](SpanTable* t, const ImageRect& c) { return ScanLine(t, c, x0, y0, x1, y1); };
}
Producer Rectangle(int32_t l, int32_t t, int32_t r, int32_t b) {
    return [=](SpanTable* table, const ImageRect& c) {
        // The scan takes a pointer, so the rectangle is built anew inside the lambda on each run
        // and lives until the scan returns.
        ImageRect rect{l, t, r, b};
        return ScanRectangle(table, c, &rect);
    };
}
Producer Ellipse(int32_t cx, int32_t cy, int32_t rx, int32_t ry) {
    return [=](SpanTable* t, const ImageRect& c) {
        // Radii go through with their sign: the tall ellipse case passes -3 and expects the same
        // rows as for 3, from 3 above the centre to 3 below it.
        ImagePoint centre{cx, cy}, radii{rx, ry};
        return ScanEllipse(t, c, &centre, &radii);
    };
}

// Rasters worked out by hand from the rules: a line's running x is rounded to nearest (ties to
// even) and each row's span starts beside the previous row's x, so the top end of a slanted line
// is not drawn; ellipse rows take the half width at half a pixel towards the centre.
TEST_F(ShapeFillTest, HandCheckedRasters) {
    const std::string empty(10, '.');
    // A line is clipped first, and its x step is then the remaining width over the remaining rows.
    // Diagonal down right moves 3 columns in 4 rows, so x runs 0.75, 1.5, 2.25, 3 and rounds to 1,
    // 2, 2, 3. The line from (0, -4) is cut to start at (4, 0), so it steps by 4/5 and gives 5, 6,
    // 6, 7, 8. For the circle of radius 2, the outermost row is taken at 1.5: sqrt(4 - 2.25) is
    // about 1.32, hence one pixel each side of the centre. The last case gives its clip with the
    // corners swapped and still gets columns 2 to 5.
    const ShapeCase cases[] = {
        {"horizontal line left to right",
         Line(1, 2, 5, 2),
         {empty, empty, "..####....", empty, empty, empty, empty, empty}},
        {"horizontal line right to left",
         Line(5, 2, 1, 2),
         {empty, empty, ".####.....", empty, empty, empty, empty, empty}},
        {"vertical line",
         Line(3, 5, 3, 1),
         {empty, "...#......", "...#......", "...#......", "...#......", "...#......", empty, empty}},
        {"one-pixel line", Line(4, 4, 4, 4), {empty, empty, empty, empty, "....#.....", empty, empty, empty}},
        {"diagonal down right",
         Line(0, 0, 3, 3),
         {".#........", "..#.......", "..#.......", "...#......", empty, empty, empty, empty}},
        {"diagonal down left",
         Line(0, 3, 3, 0),
         {"..#.......", ".#........", ".#........", "#.........", empty, empty, empty, empty}},
        {"shallow line", Line(0, 0, 9, 1), {".####.....", ".....#####", empty, empty, empty, empty, empty, empty}},
        {"steep line",
         Line(0, 0, 1, 7),
         {"#.........", "#.........", "#.........", "#.........", ".#........", ".#........", ".#........",
          ".#........"}},
        {"line from above the clip",
         Line(0, -4, 8, 4),
         {".....#....", "......#...", "......#...", ".......#..", "........#.", empty, empty, empty}},
        {"line leaving the clip columns",
         Line(6, 0, 14, 4),
         {".......##.", ".........#", empty, empty, empty, empty, empty, empty}},
        {"line entering the clip columns",
         Line(-6, 0, 2, 4),
         {empty, empty, empty, "#.........", ".##.......", empty, empty, empty}},
        {"line over the whole int32 range",
         Line(kMin, kMin, kMax, kMax),
         {".#........", "..#.......", "...#......", "....#.....", "....#.....", ".....#....", "......#...",
          ".......#.."}},
        {"rectangle",
         Rectangle(2, 1, 4, 3),
         {empty, "..###.....", "..###.....", "..###.....", empty, empty, empty, empty}},
        {"rectangle given right-to-left and bottom-to-top",
         Rectangle(4, 3, 2, 1),
         {empty, "..###.....", "..###.....", "..###.....", empty, empty, empty, empty}},
        {"one-pixel rectangle", Rectangle(9, 7, 9, 7), {empty, empty, empty, empty, empty, empty, empty, ".........#"}},
        {"rectangle over the corner",
         Rectangle(-5, -5, 1, 1),
         {"##........", "##........", empty, empty, empty, empty, empty, empty}},
        {"rectangle over the whole int32 range", Rectangle(kMin, kMin, kMax, kMax),
         std::vector<std::string>(8, std::string(10, '#'))},
        {"ellipse of radius 0", Ellipse(4, 3, 0, 0), {empty, empty, empty, "....#.....", empty, empty, empty, empty}},
        {"circle of radius 2",
         Ellipse(4, 3, 2, 2),
         {empty, "...###....", "..#####...", "..#####...", "..#####...", "...###....", empty, empty}},
        {"tall ellipse",
         Ellipse(4, 3, 2, -3),
         {"...###....", "..#####...", "..#####...", "..#####...", "..#####...", "..#####...", "...###....", empty}},
        {"flat ellipse", Ellipse(4, 3, 3, 0), {empty, empty, empty, ".#######..", empty, empty, empty, empty}},
        {"ellipse right of the clip",
         Ellipse(12, 3, 3, 3),
         {empty, ".........#", ".........#", ".........#", ".........#", ".........#", empty, empty}},
        {"ellipse over the whole int32 range", Ellipse(0, 0, kMax, kMin),
         std::vector<std::string>(8, std::string(10, '#'))},
        {"clip inside the image",
         Rectangle(0, 0, 9, 7),
         {empty, empty, "..####....", "..####....", empty, empty, empty, empty},
         {5, 3, 2, 2}},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT rather than ASSERT lets the remaining shapes run after a wrong raster.
        EXPECT_EQ(JoinMask(Render(c.produce, 10, 8, c.clip)), JoinMask(c.mask));
    }
}

// Shapes that miss the clip and null arguments share one outcome: the scan returns false and
// leaves a table with no rows.
TEST_F(ShapeFillTest, ShapesThatProduceNothing) {
    ImageRect clip{0, 0, 9, 7};
    // Column 10 is the first one past the inclusive right edge 9, so this rectangle touches the
    // clip without sharing a pixel with it.
    ImageRect outside{10, 0, 20, 7};
    // With radius 2 the far ellipse spans columns 18 to 22, well right of the clip, while its rows
    // lie inside it. Only the column test can reject it.
    ImagePoint centre{4, 4}, radii{2, 2}, farCentre{20, 4};
    // The lambdas refer to the rectangles and points above by reference, which holds because the
    // array lives no longer than they do.
    const Producer nothing[] = {
        Line(0, -5, 9, -1),
        Line(0, 8, 9, 20),
        Line(-9, 3, -1, 3),
        [&](SpanTable* t, const ImageRect& c) { return ScanRectangle(t, c, nullptr); },
        [&](SpanTable* t, const ImageRect& c) { return ScanRectangle(t, c, &outside); },
        [&](SpanTable* t, const ImageRect& c) { return ScanEllipse(t, c, nullptr, &radii); },
        [&](SpanTable* t, const ImageRect& c) { return ScanEllipse(t, c, &centre, nullptr); },
        [&](SpanTable* t, const ImageRect& c) { return ScanEllipse(t, c, &farCentre, &radii); },
    };
    for (size_t i = 0; i < std::size(nothing); ++i) {
        SCOPED_TRACE(i);
        // A new table for each shape, so that rows left by one case can't pass for the result of
        // the next.
        OwnedSpanTable t(8);
        EXPECT_FALSE(nothing[i](&t.table, clip));
        // An empty table is told by firstRow being greater than lastRow. A loop from one to the
        // other then runs zero times, even if a caller ignores the false result.
        EXPECT_GT(t.table.firstRow, t.table.lastRow);
    }
}

TEST_F(ShapeFillTest, Solid24FillWritesExactlyItsBytes) {
    OwnedImage image(CreateImageBuffer(IMAGE_FORMAT_RGB, 20, 3, 24, 0));
    // The background is set in the whole buffer, row padding included, so that a stray write
    // anywhere shows up in the byte comparison below.
    std::memset(image->pixels, 0xAA, size_t(image->imageBytes));
    OwnedSpanTable t(3);
    OneRow(t, 1, 10, 12);
    // The top byte 0xFF has no place in a 24-bit pixel. The bytes in memory are expected as 0x11,
    // 0x22, 0x33, lowest byte of the colour first.
    SolidFill24(image.get(), &t.table, 0xFF332211, 0);
    for (int32_t i = 0; i < image->imageBytes; ++i) {
        // Offset from the start of row 1. It is negative for bytes of row 0 and at least
        // bytesPerLine for row 2, so neither falls in the range tested next.
        int32_t inRow = i - image->bytesPerLine;
        // Pixels 10 to 12 take bytes 30 to 38. As 30 is a multiple of 3, the remainder gives the
        // byte within the pixel: 30 expects 0x11, 31 expects 0x22 and 32 expects 0x33.
        uint8_t expected = inRow >= 30 && inRow <= 38 ? uint8_t(0x11 * (1 + (inRow % 3))) : 0xAA;
        ASSERT_EQ(image->pixels[i], expected) << i;
    }
}

// A solid fill writes the low bits of the colour that fit the depth: 0x12345678 becomes 0x78,
// 0x5678, 0x345678 or the full value. Each depth is tried with each listed feature word.
TEST_F(ShapeFillTest, SolidFillsOfEveryDepth) {
    struct Case {
        uint32_t bits;
        uint32_t color;
        uint32_t expectedPixel;
    } cases[] = {
        {8, 0x12345678, 0x78}, {16, 0x12345678, 0x5678}, {24, 0x12345678, 0x345678}, {32, 0x12345678, 0x12345678}};
    for (const Case& c : cases) {
        for (uint32_t form : kProcessorForms) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits, form " << form);
            OwnedImage image(CreateImageBuffer(IMAGE_FORMAT_RGB, 9, 4, c.bits, 0));
            OwnedSpanTable t(4);
            // The rectangle leaves a border of one pixel on all four sides of the 9 x 4 image, so
            // a kernel that runs over in either direction is caught.
            ImageRect rect{1, 1, 7, 2};
            ASSERT_TRUE(ScanRectangle(&t.table, ImageRect{0, 0, 8, 3}, &rect));
            SpanFillKernel kernel = SelectSolidFill(c.bits, form);
            // The selector can return null, as the checks at the end show, so this must stop the
            // test before the pointer is called.
            ASSERT_NE(kernel, nullptr);
            kernel(image.get(), &t.table, c.color, 0);
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 9; ++x) {
                    bool inside = x >= 1 && x <= 7 && y >= 1 && y <= 2;
                    ASSERT_EQ(GetImagePixel(image.get(), x, y), inside ? c.expectedPixel : 0u) << x << "," << y;
                }
        }
    }
    // Null is the answer for a depth that has no kernel. Blending has none for 8 and 16 bits,
    // whatever the processor offers, and the context relies on a solid fill there instead.
    EXPECT_EQ(SelectSolidFill(4, 0), nullptr);
    EXPECT_EQ(SelectBlendFill(16, PROCESSOR_TYPE_MMX), nullptr);
    EXPECT_EQ(SelectBlendFill(8, 0), nullptr);
}

// Blend arithmetic on one pixel: scaled colour c' = (c * o) >> 8 with o = 256 - T, k = 256 - c'.alpha,
// colour bytes sat(((d * k) >> 8) + c'), alpha (with IMAGE_FLAG_ALPHA) 255 - (((255 - a) * k) >> 8).
TEST_F(ShapeFillTest, BlendFillArithmetic) {
    // Half transparency worked through: o = 128 turns alpha 0x80 into 0x40 and red 0xFF into 0x7F,
    // so k = 192. Each old colour byte 0x64 keeps 75 (0x4B), and red becomes 75 + 127 = 0xCA.
    // Without the alpha flag the top byte stays 0x32; with it, 255 - ((205 * 192) >> 8) = 102, or
    // 0x66. For the value 0xFFFFFFFF, 256 - T would wrap to 257 in unsigned arithmetic, so the
    // kernels have to treat anything above 256 like 256.
    struct Case {
        const char* name;
        uint32_t color, transparency, before;
        uint32_t plain;  // 32-bit result without IMAGE_FLAG_ALPHA
        uint32_t alpha;  // with IMAGE_FLAG_ALPHA
    } cases[] = {
        {"alpha 0 adds the colour", 0x00050607, 0, 0x281E140A, 0x28231A11, 0x28231A11},
        {"adding saturates", 0x00203040, 0, 0x10F0E0D0, 0x10FFFFFF, 0x10FFFFFF},
        {"alpha 255 replaces", 0xFF102030, 0, 0x40A0B0C0, 0x40102030, 0xFF102030},
        {"half transparency", 0x80FF0000, 128, 0x32646464, 0x32CA4B4B, 0x66CA4B4B},
        {"transparency 256 changes nothing", 0xFF102030, 256, 0x40A0B0C0, 0x40A0B0C0, 0x40A0B0C0},
        {"transparency beyond 256 changes nothing", 0xFF102030, 0xFFFFFFFF, 0x40A0B0C0, 0x40A0B0C0, 0x40A0B0C0},
    };
    for (const Case& c : cases) {
        for (uint32_t form : kProcessorForms) {
            SCOPED_TRACE(testing::Message() << c.name << ", form " << form);
            // Both formats hold the same pixels. The flag changes only what happens to the top
            // byte, which is why the table has two results per case.
            for (ImageFormat format : {IMAGE_FORMAT_RGB, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA}) {
                // Seven pixels: one step of four and a tail of three in the vector form.
                OwnedImage image(CreateImageBuffer(format, 7, 1, 32, 0));
                for (int32_t x = 0; x < 7; ++x) SetImagePixel(image.get(), x, 0, c.before);
                OwnedSpanTable t(1);
                OneRow(t, 0, 0, 6);
                SelectBlendFill(32, form)(image.get(), &t.table, c.color, c.transparency);
                uint32_t expected = (format & IMAGE_FLAG_ALPHA) ? c.alpha : c.plain;
                for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(GetImagePixel(image.get(), x, 0), expected) << x;
            }
            // At 24 bits there is no alpha byte to update, so the expected value is the plain
            // 32-bit result without its top byte.
            OwnedImage rgb(CreateImageBuffer(IMAGE_FORMAT_RGB, 3, 1, 24, 0));
            for (int32_t x = 0; x < 3; ++x) SetImagePixel(rgb.get(), x, 0, c.before & 0xFFFFFF);
            OwnedSpanTable t(1);
            OneRow(t, 0, 0, 2);
            SelectBlendFill(24, form)(rgb.get(), &t.table, c.color, c.transparency);
            for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(GetImagePixel(rgb.get(), x, 0), c.plain & 0xFFFFFF) << x;
        }
    }
}

// A copy of a 32-bit image with the same row direction.
ImageBuffer* CopyOf(const ImageBuffer* source) {
    // The depth is fixed at 32 here and the rows are copied as width * 4 bytes, so the source must
    // be a 32-bit image. The caller owns the result.
    ImageBuffer* copy = CreateImageBuffer(source->format, source->width, source->height, 32, 0);
    // A negative bytesPerLine marks reversed rows. The direction is matched before copying, so
    // that ImageRow finds the same row y in both images.
    if (source->bytesPerLine < 0) ReverseImageLines(copy);
    for (int32_t y = 0; y < source->height; ++y)
        std::memcpy(ImageRow(*copy, y), ImageRow(*source, y), size_t(source->width) * 4);
    return copy;
}

// Random images, spans of every length and alignment, colours and transparencies: the kernels of
// every feature word give the plain form's pixels, and touch nothing outside the spans.
TEST_F(ShapeFillTest, FormsMatchThePlainFormOnRandomInput) {
    // The fixed seed makes every run draw the same sequence, so the iteration number in a failure
    // message is enough to reproduce it.
    std::mt19937 rng(99);
    for (int iteration = 0; iteration < 300; ++iteration) {
        int32_t width = 1 + int32_t(rng() % 70), height = 1 + int32_t(rng() % 6);
        ImageFormat format = IMAGE_FORMAT_RGB | (rng() % 2 ? IMAGE_FLAG_ALPHA : 0);
        OwnedImage original(CreateImageBuffer(format, width, height, 32, 0));
        if (rng() % 2) ReverseImageLines(original.get());
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) SetImagePixel(original.get(), x, y, uint32_t(rng()));
        OwnedSpanTable t(height);
        t.table.firstRow = int32_t(rng() % uint32_t(height));
        // lastRow falls between firstRow and height - 1, so the table has at least one row and
        // stays within the image.
        t.table.lastRow = t.table.firstRow + int32_t(rng() % uint32_t(height - t.table.firstRow));
        for (int32_t y = t.table.firstRow; y <= t.table.lastRow; ++y) {
            // Sorting the two columns keeps left <= right. Equal draws give a span of one pixel.
            int32_t a = int32_t(rng() % uint32_t(width)), b = int32_t(rng() % uint32_t(width));
            t.table.entries[y].left = std::min(a, b);
            t.table.entries[y].right = std::max(a, b);
        }
        uint32_t color = uint32_t(rng());
        // A random alpha would be exactly 0 or 255 only once in 256 draws each, so these two ends
        // of the blend formula are forced far more often. If both lines apply, 255 wins.
        if (rng() % 4 == 0) color &= 0x00FFFFFF;
        if (rng() % 4 == 0) color |= 0xFF000000;
        // A quarter of the runs use no transparency. The others range from 0 to 299, so values
        // beyond 256 come up too.
        uint32_t transparency = rng() % 4 == 0 ? 0 : uint32_t(rng() % 300);

        for (bool blend : {false, true}) {
            // The plain kernel's result is the reference. It and each form start from their own
            // copy of the same original, so no fill paints over another's output.
            OwnedImage reference(CopyOf(original.get()));
            (blend ? BlendFill32Plain : SolidFill32Plain)(reference.get(), &t.table, color, transparency);
            for (uint32_t form : kProcessorForms) {
                OwnedImage got(CopyOf(original.get()));
                SpanFillKernel kernel = blend ? SelectBlendFill(32, form) : SelectSolidFill(32, form);
                kernel(got.get(), &t.table, color, transparency);
                for (int32_t y = 0; y < height; ++y)
                    for (int32_t x = 0; x < width; ++x) {
                        uint32_t expected = GetImagePixel(reference.get(), x, y);
                        ASSERT_EQ(GetImagePixel(got.get(), x, y), expected)
                            << "iteration " << iteration << " blend " << blend << " form " << form << " at " << x << ","
                            << y;
                        // The row test has to come first: entries outside firstRow to lastRow were
                        // never set by this test, and the short circuit keeps them from being
                        // read.
                        bool inside = y >= t.table.firstRow && y <= t.table.lastRow && x >= t.table.entries[y].left &&
                                      x <= t.table.entries[y].right;
                        // The form already equals the reference at this pixel, so comparing the
                        // reference with the original proves that both left it alone.
                        if (!inside) {
                            ASSERT_EQ(expected, GetImagePixel(original.get(), x, y));
                        }
                    }
            }
        }
    }
}

// A drawing context bound to a target for the length of a test.
struct Context {
    // Owned by this struct and destroyed with it. Tests declare the image first, so the context
    // goes away before the target it draws into.
    DrawContext* ctx;
    // A constructor can't hold ASSERT, which returns from its function, so a refused target is
    // reported as a failure and the test goes on. With a null clip, shapes can reach the whole
    // image.
    explicit Context(ImageInfo* target, const ImageRect* clip = nullptr) : ctx(CreateDrawContext()) {
        EXPECT_EQ(SetDrawTarget(ctx, target, clip, nullptr), 0);
    }
    ~Context() { DestroyDrawContext(ctx); }
};

// Marks pixels that differ from the background in any of their bits, top byte included. It shows
// where something was drawn but not in which colour.
std::vector<std::string> MaskOfImage(const ImageInfo* image, uint32_t background) {
    std::vector<std::string> mask(size_t(image->height), std::string(size_t(image->width), '.'));
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x)
            if (GetImagePixel(image, x, y) != background) mask[size_t(y)][size_t(x)] = '#';
    return mask;
}

TEST_F(ShapeFillTest, ContextOperationsPrepareAndFill) {
    OwnedImage image(CreateImageBuffer(IMAGE_FORMAT_RGB, 10, 8, 32, 0));
    // Inclusive bounds again: columns 1 to 8 and rows 0 to 6. The rectangle from (-3, 5) to (20,
    // 9) is therefore expected as columns 1 to 8 of rows 5 and 6.
    ImageRect clip{1, 0, 8, 6};
    Context c(image.get(), &clip);
    // Nothing prepared since the context was made.
    EXPECT_EQ(ExecuteFill(c.ctx), 1);

    ImageRect rect{-3, 5, 20, 9};
    ImagePoint centre{4, 2}, radii{2, 2};
    const ImagePoint concave[] = {{3, 0}, {6, 6}, {3, 3}, {0, 6}};
    // The same operations are reached both through the context's ops table and as free functions,
    // and the test mixes the two. Each shape is executed before the next is prepared, since the
    // context keeps a single pending fill.
    EXPECT_EQ(c.ctx->ops.PrepareLine(c.ctx, 0, 0, 9, 1, 0xFF0000FF, 0, 0), 0);
    EXPECT_EQ(c.ctx->ops.ExecuteFill(c.ctx), 0);
    EXPECT_EQ(PrepareRectangle(c.ctx, &rect, 0xFF00FF00, 0, 0), 0);
    EXPECT_EQ(ExecuteFill(c.ctx), 0);
    const std::vector<std::string> lineAndRectangle = {".####.....", ".....####.", "..........", "..........",
                                                       "..........", ".########.", ".########.", ".........."};
    EXPECT_EQ(JoinMask(MaskOfImage(image.get(), 0)), JoinMask(lineAndRectangle));
    // The mask can't tell the line from the rectangle, so one pixel of each is checked for its own
    // colour.
    EXPECT_EQ(GetImagePixel(image.get(), 2, 0), 0xFF0000FFu);
    EXPECT_EQ(GetImagePixel(image.get(), 2, 6), 0xFF00FF00u);

    // Clears the line and rectangle, so that the next mask holds the union of the ellipse and the
    // polygon alone.
    FillImage(image.get(), 0);
    EXPECT_EQ(c.ctx->ops.PrepareEllipse(c.ctx, &centre, &radii, 0xFFFFFFFF, 0, 0), 0);
    EXPECT_EQ(ExecuteFill(c.ctx), 0);
    EXPECT_EQ(c.ctx->ops.PreparePolygon(c.ctx, concave, 4, 0xFFFFFFFF, 0, 0), 0);
    EXPECT_EQ(ExecuteFill(c.ctx), 0);
    // The polygon's left corner (0, 6) is clipped at column 1 into (1, 5) and (1, 4); on row 6 the
    // backward walker has moved on past the notch (3, 3) to (6, 6).
    const std::vector<std::string> ellipseAndPolygon = {"...###....", "..#####...", "..#####...", ".######...",
                                                        ".#####....", ".#####....", "...###....", ".........."};
    EXPECT_EQ(JoinMask(MaskOfImage(image.get(), 0)), JoinMask(ellipseAndPolygon));
}

TEST_F(ShapeFillTest, ContextPreparationsThatDrawNothing) {
    OwnedImage image(CreateImageBuffer(IMAGE_FORMAT_RGB, 10, 8, 32, 0));
    Context c(image.get());
    const ImagePoint two[] = {{0, 0}, {9, 7}};
    const ImagePoint triangle[] = {{0, 0}, {9, 7}, {0, 7}};
    ImageRect outside{20, 20, 30, 30};
    ImagePoint centre{4, 4};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // A request that covers everything first, so that each case shows it replaced the fill.
        ASSERT_EQ(PrepareRectangle(c.ctx, nullptr, 0, 0, 0) | PreparePolygon(c.ctx, triangle, 3, 0xFFFFFFFF, 0, 0), 0);
        ResultCode r = 0;
        // Covers a line above the image, null and outside rectangles, missing radii, and polygons
        // with too few points, no points or a negative count. A null rectangle means nothing, not
        // the whole image.
        switch (i) {
            case 0:
                r = PrepareLine(c.ctx, 0, -9, 9, -1, 0xFFFFFFFF, 0, 0);
                break;
            case 1:
                r = PrepareRectangle(c.ctx, nullptr, 0xFFFFFFFF, 0, 0);
                break;
            case 2:
                r = PrepareRectangle(c.ctx, &outside, 0xFFFFFFFF, 0, 0);
                break;
            case 3:
                r = PrepareEllipse(c.ctx, &centre, nullptr, 0xFFFFFFFF, 0, 0);
                break;
            case 4:
                r = PreparePolygon(c.ctx, two, 2, 0xFFFFFFFF, 0, 0);
                break;
            case 5:
                r = PreparePolygon(c.ctx, triangle, 0, 0xFFFFFFFF, 0, 0);
                break;
            case 6:
                r = PreparePolygon(c.ctx, nullptr, 3, 0xFFFFFFFF, 0, 0);
                break;
            case 7:
                r = PreparePolygon(c.ctx, triangle, -5, 0xFFFFFFFF, 0, 0);
                break;
        }
        // Drawing nothing counts as success. The execute call returns 0 too, unlike the 1 from a
        // context on which nothing was ever prepared.
        EXPECT_EQ(r, 0);
        EXPECT_EQ(ExecuteFill(c.ctx), 0);
        // The image is shared by all eight rounds and never cleared, so the triangle would show
        // here if a request failed to replace it.
        EXPECT_EQ(JoinMask(MaskOfImage(image.get(), 0)), JoinMask(std::vector<std::string>(8, std::string(10, '.'))));
    }
    // A context whose target was refused prepares nothing.
    EXPECT_NE(SetDrawTarget(c.ctx, nullptr, nullptr, nullptr), 0);
    // With no target the preparation itself fails with 1, whereas a shape that merely misses the
    // image gives 0.
    EXPECT_EQ(PrepareRectangle(c.ctx, &outside, 0, 0, 0), 1);
    EXPECT_EQ(ExecuteFill(c.ctx), 0);
}

TEST_F(ShapeFillTest, ContextChoosesTheFillByDepthAndFlags) {
    ImageRect all{0, 0, 3, 0};
    for (uint32_t form : kProcessorForms) {
        // The global feature word is set before the context is made and the fill prepared, so that
        // whichever step picks the kernel sees this form.
        EnabledProcessorType = form;
        SCOPED_TRACE(form);
        struct Case {
            uint32_t bits;
            uint32_t before;
            uint32_t expected;  // colour 0x00102030 blended with alpha 0, or written
        } cases[] = {{8, 0x05, 0x30}, {16, 0x0505, 0x2030}, {24, 0x050505, 0x152535}, {32, 0x05050505, 0x05152535}};
        for (const Case& k : cases) {
            OwnedImage image(CreateImageBuffer(IMAGE_FORMAT_RGB, 4, 1, k.bits, 0));
            for (int32_t x = 0; x < 4; ++x) SetImagePixel(image.get(), x, 0, k.before);
            Context c(image.get());
            ASSERT_EQ(PrepareRectangle(c.ctx, &all, 0x00102030, 0, FILL_BLEND), 0);
            ASSERT_EQ(ExecuteFill(c.ctx), 0);
            // The blend flag is dropped for 8 and 16 bits: the colour is written.
            EXPECT_EQ(c.ctx->fillFlags & FILL_BLEND, k.bits >= 24 ? FILL_BLEND : 0u) << k.bits;
            for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(GetImagePixel(image.get(), x, 0), k.expected) << k.bits;
        }
    }
}

#ifdef KOT_HAVE_PNG
// A scene of every shape, solid and blended, drawn through a context into a bottom-up image (as
// loaded pictures are held), shown on a memory device context and written as a PNG file to the
// test's temporary folder.
TEST_F(ShapeFillTest, PngDumpOfAScene) {
    constexpr int32_t w = 96, h = 64;
    OwnedImage image(CreateImageBuffer(IMAGE_FORMAT_RGB, w, h, 32, 0));
    ReverseImageLines(image.get());
    ImageRect inner{4, 4, w - 5, h - 5};
    Context c(image.get());
    // The argument is evaluated before the body runs, so the shape is prepared and then executed.
    // An ASSERT in here leaves only the lambda, so the later shapes are still drawn.
    auto fill = [&](ResultCode prepared) {
        ASSERT_EQ(prepared, 0);
        ASSERT_EQ(ExecuteFill(c.ctx), 0);
    };
    ImageRect whole{0, 0, w - 1, h - 1};
    fill(PrepareRectangle(c.ctx, &whole, 0xFF202020, 0, 0));
    fill(PrepareRectangle(c.ctx, &inner, 0xFF303850, 0, 0));
    // The left ends go down from row 2 to row 58 while the right ends go up from row 61 to row 5,
    // so the lines cross in a fan. Later shapes paint over them.
    for (int32_t i = 0; i < 8; ++i) fill(PrepareLine(c.ctx, 2, 2 + i * 8, w - 3, h - 3 - i * 8, 0xFFFFFFFF, 0, 0));
    ImagePoint centre{30, 32}, radii{22, 18};
    fill(PrepareEllipse(c.ctx, &centre, &radii, 0xFF2060E0, 0, 0));
    const ImagePoint star[] = {{70, 6},  {76, 26}, {92, 28}, {78, 38}, {84, 58},
                               {70, 44}, {56, 58}, {62, 38}, {48, 28}, {64, 26}};
    fill(PreparePolygon(c.ctx, star, 10, 0xFFE0C020, 0, 0));
    // Rows 40 to 50 cross the lower parts of both the ellipse and the star. The probe at (30, 45)
    // lies on the ellipse: 0x2060E0 halves to 0x103070, and adding 0x80 to blue gives 0x1030F0.
    ImageRect band{10, 40, 86, 50};
    fill(PrepareRectangle(c.ctx, &band, 0x80000080, 0, FILL_BLEND));  // blue at half alpha over both

    platform::MemoryDeviceContext dc(w, h);
    ASSERT_EQ(DrawImageToDC(&dc, image.get(), 0, 0, nullptr, nullptr), 0);
    std::string path = testing::TempDir() + "shape_fill_scene.png";
    ASSERT_TRUE(dc.WritePng(path.c_str()));
    // Stores the path in the test's report, so the picture can be found after the run.
    RecordProperty("scene", path);

    PngPixels png;
    ASSERT_TRUE(ReadPngPixels(path, &png));
    // The sizes must match before the loop, which reads the decoded pixels by the image's own
    // width and height.
    ASSERT_EQ(png.width, uint32_t(w));
    ASSERT_EQ(png.height, uint32_t(h));
    // The file shows the image as it is addressed: row 0 at the top.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            ASSERT_EQ(png.At(x, y), GetImagePixel(image.get(), x, y) & 0xFFFFFF) << x << "," << y;
    EXPECT_EQ(GetImagePixel(image.get(), 3, 2) & 0xFFFFFF, 0xFFFFFFu);    // the first line's first span
    // Rows 20 here and in the next check lie above the band, so they show the solid colours
    // unblended.
    EXPECT_EQ(GetImagePixel(image.get(), 30, 20) & 0xFFFFFF, 0x2060E0u);  // ellipse
    EXPECT_EQ(GetImagePixel(image.get(), 70, 20) & 0xFFFFFF, 0xE0C020u);  // star
    // The band keeps half of each byte below it (k = 128) and adds its blue 0x80.
    EXPECT_EQ(GetImagePixel(image.get(), 30, 45) & 0xFFFFFF, 0x1030F0u);
}
#endif

}  // namespace
