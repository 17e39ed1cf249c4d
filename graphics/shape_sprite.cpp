/*
 * Draws single-colour poly-lines and rectangles through the render context's drawing context. A
 * Prepare call turns one shape into spans, and ExecuteFill paints them only when that call
 * returned 0. The setters issue refreshes around their changes; where the area itself changes, the
 * first must come before the old box is overwritten.
 */
#include "graphics/shape_sprite.h"

#include <algorithm>

#include "graphics/render_context.h"
#include "stdlib/ptr_array.h"

int EShapeSprite::IsVisible() const { return visible != 0 && transparency < BLIT_TRANSPARENCY_INVISIBLE; }

void EShapeSprite::SetColor(uint32_t value) {
    color = value;
    Refresh(nullptr);
}

void EShapeSprite::SetTransparency(uint32_t value) {
    if (value == transparency) return;
    // IsVisible depends on this value, so a refresh is issued under the old state and again under
    // the new one.
    Refresh(nullptr);
    transparency = value;
    Refresh(nullptr);
}

void EShapeSprite::SetFillFlags(uint32_t value) {
    fillFlags = value;
    Refresh(nullptr);
}

// Leaving here, before points is destroyed, lets virtual calls still reach this class.
ELineSprite::~ELineSprite() { LeaveServer(); }

void ELineSprite::SetPoints(const ImagePoint* list, int32_t count) {
    Refresh(nullptr);
    if (!list || count < 0) count = 0;
    const uint32_t n = std::min<uint32_t>(uint32_t(count), kMaxArrayLength);
    points.assign(list, list + n);
    if (n == 0) return;
    rect = BoundingBox(points.data(), points.size());
    Refresh(nullptr);
}

void ELineSprite::Draw(RenderContext* render) {
    if (!render) return;
    DrawContext* dc = render->ops.GetDrawContext(render);
    if (!dc) return;
    // Four points give three fills; a single point draws nothing.
    for (size_t i = 1; i < points.size(); ++i) {
        const ImagePoint& a = points[i - 1];
        const ImagePoint& b = points[i];
        if (PrepareLine(dc, a.x, a.y, b.x, b.y, color, transparency, fillFlags) == 0) ExecuteFill(dc);
    }
}

ERectangleSprite::~ERectangleSprite() { LeaveServer(); }

void ERectangleSprite::SetRect(const ImageRect& value) {
    Refresh(nullptr);
    // Kept with its edges in order, as the fill draws it, so that its refreshes cover what it shows.
    rect = {std::min(value.left, value.right), std::min(value.top, value.bottom), std::max(value.left, value.right),
            std::max(value.top, value.bottom)};
    Refresh(nullptr);
}

void ERectangleSprite::Draw(RenderContext* render) {
    if (!render) return;
    DrawContext* dc = render->ops.GetDrawContext(render);
    if (dc && PrepareRectangle(dc, &rect, color, transparency, fillFlags) == 0) ExecuteFill(dc);
}
