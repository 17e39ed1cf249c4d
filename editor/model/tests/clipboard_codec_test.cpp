// One element through the clipboard: the document written, the kinds recognised in their order
// of preference, text pasted from another program, and a clipboard that cannot be used.
#include "editor/model/clipboard_codec.h"

#include <gtest/gtest.h>

#include "editor/model/skin_object.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/text_convert.h"
#include "platform/clipboard.h"
#include "stdlib/description.h"

namespace {

// Runs the codec against a clipboard held in memory. SetUp installs it as the platform's
// clipboard, which is how WriteClipboardDescription and ClassifyClipboard reach it, since neither
// takes a clipboard argument. TearDown takes it out again because the member dies with the
// fixture.
class ClipboardCodecTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetClipboard(&clipboard); }
    void TearDown() override { platform::SetClipboard(nullptr); }

    // Text another program put on the clipboard.
    void PutText(const std::string& utf8) {
        // Only the text is filled in and no private format, so a classification has to come from
        // the text.
        platform::ClipboardContent content;
        content.hasText = true;
        EWideString wide = WideFromUtf8(utf8);
        content.text.assign(wide.GetText(), wide.GetLength());
        clipboard.SetContentFromOutside(content);
    }

    platform::MemoryClipboard clipboard;
};

TEST_F(ClipboardCodecTest, APageGoesOnAsAShiftJisDocumentWithItsTextBeside) {
    EDescription page;
    page.SetTag(u"page");
    page.SetAttrString(u"id", u"ID_タイトル");
    auto* item = new EDescription();
    item->SetTag(u"static_text");
    item->SetAttrString(u"id", u"ID_T");
    page.AddContent(item);
    ASSERT_TRUE(WriteClipboardDescription(&page));
    const platform::ClipboardContent& content = clipboard.Content();
    ASSERT_EQ(content.formats.count(SKIN_CLIPBOARD_FORMAT), 1u);
    std::string bytes(content.formats.at(SKIN_CLIPBOARD_FORMAT).begin(), content.formats.at(SKIN_CLIPBOARD_FORMAT).end());
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", 0), 0u);
    // The private bytes are Shift_JIS and must be decoded before the UTF-8 literal can be found in
    // them; the text beside them is UTF-16.
    EXPECT_NE(Utf8FromCp932(bytes.c_str()).find("ID_タイトル"), std::string::npos);
    EXPECT_NE(Utf8FromWide(content.text.c_str(), content.text.size()).find("<page id=\"ID_タイトル\">"), std::string::npos);

    EDescription found;
    // found becomes the page itself, not a root around it: the id is read from it directly and the
    // item is its child 0.
    EXPECT_EQ(ClassifyClipboard(&found), SKIN_OBJECT_PAGE);
    EXPECT_EQ(Utf8FromWide(found.GetAttrString(u"id")), "ID_タイトル");
    ASSERT_EQ(found.GetContentCount(), 1);
    EXPECT_EQ(Utf8FromWide(found.GetContentAt(0)->GetTag()), "static_text");
}

// The order in the text does not decide: in the first row the page stands first, yet the style is
// taken, and in the second the window is taken before the page. Tags are matched with their case,
// so Page is no kind.
TEST_F(ClipboardCodecTest, KindsAreTakenInTheirOrderOfPreference) {
    struct Case {
        const char* xml;
        int32_t kind;
        const char* tag;
    } cases[] = {
        {"<page id=\"P\"/><style id=\"S\" type=\"button\"/>", SKIN_OBJECT_STYLE, "style"},
        {"<page id=\"P\"/><window id=\"W\"/>", SKIN_OBJECT_PAGE, "window"},
        {"<object id=\"O\"/><button id=\"B\"/>", SKIN_OBJECT_ITEM, "button"},
        {"<combo_list id=\"C\"/><unknown/>", SKIN_OBJECT_ITEM, "combo_list"},
        {"<unknown/><skin/>", SKIN_OBJECT_NONE, ""},
        {"<Page id=\"P\"/>", SKIN_OBJECT_NONE, ""},
    };
    for (const Case& c : cases) {
        PutText(std::string("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n") + c.xml);
        // A fresh element for each row, so that the empty tag expected of a refused row shows that
        // nothing was put into it.
        EDescription found;
        EXPECT_EQ(ClassifyClipboard(&found), c.kind) << c.xml;
        EXPECT_EQ(Utf8FromWide(found.GetTag()), c.tag) << c.xml;
    }
}

TEST_F(ClipboardCodecTest, NothingUsableGivesMinusOne) {
    EXPECT_EQ(ClassifyClipboard(nullptr), SKIN_OBJECT_NONE);
    PutText("ただのテキスト");
    EXPECT_EQ(ClassifyClipboard(nullptr), SKIN_OBJECT_NONE);
    // The same style stays on the clipboard for both answers below, so only the failing read can
    // make the first one -1.
    PutText("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<style id=\"S\"/>");
    clipboard.SetFailReads(true);
    EXPECT_EQ(ClassifyClipboard(nullptr), SKIN_OBJECT_NONE);
    clipboard.SetFailReads(false);
    EXPECT_EQ(ClassifyClipboard(nullptr), SKIN_OBJECT_STYLE);
}

// Text from another program is Unicode: an element with a tag or attribute name the system code
// page lacks a character of could not be written back readably, and is nothing usable; a value
// with such a character is taken.
TEST_F(ClipboardCodecTest, NamesTheCodePageCannotHoldAreNothingUsable) {
    // A bad name further down spoils the whole element: rows two and three give nothing although
    // the style and the page are well named themselves. In row four the bad button is passed over
    // and the image beside it is taken.
    const struct {
        const char* xml;
        int32_t kind;
    } cases[] = {
        {"<style id=\"S\" type=\"combo_list\"><edit_text style=\"E\"/></style>", SKIN_OBJECT_STYLE},
        {"<style id=\"S\" type=\"combo_list\"><edit_\u203E style=\"E\"/></style>", SKIN_OBJECT_NONE},
        {"<page id=\"P\"><image x\u203E=\"1\"/></page>", SKIN_OBJECT_NONE},
        {"<button\u203E id=\"B\"/><image id=\"I\"/>", SKIN_OBJECT_ITEM},
        {"<image id=\"\u203E\" text=\"\U0001F600\"/>", SKIN_OBJECT_ITEM},
    };
    for (const auto& c : cases) {
        PutText(c.xml);
        EDescription found;
        EXPECT_EQ(ClassifyClipboard(&found), c.kind) << c.xml;
        if (c.kind == SKIN_OBJECT_NONE) continue;
        // What is taken is copied back readably.
        ASSERT_TRUE(WriteClipboardDescription(&found));
        EXPECT_EQ(ClassifyClipboard(nullptr), c.kind) << c.xml;
    }
}

TEST_F(ClipboardCodecTest, AFailedWriteKeepsTheOldContent) {
    PutText("old");
    clipboard.SetFailWrites(true);
    EDescription style;
    style.SetTag(u"style");
    EXPECT_FALSE(WriteClipboardDescription(&style));
    EXPECT_EQ(Utf8FromWide(clipboard.Content().text.c_str(), clipboard.Content().text.size()), "old");
}

}  // namespace
