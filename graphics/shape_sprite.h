#pragma once
// Shape sprites: filled rectangles and poly-lines of one colour, drawn with the fill operations of
// the server's drawing context.
#include <cstdint>
#include <vector>

#include "graphics/draw_context.h"
#include "graphics/sprite.h"

class EShapeSprite : public ESprite {
    VRA_DECLARE_CLASS(EShapeSprite, ESprite)

  public:
    EShapeSprite() = default;
    ~EShapeSprite() override = default;

    // Visible and transparency below 256.
    int IsVisible() const override;
    ImageRect GetRect() const override { return rect; }
    // Each stores the value and refreshes the area.
    void SetColor(uint32_t value);
    void SetTransparency(uint32_t value);
    void SetFillFlags(uint32_t value);
    uint32_t GetColor() const { return color; }
    uint32_t GetTransparency() const { return transparency; }
    uint32_t GetFillFlags() const { return fillFlags; }

  protected:
    uint32_t color = 0;
    uint32_t transparency = 0;
    uint32_t fillFlags = 0;  // FILL_BLEND
    ImageRect rect{0, 0, -1, -1};
};

// A poly-line through its points; the rectangle holds their bounding box.
class ELineSprite : public EShapeSprite {
    VRA_DECLARE_CLASS(ELineSprite, EShapeSprite)

  public:
    ELineSprite() = default;
    ~ELineSprite() override;

    void Draw(RenderContext* render) override;
    // Replaces the points (count 0 empties the list and keeps the old box) with a refresh of the
    // old and the new area.
    void SetPoints(const ImagePoint* points, int32_t count);
    int32_t GetPointCount() const { return int32_t(points.size()); }
    const ImagePoint* GetPoints() const { return points.data(); }

  private:
    std::vector<ImagePoint> points;
};

class ERectangleSprite : public EShapeSprite {
    VRA_DECLARE_CLASS(ERectangleSprite, EShapeSprite)

  public:
    ERectangleSprite() = default;
    ~ERectangleSprite() override;

    void Draw(RenderContext* render) override;
    // Refreshes, stores the inclusive rectangle, refreshes.
    void SetRect(const ImageRect& value);
};
