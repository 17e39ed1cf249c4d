// New styles, pages and items: their unique ids, default contents from the settings and the
// bindings an item starts with.
#include "editor/model/insertion.h"

#include <gtest/gtest.h>

#include "editor/model/resources.h"
#include "editor/model/settings.h"
#include "editor/model/skin_manager.h"
#include "editor/model/text_convert.h"
#include "graphics/kot_library.h"
#include "stdlib/description.h"

namespace {

// Checks the builders of new styles, pages and items by reading tags, attributes and child counts
// off the elements they return. Each test starts from a fresh settings object and manager, fills
// in only what it needs, calls a builder and compares strings. New ids depend on what the manager
// or page list already holds, so the order of adding and building matters. The builders return raw
// pointers that the test frees, through unique_ptr or an explicit delete.
std::string Attr(const EDescription* element, const char16_t* name) {
    return element ? Utf8FromWide(element->GetAttrString(name)) : "(none)";
}

EDescription Element(const char16_t* tag, const char16_t* id, const char16_t* type = nullptr) {
    EDescription element;
    element.SetTag(tag);
    element.SetAttrString(u"id", id);
    if (type) element.SetAttrString(u"type", type);
    return element;
}

class InsertionTest : public ::testing::Test {
  protected:
    // The fixture's members are constructed before SetUp runs, so settings and manager already
    // exist when the library is initialised.
    void SetUp() override { kotInitializeLibrary(); }
    // The element is local and is destroyed on return, yet the tests look up its id and type
    // through the manager afterwards.
    void AddStyle(const char16_t* id, const char16_t* type) {
        EDescription style = Element(u"style", id, type);
        manager.AddStyle(&style);
    }
    EditorSettings settings;
    ESkinManager manager;
};

TEST_F(InsertionTest, RepeatedStylesGetNumberedIds) {
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<EDescription> style(NewStyleElement(NewStyleKind::Text, settings, manager));
        ids.push_back(Attr(style.get(), u"id"));
        // The next id is chosen against the styles the manager holds. The first pass gives the
        // bare name, the second finds it taken and appends 1, the third appends 2. Without this
        // call each pass would give ID_STYLE_TEXT.
        manager.AddStyle(style.get());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"ID_STYLE_TEXT", "ID_STYLE_TEXT1", "ID_STYLE_TEXT2"}));
}

TEST_F(InsertionTest, TextStyleTakesTheDefaultsOfTheSettings) {
    settings.def_text_color = 0xFFFFFF;
    settings.def_shadow_color = 0;
    settings.def_font_height = 18;
    settings.def_shadow_transparency = 64;
    std::unique_ptr<EDescription> style(NewStyleElement(NewStyleKind::Text, settings, manager));
    EXPECT_EQ(Attr(style.get(), u"type"), "static_text");
    // Stops the test on a wrong count, because the lines below dereference children 0 to 3.
    ASSERT_EQ(style->GetContentCount(), 4);
    EXPECT_EQ(Utf8FromWide(style->GetContentAt(0)->GetTag()), "arrange");
    EXPECT_EQ(Attr(style->GetContentAt(0), u"align"), "left");
    EXPECT_EQ(Attr(style->GetContentAt(0), u"line_height"), "18");
    EXPECT_EQ(Attr(style->GetContentAt(1), u"face"), "ＭＳ Ｐゴシック");
    EXPECT_EQ(Attr(style->GetContentAt(1), u"bold"), "false");
    // Colours are written as eight hex digits and a final H, so 0xFFFFFF becomes 00FFFFFFH.
    EXPECT_EQ(Attr(style->GetContentAt(2), u"color"), "00FFFFFFH");
    EXPECT_EQ(Attr(style->GetContentAt(3), u"color"), "00000000H");
    EXPECT_EQ(Attr(style->GetContentAt(3), u"transparency"), "64");
    EXPECT_EQ(Attr(style->GetContentAt(3), u"x"), "1");
}

