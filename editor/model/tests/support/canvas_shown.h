#pragma once
// What a page canvas shows, for tests that compare one build with another: its picture as drawn
// and how many sprites make it, nested ones too.
#include <cstdint>

#include "editor/model/editor_state.h"
#include "editor/model/page_canvas.h"
#include "forms/tests/support/pixel_golden.h"
#include "graphics/image_buffer.h"

struct CanvasShown {
    PixelDump picture;
    int32_t sprites = 0;
    bool operator==(const CanvasShown& other) const {
        return sprites == other.sprites && picture.width == other.picture.width &&
               picture.height == other.picture.height && picture.pixels == other.picture.pixels;
    }
};

inline int32_t CountSprites(const ESpriteServer& server) {
    int32_t count = server.GetSpriteCount();
    for (int32_t i = 0; i < server.GetSpriteCount(); ++i) {
        if (auto* nested = dynamic_cast<const ESpriteServer*>(server.GetSpriteAt(i))) count += CountSprites(*nested);
    }
    return count;
}

// The canvas drawn up to date, then what it shows.
inline CanvasShown ShownBy(PageCanvas& canvas) {
    canvas.View().UpdateImage();
    CanvasShown shown;
    shown.sprites = CountSprites(canvas.View());
    if (const ImageBuffer* image = canvas.View().GetImage()) shown.picture = DumpImage(image);
    return shown;
}

// The checkerboard the editor draws behind a page by default.
inline void DrawTestCheckerboard(ImageBuffer* image) { DrawCheckerboard(image, 0xFFFFFF, 0xC4C4C4); }
