/*
 * Drives button sprites with mouse and key input through a ControlWindow and checks their state,
 * sounds, notifications and pictures. Most tests add buttons to the form's root, open the form,
 * send input and then read what was recorded. Reading Sounds or Notifications also empties the
 * record, so each check covers just what happened since the last one. A notification reads
 * name:code:parameter; a click gives 0:0, while a status notification gives the number of the
 * state being left and the command's parameter. States combine two bits, 1 for focus and 2 for
 * pushed, so 3 is both.
 */
#include "forms/button_sprite.h"

#include <gtest/gtest.h>

#include "forms/animation_sprite.h"
#include "forms/form_resource_manager.h"
#include "forms/tests/support/control_styles.h"
#include "forms/tests/support/control_window.h"
#include "graphics/zun_animation.h"
#include "platform/system_text.h"
#include "stdlib/description.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

using namespace platform;
using Strings = std::vector<std::string>;

// A button at 10, 10 covers x 10 to 57 and y 10 to 27. That is why the tests use 20, 15 as a point
// over it and 150, 100 as one away from it.
constexpr int32_t kW = 48, kH = 18;

// A ResultCode above 0xFFFF carries the address of a message text; smaller ones, such as 0 and 1,
// are plain codes and give an empty string.
std::string Message(ResultCode code) { return code > 0xFFFF ? reinterpret_cast<const char*>(code) : ""; }

// A command element from its children: tag, attributes, and entries below it.
EDescription* Command(std::initializer_list<EDescription*> children) {
    EDescription* command = new EDescription;
    command->SetTag(u"command");
    for (EDescription* child : children) command->AddContent(child);
    return command;
}
// Nested calls build the tree from the inside out, as the arguments are made before the node that
// receives them. The tests keep only the outermost element in a unique_ptr.
EDescription* Node(const char16_t* tag, std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes,
                   std::initializer_list<EDescription*> children = {}) {
    EDescription* node = new EDescription;
    node->SetTag(tag);
    for (const auto& [name, value] : attributes) node->SetAttrString(name, value);
    for (EDescription* child : children) node->AddContent(child);
    return node;
}

// Members are destroyed in reverse order, so form goes before the images its buttons were made
// from.
class ButtonTest : public ProcessorWordTest {
  protected:
    // The button is handed to the root and not deleted here. Flags of 0 leave the button's own
    // style flags alone, so a test that passes flags must name each one it wants.
    EButtonSprite* Add(const char16_t* name, ButtonType type, int32_t x, int32_t y, SpriteStyleFlags flags = 0) {
        EButtonSprite* button = new EButtonSprite;
        EXPECT_EQ(button->Create(MakeButtonStyle(images, type, kW, kH, u"OK")), 0);
        button->SetPosition(x, y);
        if (flags) button->SetStyle(flags);
        button->SetVisible(1);
        form.root.AddChild(name, button);
        return button;
    }
    ImageInfo* Shown(EButtonSprite* button) { return button->GetImage(); }

    TestImages images;
    ControlWindow form{200, 120};
};

// The click is told on the release, not on the press, and only if the mouse is still over the
// button. Leaving with the mouse held takes a push button from 3 straight to 0, so the later
// release finds nothing to do.
TEST_P(ButtonTest, PushButtonClicksOnReleaseOverIt) {
    EButtonSprite* b = Add(u"B", BUTTON_TYPE_PUSH, 10, 10);
    form.Open();
    form.Move(20, 15);
    EXPECT_EQ(b->GetState(), BUTTON_STATE_FOCUS);
    EXPECT_EQ(form.Sounds(), Strings{"IDSE_BUTTON_FOCUS:0"});
    EXPECT_EQ(form.root.up.cursors, Strings{"IDC_FOCUS"});
    // Moving on over the button asks for nothing more.
    form.Move(22, 15);
    EXPECT_TRUE(form.Sounds().empty());
    form.Down(22, 15);
    EXPECT_EQ(b->GetState(), BUTTON_STATE_PUSHED_FOCUS);
    EXPECT_EQ(form.Sounds(), Strings{"IDSE_BUTTON_PUSHED:0"});
    EXPECT_TRUE(form.Notifications().empty());
    form.Up(22, 15);
    EXPECT_EQ(b->GetState(), BUTTON_STATE_FOCUS);
    EXPECT_EQ(form.Notifications(), Strings{"B:0:0"});

    // Leaving before the release: state 0 and no click.
    form.Down(22, 15);
    form.Move(150, 100);
    EXPECT_EQ(b->GetState(), BUTTON_STATE_NORMAL);
    form.Up(150, 100);
    EXPECT_TRUE(form.Notifications().empty());
}