TEST_F(InsertionTest, EveryStyleKindHasItsTypeAndChildren) {
    struct Case {
        NewStyleKind kind;
        const char* id;
        const char* type;
        int children;
        // Expected type attribute of child 0, or null where the style has no children to look at.
        const char* arrangeType;
    };
    const Case cases[] = {
        {NewStyleKind::Frame, "ID_STYLE_FRAME", "static_frame", 0, nullptr},
        {NewStyleKind::Progress, "ID_STYLE_PROGRESS", "progress_bar", 1, "horz"},
        {NewStyleKind::Button, "ID_STYLE_BUTTON", "button", 7, "button"},
        {NewStyleKind::Scroll, "ID_STYLE_SCROLL", "scroll_bar", 1, "vert"},
        {NewStyleKind::Edit, "ID_STYLE_EDIT", "edit_text", 4, "single"},
        {NewStyleKind::List, "ID_STYLE_LIST", "list_view", 2, "sel_single"},
    };
    for (const Case& c : cases) {
        // The style is not added to the manager, so the ids stay without a number, and the button
        // built again after the loop meets no earlier one.
        std::unique_ptr<EDescription> style(NewStyleElement(c.kind, settings, manager));
        EXPECT_EQ(Attr(style.get(), u"id"), c.id);
        EXPECT_EQ(Attr(style.get(), u"type"), c.type);
        ASSERT_EQ(style->GetContentCount(), c.children) << c.type;
        if (c.arrangeType) {
            EXPECT_EQ(Attr(style->GetContentAt(0), u"type"), c.arrangeType);
        }
    }
    std::unique_ptr<EDescription> button(NewStyleElement(NewStyleKind::Button, settings, manager));
    const char* states[] = {"normal", "focus", "pushed", "pushed_focus", "disabled", "push_disabled"};
    // Child 0 of a button is its arrange entry, so state i sits at child i + 1: normal at 1,
    // push_disabled at 6. That accounts for the seven children in the table.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Utf8FromWide(button->GetContentAt(i + 1)->GetTag()), states[i]);
        EXPECT_EQ(button->GetContentAt(i + 1)->GetContentCount(), 4);
    }
    std::unique_ptr<EDescription> edit(NewStyleElement(NewStyleKind::Edit, settings, manager));
    // Eight digits that begin with a letter get a further leading zero: FF000000 is written
    // 0FF000000H, while 00FFFFFF below needs none.
    EXPECT_EQ(Attr(edit->GetContentAt(1), u"color"), "0FF000000H");
    EXPECT_EQ(Attr(edit->GetContentAt(1), u"interval"), "500");
    EXPECT_EQ(Attr(edit->GetContentAt(3), u"sel_color"), "00FFFFFFH");
    std::unique_ptr<EDescription> progress(NewStyleElement(NewStyleKind::Progress, settings, manager));
    EXPECT_EQ(Attr(progress->GetContentAt(0), u"bar_y"), "0");
    std::unique_ptr<EDescription> list(NewStyleElement(NewStyleKind::List, settings, manager));
    EXPECT_EQ(Attr(list->GetContentAt(1)->GetContentAt(0), u"size"), "14");
}

TEST_F(InsertionTest, PagesTakeTheFirstFreeNumberAndTheDefaultSize) {
    EDescription pages;
    for (const char16_t* id : {u"ID_PAGE", u"ID_PAGE1"}) {
        // Allocated with new and handed to the list; the test does not delete it.
        auto* page = new EDescription(Element(u"page", id));
        pages.AddContent(page);
    }
    // Only the width is changed, so the height of 128 checked below is the one the settings start
    // with.
    settings.def_page_width = 200;
    std::unique_ptr<EDescription> page(NewPageElement(settings, pages));
    EXPECT_EQ(Attr(page.get(), u"id"), "ID_PAGE2");
    EXPECT_EQ(Attr(page.get(), u"width"), "200");
    EXPECT_EQ(Attr(page.get(), u"height"), "128");
    EXPECT_EQ(Utf8FromWide(page->GetTag()), "page");
    // With no pages at all the id carries no number. The empty list is a temporary that is gone
    // after this statement, while the new page is still read.
    std::unique_ptr<EDescription> first(NewPageElement(settings, EDescription()));
    EXPECT_EQ(Attr(first.get(), u"id"), "ID_PAGE");
}

