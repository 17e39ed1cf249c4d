/*
 * Builds a scroll bar out of a style and keeps one position for it, which mouse input, the arrow
 * buttons and other controls change. Create renders the images first and then lends the parts to
 * the sprite list, ending in SetRange, which picks enabled or disabled looks. The changes by
 * click, drag, wheel and arrow end in SetPosition, which clamps, places the thumb and drives the
 * target; the handler then notifies the parent. ThumbPosition and PositionFromPoint convert
 * between positions and pixels through range and travel, so both must be set before the thumb is
 * placed.
 */
#include "forms/scroll_bar_sprite.h"

#include <algorithm>
#include <new>

#include "graphics/image_sprite.h"
#include "platform/system_text.h"
#include "stdlib/description.h"

namespace {

ResultCode BufferFailedMessage() { return ResultFromText(platform::SystemText("画像バッファの生成に失敗しました。")); }

// A drawing context given back however the drawing ends.
struct HeldDrawContext {
    DrawContext* dc = CreateDrawContext();
    ~HeldDrawContext() {
        if (dc) DestroyDrawContext(dc);
    }
};

// Sums and products are formed in 64 bits and pinned here, so an extreme coordinate or step sticks
// at the end of the int32_t range instead of wrapping to the other side.
int32_t Saturate(int64_t value) { return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// Whether the sprite is in the list of root or of any server below it, found by its address
// alone (it is not touched: it may be gone).
bool TreeHolds(ESpriteServer* root, const ESprite* sprite) {
    // Depth first: the address is compared before the child is looked into, so a sprite at any
    // level below root is found without reading through the pointer being searched for.
    for (int32_t i = 0; i < root->GetSpriteCount(); ++i) {
        ESprite* child = root->GetSpriteAt(i);
        if (child == sprite) return true;
        // The children of a live list are live: no guarded cast is needed to look inside them.
        if (auto* server = static_cast<ESpriteServer*>(child->DynamicCast(ESpriteServer::kClassName)))
            if (TreeHolds(server, sprite)) return true;
    }
    return false;
}

// Copies one image onto another at (x, y), plain.
void CopyImage(DrawContext* dc, const ImageInfo* source, int32_t x, int32_t y) {
    BlitParameters blit{};
    blit.x = x;
    blit.y = y;
    blit.source = source;
    // A blit that the preparation refuses is skipped without an error, so the target simply keeps
    // its pixels there.
    if (PrepareBlit(dc, &blit) == 0) ExecuteBlit(dc);
}

}  // namespace

// For length 200 and buttons 16 long, the down button starts at 184 and the track is 168 long. A
// length below the two buttons gives a negative track length (20 gives -12), which Create clamps
// to 0. The track's origin and the down button's place across the bar stay as the style had them.
void LayoutScrollBarStyle(ScrollBarStyle* style, int32_t length) {
    style->up_x = style->up_y = 0;
    if (style->horizontal) {
        style->width = length;
        style->down_x = length - style->down_button.width;
        style->track_length = style->down_x - style->up_button.width;
    } else {
        style->height = length;
        style->down_y = length - style->down_button.height;
        style->track_length = style->down_y - style->up_button.height;
    }
}

EScrollBarSprite::EScrollBarSprite() = default;

EScrollBarSprite::~EScrollBarSprite() {
    // The parts are members: out of the list before the server would delete them.
    RemoveAllSprites();
}

bool EScrollBarSprite::IsPart(const ESprite* sprite) const {
    return sprite == &prevButton || sprite == &nextButton || sprite == &trackSprite || sprite == &thumbSprite;
}

ResultCode EScrollBarSprite::DeleteSprite(ESprite* sprite) {
    if (IsPart(sprite)) return RemoveSprite(sprite);
    return ESpriteInterface::DeleteSprite(sprite);
}

void EScrollBarSprite::DeleteAllSprites() {
    // Only parts that are in this list are taken out, since Create can return before the track and
    // the thumb have joined. After the loop the base class finds none of the member sprites left
    // to delete.
    for (ESprite* part : {static_cast<ESprite*>(&prevButton), static_cast<ESprite*>(&nextButton),
                          static_cast<ESprite*>(&trackSprite), static_cast<ESprite*>(&thumbSprite)})
        if (part->GetServer() == this) RemoveSprite(part);
    ESpriteInterface::DeleteAllSprites();
}

ImageBuffer* EScrollBarSprite::GetThumbImage(ScrollBarState look) const {
    return look >= 0 && look < SCROLL_BAR_STATE_COUNT ? thumbImages[look].GetImage() : nullptr;
}

ImageBuffer* EScrollBarSprite::GetColumnStrip(ScrollBarState look) const {
    return look >= 0 && look < SCROLL_BAR_STATE_COUNT ? columnStrips[look].GetImage() : nullptr;
}

// --- creation ---

ResultCode EScrollBarSprite::Create(const ScrollBarStyle& barStyle) {
    // The parts leave the list and let go of their images before the holders release them;
    // otherwise the track and thumb sprites would still refer to released images. Resetting
    // nextPriority gives the two buttons priorities 0 and 1 again when the bar is created anew.
    RemoveAllSprites();
    nextPriority = 0;
    trackSprite.Attach(nullptr);
    thumbSprite.Attach(nullptr);
    for (int k = 0; k < SCROLL_BAR_STATE_COUNT; ++k) {
        columnStrips[k].Release();
        thumbImages[k].Release();
    }
    if (!MakeImageBuffer([&] {
            return ESpriteServer::Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, barStyle.width, barStyle.height, 32, 0);
        }))
        return BufferFailedMessage();

