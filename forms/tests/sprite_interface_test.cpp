#include "forms/sprite_interface.h"

#include <gtest/gtest.h>

#include "forms/form_resource_manager.h"
#include "forms/tests/support/form_test_controls.h"

namespace {

// root (200 x 100, no parent)
//   page at (0, 0), 200 x 50: A (10, 10), B (50, 10), C (90, 10, disabled), D (130, 10); 30 x 20 each
//   E at (10, 60), 30 x 20
// A and D start groups; B and C do not. Every control is a tab stop.
class SpriteInterfaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root.Create(IMAGE_FORMAT_RGB, 200, 100, 24, 0);
        page = new TestPage(0, 0, 200, 50);
        a = Control(10, 10, STYLE_TAB_STOP | STYLE_GROUP | STYLE_TIMER);
        b = Control(50, 10, STYLE_TAB_STOP | STYLE_TIMER);
        c = Control(90, 10, STYLE_TAB_STOP | STYLE_TIMER);
        d = Control(130, 10, STYLE_TAB_STOP | STYLE_GROUP | STYLE_TIMER);
        e = Control(10, 60, STYLE_TAB_STOP | STYLE_GROUP | STYLE_TIMER);
        c->Enable(0);
        page->AddChild(u"A", a);
        page->AddChild(u"B", b);
        page->AddChild(u"C", c);
        page->AddChild(u"D", d);
        root.AddChild(u"page", page);
        root.AddChild(u"E", e);
        log.clear();
    }

    TestControl* Control(int32_t x, int32_t y, SpriteStyleFlags flags) {
        TestControl* control = new TestControl(&log, x, y, 30, 20);
        control->SetStyle(flags);
        return control;
    }
    CallLog Take() { return std::exchange(log, {}); }

    CallLog log;
    RecordingRoot<ESpriteInterface> root;
    TestPage* page = nullptr;
    TestControl *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr;
};

TEST_F(SpriteInterfaceTest, MouseMovesClicksAndDragsReachTheRightControlInOrder) {
    root.OnMouseMove(0, 15, 15);
    root.OnMouseMove(0, 55, 17);
    // Over the disabled control: it still becomes the hover child.
    root.OnMouseMove(0, 95, 15);
    EXPECT_EQ(Take(), (CallLog{"A:Move(5,5)", "A:Leave", "B:Move(5,7)", "B:Leave", "C:Move(5,5)"}));
    EXPECT_EQ(page->GetHoverChild(), c);
    EXPECT_EQ(root.GetHoverChild(), page);

    // A press on the disabled control goes nowhere.
    EXPECT_FALSE(root.OnLButtonDown(0, 95, 15));
    EXPECT_EQ(Take(), CallLog{});

    // Drag from B: the press captures, moves outside still go to B, the release ends it.
    root.OnMouseMove(0, 55, 15);
    EXPECT_TRUE(root.OnLButtonDown(1, 55, 15));
    EXPECT_EQ(root.GetCaptureChild(), page);
    EXPECT_EQ(page->GetCaptureChild(), b);
    root.OnMouseMove(1, 150, 90);
    EXPECT_TRUE(root.OnLButtonUp(0, 150, 90));
    EXPECT_EQ(root.GetCaptureChild(), nullptr);
    EXPECT_EQ(page->GetCaptureChild(), nullptr);
    root.OnMouseMove(0, 15, 65);
    EXPECT_EQ(Take(), (CallLog{"C:Leave", "B:Move(5,5)", "B:LDown(5,5)", "B:Move(100,80)", "B:LUp(100,80)",
                               "B:CancelCapture", "B:Leave", "E:Move(5,5)"}));
    EXPECT_EQ(root.GetHoverChild(), e);

    // Leaving the root ends every hover state below it.
    root.OnMouseLeave(0, -1, -1);
    EXPECT_EQ(Take(), CallLog{"E:Leave"});
    EXPECT_EQ(root.GetHoverChild(), nullptr);

    // Wheel and right button: to the control under the point.
    EXPECT_TRUE(root.OnMouseWheel(0, 0xFF88, 135, 15));
    EXPECT_TRUE(root.OnRButtonDown(0, 135, 15));
    EXPECT_FALSE(root.OnRButtonDown(0, 195, 95));
    EXPECT_EQ(Take(), (CallLog{"D:Wheel-120", "D:RDown"}));

    // A disabled root takes no mouse input at all.
    root.Enable(0);
    root.OnMouseMove(0, 15, 15);
    EXPECT_FALSE(root.OnLButtonDown(0, 15, 15));
    EXPECT_EQ(Take(), CallLog{});
}

