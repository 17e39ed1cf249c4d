// Blits through the drawing context: hand-checked pixels of every store, operator, key,
// transparency, filter, colouriser and depth test under each processor-feature word; clipping;
// refusals; affine blits against a double-precision reference; a composed scene dumped as PNG.
#include "graphics/draw_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/blit_pixel.h"
#include "graphics/image_buffer.h"
#include "graphics/tests/support/owned_image.h"
#include "platform/device_context.h"
#include "stdlib/processor.h"
#include "stdlib/tests/support/processor_forms.h"

using namespace blit_pixel;

namespace {

// The masks let one row of the case table name the forms it holds for. Forms 0 and 1 together make
// 3 and form 2 alone makes 4, so a blit that rounds differently in form 2 gets two rows with the
// same inputs and different expected pixels.
constexpr uint32_t kAllForms = 7, kPlainForms = 3, kSseForm = 4;  // bit i: kProcessorForms[i]
constexpr ImageFormat RGB = IMAGE_FORMAT_RGB, RGBA = IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA;
// PALKEY differs from PAL in the key flag alone, so a pair of cases on the two formats shows
// exactly what the flag changes.
constexpr ImageFormat PAL = IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE, PALKEY = PAL | IMAGE_FLAG_KEY;

// Ties a drawing context to a scope, so a failed ASSERT that leaves the test early still destroys
// it. Each object owns its context alone: a copy would destroy the same pointer twice. Declare it
// after the images it is bound to, so that it goes before they do.
struct Context {
    DrawContext* ctx = CreateDrawContext();
    ~Context() { DestroyDrawContext(ctx); }
    DrawContext* operator->() const { return ctx; }
};

using DrawContextTest = ProcessorFormTest;

// Value initialisation leaves the matrix, source rectangle, transparency, filter colour and depth
// value at zero or null, which means a plain opaque blit of the whole source. Tests then set just
// the fields they are about. The request holds a bare pointer to the source, so the image has to
// outlive it.
BlitParameters Request(const ImageInfo* source, int32_t x, int32_t y, uint32_t flags = 0) {
    BlitParameters p{};
    p.flags = flags;
    p.x = x;
    p.y = y;
    p.source = source;
    return p;
}

// Stops at a refusal and returns the code of PrepareBlit, so a caller that expects 0 sees 1 for a
// refused request instead of the -1 that ExecuteBlit gives when nothing is prepared.
ResultCode Blit(DrawContext* ctx, const BlitParameters& p) {
    const ResultCode r = PrepareBlit(ctx, &p);
    if (r != 0) return r;
    return ExecuteBlit(ctx);
}

// ---- hand-checked single pixels ----

struct PixelCase {
    const char* name;
    // Mask over kProcessorForms; the test skips the row for forms whose bit is clear. Two rows may
    // share a name when their masks differ.
    uint32_t forms;
    uint32_t targetBits;
    ImageFormat targetFormat;
    // Raw pixel value, lowest byte first in memory. For 24 bits the top byte is dropped, and for 8
    // bits just the lowest byte is stored, as a palette index.
    uint32_t targetPixel;
    uint32_t sourceBits;
    ImageFormat sourceFormat;
    uint32_t sourcePixel;  // an index for 8 bits: palette[5] = 0x00123456 (the key), palette[7] = 0x00ABCDEF
    // May be 0 and still blend: "alpha flag added" passes no flag, but its source format has
    // alpha, and it gives the same 0x727272 as "alpha half". There the target's 100 is halved to
    // 50 and the premultiplied 64 is added, making 114 = 0x72.
    uint32_t flags;
    // 0 draws the source in full and 256 would hide it. At 64 three quarters remain: in "keyed
    // palette blend" the palette byte 0xAB = 171 becomes 128 = 0x80. Crossfade at 128 averages the
    // two sides and takes the source alpha as 255: blue (100 + 60) / 2 = 80 = 0x50, alpha (128 +
    // 255) / 2 = 191 = 0xBF.
    uint32_t transparency;
    // Read by the filter cases. Add colour weighs it by the source alpha: with alpha 0x80, red is
    // 30 + 200 / 2 = 130 = 0x82; with alpha 0 the source stays as it is; with 0xFF red is 30 + 200
    // = 230 = 0xE6. Modulate scales each source byte by it: 100 by 0x80 gives 50 = 0x32.
    uint32_t filterColor;
    // Signed and 64 bits wide so that the largest stored depth, 0xFFFFFFFF in "depth 24", can be
    // told from the -1 that stands for no depth image.
    int64_t storedDepth;  // -1: no depth image
    // For targets of 24 or 8 bits the upper bytes must be 0 here, because GetPixel fills just the
    // bytes the pixel has.
    uint32_t expect;
    // Compared when the row has a depth image, and 0 in the other rows. It equals kDepthZ where
    // the pixel passed and was stored opaque, faded or crossfaded; alpha blends and the add
    // operator test the depth but leave the stored value alone.
    uint32_t expectDepth;
};

constexpr uint32_t D = BLIT_DEPTH_TEST;
// The depth value given to every case. The stored depths of the table lie around it: 4 fails, 5
// passes as equal, 7 passes.
constexpr uint32_t kDepthZ = 5;
// Target pixels: (100, 200, 50) with alpha 0x80 for the operators.
constexpr uint32_t kOpTarget = 0x8032C864, kOpSource = 0x00FF643C;

// Bytes are worked out one by one, blue lowest. Subtract: 100 - 60 = 40 = 0x28, and 50 - 255 stops
// at 0. Divide scales the target by 255 / (255 - source): 100 * 255 / 195 is about 131 = 0x83, 200
// * 255 / 155 saturates, a source of 0 changes nothing, and at 255 a target of 1 becomes 255 while
// 0 stays 0. Multiply at transparency 128 first moves the source halfway to white: 100 becomes
// about 178, and 200 * 178 / 255 is 139 = 0x8B.
const PixelCase kPixelCases[] = {
    // Alpha store: light adds and saturates, the target alpha stays; a half alpha over an opaque target.
    {"alpha light", kAllForms, 32, RGBA, 0x80F0F0F0, 32, RGBA, 0x00102030, BLIT_ALPHA, 0, 0, -1, 0x80FFFFFF, 0},
    {"alpha half", kAllForms, 32, RGB, 0xFF646464, 32, RGBA, 0x80404040, BLIT_ALPHA, 0, 0, -1, 0xFF727272, 0},
    {"alpha flag added", kAllForms, 32, RGB, 0xFF646464, 32, RGBA, 0x80404040, 0, 0, 0, -1, 0xFF727272, 0},
    {"alpha flag dropped", kAllForms, 32, RGB, 0xFF646464, 32, RGB, 0x00112233, BLIT_ALPHA, 0, 0, -1, 0x00112233, 0},
    {"alpha 24", kAllForms, 24, RGB, 0x646464, 32, RGBA, 0x80404040, BLIT_ALPHA, 0, 0, -1, 0x727272, 0},
    // Transparency 128: 200 over 100 gives 100 * 129 / 256 + 100.
    {"transparency 32", kAllForms, 32, RGB, 0xFF646464, 24, RGB, 0xC8C8C8, 0, 128, 0, -1, 0xFF969696, 0},
    {"transparency 24", kAllForms, 24, RGB, 0x646464, 24, RGB, 0xC8C8C8, 0, 128, 0, -1, 0x969696, 0},
    {"rgb555", kAllForms, 32, RGB, 0, 16, RGB, 0x001F, 0, 0, 0, -1, 0xFF0000FF, 0},
    {"24 to 32", kAllForms, 32, RGB, 0, 24, RGB, 0x030201, 0, 0, 0, -1, 0xFF030201, 0},
    {"32 to 24", kAllForms, 24, RGB, 0, 32, RGB, 0x99030201, 0, 0, 0, -1, 0x030201, 0},
    // Operators: colour bytes only, the target alpha stays.
    {"add", kAllForms, 32, RGB, kOpTarget, 32, RGB, kOpSource, BLIT_OP_ADD, 0, 0, -1, 0x80FFFFA0, 0},
    {"subtract", kAllForms, 32, RGB, kOpTarget, 32, RGB, kOpSource, BLIT_OP_SUBTRACT, 0, 0, -1, 0x80006428, 0},
    {"multiply", kAllForms, 32, RGB, kOpTarget, 32, RGB, kOpSource, BLIT_OP_MULTIPLY, 0, 0, -1, 0x80324E17, 0},
    {"multiply faded to white", kAllForms, 32, RGB, kOpTarget, 32, RGB, kOpSource, BLIT_OP_MULTIPLY, 128, 0, -1,
     0x80328B3E, 0},
    {"divide", kAllForms, 32, RGB, kOpTarget, 32, RGB, kOpSource, BLIT_OP_DIVIDE, 0, 0, -1, 0x80FFFF83, 0},
    {"divide by 0", kAllForms, 32, RGB, kOpTarget, 32, RGB, 0, BLIT_OP_DIVIDE, 0, 0, -1, kOpTarget, 0},
    {"divide by 255", kAllForms, 32, RGB, 0x80010001, 32, RGB, 0xFFFFFF, BLIT_OP_DIVIDE, 0, 0, -1, 0x80FF00FF, 0},
    {"crossfade", kAllForms, 32, RGB, kOpTarget, 32, RGB, kOpSource, BLIT_OP_CROSSFADE, 128, 0, -1, 0xBF989650, 0},
    // Keys and palettes.
    {"palette copy", kAllForms, 32, RGB, 0xFF010203, 8, PAL, 5, 0, 0, 0, -1, 0x00123456, 0},
    {"keyed palette copy", kAllForms, 32, RGB, 0xFF010203, 8, PALKEY, 5, 0, 0, 0, -1, 0xFF010203, 0},
    {"keyed palette other", kAllForms, 24, RGB, 0x010203, 8, PALKEY, 7, 0, 0, 0, -1, 0xABCDEF, 0},
    {"keyed palette blend", kAllForms, 32, RGB, 0xFF010203, 8, PALKEY, 7, 0, 64, 0, -1, 0xFF8099B3, 0},
    {"keyed palette blend key", kAllForms, 32, RGB, 0xFF010203, 8, PALKEY, 5, 0, 64, 0, -1, 0xFF010203, 0},
    {"keyed byte copy", kAllForms, 8, PAL, 9, 8, PALKEY, 5, 0, 0, 0, -1, 9, 0},
    {"byte copy", kAllForms, 8, PAL, 9, 8, PAL, 5, 0, 0, 0, -1, 5, 0},
    {"keyed fetch", kAllForms, 32, RGB, kOpTarget, 8, PALKEY, 5, BLIT_OP_ADD, 0, 0, -1, kOpTarget, 0},
    {"unkeyed fetch", kAllForms, 32, RGB, kOpTarget, 8, PAL, 5, BLIT_OP_ADD, 0, 0, -1, 0x8044FCBA, 0},
    // Filters (premultiplied sources onto opaque black, unless stated).
    {"add colour", kAllForms, 32, RGB, 0xFF000000, 32, RGBA, 0x801E140A, BLIT_FILTER_ADD_COLOR, 0, 0x00C83264, -1,
     0xFF822D3C, 0},
    {"add colour alpha 0", kAllForms, 32, RGB, 0xFF000000, 32, RGBA, 0x001E140A, BLIT_FILTER_ADD_COLOR, 0, 0x00C83264,
     -1, 0xFF1E140A, 0},
    {"add colour opaque", kAllForms, 32, RGB, 0xFF000000, 32, RGBA, 0xFF1E140A, BLIT_FILTER_ADD_COLOR, 0, 0x00C83264,
     -1, 0xFFE6466E, 0},
    {"modulate", kAllForms, 32, RGB, 0xFF000000, 32, RGB, 0x00FFC864, BLIT_FILTER_MODULATE, 0, 0xFF00FF80, -1,
     0xFF00C832, 0},
    {"modulate faded", kAllForms, 32, RGB, 0xFF646464, 32, RGB, 0x00FFC864, BLIT_FILTER_MODULATE, 128, 0xFF00FF80, -1,
     0xFF32964B, 0},
    {"premultiply", kAllForms, 32, RGB, 0xFF000000, 32, RGBA, 0x803264C8, BLIT_FILTER_PREMULTIPLY, 0, 0, -1, 0xFF193264,
     0},
    {"unknown filter", kAllForms, 32, RGB, 0xFF000000, 32, RGB, 0x00112233, 0x00810000, 0, 0, -1, 0xFF112233, 0},
    // Depth tests: Z = 5 passes stored depths 5 and up; opaque line pixels write Z.
    {"depth pass", kAllForms, 32, RGB, 0xFF646464, 24, RGB, 0xC8C8C8, D, 0, 0, 7, 0xFFC8C8C8, kDepthZ},
    {"depth equal", kAllForms, 32, RGB, 0xFF646464, 24, RGB, 0xC8C8C8, D, 0, 0, 5, 0xFFC8C8C8, kDepthZ},
    {"depth fail", kAllForms, 32, RGB, 0xFF646464, 24, RGB, 0xC8C8C8, D, 0, 0, 4, 0xFF646464, 4},
    {"depth faded", kAllForms, 32, RGB, 0xFF646464, 24, RGB, 0xC8C8C8, D, 128, 0, 9, 0xFF969696, kDepthZ},
    {"depth 24", kAllForms, 24, RGB, 0x646464, 24, RGB, 0xC8C8C8, D, 128, 0, 0xFFFFFFFF, 0x969696, kDepthZ},
    {"depth half alpha", kAllForms, 32, RGB, 0xFF646464, 32, RGBA, 0x80404040, D | BLIT_ALPHA, 0, 0, 9, 0xFF727272, 9},
    {"depth add pass", kAllForms, 32, RGB, kOpTarget, 32, RGB, kOpSource, D | BLIT_OP_ADD, 0, 0, 9, 0x80FFFFA0, 9},
    {"depth add fail", kAllForms, 32, RGB, kOpTarget, 32, RGB, kOpSource, D | BLIT_OP_ADD, 0, 0, 2, kOpTarget, 2},
    {"depth crossfade", kAllForms, 32, RGB, kOpTarget, 32, RGB, kOpSource, D | BLIT_OP_CROSSFADE, 128, 0, 9, 0xBF989650,
     kDepthZ},
    {"depth crossfade fail", kAllForms, 32, RGB, kOpTarget, 32, RGB, kOpSource, D | BLIT_OP_CROSSFADE, 128, 0, 1,
     kOpTarget, 1},
    {"depth without image", kAllForms, 32, RGB, 0xFF646464, 24, RGB, 0xC8C8C8, D, 0, 0, -1, 0xFFC8C8C8, 0},
    // Colourise from A = 0 to B = (64, 128, 255): value 255 gives (63, 127, 253) in the plain table and
    // (63, 127, 254) in the MMX table; value 0 leaves the target.
    {"colourise add", kAllForms, 32, RGB, 0xFF101010, 8, PAL, 255, BLIT_COLORIZE, 0, 0, -1, 0xFFFF8F4F, 0},
    {"colourise 0", kAllForms, 32, RGB, 0xFF101010, 8, PAL, 0, BLIT_COLORIZE, 0, 0, -1, 0xFF101010, 0},
    {"colourise composite", kPlainForms, 32, RGB, 0xFF101010, 8, PAL, 255, BLIT_COLORIZE | BLIT_ALPHA, 0, 0, -1,
     0xFFFD7F3F, 0},
    {"colourise composite", kSseForm, 32, RGB, 0xFF101010, 8, PAL, 255, BLIT_COLORIZE | BLIT_ALPHA, 0, 0, -1,
     0xFFFE7F3F, 0},
    {"colourise over 24", kPlainForms, 24, RGB, 0x101010, 8, PAL, 255, BLIT_COLORIZE | BLIT_ALPHA, 0, 0, -1, 0xFD7F3F,
     0},
    {"colourise over 24", kSseForm, 24, RGB, 0x101010, 8, PAL, 255, BLIT_COLORIZE | BLIT_ALPHA, 0, 0, -1, 0xFE7F3F, 0},
};

// Writes the low bytes of v into row 0, lowest first, without any format conversion, so a case
// controls the exact bytes, alpha included. Works for 8, 16, 24 and 32 bits; below 8 bits the byte
// count is 0 and nothing is written.
void PutPixel(ImageInfo* img, int32_t x, uint32_t v) {
    uint8_t* p = ImageRow(*img, 0) + x * int32_t(img->bitsPerPixel / 8);
    for (uint32_t b = 0; b < img->bitsPerPixel / 8; ++b) p[b] = uint8_t(v >> (8 * b));
}

// The inverse of PutPixel. Bytes the pixel does not have read as 0, so a 24-bit pixel compares
// equal to a value below 0x1000000.
uint32_t GetPixel(const ImageInfo* img, int32_t x) {
    const uint8_t* p = ImageRow(*img, 0) + x * int32_t(img->bitsPerPixel / 8);
    uint32_t v = 0;
    for (uint32_t b = 0; b < img->bitsPerPixel / 8; ++b) v |= uint32_t(p[b]) << (8 * b);
    return v;
}

// Runs each row of the table under each form it names, with images and a context built afresh, so
// no state passes from one case to the next.
TEST_F(DrawContextTest, HandCheckedPixels) {
    for (size_t f = 0; f < 3; ++f) {
        // Has to be set before the context is created and the blit prepared, so that the whole
        // case runs under one feature word.
        EnabledProcessorType = kProcessorForms[f];
        for (const PixelCase& c : kPixelCases) {
            if (!(c.forms & (1u << f))) continue;
            SCOPED_TRACE(::testing::Message() << c.name << ", features " << kProcessorForms[f]);
            // The pixel under test is the middle of three; its neighbours must not change.
            OwnedImage target(CreateImageBuffer(c.targetFormat, 3, 1, c.targetBits, 0));
            // The two outer pixels hold a pattern that the expected colours do not use, which
            // exposes a form that writes more than the one pixel it was asked for.
            for (int32_t x = 0; x < 3; ++x) PutPixel(target.get(), x, x == 1 ? c.targetPixel : 0xA5A5A5A5);
            OwnedImage source(CreateImageBuffer(c.sourceFormat, 1, 1, c.sourceBits, 0));
            PutPixel(source.get(), 0, c.sourcePixel);
            // Formats without a palette have nothing to fill. The key is set for PAL sources too,
            // where the format lacks the key flag: "palette copy" must then draw index 5 and
            // "keyed palette copy" must leave the target.
            if (source->palette) {
                source->palette[5] = 0x00123456;
                source->palette[7] = 0x00ABCDEF;
                source->key = 5;
            }
            // With no depth image the blit must still draw when BLIT_DEPTH_TEST is set, as "depth
            // without image" expects. Just the middle depth is written, since the blit covers no
            // other pixel.
            OwnedImage depth(c.storedDepth >= 0 ? CreateImageBuffer(RGB, 3, 1, 32, 0) : nullptr);
            if (depth.get()) PutPixel(depth.get(), 1, uint32_t(c.storedDepth));
            Context ctx;
            ASSERT_EQ(SetDrawTarget(ctx.ctx, target.get(), nullptr, depth.get()), 0);
            BlitParameters p = Request(source.get(), 1, 0, c.flags);
            p.transparency = c.transparency;
            p.filterColor = c.filterColor;
            p.depthValue = kDepthZ;
            // The two colours are set for all cases, though the colourise rows alone depend on
            // them. 0x00FF8040 is (64, 128, 255) with blue first. In "colourise add" red
            // saturates, 16 + 253 or 16 + 254, which hides the difference between the two tables,
            // so one row serves all forms.
            p.colorA = 0;
            p.colorB = 0x00FF8040;
            ASSERT_EQ(Blit(ctx.ctx, p), 0);
            EXPECT_EQ(GetPixel(target.get(), 1), c.expect) << std::hex << GetPixel(target.get(), 1);
            // Cuts the guard pattern to the bytes the target stores; a 24-bit neighbour reads back
            // as 0xA5A5A5.
            const uint32_t mask = c.targetBits == 32 ? 0xFFFFFFFF : c.targetBits == 24 ? 0xFFFFFF : 0xFF;
            EXPECT_EQ(GetPixel(target.get(), 0), 0xA5A5A5A5 & mask);
            EXPECT_EQ(GetPixel(target.get(), 2), 0xA5A5A5A5 & mask);
            if (depth.get()) {
                EXPECT_EQ(GetPixel(depth.get(), 1), c.expectDepth);
            }
        }
    }
}

// ---- clipping ----

TEST(ClipBlitRectTest, Cases) {
    // Edges are inclusive: this clip holds columns 2 to 9 and rows 3 to 8. A 6 x 4 source put at
    // (7, 7) therefore keeps columns 7, 8 and 9 and rows 7 and 8, a part 3 wide and 2 high.
    const ImageRect clip{2, 3, 9, 8};
    const ImageSize size{6, 4};
    struct Case {
        const ImageRect* src;
        ImagePoint point;
        // Whether a part remains. When false, ClipBlitRect must return null and the output is not
        // looked at.
        bool some;
        // The visible part in source coordinates, as origin and size, unlike the inclusive edges
        // of ImageRect. With the point at (0, 0) the clip hides two columns and three rows, which
        // leaves {2, 3, 4, 1}.
        BlitRect expect;
    };
    // Source rectangles with inclusive edges too. The one named left spans columns -2 to 2; the
    // three columns from 0 on remain, and they are expected from the given point, not two pixels
    // to its right.
    const ImageRect inner{1, 1, 3, 2}, left{-2, 0, 2, 3}, wide{0, 0, 99, 99}, reversed{3, 0, 1, 3};
    const Case cases[] = {
        {nullptr, {2, 3}, true, {0, 0, 6, 4}},  // wholly inside
        {nullptr, {0, 0}, true, {2, 3, 4, 1}},  // cut at the left and the top
        {nullptr, {7, 7}, true, {0, 0, 3, 2}},  // cut at the right and the bottom
        {nullptr, {10, 3}, false, {}},          // right of the clip
        {nullptr, {-6, 3}, false, {}},          // left of the clip
        {&inner, {2, 3}, true, {1, 1, 3, 2}},   // a rectangle of the source
        {&left, {4, 3}, true, {0, 0, 3, 4}},    // cut at the source's left edge
        {&wide, {2, 3}, true, {0, 0, 6, 4}},    // cut to the source size
        {&reversed, {2, 3}, false, {}},         // right before left: empty
    };
    for (const Case& c : cases) {
        BlitRect out{};
        BlitRect* r = ClipBlitRect(&out, &clip, c.src, &c.point, &size);
        ASSERT_EQ(r != nullptr, c.some) << c.point.x << "," << c.point.y;
        if (!r) continue;
        EXPECT_EQ(out.x, c.expect.x);
        EXPECT_EQ(out.y, c.expect.y);
        EXPECT_EQ(out.width, c.expect.width);
        EXPECT_EQ(out.height, c.expect.height);
    }
    BlitRect out;
    EXPECT_EQ(ClipBlitRect(&out, &clip, nullptr, nullptr, nullptr), nullptr);  // neither rectangle nor size
}

// A 4 x 4 source whose pixels name their coordinates, on an 8 x 8 target of zeros.
struct ClipScene {
    // The context is declared after both images and so is destroyed before them.
    OwnedImage target{CreateImageBuffer(RGB, 8, 8, 32, 0)};
    OwnedImage source{CreateImageBuffer(RGB, 4, 4, 32, 0)};
    Context ctx;
    // The low byte holds x + 1 and the next byte y. SourcePixel uses the same coding and Map
    // undoes it, so the three must change together.
    ClipScene() {
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x) SetImagePixel(source.get(), x, y, 0xFF000000 | uint32_t(y << 8 | (x + 1)));
    }
    // "x,y" of the source pixel drawn at (x, y), or "-" for an untouched pixel.
    std::string Map() const {
        std::string s;
        for (int32_t y = 0; y < 8; ++y) {
            for (int32_t x = 0; x < 8; ++x) {
                const uint32_t v = GetImagePixel(target.get(), x, y);
                // Prints the source column and row as one digit each, which suffices for a 4 x 4
                // source. 0xFF000201 has low byte 1 and next byte 2, so it shows as "02": column
                // 0, row 2.
                s += v ? char('0' + (v & 0xFF) - 1) : '-';
                s += v ? char('0' + ((v >> 8) & 0xFF)) : '-';
                s += ' ';
            }
            s += '\n';
        }
        return s;
    }
    uint32_t At(int32_t x, int32_t y) const { return GetImagePixel(target.get(), x, y); }
};

