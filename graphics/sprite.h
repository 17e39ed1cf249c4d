#pragma once
// ESprite: something a sprite server draws into its image. It has a priority in the server's
// list, a visibility, an inclusive bounding rectangle in the server's coordinates and a draw
// operation that is handed the server's render context. Every change that alters what is on
// screen refreshes the sprite's old and new area in its server.
#include <cstddef>
#include <cstdint>

#include "graphics/draw_context.h"
#include "graphics/image_buffer.h"
#include "stdlib/vra_object.h"

struct RenderContext;
class ESpriteServer;

class ESprite : public VRAObject {
    VRA_DECLARE_CLASS(ESprite, VRAObject)
    friend class ESpriteServer;

  public:
    ESprite() = default;
    // A sprite still held by a server leaves its list (without a refresh: the derived parts that
    // answer GetRect are gone by now; the derived destructors remove it with a refresh first).
    ~ESprite() override;
    ESprite(const ESprite&) = delete;
    ESprite& operator=(const ESprite&) = delete;

    virtual int IsVisible() const { return visible != 0; }
    // A change refreshes the area shown before (while the old visibility holds) and after.
    virtual void SetVisible(int flag);
    // Inclusive bounding rectangle in the server's coordinates.
    virtual ImageRect GetRect() const = 0;
    virtual void Draw(RenderContext* render) = 0;
    // Hands the rectangle (null: the sprite's own bounds) to the server when the sprite has one
    // and is visible. Nonzero when the server recorded something.
    virtual int Refresh(ImageRect* rect);
    // Stores the priority into the given sprite; servers move the sprite in their list instead.
    virtual void SetSpritePriority(ESprite* sprite, int32_t value);

    // Through the server when attached, else stored directly.
    void SetPriority(int32_t value);
    int32_t GetPriority() const { return priority; }
    ESpriteServer* GetServer() const { return server; }

  protected:
    // Leaves the server's list with a refresh of the area; for the derived destructors.
    void LeaveServer();

    int32_t priority = 0;
    ESpriteServer* server = nullptr;
    uint8_t visible = 0;
};

// Inclusive rectangles: empty when right < left or bottom < top.
inline bool IsEmptyRect(const ImageRect& r) { return r.right < r.left || r.bottom < r.top; }

// The smallest inclusive rectangle holding count (at least 1) points.
ImageRect BoundingBox(const ImagePoint* points, size_t count);
