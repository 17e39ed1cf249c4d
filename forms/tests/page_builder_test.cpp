// Pages of the sample skin built by the form resource manager: composed in a headless window and
// compared with golden pictures, the messages of every failing item, object nesting in depth and
// breadth, backgrounds, item attributes and commands, and pages letting go of resources.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "forms/animation_sprite.h"
#include "forms/form_resource_manager.h"
#include "forms/tests/support/page_host.h"
#include "forms/tests/support/pixel_golden.h"
#include "forms/tests/support/sample_skin.h"
#include "forms/tests/support/skin_test_manager.h"
#include "graphics/image_buffer.h"
#include "graphics/zun_animation.h"
#include "stdlib/estring.h"
#include "stdlib/raw_file.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

using Messages = std::vector<std::string>;

std::string Narrow(const EWideString& text) {
    EString narrow(text.GetText(), int(text.GetLength()));
    return SystemTextToUtf8(narrow.GetText());
}

// Deletes the resource under the id from the manager's table.
void ResourceTableDelete(EFormResourceManager& manager, const char16_t* id) {
    int at = 0;
    if (manager.GetResourceTable().Search(EWideString(id), &at)) manager.GetResourceTable().RemoveAt(at);
}

class PageBuilderTest : public ProcessorWordTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(manager.LoadRecipe(sample_skin::SampleSkin()), 0);
        ASSERT_EQ(manager.TakeMessages(), Messages{});
    }
    RecordingFormManager manager;
};

struct GoldenCase {
    const char16_t* page;
    uint32_t time;  // milliseconds of play before the picture (the frame timer ticks every 16)
    const char* golden;
};

TEST_P(PageBuilderTest, SamplePagesComposeAsTheirGoldens) {
    if (!GoldensAvailable()) GTEST_SKIP() << "no PNG support";
    const GoldenCase cases[] = {
        {u"main", 0, "page_main"},
        {u"main", 112, "page_main_112ms"},
        {u"win_bg", 0, "window_bg"},
        {u"win_rect", 0, "window_bg_rect"},
        {u"win_anim", 0, "window_anim_0ms"},
        {u"win_anim", 210, "window_anim_210ms"},
        {u"sub", 0, "page_sub"},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.golden);
        PageHost host;
        ASSERT_TRUE(host.Build(manager, c.page));
        host.Advance(c.time);
        EXPECT_TRUE(MatchesGolden(c.golden, host.Show()));
        if (c.page == std::u16string_view(u"main")) {
            // Items are found by their ids, Japanese ones too, and objects by theirs.
            EXPECT_NE(host.Root().FindChild(u"見出し", 0), nullptr);
            EXPECT_NE(host.Root().FindChild(u"label", 1), nullptr);
            EXPECT_EQ(Narrow(host.Root().FindChild(u"inner", 0)->GetName()), "inner");
        }
        EXPECT_EQ(manager.TakeMessages(), Messages{});
    }
}

// Builds the element of the page id into a plain interface, as the editor's canvas does.
struct BuiltPage {
    BuiltPage(EFormResourceManager& manager, const char16_t* id) {
        const EDescription* element = manager.FindPage(id);
        background = element ? manager.LoadPageBackground(&page, element) : -1;
        if (background == 0) manager.LoadPageItems(&page, element);
    }
    ESpriteInterface page;
    int background;
};

// Every interface below (and including) the given one.
int32_t CountInterfaces(ESpriteInterface* root) {
    int32_t count = 1;
    for (int32_t i = 0; i < root->GetSpriteCount(); ++i)
        if (ESpriteInterface* child = ESpriteInterface::AsInterface(root->GetSpriteAt(i)))
            count += CountInterfaces(child);
    return count;
}

// A skin of the sample's resources and styles with one extra page.
class ExtraPageTest : public ::testing::Test {
  protected:
    void Load(const std::string& page) {
        sample_skin::SkinRecipe recipe = sample_skin::SampleSkin();
        recipe.pages.push_back(page);
        ASSERT_EQ(manager.LoadRecipe(recipe), 0);
    }
    RecordingFormManager manager;
};