// The value that source pixel (sx, sy) of a ClipScene holds. The quarter-turn test also fills its
// source with it.
uint32_t SourcePixel(int32_t sx, int32_t sy) { return 0xFF000000 | uint32_t(sy << 8 | (sx + 1)); }

// Each block builds its own scene, so pixels drawn by one block cannot satisfy the checks of
// another. The expected values name the source pixel, which catches a shifted picture as well as a
// wrong extent.
TEST_F(DrawContextTest, ClippingOfBlits) {
    for (uint32_t features : kProcessorForms) {
        EnabledProcessorType = features;
        {  // A rectangle partly left of the source is cut at 0 without moving the destination.
            ClipScene s;
            ASSERT_EQ(SetDrawTarget(s.ctx.ctx, s.target.get(), nullptr, nullptr), 0);
            // Columns -2 to 1 are cut to 0 and 1, and rows 0 and 1 stay, so a 2 x 2 part lands on
            // (3, 3) to (4, 4). The checks at columns 2 and 5 hold its two sides.
            const ImageRect r{-2, 0, 1, 1};
            BlitParameters p = Request(s.source.get(), 3, 3);
            p.sourceRect = &r;
            ASSERT_EQ(Blit(s.ctx.ctx, p), 0);
            EXPECT_EQ(s.At(2, 3), 0u);
            EXPECT_EQ(s.At(3, 3), SourcePixel(0, 0)) << s.Map();
            EXPECT_EQ(s.At(4, 4), SourcePixel(1, 1)) << s.Map();
            EXPECT_EQ(s.At(5, 3), 0u) << s.Map();
        }
        {  // The same rectangle against a clip whose left edge lies inside the picture.
            ClipScene s;
            const ImageRect clip{6, 0, 7, 7};
            ASSERT_EQ(SetDrawTarget(s.ctx.ctx, s.target.get(), &clip, nullptr), 0);
            // After the cut, columns 0 to 3 lie at x = 3 to 6 and the clip leaves x = 6 alone,
            // which shows column 3. Had the cut moved the destination by two, x = 6 would show
            // column 1 and x = 7 would be drawn as well.
            const ImageRect r{-2, 0, 3, 0};
            BlitParameters p = Request(s.source.get(), 3, 3);
            p.sourceRect = &r;
            ASSERT_EQ(Blit(s.ctx.ctx, p), 0);
            EXPECT_EQ(s.At(5, 3), 0u) << s.Map();
            EXPECT_EQ(s.At(6, 3), SourcePixel(3, 0)) << s.Map();
            EXPECT_EQ(s.At(7, 3), 0u) << s.Map();
        }
        {  // A clip given right to left and bottom to top is put in order.
            ClipScene s;
            const ImageRect clip{6, 6, 2, 2};
            ASSERT_EQ(SetDrawTarget(s.ctx.ctx, s.target.get(), &clip, nullptr), 0);
            DrawTarget t;
            ASSERT_EQ(GetDrawTarget(s.ctx.ctx, &t), 0);
            EXPECT_EQ(t.clip.left, 2);
            EXPECT_EQ(t.clip.top, 2);
            EXPECT_EQ(t.clip.right, 6);
            EXPECT_EQ(t.clip.bottom, 6);
            // The source would cover 5 to 8 both ways; the inclusive clip edge at 6 leaves a 2 x 2
            // corner, with (6, 6) the last pixel drawn.
            ASSERT_EQ(Blit(s.ctx.ctx, Request(s.source.get(), 5, 5)), 0);
            EXPECT_EQ(s.At(5, 5), SourcePixel(0, 0));
            EXPECT_EQ(s.At(6, 6), SourcePixel(1, 1));
            EXPECT_EQ(s.At(7, 7), 0u);
            // Covers -1 to 2, so just the source's last pixel (3, 3) reaches the clip, at its
            // first pixel (2, 2).
            ASSERT_EQ(Blit(s.ctx.ctx, Request(s.source.get(), -1, -1)), 0);
            EXPECT_EQ(s.At(2, 2), SourcePixel(3, 3));
            EXPECT_EQ(s.At(1, 1), 0u);
        }
        {  // A clip reaching outside the target is clamped; negative positions show the inner part.
            ClipScene s;
            const ImageRect clip{-5, -5, 100, 100};
            ASSERT_EQ(SetDrawTarget(s.ctx.ctx, s.target.get(), &clip, nullptr), 0);
            DrawTarget t;
            ASSERT_EQ(GetDrawTarget(s.ctx.ctx, &t), 0);
            EXPECT_EQ(t.clip.left, 0);
            EXPECT_EQ(t.clip.right, 7);
            EXPECT_EQ(t.clip.bottom, 7);
            // A target pixel (x, y) shows source (x + 2, y + 1): (0, 0) shows (2, 1), and (1, 2)
            // shows (3, 3). Column 2 would need source column 4, which does not exist.
            ASSERT_EQ(Blit(s.ctx.ctx, Request(s.source.get(), -2, -1)), 0);
            EXPECT_EQ(s.At(0, 0), SourcePixel(2, 1));
            EXPECT_EQ(s.At(1, 2), SourcePixel(3, 3));
            EXPECT_EQ(s.At(2, 0), 0u);
            ASSERT_EQ(Blit(s.ctx.ctx, Request(s.source.get(), 6, 7)), 0);
            EXPECT_EQ(s.At(7, 7), SourcePixel(1, 0));
        }
        {  // Requests that clip to nothing prepare with 0 and draw nothing.
            ClipScene s;
            const ImageRect clip{2, 2, 5, 5};
            ASSERT_EQ(SetDrawTarget(s.ctx.ctx, s.target.get(), &clip, nullptr), 0);
            const ImageRect empty{3, 0, 1, 3}, outside{4, 4, 9, 9};
            // Both miss the clip by one pixel: far starts at x = 6 beside the right edge 5, and
            // before covers x = -2 to 1 beside the left edge 2.
            const BlitParameters far = Request(s.source.get(), 6, 2), before = Request(s.source.get(), -2, 2);
            // o and invisible copy e while it still has no source rectangle, so the changes below
            // give each request one single reason to draw nothing.
            BlitParameters e = Request(s.source.get(), 2, 2), o = e, invisible = e;
            e.sourceRect = &empty;
            o.sourceRect = &outside;
            invisible.transparency = 256;
            for (const BlitParameters& p : {far, before, e, o, invisible}) {
                // Having nothing to draw counts as success. ExecuteBlit returns 0 here, whereas
                // after a refused request it returns -1.
                EXPECT_EQ(PrepareBlit(s.ctx.ctx, &p), 0);
                EXPECT_EQ(ExecuteBlit(s.ctx.ctx), 0);
            }
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(s.At(x, y), 0u) << s.Map();
        }
    }
}

