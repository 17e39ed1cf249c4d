#pragma once
// SpriteCanvas: a drawing context bound to one image, with which the controls compose their own
// pictures (frames, bars, rendered text) from style images: plain copies, blends and rows or
// columns of tiles. Each blit is prepared and executed only when the preparation accepted it.
// Canvases may be made on any thread; their drawing contexts are reused from one to the next.
#include <cstdint>

#include "graphics/draw_context.h"

class SpriteCanvas {
  public:
    // Binds a new drawing context to the whole target; IsReady tells whether that worked.
    explicit SpriteCanvas(ImageInfo* target);
    ~SpriteCanvas();
    SpriteCanvas(const SpriteCanvas&) = delete;
    SpriteCanvas& operator=(const SpriteCanvas&) = delete;

    bool IsReady() const { return context != nullptr; }
    // Prepares and executes the request; false when it was refused or nothing is bound.
    bool Blit(const BlitParameters& request);
    // The inclusive source rectangle (null: all of it) at (x, y) with the blit flags (0: a plain
    // copy).
    bool Draw(const ImageInfo* source, int32_t x, int32_t y, uint32_t flags = 0, const ImageRect* sourceRect = nullptr);
    // count copies of source from (x, y) on, each its own extent further along x (horizontal) or
    // y: one blit of the source, then copies of what is drawn already, doubling each time.
    void Tile(const ImageInfo* source, int32_t x, int32_t y, int64_t count, bool horizontal);
    // Repeats the drawn cell (an inclusive rectangle of the target) until count cells stand side
    // by side along x (horizontal) or y, doubling the copied run each time; the target's edge
    // ends the run.
    void Repeat(const ImageRect& cell, int64_t count, bool horizontal);

  private:
    ImageInfo* target = nullptr;
    DrawContext* context = nullptr;
    int32_t width = 0;
    int32_t height = 0;
};
