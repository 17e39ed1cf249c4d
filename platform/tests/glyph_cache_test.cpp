// The glyph cache: least recently used entries go first once the budget is reached, a font's
// entries go with it, and an entry beyond the whole budget is refused untouched.
#include "platform/glyph_cache.h"

#include <gtest/gtest.h>

#include <utility>

namespace platform {
namespace {

CachedGlyph GlyphOf(size_t bytes, uint8_t fill) {
    CachedGlyph glyph;
    glyph.result = uint32_t(bytes);
    glyph.bits.assign(bytes, fill);
    return glyph;
}

// Two fonts' serial numbers.
constexpr uint64_t kFontA = 1, kFontB = 2;

TEST(GlyphCacheTest, LeastRecentlyUsedGoFirstWithinTheBudget) {
    CachedGlyph probe = GlyphOf(1000, 0);
    GlyphCache sizer;
    sizer.Store(kFontA, 0, 6, std::move(probe));
    const size_t cost = sizer.GetBytes();  // one entry of 1000 bytes with its bookkeeping
    GlyphCache cache(cost * 3);
    for (uint32_t code = 1; code <= 3; ++code) {
        CachedGlyph glyph = GlyphOf(1000, uint8_t(code));
        ASSERT_NE(cache.Store(kFontA, code, 6, std::move(glyph)), nullptr);
    }
    EXPECT_EQ(cache.GetBytes(), cost * 3);
    // Code 1 used again: code 2 is now the oldest and makes room for code 4.
    ASSERT_NE(cache.Find(kFontA, 1, 6), nullptr);
    CachedGlyph fourth = GlyphOf(1000, 4);
    cache.Store(kFontA, 4, 6, std::move(fourth));
    EXPECT_EQ(cache.GetCount(), 3u);
    EXPECT_LE(cache.GetBytes(), cache.GetBudget());
    EXPECT_EQ(cache.Find(kFontA, 2, 6), nullptr);
    for (uint32_t code : {1u, 3u, 4u}) {
        const CachedGlyph* kept = cache.Find(kFontA, code, 6);
        ASSERT_NE(kept, nullptr) << code;
        EXPECT_EQ(kept->bits[999], code);
    }
    // The same code in another kind or font is another entry; a new answer replaces the old.
    EXPECT_EQ(cache.Find(kFontA, 1, 1), nullptr);
    EXPECT_EQ(cache.Find(kFontB, 1, 6), nullptr);
    CachedGlyph again = GlyphOf(1000, 9);
    cache.Store(kFontA, 1, 6, std::move(again));
    EXPECT_EQ(cache.GetCount(), 3u);
    EXPECT_EQ(cache.Find(kFontA, 1, 6)->bits[0], 9);
}

TEST(GlyphCacheTest, ForgettingAFontDropsOnlyItsEntries) {
    GlyphCache cache;
    for (uint32_t code = 0; code < 10; ++code) {
        CachedGlyph a = GlyphOf(16, 1), b = GlyphOf(16, 2);
        cache.Store(kFontA, code, 6, std::move(a));
        cache.Store(kFontB, code, 6, std::move(b));
    }
    const size_t both = cache.GetBytes();
    cache.Forget(kFontA);
    EXPECT_EQ(cache.GetCount(), 10u);
    EXPECT_EQ(cache.GetBytes(), both / 2);
    EXPECT_EQ(cache.Find(kFontA, 3, 6), nullptr);
    EXPECT_NE(cache.Find(kFontB, 3, 6), nullptr);
    cache.Forget(kFontB);
    cache.Forget(kFontB);
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_EQ(cache.GetBytes(), 0u);
}

TEST(GlyphCacheTest, AnEntryBeyondTheBudgetIsRefusedAndLeftToTheCaller) {
    GlyphCache cache(4096);
    CachedGlyph small = GlyphOf(100, 1);
    cache.Store(kFontA, 1, 6, std::move(small));
    CachedGlyph huge = GlyphOf(8192, 7);
    EXPECT_EQ(cache.Store(kFontA, 2, 6, std::move(huge)), nullptr);
    EXPECT_EQ(huge.bits.size(), 8192u);
    EXPECT_EQ(huge.bits[0], 7);
    // What was kept stays.
    EXPECT_NE(cache.Find(kFontA, 1, 6), nullptr);
}

}  // namespace
}  // namespace platform
