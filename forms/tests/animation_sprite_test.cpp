// The animation sprite stepping through its frames on the manual clock: loops, the 32-bit wrap
// of the tick count, an animation without time, the hot spot and the timer flag.
#include "forms/animation_sprite.h"

#include <gtest/gtest.h>

#include <memory>

#include "forms/tests/support/sample_skin.h"
#include "graphics/zun_animation.h"
#include "platform/wave_out_clock.h"

namespace {

class AnimationSpriteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        animation = sample_skin::DrawImage(*sample_skin::SampleSkin().FindImage("anim"));
        ASSERT_NE(animation, nullptr);
        ASSERT_EQ(animation->GetFrameCount(), 3u);
        ASSERT_EQ(animation->totalTime, 300u);
    }
    void TearDown() override { platform::UseManualClock(false); }

    // The frame shown after the clock moved on by ms.
    int32_t FrameAfter(EAnimationSprite& sprite, uint32_t ms) {
        platform::AdvanceManualClock(ms);
        EXPECT_EQ(sprite.OnTimer(1), 1);
        EXPECT_EQ(sprite.GetImage(), animation->GetFrame(uint32_t(sprite.GetCurrentFrame())));
        return sprite.GetCurrentFrame();
    }

    std::unique_ptr<ZUNAnimation> animation;
};

TEST_F(AnimationSpriteTest, StepsByElapsedTimeAndLoopsForEver) {
    // Started just before the tick count wraps: the elapsed time is taken modulo 2^32.
    for (uint32_t start : {1000u, 0xFFFFFF00u}) {
        SCOPED_TRACE(start);
        platform::UseManualClock(true, start);
        EAnimationSprite sprite;
        ASSERT_EQ(sprite.SetAnimation(animation.get()), 0);
        EXPECT_EQ(sprite.GetImage(), animation->GetFrame(0));
        EXPECT_EQ(sprite.GetRemainingLoops(), -1);
        const struct {
            uint32_t step;
            int32_t frame;
        } steps[] = {{0, 0}, {99, 0}, {1, 1}, {199, 2}, {1, 0}, {350, 0}, {1000, 1}, {40, 1}, {20, 2}};
        for (const auto& s : steps) EXPECT_EQ(FrameAfter(sprite, s.step), s.frame) << "after " << s.step;
    }
}

TEST_F(AnimationSpriteTest, WithoutTotalTimeShowsTheFirstStep) {
    platform::UseManualClock(true, 5);
    animation->totalTime = 0;
    EAnimationSprite sprite;
    sprite.SetAnimation(animation.get());
    for (uint32_t step : {0u, 1u, 1000u}) EXPECT_EQ(FrameAfter(sprite, step), 0);
}

TEST_F(AnimationSpriteTest, HotSpotTimerFlagAndRelease) {
    platform::UseManualClock(true, 0);
    animation->hotSpotX = 3;
    animation->hotSpotY = 4;
    EAnimationSprite sprite;
    sprite.SetAnimation(animation.get());
    EXPECT_EQ(sprite.Parameters().originX, 3);
    EXPECT_EQ(sprite.Parameters().originY, 4);
    sprite.SetStyle(STYLE_TAB_STOP);
    EXPECT_EQ(sprite.GetStyle(), STYLE_TAB_STOP | STYLE_TIMER);
    EXPECT_EQ(sprite.GetClassName(), std::string("EAnimationSprite"));
    EXPECT_TRUE(sprite.IsKindOf("ESpriteInterface"));
    // Released, it forgets the animation and steps nothing.
    sprite.Release();
    EXPECT_EQ(sprite.GetAnimation(), nullptr);
    EXPECT_EQ(sprite.GetImage(), nullptr);
    platform::AdvanceManualClock(150);
    EXPECT_EQ(sprite.OnTimer(1), 1);
    EXPECT_EQ(sprite.GetImage(), nullptr);
    // Null shows nothing.
    EXPECT_EQ(sprite.SetAnimation(nullptr), 0);
    EXPECT_EQ(sprite.GetImage(), nullptr);
}

}  // namespace