TEST_P(ButtonTest, OwnSoundsReplaceTheDefaults) {
    EButtonSprite* b = Add(u"B", BUTTON_TYPE_PUSH, 10, 10);
    b->SetFocusSound(u"HOVER");
    b->SetPushedSound(u"PRESS");
    form.Open();
    // Click also brings the mouse over the button, so a single call gives both the focus and the
    // pushed sound.
    form.Click(20, 15);
    EXPECT_EQ(form.Sounds(), (Strings{"HOVER:0", "PRESS:0"}));
}

// Traces the states a check button leaves: entering leaves 0, the first click leaves 1 and ends
// checked, the second leaves 3 and ends unchecked. Each click then adds its own 0:0, which does
// not carry the parameter 7.
TEST_P(ButtonTest, CheckButtonTogglesAndTellsEveryStateLeft) {
    EButtonSprite* c = Add(u"C", BUTTON_TYPE_CHECK, 10, 10);
    std::unique_ptr<EDescription> command(Command({Node(u"status_notification", {{u"parameter", u"7"}})}));
    c->ApplyCommand(command.get(), 0);
    form.Open();
    form.Move(20, 15);  // entering from 0 tells state 0 with the parameter
    EXPECT_EQ(form.Notifications(), Strings{"C:0:7"});
    form.Click(20, 15);
    EXPECT_TRUE(c->IsChecked());
    EXPECT_EQ(form.Notifications(), (Strings{"C:1:7", "C:0:0"}));
    EXPECT_EQ(form.root.GetFocusChild(), c);
    form.Click(20, 15);
    EXPECT_FALSE(c->IsChecked());
    EXPECT_EQ(form.Notifications(), (Strings{"C:3:7", "C:0:0"}));
    // The arrow keys are answered and do nothing on a check button.
    form.Key(VK_RIGHT, true);
    EXPECT_EQ(form.root.GetFocusChild(), c);
    EXPECT_TRUE(form.Notifications().empty());
}

// The 1 comes from the status_notification element without a parameter; the parameter of a plain
// click is 0.
TEST_P(ButtonTest, StatusNotificationParameterDefaultsToOne) {
    EButtonSprite* b = Add(u"B", BUTTON_TYPE_PUSH, 10, 10);
    std::unique_ptr<EDescription> command(Command({Node(u"status_notification", {})}));
    b->ApplyCommand(command.get(), 0);
    form.Open();
    form.Move(20, 15);
    EXPECT_EQ(form.Notifications(), Strings{"B:0:1"});
}

