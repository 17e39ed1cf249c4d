#include "forms/combo_list_sprite.h"

#include <gtest/gtest.h>

#include "forms/button_sprite.h"
#include "forms/list_view_sprite.h"
#include "forms/scroll_bar_sprite.h"
#include "forms/tests/support/control_styles.h"
#include "forms/tests/support/control_window.h"
#include "forms/tests/support/text_edit_support.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

using namespace platform;
using Strings = std::vector<std::string>;

// A combo at (10, 10), 100 x 90: a field 20 high, a drop button 24 x 24, a list with a scroll bar
// 12 wide below the taller of the two.
constexpr int32_t kX = 10, kY = 10, kW = 100, kH = 90, kHead = 24;

class ComboListTest : public ProcessorWordTest {
  protected:
    ComboListStyle Style(ComboListMode mode, int32_t parts) {
        ComboListStyle s;
        std::memset(&s, 0, sizeof s);
        s.mode = mode;
        s.parts = parts;
        s.width = kW;
        s.height = kH;
        s.edit_text = PlainEditStyle(0, kW, 20);
        frame.Into(s.edit_text);
        s.drop_button = MakeButtonStyle(images, BUTTON_TYPE_PUSH, 24, 24, u"v");
        s.list_view = MakeListStyle(0, 0);
        s.list_scroll = MakeScrollBarStyle(images, 0, 10);
        for (int k = 0; k < FRAME_PIECE_COUNT; ++k)
            s.list_frame.images[k] = images.Solid(4, 4, k == 4 ? 0xFFFFF0 : 0x606060);
        return s;
    }
    EComboListSprite* Add(const ComboListStyle& s, int expected = 0) {
        combo = new EComboListSprite;
        EXPECT_EQ(combo->Create(s), expected);
        combo->SetPosition(kX, kY);
        combo->SetVisible(1);
        form.root.AddChild(u"CB", combo);
        return combo;
    }
    void Lines(int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            std::u16string text = u"item ";
            text += char16_t(u'A' + i);
            combo->GetListView()->AddLine(new EListViewSprite::ELine(text.c_str()));
        }
    }
    static constexpr int32_t kAll = COMBO_PART_EDIT | COMBO_PART_DROP_BUTTON | COMBO_PART_LIST_VIEW |
                                    COMBO_PART_LIST_FRAME | COMBO_PART_LIST_SCROLL;
    // Window points: the field, the drop button, line i of the list.
    static constexpr int32_t FieldX = kX + 20, FieldY = kY + 10;
    static constexpr int32_t DropX = kX + kW - 12, DropY = kY + 12;
    static int32_t LineY(int32_t i) { return kY + kHead + i * 16 + 5; }

    TestImages images;
    EditFrameImages frame{20, 4, 8};
    ControlWindow form{140, 120};
    EComboListSprite* combo = nullptr;
};

TEST_P(ComboListTest, LayoutPutsTheListBelowTheTallerHeadPart) {
    Add(Style(COMBO_LIST_MODE_LIST, kAll));
    EXPECT_EQ(combo->GetHeadHeight(), kHead);
    ASSERT_NE(combo->GetListView(), nullptr);
    ASSERT_NE(combo->GetListScroll(), nullptr);
    int32_t x = 0, y = 0;
    combo->GetListView()->GetPosition(&x, &y);
    EXPECT_EQ(y, kHead);
    EXPECT_EQ(combo->GetListView()->GetImage()->width, kW - 12);
    EXPECT_EQ(combo->GetListView()->GetImage()->height, kH - kHead);
    combo->GetListScroll()->GetPosition(&x, &y);
    EXPECT_EQ(x, kW - 12);
    EXPECT_EQ(combo->GetListScroll()->GetImage()->height, kH - kHead);
    combo->GetDropButton()->GetPosition(&x, &y);
    EXPECT_EQ(x, kW - 24);
}

TEST_P(ComboListTest, AlwaysOpenListAndTheDropButtonToggles) {
    Add(Style(COMBO_LIST_MODE_LIST, kAll));
    form.Open();
    EXPECT_TRUE(combo->IsListShown());
    EXPECT_TRUE(combo->GetListView()->IsVisible());
    form.Click(DropX, DropY);
    EXPECT_FALSE(combo->IsListShown());
    EXPECT_FALSE(combo->GetListScroll()->IsVisible());
    EXPECT_FALSE(combo->GetListFrame()->IsVisible());
    form.Click(DropX, DropY);
    EXPECT_TRUE(combo->IsListShown());
}

