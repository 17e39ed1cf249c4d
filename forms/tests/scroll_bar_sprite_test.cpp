/*
 * Drives a scroll bar control through simulated mouse, wheel and command input, and checks its
 * position, range, thumb place, part images and the notifications it sends. The fixture puts a bar
 * into a test window; input goes in through the window in window coordinates, and results are read
 * from the bar and from the window's notification list, which is emptied by reading it. A second
 * path attaches a control as the bar's target and logs the calls made on it. Some tests skip the
 * window and call a bar directly, for creation errors, short bars and random input.
 */
#include "forms/scroll_bar_sprite.h"

#include <gtest/gtest.h>

#include <random>

#include "forms/tests/support/control_styles.h"
#include "forms/tests/support/control_window.h"
#include "platform/system_text.h"
#include "stdlib/description.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

using namespace platform;
using Strings = std::vector<std::string>;

// A vertical bar 64 long at (10, 10): buttons 12 x 12, track 40 from y 12, thumb 10: travel 30.
constexpr int32_t kX = 10, kY = 10, kLength = 64;

// Create reports failure either as a small number or as a pointer to a message carried in the
// result code. Values up to 0xFFFF are taken as plain numbers and give an empty string, so they
// are not dereferenced.
std::string Message(ResultCode code) { return code > 0xFFFF ? reinterpret_cast<const char*>(code) : ""; }

// A control that records the scroll calls the bar makes on it.
class ScrollTarget : public TestControl {
  public:
    using TestControl::TestControl;
    int32_t GetVertPosition() override { return vertPosition; }
    // Stores the value as given, without clamping, so the log shows exactly what the bar sent. The
    // getters are not logged, so reading the target leaves the log empty.
    void SetVertPosition(int32_t value) override {
        vertPosition = value;
        Record("SetVertPosition" + std::to_string(value));
    }
    int32_t GetVertRange() override { return vertRange; }
    void SetVertRange(int32_t value) override {
        vertRange = value;
        Record("SetVertRange" + std::to_string(value));
    }
    // Differ from a new bar's 0 and 0, so a test can tell that the bar took them over.
    int32_t vertPosition = 7;
    int32_t vertRange = 50;
};

class ScrollBarTest : public ProcessorWordTest {
  protected:
    // Uses EXPECT rather than ASSERT because ASSERT needs a function returning void. The bar
    // starts with range 0 and is therefore disabled until a test calls SetRange.
    EScrollBarSprite* AddBar(int32_t horizontal = 0, int32_t length = kLength) {
        bar = new EScrollBarSprite;
        EXPECT_EQ(bar->Create(MakeScrollBarStyle(images, horizontal, length)), 0);
        bar->SetPosition(kX, kY);
        bar->SetVisible(1);
        form.root.AddChild(u"SB", bar);
        return bar;
    }
    // Window y of a point v pixels down the track.
    static int32_t TrackY(int32_t v) { return kY + 12 + v; }
    // Counted from the bar's own top, so a thumb at the start of the track gives 12, whereas
    // TrackY adds kY for window coordinates.
    int32_t ThumbTop() const { return bar->ThumbPosition(bar->GetPosition()).y; }

    // Members are destroyed in reverse order, so the window goes before the images its bars draw
    // with and the log its controls write to. Keep form declared after both.
    CallLog log;
    TestImages images;
    ControlWindow form{120, 100};
    EScrollBarSprite* bar = nullptr;
};

