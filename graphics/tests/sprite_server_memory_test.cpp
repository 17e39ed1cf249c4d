// The sprite server when the library heap gives null: a server holding sprites and a nested
// server is destroyed while the heap refuses everything, which asks it for nothing, and redraws its
// pending rectangles while the heap refuses at one request or from one on. Nothing is thrown out of
// the destructor or the update, nothing is freed twice (the sanitizer build), no heap block is
// left behind, and an update once memory is back draws what an
// update that never failed draws. A test program of its own, as it hooks the heap's requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/shape_sprite.h"
#include "graphics/sprite_server.h"
#include "stdlib/heap.h"
#include "stdlib/tests/support/heap_refusal.h"

namespace {

size_t LiveBlocks() { return vraHeapCountBlocks(nullptr) + (LibraryHeap ? vraHeapCountBlocks(LibraryHeap) : 0); }

constexpr int32_t kSide = 48;

ERectangleSprite* Square(ImageRect r, uint32_t color) {
    auto* s = new ERectangleSprite;
    s->SetRect(r);
    s->SetColor(color);
    s->SetVisible(1);
    return s;
}

// A server of its own image with two squares and a nested server holding a third, composed once
// so that it starts clean.
void Fill(ESpriteServer& server) {
    ASSERT_NE(server.Create(IMAGE_FORMAT_RGB, kSide, kSide, 32, 0), nullptr);
    server.SetBackgroundColor(0x202020);
    server.AddSprite(0, Square({2, 2, 13, 13}, 0xFF0000));
    server.AddSprite(1, Square({30, 4, 41, 15}, 0x00FF00));
    auto* inner = new ESpriteServer;
    ASSERT_NE(inner->Create(IMAGE_FORMAT_RGB, 20, 20, 32, 0), nullptr);
    inner->SetBackgroundColor(0x0000FF);
    inner->AddSprite(0, Square({4, 4, 9, 9}, 0xFFFF00));
    inner->SetPosition(20, 24);
    inner->SetVisible(1);
    server.AddSprite(2, inner);
    server.UpdateImage();
    ASSERT_EQ(server.GetDirtyState(), SPRITE_DIRTY_CLEAN);
}

// Moves the squares so that some rectangles, or the whole image, wait to be drawn.
void Change(ESpriteServer& server, bool whole) {
    static_cast<ERectangleSprite*>(server.GetSpriteAt(0))->SetRect({6, 20, 17, 31});
    static_cast<ERectangleSprite*>(server.GetSpriteAt(1))->SetRect({28, 2, 39, 13});
    auto* inner = static_cast<ESpriteServer*>(server.GetSpriteAt(2));
    static_cast<ERectangleSprite*>(inner->GetSpriteAt(0))->SetRect({10, 10, 15, 15});
    if (whole) server.Refresh(nullptr);
}

std::vector<uint8_t> Pixels(const ESpriteServer& server) {
    const ImageBuffer* image = server.GetImage();
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t* row = ImageRow(*image, y);
        out.insert(out.end(), row, row + size_t(image->width) * 4);
    }
    return out;
}

// Runs attempt(n, failOn) for n = 1, 2, ... in both modes until a run had every request it made;
// the runs that had one refused.
template <class Attempt>
int SweepRefusals(Attempt attempt) {
    int refusedRuns = 0;
    for (bool failOn : {false, true}) {
        SCOPED_TRACE(failOn ? "heap short from n on" : "request n refused");
        for (int64_t n = 1; n < 10000; ++n) {
            SCOPED_TRACE(n);
            attempt(n, failOn);
            if (::testing::Test::HasFailure() || !HeapRefusal::Refused()) break;
            ++refusedRuns;
        }
    }
    return refusedRuns;
}

// Destroying a server asks the heap for nothing: with every request refused from the first one,
// a server holding sprites, a nested server and rectangles or the whole image still to draw is
// destroyed without a heap request, throws nothing and leaves no block behind.
TEST(SpriteServerMemoryTest, DestroyingAServerWithSpritesAsksTheHeapForNothing) {
    struct Case {
        const char* name;
        bool changed;
        bool whole;
    };
    const Case cases[] = {
        {"clean", false, false},
        {"rectangles pending", true, false},
        {"whole image pending", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = LiveBlocks();
        auto* server = new ESpriteServer;
        Fill(*server);
        if (c.changed) Change(*server, c.whole);
        ASSERT_GT(LiveBlocks(), before);
        {
            HeapRefusal refusing(0, false);
            EXPECT_NO_THROW(delete server);
            EXPECT_EQ(HeapRefusal::Requests(), 0);
            EXPECT_FALSE(HeapRefusal::Refused());
        }
        EXPECT_EQ(LiveBlocks(), before);
    }
}

TEST(SpriteServerMemoryTest, RedrawWhileTheHeapRefusesIsDrawnByTheNextUpdate) {
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole image dirty" : "rectangles dirty");
        ESpriteServer reference;
        Fill(reference);
        Change(reference, whole);
        reference.UpdateImage();
        const std::vector<uint8_t> expected = Pixels(reference);
        const int refused = SweepRefusals([&](int64_t n, bool failOn) {
            const size_t before = LiveBlocks();
            {
                ESpriteServer server;
                Fill(server);
                Change(server, whole);
                {
                    HeapRefusal refusing(n - 1, !failOn);
                    EXPECT_NO_THROW(server.UpdateImage());
                }
                // A redraw memory cut short leaves the image dirty for the next one.
                if (HeapRefusal::Refused() && Pixels(server) != expected) {
                    EXPECT_NE(server.GetDirtyState(), SPRITE_DIRTY_CLEAN);
                }
                server.UpdateImage();
                EXPECT_EQ(server.GetDirtyState(), SPRITE_DIRTY_CLEAN);
                EXPECT_TRUE(Pixels(server) == expected);
            }
            EXPECT_EQ(LiveBlocks(), before);
        });
        EXPECT_GT(refused, 0);
    }
}

}  // namespace
