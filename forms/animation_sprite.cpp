/*
 * Plays an animation resource on a sprite by the clock. SetAnimation attaches the first frame and
 * notes the start time; OnTimer turns the elapsed time into a sequence position, looks up the
 * frame there and attaches it when it differs from the current one. The frame shown thus depends
 * on the time passed, not on the number of ticks, so a late tick can skip frames.
 */
#include "forms/animation_sprite.h"

#include "graphics/zun_animation.h"
#include "platform/wave_out_clock.h"

int EAnimationSprite::IsKindOf(const char* name) const {
    return ClassNameEquals(name, kClassName) ? 1 : ESpriteInterface::IsKindOf(name);
}

void* EAnimationSprite::DynamicCast(const char* name) {
    return ClassNameEquals(name, kClassName) ? this : ESpriteInterface::DynamicCast(name);
}

void EAnimationSprite::SetStyle(SpriteStyleFlags flags) { ESpriteInterface::SetStyle(flags | STYLE_TIMER); }

void EAnimationSprite::Release() {
    animation = nullptr;
    ESpriteInterface::Release();
}

int EAnimationSprite::SetAnimation(ZUNAnimation* value) {
    Release();
    startTime = platform::GetTickCount();
    animation = value;
    currentFrame = 0;
    if (!animation) return 0;
    currentFrame = int32_t(animation->GetFrameIndex(animation->GetSequencePosition(0)));
    Attach(animation->GetFrame(uint32_t(currentFrame)));
    SpriteParameters p;
    GetParameters(&p);
    p.originX = animation->hotSpotX;
    p.originY = animation->hotSpotY;
    SetParameters(&p);
    return 0;
}

int EAnimationSprite::OnTimer(uint32_t id) {
    if (animation && remainingLoops != 0) {
        const uint32_t now = platform::GetTickCount();
        // The unsigned difference stays right when the tick counter wraps to zero between the two
        // readings.
        uint32_t elapsed = now - startTime;
        const uint32_t total = animation->totalTime;
        if (elapsed >= total) {
            if (remainingLoops != -1) remainingLoops--;
            if (remainingLoops != 0) {
                // The remainder keeps the loop in step: with total 1000 and elapsed 1300 the new
                // loop is already 300 old, so startTime becomes now - 300.
                elapsed = total ? elapsed % total : 0;
                startTime = now - elapsed;
            } else {
                // The last loop ended: stay on its last moment.
                elapsed = total ? total - 1 : 0;
            }
        }
        const int32_t frame = int32_t(animation->GetFrameIndex(animation->GetSequencePosition(elapsed)));
        if (frame != currentFrame) {
            currentFrame = frame;
            Attach(animation->GetFrame(uint32_t(frame)));
        }
    }
    ESpriteInterface::OnTimer(id);
    return 1;
}