TEST_P(ScrollBarTest, EmptyRangeIsDisabledButTheWheelStillTells) {
    AddBar();
    form.Open();
    EXPECT_EQ(bar->GetRange(), 0);
    EXPECT_EQ(bar->GetTravel(), 30);
    EXPECT_FALSE(bar->PrevButton().IsEnabled());
    EXPECT_EQ(bar->Thumb().GetImage(), bar->GetThumbImage(SCROLL_BAR_STATE_DISABLED));
    EXPECT_EQ(bar->Track().GetImage(), bar->GetColumnStrip(SCROLL_BAR_STATE_DISABLED));
    form.Wheel(-WHEEL_DELTA, kX + 5, TrackY(5));
    // A notification reads name:code:position. In these tests code 0 is the wheel, 1 an arrow, 3 a
    // track click, 4 a drag step and 5 the end of a drag.
    EXPECT_EQ(form.Notifications(), Strings{"SB:0:0"});
    // Neither the thumb nor the arrows move anything.
    form.Down(kX + 5, TrackY(2));
    form.Move(kX + 5, TrackY(20));
    form.Up(kX + 5, TrackY(20));
    form.Click(kX + 5, kY + kLength - 5);
    EXPECT_EQ(bar->GetThumbMode(), 0);
    EXPECT_EQ(bar->GetPosition(), 0);
    EXPECT_TRUE(form.Notifications().empty());
}

TEST_P(ScrollBarTest, PositionFromPointRoundsToTheNearest) {
    AddBar();
    bar->SetRange(100);
    // Position is v x range / travel, here v x 100 / 30: 10 gives 33.3, so 33, and 11 gives 36.7,
    // so 37. Points outside the track are not clamped here: -1 gives -3 and 45 gives 150.
    const struct { int32_t v, position; } cases[] = {{0, 0}, {10, 33}, {11, 37}, {30, 100}, {-1, -3}, {45, 150}};
    for (const auto& c : cases) EXPECT_EQ(bar->PositionFromPoint(0, 12 + c.v), c.position) << c.v;
    // A huge range does not overflow: the product is taken in 64 bits.
    bar->SetRange(INT32_MAX);
    EXPECT_EQ(bar->PositionFromPoint(0, 12 + 30), INT32_MAX);
    // Half the travel is exactly half of an odd range, 1073741823.5, and the half rounds up to
    // 1073741824.
    EXPECT_EQ(bar->PositionFromPoint(0, 12 + 15), (int64_t(INT32_MAX) + 1) / 2);
}

TEST_P(ScrollBarTest, TrackClickCentresTheThumb) {
    AddBar();
    form.Open();
    bar->SetRange(100);
    // 10 pixels from the track origin once the half thumb (5) is taken off: 33.
    form.Click(kX + 5, TrackY(15));
    EXPECT_EQ(bar->GetPosition(), 33);
    EXPECT_EQ(form.Notifications(), Strings{"SB:3:33"});
    // At position 33 the thumb covers track pixels 9 to 18, so a click at 16 would grab it instead
    // of counting as a track click.
    bar->SetPosition(0);  // the thumb out of the way again
    form.Click(kX + 5, TrackY(16));
    EXPECT_EQ(bar->GetPosition(), 37);
    EXPECT_EQ(form.Notifications(), Strings{"SB:3:37"});
}

TEST_P(ScrollBarTest, HorizontalBarClicksAndDragsAlongX) {
    AddBar(1, kLength);
    form.Open();
    bar->SetRange(100);
    form.Click(kX + 12 + 15, kY + 5);  // 10 pixels in once the half thumb is taken off
    EXPECT_EQ(bar->GetPosition(), 33);
    // Position 33 puts the thumb at 33 x 30 / 100 = 9.9, cut to 9. The 2 pixel grab offset is kept
    // through the drag, so the move to 30 + 2 places the left edge at 30, the full travel.
    form.Down(kX + 12 + 9 + 2, kY + 5);  // on the thumb, 2 pixels from its left edge
    form.Move(kX + 12 + 30 + 2, kY + 5);
    form.Up(kX + 12 + 30 + 2, kY + 5);
    EXPECT_EQ(bar->GetPosition(), 100);
    EXPECT_EQ(bar->ThumbPosition(bar->GetPosition()).x, 12 + 30);
    form.Click(kX + 5, kY + 5);  // the left arrow
    // The default step is 32: 100 - 32 = 68.
    EXPECT_EQ(bar->GetPosition(), 68);
    EXPECT_EQ(form.Notifications(), (Strings{"SB:3:33", "SB:4:100", "SB:5:100", "SB:1:68"}));
}

