/*
 * Places, scales and turns an image within a sprite server and draws it through a prepared blit or
 * the software renderer. The setters and image operations refresh the area shown so far, change
 * params or the image, then call UpdateTransform, which rebuilds matrix, topLeft, blit and bounds
 * and refreshes the new area. Draw and the point mappings read that derived state without checking
 * whether it is current, so a change to params or the image must be followed by a recompute.
 */
#include "graphics/image_sprite.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "codec/float_convert.h"
#include "graphics/render_context.h"

namespace {

// Below this difference from the identity the blit gets no matrix; the next constant decides
// separately, in Draw, whether the renderer has anything to add.
constexpr float kPlainTolerance = 0.00001f;
constexpr float kRenderTolerance = 1.0f / 65536.0f;

// Sums are formed in 64 bits and cut here, so an edge at 2147483647 moved by 9 stays there instead
// of wrapping to a negative coordinate.
int32_t Saturate(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool IsFullImageBuffer32(const ImageInfo* info) {
    return info && info->size >= IMAGE_BUFFER_SIZE && info->bitsPerPixel == 32;
}

}  // namespace

EImageSprite::EImageSprite() { ComputeTransform(); }

// Leaves while the sprite's members still exist; the base classes are destroyed only after this
// body.
EImageSprite::~EImageSprite() { LeaveServer(); }

int EImageSprite::IsKindOf(const char* name) const {
    if (ClassNameEquals(name, kClassName)) return 1;
    return ESprite::IsKindOf(name) || ZUNImage::IsKindOf(name);
}

// The two bases lie at different addresses, so each must answer with its own pointer. A name both
// know gives the ESprite side.
void* EImageSprite::DynamicCast(const char* name) {
    if (ClassNameEquals(name, kClassName)) return this;
    if (void* p = ESprite::DynamicCast(name)) return p;
    return ZUNImage::DynamicCast(name);
}

int EImageSprite::IsVisible() const { return visible != 0 && params.transparency < BLIT_TRANSPARENCY_INVISIBLE; }

int EImageSprite::Refresh(ImageRect* rect) {
    if (!rect) return ESprite::Refresh(nullptr);
    ImageRect mapped = TransformRect(*rect);
    return ESprite::Refresh(&mapped);
}

void EImageSprite::GetPosition(int32_t* x, int32_t* y) const {
    if (x) *x = params.x;
    if (y) *y = params.y;
}

// The first refresh must come before params change, while bounds still describes the old place;
// UpdateTransform refreshes the new one.
void EImageSprite::SetPosition(int32_t x, int32_t y) {
    Refresh(nullptr);
    params.x = x;
    params.y = y;
    UpdateTransform();
}

void EImageSprite::GetParameters(SpriteParameters* out) const {
    if (out) *out = params;
}

void EImageSprite::SetParameters(const SpriteParameters* in) {
    if (!in) return;
    Refresh(nullptr);
    params = *in;
    UpdateTransform();
}

// Replaces the flags word, so SPRITE_RENDER and blend options set earlier are lost with each new
// image and have to be set again afterwards. Without an image params stay as they are.
void EImageSprite::SetFlagsFromFormat() {
    if (!image) return;
    if (image->format == (IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA)) {
        params.flags = BLIT_ALPHA;
    } else if (image->format == IMAGE_FORMAT_GRAY) {
        // With both colours white, every gray level colourises to white.
        params.flags = BLIT_ALPHA | BLIT_COLORIZE;
        params.colorA = 0xFFFFFF;
        params.colorB = 0xFFFFFF;
    } else {
        params.flags = 0;
    }
}

// Replacing the image: the area the old one showed is refreshed before the holder changes it, so
// that nothing of a larger old image stays behind.
void EImageSprite::Attach(ImageBuffer* buffer) {
    Refresh(nullptr);
    ZUNImage::Attach(buffer);
    SetFlagsFromFormat();
    UpdateTransform();
}

ImageBuffer* EImageSprite::CreateSubImage(const ImageInfo* source, const ImageRect* rect) {
    Refresh(nullptr);
    ImageBuffer* buffer = ZUNImage::CreateSubImage(source, rect);
    SetFlagsFromFormat();
    UpdateTransform();
    return buffer;
}

ImageBuffer* EImageSprite::Create(ImageFormat format, int32_t width, int32_t height, uint32_t bitsPerPixel,
                                  uint32_t flags) {
    Refresh(nullptr);
    ImageBuffer* buffer = ZUNImage::Create(format, width, height, bitsPerPixel, flags);
    SetFlagsFromFormat();
    UpdateTransform();
    return buffer;
}

ImageBuffer* EImageSprite::CreateCopy(const ImageInfo* source, uint32_t flags) {
    Refresh(nullptr);
    ImageBuffer* buffer = ZUNImage::CreateCopy(source, flags);
    SetFlagsFromFormat();
    UpdateTransform();
    return buffer;
}

// A failure code takes the same path as success: flags and bounds follow whatever image the holder
// has now, and the code is passed on.
ResultCode EImageSprite::LoadFile(VRAFileObject* file) {
    Refresh(nullptr);
    ResultCode r = 0;
    try {
        r = ZUNImage::LoadFile(file);
    } catch (...) {
        // The holder is empty again: the sprite's bounds follow it before the failure goes on.
        SetFlagsFromFormat();
        UpdateTransform();
        throw;
    }
    SetFlagsFromFormat();
    UpdateTransform();
    return r;
}

// The recompute also reloads blit.source, which would otherwise keep pointing at the released
// image. The parameters are kept for the next image.
void EImageSprite::Release() {
    Refresh(nullptr);
    ZUNImage::Release();
    UpdateTransform();
}

// Points are row vectors: x' = x * m00 + y * m10 and y' = x * m01 + y * m11. topLeft is where
// image point (0, 0) lands. With matrix 2, 0, 0, 2, position (100, 50) and origin (10, 5) it is
// (100 - 20, 50 - 10) = (80, 40).
void EImageSprite::ComputeTransform() {
    const int32_t w = image ? image->width : 0, h = image ? image->height : 0;
    MakeAffineMatrix(matrix, nullptr, nullptr, params.scaleX, params.scaleY, params.rotation, params.axisAngle, false);
    const double m00 = matrix[0], m01 = matrix[1], m10 = matrix[2], m11 = matrix[3];
    topLeft.x = RoundSaturate<int32_t>(double(params.x) - params.originX * m00 - params.originY * m10);
    topLeft.y = RoundSaturate<int32_t>(double(params.y) - params.originX * m01 - params.originY * m11);

    blit = BlitParameters{};
    // SPRITE_RENDER is a request to Draw, not a blit option, so it is taken out here.
    blit.flags = params.flags & ~SPRITE_RENDER;
    blit.x = topLeft.x;
    blit.y = topLeft.y;
    blit.source = image;
    blit.sourceRect = nullptr;
    blit.colorA = params.colorA;
    blit.colorB = params.colorB;
    blit.transparency = params.transparency;
    blit.depthValue = params.depthValue;
    // Points into this object, so the prepared blit depends on the member matrix staying in place.
    blit.matrix = matrix;
    blit.filterColor = params.filterColor;

    const bool finite =
        std::isfinite(matrix[0]) && std::isfinite(matrix[1]) && std::isfinite(matrix[2]) && std::isfinite(matrix[3]);
    if (finite && std::fabs(matrix[0] - matrix[3]) < kPlainTolerance &&
        std::fabs(matrix[1] - matrix[2]) < kPlainTolerance && std::fabs(matrix[0] - 1) < kPlainTolerance &&
        std::fabs(matrix[1]) < kPlainTolerance) {
        // A null matrix also switches TransformPoint and TransformRect to exact integer
        // translation.
        blit.matrix = nullptr;
        // Edges are inclusive: left 80 with width 10 gives right 89, and width 0 gives right 79,
        // an empty rectangle.
        bounds = {topLeft.x, topLeft.y, Saturate(int64_t(topLeft.x) + w - 1), Saturate(int64_t(topLeft.y) + h - 1)};
    } else if (!finite || w <= 0 || h <= 0) {
        // Nothing to show: a transform that is no number shows nothing either (the blit refuses it).
        bounds = {0, 0, -1, -1};
    } else {
        // Relies on topLeft and blit.matrix having been set above.
        bounds = TransformRect(ImageRect{0, 0, w - 1, h - 1});
    }
}

void EImageSprite::UpdateTransform() {
    ComputeTransform();
    Refresh(nullptr);
}

// With a matrix, the offset and topLeft are rounded separately, so the sum can be up to one pixel
// from the exact position.
ImagePoint EImageSprite::TransformPoint(int32_t x, int32_t y) const {
    if (!blit.matrix)
        return {Saturate(int64_t(x) - params.originX + params.x), Saturate(int64_t(y) - params.originY + params.y)};
    const double px = double(x) * matrix[0] + double(y) * matrix[2];
    const double py = double(x) * matrix[1] + double(y) * matrix[3];
    return {Saturate(int64_t(topLeft.x) + RoundSaturate<int32_t>(px)),
            Saturate(int64_t(topLeft.y) + RoundSaturate<int32_t>(py))};
}

// A plain translation maps two corners exactly. Otherwise the result is deliberately generous:
// with matrix 2, 0, 0, 2 and topLeft (80, 40), image columns 0..9 become corners -1 and 10, which
// map to 78 and 100 and widen to 77..101.
ImageRect EImageSprite::TransformRect(const ImageRect& rect) const {
    if (!blit.matrix) {
        const ImagePoint a = TransformPoint(rect.left, rect.top), b = TransformPoint(rect.right, rect.bottom);
        return {a.x, a.y, b.x, b.y};
    }
    if (IsEmptyRect(rect)) return {0, 0, -1, -1};
    // Corners one pixel outside, clamped so that the step outwards cannot wrap.
    const int32_t l = Saturate(int64_t(rect.left) - 1), t = Saturate(int64_t(rect.top) - 1);
    const int32_t r = Saturate(int64_t(rect.right) + 1), b = Saturate(int64_t(rect.bottom) + 1);
    // Under rotation or skew any corner can be the outermost, so all four are mapped.
    const ImagePoint corners[4] = {TransformPoint(l, t), TransformPoint(r, t), TransformPoint(l, b),
                                   TransformPoint(r, b)};
    const ImageRect out = BoundingBox(corners, 4);
    return {Saturate(int64_t(out.left) - 1), Saturate(int64_t(out.top) - 1), Saturate(int64_t(out.right) + 1),
            Saturate(int64_t(out.bottom) + 1)};
}

// Solves the 2x2 system from the position and origin rather than the rounded topLeft. With matrix
// 2, 0, 0, 2, position (100, 50) and origin (10, 5), server point (120, 60) gives u = 20, v = 10,
// d = 4, hence (10 + 10, 5 + 5) = (20, 10).
ImagePoint EImageSprite::InverseTransformPoint(int32_t x, int32_t y) const {
    const double m00 = matrix[0], m01 = matrix[1], m10 = matrix[2], m11 = matrix[3];
    const double d = m00 * m11 - m10 * m01;
    if (!std::isfinite(d) || d == 0) return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()};
    const double u = double(x) - params.x, v = double(y) - params.y;
    return {Saturate(int64_t(RoundSaturate<int32_t>((m11 * u - m10 * v) / d)) + params.originX),
            Saturate(int64_t(RoundSaturate<int32_t>((m00 * v - m01 * u) / d)) + params.originY)};
}

