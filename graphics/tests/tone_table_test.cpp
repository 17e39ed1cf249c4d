/*
 * Checks 256-entry tone tables first as numbers and then as applied to pixels. The first test
 * builds a table for each kind and amount and compares all its entries with a small formula, so
 * rounding and clamping are pinned exactly. The second builds four easily recognised tables and
 * sends small images through them at 8, 24 and 32 bits, then does the same with fade amounts
 * instead of ready tables. In both, a return of 0 means done and 1 means refused.
 */
#include "graphics/tone_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "graphics/tests/image_convert_test_util.h"

namespace {

using namespace convert_test;

TEST(ToneTableTest, Kinds) {
    struct Case {
        const char* name;
        int32_t amount;
        uint32_t kind;
        // The expected entry for an index, in integer arithmetic that truncates. For a fade by 1
        // it gives 255 * 255 / 256 = 254, so even the smallest fade towards white lowers the top
        // entry by one.
        std::function<int(int)> entry;
    } cases[] = {
        {"fade 0 is the identity", 0, TONE_TABLE_FADE, [](int i) { return i; }},
        {"fade to white", 256, TONE_TABLE_FADE, [](int) { return 255; }},
        {"fade beyond white", 999, TONE_TABLE_FADE, [](int) { return 255; }},
        {"fade half to white", 128, TONE_TABLE_FADE, [](int i) { return 127 + i / 2; }},
        {"fade to black", -256, TONE_TABLE_FADE, [](int) { return 0; }},
        {"fade half to black", -128, TONE_TABLE_FADE, [](int i) { return i / 2; }},
        {"fade by one", 1, TONE_TABLE_FADE, [](int i) { return i * 255 / 256; }},
        {"contrast -256 is the identity", -256, TONE_TABLE_CONTRAST, [](int i) { return i; }},
        {"contrast 0 is flat", 0, TONE_TABLE_CONTRAST, [](int) { return 127; }},
        {"contrast 256 inverts", 256, TONE_TABLE_CONTRAST, [](int i) { return 255 - i; }},
        {"contrast clamped", 1000, TONE_TABLE_CONTRAST, [](int i) { return 255 - i; }},
        {"contrast 128", 128, TONE_TABLE_CONTRAST, [](int i) { return (48896 - 128 * i) >> 8; }},
        {"contrast -128", -128, TONE_TABLE_CONTRAST, [](int i) { return 64 + i / 2; }},
        {"shift up", 10, TONE_TABLE_SHIFT, [](int i) { return std::min(255, i + 10); }},
        {"shift below zero", -300, TONE_TABLE_SHIFT, [](int) { return 0; }},
        {"shift 0", 0, TONE_TABLE_SHIFT, [](int i) { return i; }},
        {"unknown kind with amount 0", 0, 7, [](int i) { return i; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t table[256];
        ASSERT_EQ(MakeToneTable(table, c.amount, c.kind), 0);
        // The comparison stops at the first wrong entry: the trace names the case and the streamed
        // index names the entry.
        for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], c.entry(i)) << i;
    }
    // Spot checks by hand: contrast 128 runs 191 down to 63, a half fade to white 127 up to 254.
    uint8_t t[256];
    // By the formula of the table above, entry 255 is (48896 - 128 * 255) >> 8 = 16256 >> 8 = 63,
    // the half being cut off.
    MakeToneTable(t, 128, TONE_TABLE_CONTRAST);
    EXPECT_EQ(t[0], 191);
    EXPECT_EQ(t[255], 63);
    MakeToneTable(t, 128, TONE_TABLE_FADE);
    EXPECT_EQ(t[255], 254);
    // An unknown kind with an amount is refused and the table left alone.
    std::fill(std::begin(t), std::end(t), 0x33);
    // Kind 7 passed above because its amount was 0; here the amount is 5, so the kind matters.
    EXPECT_EQ(MakeToneTable(t, 5, 3), 1);
    EXPECT_EQ(t[100], 0x33);
    EXPECT_EQ(MakeToneTable(nullptr, 0, TONE_TABLE_FADE), 1);
}

TEST(ToneTableTest, ApplyByDepth) {
    // Each table leaves a different mark on a byte (255 - i, 0, i and i / 2), so a result shows
    // which table a byte went through.
    uint8_t invert[256], zero[256], same[256], half[256];
    MakeToneTable(invert, 256, TONE_TABLE_CONTRAST);
    MakeToneTable(zero, -300, TONE_TABLE_SHIFT);
    MakeToneTable(same, 0, TONE_TABLE_FADE);
    MakeToneTable(half, -128, TONE_TABLE_FADE);

    Owned g(MakeImage(IMAGE_FORMAT_GRAY, 3, 2, 8, {0, 1, 2, 253, 254, 255}));
    Owned gOut(MakeImage(IMAGE_FORMAT_GRAY, 3, 2, 8));
    // At 8 bits the first table alone is needed; the other three may be null.
    ASSERT_EQ(ApplyToneTables(gOut.get(), g.get(), invert, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Pixels(gOut.get()), (std::vector<uint32_t>{255, 254, 253, 2, 1, 0}));

    Owned c24(MakeImage(IMAGE_FORMAT_RGB, 2, 1, 24, {0x123456, 0xABCDEF}));
    Owned o24(MakeImage(IMAGE_FORMAT_RGB, 2, 1, 24));
    // The first table takes the lowest byte: 0x56 becomes 0xFF - 0x56 = 0xA9, 0x34 becomes 0 and
    // 0x12 stays, giving 0x1200A9. With no fourth byte, the fourth table may be null.
    ASSERT_EQ(ApplyToneTables(o24.get(), c24.get(), invert, zero, same, nullptr), 0);
    EXPECT_EQ(Pixels(o24.get()), (std::vector<uint32_t>{0x1200A9, 0xAB0010}));

    // 32 bits, in place: byte 3 through the fourth table.
    Owned c32(MakeImage(IMAGE_FORMAT_RGB, 2, 1, 32, {0x80123456, 0xFFABCDEF}));
    ASSERT_EQ(ApplyToneTables(c32.get(), c32.get(), same, same, same, half), 0);
    EXPECT_EQ(Pixels(c32.get()), (std::vector<uint32_t>{0x40123456, 0x7FABCDEF}));

    // Fade amounts per byte.
    Owned p(MakeImage(IMAGE_FORMAT_RGB, 1, 1, 32, {0x80808080}));
    Owned q(MakeImage(IMAGE_FORMAT_RGB, 1, 1, 32));
    // From the lowest byte up, 0x80 goes to 0xFF, to 0 and stays 0x80; in byte 3 the half fade
    // gives 127 + 64 = 191, which is 0xBF.
    ASSERT_EQ(AdjustToneLevels(q.get(), p.get(), 256, -256, 0, 128), 0);
    EXPECT_EQ(Pixels(q.get()), (std::vector<uint32_t>{0xBF8000FF}));
    Owned p24(MakeImage(IMAGE_FORMAT_RGB, 1, 1, 24, {0x808080})), q24(MakeImage(IMAGE_FORMAT_RGB, 1, 1, 24));
    // The last amount has no byte to act on at 24 bits, so the result is the same three bytes
    // faded to 0x40, 0x80 and 0xFF.
    ASSERT_EQ(AdjustToneLevels(q24.get(), p24.get(), -128, 0, 256, 256), 0);
    EXPECT_EQ(Pixels(q24.get()), (std::vector<uint32_t>{0xFF8040}));

    // Refused: depths other than 8, 24 and 32, sizes or depths that differ, a missing table.
    Owned w16(MakeImage(IMAGE_FORMAT_RGB, 2, 1, 16)), w16b(MakeImage(IMAGE_FORMAT_RGB, 2, 1, 16));
    Owned other(MakeImage(IMAGE_FORMAT_RGB, 3, 1, 24)), o32(MakeImage(IMAGE_FORMAT_RGB, 2, 1, 32));
    EXPECT_EQ(ApplyToneTables(w16b.get(), w16.get(), same, same, same, same), 1);
    EXPECT_EQ(ApplyToneTables(other.get(), c24.get(), same, same, same, same), 1);
    EXPECT_EQ(ApplyToneTables(o32.get(), c24.get(), same, same, same, same), 1);
    // The second table is the one missed here: a null fourth table was accepted at this depth
    // above.
    EXPECT_EQ(ApplyToneTables(o24.get(), c24.get(), same, nullptr, same, nullptr), 1);
    EXPECT_EQ(AdjustToneLevels(w16b.get(), w16.get(), 1, 2, 3, 4), 1);
}

}  // namespace