TEST_P(ComboListTest, PickListOpensFromTheFieldAndTakesTheLine) {
    Add(Style(COMBO_LIST_MODE_PICK, kAll));
    Lines(3);
    form.Open();
    EXPECT_FALSE(combo->IsListShown());
    EXPECT_FALSE(combo->GetEdit()->IsEnabled());
    form.Click(FieldX, FieldY);
    EXPECT_TRUE(combo->IsListShown());
    form.Notifications();
    form.Click(kX + 20, LineY(1));
    EXPECT_EQ(EWideString(combo->GetText()).Compare(u"item B"), 0);
    EXPECT_FALSE(combo->IsListShown());
    // The list's own notifications stay in the combo.
    for (const std::string& n : form.Notifications()) EXPECT_EQ(n.rfind("CB:", 0), 0u) << n;
}

// A pick from the drop-down closes the list and gives the keyboard back to the field: a key typed
// next goes into the text, and Up moves the field's caret, not the closed list's hot line; a list
// closed because the focus went leaves the focus to the field too. A pick list's field takes no
// keys: there the focus only leaves the closed list.
TEST_P(ComboListTest, TypingAfterAPickReachesTheField) {
    for (ComboListMode mode : {COMBO_LIST_MODE_DROPDOWN, COMBO_LIST_MODE_PICK}) {
        SCOPED_TRACE(mode);
        Add(Style(mode, kAll));
        Lines(3);
        if (!form.handle) form.Open();
        if (mode == COMBO_LIST_MODE_DROPDOWN)
            form.Click(DropX, DropY);
        else
            form.Click(FieldX, FieldY);
        ASSERT_TRUE(combo->IsListShown());
        form.Click(kX + 20, LineY(1));
        ASSERT_FALSE(combo->IsListShown());
        ASSERT_EQ(EWideString(combo->GetText()).Compare(u"item B"), 0);
        EListViewSprite* list = combo->GetListView();
        const int32_t hot = list->GetHotLine();
        EXPECT_EQ(form.root.GetFocusChild(), combo);
        form.backend.InputKey('Z', true, "Z", form.handle);
        form.backend.InputKey('Z', false, "", form.handle);
        form.Pump();
        form.Key(VK_UP, true);
        form.Key(VK_UP, false);
        EXPECT_EQ(list->GetHotLine(), hot);
        if (mode == COMBO_LIST_MODE_DROPDOWN) {
            EXPECT_EQ(combo->GetFocusChild(), combo->GetEdit());
            EXPECT_EQ(EWideString(combo->GetText()).Compare(u"item BZ"), 0);
            EXPECT_EQ(combo->GetEdit()->GetSelectionEnd(), 0);
            // The list closed by the focus going away gives the field the focus when it comes back.
            form.Click(DropX, DropY);
            form.Click(kX + 20, LineY(3));  // below the last line: the list stays open
            ASSERT_TRUE(combo->IsListShown());
            ASSERT_EQ(combo->GetFocusChild(), list);
            form.root.SetFocusChild(nullptr);
            EXPECT_FALSE(combo->IsListShown());
            form.root.SetFocusChild(combo);
            EXPECT_EQ(combo->GetFocusChild(), combo->GetEdit());
            EXPECT_TRUE(combo->GetEdit()->HasFocus());
        } else {
            EXPECT_EQ(combo->GetFocusChild(), nullptr);
            EXPECT_EQ(EWideString(combo->GetText()).Compare(u"item B"), 0);
        }
        form.root.DeleteSprite(combo);
    }
}

TEST_P(ComboListTest, DropDownClosesWhenTheFieldIsPressedOrTheFocusGoes) {
    Add(Style(COMBO_LIST_MODE_DROPDOWN, kAll));
    Lines(2);
    combo->GetListView()->AddLine(new EListViewSprite::ELine);  // no first column
    form.Open();
    combo->SetText(u"typed");
    form.Click(DropX, DropY);
    EXPECT_TRUE(combo->IsListShown());
    form.Click(kX + 20, LineY(2));
    EXPECT_EQ(EWideString(combo->GetText()).Compare(u"typed"), 0);
    EXPECT_FALSE(combo->IsListShown());
    form.Click(DropX, DropY);
    form.Click(FieldX, FieldY);
    EXPECT_FALSE(combo->IsListShown());
    form.Click(DropX, DropY);
    form.root.SetFocusChild(combo);
    form.Notifications();
    form.root.SetFocusChild(nullptr);
    EXPECT_FALSE(combo->IsListShown());
    EXPECT_EQ(form.Notifications(), Strings{"CB:1:0"});
}

