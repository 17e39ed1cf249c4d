/*
 * Carries a sprite's own changes to the server that holds it. A visibility change refreshes under
 * both states, because Refresh does nothing while the sprite is hidden. Removal and priority
 * changes go through the server, which owns the list.
 */
#include "graphics/sprite.h"

#include <algorithm>

#include "graphics/sprite_server.h"

ESprite::~ESprite() {
    if (server) server->ForgetSprite(this);
}

void ESprite::LeaveServer() {
    if (server) server->RemoveSprite(this);
}

void ESprite::SetVisible(int flag) {
    const uint8_t value = flag ? 1 : 0;
    if (value == visible) return;
    Refresh(nullptr);
    visible = value;
    Refresh(nullptr);
}

int ESprite::Refresh(ImageRect* rect) {
    if (!server || !IsVisible()) return 0;
    // The server writes its merged rectangle back; the caller's rectangle and the bounds stay.
    ImageRect area = rect ? *rect : GetRect();
    return server->Refresh(&area);
}

void ESprite::SetSpritePriority(ESprite* sprite, int32_t value) {
    if (sprite) sprite->priority = value;
}

void ESprite::SetPriority(int32_t value) {
    // The server finds sprites by binary search on priority, so an attached sprite must be moved
    // in the list, not just given a new value.
    if (server)
        server->SetSpritePriority(this, value);
    else
        priority = value;
}

ImageRect BoundingBox(const ImagePoint* points, size_t count) {
    ImageRect box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (size_t i = 1; i < count; ++i) {
        box.left = std::min(box.left, points[i].x);
        box.top = std::min(box.top, points[i].y);
        box.right = std::max(box.right, points[i].x);
        box.bottom = std::max(box.bottom, points[i].y);
    }
    return box;
}