TEST_F(SpriteInterfaceTest, PressElsewhereTakesTheFocusAway) {
    page->SetFocusChild(a);
    EXPECT_EQ(root.GetFocusChild(), page);
    // Once at the page's level, and again when the root focuses the page, which passes it on.
    EXPECT_EQ(Take(), (CallLog{"A:SetFocus", "A:SetFocus"}));
    // On a sibling at the same level: no change there, but the root's focus moves away.
    root.OnLButtonDown(0, 15, 65);
    root.OnLButtonUp(0, 15, 65);
    EXPECT_EQ(root.GetFocusChild(), nullptr);
    // Clearing goes up, not down: the page still remembers its control.
    EXPECT_EQ(page->GetFocusChild(), a);
    EXPECT_EQ(Take(), (CallLog{"E:LDown(5,5)", "A:KillFocus", "E:LUp(5,5)", "E:CancelCapture"}));
    // A press where no control is changes nothing.
    page->SetFocusChild(b);
    Take();
    root.OnLButtonDown(0, 195, 95);
    EXPECT_EQ(root.GetFocusChild(), page);
}

TEST_F(SpriteInterfaceTest, TabTraversalSkipsDisabledControlsAndWraps) {
    // Forward from nothing: into the page at its first stop, over C (disabled), out to E, and
    // back around to A (a wrap answers false). Backward from A wraps inside the page to D,
    // then the root moves backward from the page and wraps to E.
    const int forward[] = {1, 1, 1, 1, 1, 0};
    const int answers[] = {1, 1, 1, 1, 0, 0};
    TestControl* expected[] = {a, b, d, e, a, e};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(root.MoveFocus(forward[i]), answers[i]) << "step " << i;
        const ESpriteInterface* leaf = root.GetFocusChild() == page ? page->GetFocusChild() : root.GetFocusChild();
        EXPECT_EQ(leaf, expected[i]) << "step " << i;
    }
    EXPECT_EQ(Take(), (CallLog{"A:SetFocus", "A:KillFocus", "B:SetFocus", "B:KillFocus", "D:SetFocus",
                               // The page wraps to A before the root moves on to E.
                               "D:KillFocus", "A:SetFocus", "A:KillFocus", "E:SetFocus",
                               // E wraps around to the page, whose focus is still A.
                               "E:KillFocus", "A:SetFocus",
                               // Backward: the page wraps to D, then the root wraps to E.
                               "A:KillFocus", "D:SetFocus", "D:KillFocus", "E:SetFocus"}));

    // No enabled, visible tab stop: false, the focus unchanged.
    TestPage lonely(0, 0, 10, 10);
    TestControl* only = new TestControl(&log, 0, 0, 5, 5);
    only->SetStyle(STYLE_TAB_STOP);
    only->Enable(0);
    lonely.AddChild(u"only", only);
    EXPECT_FALSE(lonely.MoveFocus(1));
    EXPECT_FALSE(lonely.MoveFocus(0));
    EXPECT_EQ(lonely.GetFocusChild(), nullptr);
}

TEST_F(SpriteInterfaceTest, AddChildMakesTheContainerATabStop) {
    EXPECT_TRUE(page->GetStyle() & STYLE_TAB_STOP);
    TestPage plain(0, 0, 10, 10);
    plain.AddChild(u"x", new TestControl(&log, 0, 0, 5, 5));
    EXPECT_EQ(plain.GetStyle(), STYLE_GROUP | STYLE_TIMER);
    EXPECT_EQ(plain.GetSpriteAt(0)->GetPriority(), 0);
}

TEST_F(SpriteInterfaceTest, GroupNeighboursStopAtGroupStarts) {
    struct Case {
        TestControl* from;
        int forward;
        TestControl* answer;
    };
    const Case cases[] = {{b, 0, a},       {a, 0, nullptr}, {a, 1, b}, {b, 1, c},
                          {c, 1, nullptr}, {d, 0, nullptr}, {c, 0, b}, {d, 1, nullptr}};
    for (const Case& k : cases)
        EXPECT_EQ(page->GetGroupNeighbour(k.from, k.forward), k.answer)
            << Narrow(k.from->GetName()) << (k.forward ? " forward" : " backward");
}

