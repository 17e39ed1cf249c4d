/*
 * Checks the polygon scanner, which turns a vertex list and a clip rectangle into one span per
 * table row. Small shapes are compared with masks and edge values worked out by hand, calling the
 * plain and SSE scanners directly. Random polygons then go through ScanPolygon under each feature
 * word and must match the plain table byte for byte. A nonzero result means that rows firstRow to
 * lastRow, both included, hold spans; those two fields have to be read before any entry.
 */
#include "graphics/polygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "graphics/tests/support/shape_fill_support.h"
#include "stdlib/processor.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

using ScanFunction = int32_t (*)(SpanTable*, const ImageRect*, int32_t, const float*, const uint32_t*);
// Calling the scanners through pointers leaves EnabledProcessorType out of play, so both are
// tested whatever word is set.
constexpr ScanFunction kScanForms[] = {ScanPolygonPlain, ScanPolygonSse};

using PolygonTest = ProcessorFormTest;

// A polygon as x, y pairs, the clip and the picture expected. The mask also sets the sizes: one
// table row per string and one column per character, so the strings must be equally long and
// should reach past the clip to show stray pixels.
struct MaskCase {
    const char* name;
    std::vector<float> points;
    ImageRect clip;
    std::vector<std::string> mask;
};

// Masks worked out by hand from the scan rules: the top row holds the walkers' start, edges cover
// their rows down to and including their lower end, an edge to a vertex above the current row is
// skipped, a flat top edge is passed over so that the top row spans it, and each row is the one
// span between the walkers.
TEST_F(PolygonTest, HandCheckedMasks) {
    // In the triangle the right edge moves 4 columns over rows 0 to 4, counted as five rows, so
    // 0.8 per row. The positions 0, 0.8, 1.6, 2.4 and 3.2 are cut to columns 0, 0, 1, 2 and 3,
    // which is why row 1 is still one pixel wide. The clip's right and bottom belong to the area.
    const MaskCase cases[] = {
        {"triangle", {0, 0, 4, 4, 0, 4}, {0, 0, 5, 5}, {"#.....", "#.....", "##....", "###...", "####..", "......"}},
        {"square from the top-left corner",
         {0, 0, 4, 0, 4, 4, 0, 4},
         {0, 0, 5, 5},
         {"#####.", "#####.", "#####.", "#####.", "#####.", "......"}},
        {"square from the top-right corner",
         {4, 0, 4, 4, 0, 4, 0, 0},
         {0, 0, 5, 5},
         {"#####.", "#####.", "#####.", "#####.", "#####.", "......"}},
        {"concave from below: the notch fills",
         {3, 0, 6, 6, 3, 3, 0, 6},
         {0, 0, 7, 7},
         {"...#....", "..##....", "..##....", ".####...", ".####...", "######..", "######..", "........"}},
        {"concave from the right: the notch follows the edges",
         {0, 0, 6, 0, 3, 3, 6, 6, 0, 6},
         {0, 0, 7, 7},
         {"#######.", "######..", "#####...", "####....", "####....", "#####...", "######..", "........"}},
        {"self-intersecting: walkers cross into an hourglass",
         {0, 0, 6, 6, 0, 6, 6, 0},
         {0, 0, 7, 7},
         {"#######.", "######..", ".####...", "..##....", "..##....", ".####...", "######..", "........"}},
        {"bowtie: the edge back up ends the scan",
         {0, 0, 6, 6, 6, 0, 0, 6},
         {0, 0, 7, 7},
         {"#.......", "#.......", "##......", "###.....", "####....", "#####...", "######..", "........"}},
        {"half left of the clip",
         {-4, 0, 6, 5, -4, 10},
         {0, 0, 7, 9},
         {"........", "........", "#.......", "##......", "####....", "#####...", "#######.", "#####...", "###.....",
          "........"}},
        {"fractional vertices round to nearest",
         {0.4f, 0.4f, 4.4f, 4.5f, 0.2f, 3.6f},
         {0, 0, 5, 5},
         {"#.....", "#.....", "##....", "###...", "####..", "......"}},
        {"clipped at the bottom",
         {0, 0, 4, 4, 0, 4},
         {0, 0, 5, 2},
         {"#.....", "#.....", "##....", "......", "......", "......"}},
    };
    for (ScanFunction scan : kScanForms) {
        for (const MaskCase& c : cases) {
            SCOPED_TRACE(c.name);
            OwnedSpanTable t(int32_t(c.mask.size()));
            int32_t width = int32_t(c.mask[0].size());
            // points holds two floats per vertex, while the scanner wants the number of vertices.
            // The null pointer means no attributes.
            ASSERT_NE(scan(&t.table, &c.clip, int32_t(c.points.size() / 2), c.points.data(), nullptr), 0);
            EXPECT_EQ(JoinMask(MaskOfSpans(t.table, width, int32_t(c.mask.size()))), JoinMask(c.mask));
            for (int32_t y = t.table.firstRow; y <= t.table.lastRow; ++y) {
                const SpanEntry& e = t.table.entries[y];
                // The mask shows which pixels are covered but could hide swapped ends or ends
                // outside the clip, so the raw entries are checked as well.
                EXPECT_LE(e.left, e.right);
                EXPECT_GE(e.left, c.clip.left);
                EXPECT_LE(e.right, c.clip.right);
            }
        }
    }
}

