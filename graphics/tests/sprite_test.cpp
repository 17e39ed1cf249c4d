// Image and shape sprites drawn into a target through a render context: naming, parameters and
// flags from the image format, bounds and point mapping with and without a matrix, turned and
// scaled sprites against a double-precision reference, transparency, colouring, lines and
// rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "graphics/image_sprite.h"
#include "graphics/shape_fill.h"
#include "graphics/shape_sprite.h"
#include "graphics/tests/support/sprite_test_support.h"

namespace {

constexpr ImageFormat RGB = IMAGE_FORMAT_RGB, RGBA = IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA;

void ExpectRect(const ImageRect& r, int32_t l, int32_t t, int32_t rr, int32_t b) {
    EXPECT_EQ(r.left, l);
    EXPECT_EQ(r.top, t);
    EXPECT_EQ(r.right, rr);
    EXPECT_EQ(r.bottom, b);
}

// An image placed as a sprite, drawn onto a new black target.
struct PlacedSprite {
    EImageSprite sprite;
    PlacedSprite(ImageBuffer* image, ImagePoint at, ImagePoint origin, float scaleX, float scaleY, float rotation,
                 uint32_t flags = 0, uint32_t colorB = 0xFFFFFF) {
        sprite.Attach(image);
        SpriteParameters p = sprite.Parameters();
        p.flags |= flags;
        p.x = at.x;
        p.y = at.y;
        p.originX = origin.x;
        p.originY = origin.y;
        p.scaleX = scaleX;
        p.scaleY = scaleY;
        p.rotation = rotation;
        p.colorB = colorB;
        sprite.SetParameters(&p);
    }
    OwnedImage DrawOnto(int32_t w, int32_t h) {
        OwnedImage target = SolidImage(IMAGE_FORMAT_RGB, w, h, 32, 0xFF000000);
        AttachedRender r(target.get());
        sprite.Draw(r.rc);
        return target;
    }
};

TEST(SpriteTest, NamesAndBothBases) {
    EImageSprite* s = new EImageSprite;
    EXPECT_STREQ(s->GetClassName(), "EImageSprite");
    EXPECT_TRUE(s->IsKindOf("EImageSprite"));
    EXPECT_TRUE(s->IsKindOf("ESprite"));
    EXPECT_TRUE(s->IsKindOf("ZUNImage"));
    EXPECT_FALSE(s->IsKindOf("ELineSprite"));
    EXPECT_EQ(s->DynamicCast("ZUNImage"), static_cast<void*>(static_cast<ZUNImage*>(s)));
    EXPECT_EQ(s->DynamicCast("ESprite"), static_cast<void*>(static_cast<ESprite*>(s)));
    EXPECT_EQ(SafeDynamicCast<ZUNImage>(static_cast<ESprite*>(s)), static_cast<ZUNImage*>(s));
    delete static_cast<ZUNImage*>(s);  // either base destroys the whole sprite

    ELineSprite line;
    ERectangleSprite rect;
    EXPECT_STREQ(line.GetClassName(), "ELineSprite");
    EXPECT_TRUE(line.IsKindOf("EShapeSprite"));
    EXPECT_STREQ(rect.GetClassName(), "ERectangleSprite");
    EXPECT_TRUE(rect.IsKindOf("ESprite"));
}

TEST(SpriteTest, DefaultsAndFlagsFromFormat) {
    EImageSprite s;
    SpriteParameters p;
    s.GetParameters(&p);
    EXPECT_EQ(p.flags, 0u);
    EXPECT_EQ(p.scaleX, 1.0f);
    EXPECT_EQ(p.scaleY, 1.0f);
    EXPECT_EQ(p.axisAngle, 90.0f);
    EXPECT_EQ(p.colorB, 0xFFFFFFu);
    EXPECT_FALSE(s.IsVisible());  // invisible until shown
    EXPECT_TRUE(IsEmptyRect(s.GetRect()));

    struct Case {
        ImageFormat format;
        uint32_t bits;
        uint32_t flags;
    } cases[] = {
        {RGBA, 32, BLIT_ALPHA},           {IMAGE_FORMAT_GRAY, 8, BLIT_ALPHA | BLIT_COLORIZE}, {RGB, 32, 0},
        {RGB | IMAGE_FLAG_PALETTE, 8, 0}, {RGB | IMAGE_FLAG_PALETTE | IMAGE_FLAG_KEY, 8, 0},
    };
    for (const Case& c : cases) {
        p.flags = 0x12345678;  // replaced as a whole
        s.SetParameters(&p);
        ASSERT_NE(s.Create(c.format, 4, 3, c.bits, 0), nullptr);
        EXPECT_EQ(s.Parameters().flags, c.flags) << c.format;
        ExpectRect(s.GetRect(), 0, 0, 3, 2);
        if (c.format == IMAGE_FORMAT_GRAY) {
            EXPECT_EQ(s.Parameters().colorA, 0xFFFFFFu);
            EXPECT_EQ(s.Parameters().colorB, 0xFFFFFFu);
        }
    }
}

TEST(SpriteTest, GrayImageIsWhiteUntilTinted) {
    OwnedImage target = SolidImage(RGB, 8, 8, 32, 0xFF000000);
    OwnedImage mask(CreateImageBuffer(IMAGE_FORMAT_GRAY, 4, 4, 8, 0));
    FillImage(mask.get(), 255);
    SetImagePixel(mask.get(), 0, 0, 0);  // empty pixel
    EImageSprite s;
    s.Attach(mask.get());
    s.SetPosition(2, 2);
    {
        AttachedRender r(target.get());
        s.Draw(r.rc);
    }
    // The colour table rounds full intensity to within one step of the colour.
    EXPECT_LE(ColorDistance(GetImagePixel(target.get(), 3, 3), 0xFFFFFF), 1);
    EXPECT_EQ(GetImagePixel(target.get(), 2, 2) & 0xFFFFFF, 0u);
    SpriteParameters p = s.Parameters();
    p.colorB = 0x0000FF;  // red at full intensity
    s.SetParameters(&p);
    {
        AttachedRender r(target.get());
        s.Draw(r.rc);
    }
    EXPECT_LE(ColorDistance(GetImagePixel(target.get(), 3, 3), 0x0000FF), 1);
}

// A 5 x 4 image placed with origin (2, 3) at (10, 20).
TEST(SpriteTest, PlainSpriteBoundsAndPixels) {
    OwnedImage src(CreateImageBuffer(RGB, 5, 4, 32, 0));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) SetImagePixel(src.get(), x, y, uint32_t(0x10 * x + 0x1000 * y + 1));
    PlacedSprite placed(src.get(), {10, 20}, {2, 3}, 1, 1, 0);
    const EImageSprite& s = placed.sprite;
    EXPECT_FALSE(s.HasMatrix());
    ExpectRect(s.GetRect(), 8, 17, 12, 20);
    const ImagePoint q = s.TransformPoint(4, 1);
    EXPECT_EQ(q.x, 12);
    EXPECT_EQ(q.y, 18);
    ExpectRect(s.TransformRect(ImageRect{1, 1, 2, 2}), 9, 18, 10, 19);

