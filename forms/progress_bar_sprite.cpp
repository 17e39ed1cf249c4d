/*
 * Composes a frame strip and a full bar strip once from start, middle and end pieces, then shows
 * progress by copying a growing part of the bar strip over the frame. Create has to build both
 * strips first, because DrawFace returns at once while an image is missing. Later changes of range
 * or position go through Show, which stores the pair, repaints the face with DrawFace and then
 * calls Refresh. A drawing context that can't be had is thrown as std::bad_alloc: the setters and
 * Redraw run inside OrWhenMemoryIsOut, while ApplyCommand lets it pass to its caller.
 */
#include "forms/progress_bar_sprite.h"

#include <algorithm>
#include <new>

#include "forms/sprite_canvas.h"
#include "graphics/image_sprite.h"
#include "stdlib/description.h"
#include "stdlib/out_of_memory.h"

namespace {

// The height can be negative, so the sign is dropped before it is used as a length.
int32_t Height(const ImageInfo* image) { return image->height < 0 ? -image->height : image->height; }

// Along the bar: widths of a horizontal bar, heights of a vertical one.
int32_t Along(const ImageInfo* image, bool horizontal) { return horizontal ? image->width : Height(image); }
int32_t Across(const ImageInfo* image, bool horizontal) { return horizontal ? Height(image) : image->width; }

// Start piece, count middle tiles, end piece, one after the other from 0 along the bar.
void DrawRun(SpriteCanvas& canvas, const ImageInfo* first, const ImageInfo* middle, const ImageInfo* last,
             int64_t tiles, bool horizontal) {
    const int32_t afterFirst = Along(first, horizontal);
    // Where the last piece begins: a first piece of 10 and 11 tiles of 16 put it at 186. Create
    // has already bounded the strip's length, so the casts below lose nothing.
    const int64_t afterTiles = afterFirst + tiles * Along(middle, horizontal);
    if (horizontal) {
        canvas.Draw(first, 0, 0);
        canvas.Tile(middle, afterFirst, 0, tiles, true);
        canvas.Draw(last, int32_t(afterTiles), 0);
    } else {
        canvas.Draw(first, 0, 0);
        canvas.Tile(middle, 0, afterFirst, tiles, false);
        canvas.Draw(last, 0, int32_t(afterTiles));
    }
}

}  // namespace

int EProgressBarSprite::IsKindOf(const char* name) const {
    return ClassNameEquals(name, kClassName) ? 1 : ESpriteInterface::IsKindOf(name);
}

void* EProgressBarSprite::DynamicCast(const char* name) {
    return ClassNameEquals(name, kClassName) ? this : ESpriteInterface::DynamicCast(name);
}

// Answers 1 when a piece is missing, a size is too large or an image can't be made, and 0 on
// success.
int EProgressBarSprite::Create(const ProgressBarStyle* style) {
    if (!style || !style->frame_left || !style->frame_right || !style->frame_way || !style->bar_left ||
        !style->bar_right || !style->bar_way)
        return 1;
    const bool horz = style->horizontal != 0;
    horizontal = horz ? 1 : 0;
    barX = style->bar_x;
    barY = style->bar_y;
    barStartLength = Along(style->bar_left, horz);
    barEndLength = Along(style->bar_right, horz);

    // Sizes in 64 bits: the item's length is the skin's.
    const int64_t frameStep = std::max(1, Along(style->frame_way, horz));
    const int64_t ends = int64_t(Along(style->frame_left, horz)) + Along(style->frame_right, horz);
    // Only whole tiles are used, and at least one, so the result can differ from the size asked
    // for. A width of 200 with ends of 10 and 10 and a step of 16 gives 180 / 16 = 11 tiles and a
    // length of 196.
    const int64_t tiles = std::max<int64_t>(1, ((horz ? style->width : style->height) - ends) / frameStep);
    const int64_t length = ends + tiles * frameStep;
    const int64_t across = horz ? style->height : style->width;
    // The bar repeats its own middle piece as often as the frame does, so its length follows from
    // the frame's tile count.
    const int64_t barLength = int64_t(barStartLength) + tiles * std::max(1, Along(style->bar_way, horz)) + barEndLength;
    const int64_t barAcross =
        std::max({Across(style->bar_left, horz), Across(style->bar_right, horz), Across(style->bar_way, horz)});
    if (length > IMAGE_MAX_SIDE || across > IMAGE_MAX_SIDE || barLength > IMAGE_MAX_SIDE) return 1;
    const int32_t width = int32_t(horz ? length : across), height = int32_t(horz ? across : length);

    constexpr ImageFormat kFormat = IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA;
    ImageBuffer* face = MakeImageBuffer([&] { return ESpriteInterface::Create(kFormat, width, height, 32, 0); });
    if (!face) return 1;
    SetBackgroundFill(0);
    ImageBuffer* frame = MakeImageBuffer([&] { return frameImage.Create(kFormat, width, height, 32, 0); });
    if (!frame) return 1;
    ImageBuffer* bar = MakeImageBuffer([&] {
        return barImage.Create(kFormat, int32_t(horz ? barLength : barAcross), int32_t(horz ? barAcross : barLength),
                               32, 0);
    });
    if (!bar) return 1;
    // Canvases bound to images just made lack nothing but the memory of their drawing contexts.
    {
        // The block ends this canvas before DrawFace reads the image as a source.
        SpriteCanvas canvas(frame);
        if (!canvas.IsReady()) throw std::bad_alloc();
        // A vertical bar starts at the bottom: its end piece is drawn at the top.
        if (horz)
            DrawRun(canvas, style->frame_left, style->frame_way, style->frame_right, tiles, true);
        else
            DrawRun(canvas, style->frame_right, style->frame_way, style->frame_left, tiles, false);
    }
    {
        SpriteCanvas canvas(bar);
        if (!canvas.IsReady()) throw std::bad_alloc();
        if (horz)
            DrawRun(canvas, style->bar_left, style->bar_way, style->bar_right, tiles, true);
        else
            DrawRun(canvas, style->bar_right, style->bar_way, style->bar_left, tiles, false);
    }
    // DrawFace reads both values, so they are set first; position 0 paints the frame alone.
    range = 100;
    position = 0;
    DrawFace();
    return 0;
}