// Groups follow the order in which the children are added: STYLE_GROUP on R1 opens one that runs
// through R2, P and R3, and the flag on N starts the next. Changing the order of these calls
// changes the groups.
TEST_P(ButtonTest, RadioGroupSelectsOneAndArrowsMoveTheFocus) {
    EButtonSprite* r1 = Add(u"R1", BUTTON_TYPE_RADIO, 10, 10, STYLE_TAB_STOP | STYLE_GROUP | STYLE_TIMER);
    EButtonSprite* r2 = Add(u"R2", BUTTON_TYPE_RADIO, 10, 30, STYLE_TAB_STOP | STYLE_TIMER);
    EButtonSprite* p = Add(u"P", BUTTON_TYPE_PUSH, 10, 50, STYLE_TAB_STOP | STYLE_TIMER);
    EButtonSprite* r3 = Add(u"R3", BUTTON_TYPE_RADIO, 10, 70, STYLE_TAB_STOP | STYLE_TIMER);
    EButtonSprite* next = Add(u"N", BUTTON_TYPE_RADIO, 100, 10, STYLE_TAB_STOP | STYLE_GROUP | STYLE_TIMER);
    form.Open();
    // N is checked and P pushed beforehand, so that the clicks below can show which of them a
    // choice in the first group reaches.
    next->SetState(BUTTON_STATE_PUSHED);
    p->SetState(BUTTON_STATE_PUSHED_FOCUS);
    form.Click(20, 35);
    EXPECT_TRUE(r2->IsChecked());
    form.Click(20, 75);
    EXPECT_TRUE(r3->IsChecked());
    EXPECT_FALSE(r2->IsChecked());
    EXPECT_FALSE(r1->IsChecked());
    // A push button of the group in state 3 loses bit 1; the next group keeps its choice.
    EXPECT_EQ(p->GetState(), BUTTON_STATE_FOCUS);
    EXPECT_TRUE(next->IsChecked());
    // Only the clicked buttons tell anything; R2 and P lose their pushed bit silently.
    EXPECT_EQ(form.Notifications(), (Strings{"R2:0:0", "R3:0:0"}));

    // Arrows move the focus to the visible, enabled neighbours of the group, not the choice.
    r2->Enable(0);
    form.Key(VK_UP, true);
    EXPECT_EQ(form.root.GetFocusChild(), p);
    form.root.SetFocusChild(r3);
    p->SetVisible(0);
    form.Key(VK_LEFT, true);
    EXPECT_EQ(form.root.GetFocusChild(), r1);
    form.Key(VK_UP, true);  // the group's first member: nowhere further
    EXPECT_EQ(form.root.GetFocusChild(), r1);
    form.Key(VK_DOWN, true);
    EXPECT_EQ(form.root.GetFocusChild(), r3);
    EXPECT_TRUE(r3->IsChecked());
    EXPECT_TRUE(form.Notifications().empty());
}

// Without a page there are no siblings to clear, and SetState must still work.
TEST_P(ButtonTest, RadioButtonWithoutPageSelectsAlone) {
    EButtonSprite alone;
    ASSERT_EQ(alone.Create(MakeButtonStyle(images, BUTTON_TYPE_RADIO, kW, kH, u"")), 0);
    alone.SetState(BUTTON_STATE_PUSHED);
    EXPECT_TRUE(alone.IsChecked());
}

// Holding the key sends further key-down events, which must not count as new presses. The push
// button stays pushed until the key goes up, and the click is told then.
TEST_P(ButtonTest, SpaceKeyPressesOnceWhileHeld) {
    EButtonSprite* b = Add(u"B", BUTTON_TYPE_PUSH, 10, 10);
    EButtonSprite* c = Add(u"C", BUTTON_TYPE_CHECK, 10, 40);
    form.Open();
    form.root.SetFocusChild(b);
    form.Key(VK_SPACE, true);
    form.Key(VK_SPACE, true);  // auto-repeat
    EXPECT_EQ(b->GetState(), BUTTON_STATE_PUSHED);
    EXPECT_TRUE(form.Notifications().empty());
    form.Key(VK_SPACE, false);
    EXPECT_EQ(b->GetState(), BUTTON_STATE_NORMAL);
    EXPECT_EQ(form.Notifications(), Strings{"B:0:0"});

    form.root.SetFocusChild(c);
    // An even number on purpose: if every key-down toggled, four of them would leave the button
    // unchecked and the check below would fail.
    for (int i = 0; i < 4; ++i) form.Key(VK_SPACE, true);
    form.Key(VK_SPACE, false);
    EXPECT_TRUE(c->IsChecked());
    EXPECT_EQ(form.Notifications(), Strings{"C:0:0"});
    form.Key(VK_SPACE, true);
    form.Key(VK_SPACE, false);
    EXPECT_FALSE(c->IsChecked());
    EXPECT_EQ(form.Notifications(), Strings{"C:0:0"});

    // A disabled button ignores the key.
    c->Enable(0);
    form.Key(VK_SPACE, true);
    EXPECT_FALSE(c->IsChecked());
}

