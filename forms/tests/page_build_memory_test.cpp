// A page build while memory cannot be had, at one request or from one on, for requests spread over
// all the build makes, once with global operator new failing and once with the library heap giving
// null: a page on a part of a picture, with a frame, a text, a still rectangle of a picture and an
// object item naming a page of its own, and a page of buttons, a progress bar, a list view, an edit
// text, a label and a frame. The build is whole (as many sprites and the same picture as a build
// that never failed) or throws std::bad_alloc, telling nothing; nothing it took is left behind,
// and after a failed build the manager builds whole again, with its budgets starting anew (the
// nesting refusal told once more). Changes to the controls of a live page are swept the same way.
// A test program of its own, as it replaces the global allocation functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "codec/tests/support/allocation_sweep.h"
#include "forms/button_sprite.h"
#include "forms/list_view_sprite.h"
#include "forms/progress_bar_sprite.h"
#include "forms/sprite_interface.h"
#include "forms/static_frame_sprite.h"
#include "forms/static_text_sprite.h"
#include "forms/tests/support/sample_skin.h"
#include "forms/tests/support/skin_test_manager.h"
#include "forms/text_edit_sprite.h"

namespace {

// Attempts spread over the requests of each sweep: enough to reach every part of the work, few
// enough for a few seconds.
constexpr int64_t kRuns = 60;

// The manager with the counters of the build under way in view.
class BuildManager : public RecordingFormManager {
  public:
    int32_t BuildLevel() const { return pageBuildLevel; }
    bool HasBuildAllowance() const { return buildAllowance != nullptr; }
};

constexpr const char16_t* kPage = u"memory";

sample_skin::SkinRecipe Recipe() {
    sample_skin::SkinRecipe recipe = sample_skin::SampleSkin();
    recipe.pages.push_back(R"~(<page id="memory" bg="bg:RECT(0,0,120,100)">
  <static_frame id="box" x="4" y="4" width="52" height="44" style="frame9"/>
  <static_text id="label" x="8" y="12" width="44" height="16" text="左寄せAb" style="text_left"/>
  <image id="clip" x="64" y="4" rsrc="bg:RECT(96,72,24,24)"/>
  <object id="inner" x="60" y="60" style="sub"/>
</page>)~");
    return recipe;
}

int32_t CountSprites(const ESpriteServer& server) {
    int32_t n = server.GetSpriteCount();
    for (int32_t i = 0; i < server.GetSpriteCount(); ++i)
        if (const auto* inner = dynamic_cast<const ESpriteServer*>(server.GetSpriteAt(i))) n += CountSprites(*inner);
    return n;
}

std::vector<uint8_t> Picture(ESpriteInterface& page) {
    page.UpdateImage();
    const ImageBuffer* image = page.GetImage();
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t* row = ImageRow(*image, y);
        out.insert(out.end(), row, row + size_t(image->width) * 4);
    }
    return out;
}

// Builds the page as a caller does: its background, then its items when that answered 0.
void Build(BuildManager& m, ESpriteInterface& page, const char16_t* id) {
    const EDescription* element = m.FindPage(id);
    ASSERT_NE(element, nullptr);
    if (m.LoadPageBackground(&page, element) == 0) m.LoadPageItems(&page, element);
}