    OwnedImage target = placed.DrawOnto(24, 24);
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 24; ++x) {
            const bool inside = x >= 8 && x <= 12 && y >= 17 && y <= 20;
            const uint32_t expect = inside ? GetImagePixel(src.get(), x - 8, y - 17) : 0;
            ASSERT_EQ(GetImagePixel(target.get(), x, y) & 0xFFFFFF, expect & 0xFFFFFF) << x << "," << y;
        }
}

TEST(SpriteTest, QuarterTurnAboutCentre) {
    OwnedImage src = SolidImage(RGB, 9, 5, 32, 0xFF00FF00);
    PlacedSprite placed(src.get(), {50, 50}, {4, 2}, 1, 1, 90);
    const EImageSprite& s = placed.sprite;
    EXPECT_TRUE(s.HasMatrix());
    const ImagePoint c = s.TransformPoint(4, 2);
    EXPECT_EQ(c.x, 50);
    EXPECT_EQ(c.y, 50);
    // The turned box covers columns 48..52 and rows 46..54; the bounds lie 2 pixels around it.
    ExpectRect(s.GetRect(), 46, 44, 54, 56);

    OwnedImage target = placed.DrawOnto(100, 100);
    // The inner pixels are drawn, nothing beyond the box; its edge pixels follow the blit's sampling.
    for (int32_t y = 40; y < 60; ++y)
        for (int32_t x = 40; x < 60; ++x) {
            const uint32_t got = GetImagePixel(target.get(), x, y) & 0xFFFFFF;
            if (x >= 49 && x <= 51 && y >= 47 && y <= 53) {
                ASSERT_EQ(got, 0x00FF00u) << x << "," << y;
            }
            if (x < 48 || x > 52 || y < 46 || y > 54) {
                ASSERT_EQ(got, 0u) << x << "," << y;
            }
        }
}