TEST_F(SpriteInterfaceTest, NotificationsAndRequestsTravelToTheRoot) {
    EXPECT_EQ(b->Notify(b, 7, -3), 0);
    EXPECT_EQ(b->RequestSound(u"IDSE_BUTTON_FOCUS", 0), 0);
    EXPECT_EQ(e->RequestCursor(u"IDC_FOCUS"), 0);
    EXPECT_EQ(root.up.notifications, std::vector<std::string>{"B:7:-3"});
    EXPECT_EQ(root.up.sounds, std::vector<std::string>{"IDSE_BUTTON_FOCUS:0"});
    EXPECT_EQ(root.up.cursors, std::vector<std::string>{"IDC_FOCUS"});
    EXPECT_EQ(root.OnSetCursor(15, 15), 1);
    EXPECT_EQ(a->cursorRequests, 1);

    // A root that serves nothing: 0, 1 and 1.
    TestPage bare(0, 0, 10, 10);
    TestControl* lone = new TestControl(&log, 0, 0, 5, 5);
    bare.AddChild(u"lone", lone);
    EXPECT_EQ(lone->Notify(lone, 1, 2), 0);
    EXPECT_EQ(lone->RequestCursor(u"IDC_FOCUS"), 1);
    EXPECT_EQ(lone->RequestSound(u"IDSE_BUTTON_PUSHED", 0), 1);
    EXPECT_EQ(bare.RequestSound(u"x", 0), 1);
}

TEST_F(SpriteInterfaceTest, TimerSkipsSubtreesWithoutTheFlag) {
    root.OnTimer(1);
    EXPECT_EQ(Take(), (CallLog{"A:Timer1", "B:Timer1", "C:Timer1", "D:Timer1", "E:Timer1"}));
    page->SetStyle(STYLE_GROUP);
    b->SetStyle(STYLE_TAB_STOP);
    EXPECT_FALSE(root.OnTimer(2));
    EXPECT_EQ(Take(), CallLog{"E:Timer2"});
    page->SetStyle(STYLE_TIMER);
    root.OnTimer(3);
    EXPECT_EQ(Take(), (CallLog{"A:Timer3", "C:Timer3", "D:Timer3", "E:Timer3"}));
}

TEST_F(SpriteInterfaceTest, WindowMessagesGoToTheEnabledFocusPath) {
    const auto space = [&] { return root.OnWindowMessage(nullptr, platform::WM_KEYDOWN, platform::VK_SPACE, 0); };
    EXPECT_FALSE(space());
    page->SetFocusChild(b);
    Take();
    EXPECT_TRUE(space());
    EXPECT_EQ(Take(), CallLog{"B:Space"});
    b->Enable(0);
    EXPECT_FALSE(space());
    EXPECT_EQ(Take(), CallLog{});
}

TEST_F(SpriteInterfaceTest, NameIndexKeepsTheFirstChildOfAName) {
    EXPECT_EQ(root.FindChild(u"B", 0), nullptr);
    EXPECT_EQ(root.FindChild(u"B", 1), b);
    EXPECT_EQ(root.FindChild(u"E", 0), e);
    EXPECT_EQ(root.FindChild(u"missing", 1), nullptr);

    TestControl* second = new TestControl(&log, 0, 0, 5, 5);
    page->AddChild(u"A", second);
    EXPECT_EQ(page->FindChild(u"A", 0), a);
    // Removing the second one drops the name's entry: the first is no longer found by name.
    EXPECT_EQ(page->DeleteSprite(second), 0);
    EXPECT_EQ(page->FindChild(u"A", 0), nullptr);
    EXPECT_EQ(page->GetChildIndex(a), 0);

    // A nested holder of the name is still found by a recursive search.
    TestPage* inner = new TestPage(0, 0, 10, 10);
    inner->AddChild(u"A", new TestControl(&log, 0, 0, 5, 5));
    page->AddChild(u"inner", inner);
    EXPECT_EQ(page->FindChild(u"A", 1), inner->FindChild(u"A", 0));
    EXPECT_EQ(page->GetChildIndex(inner), 4);
    EXPECT_EQ(page->GetChildIndex(nullptr), 0);
}

TEST_F(SpriteInterfaceTest, LeavingChildrenAreForgottenEverywhere) {
    page->SetFocusChild(b);
    root.OnMouseMove(0, 55, 15);
    root.OnLButtonDown(0, 55, 15);
    Take();
    EXPECT_EQ(page->RemoveSprite(b), 0);
    EXPECT_EQ(page->GetFocusChild(), nullptr);
    EXPECT_EQ(page->GetHoverChild(), nullptr);
    EXPECT_EQ(page->GetCaptureChild(), nullptr);
    EXPECT_EQ(root.GetCaptureChild(), nullptr);
    EXPECT_EQ(page->FindChild(u"B", 0), nullptr);
    EXPECT_EQ(Take(), (CallLog{"B:KillFocus", "B:CancelCapture"}));
    delete b;

    // A child deleted directly leaves no reference behind.
    page->SetFocusChild(d);
    root.OnMouseMove(0, 135, 15);
    delete d;
    EXPECT_EQ(page->GetFocusChild(), nullptr);
    EXPECT_EQ(page->GetHoverChild(), nullptr);
    EXPECT_EQ(page->FindChild(u"D", 0), nullptr);

    page->SetFocusChild(a);
    Take();
    page->DeleteAllSprites();
    EXPECT_EQ(Take(), CallLog{"A:KillFocus"});
    EXPECT_EQ(page->GetSpriteCount(), 0);
    EXPECT_EQ(page->FindChild(u"A", 0), nullptr);
}

