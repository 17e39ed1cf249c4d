#pragma once
// EStaticFrameSprite: a nine-piece frame (corners, tiled edges, tiled pane) composed into an
// image of its own at a size snapped down to whole pane tiles. The combo list uses it around its
// list.
#include <cstdint>

#include "forms/sprite_interface.h"
#include "forms/style_records.h"
#include "graphics/zun_image.h"

class EStaticFrameSprite : public ESpriteInterface {
  public:
    EStaticFrameSprite() = default;
    ~EStaticFrameSprite() override;

    const char* GetClassName() const override { return "EStaticFrameSprite"; }
    int IsKindOf(const char* name) const override;
    void* DynamicCast(const char* name) override;
    static constexpr const char* kClassName = "EStaticFrameSprite";

    // Keeps a copy of every present piece, then lays the frame out at the size. 0, or 1 when a
    // copy cannot be made or Layout fails; std::bad_alloc when memory is out.
    int Create(const FrameStyle* style, int32_t width, int32_t height);
    // Composes the frame for the size: left column, pane columns that fit, right column, and the
    // same down. 0, or 1 without a pane or when the image cannot be made (beyond what an image
    // may hold, or refused by the thread's image allowance). std::bad_alloc when memory is out
    // for the image or its drawing; the frame then shows the image it showed before.
    int Layout(int32_t width, int32_t height);

    int32_t GetColumns() const { return columns; }
    int32_t GetRows() const { return rows; }

  protected:
    ZUNImage frameImage;
    int32_t leftWidth = 0;
    int32_t topHeight = 0;
    int32_t paneWidth = 0;
    int32_t paneHeight = 0;
    int32_t rightWidth = 0;
    int32_t bottomHeight = 0;
    int32_t columns = 0;
    int32_t rows = 0;
    ImageInfo* pieces[FRAME_PIECE_COUNT] = {};  // the own copies, FrameStyle order
    ZUNImage pieceHolders[FRAME_PIECE_COUNT];

  private:
    // Controls make their image from their style only: the image holder's Create stays out of reach.
    using ESpriteInterface::Create;
};
