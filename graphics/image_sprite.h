#pragma once
// EImageSprite: a sprite that is also an image holder. It draws its image at a position, turned
// and scaled about an origin, with colours, transparency and blend options: through the 2D blit,
// or, when it is transformed or tinted and asks for it (SPRITE_RENDER), through the software
// renderer of its server.
#include <cstdint>
#include <limits>
#include <new>

#include "graphics/draw_context.h"
#include "graphics/image_allowance.h"
#include "graphics/sprite.h"
#include "graphics/zun_image.h"

// Draw a transformed or tinted 32-bit sprite through the renderer instead of the blit.
constexpr uint32_t SPRITE_RENDER = 0x10;

// The public parameter block of an image sprite: fourteen 32-bit words.
struct SpriteParameters {
    uint32_t flags = 0;  // BLIT_* flags, filter code, blend operator, SPRITE_RENDER
    int32_t x = 0;       // position in the server
    int32_t y = 0;
    int32_t originX = 0;  // the image point placed at the position; rotation and scale turn about it
    int32_t originY = 0;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float rotation = 0.0f;       // degrees
    float axisAngle = 90.0f;     // degrees between the image's x and y axes
    uint32_t colorA = 0;         // colourise colour at intensity 0; add colour in the renderer
    uint32_t colorB = 0xFFFFFF;  // colourise colour at intensity 255; multiply colour in the renderer
    uint32_t transparency = 0;   // 0 opaque .. 255; 256 or more: invisible
    uint32_t depthValue = 0;
    uint32_t filterColor = 0;
};
static_assert(sizeof(SpriteParameters) == 14 * 4);

class EImageSprite : public ESprite, public ZUNImage {
  public:
    EImageSprite();
    ~EImageSprite() override;

    // Both bases are library objects: the naming operations answer for the sprite, and for
    // "ZUNImage" (and what it derives from) through the image side.
    const char* GetClassName() const override { return "EImageSprite"; }
    int IsKindOf(const char* name) const override;
    void* DynamicCast(const char* name) override;
    static constexpr const char* kClassName = "EImageSprite";
    using ESprite::DeleteObject;
    using ESprite::operator new;
    using ESprite::operator delete;

    // Visible and transparency below 256.
    int IsVisible() const override;
    ImageRect GetRect() const override { return bounds; }
    void Draw(RenderContext* render) override;
    // A given rectangle is in image coordinates and is mapped into the server's first.
    int Refresh(ImageRect* rect) override;
    virtual void GetPosition(int32_t* x, int32_t* y) const;
    virtual void SetPosition(int32_t x, int32_t y);

    // Each does the holder's work, takes the blit flags from the image's format and recomputes the
    // transform; the area shown before and the new one are refreshed.
    void Attach(ImageBuffer* buffer) override;
    ImageBuffer* CreateSubImage(const ImageInfo* source, const ImageRect* rect) override;
    ImageBuffer* Create(ImageFormat format, int32_t width, int32_t height, uint32_t bitsPerPixel,
                        uint32_t flags) override;
    ImageBuffer* CreateCopy(const ImageInfo* source, uint32_t flags) override;
    ResultCode LoadFile(VRAFileObject* file) override;
    void Release() override;

    void GetParameters(SpriteParameters* out) const;
    void SetParameters(const SpriteParameters* in);
    const SpriteParameters& Parameters() const { return params; }

    // Image point to server point, and back (for hit testing). A singular transform maps every
    // server point to (INT32_MIN, INT32_MIN), outside any image.
    ImagePoint TransformPoint(int32_t x, int32_t y) const;
    ImageRect TransformRect(const ImageRect& rect) const;
    ImagePoint InverseTransformPoint(int32_t x, int32_t y) const;

    // The matrix m00, m01, m10, m11, and whether the blit uses it (the sprite is not a plain
    // translation).
    const float* GetMatrix() const { return matrix; }
    bool HasMatrix() const { return blit.matrix != nullptr; }

  protected:
    // After every change of parameters, position or image; refreshes the new area.
    void UpdateTransform();
    // Recomputes the matrix, the prepared blit and the bounds without refreshing.
    void ComputeTransform();
    // The whole flags word from the image's format.
    void SetFlagsFromFormat();

    SpriteParameters params;
    ImageRect bounds{0, 0, -1, -1};
    BlitParameters blit{};
    float matrix[4] = {1, 0, 0, 1};
    ImagePoint topLeft{0, 0};
};

// Runs make, which makes one image buffer (through an image holder's Create or CreateCopy) and
// answers it. A buffer that the thread's image allowances admitted and that still came back null
// could not be had from the heap: std::bad_alloc. Any other null (a size or depth beyond what an
// image may have, a buffer an allowance refused) is answered as it is.
template <class Make>
ImageBuffer* MakeImageBuffer(Make&& make) {
    // An allowance of its own sees the bytes taken when the buffer was admitted.
    ImageBufferAllowance seen(std::numeric_limits<int64_t>::max());
    ImageBuffer* made = make();
    if (!made && seen.Left() < std::numeric_limits<int64_t>::max()) throw std::bad_alloc();
    return made;
}
