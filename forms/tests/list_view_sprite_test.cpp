#include "forms/list_view_sprite.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "forms/tests/support/control_styles.h"
#include "forms/tests/support/control_window.h"
#include "platform/system_text.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

using ListViewBackground = ProcessorWordTest;

using namespace platform;
using Strings = std::vector<std::string>;

constexpr int32_t kX = 10, kY = 8, kW = 100, kH = 64;  // four lines of 16 pixels

// Counts the lines drawn, for the clipping of redraws.
class CountingLine : public EListViewSprite::ELine {
  public:
    CountingLine(const char16_t* text, int* counter) : ELine(text), draws(counter) {}
    void Draw(EListViewSprite* list, RenderContext* render, int32_t index, int32_t y) override {
        ++*draws;
        ELine::Draw(list, render, index, y);
    }
    int* draws;
};

class ListViewTest : public ProcessorWordTest {
  protected:
    void Build(int32_t lineCount, int32_t multiple = 0, int32_t lineHeight = 16) {
        list = new EListViewSprite;
        ASSERT_EQ(list->Create(MakeListStyle(kW, kH, lineHeight, multiple)), 0);
        for (int32_t i = 0; i < lineCount; ++i) {
            std::u16string text = u"line ";
            text += char16_t(u'0' + i % 10);
            list->AddLine(new CountingLine(text.c_str(), &draws));
        }
        list->SetPosition(kX, kY);
        list->SetVisible(1);
        form.root.AddChild(u"LIST", list);
        other = new TestControl(&log, 120, 8, 20, 20);
        other->SetStyle(STYLE_TAB_STOP | STYLE_GROUP);
        form.root.AddChild(u"OTHER", other);
        form.Open();
    }
    // The point in the window over line i (of the visible ones).
    static int32_t LineY(int32_t visibleIndex) { return kY + visibleIndex * 16 + 5; }
    Strings Selected() const {
        Strings out;
        for (int32_t i = 0; i < list->GetLineCount(); ++i)
            if (list->GetLine(i)->flags & LIST_LINE_SELECTED) out.push_back(std::to_string(i));
        return out;
    }

    CallLog log;
    ControlWindow form{160, 90};
    EListViewSprite* list = nullptr;
    TestControl* other = nullptr;
    int draws = 0;
};

TEST_P(ListViewTest, MouseHoverClickDoubleClickAndWheel) {
    Build(10);
    form.Move(kX + 5, LineY(1));
    EXPECT_EQ(list->GetHotLine(), 1);
    EXPECT_EQ(list->GetLine(1)->flags, LIST_LINE_HOT);

    form.Down(kX + 5, LineY(2));
    EXPECT_EQ(form.Notifications(), (Strings{"LIST:0:2", "LIST:2:2"}));
    EXPECT_EQ(Selected(), Strings{"2"});
    EXPECT_EQ(list->GetLine(1)->flags, 0);
    EXPECT_EQ(list->GetLine(2)->flags, LIST_LINE_HOT | LIST_LINE_SELECTED);
    EXPECT_EQ(form.root.GetFocusChild(), list);
    form.Up(kX + 5, LineY(2));

    // Pressing the same line again changes no selection: only the click is told.
    form.DoubleClick(kX + 5, LineY(2));
    EXPECT_EQ(form.Notifications(), (Strings{"LIST:2:2", "LIST:3:2"}));

    // A wheel notch towards the user scrolls one line on; away from the user back.
    form.Wheel(-WHEEL_DELTA, kX + 5, LineY(0));
    EXPECT_EQ(list->GetVertPosition(), 1);
    form.Wheel(-3 * WHEEL_DELTA, kX + 5, LineY(0));
    EXPECT_EQ(list->GetVertPosition(), 4);
    form.Wheel(WHEEL_DELTA, kX + 5, LineY(0));
    EXPECT_EQ(list->GetVertPosition(), 3);
    // The line under the point is counted from the first visible line.
    form.Down(kX + 5, LineY(0));
    EXPECT_EQ(Selected(), Strings{"3"});
    form.Notifications();

    // The mouse leaving takes the hot mark away but keeps the index.
    form.Move(150, 80);
    EXPECT_EQ(list->GetLine(3)->flags, LIST_LINE_SELECTED);
    EXPECT_EQ(list->GetHotLine(), 3);
}

TEST_P(ListViewTest, PressBelowTheLastLineClearsTheSelection) {
    Build(2);
    form.Down(kX + 5, LineY(1));
    form.Notifications();
    form.Down(kX + 5, LineY(3));
    EXPECT_EQ(form.Notifications(), Strings{"LIST:0:-1"});
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(list->GetAnchor(), -1);
    EXPECT_EQ(list->GetHotLine(), -1);
    // Nothing selected any more: a second press below tells nothing.
    form.Down(kX + 5, LineY(3));
    EXPECT_TRUE(form.Notifications().empty());
}

