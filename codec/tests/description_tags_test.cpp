/*
 * Checks how tag text is split into named tags, how tags are written back as text, and how numbers
 * are read out of tag values. Most cases feed ParseText a literal and compare names, values or
 * numbers through the S helpers; one case sends FormatText's output back through ParseText. The
 * last case refuses heap memory at successive points and checks that a failed addition changes
 * nothing.
 */
#include "codec/description_tags.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

#include "stdlib/heap.h"
#include "stdlib/tests/support/heap_refusal.h"

namespace {
std::u16string S(const EWideString& s) { return std::u16string(s.GetText(), s.GetLength()); }
// A null pointer becomes a marker text, so a tag that was not found fails the comparison instead
// of being dereferenced.
std::u16string S(const EWideString* s) { return s ? S(*s) : u"<none>"; }
}  // namespace

TEST(DescriptionTags, TextWithoutNumberSignIsOneComment) {
    DescriptionTags tags;
    tags.ParseText(u"just words\r\n#not a tag  ");
    ASSERT_EQ(tags.GetLength(), 1u);
    EXPECT_EQ(S(tags.GetTag(DESCRIPTION_TAG_COMMENT)), u"just words\r\n#not a tag  ");
    // A second parse replaces the earlier tags, and null text leaves none.
    tags.ParseText(nullptr);
    EXPECT_EQ(tags.GetLength(), 0u);
}

TEST(DescriptionTags, ParsesTagsAndEscapedLines) {
    DescriptionTags tags;
    // Words after the name on a tag line are dropped, a doubled number sign stands for one at the
    // start of a line, and the blank line before the next tag is not part of the value.
    tags.ParseText(u"#title  My Song\r\nline1\r\n##line2\r\n\r\n#comment\r\nx");
    ASSERT_EQ(tags.GetLength(), 2u);
    EXPECT_EQ(S(tags.GetAt(0)->name), u"title");
    EXPECT_EQ(S(tags.GetTag(DESCRIPTION_TAG_TITLE)), u"line1\r\n#line2");
    EXPECT_EQ(S(tags.FindTag(u"comment")), u"x");
    EXPECT_EQ(tags.FindTag(u"Title"), nullptr);
}

TEST(DescriptionTags, FormatsAndParsesBack) {
    DescriptionTags tags;
    tags.AddTag(DESCRIPTION_TAG_HOT_SPOT, u"3,4");
    EWideString text;
    tags.FormatText(text);
    EXPECT_EQ(S(text), u"\uFEFF#hot-spot\r\n3,4\r\n");

    DescriptionTags more;
    more.AddTag(DESCRIPTION_TAG_WORDS, u"#first\r\nsecond\r\n#third");
    more.AddTag(DESCRIPTION_TAG_GENRE, u"");
    more.FormatText(text);
    EXPECT_EQ(S(text), u"\uFEFF#words\r\n##first\r\nsecond\r\n##third\r\n#genre\r\n");
    DescriptionTags back;
    // Steps over the byte order mark that FormatText puts first, so that the text begins with a
    // number sign.
    back.ParseText(text.GetText() + 1);
    ASSERT_EQ(back.GetLength(), 2u);
    EXPECT_EQ(S(back.GetTag(DESCRIPTION_TAG_WORDS)), u"#first\r\nsecond\r\n#third");
    EXPECT_EQ(S(back.GetTag(DESCRIPTION_TAG_GENRE)), u"");
}

TEST(DescriptionTags, NumericTags) {
    struct Case {
        const char16_t* text;
        int rewind, resolution, x, y;
    } cases[] = {
        {u"#rewind-point\r\n1000H", 4096, 0, 0, 0},
        {u"#rewind-point\r\n17O\r\n#resolution\r\n72", 15, 72, 0, 0},
        {u"#hot-spot\r\n12", 0, 0, 12, 0},
        {u"#hot-spot\r\n12 , 0AH", 0, 0, 12, 10},
        {u"#hot-spot\r\n5,", 0, 0, 5, 0},
        {u"#hot-spot\r\nxy", 0, 0, 0, 0},
        {u"#title\r\n1000", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        DescriptionTags tags;
        tags.ParseText(c.text);
        // Starting from -1 proves that GetHotSpot writes both values, even when it has only zeros
        // to give.
        int x = -1, y = -1;
        tags.GetHotSpot(x, y);
        EXPECT_EQ(tags.GetRewindPoint(), c.rewind);
        EXPECT_EQ(tags.GetResolution(), c.resolution);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

// A tag added or parsed while the library heap gives no memory: the call throws, the tags are as
// they were, and nothing is left behind.
TEST(DescriptionTags, ATagThatCannotBeHadThrowsAndLeavesTheTags) {
    DescriptionTags tags;
    tags.AddTag(DESCRIPTION_TAG_TITLE, u"kept");
    const std::function<void()> additions[] = {
        [&]() { tags.AddTag(DESCRIPTION_TAG_HOT_SPOT, u"3,4"); },
        [&]() {
            DescriptionTags parsed;
            parsed.ParseText(u"#title\r\nname\r\n#hot-spot\r\n1,2\r\n");
        },
    };
    for (const auto& add : additions) {
        // Moves the refusal one step later each round, until the addition finishes without meeting
        // it.
        for (int64_t n = 0;; ++n) {
            SCOPED_TRACE(n);
            const size_t before = vraHeapCountBlocks(nullptr);
            const uint32_t count = tags.GetLength();
            bool threw = false;
            {
                HeapRefusal refusal(n, true);
                try {
                    add();
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                // Leaving here skips the checks below, which hold only for a failed call: a
                // successful AddTag rightly keeps its new tag and memory.
                if (!HeapRefusal::Refused()) break;
            }
            EXPECT_TRUE(threw);
            EXPECT_EQ(tags.GetLength(), count);
            EXPECT_EQ(vraHeapCountBlocks(nullptr), before);
        }
    }
}