TEST_P(ComboListTest, ScrollBarDrivesTheListAndFollowsIt) {
    Add(Style(COMBO_LIST_MODE_LIST, kAll));
    Lines(10);
    form.Open();
    EScrollBarSprite* bar = combo->GetListScroll();
    form.Wheel(-WHEEL_DELTA, kX + 20, LineY(0));
    EXPECT_EQ(combo->GetListView()->GetVertPosition(), 1);
    EXPECT_EQ(bar->GetRange(), 10);
    EXPECT_EQ(bar->GetPosition(), 1);
    bar->SetStep(3);
    form.Click(kX + kW - 6, kY + kH - 4);  // the bar's down arrow
    EXPECT_EQ(combo->GetListView()->GetVertPosition(), 4);
}

TEST_P(ComboListTest, FailedPartsAreLeftOut) {
    ComboListStyle noEdit = Style(COMBO_LIST_MODE_LIST, kAll & ~COMBO_PART_EDIT);
    EComboListSprite a;
    EXPECT_EQ(a.Create(noEdit), 1);

    ComboListStyle badDrop = Style(COMBO_LIST_MODE_LIST, kAll);
    badDrop.drop_button.images[BUTTON_STATE_NORMAL] = nullptr;
    badDrop.drop_button.images[BUTTON_STATE_FOCUS] = images.Solid(24, 24, 0);
    EXPECT_EQ(a.Create(badDrop), 1);
    EXPECT_EQ(a.GetSpriteCount(), 0);

    // A scroll bar without thumbs: the combo keeps its list and leaves the bar out.
    ComboListStyle badBar = Style(COMBO_LIST_MODE_LIST, kAll);
    for (ImageInfo*& thumb : badBar.list_scroll.thumbs) thumb = nullptr;
    EXPECT_EQ(a.Create(badBar), 0);
    EXPECT_NE(a.GetListView(), nullptr);
    EXPECT_EQ(a.GetListScroll(), nullptr);
    EXPECT_NE(a.GetListFrame(), nullptr);
    EXPECT_EQ(a.GetSpriteCount(), 4);

    // A frame without its pane fails: the scroll bar after it is not made either.
    ComboListStyle badFrame = Style(COMBO_LIST_MODE_LIST, kAll);
    badFrame.list_frame.images[4] = nullptr;
    EXPECT_EQ(a.Create(badFrame), 0);
    EXPECT_NE(a.GetListView(), nullptr);
    EXPECT_EQ(a.GetListFrame(), nullptr);
    EXPECT_EQ(a.GetListScroll(), nullptr);

    // A scroll bar whose up button has no image is not as wide as nothing: it has no width.
    ComboListStyle noUp = Style(COMBO_LIST_MODE_LIST, kAll);
    noUp.list_scroll.up_button.images[BUTTON_STATE_NORMAL] = nullptr;
    EXPECT_EQ(a.Create(noUp), 0);
    EXPECT_EQ(a.GetListScroll(), nullptr);
    EXPECT_EQ(a.GetListView()->GetImage()->width, kW);

    // No room below the head: no list.
    ComboListStyle flat = Style(COMBO_LIST_MODE_LIST, kAll);
    flat.height = kHead;
    EXPECT_EQ(a.Create(flat), 0);
    EXPECT_EQ(a.GetListView(), nullptr);
    a.ShowList(1);
    EXPECT_TRUE(a.IsListShown());
}

TEST_P(ComboListTest, DeletedPartsAreForgotten) {
    Add(Style(COMBO_LIST_MODE_LIST, kAll));
    combo->DeleteSprite(combo->GetListView());
    EXPECT_EQ(combo->GetListView(), nullptr);
    combo->ShowList(0);
    combo->DeleteAllSprites();
    EXPECT_EQ(combo->GetEdit(), nullptr);
    EXPECT_EQ(combo->SetText(u"x"), 1);
}

TEST_P(ComboListTest, GoldenClosedPickList) {
    Add(Style(COMBO_LIST_MODE_PICK, kAll));
    Lines(3);
    form.Open();
    combo->SetText(u"item A");
    form.ExpectGolden("combo_list_closed", kX, kY, kW, kH);
}

TEST_P(ComboListTest, GoldenOpenList) {
    Add(Style(COMBO_LIST_MODE_DROPDOWN, kAll));
    Lines(6);
    form.Open();
    combo->SetText(u"item C");
    form.Click(DropX, DropY);
    form.Move(kX + 20, LineY(2));
    form.ExpectGolden("combo_list_open", kX, kY, kW, kH);
}

INSTANTIATE_TEST_SUITE_P(ProcessorForms, ComboListTest, ::testing::ValuesIn(kProcessorForms));

}  // namespace
