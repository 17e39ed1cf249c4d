// The sprite server: drawing order by priority, dirty rectangles and their merging, priority
// moves, ownership of the sprites, sprites that change the list while it is drawn, composed frames
// with transparency and nested servers against expected pixels, a randomised comparison of
// incremental redraws with full ones, and a PNG dump of a composed frame.
#include "graphics/sprite_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "graphics/shape_fill.h"
#include "graphics/shape_sprite.h"
#include "graphics/tests/support/sprite_test_support.h"
#include "platform/device_context.h"

namespace {

constexpr ImageFormat RGB = IMAGE_FORMAT_RGB, RGBA = IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA;

// A sprite that writes its id into a log when drawn and can run an action while drawing.
class LogSprite : public ESprite {
  public:
    LogSprite(int id, std::vector<int>* log, bool* destroyed = nullptr) : id_(id), log_(log), destroyed_(destroyed) {
        visible = 1;
    }
    ~LogSprite() override {
        LeaveServer();
        if (destroyed_) *destroyed_ = true;
    }
    ImageRect GetRect() const override { return rect_; }
    void Draw(RenderContext*) override {
        if (log_) log_->push_back(id_);
        if (action_) action_();
    }
    void SetAction(std::function<void()> action) { action_ = std::move(action); }

  private:
    int id_;
    std::vector<int>* log_;
    bool* destroyed_;
    ImageRect rect_{0, 0, 9, 9};
    std::function<void()> action_;
};

ERectangleSprite* MakeRect(ImageRect r, uint32_t color, uint32_t transparency = 0, uint32_t flags = 0) {
    ERectangleSprite* s = new ERectangleSprite;
    s->SetRect(r);
    s->SetColor(color);
    s->SetTransparency(transparency);
    s->SetFillFlags(flags);
    s->SetVisible(1);
    return s;
}

// A server with a created image, composed once so that it starts clean.
void MakeClean(ESpriteServer& server, int32_t w, int32_t h, uint32_t background = 0) {
    ASSERT_NE(server.Create(RGB, w, h, 32, 0), nullptr);
    server.SetBackgroundColor(background);
    server.UpdateImage();
    ASSERT_EQ(server.GetDirtyState(), SPRITE_DIRTY_CLEAN);
}

std::vector<ImageRect> DirtyRects(const ESpriteServer& s) {
    std::vector<ImageRect> out;
    for (int32_t i = 0; i < s.GetDirtyCount(); ++i) out.push_back(s.GetDirtyRect(i));
    return out;
}

bool SameRect(const ImageRect& a, const ImageRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

uint32_t Pixel(const ESpriteServer& s, int32_t x, int32_t y) { return GetImagePixel(s.GetImage(), x, y) & 0xFFFFFF; }

TEST(SpriteServerTest, NamesAndDefaults) {
    ESpriteServer server;
    EXPECT_STREQ(server.GetClassName(), "ESpriteServer");
    EXPECT_TRUE(server.IsKindOf("EImageSprite"));
    EXPECT_TRUE(server.IsKindOf("ZUNImage"));
    EXPECT_EQ(server.GetProjection().focal, 1024.0f);
    ASSERT_NE(server.Create(RGB, 80, 60, 32, 0), nullptr);
    EXPECT_EQ(server.GetProjection().centreX, 40.0f);
    EXPECT_EQ(server.GetProjection().centreY, 30.0f);
    EXPECT_EQ(server.GetProjection().focal, 60.0f);
    EXPECT_EQ(server.GetDirtyState(), SPRITE_DIRTY_WHOLE);  // a new image is drawn whole
    EXPECT_EQ(server.GetSpriteAt(0), nullptr);
    EXPECT_EQ(server.FindSprite(nullptr), -1);
}

TEST(SpriteServerTest, DrawOrderFollowsPriority) {
    ESpriteServer server;
    MakeClean(server, 16, 16);
    std::vector<int> log;
    server.AddSprite(5, new LogSprite(5, &log));
    server.AddSprite(1, new LogSprite(1, &log));
    server.AddSprite(3, new LogSprite(3, &log));
    // Equal priorities: the first added lies in front, so it is drawn after the second.
    server.AddSprite(2, new LogSprite(21, &log));
    server.AddSprite(2, new LogSprite(22, &log));
    server.UpdateImage();
    EXPECT_EQ(log, (std::vector<int>{5, 3, 22, 21, 1}));
    for (int32_t i = 0; i < server.GetSpriteCount(); ++i) EXPECT_EQ(server.FindSprite(server.GetSpriteAt(i)), i);

    // The same in pixels: overlapping squares, the lowest value on top.
    ESpriteServer frame;
    MakeClean(frame, 12, 12, 0x101010);
    frame.AddSprite(5, MakeRect({0, 0, 7, 7}, 0x0000FF));
    frame.AddSprite(1, MakeRect({4, 4, 11, 11}, 0x00FF00));
    frame.AddSprite(3, MakeRect({2, 2, 9, 9}, 0xFF0000));
    frame.UpdateImage();
    EXPECT_EQ(Pixel(frame, 1, 1), 0x0000FFu);
    EXPECT_EQ(Pixel(frame, 3, 3), 0xFF0000u);
    EXPECT_EQ(Pixel(frame, 5, 5), 0x00FF00u);
    EXPECT_EQ(Pixel(frame, 11, 0), 0x101010u);
}

TEST(SpriteServerTest, DirtyRectanglesMerge) {
    ESpriteServer server;
    MakeClean(server, 100, 100);
    ImageRect a{10, 10, 20, 20}, b{15, 15, 30, 30};
    EXPECT_NE(server.Refresh(&a), 0);
    EXPECT_NE(server.Refresh(&b), 0);
    ASSERT_EQ(server.GetDirtyCount(), 1);
    EXPECT_TRUE(SameRect(server.GetDirtyRect(0), {10, 10, 30, 30}));
    EXPECT_TRUE(SameRect(b, {10, 10, 30, 30}));  // written back
    ImageRect inner{12, 12, 14, 14}, empty{5, 5, 4, 9}, outside{100, 0, 120, 10};
    EXPECT_EQ(server.Refresh(&inner), 0);
    EXPECT_EQ(server.Refresh(&empty), 0);
    EXPECT_EQ(server.Refresh(&outside), 0);
    EXPECT_EQ(server.GetDirtyCount(), 1);
    EXPECT_EQ(server.GetDirtyState(), SPRITE_DIRTY_SOME);
    server.UpdateImage();
    EXPECT_EQ(server.GetDirtyState(), SPRITE_DIRTY_CLEAN);
    EXPECT_EQ(server.GetDirtyCount(), 0);

    // Overlapping without an edge inside the other: two rectangles; the first is clipped.
    ImageRect c{0, 0, 100, 5}, d{40, 0, 60, 50};
    server.Refresh(&c);
    server.Refresh(&d);
    const std::vector<ImageRect> two = DirtyRects(server);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_TRUE(SameRect(two[0], {0, 0, 99, 5}));
    EXPECT_TRUE(SameRect(two[1], {40, 0, 60, 50}));

    // A rectangle covering the image: a whole redraw with an empty list.
    ImageRect all{-5, -5, 200, 200};
    server.Refresh(&all);
    EXPECT_EQ(server.GetDirtyState(), SPRITE_DIRTY_WHOLE);
    EXPECT_EQ(server.GetDirtyCount(), 0);
    server.Refresh(&a);  // already whole: nothing recorded
    EXPECT_EQ(server.GetDirtyCount(), 0);
}

TEST(SpriteServerTest, PriorityMoves) {
    ESpriteServer server;
    MakeClean(server, 32, 32);
    std::vector<int> log;
    LogSprite* s[4];
    const int32_t priorities[4] = {1, 3, 3, 5};
    for (int i = 0; i < 4; ++i) {
        s[i] = new LogSprite(i, &log);
        server.AddSprite(priorities[i], s[i]);
    }
    server.UpdateImage();
    // The same priority, or a change that keeps the place: nothing refreshed.
    s[0]->SetPriority(1);
    s[0]->SetPriority(2);
    EXPECT_EQ(server.GetDirtyState(), SPRITE_DIRTY_CLEAN);
    EXPECT_EQ(s[0]->GetPriority(), 2);
    // To a smaller value: after the entries equal to it.
    s[3]->SetPriority(3);
    EXPECT_EQ(server.FindSprite(s[3]), 3);
    EXPECT_EQ(server.GetDirtyState(), SPRITE_DIRTY_CLEAN);
    s[3]->SetPriority(2);
    EXPECT_EQ(server.FindSprite(s[3]), 1);
    EXPECT_EQ(server.GetDirtyState(), SPRITE_DIRTY_SOME);
    server.UpdateImage();
    // To a larger value: before the entries equal to it.
    s[0]->SetPriority(3);
    EXPECT_EQ(server.FindSprite(s[0]), 1);
    EXPECT_EQ(server.GetSpriteAt(0), s[3]);
    // AddSprite of a held sprite only moves it.
    EXPECT_EQ(server.AddSprite(9, s[3]), 0);
    EXPECT_EQ(server.GetSpriteCount(), 4);
    EXPECT_EQ(server.GetSpriteAt(3), s[3]);
    // A free sprite stores its priority.
    LogSprite free(9, nullptr);
    free.SetPriority(-4);
    EXPECT_EQ(free.GetPriority(), -4);
}

TEST(SpriteServerTest, OwnershipRemoveAndDelete) {
    bool gone[4] = {};
    std::vector<int> log;
    LogSprite* kept = new LogSprite(9, &log, &gone[3]);
    {
        ESpriteServer server;
        MakeClean(server, 16, 16);
        LogSprite* s0 = new LogSprite(0, &log, &gone[0]);
        LogSprite* s1 = new LogSprite(1, &log, &gone[1]);
        LogSprite* s2 = new LogSprite(2, &log, &gone[2]);
        server.AddSprite(0, s0);
        server.AddSprite(1, s1);
        server.AddSprite(2, s2);
        server.AddSprite(3, kept);
        EXPECT_EQ(server.RemoveSprite(kept), 0);
        EXPECT_EQ(kept->GetServer(), nullptr);
        EXPECT_EQ(server.RemoveSprite(kept), 1);
        EXPECT_EQ(server.DeleteSprite(kept), 1);
        EXPECT_FALSE(gone[3]);
        EXPECT_EQ(server.DeleteSprite(s1), 0);
        EXPECT_TRUE(gone[1]);
        EXPECT_EQ(server.GetDirtyState(), SPRITE_DIRTY_SOME);  // the removed areas
        // A sprite deleted while held leaves the list.
        delete s2;
        EXPECT_EQ(server.GetSpriteCount(), 1);
        EXPECT_EQ(server.GetSpriteAt(0), s0);
    }
    EXPECT_TRUE(gone[0]);  // deleted with the server
    EXPECT_FALSE(gone[3]);
    delete kept;
}

TEST(SpriteServerTest, NoLoopsAndMovesBetweenServers) {
    ESpriteServer* a = new ESpriteServer;
    ESpriteServer* b = new ESpriteServer;
    EXPECT_EQ(a->AddSprite(0, nullptr), 1);
    EXPECT_EQ(a->AddSprite(0, a), 1);
    EXPECT_EQ(a->AddSprite(0, b), 0);
    EXPECT_EQ(b->AddSprite(0, a), 1);  // a holds b
    std::vector<int> log;
    LogSprite* s = new LogSprite(1, &log);
    a->AddSprite(0, s);
    b->AddSprite(0, s);
    EXPECT_EQ(s->GetServer(), b);
    EXPECT_EQ(a->FindSprite(s), -1);
    EXPECT_EQ(a->GetSpriteCount(), 1);
    ESpriteServer c;
    c.AddSprite(0, a);
    c.RemoveAllSprites();
    EXPECT_EQ(a->GetServer(), nullptr);
    delete a;  // deletes b, which deletes s
}

TEST(SpriteServerTest, AttachedImageIsNotDrawn) {
    OwnedImage img = SolidImage(RGB, 8, 8, 32, 0xFF123456);
    ESpriteServer server;
    server.Attach(img.get());
    std::vector<int> log;
    server.AddSprite(0, new LogSprite(0, &log));
    EXPECT_NE(server.GetDirtyState(), SPRITE_DIRTY_CLEAN);
    server.UpdateImage();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(server.GetDirtyState(), SPRITE_DIRTY_CLEAN);
    EXPECT_EQ(GetImagePixel(img.get(), 0, 0), 0xFF123456u);
    // A region outside the image draws nothing, not even on its edge.
    ESpriteServer outside;
    MakeClean(outside, 4, 4, 0x00FF00);
    FillImage(outside.GetImage(), 0xFF0000FF);
    const ImageRect beyond{10, 10, 20, 20};
    outside.DrawRegion(&beyond);
    EXPECT_EQ(Pixel(outside, 3, 3), 0x0000FFu);
    // Without sprites and without a background fill a created image is not drawn either.
    ESpriteServer bare;
    bare.SetBackgroundFill(0);
    bare.Create(RGB, 4, 4, 32, 0);
    FillImage(bare.GetImage(), 0xFF0000FF);
    bare.UpdateImage();
    EXPECT_EQ(Pixel(bare, 1, 1), 0x0000FFu);
    EXPECT_EQ(bare.GetDirtyState(), SPRITE_DIRTY_CLEAN);
}

// Sprites that remove others, or themselves, while the list is being drawn.
TEST(SpriteServerTest, SpritesRemovedWhileDrawing) {
    ESpriteServer server;
    MakeClean(server, 16, 16);
    std::vector<int> log;
    bool gone[6] = {};
    LogSprite* s[6];
    for (int i = 0; i < 6; ++i) {
        s[i] = new LogSprite(i, &log, &gone[i]);
        server.AddSprite(i, s[i]);
    }
    // Drawn from 5 down: 4 deletes 3 and 0; 2 removes itself and the sprites in front of it, and
    // adds a new one. Each sprite still there is drawn once, in order; the new one waits.
    LogSprite* added = new LogSprite(7, &log);
    s[4]->SetAction([&] {
        server.DeleteSprite(s[3]);
        server.DeleteSprite(s[0]);
        s[4]->SetAction(nullptr);
    });
    s[2]->SetAction([&] {
        server.RemoveSprite(s[2]);
        server.RemoveSprite(s[5]);
        server.RemoveSprite(s[4]);
        server.AddSprite(9, added);
        s[2]->SetAction(nullptr);
    });
    ImageRect all{0, 0, 15, 15};
    server.DrawRegion(&all);
    EXPECT_TRUE(gone[3] && gone[0]);
    EXPECT_EQ(log, (std::vector<int>{5, 4, 2, 1}));
    EXPECT_EQ(server.GetSpriteCount(), 2);
    EXPECT_EQ(server.GetSpriteAt(0), s[1]);
    EXPECT_EQ(server.GetSpriteAt(1), added);
    // A refresh made while drawing is kept for the next update.
    s[1]->SetAction([&] {
        ImageRect r{1, 1, 2, 2};
        server.Refresh(&r);
    });
    server.Refresh(nullptr);
    server.UpdateImage();
    EXPECT_EQ(server.GetDirtyCount(), 1);
    for (int i : {2, 4, 5}) delete s[i];
}

TEST(SpriteServerTest, InvisibleSpritesRefreshNothing) {
    ESpriteServer server;
    MakeClean(server, 40, 40, 0x202020);
    OwnedImage src = SolidImage(RGB, 8, 8, 32, 0xFFFF0000);
    EImageSprite* s = new EImageSprite;
    s->Attach(src.get());
    server.AddSprite(0, s);
    EXPECT_EQ(server.GetDirtyState(), SPRITE_DIRTY_CLEAN);  // not shown yet
    s->SetVisible(1);
    EXPECT_EQ(server.GetDirtyCount(), 1);
    server.UpdateImage();
    EXPECT_EQ(Pixel(server, 3, 3), 0xFF0000u);
    SpriteParameters p = s->Parameters();
    p.transparency = 256;
    s->SetParameters(&p);  // the old area is refreshed while it still shows
    server.UpdateImage();
    EXPECT_EQ(Pixel(server, 3, 3), 0x202020u);
    s->SetPosition(20, 20);
    EXPECT_EQ(server.GetDirtyState(), SPRITE_DIRTY_CLEAN);
}

// A composed frame with transparency, alpha and a line, against expected pixels; dumped as PNG.
TEST(SpriteServerTest, ComposedFrame) {
    ESpriteServer server;
    MakeClean(server, 64, 48, 0x404040);
    server.AddSprite(10, MakeRect({0, 0, 31, 47}, 0xC8C8C8));
    // Half transparent white over it (blend: 0x7F added to every byte, alpha 0).
    server.AddSprite(5, MakeRect({16, 8, 47, 23}, 0x00FFFFFF, 128, FILL_BLEND));
    OwnedImage disc(CreateImageBuffer(RGBA, 16, 16, 32, 0));
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            const bool in = std::hypot(x - 7.5, y - 7.5) < 7;
            SetImagePixel(disc.get(), x, y, in ? 0xFF0000FF : 0);  // opaque red or empty
        }
    EImageSprite* d = new EImageSprite;
    d->Attach(disc.get());
    SpriteParameters p = d->Parameters();
    p.x = 40;
    p.y = 32;
    p.originX = 8;
    p.originY = 8;
    d->SetParameters(&p);
    d->SetVisible(1);
    server.AddSprite(1, d);
    ELineSprite* line = new ELineSprite;
    const ImagePoint pts[] = {{0, 45}, {63, 45}};
    line->SetPoints(pts, 2);
    line->SetColor(0x00FF00);
    line->SetVisible(1);
    server.AddSprite(0, line);
    server.UpdateImage();

    EXPECT_EQ(Pixel(server, 2, 2), 0xC8C8C8u);
    EXPECT_EQ(Pixel(server, 20, 10), 0xFFFFFFu);  // 0xC8 + 0x7F saturates
    EXPECT_EQ(Pixel(server, 40, 10), 0xBFBFBFu);  // 0x40 + 0x7F
    EXPECT_EQ(Pixel(server, 40, 32), 0x0000FFu);  // disc centre
    EXPECT_EQ(Pixel(server, 32, 24), 0x404040u);  // disc corner, empty
    EXPECT_EQ(Pixel(server, 10, 45), 0x00FF00u);
    EXPECT_EQ(Pixel(server, 60, 2), 0x404040u);

    platform::MemoryDeviceContext dc(64, 48);
    ASSERT_EQ(DrawImageToDC(&dc, server.GetImage(), 0, 0, nullptr, nullptr), 0);
#ifdef KOT_HAVE_PNG
    const std::string path = testing::TempDir() + "sprite_server_frame.png";
    ASSERT_TRUE(dc.WritePng(path.c_str()));
    std::printf("frame written to %s\n", path.c_str());
#endif
}

// A server inside a server: its refreshes reach the parent mapped to the parent's coordinates, and
// it is drawn turned like any image sprite.
TEST(SpriteServerTest, NestedServers) {
    ESpriteServer parent;
    MakeClean(parent, 64, 64, 0x000000);
    ESpriteServer* child = new ESpriteServer;
    ASSERT_NE(child->Create(RGB, 20, 20, 32, 0), nullptr);
    child->SetBackgroundColor(0xFF0000);
    ERectangleSprite* r = MakeRect({2, 2, 5, 5}, 0x0000FF);
    child->AddSprite(0, r);
    child->SetPosition(10, 10);
    child->SetVisible(1);
    parent.AddSprite(0, child);
    parent.UpdateImage();
    EXPECT_EQ(Pixel(parent, 5, 5), 0x000000u);
    EXPECT_EQ(Pixel(parent, 11, 11), 0xFF0000u);
    EXPECT_EQ(Pixel(parent, 13, 13), 0x0000FFu);
    EXPECT_EQ(Pixel(parent, 29, 29), 0xFF0000u);
    EXPECT_EQ(Pixel(parent, 30, 30), 0x000000u);

    // Moving the inner square refreshes its old and new area in the child and, mapped, in the parent.
    r->SetRect({12, 12, 15, 15});
    const std::vector<ImageRect> rects = DirtyRects(parent);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_TRUE(SameRect(rects[0], {12, 12, 15, 15}));
    EXPECT_TRUE(SameRect(rects[1], {22, 22, 25, 25}));
    parent.UpdateImage();
    EXPECT_EQ(Pixel(parent, 13, 13), 0xFF0000u);
    EXPECT_EQ(Pixel(parent, 23, 23), 0x0000FFu);

    // A quarter turn about the child's centre.
    SpriteParameters p = child->Parameters();
    p.x = 32;
    p.y = 32;
    p.originX = 10;
    p.originY = 10;
    p.rotation = 90;
    child->SetParameters(&p);
    parent.UpdateImage();
    // Child point (13, 13) goes to (32 - 3, 32 + 3) under (x, y) -> (-y, x) about the centre.
    EXPECT_EQ(Pixel(parent, 29, 35), 0x0000FFu);
    EXPECT_EQ(Pixel(parent, 35, 29), 0xFF0000u);
    EXPECT_EQ(Pixel(parent, 10, 10), 0x000000u);
}

// Whether a pixel of the parent lies inside the bounds of a visible sloping line or turned sprite.
bool Sloping(const ESprite* s) {
    if (auto* im = dynamic_cast<const EImageSprite*>(s)) return im->HasMatrix();
    auto* line = dynamic_cast<const ELineSprite*>(s);
    if (!line) return false;
    for (int32_t i = 1; i < line->GetPointCount(); ++i)
        if (line->GetPoints()[i].x != line->GetPoints()[i - 1].x &&
            line->GetPoints()[i].y != line->GetPoints()[i - 1].y)
            return true;
    return false;
}

bool OnSlopingSprite(const ESpriteServer& server, const ESpriteServer* child, int32_t x, int32_t y) {
    auto inside = [&](const ImageRect& r) { return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom; };
    for (int32_t i = 0; i < server.GetSpriteCount(); ++i) {
        const ESprite* s = server.GetSpriteAt(i);
        if (s != child && s->IsVisible() && Sloping(s) && inside(s->GetRect())) return true;
    }
    if (!child->IsVisible() || !inside(child->GetRect())) return false;
    if (child->HasMatrix()) return true;
    const ImagePoint q = child->InverseTransformPoint(x, y);
    for (int32_t i = 0; i < child->GetSpriteCount(); ++i) {
        const ESprite* s = child->GetSpriteAt(i);
        if (s->IsVisible() && Sloping(s)) {
            const ImageRect r = s->GetRect();
            if (q.x >= r.left && q.x <= r.right && q.y >= r.top && q.y <= r.bottom) return true;
        }
    }
    return false;
}

// Random changes to a scene, each followed by an incremental update, compared with a full redraw.
// Moved sprites and lines along rows and columns redraw exactly. Turned and scaled sprites and
// sloping lines are scan-converted after clipping to the redrawn rectangle (their corners and ends
// are rounded there, and a flat top edge made by the clip loses its row), so with them pixels may
// differ, but only within the bounds of such a sprite.
void RunRandomScene(uint32_t seed, bool freeAngles) {
    std::mt19937 rng(seed);
    auto rnd = [&](int32_t lo, int32_t hi) { return lo + int32_t(rng() % uint32_t(hi - lo + 1)); };
    ESpriteServer server;
    MakeClean(server, 96, 64, 0x303030);
    ESpriteServer* child = new ESpriteServer;
    child->Create(RGB, 24, 20, 32, 0);
    child->SetBackgroundColor(0x602010);
    child->SetVisible(1);
    server.AddSprite(4, child);

    OwnedImage disc(CreateImageBuffer(RGBA, 12, 12, 32, 0));
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            const double e = std::hypot(x - 5.5, y - 5.5);
            const uint32_t a = uint32_t(std::clamp((6 - e) * 128, 0.0, 255.0));
            SetImagePixel(disc.get(), x, y, a << 24 | (a * 0xE0 / 255) << 8 | (a * 0x30 / 255));
        }
    OwnedImage tile(CreateImageBuffer(RGB, 10, 7, 32, 0));
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 10; ++x)
            SetImagePixel(tile.get(), x, y, 0xFF000000 | uint32_t(x * 25) << 16 | uint32_t(y * 36));

    std::vector<ESprite*> sprites;  // those of the parent and of the child
    std::vector<ESpriteServer*> owners;
    for (int i = 0; i < 12; ++i) {
        ESpriteServer* owner = i % 4 == 3 ? child : &server;
        ESprite* s = nullptr;
        switch (i % 3) {
            case 0:
                s = MakeRect({0, 0, 5, 5}, rng() & 0xFFFFFF, i % 2 ? 100 : 0, i % 2 ? FILL_BLEND : 0);
                break;
            case 1: {
                EImageSprite* im = new EImageSprite;
                im->Attach(i % 2 ? disc.get() : tile.get());
                im->SetVisible(1);
                s = im;
                break;
            }
            default: {
                ELineSprite* l = new ELineSprite;
                const ImagePoint pts[] = {{0, 0}, {10, 0}, {10, 9}};
                l->SetPoints(pts, 3);
                l->SetColor(rng() & 0xFFFFFF);
                l->SetVisible(1);
                s = l;
            }
        }
        owner->AddSprite(rnd(0, 8), s);
        sprites.push_back(s);
        owners.push_back(owner);
    }

    for (int step = 0; step < 250; ++step) {
        const int changes = rnd(1, 3);
        for (int c = 0; c < changes; ++c) {
            const size_t k = size_t(rnd(0, int32_t(sprites.size())));
            ESprite* s = k == sprites.size() ? child : sprites[k];
            switch (rnd(0, 5)) {
                case 0:
                    s->SetPriority(rnd(0, 8));
                    break;
                case 1:
                    s->SetVisible(rnd(0, 3) != 0);
                    break;
                default:
                    if (auto* im = dynamic_cast<EImageSprite*>(s)) {
                        SpriteParameters p = im->Parameters();
                        p.x = rnd(-10, 100);
                        p.y = rnd(-10, 70);
                        p.originX = rnd(0, 6);
                        p.originY = rnd(0, 6);
                        const bool turned = freeAngles && rnd(0, 2) == 0;
                        p.rotation = turned ? float(rnd(0, 359)) : 0;
                        p.scaleX = turned ? float(rnd(5, 20)) / 10 : 1;
                        p.scaleY = turned ? float(rnd(5, 20)) / 10 : 1;
                        p.transparency = uint32_t(rnd(0, 4) == 0 ? rnd(0, 300) : 0);
                        // Half of the turned 32-bit sprites go through the renderer.
                        if (turned && rnd(0, 1))
                            p.flags |= SPRITE_RENDER;
                        else
                            p.flags &= ~SPRITE_RENDER;
                        im->SetParameters(&p);
                    } else if (auto* r = dynamic_cast<ERectangleSprite*>(s)) {
                        const int32_t x = rnd(-8, 96), y = rnd(-8, 64);
                        r->SetRect({x, y, x + rnd(-10, 20), y + rnd(-10, 20)});
                    } else if (auto* l = dynamic_cast<ELineSprite*>(s)) {
                        ImagePoint pts[4];
                        for (ImagePoint& q : pts) q = {rnd(-10, 100), rnd(-10, 70)};
                        // Without free angles the segments run along the rows and columns.
                        for (int j = 1; j < 4 && !freeAngles; ++j)
                            (j % 2 ? pts[j].y : pts[j].x) = j % 2 ? pts[j - 1].y : pts[j - 1].x;
                        l->SetPoints(pts, rnd(0, 4));
                        if (rnd(0, 3) == 0) l->SetTransparency(uint32_t(rnd(0, 260)));
                    }
            }
        }
        server.UpdateImage();
        OwnedImage incremental(DuplicateImageBuffer(server.GetImage(), 0));
        server.Refresh(nullptr);
        child->Refresh(nullptr);
        server.UpdateImage();
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 96; ++x) {
                const uint32_t a = GetImagePixel(incremental.get(), x, y), b = Pixel(server, x, y);
                if ((a & 0xFFFFFF) == b || (freeAngles && OnSlopingSprite(server, child, x, y))) continue;
                ASSERT_EQ(a & 0xFFFFFF, b) << "step " << step << " at " << x << ", " << y;
            }
    }
}

TEST(SpriteServerTest, IncrementalRedrawEqualsFullRedraw) {
    RunRandomScene(1234, false);
    RunRandomScene(99, false);
}

TEST(SpriteServerTest, IncrementalRedrawAtFreeAngles) { RunRandomScene(1234, true); }

}  // namespace