TEST_P(PageBuilderTest, FailingItemsAreLeftOutEachWithItsMessage) {
    BuiltPage built(manager, u"faults");
    ASSERT_EQ(built.background, 0);
    EXPECT_EQ(manager.TakeMessages(), (Messages{
                                          "static_text : missing_style スタイルが見つかりません。",
                                          "image タグ : missing_image",
                                          "image タグ : alpha:RECT(100,100,8,8) 矩形が画像サイズを超えています。",
                                          "object : missing_page ページ識別子が見つかりません。",
                                          "static_frame スタイル : image タグが見つかりません。",
                                          "progress_bar スタイル : bar タグが見つかりません。",
                                      }));
    // Only the good item was built; the frame without a pane and the unknown tag left out silently.
    EXPECT_EQ(built.page.GetSpriteCount(), 1);
    EXPECT_NE(built.page.FindChild(u"ok", 0), nullptr);
}

TEST_F(ExtraPageTest, EachCreatorReportsAMissingStyleWithItsKind) {
    Load(
        R"~(<page id="p"><static_frame style="none"/><static_text style="none"/><progress_bar style="none"/></page>)~");
    BuiltPage built(manager, u"p");
    EXPECT_EQ(manager.TakeMessages(), (Messages{"static_frame : none スタイルが見つかりません。",
                                                "static_text : none スタイルが見つかりません。",
                                                "progress_bar : none スタイルが見つかりません。"}));
    EXPECT_EQ(built.page.GetSpriteCount(), 0);
}

TEST_P(PageBuilderTest, MissingBackgroundLeavesThePageWithoutCanvas) {
    BuiltPage built(manager, u"win_missing");
    EXPECT_EQ(built.background, 1);
    EXPECT_EQ(manager.TakeMessages(), Messages{"missing_bg画像リソースが見つかりません。"});
    EXPECT_EQ(built.page.GetImage(), nullptr);
    EXPECT_EQ(built.page.GetFormManager(), nullptr);
}

TEST_P(PageBuilderTest, RectangleBackgroundShowsThePartOnACanvasOfTheWholeImage) {
    BuiltPage built(manager, u"win_rect");
    ASSERT_EQ(built.background, 0);
    EXPECT_EQ(Narrow(built.page.GetName()), "win_rect");
    EXPECT_EQ(built.page.GetFormManager(), &manager);
    ASSERT_NE(built.page.GetImage(), nullptr);
    EXPECT_EQ(built.page.GetImage()->width, 160);
    EXPECT_EQ(built.page.GetImage()->height, 120);
    auto* bg = SafeDynamicCast<EAnimationSprite>(static_cast<ESprite*>(built.page.FindChild(u"ID_BG", 0)));
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->GetPriority(), 0x7FFFFFFF);
    EXPECT_EQ(bg->GetAnimation(), nullptr);
    EXPECT_EQ(bg->GetImage()->width, 64);
    EXPECT_EQ(bg->GetImage()->height, 48);
    EXPECT_EQ(bg->Parameters().flags, 0u);
    EXPECT_TRUE(bg->IsVisible());
    // The rectangle's first pixel is the image's pixel (16, 16).
    const ImageBuffer* frame = static_cast<ZUNAnimation*>(manager.FindResource(u"bg"))->GetImage();
    EXPECT_EQ(GetImagePixel(bg->GetImage(), 0, 0), GetImagePixel(frame, 16, 16));
}

TEST_P(PageBuilderTest, WholeBackgroundAnimates) {
    BuiltPage built(manager, u"win_anim");
    auto* bg = SafeDynamicCast<EAnimationSprite>(static_cast<ESprite*>(built.page.FindChild(u"ID_BG", 0)));
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->GetAnimation(), manager.FindResource(u"anim"));
}

TEST_P(PageBuilderTest, RecursiveObjectStopsAtTheNestingDepthAndReportsOnce) {
    BuiltPage built(manager, u"recursive");
    EXPECT_EQ(manager.TakeMessages(), Messages{"object : ネスト回数が１６回を超えました。"});
    // The page and the 16 levels of objects inside it; the innermost object is left out.
    int32_t depth = 0;
    for (ESpriteInterface* level = built.page.FindChild(u"self", 0); level; level = level->FindChild(u"self", 0))
        depth++;
    EXPECT_EQ(depth, FORM_MAX_OBJECT_NESTING);
    EXPECT_EQ(manager.GetObjectNestingDepth(), 0);
}

TEST_P(PageBuilderTest, BreadthBombIsRefusedWithinTheBudgetOfObjectPages) {
    // Four objects per level, each naming its own page: 4^16 pages unchecked.
    for (int build = 0; build < 2; ++build) {
        SCOPED_TRACE(build);
        BuiltPage built(manager, u"bomb");
        EXPECT_EQ(manager.TakeMessages(), Messages{"object : ネスト回数が１６回を超えました。"});
        EXPECT_EQ(CountInterfaces(&built.page), FORM_MAX_OBJECT_PAGES + 1);
        EXPECT_EQ(manager.GetObjectNestingDepth(), 0);
    }
}