TEST(SpriteTest, InverseOfTransformPoint) {
    OwnedImage src = SolidImage(RGB, 16, 16, 32, 0);
    EImageSprite s;
    s.Attach(src.get());
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> angle(-180, 180), scale(0.5f, 3.0f);
    for (int round = 0; round < 60; ++round) {
        SpriteParameters p = s.Parameters();
        p.x = int32_t(rng() % 200) - 100;
        p.y = int32_t(rng() % 200) - 100;
        p.originX = int32_t(rng() % 16);
        p.originY = int32_t(rng() % 16);
        const bool plain = round % 3 == 0;
        p.rotation = plain ? 0 : angle(rng);
        p.scaleX = plain ? 1 : scale(rng);
        p.scaleY = plain ? 1 : scale(rng);
        s.SetParameters(&p);
        EXPECT_EQ(s.HasMatrix(), !plain);
        for (int k = 0; k < 20; ++k) {
            const int32_t x = int32_t(rng() % 16), y = int32_t(rng() % 16);
            const ImagePoint q = s.TransformPoint(x, y);
            const ImagePoint back = s.InverseTransformPoint(q.x, q.y);
            // Rounding twice: within one pixel per unit of inverse scale.
            const int tolerance = plain ? 0 : 2;
            EXPECT_LE(std::abs(back.x - x), tolerance) << round;
            EXPECT_LE(std::abs(back.y - y), tolerance) << round;
        }
    }
    SpriteParameters p = s.Parameters();
    p.scaleY = 0;  // singular
    s.SetParameters(&p);
    EXPECT_EQ(s.InverseTransformPoint(3, 3).x, INT32_MIN);
}

// Blocks of 4 x 4 pixels, turned and scaled, against a double-precision inverse mapping: every
// target pixel that maps inside the image, off the blocks' borders, shows its block's colour;
// nothing is drawn outside the bounds.
TEST(SpriteTest, TurnedAndScaledAgainstReference) {
    constexpr int32_t W = 24, H = 16;
    OwnedImage src(CreateImageBuffer(RGB, W, H, 32, 0));
    auto block = [](int32_t bx, int32_t by) {
        return 0xFF000000u | uint32_t(bx * 40) << 16 | uint32_t(by * 50) << 8 | 0x80;
    };
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) SetImagePixel(src.get(), x, y, block(x / 4, y / 4));
    for (const float rotation : {30.0f, -135.0f}) {
        PlacedSprite placed(src.get(), {40, 36}, {12, 8}, 1.5f, 0.75f, rotation);
        const EImageSprite& s = placed.sprite;
        OwnedImage target = placed.DrawOnto(80, 72);
        const double a = rotation * M_PI / 180, b = (rotation + 90) * M_PI / 180;
        const double m00 = 1.5 * std::cos(a), m01 = 1.5 * std::sin(a), m10 = 0.75 * std::cos(b),
                     m11 = 0.75 * std::sin(b), d = m00 * m11 - m10 * m01;
        int checked = 0, wrong = 0;
        const ImagePoint tl = s.TransformPoint(0, 0);
        const ImageRect bounds = s.GetRect();
        for (int32_t y = 0; y < 72; ++y)
            for (int32_t x = 0; x < 80; ++x) {
                const uint32_t got = GetImagePixel(target.get(), x, y) & 0xFFFFFF;
                const bool inBounds = x >= bounds.left && x <= bounds.right && y >= bounds.top && y <= bounds.bottom;
                if (!inBounds) {
                    EXPECT_EQ(got, 0u) << "drawn outside the bounds at " << x << "," << y;
                    continue;
                }
                // Target pixel (x, y) samples the source at the inverse of its offset from the image's
                // corner (0, 0), which the sprite places at the rounded top-left.
                const double u = (m11 * (x - tl.x) - m10 * (y - tl.y)) / d;
                const double v = (m00 * (y - tl.y) - m01 * (x - tl.x)) / d;
                const double fu = u - 4 * std::floor(u / 4), fv = v - 4 * std::floor(v / 4);
                // The blit's own edge rule decides the outermost source pixels.
                if (u < 1 || v < 1 || u >= W - 1 || v >= H - 1) continue;
                if (fu < 0.05 || fu > 3.95 || fv < 0.05 || fv > 3.95) continue;
                ++checked;
                wrong += ColorDistance(got, block(int32_t(u) / 4, int32_t(v) / 4)) > 0;
            }
        EXPECT_GT(checked, 150);
        EXPECT_EQ(wrong, 0) << rotation;
    }
}