// Builds the page once with memory, then again with requests failing, of each kind and in each
// mode: each build is whole or throws std::bad_alloc, tells nothing, leaves nothing it took behind
// and the manager's counters as they were, and the next build with memory is whole again.
void SweepPageBuild(const sample_skin::SkinRecipe& recipe, const char16_t* id, int32_t leastSprites,
                    std::initializer_list<const MemoryKind*> kinds) {
    BuildManager m;
    ASSERT_EQ(m.LoadRecipe(recipe), 0);
    ASSERT_EQ(m.TakeMessages(), std::vector<std::string>{});
    int32_t wholeCount = 0;
    std::vector<uint8_t> wholePicture;
    // Built twice, so that what lives as long as the manager (fonts, parsed references) is made.
    for (int round = 0; round < 2; ++round) {
        ESpriteInterface page;
        Build(m, page, id);
        ASSERT_EQ(m.TakeMessages(), std::vector<std::string>{});
        wholeCount = CountSprites(page);
        ASSERT_GE(wholeCount, leastSprites);
        wholePicture = Picture(page);
        ESpriteInterface recursive;
        Build(m, recursive, u"recursive");
        m.TakeMessages();
    }
    const std::vector<std::string> nestingTold{"object : ネスト回数が１６回を超えました。"};
    int thrownRuns = 0;
    SweepEveryKindAndMode(
        [&](const MemoryKind& kind, bool, int64_t n) {
            const int64_t live = kind.live();
            bool failed = false;
            {
                ESpriteInterface page;
                bool threw = false;
                // Nothing but std::bad_alloc leaves a build.
                EXPECT_FALSE(ThrowsWithFailingRequests(kind, n, [&] {
                    try {
                        Build(m, page, id);
                    } catch (const std::bad_alloc&) {
                        threw = true;
                    }
                }));
                failed = Failed(kind);
                // A failure is the caller's to tell; a build that went on is whole.
                EXPECT_EQ(m.TakeMessages(), std::vector<std::string>{});
                if (!threw) {
                    EXPECT_EQ(CountSprites(page), wholeCount);
                    EXPECT_TRUE(Picture(page) == wholePicture);
                }
                EXPECT_EQ(m.BuildLevel(), 0);
                EXPECT_EQ(m.GetObjectNestingDepth(), 0);
                EXPECT_FALSE(m.HasBuildAllowance());
                if (!failed) {
                    EXPECT_FALSE(threw);
                }
                if (threw) ++thrownRuns;
            }
            // With memory again, the next build is whole and its budgets start anew.
            {
                ESpriteInterface again;
                Build(m, again, id);
                EXPECT_EQ(CountSprites(again), wholeCount);
                EXPECT_TRUE(Picture(again) == wholePicture);
                ESpriteInterface recursive;
                Build(m, recursive, u"recursive");
                EXPECT_EQ(m.TakeMessages(), nestingTold);
            }
            // Counted once that build has filled again what the process keeps of the fonts it
            // drew with (the failure may have kept a glyph out of it, or pushed one out).
            EXPECT_EQ(kind.live(), live);
            return failed;
        },
        kRuns, kinds);
    EXPECT_GT(thrownRuns, 0);
}

TEST(PageBuildMemoryTest, ABuildIsWholeOrThrowsAndTheManagerBuildsAgain) {
    SweepPageBuild(Recipe(), kPage, 6, {&kOperatorNew, &kLibraryHeap});
}

// A page of the controls that compose their own pictures: push and check buttons (six state
// images each, with text), a progress bar part full, a list view, an edit text, a label taller
// than its box and a frame.
constexpr const char16_t* kControlsPage = u"controls_memory";
// The controls' pages are swept with the library heap refusing. With the C++ allocator refusing,
// a few more blocks are held afterwards by the font service's glyph cache, which its budget
// bounds; they are not counted here.
const std::initializer_list<const MemoryKind*> kControlKinds = {&kLibraryHeap};

sample_skin::SkinRecipe ControlsRecipe() {
    sample_skin::SkinRecipe recipe = sample_skin::SampleSkin();
    recipe.styles.push_back(R"~(<style id="edit" type="edit_text"><font size="14" face="ＭＳ Ｐゴシック"/>)~"
                            R"~(<frame left_image="col" right_image="col" text_way_image="field"/>)~"
                            R"~(<edit color="00FFFFFFH" sel_color="0"/></style>)~");
    recipe.pages.push_back(R"~(<page id="controls_memory" width="160" height="100">
  <button id="OK" style="push" x="4" y="4" text="OK"/>
  <button id="C" style="check" x="50" y="4" width="12" height="12"/>
  <progress_bar id="bar" x="4" y="24" width="72" style="bar_h"><command><bar range="100" pos="50"/></command></progress_bar>
  <list_view id="L" style="list" x="90" y="4" width="60" height="64"/>
  <edit_text id="E" style="edit" x="4" y="44" width="80" text="Ab"/>
  <static_text id="T" x="4" y="64" width="40" height="16" text="一二三四五六七八九十一二三四五六七八" style="text_left"/>
  <static_frame id="F" x="100" y="70" width="40" height="28" style="frame9"/>
</page>)~");
    return recipe;
}

TEST(PageBuildMemoryTest, APageOfControlsIsWholeOrThrows) {
    SweepPageBuild(ControlsRecipe(), kControlsPage, 10, kControlKinds);
}

template <class Control>
Control* Child(ESpriteInterface& page, const char16_t* id) {
    return SafeDynamicCast<Control>(static_cast<ESprite*>(page.FindChild(id, 0)));
}

// One change to a control of the built page while it lives (its list given lines first): what it
// does, whether it may throw (an input's work), and whether the control shows it done.
struct LiveChange {
    const char* name;
    bool mayThrow;
    std::function<void(ESpriteInterface&)> change;
    std::function<bool(ESpriteInterface&)> done;
};

void GiveLines(ESpriteInterface& page) {
    auto* list = Child<EListViewSprite>(page, u"L");
    ASSERT_NE(list, nullptr);
    const char16_t* const texts[] = {u"一行目", u"Ab", u"三", u"four", u"五行目", u"six", u"七", u"八"};
    for (const char16_t* text : texts) ASSERT_GE(list->AddLine(new EListViewSprite::ELine(text)), 0);
}