// A refusal is 1 from SetDrawTarget or PrepareBlit; ExecuteBlit answers -1 when no prepared blit
// stands behind it.
TEST_F(DrawContextTest, RefusedRequests) {
    OwnedImage t32(CreateImageBuffer(RGB, 4, 4, 32, 0)), t24(CreateImageBuffer(RGB, 4, 4, 24, 0));
    OwnedImage s32(CreateImageBuffer(RGB, 2, 2, 32, 0)), s8(CreateImageBuffer(PAL, 2, 2, 8, 0));
    OwnedImage s1(CreateImageBuffer(PAL, 2, 2, 1, 0));
    OwnedImage depthSmall(CreateImageBuffer(RGB, 3, 4, 32, 0)), depth16(CreateImageBuffer(RGB, 4, 4, 16, 0));
    Context ctx;
    // Nothing prepared yet, or no target.
    EXPECT_EQ(ExecuteBlit(ctx.ctx), -1);
    BlitParameters p = Request(s32.get(), 0, 0);
    EXPECT_EQ(PrepareBlit(ctx.ctx, &p), 1);
    // Depth images must be 32 bits and of the target's size; the context is then unbound.
    EXPECT_EQ(SetDrawTarget(ctx.ctx, t32.get(), nullptr, depthSmall.get()), 1);
    // The request itself is fine and t32 would suit it, so the 1 shows that the failed
    // SetDrawTarget left no target bound.
    EXPECT_EQ(PrepareBlit(ctx.ctx, &p), 1);
    EXPECT_EQ(SetDrawTarget(ctx.ctx, t32.get(), nullptr, depth16.get()), 1);
    EXPECT_EQ(SetDrawTarget(ctx.ctx, nullptr, nullptr, nullptr), 1);

    ASSERT_EQ(SetDrawTarget(ctx.ctx, t32.get(), nullptr, nullptr), 0);
    // One NAN element is enough to have the matrix refused; the others are ordinary numbers.
    const float nan[4] = {NAN, 0, 0, 1};
    struct Case {
        ImageInfo* target;
        const ImageInfo* source;
        uint32_t flags;
        const float* matrix;
    } cases[] = {
        {t32.get(), s32.get(), BLIT_COLORIZE, nullptr},  // colourise needs an 8-bit source
        {t24.get(), s32.get(), BLIT_OP_ADD, nullptr},    // operators need a 32-bit target
        {t32.get(), s32.get(), 0x84000000, nullptr},     // no such operator
        {t32.get(), nullptr, 0, nullptr},                // no source
        {t32.get(), s32.get(), 0, nan},                  // a matrix that is no number
        {t32.get(), s1.get(), BLIT_ALPHA, nullptr},      // no fetcher for 1-bit sources
    };
    for (const Case& c : cases) {
        // Binding succeeds for each target, so the refusal that follows belongs to the combination
        // of request and target and not to the binding.
        ASSERT_EQ(SetDrawTarget(ctx.ctx, c.target, nullptr, nullptr), 0);
        BlitParameters q = Request(c.source, 0, 0, c.flags);
        q.matrix = c.matrix;
        EXPECT_EQ(PrepareBlit(ctx.ctx, &q), 1) << std::hex << c.flags;
        EXPECT_EQ(ExecuteBlit(ctx.ctx), -1);
    }
    // A source whose geometry is out of range is refused before any row is read.
    ImageInfo bogus = *s32.get();
    bogus.width = IMAGE_MAX_SIDE + 1;
    BlitParameters q = Request(&bogus, 0, 0);
    EXPECT_EQ(PrepareBlit(ctx.ctx, &q), 1);
    bogus.width = -3;
    EXPECT_EQ(PrepareBlit(ctx.ctx, &q), 1);
}