// Enabling and disabling change the picture but not the check: a checked button shows
// PUSH_DISABLED while disabled and PUSHED again afterwards, an unchecked one shows DISABLED.
TEST_P(ButtonTest, DisabledLooksFollowTheCheckAndTheFocus) {
    EButtonSprite* c = Add(u"C", BUTTON_TYPE_CHECK, 10, 10);
    form.Open();
    form.Click(20, 15);
    // Takes the mouse away so that the focus bit is gone; otherwise the picture after Enable(1)
    // would be PUSHED_FOCUS.
    form.Move(150, 100);
    ASSERT_TRUE(c->IsChecked());
    c->Enable(0);
    EXPECT_EQ(Shown(c), c->GetStateImage(BUTTON_STATE_PUSH_DISABLED));
    // A disabled button answers presses without acting on them.
    form.Click(20, 15);
    EXPECT_TRUE(c->IsChecked());
    form.Move(150, 100);
    c->Enable(1);
    EXPECT_EQ(Shown(c), c->GetStateImage(BUTTON_STATE_PUSHED));
    // The handlers are called directly to switch the focus bit without moving the mouse.
    c->OnSetFocus();
    EXPECT_EQ(Shown(c), c->GetStateImage(BUTTON_STATE_PUSHED_FOCUS));
    c->OnKillFocus();
    c->SetState(BUTTON_STATE_NORMAL);
    c->Enable(0);
    EXPECT_EQ(Shown(c), c->GetStateImage(BUTTON_STATE_DISABLED));
}

TEST_P(ButtonTest, CreateCopiesAndChecksEveryImage) {
    ButtonStyle s = MakeButtonStyle(images, BUTTON_TYPE_PUSH, kW, kH, u"A");
    // The normal image is the one Create insists on, since the focus and disabled looks fall back
    // to it.
    s.images[BUTTON_STATE_NORMAL] = nullptr;
    EButtonSprite a;
    EXPECT_EQ(Message(a.Create(s)), platform::SystemText("画像が指定されていません。"));

    // Plain image buttons hold copies: a source that changes (or goes) later does not show.
    for (ButtonType type : {BUTTON_TYPE_NONE, ButtonType(1), BUTTON_TYPE_PUSH}) {
        // Made anew for each type, because the loop paints the normal image green and the next
        // round expects the gray again.
        ButtonStyle t = MakeButtonStyle(images, type, kW, kH, u"");
        t.images[BUTTON_STATE_FOCUS] = nullptr;
        EButtonSprite b;
        ASSERT_EQ(b.Create(t), 0);
        // Must come after Create: the button still showing the gray 0xFFC0C0C0 is the proof that
        // it holds a copy.
        FillImage(t.images[BUTTON_STATE_NORMAL], 0xFF00FF00u);
        EXPECT_EQ(GetImagePixel(b.GetStateImage(BUTTON_STATE_NORMAL), 5, 5), 0xFFC0C0C0u) << type;
        // A missing focus image falls back to normal.
        EXPECT_EQ(GetImagePixel(b.GetStateImage(BUTTON_STATE_FOCUS), 5, 5), 0xFFC0C0C0u) << type;
        // Only buttons with composed states take a text.
        EXPECT_EQ(b.SetText(u"x"), type == BUTTON_TYPE_PUSH ? 0 : 1) << type;
    }

    // A state image larger than the image buffers can hold.
    ButtonStyle huge = MakeButtonStyle(images, BUTTON_TYPE_CHECK, kW, kH, u"");
    huge.width = IMAGE_MAX_SIDE + 1;
    EButtonSprite c;
    EXPECT_EQ(Message(c.Create(huge)), platform::SystemText("画像バッファの生成に失敗しました。"));
}

// The two looks fall back differently: PUSHED_FOCUS takes the pushed image, 0xFF8080C0, so a press
// stays visible, while DISABLED takes the normal one, 0xFFC0C0C0.
TEST_P(ButtonTest, PushedFocusFallsBackToPushed) {
    ButtonStyle s = MakeButtonStyle(images, BUTTON_TYPE_PUSH, kW, kH, u"");
    s.images[BUTTON_STATE_PUSHED_FOCUS] = nullptr;
    s.images[BUTTON_STATE_DISABLED] = nullptr;
    EButtonSprite b;
    ASSERT_EQ(b.Create(s), 0);
    EXPECT_EQ(GetImagePixel(b.GetStateImage(BUTTON_STATE_PUSHED_FOCUS), 5, 5), 0xFF8080C0u);
    EXPECT_EQ(GetImagePixel(b.GetStateImage(BUTTON_STATE_DISABLED), 5, 5), 0xFFC0C0C0u);
}