// The page built with memory, its list given lines, and its picture drawn.
void BuildLive(BuildManager& m, ESpriteInterface& page) {
    Build(m, page, kControlsPage);
    GiveLines(page);
    Picture(page);
}

// While the page lives, a change made (and the page drawn) while requests fail, of each kind and in
// each mode: nothing ends the program, an exception comes only from a change that may throw, and
// once memory is back the next update shows the page as the control says it is, with the change
// (as a page changed with memory shows it) or without it; nothing is left behind.
TEST(PageBuildMemoryTest, ALiveChangeIsDoneOrNotAndTheNextUpdateShowsWhich) {
    BuildManager m;
    ASSERT_EQ(m.LoadRecipe(ControlsRecipe()), 0);
    const LiveChange changes[] = {
        {"button text", false, [](ESpriteInterface& p) { Child<EButtonSprite>(p, u"OK")->SetText(u"まる"); },
         [](ESpriteInterface& p) { return std::u16string(Child<EButtonSprite>(p, u"OK")->GetText()) == u"まる"; }},
        {"progress", false, [](ESpriteInterface& p) { Child<EProgressBarSprite>(p, u"bar")->SetPosition(80); },
         [](ESpriteInterface& p) { return Child<EProgressBarSprite>(p, u"bar")->GetPosition() == 80; }},
        {"list scrolled", false, [](ESpriteInterface& p) { Child<EListViewSprite>(p, u"L")->SetVertPosition(3); },
         [](ESpriteInterface& p) { return Child<EListViewSprite>(p, u"L")->GetVertPosition() == 3; }},
        {"edit text", false, [](ESpriteInterface& p) { Child<ETextEditSprite>(p, u"E")->SetText(u"xy字"); },
         [](ESpriteInterface& p) { return std::u16string(Child<ETextEditSprite>(p, u"E")->GetText()) == u"xy字"; }},
        {"edit typed", true,
         [](ESpriteInterface& p) {
             ETextEditSprite* edit = Child<ETextEditSprite>(p, u"E");
             edit->SetSelection(1, 1);
             edit->InsertText(u"漢Z");
         },
         [](ESpriteInterface& p) { return std::u16string(Child<ETextEditSprite>(p, u"E")->GetText()) == u"A漢Zb"; }},
        {"label text", false, [](ESpriteInterface& p) { Child<EStaticTextSprite>(p, u"T")->SetText(u"別の字"); },
         [](ESpriteInterface& p) { return std::u16string(Child<EStaticTextSprite>(p, u"T")->GetText()) == u"別の字"; }},
        {"label scrolled", false, [](ESpriteInterface& p) { Child<EStaticTextSprite>(p, u"T")->SetVertPosition(16); },
         [](ESpriteInterface& p) { return Child<EStaticTextSprite>(p, u"T")->GetVertPosition() == 16; }},
        {"frame laid out", true, [](ESpriteInterface& p) { Child<EStaticFrameSprite>(p, u"F")->Layout(52, 28); },
         [](ESpriteInterface& p) {
             const ImageBuffer* image = Child<EStaticFrameSprite>(p, u"F")->GetImage();
             return image && image->width == 48;
         }},
    };
    for (const LiveChange& c : changes) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> before, after;
        for (int round = 0; round < 2; ++round) {
            ESpriteInterface page;
            BuildLive(m, page);
            before = Picture(page);
            c.change(page);
            ASSERT_TRUE(c.done(page));
            after = Picture(page);
            ASSERT_FALSE(after == before);
        }
        // The page built and changed once more: what the fonts keep is what every attempt ends with.
        {
            ESpriteInterface page;
            BuildLive(m, page);
            c.change(page);
            Picture(page);
        }
        SweepEveryKindAndMode(
            [&](const MemoryKind& kind, bool, int64_t n) {
                const int64_t live = kind.live();
                bool failed = false;
                {
                    ESpriteInterface page;
                    BuildLive(m, page);
                    bool threw = false;
                    EXPECT_FALSE(ThrowsWithFailingRequests(kind, n, [&] {
                        try {
                            c.change(page);
                            page.UpdateImage();
                        } catch (const std::bad_alloc&) {
                            threw = true;
                        }
                    }));
                    failed = Failed(kind);
                    EXPECT_TRUE(!threw || c.mayThrow);
                    EXPECT_TRUE(Picture(page) == (c.done(page) ? after : before));
                }
                // Counted once a change with memory has filled again what the process keeps of
                // the fonts it drew with.
                {
                    ESpriteInterface again;
                    BuildLive(m, again);
                    c.change(again);
                    Picture(again);
                }
                EXPECT_EQ(kind.live(), live);
                return failed;
            },
            kRuns, kControlKinds);
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(m.TakeMessages(), std::vector<std::string>{});
}

}  // namespace
