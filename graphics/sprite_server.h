#pragma once
// ESpriteServer: an image sprite that owns other sprites and composes them into its own image. The
// sprites are kept in ascending priority order and drawn from the last to the first, so the lowest
// value lies in front. Refreshed rectangles of the image are recorded and only they are redrawn
// (background fill, then the visible sprites back to front) through a software render context;
// every recorded rectangle is also reported to the server's own server, so servers nest.
#include <cstdint>

#include "graphics/image_sprite.h"
#include "graphics/render_context.h"
#include "stdlib/obj_array.h"

struct SpriteEntry {
    int32_t priority;
    ESprite* sprite;
};

// Dirty states.
constexpr int32_t SPRITE_DIRTY_CLEAN = 0;
constexpr int32_t SPRITE_DIRTY_SOME = 1;
constexpr int32_t SPRITE_DIRTY_WHOLE = 2;

class ESpriteServer : public EImageSprite {
    friend class ESprite;

  public:
    ESpriteServer() = default;
    ~ESpriteServer() override;

    const char* GetClassName() const override { return "ESpriteServer"; }
    int IsKindOf(const char* name) const override;
    void* DynamicCast(const char* name) override;
    static constexpr const char* kClassName = "ESpriteServer";

    void Draw(RenderContext* render) override;
    // Records an inclusive rectangle of the image (null: all of it) as dirty and reports it to the
    // parent; the merged rectangle is written back. Nonzero when something was recorded.
    int Refresh(ImageRect* rect) override;
    void SetSpritePriority(ESprite* sprite, int32_t value) override;

    // Takes ownership. A sprite already in the list only changes priority; a sprite of another
    // server leaves that one first. 1 (nothing done) for a null sprite and for the server itself
    // or one of its own servers, which would make the nesting a loop, and also when memory is out
    // (the sprite then in no server's list): on 1 the sprite stays the caller's. Never throws.
    virtual ResultCode AddSprite(int32_t value, ESprite* sprite);
    // 0, or 1 when not found: the area is refreshed and the sprite detached, not deleted.
    virtual ResultCode RemoveSprite(ESprite* sprite);
    virtual void RemoveAllSprites();
    virtual ResultCode DeleteSprite(ESprite* sprite);
    // Deletes the sprites from the last to the first, each taken out of the list before it is
    // deleted; needs no memory.
    virtual void DeleteAllSprites();
    // Redraws the pending dirty rectangles (only into an image the server created itself). When
    // memory runs out meanwhile, what was drawn stays and the whole image is dirty again, for the
    // next update; nothing is thrown.
    virtual void UpdateImage();
    // Redraws the inclusive rectangle of the image; std::bad_alloc, nothing drawn, when its list
    // of the sprites or its render context (or the context's binding to the image) cannot be had
    // (a sprite's own drawing may throw it later, the region then drawn in part).
    virtual void DrawRegion(const ImageRect* rect);

    int32_t GetSpriteCount() const { return int32_t(entries.GetLength()); }
    ESprite* GetSpriteAt(int32_t index) const;
    int32_t FindSprite(const ESprite* sprite) const;

    // Switches the background fill and sets its colour (no refresh).
    void SetBackgroundFill(int flag) { backgroundFill = flag ? 1 : 0; }
    void SetBackgroundColor(uint32_t value) { backgroundColor = value; }
    uint32_t GetBackgroundColor() const { return backgroundColor; }

    ImageBuffer* Create(ImageFormat format, int32_t width, int32_t height, uint32_t bitsPerPixel,
                        uint32_t flags) override;
    void Release() override;

    int32_t GetDirtyState() const { return dirtyState; }
    int32_t GetDirtyCount() const { return int32_t(dirtyList.GetLength()); }
    ImageRect GetDirtyRect(int32_t index) const;
    const ProjectionParameters& GetProjection() const { return projection; }
    RenderContext* GetRenderContext() const { return render; }

  protected:
    // Takes the sprite out of the list without a refresh (for a sprite being destroyed).
    void ForgetSprite(ESprite* sprite);
    void DestroyRenderContext();
    // Whether the list holds the sprite, compared by address only.
    bool Holds(const ESprite* sprite) const;
    void ClearDirtyList();
    // The whole image becomes dirty and the parent is refreshed for the whole sprite.
    void MarkWholeDirty();

    ZUNImage depthImage;
    ProjectionParameters projection{0, 0, 1024};
    RenderContext* render = nullptr;
    int32_t renderOptions = 3;
    EObjArray<SpriteEntry> entries;
    uint32_t listVersion = 0;  // counts insertions and removals, for a walk over the list
    int32_t dirtyState = SPRITE_DIRTY_CLEAN;
    EObjArray<ImageRect> dirtyList;
    uint8_t backgroundFill = 1;
    uint32_t backgroundColor = 0;
};