TEST_P(ListViewTest, EmptyListTellsNothing) {
    Build(0);
    form.Down(kX + 5, LineY(0));
    form.Key(VK_DOWN, true);
    form.Key(VK_SPACE, true);
    form.Wheel(-WHEEL_DELTA, kX + 5, LineY(0));
    EXPECT_TRUE(form.Notifications().empty());
    EXPECT_EQ(list->GetVertPosition(), 0);
    EXPECT_EQ(list->GetHotLine(), -1);
}

TEST_P(ListViewTest, VerticalPositionIsClampedToTheLines) {
    Build(10);
    const struct { int32_t asked, first; } cases[] = {{-3, 0}, {50, 9}, {4, 4}, {9, 9}, {0, 0}};
    for (const auto& c : cases) {
        list->SetVertPosition(c.asked);
        EXPECT_EQ(list->GetVertPosition(), c.first) << c.asked;
    }
    EXPECT_EQ(list->GetVertRange(), 10);
    // One column as wide as the list: nothing to scroll sideways.
    EXPECT_EQ(list->GetHorzRange(), 0);
    list->SetHorzPosition(30);
    EXPECT_EQ(list->GetHorzPosition(), 0);
}

TEST_P(ListViewTest, MultipleSelectionWithShiftAndControl) {
    Build(8, 1);
    form.Down(kX + 5, LineY(0));
    form.Down(kX + 5, LineY(3));  // plain press: line 3 alone
    EXPECT_EQ(Selected(), Strings{"3"});
    form.Key(VK_CONTROL, true);
    form.Down(kX + 5, LineY(0));
    form.Key(VK_CONTROL, false);
    EXPECT_EQ(Selected(), (Strings{"0", "3"}));
    form.Notifications();

    // The anchor is now 0: a Shift press on line 2 adds 0 .. 2 and keeps 3.
    list->SetVertPosition(0);
    form.Key(VK_SHIFT, true);
    form.Down(kX + 5, LineY(2));
    form.Key(VK_SHIFT, false);
    EXPECT_EQ(Selected(), (Strings{"0", "1", "2", "3"}));
    EXPECT_EQ(form.Notifications(), (Strings{"LIST:0:2", "LIST:2:2"}));

    // Control on a selected line takes it out.
    form.Key(VK_CONTROL, true);
    form.Down(kX + 5, LineY(1));
    form.Key(VK_CONTROL, false);
    EXPECT_EQ(Selected(), (Strings{"0", "2", "3"}));
}

TEST_P(ListViewTest, ShiftRangeFromAnchorFourToLineOne) {
    Build(8, 1);
    form.Down(kX + 5, LineY(4 - 0));  // out of the four visible lines: scroll first
    list->SetVertPosition(1);
    form.Down(kX + 5, LineY(3));  // line 4
    EXPECT_EQ(list->GetAnchor(), 4);
    list->GetLine(6)->flags |= LIST_LINE_SELECTED;
    form.Key(VK_SHIFT, true);
    form.Down(kX + 5, LineY(0));  // line 1
    form.Key(VK_SHIFT, false);
    EXPECT_EQ(Selected(), (Strings{"1", "2", "3", "4", "6"}));
}

TEST_P(ListViewTest, KeysMoveTheHotLineAndTabLeavesTheList) {
    Build(10);
    form.Down(kX + 5, LineY(0));
    form.Notifications();
    for (int i = 0; i < 5; ++i) form.Key(VK_DOWN, true);
    EXPECT_EQ(list->GetHotLine(), 5);
    // Four lines are visible: line 5 is the last of them.
    EXPECT_EQ(list->GetVertPosition(), 2);
    form.Key(VK_SPACE, true);
    EXPECT_EQ(Selected(), Strings{"5"});
    EXPECT_EQ(form.Notifications(), Strings{"LIST:0:5"});
    for (int i = 0; i < 7; ++i) form.Key(VK_UP, true);
    EXPECT_EQ(list->GetHotLine(), 0);
    EXPECT_EQ(list->GetVertPosition(), 0);

    // Other keys stay with the list; Tab moves the focus on.
    form.Key('A', true);
    form.Key(VK_RETURN, true);
    EXPECT_EQ(form.root.GetFocusChild(), list);
    form.Key(VK_TAB, true);
    EXPECT_EQ(form.root.GetFocusChild(), other);
    // Losing the focus takes the hot mark away.
    EXPECT_EQ(list->GetLine(0)->flags & LIST_LINE_HOT, 0);
}

