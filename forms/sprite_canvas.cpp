#include "forms/sprite_canvas.h"

#include <algorithm>
#include <mutex>

namespace {

// Drawing contexts of canvases that are gone, kept for the next canvas of any thread: making a
// context sets up its private heap and tables, which costs more than the blits of a small
// control's picture. A few are kept, unbound, for the life of the process.
constexpr size_t kSpareContexts = 4;
std::mutex g_spareLock;
DrawContext* g_spare[kSpareContexts];
size_t g_spareCount = 0;

DrawContext* TakeContext() {
    {
        std::lock_guard<std::mutex> hold(g_spareLock);
        if (g_spareCount > 0) return g_spare[--g_spareCount];
    }
    return CreateDrawContext();
}

void GiveBack(DrawContext* context) {
    // Unbound: the context keeps neither the target nor tables of its size.
    SetDrawTarget(context, nullptr, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> hold(g_spareLock);
        if (g_spareCount < kSpareContexts) {
            g_spare[g_spareCount++] = context;
            return;
        }
    }
    DestroyDrawContext(context);
}

}  // namespace

SpriteCanvas::SpriteCanvas(ImageInfo* target) {
    if (!target) return;
    this->target = target;
    context = TakeContext();
    if (context && SetDrawTarget(context, target, nullptr, nullptr) != 0) {
        GiveBack(context);
        context = nullptr;
    }
    width = target->width;
    height = target->height < 0 ? -target->height : target->height;
}

SpriteCanvas::~SpriteCanvas() {
    if (context) GiveBack(context);
}

bool SpriteCanvas::Blit(const BlitParameters& request) {
    if (!context || !request.source) return false;
    if (PrepareBlit(context, &request) != 0) return false;
    ExecuteBlit(context);
    return true;
}

bool SpriteCanvas::Draw(const ImageInfo* source, int32_t x, int32_t y, uint32_t flags, const ImageRect* sourceRect) {
    BlitParameters request{};
    request.flags = flags;
    request.x = x;
    request.y = y;
    request.source = source;
    request.sourceRect = sourceRect;
    request.colorB = 0xFFFFFF;
    return Blit(request);
}

void SpriteCanvas::Tile(const ImageInfo* source, int32_t x, int32_t y, int64_t count, bool horizontal) {
    if (!source || count <= 0 || source->width < 1 || source->height == 0) return;
    if (!Draw(source, x, y)) return;
    const int32_t sourceHeight = source->height < 0 ? -source->height : source->height;
    Repeat(ImageRect{x, y, x + source->width - 1, y + sourceHeight - 1}, count, horizontal);
}

void SpriteCanvas::Repeat(const ImageRect& cell, int64_t count, bool horizontal) {
    if (!context) return;
    const int64_t step = horizontal ? int64_t(cell.right) - cell.left + 1 : int64_t(cell.bottom) - cell.top + 1;
    const int64_t start = horizontal ? cell.left : cell.top;
    const int64_t end = horizontal ? width : height;
    if (step <= 0 || start < 0) return;
    // Cells beyond the target's edge would show nothing.
    count = std::min<int64_t>(count, (end - start + step - 1) / step);
    for (int64_t filled = 1; filled < count;) {
        const int64_t n = std::min(filled, count - filled);
        const int64_t from = start, to = start + filled * step, last = from + n * step - 1;
        ImageRect run = cell;
        if (horizontal) {
            run.right = int32_t(std::min<int64_t>(last, width - 1));
            Draw(target, int32_t(to), cell.top, 0, &run);
        } else {
            run.bottom = int32_t(std::min<int64_t>(last, height - 1));
            Draw(target, cell.left, int32_t(to), 0, &run);
        }
        filled += n;
    }
}