// An 8-bit target takes grey pixels as their level: 0x808080 is stored as 128 and 0xFFFFFF as 255.
TEST_F(DrawContextTest, EightBitTargetsConvertAndPrepareTwice) {
    OwnedImage target(CreateImageBuffer(PAL, 2, 1, 8, 0));
    OwnedImage source(CreateImageBuffer(RGB, 2, 1, 32, 0));
    SetImagePixel(source.get(), 0, 0, 0x808080);
    SetImagePixel(source.get(), 1, 0, 0xFFFFFF);
    Context ctx;
    ASSERT_EQ(SetDrawTarget(ctx.ctx, target.get(), nullptr, nullptr), 0);
    ASSERT_EQ(Blit(ctx.ctx, Request(source.get(), 0, 0)), 0);
    EXPECT_EQ(GetImagePixel(target.get(), 0, 0), 128u);
    EXPECT_EQ(GetImagePixel(target.get(), 1, 0), 255u);
    // A prepared blit runs again.
    SetImagePixel(target.get(), 0, 0, 3);
    // The pixel was overwritten with 3 just before, so reading 128 again proves that this call
    // drew, with no second PrepareBlit.
    EXPECT_EQ(ExecuteBlit(ctx.ctx), 0);
    EXPECT_EQ(GetImagePixel(target.get(), 0, 0), 128u);
}