    if (const ResultCode result = prevButton.Create(barStyle.up_button); result != 0) return result;
    if (const ResultCode result = nextButton.Create(barStyle.down_button); result != 0) return result;
    prevButton.SetPosition(barStyle.up_x, barStyle.up_y);
    nextButton.SetPosition(barStyle.down_x, barStyle.down_y);
    // The parts join the list unless memory is out.
    if (AddChild(u"ID_PREV", &prevButton) != 0 || AddChild(u"ID_NEXT", &nextButton) != 0) throw std::bad_alloc();
    prevButton.SetVisible(1);
    nextButton.SetVisible(1);

    // The axis and the track length are needed from here on: the strips, NormalThumbLength and
    // ThumbPosition all depend on them. The lower clamp turns the negative length of a bar too
    // short for its buttons into no track at all.
    horizontal = barStyle.horizontal ? 1 : 0;
    trackLength = std::clamp(barStyle.track_length, 0, IMAGE_MAX_SIDE);
    // A context, and its binding to a strip of the bar's own, lack nothing but memory.
    const HeldDrawContext held;
    DrawContext* dc = held.dc;
    if (!dc) throw std::bad_alloc();
    ResultCode result = 0;
    for (int k = 0; k < SCROLL_BAR_STATE_COUNT && result == 0; ++k) {
        // A look without a column of its own borrows the normal one, so a style needs to supply
        // only that. The thumbs below follow the same rule.
        const ImageInfo* column = barStyle.columns[k] ? barStyle.columns[k] : barStyle.columns[SCROLL_BAR_STATE_NORMAL];
        if (!column) {
            result = ResultFromText(platform::SystemText("カラム画像が指定されていません。"));
            break;
        }
        // A track shorter than a pixel has no strip to show.
        if (trackLength > 0) {
            ImageBuffer* strip = MakeImageBuffer([&] {
                return horizontal ? columnStrips[k].Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, trackLength,
                                                           column->height, 32, 0)
                                  : columnStrips[k].Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, column->width,
                                                           trackLength, 32, 0);
            });
            if (!strip) {
                result = BufferFailedMessage();
                break;
            }
            if (SetDrawTarget(dc, strip, nullptr, nullptr) != 0) throw std::bad_alloc();
            // At least 1, so that a column without extent cannot keep the loop on one offset
            // forever. A 16 pixel column on a 168 pixel track is copied at 0, 16 and so on up to
            // 160, the last copy reaching 8 pixels past the end.
            const int32_t tile = std::max(horizontal ? column->width : column->height, 1);
            for (int32_t offset = 0; offset < trackLength; offset += tile)
                CopyImage(dc, column, horizontal ? offset : 0, horizontal ? 0 : offset);
        }
        const ImageInfo* thumb = barStyle.thumbs[k] ? barStyle.thumbs[k] : barStyle.thumbs[SCROLL_BAR_STATE_NORMAL];
        if (!thumb) {
            result = ResultFromText(platform::SystemText("つまみ画像が指定されていません。"));
            break;
        }
        if (!MakeImageBuffer([&] { return thumbImages[k].CreateCopy(thumb, 0); })) result = BufferFailedMessage();
    }
    if (result != 0) return result;

    trackHover = 0;
    thumbMode = 0;
    trackX = barStyle.track_x;
    trackY = barStyle.track_y;
    // The pixels the thumb's leading edge can move: a track of 168 with a thumb of 28 gives 140. A
    // thumb as long as the track or longer gives 1, which keeps the division in PositionFromPoint
    // valid.
    travel = std::max(trackLength - NormalThumbLength(), 1);
    // Position and range are reset before ShowLooks, because it places the thumb from them.
    position = 0;
    range = 0;
    step = SCROLL_BAR_DEFAULT_STEP;
    ShowLooks(SCROLL_BAR_STATE_DISABLED, SCROLL_BAR_STATE_DISABLED);
    trackSprite.SetPosition(trackX, trackY);
    if (AddSprite(SCROLL_BAR_TRACK_PRIORITY, &trackSprite) != 0 || AddSprite(SCROLL_BAR_THUMB_PRIORITY, &thumbSprite) != 0)
        throw std::bad_alloc();
    // Hiding both also turns off their mouse handling, since InTrack and OverThumb refuse a hidden
    // sprite.
    trackSprite.SetVisible(trackLength > 0);
    thumbSprite.SetVisible(trackLength > 0);
    // Disables both arrow buttons, and hands 0 to a target that is still attached.
    SetRange(0);
    return 0;
}

