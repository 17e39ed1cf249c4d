/*
 * Keeps one painted tile and repeats it over a page-sized rectangle when drawn. Create sets up the
 * tile and the rectangle, and Draw blits the copies that meet the clip.
 */
#include "editor/model/checkerboard_sprite.h"

#include <algorithm>

#include "graphics/draw_context.h"
#include "graphics/image_buffer.h"
#include "graphics/render_context.h"

ECheckerboardSprite::~ECheckerboardSprite() {
    LeaveServer();
    ReleaseTile();
}

void ECheckerboardSprite::ReleaseTile() {
    if (tile) ReleaseImageBuffer(tile);
    tile = nullptr;
}

bool ECheckerboardSprite::Create(int32_t width, int32_t height, const std::function<void(ImageBuffer*)>& paint) {
    Refresh(nullptr);
    ReleaseTile();
    // The rectangle stays empty until the tile is painted, so after a refusal or a throwing paint
    // Draw finds right < left and returns.
    rect = {0, 0, -1, -1};
    if (width < 1 || height < 1) return false;
    tile = CreateImageBufferOrThrow(IMAGE_FORMAT_RGB, std::min(width, kTileSide), std::min(height, kTileSide), 32, 0);
    if (!tile) return false;
    if (paint) paint(tile);
    rect = {0, 0, width - 1, height - 1};
    Refresh(nullptr);
    return true;
}

void ECheckerboardSprite::Draw(RenderContext* render) {
    if (!tile || !render) return;
    DrawContext* dc = render->ops.GetDrawContext(render);
    DrawTarget target{};
    if (!dc || GetDrawTarget(dc, &target) != 0) return;
    // Only the tiles that meet the part being composed.
    const int32_t left = std::max(rect.left, target.clip.left), top = std::max(rect.top, target.clip.top);
    const int32_t right = std::min(rect.right, target.clip.right), bottom = std::min(rect.bottom, target.clip.bottom);
    if (right < left || bottom < top) return;
    BlitParameters blit{};
    blit.source = tile;
    blit.colorB = 0xFFFFFF;
    // Starts at the tile boundary at or before the visible edge, which keeps the pattern aligned
    // to the origin: with 256-pixel tiles and top 300, y starts at 300 - 44 = 256.
    for (int32_t y = top - top % tile->height; y <= bottom; y += tile->height) {
        for (int32_t x = left - left % tile->width; x <= right; x += tile->width) {
            blit.x = x;
            blit.y = y;
            if (PrepareBlit(dc, &blit) == 0) ExecuteBlit(dc);
        }
    }
}
