#include "forms/static_frame_sprite.h"

#include <algorithm>
#include <new>

#include "forms/sprite_canvas.h"

namespace {

// Piece indices of the FrameStyle order.
enum : int { UPPER_LEFT, UPPER, UPPER_RIGHT, LEFT, PANE, RIGHT, UNDER_LEFT, UNDER, UNDER_RIGHT };

int32_t Width(const ImageInfo* piece) { return piece ? piece->width : 0; }
int32_t Height(const ImageInfo* piece) { return piece ? std::abs(piece->height) : 0; }

}  // namespace

EStaticFrameSprite::~EStaticFrameSprite() {
    // The shown image is the frame image: let go of it before the holder frees it.
    EImageSprite::Attach(nullptr);
}

int EStaticFrameSprite::IsKindOf(const char* name) const {
    return ClassNameEquals(name, kClassName) ? 1 : ESpriteInterface::IsKindOf(name);
}

void* EStaticFrameSprite::DynamicCast(const char* name) {
    return ClassNameEquals(name, kClassName) ? this : ESpriteInterface::DynamicCast(name);
}

int EStaticFrameSprite::Create(const FrameStyle* style, int32_t width, int32_t height) {
    if (!style) return 1;
    EImageSprite::Attach(nullptr);
    for (int i = 0; i < FRAME_PIECE_COUNT; ++i) {
        pieces[i] = nullptr;
        pieceHolders[i].Release();
        if (!style->images[i]) continue;
        pieces[i] = MakeImageBuffer([&] { return pieceHolders[i].CreateCopy(style->images[i], 0); });
        if (!pieces[i]) return 1;
    }
    return Layout(width, height);
}

int EStaticFrameSprite::Layout(int32_t width, int32_t height) {
    if (pieces[UPPER_LEFT]) {
        leftWidth = Width(pieces[UPPER_LEFT]);
        topHeight = Height(pieces[UPPER_LEFT]);
    } else {
        leftWidth = Width(pieces[LEFT]);
        topHeight = Height(pieces[UPPER]);
    }
    const ImageInfo* pane = pieces[PANE];
    if (!pane || pane->width < 1 || Height(pane) < 1) return 1;
    paneWidth = Width(pane);
    paneHeight = Height(pane);
    if (pieces[UNDER_RIGHT]) {
        rightWidth = Width(pieces[UNDER_RIGHT]);
        bottomHeight = Height(pieces[UNDER_RIGHT]);
    } else {
        rightWidth = Width(pieces[RIGHT]);
        bottomHeight = Height(pieces[UNDER]);
    }
    columns = int32_t(std::max<int64_t>(0, (int64_t(width) - leftWidth - rightWidth) / paneWidth));
    rows = int32_t(std::max<int64_t>(0, (int64_t(height) - topHeight - bottomHeight) / paneHeight));
    const int64_t frameWidth = int64_t(leftWidth) + int64_t(columns) * paneWidth + rightWidth;
    const int64_t frameHeight = int64_t(topHeight) + int64_t(rows) * paneHeight + bottomHeight;
    if (frameWidth > IMAGE_MAX_SIDE || frameHeight > IMAGE_MAX_SIDE) return 1;

    bool alpha = false;
    for (const ImageInfo* piece : pieces) alpha = alpha || (piece && (piece->format & IMAGE_FLAG_ALPHA));
    // Composed in a holder of its own: the image shown stays until the new one is whole.
    ZUNImage next;
    ImageBuffer* image = MakeImageBuffer([&] {
        return next.Create(alpha ? IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA : IMAGE_FORMAT_RGB, int32_t(frameWidth),
                           int32_t(frameHeight), 32, 0);
    });
    if (!image) return 1;
    {
        // Each band is drawn once across (its middle piece repeated), then the middle band is
        // repeated down: a few blits whatever the number of tiles.
        SpriteCanvas canvas(image);
        // A canvas bound to an image just made lacks only the memory of its drawing context.
        if (!canvas.IsReady()) throw std::bad_alloc();
        const int32_t lastX = int32_t(frameWidth - rightWidth);
        auto drawBand = [&](int band, int32_t y, int32_t bandHeight) {
            if (const ImageInfo* piece = pieces[band * 3]) canvas.Draw(piece, 0, y);
            if (columns > 0) {
                if (const ImageInfo* piece = pieces[band * 3 + 1]) canvas.Draw(piece, leftWidth, y);
                if (bandHeight > 0)
                    canvas.Repeat(ImageRect{leftWidth, y, leftWidth + paneWidth - 1, y + bandHeight - 1}, columns,
                                  true);
                // The last tile whole, as it lies when every cell is drawn in turn.
                if (const ImageInfo* piece = pieces[band * 3 + 1]; piece && columns > 1)
                    canvas.Draw(piece, int32_t(leftWidth + int64_t(columns - 1) * paneWidth), y);
            }
            if (const ImageInfo* piece = pieces[band * 3 + 2]) canvas.Draw(piece, lastX, y);
        };
        drawBand(0, 0, topHeight);
        if (rows > 0) {
            drawBand(1, topHeight, paneHeight);
            canvas.Repeat(ImageRect{0, topHeight, int32_t(frameWidth) - 1, topHeight + paneHeight - 1}, rows, false);
            if (rows > 1) drawBand(1, int32_t(topHeight + int64_t(rows - 1) * paneHeight), paneHeight);
        }
        drawBand(2, int32_t(frameHeight - bottomHeight), bottomHeight);
    }
    EImageSprite::Attach(nullptr);
    frameImage.TakeFrom(next);
    EImageSprite::Attach(image);
    return 0;
}