TEST_F(SpriteInterfaceTest, CaptureChainSwitchesAndReleases) {
    // A second control of the same page takes the capture: the first one is cancelled and the
    // path from the root stays whole.
    page->SetCapture(a);
    page->SetCapture(b);
    EXPECT_EQ(root.GetCaptureChild(), page);
    EXPECT_EQ(page->GetCaptureChild(), b);
    EXPECT_EQ(Take(), CallLog{"A:CancelCapture"});
    // A release by a control that does not hold the capture changes nothing.
    page->ReleaseCapture(a);
    EXPECT_EQ(page->GetCaptureChild(), b);
    root.CancelCapture();
    EXPECT_EQ(root.GetCaptureChild(), nullptr);
    EXPECT_EQ(page->GetCaptureChild(), nullptr);
    EXPECT_EQ(Take(), CallLog{"B:CancelCapture"});
}

TEST_F(SpriteInterfaceTest, HitTestFollowsAlphaKeyAndChildren) {
    // 24-bit page without key or alpha: hit only over its visible children.
    EXPECT_TRUE(page->HitTest(15, 15));
    EXPECT_FALSE(page->HitTest(45, 15));
    a->SetVisible(0);
    EXPECT_FALSE(page->HitTest(15, 15));
    EXPECT_EQ(root.ChildAt(15, 15, nullptr, 0), nullptr);
    a->SetVisible(1);
    EXPECT_EQ(root.ChildAt(15, 15, nullptr, 0), page);
    EXPECT_EQ(page->ChildAt(95, 15, nullptr, 1), nullptr);
    EXPECT_EQ(page->ChildAt(95, 15, nullptr, 0), c);
    EXPECT_EQ(page->ChildAt(95, 15, c, 0), nullptr);
    EXPECT_EQ(page->ChildAt(15, 15, e, 0), nullptr);

    // Alpha: pixels with alpha of 128 or more are hit.
    SetImagePixel(a->GetImage(), 0, 0, 0x7F000000);
    SetImagePixel(a->GetImage(), 1, 0, 0x80000000);
    EXPECT_FALSE(a->HitTest(10, 10));
    EXPECT_TRUE(a->HitTest(11, 10));
    EXPECT_FALSE(a->HitTest(40, 10));
    EXPECT_FALSE(a->HitTest(9, 10));

    // Key: pixels other than the key are hit.
    ESpriteInterface keyed;
    keyed.Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_KEY, 4, 4, 32, 0);
    keyed.GetImage()->key = 0x00FF00FF;
    FillImage(keyed.GetImage(), 0x00FF00FF);
    SetImagePixel(keyed.GetImage(), 2, 2, 0x00123456);
    EXPECT_FALSE(keyed.HitTest(1, 1));
    EXPECT_TRUE(keyed.HitTest(2, 2));
    ESpriteInterface empty;
    EXPECT_FALSE(empty.HitTest(0, 0));
}

TEST_F(SpriteInterfaceTest, PointsMapUpToTheTopmostInterface) {
    page->SetPosition(5, 7);
    ImagePoint p{1, 2};
    // No window-bound root above: 1, the point in the root's coordinates.
    EXPECT_EQ(d->ToWindowPoint(&p), 1);
    EXPECT_EQ(p.x, 136);
    EXPECT_EQ(p.y, 19);
    EXPECT_EQ(root.GetWindowInterface(), nullptr);
}

TEST_F(SpriteInterfaceTest, NamesAndDefaults) {
    ESpriteInterface plain;
    EXPECT_STREQ(plain.GetClassName(), "ESpriteInterface");
    EXPECT_TRUE(plain.IsKindOf("ESpriteServer"));
    EXPECT_TRUE(plain.IsKindOf("ZUNImage"));
    EXPECT_EQ(plain.GetStyle(), STYLE_GROUP | STYLE_TIMER);
    EXPECT_TRUE(plain.IsEnabled());
    ASSERT_NE(plain.GetText(), nullptr);
    EXPECT_EQ(plain.GetText()[0], u'\0');
    EXPECT_EQ(plain.ApplyCommand(nullptr, 0), 0);
    plain.SetName(u"x");
    plain.SetName(nullptr);
    EXPECT_TRUE(plain.GetName().IsEmpty());
    EFormResourceManager manager;
    plain.SetFormManager(&manager);
    plain.Create(IMAGE_FORMAT_RGB, 4, 4, 32, 0);
    plain.Release();
    EXPECT_EQ(plain.GetFormManager(), nullptr);
}

}  // namespace
