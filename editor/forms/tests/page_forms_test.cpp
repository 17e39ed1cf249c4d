// The page and item forms and the item command dialog.
#include "editor/forms/page_forms.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QRadioButton>

#include "editor/forms/item_command_dialog.h"
#include "editor/forms/tests/form_fixture.h"

namespace {

// The tests work on the page elements of the open skin. They open a form on an element, type into
// controls by number, commit and compare the element's attributes or its whole XML. The last two
// arguments of Open are the selected element and the page it belongs to, which for a page are the
// same.
class PageFormTest : public FormFixture {
  protected:
    EDescription* Page(int index) { return Manager().GetPageList().GetContentAt(index); }
    CPageFormDlg* OpenPage(int index) {
        EDescription* page = Page(index);
        return Open<CPageFormDlg>("CPageFormDlg", SKIN_OBJECT_PAGE, page->GetAttrString(u"id"), page, page);
    }
    // The page is taken from the item's parent, so the item must be in a page before its form is
    // opened.
    CItemFormDlg* OpenItem(EDescription* item) {
        return Open<CItemFormDlg>("CItemFormDlg", SKIN_OBJECT_ITEM, item->GetAttrString(u"id"), item,
                                  item->GetParent());
    }
    // An item added to the first page from its XML text.
    EDescription* AddItem(const std::string& xml) {
        // The page takes over the parsed item, so the tests use the pointer but do not delete it.
        EDescription* item = ParseXml(xml);
        Page(0)->AddContent(item);
        return item;
    }
    // A missing attribute reads as "(absent)", which keeps it apart from one that is present but
    // empty.
    std::string AttrOf(EDescription* element, const char16_t* name) {
        const EWideString* value = element->GetAttributes().Search(name);
        return value ? Utf8FromWide(*value) : "(absent)";
    }
};

TEST_F(PageFormTest, ShowsAPageAndSwitchesBetweenWindowAndPage) {
    CPageFormDlg* f = OpenPage(0);
    EXPECT_EQ(LabelOf(1003), "ページ識別子");
    EXPECT_EQ(TextOf(1123), "背景画像指定");
    EXPECT_EQ(TextOf(1124), "サイズ指定");
    EXPECT_EQ(LabelOf(1128), "マスク画像");
    EXPECT_EQ(LabelOf(1129), "マスク閾値");
    EXPECT_EQ(LabelOf(1130), "ウィンドウタイトル");
    EXPECT_EQ(LabelOf(1126), "幅");
    EXPECT_EQ(LabelOf(1127), "高さ");
    EXPECT_EQ(LabelOf(1131), "ベースページ指定");
    EXPECT_EQ(TextOf(1008), "適用");
    EXPECT_EQ(TextOf(1126), "320");
    EXPECT_EQ(TextOf(1131), "ID_SUB");
    EXPECT_TRUE(f->IsChecked(1124));
    EXPECT_FALSE(f->Control(1125)->isEnabled());
    EXPECT_TRUE(f->Control(1131)->isEnabled());
    auto* bases = f->ControlAs<QComboBox>(1131);
    // The skin has two pages, but a page is not offered as its own base, so only ID_SUB is left.
    ASSERT_EQ(bases->count(), 1);
    EXPECT_EQ(bases->itemText(0).toStdString(), "ID_SUB");

    // A commit without edits must give back the same XML: no defaults written and no attributes
    // dropped.
    std::string before = XmlOf(Page(0));
    EXPECT_EQ(f->OnCommit(), 0);
    EXPECT_EQ(XmlOf(Page(0)), before);

    // The choice of a background image enables the image field and disables the width. The
    // document is marked at the click, while the element changes only at the commit.
    Click(1123);
    EXPECT_TRUE(f->Control(1125)->isEnabled());
    EXPECT_FALSE(f->Control(1126)->isEnabled());
    EXPECT_TRUE(app->Document().IsModified());
    EXPECT_EQ(f->OnCommit(), 0);
    // The choice is stored as the tag of the element. Width and base stay when it becomes a
    // window, so switching back loses neither.
    EXPECT_EQ(Utf8FromWide(Page(0)->GetTag()), "window");
    EXPECT_EQ(AttrOf(Page(0), u"width"), "320");
    EXPECT_EQ(AttrOf(Page(0), u"base"), "ID_SUB");
    Click(1124);
    EXPECT_EQ(f->OnCommit(), 0);
    EXPECT_EQ(Utf8FromWide(Page(0)->GetTag()), "page");
}

// After the form's 適用 a field typed back to its old value is stored when another node is
// selected.
TEST_F(PageFormTest, AFieldTypedBackAfterApplyIsStored) {
    EDescription* item = AddItem(R"(<button id="b" style="ID_BTN" x="20" y="4"/>)");
    CItemFormDlg* f = OpenItem(item);
    Type(1135, "50");
    Click(1008);
    EXPECT_EQ(AttrOf(item, u"x"), "50");
    // 20 is the value the form loaded at first. Compared with that value the field would look
    // unchanged and x would stay 50, so the form has to compare with what the apply stored.
    Type(1135, "20");
    EXPECT_EQ(f->OnCommit(), 0);
    EXPECT_EQ(AttrOf(item, u"x"), "20");
}

TEST_F(PageFormTest, ClearingTheBaseRemovesItAndAStoreRebuildsThePageTable) {
    CPageFormDlg* f = OpenPage(0);
    // An emptied base removes the attribute; it is not stored as an empty text.
    Type(1131, "");
    Type(1003, "ID_FIRST");
    Type(1130, "題名");
    EXPECT_EQ(f->OnCommit(), 0);
    EXPECT_EQ(AttrOf(Page(0), u"base"), "(absent)");
    EXPECT_EQ(AttrOf(Page(0), u"title"), "題名");
    // Pages are found by id, so the commit must make the new id known and the old one unknown.
    EXPECT_TRUE(Manager().FindPage(u"ID_FIRST"));
    EXPECT_FALSE(Manager().FindPage(u"ID_MAIN"));
}

TEST_F(PageFormTest, SizesOutsideTheRangeAreRefused) {
    // Both limits belong to the range. The H suffix means hexadecimal: 1000H is 4096 and passes,
    // 1001H is 4097 and is refused. Text that is no number, such as "wide", and an empty field are
    // not held to the range.
    struct Case {
        const char* width;
        const char* height;
        int answer;
    } cases[] = {{"4096", "0", 0},  {"4097", "10", 1}, {"10", "-1", 1},
                 {"1000H", "1", 0}, {"1001H", "1", 1}, {"wide", "", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " x " + c.height);
        CPageFormDlg* f = OpenPage(0);
        // Taken anew in each pass, because the accepted rows before it have changed the page.
        std::string before = XmlOf(Page(0));
        Type(1126, c.width);
        Type(1127, c.height);
        prompts.shown.clear();
        EXPECT_EQ(f->OnCommit(), c.answer);
        if (c.answer) {
            EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"幅と高さには0～4096の数値を指定してください。"});
            EXPECT_EQ(XmlOf(Page(0)), before);
        } else {
            // The text is stored as typed, so 1000H stays 1000H and does not become 4096.
            EXPECT_EQ(AttrOf(Page(0), u"width"), c.width);
        }
    }
}