// The object pages of one build share a budget of canvas bytes: the objects whose canvases fit
// are built, the others are left out with one message, and the next build starts again. A
// window's canvas is a copy of its bg image's whole frame ("bg" is 160 x 120), a page's its
// width x height.
TEST(PageBuildCanvasBudgetTest, ObjectsWhoseCanvasesPassTheBudgetAreLeftOutWithOneMessage) {
    const struct {
        const char* target;
        int64_t canvas;
    } cases[] = {
        {R"~(<page id="big" width="300" height="200"/>)~", ImageBufferCost(300, 200, 32)},
        {R"~(<window id="big" bg="bg"/>)~", ImageBufferCost(160, 120, 32)},
        {R"~(<window id="big" bg="bg:RECT(0,0,8,8)"/>)~", ImageBufferCost(160, 120, 32)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        sample_skin::SkinRecipe recipe = sample_skin::SampleSkin();
        std::string page = "<page id=\"p\">";
        for (int i = 0; i < 5; ++i) page += "<object id=\"o" + std::to_string(i) + "\" style=\"big\"/>";
        recipe.pages.push_back(page + "</page>");
        recipe.pages.push_back(c.target);
        RecordingFormManager m;
        ASSERT_EQ(m.LoadRecipe(recipe), 0);
        m.SetCanvasBudget(2 * c.canvas + c.canvas / 2);
        for (int build = 0; build < 2; ++build) {
            BuiltPage built(m, u"p");
            EXPECT_EQ(m.TakeMessages(), Messages{"object : ネスト回数が１６回を超えました。"});
            for (int i = 0; i < 5; ++i) {
                const std::u16string id = u"o" + std::u16string(1, char16_t(u'0' + i));
                EXPECT_EQ(built.page.FindChild(id.c_str(), 0) != nullptr, i < 2) << i;
            }
        }
    }
}

// Every image buffer a build makes is weighed against the one budget, those of the page's own
// controls too: with room for two and a half items, the first two of five are built and the others
// are left out with the one message of the build, that their buffers were not made. An item's
// weight is what it makes, measured on one made on its own: at least its canvases of its width x
// height (a button a face and a text layer for each state, an edit its face, frame and text layer,
// a progress bar its face and frame, a scroll bar its face), or the copy of the rectangle an image item shows.
TEST(PageBuildCanvasBudgetTest, ControlsOfThePageShareTheCanvasBudget) {
    const int64_t box = ImageBufferCost(300, 200, 32);
    const struct {
        const char* item;
        int64_t canvas;
    } cases[] = {
        {R"~(static_text style="text_left" width="300" height="200" text="A")~", box},
        {R"~(static_frame style="frame9" width="300" height="200")~", box},
        {R"~(list_view style="list" width="300" height="200")~", box},
        {R"~(button style="check" width="300" height="200")~", 12 * box},
        {R"~(edit_text style="edit" width="300" height="200")~", 3 * box},
        {R"~(progress_bar style="bar_h" width="300")~", 2 * ImageBufferCost(300, 12, 32)},
        {R"~(scroll_bar style="scroll_v" width="300")~", ImageBufferCost(12, 300, 32)},
        {R"~(image rsrc="bg:RECT(0,0,160,120)")~", ImageBufferCost(160, 120, 32)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        sample_skin::SkinRecipe recipe = sample_skin::SampleSkin();
        recipe.styles.push_back(R"~(<style id="edit" type="edit_text"><frame/></style>)~");
        std::string page = "<page id=\"p\" width=\"8\" height=\"8\">";
        for (int i = 0; i < 5; ++i) page += "<" + std::string(c.item) + " id=\"i" + std::to_string(i) + "\"/>";
        recipe.pages.push_back(page + "</page>");
        RecordingFormManager m;
        ASSERT_EQ(m.LoadRecipe(recipe), 0);
        const int64_t weight = m.ItemImageBytes(m.FindPage(u"p")->GetContentAt(0));
        EXPECT_GE(weight, c.canvas);
        m.SetCanvasBudget(2 * weight + weight / 2);
        for (int build = 0; build < 2; ++build) {
            BuiltPage built(m, u"p");
            EXPECT_EQ(m.TakeMessages(), Messages{"画像バッファの作成に失敗しました。"});
            for (int i = 0; i < 5; ++i) {
                const std::u16string id = u"i" + std::u16string(1, char16_t(u'0' + i));
                EXPECT_EQ(built.page.FindChild(id.c_str(), 0) != nullptr, i < 2) << i;
            }
        }
        // An item made on its own is a build of its own: made again and again, it always fits.
        const EDescription* item = m.FindPage(u"p")->GetContentAt(0);
        ESpriteInterface host;
        for (int i = 0; i < 4; ++i) {
            ESpriteInterface* control = m.CreateItem(&host, item);
            EXPECT_NE(control, nullptr) << i;
            delete control;
        }
        EXPECT_EQ(m.TakeMessages(), Messages{});
    }
}

struct FlagCase {
    const char* attributes;
    SpriteStyleFlags style;
};

TEST_F(ExtraPageTest, GroupAndTabStopChangeTheStyleOnlyWhenExactlyTrueOrFalse) {
    const FlagCase cases[] = {
        {"", STYLE_GROUP | STYLE_TIMER},
        {R"~(group="false")~", STYLE_TIMER},
        {R"~(group="true" tab_stop="true")~", STYLE_TAB_STOP | STYLE_GROUP | STYLE_TIMER},
        {R"~(tab_stop="TRUE")~", STYLE_GROUP | STYLE_TIMER},
        {R"~(group="False" tab_stop="false")~", STYLE_GROUP | STYLE_TIMER},
    };
    std::string page = R"~(<page id="p">)~";
    for (size_t i = 0; i < std::size(cases); ++i)
        page += "<image id=\"i" + std::to_string(i) + "\" rsrc=\"anim\" " + cases[i].attributes + "/>";
    Load(page + "</page>");
    BuiltPage built(manager, u"p");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].attributes);
        const std::u16string id = u"i" + std::u16string(1, char16_t(u'0' + i));
        ESpriteInterface* item = built.page.FindChild(id.c_str(), 0);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetStyle(), cases[i].style);
        EXPECT_EQ(item->GetPriority(), int32_t(i));
    }
    // A tab stop among the items makes the page one.
    EXPECT_TRUE(built.page.GetStyle() & STYLE_TAB_STOP);
}