TEST_P(ListViewTest, FontFaceGoesIntoEveryStateFont) {
    Build(3);
    const uint32_t generation = list->GetFontGeneration();
    list->SetFontFace(u"ＭＳ 明朝");
    EXPECT_EQ(list->GetFontGeneration(), generation + 1);
    for (int32_t k = 0; k < LIST_VIEW_STATE_COUNT; ++k)
        EXPECT_STREQ(list->GetStateFont(k)->GetFaceName(), platform::SystemText("ＭＳ 明朝")) << k;
    EXPECT_EQ(list->GetDirtyState(), SPRITE_DIRTY_WHOLE);
}

TEST_P(ListViewTest, ListWithoutLineHeightStillScrolls) {
    // A style without an arrange child has line height 0: lines are a pixel high, never a
    // division by zero.
    Build(100, 0, 0);
    list->EnsureVisible(90);
    EXPECT_EQ(list->GetVertPosition(), 90 - kH + 1);
    EXPECT_EQ(list->LineAtY(0), 90 - kH + 1);
}

TEST_P(ListViewTest, RedrawDrawsOnlyTheLinesInTheArea) {
    Build(10);
    draws = 0;
    form.Move(kX + 5, LineY(2));  // line 2 becomes hot: only it is redrawn
    form.Pump();
    form.root.UpdateImage();
    EXPECT_EQ(draws, 1);
    draws = 0;
    form.Move(kX + 5, LineY(3));  // 2 loses, 3 gets the mark
    form.root.UpdateImage();
    EXPECT_EQ(draws, 2);
}

TEST_P(ListViewTest, IndicesStayValidUnderRandomEdits) {
    Build(0, 1);
    std::mt19937 random(19);
    for (int step = 0; step < 2000; ++step) {
        const int32_t count = list->GetLineCount();
        switch (random() % 8) {
            case 0:
            case 1:
                list->InsertLine(int32_t(random() % (count + 3)) - 1, new EListViewSprite::ELine(u"x"));
                break;
            case 2:
                list->DeleteLine(int32_t(random() % (count + 2)) - 1);
                break;
            case 3:
                list->SetVertPosition(int32_t(random() % (count + 6)) - 3);
                break;
            case 4:
                form.Down(kX + 5, kY + int32_t(random() % kH));
                break;
            case 5:
                form.Key(VK_SHIFT, true);
                form.Down(kX + 5, kY + int32_t(random() % kH));
                form.Key(VK_SHIFT, false);
                break;
            case 6:
                form.Key(random() % 2 ? VK_UP : VK_DOWN, true);
                break;
            default:
                if (random() % 50 == 0) list->DeleteAllLines();
                form.Move(kX + 5, kY + int32_t(random() % kH));
                break;
        }
        const int32_t n = list->GetLineCount();
        ASSERT_GE(list->GetHotLine(), -1);
        ASSERT_LT(list->GetHotLine(), n) << step;
        ASSERT_GE(list->GetAnchor(), -1);
        ASSERT_LT(list->GetAnchor(), n) << step;
        ASSERT_GE(list->GetVertPosition(), 0);
        ASSERT_LE(list->GetVertPosition(), std::max(n - 1, 0));
        int hot = 0;
        for (int32_t i = 0; i < n; ++i) hot += (list->GetLine(i)->flags & LIST_LINE_HOT) != 0;
        ASSERT_LE(hot, 1) << step;
    }
    form.Notifications();
}

TEST_P(ListViewBackground, AlphaOfTheBackColourIsKept) {
    const struct {
        uint32_t back, pixel;
    } cases[] = {{0xFF2040A0u, 0xFF2040A0u}, {0x80FF0000u, 0x80800000u}, {0x00FFFFFFu, 0u}};
    for (const auto& c : cases) {
        ListViewStyle s = MakeListStyle(40, 16);
        s.states[LIST_VIEW_STATE_NORMAL].back_color = int32_t(c.back);
        EListViewSprite list;
        ASSERT_EQ(list.Create(s), 0);
        list.AddLine(new EListViewSprite::ELine);
        list.UpdateImage();
        EXPECT_EQ(GetImagePixel(list.GetImage(), 30, 8), c.pixel) << std::hex << c.back;
    }
}

TEST_P(ListViewTest, GoldenStates) {
    Build(6);
    list->SetVertPosition(1);
    form.Down(kX + 5, LineY(1));  // line 2 selected and hot
    form.Move(kX + 5, LineY(3));  // line 4 hot, 2 stays selected
    form.ExpectGolden("list_view_states", kX, kY, kW, kH);
    // Pressed line with the mouse on it: selected and hot.
    form.Move(kX + 5, LineY(1));
    form.ExpectGolden("list_view_selected_hot", kX, kY, kW, kH);
}

INSTANTIATE_TEST_SUITE_P(ProcessorForms, ListViewTest, ::testing::ValuesIn(kProcessorForms));
INSTANTIATE_TEST_SUITE_P(ProcessorForms, ListViewBackground, ::testing::ValuesIn(kProcessorForms));

}  // namespace
