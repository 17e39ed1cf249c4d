/*
 * Checks the clipboard interface through its in-memory implementation: text, a private format
 * stored beside plain text, simulated failures, and replacing the process-wide clipboard. Most
 * tests build their own MemoryClipboard, so no content passes between them. The last one installs
 * its object through SetClipboard, state that outlives the test body and so has to be reset.
 */
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace platform;

TEST(ClipboardTest, TextKeepsEveryCharacterAndGetsNewlineLineEnds) {
    MemoryClipboard clipboard;
    std::u16string text;
    EXPECT_FALSE(clipboard.HasText());
    EXPECT_FALSE(clipboard.GetText(&text));

    // Characters outside CP932 (a Hangul syllable, a snowman, an emoji as a surrogate pair).
    const std::u16string japanese = u"スキン\r\n한☃\U0001F600\rend";
    ASSERT_TRUE(clipboard.SetText(japanese));
    ASSERT_TRUE(clipboard.GetText(&text));
    EXPECT_EQ(text, u"スキン\n한☃\U0001F600\nend");

    // Text put there by another program with CR LF line ends is read with "\n".
    ClipboardContent outside;
    outside.hasText = true;
    // Each CR LF pair counts as one line end and the lone CR at the end as another, so three "\n"
    // are expected.
    outside.text = u"a\r\n\r\nb\r";
    clipboard.SetContentFromOutside(outside);
    ASSERT_TRUE(clipboard.GetText(&text));
    EXPECT_EQ(text, u"a\n\nb\n");

    // Empty text is text.
    ASSERT_TRUE(clipboard.SetText(u""));
    EXPECT_TRUE(clipboard.HasText());
    ASSERT_TRUE(clipboard.GetText(&text));
    EXPECT_TRUE(text.empty());
}

TEST(ClipboardTest, PrivateFormatTravelsBesideItsPlainText) {
    MemoryClipboard clipboard;
    const std::string format = "application/x-test-element";
    // The last byte is a NUL and belongs to the data: GetData must return all 7 bytes, not stop as
    // a C string would.
    const std::vector<uint8_t> document = {'<', '?', 'x', 0x82, 0xA0, '>', 0};
    ASSERT_TRUE(clipboard.SetData(format, document, u"<?x あ>"));
    EXPECT_TRUE(clipboard.HasFormat(format));
    std::vector<uint8_t> data;
    ASSERT_TRUE(clipboard.GetData(format, &data));
    EXPECT_EQ(data, document);
    std::u16string text;
    ASSERT_TRUE(clipboard.GetText(&text));
    EXPECT_EQ(text, u"<?x あ>");

    // Setting text alone drops the private data.
    ASSERT_TRUE(clipboard.SetText(u"plain"));
    EXPECT_FALSE(clipboard.HasFormat(format));
    EXPECT_FALSE(clipboard.GetData(format, &data));
}

TEST(ClipboardTest, FailuresLeaveTheContentAndAreReported) {
    MemoryClipboard clipboard;
    ASSERT_TRUE(clipboard.SetText(u"kept"));
    clipboard.SetFailWrites(true);
    EXPECT_FALSE(clipboard.SetText(u"lost"));
    EXPECT_FALSE(clipboard.SetData("application/x-test", {1}, u"lost"));
    // Only the write of "kept" counts; the two refused writes leave the counter alone.
    EXPECT_EQ(clipboard.WriteCount(), 1);
    clipboard.SetFailWrites(false);

    clipboard.SetFailReads(true);
    // Filled beforehand so that a failed GetText that clears or overwrites its output is noticed.
    std::u16string text = u"untouched";
    EXPECT_FALSE(clipboard.HasText());
    EXPECT_FALSE(clipboard.GetText(&text));
    EXPECT_EQ(text, u"untouched");
    clipboard.SetFailReads(false);
    ASSERT_TRUE(clipboard.GetText(&text));
    EXPECT_EQ(text, u"kept");
}

TEST(ClipboardTest, TheCurrentClipboardCanBeReplaced) {
    MemoryClipboard mine;
    SetClipboard(&mine);
    ASSERT_TRUE(GetClipboard().SetText(u"x"));
    EXPECT_EQ(mine.Content().text, u"x");
    // Must run before mine goes out of scope, or the global clipboard would point to a destroyed
    // object. Null selects the built-in clipboard.
    SetClipboard(nullptr);
    EXPECT_NE(&GetClipboard(), static_cast<Clipboard*>(&mine));
    ASSERT_TRUE(GetClipboard().SetText(u"built in"));
    std::u16string text;
    ASSERT_TRUE(GetClipboard().GetText(&text));
    EXPECT_EQ(text, u"built in");
}

}  // namespace