TEST(SpriteTest, TransparencyBlendsAndInvisible) {
    OwnedImage src = SolidImage(RGB, 4, 4, 24, 0xC8C8C8);
    OwnedImage target = SolidImage(RGB, 8, 8, 32, 0xFF646464);
    EImageSprite s;
    s.Attach(src.get());
    s.SetVisible(1);
    SpriteParameters p = s.Parameters();
    p.transparency = 128;
    s.SetParameters(&p);
    EXPECT_TRUE(s.IsVisible());
    {
        AttachedRender r(target.get());
        s.Draw(r.rc);
    }
    EXPECT_EQ(GetImagePixel(target.get(), 1, 1) & 0xFFFFFF, 0x969696u);
    p.transparency = 256;
    s.SetParameters(&p);
    EXPECT_FALSE(s.IsVisible());
    FillImage(target.get(), 0xFF646464);
    {
        AttachedRender r(target.get());
        s.Draw(r.rc);
    }
    EXPECT_EQ(GetImagePixel(target.get(), 1, 1) & 0xFFFFFF, 0x646464u);
}

// SPRITE_RENDER on an untransformed, untinted sprite still goes through the blit.
TEST(SpriteTest, RenderFlagOnPlainSpriteBlits) {
    OwnedImage src = SolidImage(RGB, 4, 4, 32, 0xFF123456);
    OwnedImage target = SolidImage(RGB, 8, 8, 32, 0xFF000000);
    EImageSprite s;
    s.Attach(src.get());
    SpriteParameters p = s.Parameters();
    p.flags |= SPRITE_RENDER;
    p.x = 2;
    s.SetParameters(&p);
    AttachedRender r(target.get());
    s.Draw(r.rc);
    EXPECT_EQ(GetImagePixel(target.get(), 2, 0) & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(GetImagePixel(target.get(), 1, 0) & 0xFFFFFF, 0u);
}

// A turned 32-bit sprite with SPRITE_RENDER goes through the renderer (bilinear) and lands where the
// blit puts it: on a smooth picture both agree within a few steps away from the outline; a tint
// multiplies the colours.
TEST(SpriteTest, RenderFlagOnTurnedSpriteRenders) {
    OwnedImage src(CreateImageBuffer(RGB, 32, 24, 32, 0));
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 32; ++x)
            SetImagePixel(src.get(), x, y, 0xFF000000 | uint32_t(x * 6) << 16 | uint32_t(y * 8) << 8 | 0x60);
    auto draw = [&](uint32_t flags, uint32_t colorB) {
        return PlacedSprite(src.get(), {40, 36}, {16, 12}, 1.25f, 1.25f, 25, flags, colorB).DrawOnto(80, 72);
    };
    OwnedImage blitted = draw(0, 0xFFFFFF), rendered = draw(SPRITE_RENDER, 0xFFFFFF);
    OwnedImage tinted = draw(SPRITE_RENDER, 0x808080);
    int compared = 0, far = 0, tintFar = 0;
    for (int32_t y = 1; y < 71; ++y)
        for (int32_t x = 1; x < 79; ++x) {
            bool deep = true;  // the whole neighbourhood covered by the blit
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    deep = deep && (GetImagePixel(blitted.get(), x + dx, y + dy) & 0xFFFFFF) != 0;
            if (!deep) continue;
            ++compared;
            const uint32_t b = GetImagePixel(blitted.get(), x, y), r = GetImagePixel(rendered.get(), x, y);
            far += ColorDistance(b, r) > 12;
            const uint32_t t = GetImagePixel(tinted.get(), x, y);
            uint32_t half = 0;
            for (int k = 0; k < 3; ++k) half |= (((r >> (8 * k)) & 0xFF) / 2) << (8 * k);
            tintFar += ColorDistance(t, half) > 3;
        }
    EXPECT_GT(compared, 600);
    EXPECT_EQ(far, 0);
    EXPECT_EQ(tintFar, 0);
    EXPECT_NE(FirstDifference(blitted.get(), rendered.get()), "");  // not the blit itself
}