// The normal look sets the length for travel and for centring on a click, so the geometry does not
// shift when another look is shown.
int32_t EScrollBarSprite::NormalThumbLength() const {
    const ImageBuffer* thumb = thumbImages[SCROLL_BAR_STATE_NORMAL].GetImage();
    return thumb ? (horizontal ? thumb->width : thumb->height) : 0;
}

// --- looks ---

void EScrollBarSprite::ShowThumb(ScrollBarState look) {
    ImageBuffer* image = thumbImages[look].GetImage();
    // Mouse moves over the thumb come here one after the other, so an image that is already shown
    // is not attached again.
    if (thumbSprite.GetImage() != image) thumbSprite.Attach(image);
}

void EScrollBarSprite::ShowTrack(ScrollBarState look) {
    ImageBuffer* image = columnStrips[look].GetImage();
    if (trackSprite.GetImage() != image) trackSprite.Attach(image);
}

void EScrollBarSprite::ShowLooks(ScrollBarState trackLook, ScrollBarState thumbLook) {
    ShowTrack(trackLook);
    ShowThumb(thumbLook);
    const ImagePoint at = ThumbPosition(position);
    thumbSprite.SetPosition(at.x, at.y);
}

void EScrollBarSprite::Enable(int flag) {
    // The flag has to be stored first, because SetRange reads it to choose between the normal and
    // the disabled looks.
    ESpriteInterface::Enable(flag);
    // SetRange shows the looks that fit the range and the enabled flag.
    SetRange(range);
}

// --- position and range ---

ESpriteInterface* EScrollBarSprite::GetTarget() {
    if (!target) return nullptr;
    // A bar inside a form drives its target only while the target is still part of that form.
    ESpriteServer* top = nullptr;
    // Climbs to the outermost interface above the bar. A bar without a parent leaves top null, and
    // its target is then returned unchecked.
    for (ESpriteInterface* level = GetParentInterface(); level; level = level->GetParentInterface()) top = level;
    if (top && !TreeHolds(top, target)) target = nullptr;
    return target;
}

void EScrollBarSprite::SetRange(int32_t value) {
    const bool scrollable = value >= 1;
    // Values below 1 are stored as 0, while the target further down receives the value as given. A
    // position beyond a shrunken range is pulled in: 80 becomes 50 when the range drops to 50.
    range = scrollable ? value : 0;
    position = scrollable ? std::clamp(position, 0, range) : 0;
    // A disabled bar keeps its range and position and only looks and acts disabled, so enabling it
    // later restores the same place.
    const bool live = scrollable && enabled;
    prevButton.Enable(live);
    nextButton.Enable(live);
    if (live)
        ShowLooks(SCROLL_BAR_STATE_NORMAL, SCROLL_BAR_STATE_NORMAL);
    else
        ShowLooks(SCROLL_BAR_STATE_DISABLED, SCROLL_BAR_STATE_DISABLED);
    // ShowLooks has already placed the thumb; this call is what passes the position on to the
    // target. With nothing to scroll the target gets the range only.
    if (scrollable) SetPosition(position);
    if (ESpriteInterface* driven = GetTarget()) {
        if (horizontal)
            driven->SetHorzRange(value);
        else
            driven->SetVertRange(value);
    }
}

// Sends no notification itself, so code can set a position without its container hearing of a
// scroll; the input handlers call Notify afterwards.
void EScrollBarSprite::SetPosition(int32_t value) {
    if (range < 1) return;
    position = std::clamp(value, 0, range);
    const ImagePoint at = ThumbPosition(position);
    thumbSprite.SetPosition(at.x, at.y);
    if (ESpriteInterface* driven = GetTarget()) {
        if (horizontal)
            driven->SetHorzPosition(position);
        else
            driven->SetVertPosition(position);
    }
}