TEST_F(InsertionTest, ItemsNameTheFirstStyleOfTheirTypeOrSayWhatIsMissing) {
    const std::pair<const char16_t*, const char*> missing[] = {
        {u"image", "画像リソースがありません。"},
        {u"static_frame", "フレームスタイルが未定義です。"},
        {u"static_text", "静テキストスタイルが未定義です。"},
        {u"progress_bar", "進捗状況バースタイルが未定義です。"},
        {u"button", "ボタンスタイルが未定義です。"},
        {u"scroll_bar", "スクロールバースタイルが未定義です。"},
        {u"edit_text", "エディットテキストスタイルが未定義です。"},
        {u"list_view", "リストビュースタイルが未定義です。"},
        {u"object", "ページが未定義です。"},
    };
    // Runs while the manager is still empty, so each tag must give a null element and its own
    // message. Adding the styles first would make some of these succeed.
    for (const auto& [tag, message] : missing) {
        NewItem item = NewItemElement(tag, manager);
        EXPECT_EQ(item.element, nullptr);
        EXPECT_EQ(item.message, message);
    }
    AddStyle(u"ID_B", u"static_text");
    // ID_A sorts before the text styles but is a button, so the text item must pass over it and
    // name ID_B, which comes before ID_C both in id and in order of adding.
    AddStyle(u"ID_A", u"button");
    AddStyle(u"ID_C", u"static_text");
    NewItem text = NewItemElement(u"static_text", manager);
    ASSERT_NE(text.element, nullptr);
    EXPECT_EQ(Attr(text.element, u"id"), "ID_TEXT");
    EXPECT_EQ(Attr(text.element, u"style"), "ID_B");
    delete text.element;
    NewItem button = NewItemElement(u"button", manager);
    // Attr turns a null element into "(none)", so a failed insertion shows as a mismatch here
    // rather than a crash, and deleting null does nothing.
    EXPECT_EQ(Attr(button.element, u"id"), "ID_BUTTON");
    delete button.element;
}

TEST_F(InsertionTest, ImageItemTakesTheFirstImageEvenAfterASound) {
    auto* sound = new ESoundResource;
    // The sound is added first and its name sorts before B_IMAGE, so taking simply the first
    // resource would give the wrong one.
    manager.AddResource(u"A_SOUND", sound->AsObject());
    auto* image = new EImageResource;
    // The qualified name starts the lookup in ZUNAnimation and turns off virtual dispatch for this
    // call.
    image->ZUNAnimation::Create(IMAGE_FORMAT_RGB, 4, 4, 32, 0);
    manager.AddResource(u"B_IMAGE", image->AsObject());
    NewItem item = NewItemElement(u"image", manager);
    ASSERT_NE(item.element, nullptr);
    EXPECT_EQ(Attr(item.element, u"rsrc"), "B_IMAGE");
    // With rsrc already found, a length of at most one leaves no room for an id or style, unlike
    // the items made from styles.
    EXPECT_FALSE(item.element->GetAttributes().GetLength() > 1);
    delete item.element;
}

TEST_F(InsertionTest, ObjectItemNamesThePageWhoseIdSortsFirst) {
    // ID_Z goes in first, so a choice by position would give ID_Z; the expected ID_M shows that
    // the ids are compared.
    for (const char16_t* id : {u"ID_Z", u"ID_M"}) manager.GetPageList().AddContent(new EDescription(Element(u"page", id)));
    manager.GetPageList().AddContent(new EDescription(Element(u"window", u"ID_W")));
    NewItem item = NewItemElement(u"object", manager);
    ASSERT_NE(item.element, nullptr);
    // An object item keeps the id of its page in the style attribute.
    EXPECT_EQ(Attr(item.element, u"style"), "ID_M");
    EXPECT_EQ(Attr(item.element, u"id"), "ID_OBJECT");
    delete item.element;
}

}  // namespace