TEST_F(PageFormTest, ItemFieldsByKind) {
    // A commit drops the size attributes a kind does not keep: a progress bar loses its height, an
    // image both. An object keeps its width of 30 although that field is disabled, so a disabled
    // field does not always mean a removed attribute.
    struct Case {
        const char* xml;
        bool widthEnabled, heightEnabled;
        const char* label;
        const char* width;   // after commit
        const char* height;  // after commit
    } cases[] = {
        {R"(<static_text id="a" style="ID_TEXT" x="1" y="2" width="30" height="10"/>)", true, true, "スタイル", "30",
         "10"},
        {R"(<progress_bar id="b" x="1" y="2" width="30" height="10"/>)", true, false, "スタイル", "30", "(absent)"},
        {R"(<image id="c" rsrc="ID_BG" width="30" height="10"/>)", false, false, "画像リソース", "(absent)",
         "(absent)"},
        {R"(<object id="d" style="ID_SUB" width="30" height="10"/>)", false, false, "ページ識別子", "30", "(absent)"},
        {R"(<button id="e" style="ID_BTN" width="30" height="10"/>)", true, true, "スタイル", "30", "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        EDescription* item = AddItem(c.xml);
        CItemFormDlg* f = OpenItem(item);
        EXPECT_EQ(f->Control(1126)->isEnabled(), c.widthEnabled);
        EXPECT_EQ(f->Control(1127)->isEnabled(), c.heightEnabled);
        // One combo box holds the style, the image or the page id, and its caption follows the
        // kind of item.
        EXPECT_EQ(TextOf(1134), c.label);
        EXPECT_EQ(f->OnCommit(), 0);
        EXPECT_EQ(AttrOf(item, u"width"), c.width);
        EXPECT_EQ(AttrOf(item, u"height"), c.height);
    }
    // The lists: styles of the item's own type, page ids, images.
    CItemFormDlg* f = OpenItem(Page(0)->GetContentAt(1));
    auto* list = f->ControlAs<QComboBox>(1133);
    // The item is a static text, so the button style ID_BTN is left out of its list.
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->itemText(0).toStdString(), "ID_TEXT");
    f = OpenItem(AddItem(R"(<object id="o" style="ID_SUB"/>)"));
    list = f->ControlAs<QComboBox>(1133);
    ASSERT_EQ(list->count(), 2);
    // An object may name any of the two pages, so ID_MAIN is listed here even though the item lies
    // in it.
    EXPECT_EQ(list->itemText(0).toStdString(), "ID_MAIN");
}