TEST_F(ExtraPageTest, FarOffNumbersAreKeptWithinTheirLimits) {
    Load(R"~(<page id="p" width="100000" height="-5">
  <image id="far" x="99999" y="-99999" rsrc="anim"/>
  <image id="clipped" rsrc="alpha:RECT(-8,0,32,16)"/>
  <image id="huge" rsrc="alpha:RECT(2147483647,2147483647,2147483647,2147483647)"/>
  <image id="empty" rsrc="alpha:RECT(0,0,0,8)"/>
  <static_text id="wide" width="2147483647" height="8" style="text_left" text="x"/>
</page>
<page id="big" width="32767" height="32767"/>
<window id="far_bg" bg="bg:RECT(2147483647,-2147483648,2147483647,2147483647)"/>
<window id="edge_bg" bg="bg:RECT(150,-10,64,20)"/>
<window id="wide_bg" bg="bg:RECT(0,0,40000,10)"/>)~");
    BuiltPage built(manager, u"p");
    ASSERT_EQ(built.background, 0);
    EXPECT_EQ(built.page.GetImage()->width, IMAGE_MAX_SIDE);
    EXPECT_EQ(built.page.GetImage()->height, 1);
    int32_t x = 0, y = 0;
    built.page.FindChild(u"far", 0)->GetPosition(&x, &y);
    EXPECT_EQ(x, FORM_MAX_ITEM_COORDINATE);
    EXPECT_EQ(y, -FORM_MAX_ITEM_COORDINATE);
    const ImageBuffer* clipped = built.page.FindChild(u"clipped", 0)->GetImage();
    ASSERT_NE(clipped, nullptr);
    EXPECT_EQ(clipped->width, 24);
    EXPECT_EQ(clipped->height, 16);
    EXPECT_EQ(built.page.FindChild(u"huge", 0), nullptr);
    EXPECT_EQ(built.page.FindChild(u"empty", 0), nullptr);
    // The text's box is kept to the image limit, its last column inside 32 bits.
    ESpriteInterface* wide = built.page.FindChild(u"wide", 0);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->GetImage()->width, IMAGE_MAX_SIDE);
    EXPECT_EQ(
        manager.TakeMessages(),
        (Messages{
            "image タグ : alpha:RECT(2147483647,2147483647,2147483647,2147483647) 矩形が画像サイズを超えています。",
            "image タグ : alpha:RECT(0,0,0,8) 矩形が画像サイズを超えています。"}));
    // A canvas beyond the image byte limit is refused.
    BuiltPage big(manager, u"big");
    EXPECT_EQ(big.background, 1);
    EXPECT_EQ(manager.TakeMessages(), Messages{"画像バッファの作成に失敗しました。"});
    // Background rectangles far off, across the edge or wider than an image may be: the canvas is
    // the whole image, the "ID_BG" sprite shows what lies inside it, or nothing (0 x 0).
    const struct {
        const char16_t* id;
        int32_t width, height;
    } backgrounds[] = {{u"far_bg", 0, 0}, {u"edge_bg", 10, 10}, {u"wide_bg", 0, 0}};
    for (const auto& b : backgrounds) {
        SCOPED_TRACE(Narrow(b.id));
        BuiltPage window(manager, b.id);
        ASSERT_EQ(window.background, 0);
        const ImageBuffer* part = window.page.FindChild(u"ID_BG", 0)->GetImage();
        EXPECT_EQ(part ? part->width : 0, b.width);
        EXPECT_EQ(part ? part->height : 0, b.height);
    }
    EXPECT_EQ(manager.TakeMessages(), Messages{});
}