// One context colourising again and again, in two colours by turns and in others, in other
// transparencies, with and without alpha and on targets with and without an alpha channel, draws
// what a fresh context draws.
TEST_F(DrawContextTest, ColourisedBlitsInARowMatchFreshContexts) {
    // The order of the steps matters, as each is tested against what the step before left in the
    // context. Step 1 repeats step 0, steps 2 to 5 swap colours by turns, step 6 changes colorA
    // alone, step 7 the transparency, step 8 the alpha flag, and step 11 the target format. The
    // last two use transparencies of 256 and above. Keep neighbouring steps close to each other
    // when adding one.
    const struct {
        uint32_t colorA, colorB, transparency, flags;
        ImageFormat targetFormat;
    } steps[] = {
        {0, 0xFF8040, 0, BLIT_COLORIZE | BLIT_ALPHA, RGBA},
        {0, 0xFF8040, 0, BLIT_COLORIZE | BLIT_ALPHA, RGBA},
        {0, 0x4080FF, 0, BLIT_COLORIZE | BLIT_ALPHA, RGBA},
        {0, 0xFF8040, 0, BLIT_COLORIZE | BLIT_ALPHA, RGBA},
        {0, 0x4080FF, 0, BLIT_COLORIZE | BLIT_ALPHA, RGBA},
        {0, 0xFF8040, 0, BLIT_COLORIZE | BLIT_ALPHA, RGBA},
        {0x10, 0xFF8040, 0, BLIT_COLORIZE | BLIT_ALPHA, RGBA},
        {0x10, 0xFF8040, 64, BLIT_COLORIZE | BLIT_ALPHA, RGBA},
        {0x10, 0xFF8040, 64, BLIT_COLORIZE, RGBA},
        {0x10, 0xFF8040, 64, BLIT_COLORIZE | BLIT_ALPHA, RGBA},
        {0x10, 0xFF8040, 64, BLIT_COLORIZE, RGB},
        {0x10, 0xFF8040, 64, BLIT_COLORIZE, RGBA},
        {0x10, 0xFF8040, 300, BLIT_COLORIZE | BLIT_ALPHA, RGB},
        {0x10, 0xFF8040, 256, BLIT_COLORIZE | BLIT_ALPHA, RGB},
    };
    OwnedImage source(CreateImageBuffer(PAL, 16, 1, 8, 0));
    // 17 * 15 = 255, so the sixteen pixels spread evenly over the whole range and include both
    // ends.
    for (int32_t x = 0; x < 16; ++x) SetImagePixel(source.get(), x, 0, uint32_t(x * 17));
    for (const uint32_t form : kProcessorForms) {
        EnabledProcessorType = form;
        // Lives through all the steps of one form, while the context it is compared with is made
        // anew for each step.
        Context kept;
        for (size_t i = 0; i < std::size(steps); ++i) {
            SCOPED_TRACE(::testing::Message() << "features " << form << ", step " << i);
            OwnedImage used(CreateImageBuffer(steps[i].targetFormat, 16, 1, 32, 0));
            OwnedImage fresh(CreateImageBuffer(steps[i].targetFormat, 16, 1, 32, 0));
            for (int32_t x = 0; x < 16; ++x) {
                // Gives each pixel its own colour and alpha, equal in both targets. At x = 15 the
                // sum is 0x8F4D8BC9, so no byte carries into the next one.
                PutPixel(used.get(), x, 0x80204060u + uint32_t(x) * 0x01030507u);
                PutPixel(fresh.get(), x, 0x80204060u + uint32_t(x) * 0x01030507u);
            }
            BlitParameters p = Request(source.get(), 0, 0, steps[i].flags);
            p.colorA = steps[i].colorA;
            p.colorB = steps[i].colorB;
            p.transparency = steps[i].transparency;
            // The images of a step end with its iteration, so the kept context has to be bound to
            // the new target before it draws again.
            ASSERT_EQ(SetDrawTarget(kept.ctx, used.get(), nullptr, nullptr), 0);
            ASSERT_EQ(Blit(kept.ctx, p), 0);
            Context once;
            ASSERT_EQ(SetDrawTarget(once.ctx, fresh.get(), nullptr, nullptr), 0);
            ASSERT_EQ(Blit(once.ctx, p), 0);
            for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(GetPixel(used.get(), x), GetPixel(fresh.get(), x)) << x;
        }
    }
}