TEST_P(ScrollBarTest, ArrowsAndWheelStep) {
    AddBar();
    form.Open();
    bar->SetRange(100);
    form.Click(kX + 5, kY + kLength - 5);
    EXPECT_EQ(bar->GetPosition(), 32);
    EXPECT_EQ(form.Notifications(), Strings{"SB:1:32"});
    form.Click(kX + 5, kY + 5);
    EXPECT_EQ(form.Notifications(), Strings{"SB:1:0"});
    // A notch towards the user goes forward one step; past the end the position stays.
    form.Wheel(-WHEEL_DELTA, kX + 5, TrackY(5));
    EXPECT_EQ(form.Notifications(), Strings{"SB:0:32"});
    // Four notches ask for 32 + 4 x 32 = 160, which is clamped to the range, and the notification
    // carries the clamped value.
    form.Wheel(-4 * WHEEL_DELTA, kX + 5, TrackY(5));
    EXPECT_EQ(form.Notifications(), Strings{"SB:0:100"});
    // Part of a notch moves by the same part of a step: 100 - 32 / 2 = 84.
    form.Wheel(WHEEL_DELTA / 2, kX + 5, TrackY(5));
    EXPECT_EQ(form.Notifications(), Strings{"SB:0:84"});
    // Steps near the largest position saturate instead of wrapping.
    bar->SetRange(INT32_MAX);
    bar->SetPosition(INT32_MAX - 1);
    // One step of 32 from here would pass the largest 32-bit value.
    form.Click(kX + 5, kY + kLength - 5);
    EXPECT_EQ(bar->GetPosition(), INT32_MAX);
    bar->SetStep(INT32_MAX);
    bar->SetPosition(5);
    // Three notches of the largest step need more than 32 bits before the result is clamped to 0.
    form.Wheel(WHEEL_DELTA * 3, kX + 5, TrackY(5));
    EXPECT_EQ(bar->GetPosition(), 0);
}

TEST_P(ScrollBarTest, ThumbDragTracksAndEnds) {
    AddBar();
    form.Open();
    bar->SetRange(100);
    form.Move(kX + 5, TrackY(3));
    // Thumb mode is 0 at rest, 1 with the pointer over the thumb and 2 while it is dragged.
    EXPECT_EQ(bar->GetThumbMode(), 1);
    EXPECT_EQ(bar->Thumb().GetImage(), bar->GetThumbImage(SCROLL_BAR_STATE_FOCUS));
    form.Down(kX + 5, TrackY(3));  // grabbed 3 pixels below the thumb's top
    EXPECT_EQ(bar->GetThumbMode(), 2);
    EXPECT_EQ(bar->Thumb().GetImage(), bar->GetThumbImage(SCROLL_BAR_STATE_TRACKING));
    EXPECT_EQ(form.backend.GetCapture(), form.handle);
    form.Move(kX + 5, TrackY(13));  // thumb top 10 down: 33
    EXPECT_EQ(bar->GetPosition(), 33);
    // The thumb is redrawn from the rounded position, not from the mouse: 33 x 30 / 100 is cut to
    // 9, one pixel short of the 10 it was dragged.
    EXPECT_EQ(ThumbTop(), 12 + 9);
    form.Move(kX + 60, TrackY(13));  // sideways: the same position, nothing told
    form.Move(kX + 5, kY + 200);     // far past the end: the mouse is captured
    EXPECT_EQ(bar->GetPosition(), 100);
    EXPECT_EQ(ThumbTop(), 12 + 30);
    // The release tells the final position again under code 5, even though the last move already
    // told 100. With the pointer away from the thumb the mode returns to 0, not to 1.
    form.Up(kX + 5, kY + 200);
    EXPECT_EQ(form.Notifications(), (Strings{"SB:4:33", "SB:4:100", "SB:5:100"}));
    EXPECT_EQ(bar->GetThumbMode(), 0);
    EXPECT_EQ(bar->Thumb().GetImage(), bar->GetThumbImage(SCROLL_BAR_STATE_NORMAL));
    EXPECT_EQ(form.backend.GetCapture(), nullptr);
}

