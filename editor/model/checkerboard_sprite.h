#pragma once
// The checkerboard that shows through where a page is transparent: one tile of the pattern
// repeated over the page's rectangle and drawn straight into the composed image, so that it
// holds a tile's pixels rather than a page's.
#include <cstdint>
#include <functional>

#include "graphics/sprite.h"

class ECheckerboardSprite : public ESprite {
    VRA_DECLARE_CLASS(ECheckerboardSprite, ESprite)

  public:
    // The side of the largest tile: a whole number of the pattern's periods (two 32-pixel cells).
    static constexpr int32_t kTileSide = 256;

    ECheckerboardSprite() = default;
    ~ECheckerboardSprite() override;

    // Covers width x height from the origin with the pattern `paint` draws into a tile (a 32-bit
    // RGB image from the pattern's origin: as large as the page, up to kTileSide each way). False
    // when the image budget refuses the tile, std::bad_alloc when the heap cannot give it; the
    // sprite then covers nothing, as when `paint` throws (the exception goes on to the caller).
    bool Create(int32_t width, int32_t height, const std::function<void(ImageBuffer*)>& paint);

    ImageRect GetRect() const override { return rect; }
    void Draw(RenderContext* render) override;
    const ImageBuffer* GetTile() const { return tile; }

  private:
    void ReleaseTile();

    ImageBuffer* tile = nullptr;
    ImageRect rect{0, 0, -1, -1};
};