// ---- affine blits ----

// Pixels drawn by an affine blit against sampling at the double-precision inverse mapping. A
// drawn pixel must equal the source pixel at some point within kTolerance of the exact source
// coordinate (the 16.16 inverse and the float corners move samples by far less); every pixel whose
// whole 3 x 3 neighbourhood maps inside the source must be drawn; nothing else may change.
TEST_F(DrawContextTest, AffineBlitsMatchADoubleReference) {
    constexpr double kTolerance = 1.0 / 128;
    // Its top byte is 0 while each source pixel has 0xFF there, so a drawn pixel cannot be
    // mistaken for an untouched one.
    constexpr uint32_t kMarker = 0x00ABCDEF;
    const int32_t sw = 16, sh = 12, tw = 64, th = 64;
    OwnedImage source(CreateImageBuffer(RGBA, sw, sh, 32, 0));
    for (int32_t y = 0; y < sh; ++y)
        for (int32_t x = 0; x < sw; ++x) SetImagePixel(source.get(), x, y, 0xFF000000 | uint32_t(y << 8 | x));
    // Covers enlarging, shrinking, mirroring by a negative scale, turning both ways, and shear: an
    // axis angle of 90 keeps the source axes square to each other, 60 and 80 slant them.
    struct Case {
        float sx, sy, rotation, axis;
    } cases[] = {{1.5f, 0.75f, 30, 90}, {1, 1, 90, 90},     {-1, 1, 0, 90},      {1, 1, 0, 60},
                 {0.4f, 0.4f, 200, 90}, {2.5f, 2, -45, 90}, {1, -1.25f, 10, 80}, {3, 3, 0, 90}};
    for (uint32_t features : kProcessorForms) {
        EnabledProcessorType = features;
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "features " << features << " rotation " << c.rotation << " scale "
                                              << c.sx << "," << c.sy << " axis " << c.axis);
            OwnedImage target(CreateImageBuffer(RGB, tw, th, 32, 0));
            FillImage(target.get(), kMarker);
            float m[4];
            ImagePoint at{32, 32};
            const ImagePoint origin{sw / 2, sh / 2};
            // Moves at from the spot where the source's centre should land to the spot for its
            // corner (0, 0). The request below therefore has to be built after this call.
            ASSERT_EQ(MakeAffineMatrix(m, &at, &origin, c.sx, c.sy, c.rotation, c.axis, false), 0);
            Context ctx;
            ASSERT_EQ(SetDrawTarget(ctx.ctx, target.get(), nullptr, nullptr), 0);
            BlitParameters p = Request(source.get(), at.x, at.y, BLIT_ALPHA);
            p.matrix = m;
            ASSERT_EQ(Blit(ctx.ctx, p), 0);
            // The matrix maps source (u, v) to x = m[0] * u + m[2] * v and y = m[1] * u + m[3] *
            // v, relative to at. The lambda below solves this for u and v by dividing by the
            // determinant, which none of the cases makes zero.
            const double det = double(m[0]) * m[3] - double(m[1]) * m[2];
            auto map = [&](double X, double Y, double& u, double& v) {
                const double dx = X - at.x, dy = Y - at.y;
                u = (m[3] * dx - m[2] * dy) / det;
                v = (-m[1] * dx + m[0] * dy) / det;
            };
            // Half open: coordinate 0 belongs to the first pixel, while sw and sh lie just past
            // the last one. This agrees with taking the floor to find the pixel.
            auto inside = [&](double u, double v) { return u >= 0 && v >= 0 && u < sw && v < sh; };
            int32_t drawn = 0;
            for (int32_t Y = 0; Y < th; ++Y)
                for (int32_t X = 0; X < tw; ++X) {
                    const uint32_t got = GetImagePixel(target.get(), X, Y);
                    double u, v;
                    map(X, Y, u, v);
                    if (got != kMarker) {
                        ++drawn;
                        bool match = false;
                        // Tries the exact point and its eight neighbours at the tolerance. Near a
                        // pixel border these fall on different source pixels, and each of them is
                        // accepted; well inside a pixel all nine give the same value.
                        for (double du : {-kTolerance, 0.0, kTolerance})
                            for (double dv : {-kTolerance, 0.0, kTolerance})
                                if (inside(u + du, v + dv) &&
                                    got == (0xFF000000 |
                                            uint32_t(int32_t(std::floor(v + dv)) << 8 | int32_t(std::floor(u + du)))))
                                    match = true;
                        ASSERT_TRUE(match) << "pixel " << X << "," << Y << " = " << std::hex << got << std::dec
                                           << " at source " << u << "," << v;
                    } else {
                        // Pixels on the rim may go either way through rounding, so an undrawn
                        // pixel counts as missed only if it and its eight neighbours all map
                        // inside the source.
                        bool deep = true;
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx) {
                                double nu, nv;
                                map(X + dx, Y + dy, nu, nv);
                                deep = deep && inside(nu, nv);
                            }
                        ASSERT_FALSE(deep) << "missed " << X << "," << Y;
                    }
                }
            EXPECT_GT(drawn, 0);
        }
    }
}

