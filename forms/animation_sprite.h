#pragma once
// EAnimationSprite: a control that shows the current frame of an animation resource by the time
// elapsed since it was set, stepping at every timer tick. Image items and page backgrounds use it.
// The animation belongs to the form resource manager and is not owned: the manager's pages let go
// of it before it is deleted (EFormResourceManager::ReleasePages).
#include <cstdint>

#include "forms/sprite_interface.h"

class ZUNAnimation;

class EAnimationSprite : public ESpriteInterface {
  public:
    EAnimationSprite() = default;
    ~EAnimationSprite() override = default;

    const char* GetClassName() const override { return "EAnimationSprite"; }
    int IsKindOf(const char* name) const override;
    void* DynamicCast(const char* name) override;
    static constexpr const char* kClassName = "EAnimationSprite";

    // Steps the frame by the clock, then passes the tick on to the children; answers 1.
    int OnTimer(uint32_t id) override;
    // The flags with STYLE_TIMER added: an animation always hears the timer.
    void SetStyle(SpriteStyleFlags flags) override;
    // Forgets the animation, then releases the image.
    void Release() override;

    // Shows the animation from its start: the frame of sequence position 0, attached (not
    // owned), with the sprite's origin at the animation's hot spot. Null shows nothing. 0.
    int SetAnimation(ZUNAnimation* value);

    ZUNAnimation* GetAnimation() const { return animation; }
    int32_t GetCurrentFrame() const { return currentFrame; }
    int32_t GetRemainingLoops() const { return remainingLoops; }

  protected:
    uint32_t startTime = 0;  // milliseconds of GetTickCount at which the current loop started
    int32_t currentFrame = 0;
    int32_t remainingLoops = -1;  // -1 plays for ever
    ZUNAnimation* animation = nullptr;
};
