#pragma once
// EScrollBarSprite: a horizontal or vertical scroll bar made of two arrow buttons, a track tiled
// from a column image and a thumb, each in four looks (normal, focus, tracking, disabled). It
// keeps a position between 0 and a range, moves it by arrow clicks, track clicks, thumb drags
// and the wheel, notifies its container of every move, and can drive another control (its
// target) through that control's scroll operations.
//
// The parts are members of the bar that it lends to its own sprite list: they are detached from
// the list, never deleted through it.
#include <cstdint>

#include "forms/button_sprite.h"
#include "forms/sprite_interface.h"
#include "forms/style_records.h"
#include "graphics/zun_image.h"

// Notification codes of the bar (Notify (bar, code, position) to its parent).
constexpr int32_t NOTIFY_SCROLL_WHEEL = 0;  // the wheel moved the position (also at an end)
constexpr int32_t NOTIFY_SCROLL_STEP = 1;   // an arrow button was clicked
constexpr int32_t NOTIFY_SCROLL_PAGE = 3;   // the track was clicked
constexpr int32_t NOTIFY_SCROLL_TRACK = 4;  // the dragged thumb moved the position
constexpr int32_t NOTIFY_SCROLL_END = 5;    // the thumb drag ended

// Priorities of the parts in the bar: buttons 0 and 1 in front of the thumb, the thumb in front
// of the track.
constexpr int32_t SCROLL_BAR_THUMB_PRIORITY = 16;
constexpr int32_t SCROLL_BAR_TRACK_PRIORITY = 17;
// The step of an arrow click and of a wheel notch.
constexpr int32_t SCROLL_BAR_DEFAULT_STEP = 32;

// Lays a style out for a bar of the length along its axis: the up button at (0, 0), the down
// button at the far end and the track between the two.
void LayoutScrollBarStyle(ScrollBarStyle* style, int32_t length);

class EScrollBarSprite : public ESpriteInterface {
    VRA_DECLARE_CLASS(EScrollBarSprite, ESpriteInterface)

  public:
    EScrollBarSprite();
    ~EScrollBarSprite() override;

    // Builds the bar from the style in its disabled look, range 0: 0, or the message of the
    // first failure. A track shorter than one pixel is not drawn (nor is the thumb).
    // std::bad_alloc when its parts cannot join its list for want of memory.
    ResultCode Create(const ScrollBarStyle& barStyle);
    // Below 1: nothing to scroll (position 0, arrows disabled); the target gets the value.
    void SetRange(int32_t value);
    // Clamped to 0 .. range (nothing when the range is below 1); the target gets it.
    void SetPosition(int32_t value);
    // The place of the bar in its parent.
    using ESpriteInterface::GetPosition;
    using ESpriteInterface::SetPosition;
    // Takes the control's range and position on the bar's axis, then drives it (null: none).
    void AttachTarget(ESpriteInterface* control);
    // The nearest position to a point of the bar (not clamped).
    int32_t PositionFromPoint(int32_t x, int32_t y) const;
    // Where the thumb lies for a position.
    ImagePoint ThumbPosition(int32_t value) const;

    int32_t GetPosition() const { return position; }
    int32_t GetRange() const { return range; }
    int32_t GetStep() const { return step; }
    void SetStep(int32_t value) { step = value; }
    int32_t GetTravel() const { return travel; }
    int32_t IsHorizontal() const { return horizontal; }
    int32_t GetThumbMode() const { return thumbMode; }
    // The target while it is still part of the bar's form; a target that has gone is forgotten.
    ESpriteInterface* GetTarget();
    EButtonSprite& PrevButton() { return prevButton; }
    EButtonSprite& NextButton() { return nextButton; }
    ESpriteInterface& Thumb() { return thumbSprite; }
    EImageSprite& Track() { return trackSprite; }
    // The thumb image and column strip of a look (ScrollBarState), or null.
    ImageBuffer* GetThumbImage(ScrollBarState look) const;
    ImageBuffer* GetColumnStrip(ScrollBarState look) const;

    // The parts are detached, not deleted; other sprites go as the server does it.
    ResultCode DeleteSprite(ESprite* sprite) override;
    void DeleteAllSprites() override;

    void Enable(int flag) override;
    int HitTest(int32_t x, int32_t y) override;
    void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseLeave(uint32_t flags, int32_t x, int32_t y) override;
    int OnSetCursor(int32_t x, int32_t y) override;
    int OnMouseWheel(uint32_t flags, uint32_t delta, int32_t x, int32_t y) override;
    int OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    int OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
    int Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) override;
    int ApplyCommand(EDescription* command, int32_t reserved) override;
    void CancelCapture() override;
    int32_t GetVertPosition() override { return position; }
    void SetVertPosition(int32_t value) override { SetPosition(value); }
    int32_t GetVertRange() override { return range; }
    void SetVertRange(int32_t value) override { SetRange(value); }
    int32_t GetHorzPosition() override { return position; }
    void SetHorzPosition(int32_t value) override { SetPosition(value); }
    int32_t GetHorzRange() override { return range; }
    void SetHorzRange(int32_t value) override { SetRange(value); }

  protected:
    bool IsPart(const ESprite* sprite) const;
    // Shows the looks of the track and the thumb and puts the thumb at the position.
    void ShowLooks(ScrollBarState trackLook, ScrollBarState thumbLook);
    void ShowThumb(ScrollBarState look);
    void ShowTrack(ScrollBarState look);
    // Along the bar: x of a horizontal bar, y of a vertical one.
    int32_t Along(ImagePoint p) const { return horizontal ? p.x : p.y; }
    int32_t NormalThumbLength() const;
    bool InTrack(ImagePoint p) const;
    // Over the shown thumb, which is solid where its image is opaque (everywhere for an image
    // without alpha or key).
    bool OverThumb(ImagePoint p) const;
    // Moves the position by a signed amount, saturating.
    void MoveBy(int64_t amount);

    int32_t horizontal = 0;
    int32_t trackHover = 0;
    int32_t thumbMode = 0;  // 0 idle, 1 over the thumb, 2 dragging it
    // The holders come first: the parts that show their images are destroyed before them.
    ZUNImage columnStrips[SCROLL_BAR_STATE_COUNT];
    ZUNImage thumbImages[SCROLL_BAR_STATE_COUNT];
    EButtonSprite prevButton;
    EButtonSprite nextButton;
    EImageSprite trackSprite;
    ESpriteInterface thumbSprite;
    int32_t trackX = 0;
    int32_t trackY = 0;
    int32_t trackLength = 0;
    int32_t travel = 1;
    int32_t position = 0;
    int32_t range = 0;
    int32_t step = SCROLL_BAR_DEFAULT_STEP;
    int32_t grabOffset = 0;
    ESpriteInterface* target = nullptr;

  private:
    // Controls make their image from their style only: the image holder's Create stays out of reach.
    using ESpriteInterface::Create;
};