void EScrollBarSprite::MoveBy(int64_t amount) { SetPosition(Saturate(int64_t(position) + amount)); }

void EScrollBarSprite::AttachTarget(ESpriteInterface* control) {
    // The target stays null while the values are taken over, so SetRange and SetPosition write
    // neither to the previous control nor back to the one being read. The range goes first because
    // SetPosition clamps to it.
    target = nullptr;
    if (control) {
        SetRange(horizontal ? control->GetHorzRange() : control->GetVertRange());
        SetPosition(horizontal ? control->GetHorzPosition() : control->GetVertPosition());
    }
    target = control;
}

ImagePoint EScrollBarSprite::ThumbPosition(int32_t value) const {
    // With travel 140 and range 100, position 50 lies 70 pixels along the track. The range test
    // also guards the division.
    const int32_t offset = range < 1 ? 0 : Saturate(int64_t(value) * travel / range);
    return horizontal ? ImagePoint{Saturate(int64_t(trackX) + offset), trackY}
                      : ImagePoint{trackX, Saturate(int64_t(trackY) + offset)};
}

int32_t EScrollBarSprite::PositionFromPoint(int32_t x, int32_t y) const {
    if (travel == 0) return 0;
    // The point stands for the thumb's leading edge, not the mouse, so callers first subtract the
    // grab offset or half a thumb. Doubling before the division keeps the half needed for
    // rounding: with travel 140 and range 100, 71 pixels give 101, and (101 + 1) >> 1 is 51.
    const int64_t v = horizontal ? int64_t(x) - trackX : int64_t(y) - trackY;
    const int64_t q = 2 * v * range / travel;
    // Halving rounded down: the nearest position, halves rounded up.
    return Saturate((q + 1) >> 1);
}

// --- mouse ---