// Records, while the command is applied, whether the control already has a parent.
class CommandProbe : public ESpriteInterface {
  public:
    int ApplyCommand(EDescription* command, int32_t reserved) override {
        commands.push_back(Narrow(command->GetAttrString(u"name")) + (GetParentInterface() ? ":parent" : ":alone") +
                           ":" + std::to_string(reserved));
        return 0;
    }
    static inline std::vector<std::string> commands;
};

class ProbeManager : public RecordingFormManager {
  public:
    ESpriteInterface* CreateCustomItem(ESpriteInterface*, const EDescription* element) override {
        if (element->GetTag().Compare(u"probe") != 0) return nullptr;
        auto* probe = new CommandProbe;
        probe->Create(IMAGE_FORMAT_RGB, 4, 4, 32, 0);
        return probe;
    }
};

TEST(PageBuilderCommands, CommandChildIsAppliedBeforeTheControlHasAParent) {
    sample_skin::SkinRecipe recipe = sample_skin::SampleSkin();
    recipe.pages.push_back(R"~(<page id="p"><probe id="a"><Command name="first"/><command name="second"/></probe>)~"
                           R"~(<probe id="b"/><other id="c"><command name="never"/></other></page>)~");
    ProbeManager manager;
    ASSERT_EQ(manager.LoadRecipe(recipe), 0);
    CommandProbe::commands.clear();
    BuiltPage built(manager, u"p");
    // The first child named command, whatever its letter case; none for an item without one.
    EXPECT_EQ(CommandProbe::commands, std::vector<std::string>{"first:alone:0"});
    EXPECT_EQ(built.page.GetSpriteCount(), 2);
    EXPECT_EQ(manager.TakeMessages(), Messages{});
}

TEST_P(PageBuilderTest, DeletingResourcesFirstEmptiesThePagesThatShowThem) {
    auto* page = new ESpriteInterface;
    manager.LoadPageBackground(page, manager.FindPage(u"main"));
    manager.LoadPageItems(page, manager.FindPage(u"main"));
    {
        PageHost host;
        ASSERT_TRUE(host.Build(manager, u"win_anim"));
        // Both pages and the object page inside main.
        EXPECT_EQ(manager.GetBuiltPageCount(), 3);
        manager.DeleteContents();
        EXPECT_EQ(manager.GetBuiltPageCount(), 0);
        EXPECT_EQ(host.Root().GetSpriteCount(), 0);
        EXPECT_EQ(page->GetSpriteCount(), 0);
        EXPECT_EQ(page->GetFormManager(), nullptr);
        // Still shown and stepped: nothing refers to the freed frames.
        host.Advance(120);
        EXPECT_EQ(host.Show().width, 16);
    }
    delete page;
    // Loaded again, the same manager builds again; a page destroyed first leaves the list itself.
    ASSERT_EQ(manager.LoadRecipe(sample_skin::SampleSkin()), 0);
    {
        BuiltPage built(manager, u"main");
        EXPECT_EQ(manager.GetBuiltPageCount(), 2);
    }
    EXPECT_EQ(manager.GetBuiltPageCount(), 0);
}