TEST(SpriteTest, HugePositionsAndScalesStayBounded) {
    OwnedImage src = SolidImage(RGB, 16, 16, 32, 0xFFFFFFFF);
    EImageSprite s;
    s.Attach(src.get());
    SpriteParameters p = s.Parameters();
    p.x = INT32_MAX;
    p.y = INT32_MIN;
    s.SetParameters(&p);
    ExpectRect(s.GetRect(), INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN + 15);
    p.scaleX = 1e30f;
    p.rotation = 10;
    s.SetParameters(&p);
    EXPECT_FALSE(IsEmptyRect(s.GetRect()));
    p.scaleX = NAN;
    s.SetParameters(&p);
    EXPECT_TRUE(IsEmptyRect(s.GetRect()));
    OwnedImage target = SolidImage(RGB, 8, 8, 32, 0xFF000000);
    AttachedRender r(target.get());
    s.Draw(r.rc);  // refused by the blit: nothing drawn
    EXPECT_EQ(GetImagePixel(target.get(), 0, 0) & 0xFFFFFF, 0u);
}

TEST(ShapeSpriteTest, LineOfThreePointsDrawsTwoSegments) {
    ELineSprite line;
    const ImagePoint pts[] = {{1, 1}, {6, 1}, {6, 5}};
    line.SetPoints(pts, 3);
    line.SetColor(0xFF00FF);
    ExpectRect(line.GetRect(), 1, 1, 6, 5);
    OwnedImage target = SolidImage(RGB, 8, 8, 32, 0);
    AttachedRender r(target.get());
    line.Draw(r.rc);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            // Both segments are drawn; the line rule leaves out the first end of a flat one.
            const bool on = (y == 1 && x >= 2 && x <= 6) || (x == 6 && y >= 1 && y <= 5);
            if (x == 1 && y == 1) continue;
            EXPECT_EQ(GetImagePixel(target.get(), x, y) & 0xFFFFFF, on ? 0xFF00FFu : 0u) << x << "," << y;
        }
    line.SetPoints(nullptr, 0);  // empties the list, keeps the box
    EXPECT_EQ(line.GetPointCount(), 0);
    ExpectRect(line.GetRect(), 1, 1, 6, 5);
}

TEST(ShapeSpriteTest, RectangleSolidBlendedAndInvisible) {
    ERectangleSprite rect;
    rect.SetRect(ImageRect{5, 4, 2, 1});  // edges put in order
    ExpectRect(rect.GetRect(), 2, 1, 5, 4);
    rect.SetColor(0x00FF00);
    OwnedImage target = SolidImage(RGB, 8, 8, 32, 0xFF000080);
    {
        AttachedRender r(target.get());
        rect.Draw(r.rc);
    }
    EXPECT_EQ(GetImagePixel(target.get(), 2, 1) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(GetImagePixel(target.get(), 6, 1) & 0xFFFFFF, 0x000080u);
    rect.SetColor(0x00FFFFFF);  // white, alpha 0: adds to the target
    rect.SetFillFlags(FILL_BLEND);
    rect.SetTransparency(128);
    {
        AttachedRender r(target.get());
        rect.Draw(r.rc);
    }
    EXPECT_EQ(GetImagePixel(target.get(), 2, 1) & 0xFFFFFF, 0x7FFF7Fu);  // 0x7F added to every byte
    rect.SetVisible(1);
    EXPECT_TRUE(rect.IsVisible());
    rect.SetTransparency(256);
    EXPECT_FALSE(rect.IsVisible());
}

}  // namespace