void EProgressBarSprite::Redraw() {
    OrWhenMemoryIsOut(false, [&] {
        DrawFace();
        return true;
    });
}

void EProgressBarSprite::DrawFace() {
    ImageBuffer* face = GetImage();
    const ImageBuffer* frame = frameImage.GetImage();
    const ImageBuffer* bar = barImage.GetImage();
    if (!face || !frame || !bar) return;
    SpriteCanvas canvas(face);
    // Nothing is drawn yet: the face stays as it was.
    if (!canvas.IsReady()) throw std::bad_alloc();
    canvas.Draw(frame, 0, 0);
    // Also keeps a range of 0 away from the divisions below.
    if (position <= 0 || range <= 0) return;
    if (position >= range) {
        canvas.Draw(bar, barX, barY, BLIT_ALPHA);
        return;
    }
    // position < range here, so the products stay below range x the bar's length.
    const int64_t barWidth = bar->width, barHeight = Height(bar);
    // Progress moves only the middle stretch: the start piece shows from the first step and the
    // end piece waits for the full bar. With a bar of 120, ends of 10 and position 50 of 100,
    // right is 10 + 50 * 100 / 100 = 60.
    if (horizontal) {
        const int64_t right = barStartLength + int64_t(position) * (barWidth - barEndLength - barStartLength) / range;
        const ImageRect part{0, 0, int32_t(right), int32_t(barHeight - 1)};
        canvas.Draw(bar, barX, barY, BLIT_ALPHA, &part);
    } else {
        // Top row of the visible part, counted from the bar's top because a vertical bar fills
        // upwards. The same numbers give 120 - (50 + 10) = 60.
        const int64_t t =
            barHeight - (int64_t(position) * (barHeight - barEndLength - barStartLength) / range + barStartLength);
        const ImageRect part{0, int32_t(t), int32_t(barWidth - 1), int32_t(barHeight - 1)};
        // Moving the target down by t as well keeps the bar's bottom edge in place while its top
        // rises.
        canvas.Draw(bar, barX, int32_t(int64_t(barY) + t), BLIT_ALPHA, &part);
    }
}

// DrawFace works from the members, so the new values go in before it runs. It throws before
// drawing anything, so putting the old pair back keeps the members in step with the face.
void EProgressBarSprite::Show(int32_t newRange, int32_t newPosition) {
    const int32_t oldRange = range, oldPosition = position;
    range = newRange;
    position = newPosition;
    try {
        DrawFace();
    } catch (const std::bad_alloc&) {
        range = oldRange;
        position = oldPosition;
        throw;
    }
    Refresh(nullptr);
}

// Lowering the range pulls position down with it: 80 of 100 becomes 50 of 50, a full bar. Raising
// it again leaves position at 50.
void EProgressBarSprite::ChangeRange(int32_t value) {
    value = std::max(value, 0);
    if (value != range) Show(value, std::min(position, value));
}

void EProgressBarSprite::ChangePosition(int32_t value) {
    // std::clamp needs its lower bound not above the upper one, so range must not be negative
    // here.
    value = std::clamp(value, 0, range);
    if (value != position) Show(range, value);
}

void EProgressBarSprite::SetRange(int32_t value) {
    OrWhenMemoryIsOut(false, [&] {
        ChangeRange(value);
        return true;
    });
}

void EProgressBarSprite::SetPosition(int32_t value) {
    OrWhenMemoryIsOut(false, [&] {
        ChangePosition(value);
        return true;
    });
}

int EProgressBarSprite::ApplyCommand(EDescription* command, int32_t) {
    if (!command) return 0;
    if (const EDescription* bar = command->GetContentTag(0, u"bar")) {
        // Range and position are one change: drawn once, and both as they were when it throws.
        const int32_t newRange = std::max(bar->GetAttrInteger(u"range", 0), 0);
        // The new range is settled first because it limits the position: range 50 with pos 80
        // gives 50 of 50, and a range of 0 or less gives 0 of 0, the bare frame.
        const int32_t newPosition = std::clamp(bar->GetAttrInteger(u"pos", 0), 0, newRange);
        if (newRange != range || newPosition != position) Show(newRange, newPosition);
    }
    return 0;
}