TEST_F(PolygonTest, EdgesCutAtTheClipLeftHaveFractionZero) {
    const float points[] = {-4, 0, 6, 5, -4, 10};
    ImageRect clip{0, 0, 7, 9};
    for (ScanFunction scan : kScanForms) {
        OwnedSpanTable t(10);
        ASSERT_NE(scan(&t.table, &clip, 3, points, nullptr), 0);
        // The upper edge gains two columns per row from x = -4 and reaches column 0 at row 2; the
        // lower one returns there at row 8. Rows outside that range have no part inside the clip.
        EXPECT_EQ(t.table.firstRow, 2);
        EXPECT_EQ(t.table.lastRow, 8);
        for (int32_t y = 2; y <= 8; ++y) {
            EXPECT_EQ(t.table.entries[y].left, 0);
            EXPECT_EQ(t.table.entries[y].leftFraction, 0);
        }
        // 1.5 pixels per row on the upper right edge: row 3 ends at 1.5.
        EXPECT_EQ(t.table.entries[3].right, 1);
        // The cut edge runs from (0, 2) to (6, 5), 6 columns over four counted rows. One row below
        // its start it is at 1.5: column 1 and a half, which is 0x8000 in 16 fraction bits.
        EXPECT_EQ(t.table.entries[3].rightFraction, 0x8000);
    }
}

TEST_F(PolygonTest, RightEdgeBeyondTheClipIsCutWithFullFraction) {
    // A vertex at clip right + 1 (allowed by the clip box) puts the walker one past the last column.
    const float points[] = {0, 0, 8, 0, 8, 3, 0, 3};
    // The right side of the polygon stands at 8, one past the last column 7. Its position 8.0 must
    // be stored as 7 with fraction 0xFFFF, the largest value still inside.
    ImageRect clip{0, 0, 7, 3};
    for (ScanFunction scan : kScanForms) {
        OwnedSpanTable t(4);
        ASSERT_NE(scan(&t.table, &clip, 4, points, nullptr), 0);
        EXPECT_EQ(t.table.entries[1].right, 7);
        EXPECT_EQ(t.table.entries[1].rightFraction, 0xFFFF);
    }
}

// Input that yields no span must return 0 whatever the reason: too few vertices, no overlap with
// the clip, unusable coordinates, null arguments or too many vertices.
TEST_F(PolygonTest, NothingToScan) {
    const float two[] = {0, 0, 5, 5};
    const float outside[] = {20, 20, 30, 20, 25, 30};
    const float belowEdge[] = {0, 6, 4, 6, 2, 9};  // only touches bottom + 1
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float withNan[] = {0, 0, nan, 4, 0, 4};
    // Finite, but far too large for a 32-bit integer, so it has to be turned away before any
    // conversion to one.
    const float huge[] = {0, 0, 4e30f, 4, 0, 4};
    const float infinite[] = {0, 0, std::numeric_limits<float>::infinity(), 4, 0, 4};
    const float triangle[] = {0, 0, 4, 4, 0, 4};
    ImageRect clip{0, 0, 7, 5};
    ImageRect inverted{7, 5, 0, 0};
    for (ScanFunction scan : kScanForms) {
        OwnedSpanTable t(6);
        EXPECT_EQ(scan(&t.table, &clip, 2, two, nullptr), 0);
        // The rows are left crossed, so a loop from firstRow to lastRow does nothing even if the
        // caller ignores the result.
        EXPECT_GT(t.table.firstRow, t.table.lastRow);
        // The points form a valid triangle here, so the count alone causes the refusal; the
        // negative count next checks that it is not taken as a large unsigned one.
        EXPECT_EQ(scan(&t.table, &clip, 0, triangle, nullptr), 0);
        EXPECT_EQ(scan(&t.table, &clip, -3, triangle, nullptr), 0);
        EXPECT_EQ(scan(&t.table, &clip, 3, outside, nullptr), 0);
        EXPECT_EQ(scan(&t.table, &clip, 3, belowEdge, nullptr), 0);
        EXPECT_EQ(scan(&t.table, &clip, 3, withNan, nullptr), 0);
        EXPECT_EQ(scan(&t.table, &clip, 3, huge, nullptr), 0);
        EXPECT_EQ(scan(&t.table, &clip, 3, infinite, nullptr), 0);
        EXPECT_EQ(scan(&t.table, nullptr, 3, triangle, nullptr), 0);
        EXPECT_EQ(scan(nullptr, &clip, 3, triangle, nullptr), 0);
        // The array has three vertices only, so the count must be rejected before the points are
        // read.
        EXPECT_EQ(scan(&t.table, &clip, POLYGON_MAX_VERTICES + 1, triangle, nullptr), 0);
        // A clip given in reverse is put in order.
        EXPECT_NE(scan(&t.table, &inverted, 3, triangle, nullptr), 0);
        EXPECT_GT(t.table.firstRow, -1);
    }
}