// A quarter turn is exact: source (sx, sy) lands at (x - sy, y + sx). Onto a 24-bit target with
// a depth test, whole and with a source rectangle.
TEST_F(DrawContextTest, QuarterTurnOntoA24BitTargetWithDepth) {
    // Works out the expected picture from integers alone, so colours and depths are compared
    // exactly, without a tolerance.
    OwnedImage source(CreateImageBuffer(RGB, 4, 3, 32, 0));
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) SetImagePixel(source.get(), x, y, SourcePixel(x, y));
    const float quarter[4] = {0, 1, -1, 0};
    // Columns 1 and 2 of all three rows, a view 2 wide and 3 high.
    const ImageRect part{1, 0, 2, 2};
    for (uint32_t features : kProcessorForms) {
        EnabledProcessorType = features;
        // The cast gives both list elements the same type; a bare nullptr beside &part would not
        // let the list's type be deduced.
        for (const ImageRect* rect : {static_cast<const ImageRect*>(nullptr), &part}) {
            OwnedImage target(CreateImageBuffer(RGB, 10, 10, 24, 0));
            OwnedImage depth(CreateImageBuffer(RGB, 10, 10, 32, 0));
            FillImage(target.get(), 0x111111);
            FillImage(depth.get(), 10);
            SetImagePixel(depth.get(), 4, 3, 1);  // fails the test
            Context ctx;
            ASSERT_EQ(SetDrawTarget(ctx.ctx, target.get(), nullptr, depth.get()), 0);
            BlitParameters p = Request(source.get(), 5, 2, BLIT_DEPTH_TEST);
            p.matrix = quarter;
            p.sourceRect = rect;
            p.depthValue = 5;
            ASSERT_EQ(Blit(ctx.ctx, p), 0);
            EXPECT_EQ(ctx->spans.firstRow, 2);
            // Row 4 belongs to source column 2, whose rows 0 to 2 land on x = 5, 4 and 3. The span
            // still begins at 2, because it reaches to the corner at source row 3; that pixel is
            // in the table but must not be drawn. The source rectangle ends at this same row, so
            // both rounds expect the same entry.
            EXPECT_EQ(ctx->spans.entries[4].left, 2);
            EXPECT_EQ(ctx->spans.entries[4].right, 5);
            // The matrix works from the corner of the source view, so su counts from the
            // rectangle's left edge and left is added back when the source pixel is looked up.
            const int32_t left = rect ? 1 : 0, width = rect ? 2 : 4;
            for (int32_t y = 0; y < 10; ++y)
                for (int32_t x = 0; x < 10; ++x) {
                    // Drawn: what the span table covers and maps inside the source view.
                    const SpanTable& spans = ctx->spans;
                    // The rows are compared first, so entries outside firstRow to lastRow are not
                    // consulted.
                    const bool spanned = y >= spans.firstRow && y <= spans.lastRow && x >= spans.entries[y].left &&
                                         x <= spans.entries[y].right;
                    // The inverse of the turn about (5, 2): y = 2 + su and x = 5 - sv. Pixel (4,
                    // 3) gives su = 1 and sv = 1, inside both views, so the depth test alone keeps
                    // it undrawn.
                    const int32_t su = y - 2, sv = 5 - x;
                    const bool covered = spanned && su >= 0 && su < width && sv >= 0 && sv < 3 && !(x == 4 && y == 3);
                    const uint32_t expect = covered ? SourcePixel(left + su, sv) & 0xFFFFFF : 0x111111;
                    ASSERT_EQ(GetImagePixel(target.get(), x, y), expect) << x << "," << y << " features " << features;
                    // A drawn pixel stores the blit's depth 5, the failing one keeps its 1, and
                    // the rest keep the 10 they were filled with.
                    ASSERT_EQ(GetImagePixel(depth.get(), x, y), covered ? 5u : (x == 4 && y == 3) ? 1u : 10u);
                }
        }
    }
}

TEST_F(DrawContextTest, MatricesNearTheIdentityAndSingularOnes) {
    OwnedImage target(CreateImageBuffer(RGB, 8, 8, 32, 0));
    OwnedImage source(CreateImageBuffer(RGB, 2, 2, 32, 0));
    FillImage(source.get(), 0xFF102030);
    Context ctx;
    ASSERT_EQ(SetDrawTarget(ctx.ctx, target.get(), nullptr, nullptr), 0);
    // Off the identity by 2^-17, which must count as no transformation: PrepareBlit succeeds and
    // leaves BLIT_AFFINE clear. The skew further down is off by 2^-15 and must set the flag.
    const float nearIdentity[4] = {1 + 1.0f / 131072, 1.0f / 131072, 0, 1};
    BlitParameters p = Request(source.get(), 3, 3);
    p.matrix = nearIdentity;
    ASSERT_EQ(PrepareBlit(ctx.ctx, &p), 0);
    EXPECT_EQ(ctx->flags & BLIT_AFFINE, 0u);
    const float skew[4] = {1, 1.0f / 32768, 0, 1};
    p.matrix = skew;
    ASSERT_EQ(PrepareBlit(ctx.ctx, &p), 0);
    EXPECT_NE(ctx->flags & BLIT_AFFINE, 0u);
    // A determinant below 2^-16 draws nothing.
    const float singular[4] = {1, 1, 1, 1.0f + 1.0f / 131072};
    p.matrix = singular;
    // The determinant is 1 * (1 + 2^-17) - 1 * 1 = 2^-17. The blit reports success all the same,
    // and since the two earlier requests were merely prepared, the zeros below also show that
    // preparing draws nothing.
    ASSERT_EQ(Blit(ctx.ctx, p), 0);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(GetImagePixel(target.get(), x, y), 0u);
    // BLIT_AFFINE without a matrix is the identity.
    p = Request(source.get(), 3, 3, BLIT_AFFINE);
    ASSERT_EQ(Blit(ctx.ctx, p), 0);
    EXPECT_EQ(GetImagePixel(target.get(), 3, 3), 0xFF102030u);
    EXPECT_EQ(GetImagePixel(target.get(), 4, 4), 0xFF102030u);
}

// m[0] and m[1] are the image of the source's x axis, scaled by 2 and turned by 90 degrees to (0,
// 2). m[2] and m[3] are the image of its y axis, which lies at rotation plus axis, 180 degrees,
// and is scaled by 3 to (-3, 0).
TEST(MakeAffineMatrixTest, RotationScaleAndOrigin) {
    float m[4];
    ImagePoint point{100, 50};
    const ImagePoint origin{10, 4};
    ASSERT_EQ(MakeAffineMatrix(m, &point, &origin, 2, 3, 90, 90, false), 0);
    EXPECT_NEAR(m[0], 0, 1e-6);
    EXPECT_NEAR(m[1], 2, 1e-6);
    EXPECT_NEAR(m[2], -3, 1e-6);
    EXPECT_NEAR(m[3], 0, 1e-6);
    // The origin lands on the point: 100 - (10 * 0 + 4 * -3), 50 - (10 * 2 + 4 * 0).
    EXPECT_EQ(point.x, 112);
    EXPECT_EQ(point.y, 30);
    // The last argument switches the angles to radians, and the point and the origin may both be
    // null. m[3] is the sine of 30 + 90 degrees, which equals the cosine of 30.
    ASSERT_EQ(MakeAffineMatrix(m, nullptr, nullptr, 1, 1, float(M_PI / 6), float(M_PI / 2), true), 0);
    EXPECT_NEAR(m[0], std::cos(M_PI / 6), 1e-6);
    EXPECT_NEAR(m[3], std::cos(M_PI / 6), 1e-6);
}

// Palette keys in affine blits: exactly the key index is transparent.
TEST_F(DrawContextTest, AffinePaletteKeys) {
    for (uint32_t features : kProcessorForms) {
        EnabledProcessorType = features;
        for (ImageFormat format : {PAL, PALKEY}) {
            OwnedImage target(CreateImageBuffer(RGB, 8, 8, 32, 0));
            FillImage(target.get(), 0xFF0000FF);
            OwnedImage source(CreateImageBuffer(format, 4, 4, 8, 0));
            // Set for both formats, so the key flag in the format is all that differs between the
            // two rounds.
            source->key = 5;
            source->palette[5] = 0x00FF00;
            FillImage(source.get(), 5);
            Context ctx;
            ASSERT_EQ(SetDrawTarget(ctx.ctx, target.get(), nullptr, nullptr), 0);
            // Source column u lands on x = 6 - u, so pixel (4, 3) shows source (2, 1), well inside
            // the picture, while (0, 0) lies outside it.
            const float mirror[4] = {-1, 0, 0, 1};
            BlitParameters p = Request(source.get(), 6, 2, BLIT_ALPHA);
            p.matrix = mirror;
            ASSERT_EQ(Blit(ctx.ctx, p), 0);
            // A keyed source filled with its key index leaves the blue background. Without the
            // flag the palette entry is drawn as opaque green, although its own top byte is 0.
            const uint32_t expect = format == PALKEY ? 0xFF0000FF : 0xFF00FF00;
            EXPECT_EQ(GetImagePixel(target.get(), 4, 3), expect) << features;
            EXPECT_EQ(GetImagePixel(target.get(), 0, 0), 0xFF0000FFu);
        }
    }
}