// A thumb picture without alpha or key (a BMP or JPEG thumb) is solid within its bounds: a press
// on it grabs it, as on a thumb with alpha, and a drag moves the position.
TEST_P(ScrollBarTest, ThumbWithoutTransparencyIsGrabbedWhereItLies) {
    struct Case {
        const char* name;
        bool plain;  // 24-bit thumbs without alpha or key
    } cases[] = {{"thumb with alpha", false}, {"opaque thumb", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollBarStyle style = MakeScrollBarStyle(images, 0, kLength);
        if (c.plain)
            for (int k = 0; k < SCROLL_BAR_STATE_COUNT; ++k) style.thumbs[k] = images.Plain(12, 10, 0x2060C0);
        bar = new EScrollBarSprite;
        ASSERT_EQ(bar->Create(style), 0);
        bar->SetPosition(kX, kY);
        bar->SetVisible(1);
        form.root.AddChild(u"SB", bar);
        // The window is opened in the first round only; the second bar joins a window that is
        // already open.
        if (!form.handle) form.Open();
        bar->SetRange(100);
        // Throws away anything queued so far, so the check below sees this round's drag alone.
        form.Notifications();
        form.Down(kX + 5, TrackY(3));
        EXPECT_EQ(bar->GetThumbMode(), 2);
        form.Move(kX + 5, TrackY(13));
        form.Up(kX + 5, TrackY(13));
        EXPECT_EQ(bar->GetPosition(), 33);
        EXPECT_EQ(form.Notifications(), (Strings{"SB:4:33", "SB:5:33"}));
        // Both rounds use the same place and name, so the old bar has to go before the next one is
        // added.
        form.root.DeleteSprite(bar);
    }
}

TEST_P(ScrollBarTest, DeactivationCancelsTheDrag) {
    AddBar();
    form.Open();
    bar->SetRange(100);
    form.Down(kX + 5, TrackY(3));
    form.Move(kX + 5, TrackY(13));
    form.Deactivate();
    EXPECT_EQ(bar->GetThumbMode(), 0);
    EXPECT_EQ(bar->Thumb().GetImage(), bar->GetThumbImage(SCROLL_BAR_STATE_NORMAL));
    // The drag has already ended, so this release must not add a code 5 notification.
    form.Up(kX + 5, TrackY(13));
    EXPECT_EQ(form.Notifications(), Strings{"SB:4:33"});
}

TEST_P(ScrollBarTest, TargetFollowsTheBarAndIsForgottenWhenItGoes) {
    ScrollTarget* list = new ScrollTarget(&log, 40, 10, 40, 40);
    form.root.AddChild(u"LIST", list);
    AddBar();
    form.Open();
    bar->AttachTarget(list);
    // The bar takes the target's own range and position first, and tells it nothing of them.
    EXPECT_EQ(bar->GetRange(), 50);
    EXPECT_EQ(bar->GetPosition(), 7);
    EXPECT_TRUE(log.empty());
    // One step from the adopted position: 7 + 32 = 39.
    form.Click(kX + 5, kY + kLength - 5);
    // The position 39 no longer fits, so the target is told the clamped position 20 before the new
    // range 20.
    bar->SetRange(20);
    EXPECT_EQ(log, (CallLog{"LIST:SetVertPosition39", "LIST:SetVertPosition20", "LIST:SetVertRange20"}));
    log.clear();
    form.root.DeleteSprite(list);
    bar->SetRange(30);
    form.Click(kX + 5, kY + kLength - 5);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(bar->GetTarget(), nullptr);
}

TEST_P(ScrollBarTest, PartsAreDetachedNotDeleted) {
    AddBar();
    form.Open();
    bar->SetRange(10);
    EXPECT_EQ(bar->DeleteSprite(&bar->PrevButton()), 0);
    // The button can still be used after its removal because the bar keeps hold of its parts;
    // removal only breaks the link to the parent.
    EXPECT_EQ(bar->PrevButton().GetServer(), nullptr);
    bar->DeleteAllSprites();
    EXPECT_EQ(bar->GetSpriteCount(), 0);
    // Built again, the bar has its parts back.
    EXPECT_EQ(bar->Create(MakeScrollBarStyle(images, 0, kLength)), 0);
    // The two buttons, the track and the thumb.
    EXPECT_EQ(bar->GetSpriteCount(), 4);
    EXPECT_EQ(bar->FindChild(u"ID_NEXT", 0), &bar->NextButton());
    form.root.DeleteAllSprites();
}

TEST_P(ScrollBarTest, CommandDisableAndShortTrack) {
    AddBar();
    std::unique_ptr<EDescription> command(new EDescription);
    command->SetTag(u"command");
    EDescription* barTag = new EDescription;
    barTag->SetTag(u"bar");
    barTag->SetAttrString(u"range", u"80");
    barTag->SetAttrString(u"pos", u"90");
    command->AddContent(barTag);
    bar->ApplyCommand(command.get(), 0);
    EXPECT_EQ(bar->GetRange(), 80);
    // Shows that the range is applied before the position: the other way round, 90 would be
    // clamped to 0 by the initial empty range.
    EXPECT_EQ(bar->GetPosition(), 80);
    bar->Enable(0);
    EXPECT_FALSE(bar->NextButton().IsEnabled());
    EXPECT_EQ(bar->Thumb().GetImage(), bar->GetThumbImage(SCROLL_BAR_STATE_DISABLED));
    bar->SetRange(60);  // a new range keeps a disabled bar disabled
    EXPECT_FALSE(bar->NextButton().IsEnabled());
    bar->Enable(1);
    EXPECT_TRUE(bar->NextButton().IsEnabled());
    EXPECT_EQ(bar->Track().GetImage(), bar->GetColumnStrip(SCROLL_BAR_STATE_NORMAL));

    // A bar shorter than its two buttons has no track and no thumb to show.
    EScrollBarSprite shortBar;
    ASSERT_EQ(shortBar.Create(MakeScrollBarStyle(images, 0, 20)), 0);
    shortBar.SetRange(10);
    shortBar.SetPosition(5);
    EXPECT_FALSE(shortBar.Track().IsVisible());
    EXPECT_FALSE(shortBar.Thumb().IsVisible());
    // 20 - 24 - 10 is negative, yet the travel is held at 1, so a division by it stays valid.
    EXPECT_EQ(shortBar.GetTravel(), 1);
}

TEST_P(ScrollBarTest, CreateReportsMissingImages) {
    ScrollBarStyle s = MakeScrollBarStyle(images, 1, 80);
    // Pictures for the other looks do not stand in for a missing normal one, so Create fails.
    s.columns[SCROLL_BAR_STATE_NORMAL] = s.columns[SCROLL_BAR_STATE_TRACKING] = nullptr;
    EScrollBarSprite a;
    EXPECT_EQ(Message(a.Create(s)), platform::SystemText("カラム画像が指定されていません。"));
    s = MakeScrollBarStyle(images, 1, 80);
    s.thumbs[SCROLL_BAR_STATE_NORMAL] = s.thumbs[SCROLL_BAR_STATE_FOCUS] = nullptr;
    EXPECT_EQ(Message(a.Create(s)), platform::SystemText("つまみ画像が指定されていません。"));
    s = MakeScrollBarStyle(images, 1, 80);
    s.down_button.images[BUTTON_STATE_NORMAL] = nullptr;
    EXPECT_EQ(Message(a.Create(s)), platform::SystemText("画像が指定されていません。"));
    // Only the normal look given: every look uses it.
    s = MakeScrollBarStyle(images, 1, 80);
    for (int k = 1; k < SCROLL_BAR_STATE_COUNT; ++k) s.columns[k] = s.thumbs[k] = nullptr;
    // The same object is created successfully after three failed attempts.
    ASSERT_EQ(a.Create(s), 0);
    EXPECT_EQ(GetImagePixel(a.GetThumbImage(SCROLL_BAR_STATE_DISABLED), 3, 3), 0xFF2060C0u);
}

TEST_P(ScrollBarTest, PositionAndThumbStayInsideForRandomBars) {
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 random(107);
    for (int round = 0; round < 300; ++round) {
        const int32_t horizontal = int32_t(random() % 2);
        // At least 25, one pixel more than the two buttons, so there is always some track.
        const int32_t length = 25 + int32_t(random() % 300);
        EScrollBarSprite b;
        ASSERT_EQ(b.Create(MakeScrollBarStyle(images, horizontal, length)), 0);
        // A tiny range that may be 0, an ordinary one, one at the 32-bit limit, and one that is
        // zero or negative.
        const int32_t ranges[] = {int32_t(random() % 10), int32_t(random() % 100000), INT32_MAX - int32_t(random() % 3),
                                  -int32_t(random() % 100)};
        b.SetRange(ranges[random() % 4]);
        // About a quarter of the rounds use the largest step; the rest use -100 to 899, so
        // negative steps occur too.
        b.SetStep(random() % 4 == 0 ? INT32_MAX : int32_t(random() % 1000) - 100);
        for (int move = 0; move < 20; ++move) {
            switch (random() % 4) {
                case 0:
                    b.SetPosition(int32_t(random()));
                    break;
                case 1:
                    b.OnMouseWheel(0, uint32_t(random() & 0xFFFF), 0, 0);
                    break;
                case 2:
                    // Calls the bar's handler directly, as if the button had reported a click,
                    // since this bar is in no window.
                    b.Notify(&b.NextButton(), 0, 0);
                    break;
                default:
                    b.Notify(&b.PrevButton(), 0, 0);
                    break;
            }
            ASSERT_GE(b.GetPosition(), 0);
            // An empty or negative range leaves 0 as the only allowed position.
            ASSERT_LE(b.GetPosition(), std::max(b.GetRange(), 0));
            const ImagePoint at = b.ThumbPosition(b.GetPosition());
            const int32_t along = horizontal ? at.x - 12 : at.y - 12;
            ASSERT_GE(along, 0) << length;
            ASSERT_LE(along, b.GetTravel()) << length;
        }
    }
}

TEST_P(ScrollBarTest, GoldenLooks) {
    AddBar();
    EScrollBarSprite* horizontal = new EScrollBarSprite;
    ASSERT_EQ(horizontal->Create(MakeScrollBarStyle(images, 1, 80)), 0);
    horizontal->SetPosition(30, 80);
    horizontal->SetVisible(1);
    form.root.AddChild(u"HSB", horizontal);
    form.Open();
    // Taken before any range is set, while both bars are still disabled.
    form.ExpectGolden("scroll_bar_disabled", kX, kY, 12, kLength);
    bar->SetRange(100);
    // Puts the thumb at 50 x 30 / 100 = 15, covering track pixels 15 to 24. The pointer at 2 below
    // is therefore over bare track and at 17 over the thumb.
    bar->SetPosition(50);
    horizontal->SetRange(10);
    horizontal->SetPosition(10);
    form.ExpectGolden("scroll_bar_normal", kX, kY, 12, kLength);
    form.ExpectGolden("scroll_bar_horizontal", 30, 80, 80, 12);
    form.Move(kX + 5, TrackY(2));  // over the track above the thumb
    form.ExpectGolden("scroll_bar_track_focus", kX, kY, 12, kLength);
    form.Move(kX + 5, TrackY(17));  // over the thumb
    form.ExpectGolden("scroll_bar_thumb_focus", kX, kY, 12, kLength);
    form.Down(kX + 5, TrackY(17));
    form.ExpectGolden("scroll_bar_tracking", kX, kY, 12, kLength);
    form.Up(kX + 5, TrackY(17));
}

// Runs each of these tests once for every entry of kProcessorForms.
INSTANTIATE_TEST_SUITE_P(ProcessorForms, ScrollBarTest, ::testing::ValuesIn(kProcessorForms));

}  // namespace