// Which pixels count depends on the type and on the image: alpha decides for the push button, the
// whole rectangle for the check button, and a mask overrides a solid image. The buttons are never
// added to a page, so the test deletes them itself.
TEST_P(ButtonTest, HitTestByAlphaKeyMaskAndType) {
    // A push button over a disc: hit inside the disc only.
    ButtonStyle disc = MakeButtonStyle(images, BUTTON_TYPE_PUSH, 20, 20, u"");
    for (ImageInfo*& image : disc.images) image = images.Disc(20, 0xFF0000);
    EButtonSprite* round = new EButtonSprite;
    ASSERT_EQ(round->Create(disc), 0);
    round->SetPosition(10, 10);
    // A 24-bit image without key or alpha is solid.
    ButtonStyle plain = MakeButtonStyle(images, BUTTON_TYPE_NONE, 20, 20, u"");
    for (ImageInfo*& image : plain.images) image = images.Plain(20, 20, 0x00FF00);
    EButtonSprite* solid = new EButtonSprite;
    ASSERT_EQ(solid->Create(plain), 0);
    solid->SetPosition(40, 10);
    // A check button over the disc is hit anywhere in its image.
    disc.type = BUTTON_TYPE_CHECK;
    EButtonSprite* check = new EButtonSprite;
    ASSERT_EQ(check->Create(disc), 0);
    check->SetPosition(70, 10);
    // A gray mask: hit where it is not zero.
    ImageBuffer* maskImage = CreateImageBuffer(IMAGE_FORMAT_GRAY, 20, 20, 8, 0);
    SetImagePixel(maskImage, 0, 0, 200);
    // Set after the solid button was created, which therefore has no mask.
    plain.mask = maskImage;
    EButtonSprite* masked = new EButtonSprite;
    ASSERT_EQ(masked->Create(plain), 0);
    ReleaseImageBuffer(maskImage);  // the button holds its own copy
    masked->SetPosition(100, 10);

    // The points are in the coordinates of SetPosition, not relative to the button. Each button is
    // 20 x 20: the round one covers 10 to 29, so 11, 11 lies in its box but outside the disc and
    // 35, 20 is past its edge. The solid one ends at 59, which makes 60 the first miss. For the
    // masked one 100, 10 is mask pixel 0, 0 with the value 200, and 110, 20 is pixel 10, 10, left
    // at zero.
    const struct {
        EButtonSprite* button;
        int32_t x, y;
        int hit;
    } cases[] = {
        {round, 20, 20, 1}, {round, 11, 11, 0}, {round, 35, 20, 0},   {solid, 41, 11, 1},   {solid, 60, 20, 0},
        {check, 71, 11, 1}, {check, 80, 20, 1}, {masked, 100, 10, 1}, {masked, 110, 20, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.button->HitTest(c.x, c.y), c.hit) << c.x << "," << c.y;
    for (EButtonSprite* b : {round, solid, check, masked}) delete b;
}

// Reflection into an image item of the page: the manager's resources, by state.
class ReflectionTest : public ButtonTest {
  protected:
    // An opaque 8 x 8 image in one colour; the alpha byte is added here, so callers pass the
    // colour alone.
    static ZUNAnimation* Frame(uint32_t color) {
        ZUNAnimation* animation = new ZUNAnimation;
        animation->Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 8, 8, 32, 0);
        FillImage(animation->GetImage(), 0xFF000000u | color);
        return animation;
    }
};