bool EScrollBarSprite::InTrack(ImagePoint p) const {
    if (!trackSprite.IsVisible()) return false;
    const ImageRect r = trackSprite.GetRect();
    return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

bool EScrollBarSprite::OverThumb(ImagePoint p) const {
    return thumbSprite.IsVisible() && ImageSolidAt(thumbSprite.GetImage(), thumbSprite.InverseTransformPoint(p.x, p.y));
}

// Replaces the base test, so the bar's own picture takes no hit: a point counts only over a
// button, the track or a solid part of the thumb. The parts lie in the bar's coordinates, hence
// the conversion first.
int EScrollBarSprite::HitTest(int32_t x, int32_t y) {
    const ImageBuffer* image = GetImage();
    if (!image) return 0;
    const ImagePoint p = InverseTransformPoint(x, y);
    if (p.x < 0 || p.y < 0 || p.x >= image->width || p.y >= image->height) return 0;
    return prevButton.HitTest(p.x, p.y) || nextButton.HitTest(p.x, p.y) || InTrack(p) || OverThumb(p);
}

void EScrollBarSprite::OnMouseMove(uint32_t flags, int32_t x, int32_t y) {
    const ImagePoint p = InverseTransformPoint(x, y);
    if (thumbMode == 2) {
        // Taking off the grab offset keeps the thumb under the mouse at the spot where it was
        // seized. Seized 10 pixels in and dragged to 110, its edge belongs at 100; with the track
        // at 16, travel 140 and range 100, that is position 60.
        const int32_t grabbed = Saturate(int64_t(Along(p)) - grabOffset);
        const int32_t old = position;
        SetPosition(horizontal ? PositionFromPoint(grabbed, p.y) : PositionFromPoint(p.x, grabbed));
        if (position != old) Notify(this, NOTIFY_SCROLL_TRACK, position);
        return;
    }
    ESpriteInterface::OnMouseMove(flags, x, y);
    if (range < 1 || !enabled) return;
    // The thumb lies over the track, so it is tested first. Neither branch undoes the other's
    // look; OnMouseLeave resets both.
    if (OverThumb(p)) {
        thumbMode = 1;
        ShowThumb(SCROLL_BAR_STATE_FOCUS);
    } else if (InTrack(p)) {
        trackHover = 1;
        ShowTrack(SCROLL_BAR_STATE_FOCUS);
    }
}

void EScrollBarSprite::OnMouseLeave(uint32_t flags, int32_t x, int32_t y) {
    ESpriteInterface::OnMouseLeave(flags, x, y);
    // A drag holds the mouse: it ends with the release or a cancelled capture, not here.
    if (thumbMode == 2) return;
    trackHover = 0;
    thumbMode = 0;
    // Called for its side effect of choosing the looks again, normal or disabled; the target
    // receives the unchanged range and position once more.
    SetRange(range);
}

int EScrollBarSprite::OnSetCursor(int32_t, int32_t) { return RequestCursor(FORM_FOCUS_CURSOR) == 0; }

int EScrollBarSprite::OnMouseWheel(uint32_t, uint32_t delta, int32_t, int32_t) {
    // The low 16 bits of delta are signed. One full notch moves by step, and turning the wheel
    // forward lowers the position. A turn too small to give a whole unit is dropped, without a
    // notification.
    const int64_t d = int64_t(int16_t(uint16_t(delta))) * step / platform::WHEEL_DELTA;
    if (d != 0) {
        MoveBy(-d);
        Notify(this, NOTIFY_SCROLL_WHEEL, position);
    }
    return 1;
}

int EScrollBarSprite::OnLButtonDown(uint32_t flags, int32_t x, int32_t y) {
    // The children see the press first, so an arrow button under the mouse handles it alone. A bar
    // that cannot scroll still reports the press as handled.
    if (ESpriteInterface::OnLButtonDown(flags, x, y) || range < 1 || !enabled) return 1;
    const ImagePoint p = InverseTransformPoint(x, y);
    if (OverThumb(p)) {
        const ImagePoint at = ThumbPosition(position);
        grabOffset = Saturate(int64_t(Along(p)) - Along(at));
        thumbMode = 2;
        ShowThumb(SCROLL_BAR_STATE_TRACKING);
        // Null means that the bar itself holds the capture rather than a child. The parents record
        // the path to it, so a drag goes on when the mouse leaves the bar.
        SetCapture(nullptr);
    } else if (InTrack(p)) {
        // Half the thumb is taken off so that it ends up centred on the click: with a thumb of 28,
        // a click at 100 puts its edge at 86.
        const int32_t centred = Saturate(int64_t(Along(p)) - NormalThumbLength() / 2);
        SetPosition(horizontal ? PositionFromPoint(centred, p.y) : PositionFromPoint(p.x, centred));
        Notify(this, NOTIFY_SCROLL_PAGE, position);
    }
    return 1;
}

int EScrollBarSprite::OnLButtonUp(uint32_t flags, int32_t x, int32_t y) {
    ESpriteInterface::OnLButtonUp(flags, x, y);
    if (thumbMode == 2) {
        const ImagePoint p = InverseTransformPoint(x, y);
        // The mode has to leave 2 before ReleaseCapture below, which comes back through
        // CancelCapture; still in mode 2, that would reset the mode and replace the look just
        // chosen.
        thumbMode = OverThumb(p) ? 1 : 0;
        Notify(this, NOTIFY_SCROLL_END, position);
        ShowThumb(thumbMode ? SCROLL_BAR_STATE_FOCUS : SCROLL_BAR_STATE_NORMAL);
        ReleaseCapture(nullptr);
    }
    return 1;
}

void EScrollBarSprite::CancelCapture() {
    ESpriteInterface::CancelCapture();
    // A cancelled drag keeps the position it reached and sends no NOTIFY_SCROLL_END. With range 0
    // the thumb keeps its disabled look.
    if (thumbMode != 2) return;
    thumbMode = 0;
    if (range >= 1) ShowThumb(SCROLL_BAR_STATE_NORMAL);
}

// --- notifications and the item's command ---

int EScrollBarSprite::Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) {
    // The bar's own notifications go straight up to the parent. A button's notification, whatever
    // its code, becomes one step and is sent on in the bar's name; those of other senders stop
    // here with 0.
    if (!sender || sender == this) return ESpriteInterface::Notify(sender, code, parameter);
    if (sender == &prevButton || sender->GetName().Compare(u"ID_PREV") == 0)
        MoveBy(-int64_t(step));
    else if (sender == &nextButton || sender->GetName().Compare(u"ID_NEXT") == 0)
        MoveBy(step);
    else
        return 0;
    return ESpriteInterface::Notify(this, NOTIFY_SCROLL_STEP, position);
}

int EScrollBarSprite::ApplyCommand(EDescription* command, int32_t) {
    if (!command) return 0;
    if (const EDescription* bar = command->GetContentTag(0, u"bar")) {
        // The range goes first: SetPosition does nothing while the range is below 1 and otherwise
        // clamps to it, so a position applied earlier could be lost or cut.
        SetRange(bar->GetAttrInteger(u"range", 0));
        SetPosition(bar->GetAttrInteger(u"pos", 0));
    }
    return 0;
}