TEST_F(PageFormTest, ButtonItemsSoundsGroupAndText) {
    EDescription* item = Page(0)->GetContentAt(2);  // ID_OK
    CItemFormDlg* f = OpenItem(item);
    EXPECT_EQ(LabelOf(1137), "フォーカス時SE");
    EXPECT_EQ(LabelOf(1139), "押下時SE");
    EXPECT_EQ(TextOf(1138), "グループフラグ");
    EXPECT_EQ(LabelOf(1140), "文字列");
    EXPECT_EQ(TextOf(1157), "アイテム固有の実装");
    EXPECT_EQ(f->ControlAs<QComboBox>(1137)->itemText(0).toStdString(), "ID_SE");
    // No group attribute: the control keeps its own default, shown as neither state.
    auto* group = f->ControlAs<QCheckBox>(1138);
    EXPECT_EQ(group->checkState(), Qt::PartiallyChecked);
    // The partly checked state stands for a missing attribute, so a commit must not write group as
    // true or false.
    std::string before = XmlOf(item);
    EXPECT_EQ(f->OnCommit(), 0);
    EXPECT_EQ(XmlOf(item), before);

    Type(1137, "ID_SE");
    Type(1140, "押す");
    // Unchecked is a choice of its own and is written as "false", where the partly checked state
    // writes nothing.
    group->setCheckState(Qt::Unchecked);
    EXPECT_EQ(f->OnCommit(), 0);
    EXPECT_EQ(AttrOf(item, u"focus_se"), "ID_SE");
    EXPECT_EQ(AttrOf(item, u"group"), "false");
    EXPECT_EQ(AttrOf(item, u"text"), "押す");
    // Opened again so that the check box is set from the stored attribute and not from the click.
    f = OpenItem(item);
    EXPECT_EQ(f->ControlAs<QCheckBox>(1138)->checkState(), Qt::Unchecked);
    Type(1137, "");
    Type(1140, "");
    EXPECT_EQ(f->OnCommit(), 0);
    EXPECT_EQ(AttrOf(item, u"focus_se"), "(absent)");
    EXPECT_EQ(AttrOf(item, u"text"), "(absent)");
    // Item ids may repeat within a page.
    Type(1003, "ID_DUP");
    EXPECT_EQ(f->OnCommit(), 0);
    EXPECT_EQ(AttrOf(item, u"id"), "ID_DUP");
}

TEST_F(PageFormTest, ACanvasRefreshKeepsWhatWasTyped) {
    EDescription* item = Page(0)->GetContentAt(1);
    CItemFormDlg* f = OpenItem(item);
    // These two edits are not committed yet when the canvas changes the item.
    Type(1140, "typed");
    Type(1126, "77");
    // The canvas moved the item, then asks the form to reload.
    item->SetAttrString(u"x", u"55");
    EXPECT_EQ(f->OnRefresh(), 0);
    EXPECT_EQ(TextOf(1135), "55");
    EXPECT_EQ(TextOf(1140), "typed");
    // The refresh stores the typed fields before it loads the others. The x field still held the
    // old position, and since the user had not touched it, it must not overwrite the 55.
    EXPECT_EQ(AttrOf(item, u"width"), "77");
    EXPECT_EQ(AttrOf(item, u"x"), "55");
}

TEST_F(PageFormTest, TheCommandDialogEditsTheCommandChildren) {
    EDescription* item = AddItem(
        R"(<button id="c" style="ID_BTN"><command><status_reflection target="A"/><option max="10">€ 記号</option></command></button>)");
    CItemFormDlg* f = OpenItem(item);
    ASSERT_TRUE(f);
    CItemCommandDlg dialog(*app, item);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "アイテム固有コマンド実装");
    EXPECT_EQ(dialog.findChild<QPushButton*>("1")->text().toStdString(), "ＯＫ");
    EXPECT_EQ(dialog.findChild<QPushButton*>("2")->text().toStdString(), "キャンセル");
    std::string text = dialog.Editor()->toPlainText().toStdString();
    // The editor shows the children of the command element as XML text, which is what ApplyText
    // reads back.
    EXPECT_NE(text.find("<status_reflection target=\"A\"/>"), std::string::npos) << text;
    // A character the system code page lacks is kept.
    EXPECT_NE(text.find("€&#32;記号"), std::string::npos) << text;

    // The closing tag does not match the opening one, so the text is refused with one message and
    // the command keeps its old children.
    EXPECT_FALSE(dialog.ApplyText("<bar value=\"1\"></baz>"));
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"</baz> に対応するタグがありません。"});
    EXPECT_EQ(XmlOf(item->GetContentTag(0, u"command")).find("bar"), std::string::npos);

    EXPECT_TRUE(dialog.ApplyText("<bar value=\"1\"/><bar value=\"€\"/>"));
    EDescription* command = item->GetContentTag(0, u"command");
    // The new text replaces the children as a whole: the two bar elements are there, and the
    // earlier status_reflection and option are gone.
    ASSERT_EQ(command->GetContentCount(), 2);
    EXPECT_EQ(Utf8FromWide(command->GetContentAt(1)->GetAttrString(u"value")), "€");
}

}  // namespace