// ---- a composed scene ----

// Every kind of blit into one picture. Each form draws the same picture where the forms agree;
// the picture is written as PNG to the test's temporary folder.
OwnedImage ComposeScene() {
    // Bottom-up rows, as the platform shows them.
    OwnedImage scene(CreateImageBuffer(RGB, 160, 120, 32, 0));
    // Done before anything is drawn, so all the blits below run on a target whose rows are stored
    // in the opposite order.
    ReverseImageLines(scene.get());
    Context ctx;
    // The ASSERT macros need a function that returns void, so this helper leaves the checking to
    // the caller, which compares the finished pictures.
    SetDrawTarget(ctx.ctx, scene.get(), nullptr, nullptr);
    // Background: a 24-bit gradient.
    OwnedImage gradient(CreateImageBuffer(RGB, 160, 120, 24, 0));
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 160; ++x)
            SetImagePixel(gradient.get(), x, y, uint32_t(x * 255 / 159) << 16 | uint32_t(y * 2) << 8 | 0x40);
    Blit(ctx.ctx, Request(gradient.get(), 0, 0));
    // A keyed palette sprite: a ring.
    OwnedImage ring(CreateImageBuffer(PALKEY, 40, 40, 8, 0));
    ring->palette[1] = 0x00FFFF00;
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            // Squared distance from the centre (20, 20). The limits 150 and 360 make a ring from
            // about 12.2 to 19 pixels; the rest gets index 0.
            const int32_t r2 = (x - 20) * (x - 20) + (y - 20) * (y - 20);
            SetImagePixel(ring.get(), x, y, r2 > 150 && r2 < 360 ? 1 : 0);
        }
    Blit(ctx.ctx, Request(ring.get(), 8, 8));
    // A premultiplied disc with soft edges, half transparent.
    OwnedImage disc(CreateImageBuffer(RGBA, 48, 48, 32, 0));
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 48; ++x) {
            const double d = std::hypot(x - 23.5, y - 23.5);
            // Full alpha up to about 18 pixels from the centre, then a ramp down to 0 at 22: at d
            // = 20 it is (22 - 20) * 64 = 128. The clamp keeps the conversion to unsigned away
            // from negative values.
            const uint32_t a = uint32_t(std::clamp((22 - d) * 64, 0.0, 255.0));
            // Red and green are scaled by the alpha, as the alpha blit expects its source
            // premultiplied; at alpha 128 red is 128 and green 0x30 * 128 / 255 = 24.
            SetImagePixel(disc.get(), x, y, a << 24 | ((0xFF * a / 255) << 16) | ((0x30 * a / 255) << 8));
        }
    BlitParameters p = Request(disc.get(), 56, 6, BLIT_ALPHA);
    p.transparency = 96;
    Blit(ctx.ctx, p);
    // A rotated, scaled copy of the disc with a modulating filter.
    float m[4];
    ImagePoint at{130, 40};
    const ImagePoint origin{24, 24};
    MakeAffineMatrix(m, &at, &origin, 0.8f, 1.2f, 35, 90, false);
    // Replacing the whole request also clears the transparency of 96 set for the first disc. It
    // reads at after MakeAffineMatrix has moved it.
    p = Request(disc.get(), at.x, at.y, BLIT_ALPHA | BLIT_FILTER_MODULATE);
    p.matrix = m;
    p.filterColor = 0xFF40FFFF;
    Blit(ctx.ctx, p);
    // A colourised 8-bit bar and an additive glow.
    OwnedImage bar(CreateImageBuffer(PAL, 120, 16, 8, 0));
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 120; ++x) SetImagePixel(bar.get(), x, y, uint32_t(x * 255 / 119));
    p = Request(bar.get(), 20, 70, BLIT_COLORIZE | BLIT_ALPHA);
    p.colorA = 0x000020;
    p.colorB = 0x20FF80;
    Blit(ctx.ctx, p);
    // Lies partly over the colourised bar. The disc's colours are premultiplied and fall to 0 at
    // its rim, so the added light fades out without the alpha flag.
    p = Request(disc.get(), 100, 66, BLIT_OP_ADD);
    Blit(ctx.ctx, p);
    // A multiplied shadow and a subtracted stripe.
    OwnedImage gray(CreateImageBuffer(RGB, 60, 14, 24, 0));
    for (int32_t y = 0; y < 14; ++y)
        for (int32_t x = 0; x < 60; ++x) SetImagePixel(gray.get(), x, y, 0x808080);
    Blit(ctx.ctx, Request(gray.get(), 10, 96, BLIT_OP_MULTIPLY));
    Blit(ctx.ctx, Request(gray.get(), 80, 100, BLIT_OP_SUBTRACT));
    // Takes the pointer out of scene and leaves null behind, so the returned object is the one
    // owner and the picture outlives this function.
    return OwnedImage(std::exchange(scene.b, nullptr));
}

// The picture drawn with no processor features is the reference for the two SIMD feature words,
// and it is also the one shown on the device context.
TEST_F(DrawContextTest, ComposedSceneDump) {
    EnabledProcessorType = 0;
    OwnedImage plain = ComposeScene();
    ASSERT_NE(plain.get(), nullptr);
    for (uint32_t features : {PROCESSOR_TYPE_MMX, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE}) {
        EnabledProcessorType = features;
        OwnedImage other = ComposeScene();
        // The colour tables and the modulate filter round their own way in the SIMD forms.
        int32_t far = 0;
        for (int32_t y = 0; y < 120; ++y)
            for (int32_t x = 0; x < 160; ++x) {
                const uint32_t a = GetImagePixel(plain.get(), x, y), b = GetImagePixel(other.get(), x, y);
                // Counts channels, alpha included, that differ by more than 3. Rounding
                // differences up to that size pass; a wrong pixel or a shifted blit does not.
                for (int k = 0; k < 4; ++k) far += std::abs(int(Byte(a, k)) - int(Byte(b, k))) > 3;
            }
        EXPECT_EQ(far, 0) << features;
    }
    platform::MemoryDeviceContext dc(160, 120);
    // Checks the way to the screen: (0, 0) must arrive at the same corner although the rows are
    // stored in reverse. The top byte is masked out, as just the colour matters here.
    ASSERT_EQ(DrawImageToDC(&dc, plain.get(), 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(dc.GetPixel(0, 0) & 0xFFFFFF, GetImagePixel(plain.get(), 0, 0) & 0xFFFFFF);
    // The ring was drawn at (8, 8), so this is its pixel (20, 4), at squared distance 256 from the
    // centre and so between 150 and 360.
    EXPECT_EQ(dc.GetPixel(28, 12) & 0xFFFFFF, 0xFFFF00u);  // on the ring
#ifdef KOT_HAVE_PNG
    // Builds without PNG support skip the dump; the checks above do not depend on it.
    const std::string path = testing::TempDir() + "draw_context_scene.png";
    ASSERT_TRUE(dc.WritePng(path.c_str()));
    std::printf("scene written to %s\n", path.c_str());
#endif
}

}  // namespace