TEST_P(PageBuilderTest, ReleasedPagesLetACallerDeleteOneResource) {
    PageHost host;
    ASSERT_TRUE(host.Build(manager, u"main"));
    manager.ReleasePages();
    EXPECT_EQ(host.Root().GetSpriteCount(), 0);
    ResourceTableDelete(manager, u"anim");
    host.Advance(400);
    host.Show();
    // Built again without the resource: the items that named it are reported.
    ASSERT_TRUE(host.Build(manager, u"main"));
    EXPECT_EQ(manager.TakeMessages(), (Messages{"image タグ : anim", "image タグ : anim"}));
}

// Counts the resource lookups of the style image references.
class CountingManager : public RecordingFormManager {
  public:
    VRAObject* FindResource(const char16_t* id) override {
        ++lookups;
        return RecordingFormManager::FindResource(id);
    }
    int lookups = 0;
};

// Items of one style share its images: a page of many frames and bars reads each reference of
// their styles once per build, and every build reads them afresh.
TEST(PageBuilderManagers, StyleImageReferencesAreReadOncePerBuild) {
    sample_skin::SkinRecipe recipe = sample_skin::SampleSkin();
    const std::string one = R"~(<static_frame width="48" height="32" style="frame9"/>)~"
                            R"~(<progress_bar width="80" style="bar_h"/>)~";
    std::string many;
    for (int i = 0; i < 6; ++i) many += one;
    recipe.pages.push_back("<page id=\"one\">" + one + "</page>");
    recipe.pages.push_back("<page id=\"many\">" + many + "</page>");
    CountingManager manager;
    ASSERT_EQ(manager.LoadRecipe(recipe), 0);
    int lookups[3] = {};
    const char16_t* pages[3] = {u"one", u"many", u"many"};
    for (int i = 0; i < 3; ++i) {
        manager.lookups = 0;
        BuiltPage built(manager, pages[i]);
        EXPECT_EQ(built.page.GetSpriteCount(), i == 0 ? 2 : 12);
        lookups[i] = manager.lookups;
    }
    EXPECT_GT(lookups[0], 0);
    EXPECT_EQ(lookups[1], lookups[0]);
    EXPECT_EQ(lookups[2], lookups[0]);
    EXPECT_EQ(manager.TakeMessages(), Messages{});
}

TEST(PageBuilderManagers, SampleSkinWrittenToAFileLoadsAsTheSameSkin) {
    const std::string path = ::testing::TempDir() + "sample_skin.zok";
    ASSERT_TRUE(sample_skin::WriteZok(sample_skin::SampleSkin(), path));
    ERawFile file;
    ASSERT_EQ(file.Open(path.c_str(), FILE_OPEN_READ), 0);
    RecordingFormManager manager;
    ASSERT_EQ(manager.LoadSkin(&file, &manager.document), 0);
    EXPECT_EQ(manager.TakeMessages(), Messages{});
    EXPECT_EQ(manager.GetResourceTable().GetLength(), sample_skin::SampleSkin().images.size());
    EXPECT_EQ(manager.GetStyleTable().GetLength(), sample_skin::SampleSkin().styles.size());
    EXPECT_NE(manager.FindPage(u"main"), nullptr);
    // The drawn pixels survive the writers and readers.
    const ImageBuffer* loaded = static_cast<ZUNAnimation*>(manager.FindResource(u"frame"))->GetImage();
    const auto drawn = sample_skin::DrawImage(*sample_skin::SampleSkin().FindImage("frame"));
    EXPECT_EQ(DumpImage(loaded).pixels, DumpImage(drawn->GetImage()).pixels);
}

TEST(PageBuilderManagers, PagesOutliveTheirManager) {
    ESpriteInterface page;
    ESpriteInterface other;
    {
        RecordingFormManager manager;
        ASSERT_EQ(manager.LoadRecipe(sample_skin::SampleSkin()), 0);
        manager.LoadPageBackground(&page, manager.FindPage(u"main"));
        manager.LoadPageItems(&page, manager.FindPage(u"main"));
        other.SetFormManager(&manager);
        EXPECT_EQ(manager.GetBuiltPageCount(), 3);
    }
    // The manager emptied them and let go before it went.
    EXPECT_EQ(page.GetFormManager(), nullptr);
    EXPECT_EQ(other.GetFormManager(), nullptr);
    EXPECT_EQ(page.GetSpriteCount(), 0);
    ASSERT_NE(page.GetImage(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(ProcessorForms, PageBuilderTest, ::testing::ValuesIn(kProcessorForms));

}  // namespace