// The manager is a local, while form belongs to the fixture and outlives it. The sprites, one of
// which shows the manager's images, and the root's pointer to the manager must therefore be gone
// before the test returns.
TEST_P(ReflectionTest, TargetShowsTheImageOfEachState) {
    EFormResourceManager manager;
    manager.AddResource(u"off", Frame(0x202020));
    manager.AddResource(u"on", Frame(0xFFFF00));
    form.root.SetFormManager(&manager);
    EAnimationSprite* lamp = new EAnimationSprite;
    lamp->SetPosition(100, 10);
    lamp->SetVisible(1);
    form.root.AddChild(u"LAMP", lamp);
    EButtonSprite* c = new EButtonSprite;
    ASSERT_EQ(c->Create(MakeButtonStyle(images, BUTTON_TYPE_CHECK, kW, kH, u"")), 0);
    // The children are looked up by the name of the state. There is none for pushed, and the entry
    // "other" does not stand in for it, as the last step shows.
    std::unique_ptr<EDescription> command(Command(
        {Node(u"status_reflection", {{u"target", u"LAMP"}},
              {Node(u"normal", {{u"image", u"off"}}), Node(u"focus", {{u"image", u"off"}}),
               Node(u"pushed_focus", {{u"image", u"on:RECT(2,2,4,4)"}}), Node(u"other", {{u"image", u"on"}})})}));
    // Before it has a page the button finds no target.
    c->ApplyCommand(command.get(), 0);
    EXPECT_EQ(lamp->GetImage(), nullptr);
    c->SetPosition(10, 10);
    c->SetVisible(1);
    form.root.AddChild(u"C", c);
    form.Open();

    // Entering gives state 1, whose entry names "off".
    form.Move(20, 15);
    ASSERT_NE(lamp->GetImage(), nullptr);
    EXPECT_EQ(GetImagePixel(lamp->GetImage(), 0, 0), 0xFF202020u);
    form.Down(20, 15);  // pushed_focus: a 4 x 4 part of "on"
    ASSERT_NE(lamp->GetImage(), nullptr);
    // The width of 4 shows that the lamp got the rectangle and not the whole 8 x 8 image.
    EXPECT_EQ(lamp->GetImage()->width, 4);
    EXPECT_EQ(GetImagePixel(lamp->GetImage(), 0, 0), 0xFFFFFF00u);
    form.Move(150, 100);  // pushed: no entry, the target shows nothing
    EXPECT_EQ(lamp->GetImage(), nullptr);
    form.root.DeleteAllSprites();
    form.root.SetFormManager(nullptr);
}

// The steps build on each other, as each picture shows the state left by the calls before it. The
// buttons cover y 4 to 21 and 26 to 43, so neither shows up in the other's picture.
TEST_P(ButtonTest, GoldenStates) {
    EButtonSprite* b = Add(u"B", BUTTON_TYPE_PUSH, 4, 4);
    EButtonSprite* c = Add(u"C", BUTTON_TYPE_CHECK, 4, 26);
    form.Open();
    form.ExpectGolden("button_normal", 4, 4, kW, kH);
    form.Move(10, 10);
    form.ExpectGolden("button_focus", 4, 4, kW, kH);
    form.Down(10, 10);
    form.ExpectGolden("button_pushed_focus", 4, 4, kW, kH);
    form.Move(150, 100);
    // Leaving with the mouse held brings a push button back to 0, so the pushed look without focus
    // has to be set directly.
    b->SetState(BUTTON_STATE_PUSHED);
    form.ExpectGolden("button_pushed", 4, 4, kW, kH);
    b->Enable(0);
    form.ExpectGolden("button_disabled", 4, 4, kW, kH);
    c->SetState(BUTTON_STATE_PUSHED);
    c->Enable(0);
    form.ExpectGolden("button_push_disabled", 4, 26, kW, kH);
    b->Enable(1);
    // Nothing has reset the state since it was set to PUSHED, so the new text is composed into the
    // pushed look too, and this is the one pictured.
    b->SetText(u"Cancel");
    form.ExpectGolden("button_new_text", 4, 4, kW, kH);
}

// Runs each test once for every entry of kProcessorForms.
INSTANTIATE_TEST_SUITE_P(ProcessorForms, ButtonTest, ::testing::ValuesIn(kProcessorForms));
// A derived fixture is a suite of its own with only the tests declared under its name, so it needs
// its own instantiation and does not repeat those of ButtonTest.
INSTANTIATE_TEST_SUITE_P(ProcessorForms, ReflectionTest, ::testing::ValuesIn(kProcessorForms));

}  // namespace
