#pragma once
// EProgressBarSprite: a tiled frame and, over it, the part of a tiled bar that position / range
// gives. Horizontal bars grow to the right, vertical bars upwards. Both axes share the one
// position and range.
#include <cstdint>

#include "forms/sprite_interface.h"
#include "forms/style_records.h"
#include "graphics/zun_image.h"

class EProgressBarSprite : public ESpriteInterface {
  public:
    EProgressBarSprite() = default;
    ~EProgressBarSprite() override = default;

    const char* GetClassName() const override { return "EProgressBarSprite"; }
    int IsKindOf(const char* name) const override;
    void* DynamicCast(const char* name) override;
    static constexpr const char* kClassName = "EProgressBarSprite";

    // From the first bar child: SetRange (range, default 0), then SetPosition (pos, default 0). 0;
    // std::bad_alloc, range and position as they were, when memory is out for the drawing.
    int ApplyCommand(EDescription* command, int32_t reserved) override;
    int32_t GetVertPosition() override { return position; }
    void SetVertPosition(int32_t value) override { SetPosition(value); }
    int32_t GetVertRange() override { return range; }
    void SetVertRange(int32_t value) override { SetRange(value); }
    int32_t GetHorzPosition() override { return position; }
    void SetHorzPosition(int32_t value) override { SetPosition(value); }
    int32_t GetHorzRange() override { return range; }
    void SetHorzRange(int32_t value) override { SetRange(value); }

    // Tiles the frame and the full bar as long as the record's width (horizontal) or height
    // (vertical) allows, at least one middle tile; range 100, position 0. 0, or 1 when an image
    // is missing or cannot be made (beyond what an image may hold, or refused by the thread's
    // image allowance); std::bad_alloc when memory is out for an image or its drawing.
    int Create(const ProgressBarStyle* style);
    // The frame, and over it the bar up to the position; the face as it was when memory is out.
    void Redraw();
    // Negative becomes 0; the position is kept within the new range. When memory is out for the
    // drawing, range, position and face stay as they were (never throws).
    void SetRange(int32_t value);
    // Kept within 0 .. range; as SetRange when memory is out.
    void SetPosition(int32_t value);
    // The sprite's place in its parent.
    using ESpriteInterface::GetPosition;
    using ESpriteInterface::SetPosition;

    int32_t GetRange() const { return range; }
    int32_t GetPosition() const { return position; }
    int32_t IsHorizontal() const { return horizontal; }

  protected:
    // Redraw, throwing std::bad_alloc (nothing drawn) when memory is out for the drawing.
    void DrawFace();
    // Stores range and position and draws the face for them; std::bad_alloc, both as they were,
    // when memory is out.
    void Show(int32_t newRange, int32_t newPosition);
    // SetRange and SetPosition, throwing as Show does.
    void ChangeRange(int32_t value);
    void ChangePosition(int32_t value);

    int32_t horizontal = 1;
    ZUNImage frameImage;
    ZUNImage barImage;
    int32_t barX = 0;
    int32_t barY = 0;
    int32_t barStartLength = 0;
    int32_t barEndLength = 0;
    int32_t range = 100;
    int32_t position = 0;

  private:
    // Controls make their image from their style only: the image holder's Create stays out of reach.
    using ESpriteInterface::Create;
};