TEST_F(PolygonTest, ClipIsCutToTheTableRows) {
    const float tall[] = {0, -100, 6, 100, 0, 100};
    ImageRect clip{0, -50, 7, 50};  // reaches beyond a table of 6 rows on both sides
    for (ScanFunction scan : kScanForms) {
        // Two guard entries lie on each side of the six the table may use: 0 and 1 before it, 8
        // and 9 behind it.
        std::vector<SpanEntry> guarded(10);
        // Starts as an empty table, with firstRow 0 above lastRow -1, a height of 6 rows and
        // entries pointing past the first guards.
        SpanTable table{0, -1, 6, guarded.data() + 2};
        std::vector<SpanEntry> before = guarded;
        ASSERT_NE(scan(&table, &clip, 3, tall, nullptr), 0);
        // Of clip rows -50 to 50, rows 0 to 5 remain. Writing row -1 or row 6 would hit a guard
        // entry and show in the comparisons below.
        EXPECT_EQ(table.firstRow, 0);
        EXPECT_EQ(table.lastRow, 5);
        EXPECT_EQ(std::memcmp(&guarded[0], &before[0], 2 * sizeof(SpanEntry)), 0);
        EXPECT_EQ(std::memcmp(&guarded[8], &before[8], 2 * sizeof(SpanEntry)), 0);
    }
}

TEST_F(PolygonTest, HugeCoordinatesClipWithoutOverflow) {
    // The triangle covers the whole clip: its left side is far to the left, and its upper edge
    // passes some 500 million rows above column 15. With 16 fraction bits such coordinates do not
    // fit in 32 bits, so clipping has to come first.
    const float points[] = {-1e9f, -1e9f, 1e9f, 0, -1e9f, 1e9f};
    ImageRect clip{0, 0, 15, 15};
    for (ScanFunction scan : kScanForms) {
        OwnedSpanTable t(16);
        ASSERT_NE(scan(&t.table, &clip, 3, points, nullptr), 0);
        EXPECT_EQ(t.table.lastRow, 15);
        // Starts at row 1, since the top row holds the walkers' starting points and need not span
        // the full width.
        for (int32_t y = 1; y <= 15; ++y) {
            EXPECT_EQ(t.table.entries[y].left, 0) << y;
            EXPECT_EQ(t.table.entries[y].right, 15) << y;
        }
    }
}

TEST_F(PolygonTest, AttributesAtTheSpanEnds) {
    // Blue of the first colour runs 0 -> 200 along the right edge and 0 -> 100 along the left one
    // over five rows; steps are truncated 9.7 values. The fourth bytes are the edge start's.
    const float points[] = {0, 0, 4, 4, 0, 4};
    // Two colours per vertex in vertex order, so vertex i owns entries 2i and 2i + 1. The later
    // vertices have a zero fourth byte, which shows that 0x11 and 0x22 are carried down and not
    // interpolated.
    const uint32_t attributes[] = {0x11000000, 0x22000000, 0x000000C8, 0x00000010, 0x00000064, 0x00000000};
    ImageRect clip{0, 0, 5, 5};
    for (ScanFunction scan : kScanForms) {
        OwnedSpanTable t(6);
        ASSERT_NE(scan(&t.table, &clip, 3, points, attributes), 0);
        // Edges count five rows, so 200 / 5 = 40 and 100 / 5 = 20 are added per row, and the last
        // row stops one step short of the vertex colour.
        const uint8_t expectRight[] = {0, 40, 80, 120, 160};
        const uint8_t expectLeft[] = {0, 20, 40, 60, 80};
        for (int32_t y = 0; y <= 4; ++y) {
            const SpanEntry& e = t.table.entries[y];
            EXPECT_EQ(e.rightAttributes[0], 0x11000000u | expectRight[y]) << y;
            EXPECT_EQ(e.leftAttributes[0], 0x11000000u | expectLeft[y]) << y;
            EXPECT_EQ(e.leftAttributes[1], 0x22000000u) << y;
            // Blue of the second colour: 0 -> 16 on the right edge, steps of 409 in 9.7.
            EXPECT_EQ(e.rightAttributes[1], 0x22000000u | ((409u * uint32_t(y)) >> 7)) << y;
        }
    }
}

