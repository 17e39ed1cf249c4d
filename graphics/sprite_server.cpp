#include "graphics/sprite_server.h"

#include <algorithm>
#include <new>
#include <utility>

#include "stdlib/out_of_memory.h"

namespace {

bool Contains(const ImageRect& outer, const ImageRect& inner) {
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
}

bool Within(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

}  // namespace

ESpriteServer::~ESpriteServer() {
    LeaveServer();
    DestroyRenderContext();
    DeleteAllSprites();
    ClearDirtyList();
    entries.DeleteAll();
    depthImage.Release();
}

int ESpriteServer::IsKindOf(const char* name) const {
    return ClassNameEquals(name, kClassName) ? 1 : EImageSprite::IsKindOf(name);
}

void* ESpriteServer::DynamicCast(const char* name) {
    return ClassNameEquals(name, kClassName) ? static_cast<void*>(this) : EImageSprite::DynamicCast(name);
}

ESprite* ESpriteServer::GetSpriteAt(int32_t index) const {
    const SpriteEntry* e = entries.GetAt(index);
    return e ? e->sprite : nullptr;
}

ImageRect ESpriteServer::GetDirtyRect(int32_t index) const {
    const ImageRect* r = dirtyList.GetAt(index);
    return r ? *r : ImageRect{0, 0, -1, -1};
}

int32_t ESpriteServer::FindSprite(const ESprite* sprite) const {
    if (!sprite) return -1;
    const int32_t p = sprite->priority;
    int32_t low = 0, high = GetSpriteCount() - 1, found = -1;
    while (low <= high) {
        const int32_t mid = low + (high - low) / 2;
        const int32_t q = entries.GetAt(mid)->priority;
        if (q < p) {
            low = mid + 1;
        } else if (q > p) {
            high = mid - 1;
        } else {
            found = mid;
            break;
        }
    }
    if (found < 0) return -1;
    for (int32_t i = found; i >= 0 && entries.GetAt(i)->priority == p; --i)
        if (entries.GetAt(i)->sprite == sprite) return i;
    for (int32_t i = found + 1; i < GetSpriteCount() && entries.GetAt(i)->priority == p; ++i)
        if (entries.GetAt(i)->sprite == sprite) return i;
    return -1;
}

ResultCode ESpriteServer::AddSprite(int32_t value, ESprite* sprite) {
    if (!sprite) return 1;
    for (const ESprite* s = this; s; s = s->server)
        if (s == sprite) return 1;
    if (sprite->server == this && FindSprite(sprite) >= 0) {
        SetSpritePriority(sprite, value);
        return 0;
    }
    if (sprite->server) sprite->server->RemoveSprite(sprite);
    // After every entry of lower or equal priority.
    int32_t at = 0;
    for (int32_t low = 0, high = GetSpriteCount(); low < high;) {
        const int32_t mid = low + (high - low) / 2;
        if (entries.GetAt(mid)->priority <= value)
            low = mid + 1;
        else
            high = mid;
        at = low;
    }
    SpriteEntry* entry = new (std::nothrow) SpriteEntry{value, sprite};
    if (!entry) return 1;
    if (!entries.TryInsertAt(at, entry)) {
        delete entry;
        return 1;
    }
    ++listVersion;
    sprite->server = this;
    sprite->priority = value;
    sprite->Refresh(nullptr);
    return 0;
}

ResultCode ESpriteServer::RemoveSprite(ESprite* sprite) {
    if (FindSprite(sprite) < 0 || sprite->server != this) return 1;
    sprite->Refresh(nullptr);
    ForgetSprite(sprite);
    return 0;
}

void ESpriteServer::ForgetSprite(ESprite* sprite) {
    const int32_t i = FindSprite(sprite);
    if (i >= 0) {
        delete entries.GetAt(i);
        entries.RemoveAt(i);
        ++listVersion;
    }
    if (sprite && sprite->server == this) sprite->server = nullptr;
}

void ESpriteServer::RemoveAllSprites() {
    for (int32_t i = 0; i < GetSpriteCount(); ++i) entries.GetAt(i)->sprite->server = nullptr;
    entries.DeleteAll();
    ++listVersion;
}

ResultCode ESpriteServer::DeleteSprite(ESprite* sprite) {
    if (RemoveSprite(sprite) != 0) return 1;
    delete sprite;
    return 0;
}

void ESpriteServer::DeleteAllSprites() {
    // One sprite at a time from the end, taken out of the list before it is deleted, so that its
    // destructor finds the list consistent; sprites it adds meanwhile are deleted too.
    while (GetSpriteCount() > 0) {
        const int32_t last = GetSpriteCount() - 1;
        SpriteEntry* entry = entries.GetAt(last);
        ESprite* sprite = entry->sprite;
        entries.RemoveAt(last);
        delete entry;
        ++listVersion;
        if (sprite->server == this) sprite->server = nullptr;
        delete sprite;
    }
    // The list is empty: what a subclass knew of its sprites goes as for RemoveAllSprites.
    RemoveAllSprites();
}

void ESpriteServer::SetSpritePriority(ESprite* sprite, int32_t value) {
    if (!sprite || value == sprite->priority) return;
    const int32_t index = FindSprite(sprite);
    if (index < 0) return;
    SpriteEntry* entry = entries.GetAt(index);
    entries.RemoveAt(index);
    int32_t at = index;
    if (value < sprite->priority) {
        while (at > 0 && entries.GetAt(at - 1)->priority > value) --at;
    } else {
        while (at < GetSpriteCount() && entries.GetAt(at)->priority < value) ++at;
    }
    // The block kept its size when the entry was taken out, so putting it back cannot fail.
    entries.InsertAt(at, entry);
    entry->priority = value;
    sprite->priority = value;
    if (at != index) sprite->Refresh(nullptr);
}

void ESpriteServer::ClearDirtyList() { dirtyList.DeleteAll(); }

void ESpriteServer::MarkWholeDirty() {
    dirtyState = SPRITE_DIRTY_WHOLE;
    ClearDirtyList();
    EImageSprite::Refresh(nullptr);
}

int ESpriteServer::Refresh(ImageRect* rect) {
    if (dirtyState == SPRITE_DIRTY_WHOLE) {
        EImageSprite::Refresh(rect);
        return 0;
    }
    if (!rect) {
        MarkWholeDirty();
        return 1;
    }
    if (IsEmptyRect(*rect)) return 0;
    ImageRect r = *rect;
    if (image) {
        if (r.right < 0 || r.bottom < 0 || r.left >= image->width || r.top >= image->height) return 0;
        r.left = std::max(r.left, 0);
        r.top = std::max(r.top, 0);
        r.right = std::min(r.right, image->width - 1);
        r.bottom = std::min(r.bottom, image->height - 1);
    }
    for (uint32_t i = 0; i < dirtyList.GetLength(); ++i)
        if (Contains(*dirtyList.GetAt(int(i)), r)) return 0;
    // Unite every recorded rectangle with an edge inside the new one, until none is left.
    for (bool merged = true; merged;) {
        merged = false;
        for (uint32_t i = 0; i < dirtyList.GetLength();) {
            ImageRect* d = dirtyList.GetAt(int(i));
            const bool columns = Within(d->left, r.left, r.right) || Within(d->right, r.left, r.right);
            const bool rows = Within(d->top, r.top, r.bottom) || Within(d->bottom, r.top, r.bottom);
            if (columns && rows) {
                r.left = std::min(r.left, d->left);
                r.top = std::min(r.top, d->top);
                r.right = std::max(r.right, d->right);
                r.bottom = std::max(r.bottom, d->bottom);
                delete d;
                dirtyList.RemoveAt(int(i));
                merged = true;
            } else {
                ++i;
            }
        }
    }
    *rect = r;
    if (image && r.left <= 0 && r.top <= 0 && r.right >= image->width - 1 && r.bottom >= image->height - 1) {
        MarkWholeDirty();
        return 1;
    }
    ImageRect* stored = new (std::nothrow) ImageRect(r);
    if (!stored || !dirtyList.TryAdd(stored)) {
        // No room to record it: redraw everything instead of losing the area.
        delete stored;
        MarkWholeDirty();
        return 1;
    }
    dirtyState = SPRITE_DIRTY_SOME;
    EImageSprite::Refresh(&r);
    return 1;
}

void ESpriteServer::UpdateImage() {
    // The pending list is taken out whole first: a refresh made while drawing waits for the next
    // update.
    EObjArray<ImageRect> pending;
    pending.TakeAll(dirtyList);
    const bool whole = dirtyState == SPRITE_DIRTY_WHOLE;
    dirtyState = SPRITE_DIRTY_CLEAN;
    if (ownership != IMAGE_OWNERSHIP_CREATED || !image) return;
    if (GetSpriteCount() == 0 && !backgroundFill) return;
    const bool drawn = OrWhenMemoryIsOut(false, [&] {
        if (whole) {
            const ImageRect all{0, 0, image->width - 1, image->height - 1};
            DrawRegion(&all);
        } else {
            for (uint32_t i = 0; i < pending.GetLength(); ++i) DrawRegion(pending.GetAt(int(i)));
        }
        return true;
    });
    // A region left undrawn, or drawn in part, is drawn again by the next update.
    if (!drawn) MarkWholeDirty();
}

void ESpriteServer::DrawRegion(const ImageRect* area) {
    if (!area || !image) return;
    // Only the part inside the image (a clip outside it would be moved onto its edge).
    const ImageRect region{std::max(area->left, 0), std::max(area->top, 0), std::min(area->right, image->width - 1),
                           std::min(area->bottom, image->height - 1)};
    if (IsEmptyRect(region)) return;
    const ImageRect* rect = &region;
    // From the last entry to the first, over the list as it stood: a sprite that adds, removes or
    // deletes sprites while it draws leaves the walk intact, and a sprite gone meanwhile is skipped
    // (found by its address alone, without touching it). Made before anything is drawn.
    const int32_t count = GetSpriteCount();
    EPtrArray order;
    if (!order.SetLimit(count)) return;
    for (int32_t i = count; i-- > 0;) order.Add(entries.GetAt(i)->sprite);
    // The context and its binding to the image (a region of it) lack nothing but memory when
    // they fail.
    if (!render) render = CreateRenderContext();
    if (!render) throw std::bad_alloc();
    DrawContext* dc = render->ops.GetDrawContext(render);
    ImageBuffer* depth = depthImage.GetImage();
    if (depth) {
        render->ops.Attach(render, depth, rect, nullptr, &projection);
        if (PrepareRectangle(dc, rect, RENDER_FAR_DEPTH, 0, 0) == 0) ExecuteFill(dc);
    }
    if (render->ops.Attach(render, image, rect, depth, &projection) != 0) throw std::bad_alloc();
    render->ops.SetOptions(render, uint32_t(renderOptions));
    if (backgroundFill && PrepareRectangle(dc, rect, backgroundColor, 0, 0) == 0) ExecuteFill(dc);
    const uint32_t version = listVersion;
    for (uint32_t k = 0; k < order.GetLength(); ++k) {
        ESprite* sprite = static_cast<ESprite*>(order.GetAt(int(k)));
        if (listVersion != version && !Holds(sprite)) continue;
        if (sprite->IsVisible()) sprite->Draw(render);
    }
}

bool ESpriteServer::Holds(const ESprite* sprite) const {
    for (int32_t i = 0; i < GetSpriteCount(); ++i)
        if (entries.GetAt(i)->sprite == sprite) return true;
    return false;
}

void ESpriteServer::Draw(RenderContext* parent) {
    UpdateImage();
    EImageSprite::Draw(parent);
}

void ESpriteServer::DestroyRenderContext() {
    if (render) render->ops.Destroy(render);
    render = nullptr;
}

ImageBuffer* ESpriteServer::Create(ImageFormat format, int32_t width, int32_t height, uint32_t bitsPerPixel,
                                   uint32_t flags) {
    DestroyRenderContext();
    ImageBuffer* buffer = EImageSprite::Create(format, width, height, bitsPerPixel, flags);
    if (buffer)
        projection = {float(buffer->width) / 2, float(buffer->height) / 2,
                      float(std::min(buffer->width, buffer->height))};
    return buffer;
}

void ESpriteServer::Release() {
    DestroyRenderContext();
    EImageSprite::Release();
}