void EImageSprite::Draw(RenderContext* render) {
    if (!image || !render) return;
    DrawContext* dc = render->ops.GetDrawContext(render);
    // Plain means that neither the colours nor the matrix would change a pixel, so the blit is
    // used even when SPRITE_RENDER is set.
    const bool plain = params.colorA == 0 && params.colorB == 0xFFFFFF &&
                       std::fabs(matrix[0] - 1) <= kRenderTolerance && std::fabs(matrix[3] - 1) <= kRenderTolerance &&
                       std::fabs(matrix[1]) <= kRenderTolerance && std::fabs(matrix[2]) <= kRenderTolerance;
    if ((params.flags & SPRITE_RENDER) && !plain && dc && IsFullImageBuffer32(dc->target) &&
        IsFullImageBuffer32(image)) {
        // The 2x2 part goes in transposed, m10 beside m00. shape keeps a pointer to this local
        // array, so it has to outlive the draw call.
        const float m4[16] = {matrix[0], matrix[2], 0, 0, matrix[1], matrix[3], 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
        ShapeParameters shape{};
        // Of the sprite's own flags only the depth test is carried over.
        shape.flags = (params.flags & BLIT_DEPTH_TEST) | SHAPE_POINT_LIST | SHAPE_AT_FOCAL_DEPTH | MATERIAL_BILINEAR;
        shape.transparency = params.transparency;
        shape.multiplyColor = params.colorB;
        shape.addColor = params.colorA;
        shape.texture = image;
        shape.position[0] = float(params.x);
        shape.position[1] = float(params.y);
        shape.position[2] = 0;
        shape.originX = float(params.originX);
        shape.originY = float(params.originY);
        shape.pointCount = 0;
        shape.points = nullptr;
        shape.matrix = m4;
        // When preparation fails nothing is drawn; there is no return to the blit.
        if (render->ops.PrepareShape2D(render, &shape) == 0) render->ops.DrawPrimitive(render);
        return;
    }
    if (dc && PrepareBlit(dc, &blit) == 0) ExecuteBlit(dc);
}