TEST_F(PolygonTest, ClipVerticesInterpolateAttributes) {
    // The left clip meets the edge (-4,0)-(6,5) at t = 0.4: blue 0 + ((255 * 102) >> 8) = 101.
    const float points[] = {-4, 0, 6, 5, -4, 10};
    const uint32_t attributes[] = {0x33000000, 0, 0x000000FF, 0, 0, 0};
    ImageRect clip{0, 0, 7, 9};
    for (ScanFunction scan : kScanForms) {
        OwnedSpanTable t(10);
        ASSERT_NE(scan(&t.table, &clip, 3, points, attributes), 0);
        // Row 2 is where the clip cuts the edge. The weight 0.4 becomes 102 of 256, and the fourth
        // byte 0x33 comes from the vertex where the edge starts.
        EXPECT_EQ(t.table.entries[2].leftAttributes[0], 0x33000000u | 101u);
    }
}

// Random polygons (convex, concave, self-intersecting, degenerate), partly outside random clips,
// with random attributes: every form writes the same table as the plain form.
TEST_F(PolygonTest, FormsMatchThePlainFormOnRandomInput) {
    // The fixed seed makes an iteration number in a failure message enough to find the polygon
    // again.
    std::mt19937 rng(1234);
    auto coord = [&](int lo, int hi) {
        // Draws whole quarters, so that ties and coinciding coordinates turn up often; one value
        // in eight then gets an offset below 1 to leave the grid.
        float v = float(std::uniform_int_distribution<int>(lo * 4, hi * 4)(rng)) / 4.0f;
        if (rng() % 8 == 0) v += float(rng() % 1000) / 1000.0f;  // off-grid values
        return v;
    };
    for (int iteration = 0; iteration < 3000; ++iteration) {
        int32_t count = 3 + int32_t(rng() % 10);
        std::vector<float> points;
        for (int32_t i = 0; i < count; ++i) {
            // About one vertex in sixteen lies far outside, which forces long edges through the
            // clipping code.
            bool far = rng() % 16 == 0;
            points.push_back(far ? coord(-3000, 3000) : coord(-20, 60));
            points.push_back(far ? coord(-3000, 3000) : coord(-20, 60));
        }
        // Makes vertex 1 equal to vertex 0, an edge of length zero that must not lead to a
        // division by zero.
        if (rng() % 10 == 0) {  // a repeated vertex
            points[2] = points[0];
            points[3] = points[1];
        }
        std::vector<uint32_t> attributes(size_t(count) * 2);
        for (uint32_t& a : attributes) a = uint32_t(rng());
        int32_t height = 48;
        int32_t l = int32_t(rng() % 30), t = int32_t(rng() % 30);
        // The bottom is at most 29 + 17 = 46, so the clip fits the 48 table rows. Additions of 0
        // also give clips of a single row or column.
        ImageRect clip{l, t, l + int32_t(rng() % 20), t + int32_t(rng() % 18)};
        bool withAttributes = rng() % 4 != 0;

        OwnedSpanTable reference(height);
        int32_t expected = ScanPolygonPlain(&reference.table, &clip, count, points.data(),
                                            withAttributes ? attributes.data() : nullptr);
        for (uint32_t form : kProcessorForms) {
            EnabledProcessorType = form;
            // Each form gets a fresh table, so entries left by the form before cannot pass for its
            // own.
            OwnedSpanTable got(height);
            int32_t result =
                ScanPolygon(&got.table, &clip, count, points.data(), withAttributes ? attributes.data() : nullptr);
            ASSERT_EQ(result, expected) << "iteration " << iteration << " form " << form;
            // When the polygon gives no rows there is no entry to compare, and agreement on the
            // result is enough.
            if (!expected) continue;
            ASSERT_EQ(got.table.firstRow, reference.table.firstRow) << iteration;
            ASSERT_EQ(got.table.lastRow, reference.table.lastRow) << iteration;
            // Compares whole entries, so the fractions and attributes have to agree as well as the
            // columns, with and without attributes given.
            for (int32_t y = got.table.firstRow; y <= got.table.lastRow; ++y)
                ASSERT_EQ(std::memcmp(&got.table.entries[y], &reference.table.entries[y], sizeof(SpanEntry)), 0)
                    << "iteration " << iteration << " form " << form << " row " << y;
        }
    }
}

}  // namespace
