// The page canvas without its widget: snapping, the layers of a built page, the item under a
// point, the guide lines, and the mouse protocol that places, selects and moves items.
#include "editor/model/page_canvas.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "editor/model/editor_state.h"
#include "editor/model/skin_document.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/model/text_convert.h"
#include "forms/static_text_sprite.h"
#include "graphics/image_buffer.h"
#include "graphics/kot_library.h"
#include "graphics/shape_sprite.h"
#include "stdlib/description.h"
#include "stdlib/processor.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

// An element that counts its deletions.
class CountedElement : public EDescription {
  public:
    explicit CountedElement(const char16_t* tag) { SetTag(tag); }
    ~CountedElement() override { ++deleted; }
    static inline int deleted = 0;
};

class PageCanvasTest : public ProcessorWordTest {
  protected:
    void SetUp() override {
        kotInitializeLibrary();
        // The library's start-up detects the machine's forms; the page is drawn under the test's.
        EnabledProcessorType = GetParam();
        folder = TemporaryFolder("page-canvas");
        ASSERT_TRUE(WriteBytes(folder + "/sample.zok", SampleSkin()));
        document.SetPrompts(&prompts);
        ASSERT_TRUE(document.LoadSkin(folder + "/sample.zok"));
        page = document.GetSkinManager().GetPageList().GetContentAt(0);
        canvas = std::make_unique<PageCanvas>(page);
        canvas->Build(document.GetSkinManager(),
                      [](ImageBuffer* image) { DrawCheckerboard(image, 0xFFFFFF, 0xC4C4C4); });
        CountedElement::deleted = 0;
    }
    void TearDown() override {
        canvas.reset();
        std::filesystem::remove_all(folder);
    }
    ESkinManager& Manager() { return document.GetSkinManager(); }

    std::string folder;
    ScriptedPrompts prompts;
    CZokskinDoc document;
    EDescription* page = nullptr;
    std::unique_ptr<PageCanvas> canvas;
};

TEST(SnapToGridTest, PointsSnapToTheNearestGridLineWithinTheImage) {
    struct Case {
        int32_t client, scroll, zoom, grid, limit, expected;
    };
    const Case cases[] = {
        {9, 0, 2, 4, 320, 4},      {5, 0, 2, 4, 320, 4},   {3, 0, 2, 4, 320, 0},  // 9/2 = 4; 3/2 = 1 -> 0
        {6, 0, 1, 4, 320, 8},      {5, 0, 1, 4, 320, 4},                          // halves round up
        {150, 0, 1, 4, 100, 100},  {-20, 0, 1, 4, 100, 0},                        // clamped to the image
        {10, 300, 16, 1, 320, 19}, {0, 64, 16, 8, 320, 8},                        // scrolled and zoomed
        {7, 0, 1, 1, 320, 7},      {7, 0, 0, 0, 320, 7},                          // bad settings act as 1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SnapToGrid(c.client, c.scroll, c.zoom, c.grid, c.limit), c.expected)
            << c.client << " scroll " << c.scroll << " zoom " << c.zoom << " grid " << c.grid;
    }
}

TEST(ItemKindDisplayNameTest, EveryTagHasItsNameAndOthersAreObjects) {
    EXPECT_STREQ(ItemKindDisplayName(EWideString(u"image")), "画像アイテム");
    EXPECT_STREQ(ItemKindDisplayName(EWideString(u"combo_list")), "コンボリスト");
    EXPECT_STREQ(ItemKindDisplayName(EWideString(u"edit_text")), "エディットテキスト");
    EXPECT_STREQ(ItemKindDisplayName(EWideString(u"gauge")), "オブジェクト");
    EXPECT_EQ(InsertionPrompt(EWideString(u"static_text")),
              "静テキストの挿入：アイテムを配置したい位置をドラッグしてください");
}

TEST_P(PageCanvasTest, BuiltPageLiesOnItsBasePageAndTheCheckerboard) {
    ESpriteViewInterface& view = canvas->View();
    ASSERT_NE(view.GetImage(), nullptr);
    EXPECT_EQ(canvas->ImageWidth(), 320);
    EXPECT_EQ(canvas->ImageHeight(), 240);
    EXPECT_EQ(view.GetImage()->format & IMAGE_FLAG_ALPHA, 0u);
    // Back to front: the checkerboard, then the base page (ID_SUB).
    const int32_t n = view.GetSpriteCount();
    ASSERT_GE(n, 3);
    EXPECT_EQ(view.GetSpriteAt(n - 1)->GetPriority(), VIEW_PRIORITY_CHECKERBOARD);
    EXPECT_EQ(view.GetSpriteAt(n - 2)->GetPriority(), VIEW_PRIORITY_BASE_PAGE);
    ESpriteInterface* base = ESpriteInterface::AsInterface(view.GetSpriteAt(n - 2));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->GetName().Compare(u"ID_SUB"), 0);
    // The sprite map holds the page's own items, not the base page's.
    EXPECT_EQ(Manager().FindElementOfSprite(base->FindChild(u"ID_ICON_ITEM", 0)), nullptr);
    ESpriteInterface* image = view.HitTestItem(2, 2);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Manager().FindElementOfSprite(image), page->GetContentAt(0));
    // The composed corner is the image item's first pixel (opaque, no alpha of its own).
    view.UpdateImage();
    EXPECT_NE(GetImagePixel(view.GetImage(), 0, 0), GetImagePixel(view.GetImage(), 300, 200));
    EXPECT_EQ(view.HitTestItem(300, 200), nullptr);
}

TEST_P(PageCanvasTest, TheCheckerboardShowsWhatAWholeBoardShowsAlsoWhereOnlyPartIsComposedAgain) {
    // Smaller than a tile, several tiles with a part of one at the edges, and one row of tiles.
    const int32_t sizes[][2] = {{40, 30}, {600, 333}, {1000, 70}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
        auto* blank = new EDescription();
        blank->SetTag(u"page");
        blank->SetAttrString(u"id", u"ID_BLANK");
        blank->SetAttrInteger(u"width", size[0]);
        blank->SetAttrInteger(u"height", size[1]);
        Manager().GetPageList().AddContent(blank);
        PageCanvas board(blank);
        board.Build(Manager(), [](ImageBuffer* image) { DrawCheckerboard(image, 0xFFFFFF, 0xC4C4C4); });
        ImageBuffer* whole = CreateImageBuffer(IMAGE_FORMAT_RGB, size[0], size[1], 32, 0);
        ASSERT_NE(whole, nullptr);
        DrawCheckerboard(whole, 0xFFFFFF, 0xC4C4C4);
        ImageBuffer* shown = board.View().GetImage();
        ASSERT_NE(shown, nullptr);
        auto differing = [&] {
            int count = 0;
            for (int32_t y = 0; y < size[1]; ++y)
                for (int32_t x = 0; x < size[0]; ++x)
                    count += (GetImagePixel(shown, x, y) & 0xFFFFFF) != (GetImagePixel(whole, x, y) & 0xFFFFFF);
            return count;
        };
        board.View().UpdateImage();
        EXPECT_EQ(differing(), 0);
        // A part across cell and tile edges is spoilt, then composed again alone.
        ImageRect part{size[0] / 3, size[1] / 4, size[0] - 3, size[1] - 2};
        for (int32_t y = part.top; y <= part.bottom; ++y)
            for (int32_t x = part.left; x <= part.right; ++x) SetImagePixel(shown, x, y, 0x123456);
        board.View().Refresh(&part);
        board.View().UpdateImage();
        EXPECT_EQ(differing(), 0);
        ReleaseImageBuffer(whole);
        delete Manager().GetPageList().TakeContentAt(Manager().GetPageList().GetContentCount() - 1);
    }
}

TEST_P(PageCanvasTest, TheSampleStaticTextShowsItsText) {
    ESpriteViewInterface& view = canvas->View();
    EStaticTextSprite* label = nullptr;
    for (int32_t i = 0; i < view.GetSpriteCount() && !label; ++i) {
        ESpriteInterface* sprite = ESpriteInterface::AsInterface(view.GetSpriteAt(i));
        const EDescription* element = Manager().FindElementOfSprite(sprite);
        if (element && element->GetTag().Compare(u"static_text") == 0)
            label = SafeDynamicCast<EStaticTextSprite>(static_cast<ESprite*>(sprite));
    }
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(Utf8FromWide(EWideString(label->GetText())), "ようこそ");
    // Its text in the style's colour (black): its own glyphs, and on the page to the right of
    // the picture item that lies in front of its left part, darker than the checkerboard.
    const ImageInfo* glyphs = label->GetImage();
    ASSERT_NE(glyphs, nullptr);
    int opaque = 0;
    for (int32_t y = 0; y < glyphs->height; ++y)
        for (int32_t x = 0; x < glyphs->width; ++x) opaque += GetImagePixel(glyphs, x, y) >> 24 >= 128;
    EXPECT_GT(opaque, 40);
    view.UpdateImage();
    int inked = 0;
    for (int32_t y = 10; y < 30; ++y)
        for (int32_t x = 40; x < 110; ++x) inked += (GetImagePixel(view.GetImage(), x, y) & 0xFF) < 0x80;
    EXPECT_GT(inked, 5);
}

TEST_P(PageCanvasTest, NewItemDraggedBackwardsTakesTheNormalisedRectangleInFrontOfTheSelectedItem) {
    auto* item = new CountedElement(u"static_text");
    canvas->BeginInsert(item);
    canvas->MouseMove(40, 40);
    EXPECT_EQ(canvas->Guides().x, 40);
    EXPECT_FALSE(canvas->IsDragging());
    EXPECT_EQ(canvas->LeftButtonDown(40, 40, Manager()), nullptr);
    canvas->MouseMove(20, 30);
    EXPECT_EQ(canvas->Guides().width, -20);
    EXPECT_EQ(canvas->Guides().height, -10);
    EDescription* second = page->GetContentAt(1);
    PageCanvas::Placed placed = canvas->LeftButtonUpPlacing(8, 16, second);
    ASSERT_EQ(placed.element, item);
    EXPECT_EQ(placed.index, 1);
    EXPECT_EQ(page->GetContentAt(1), item);
    EXPECT_EQ(item->GetAttrInteger(u"x"), 8);
    EXPECT_EQ(item->GetAttrInteger(u"y"), 16);
    EXPECT_EQ(item->GetAttrInteger(u"width"), 32);
    EXPECT_EQ(item->GetAttrInteger(u"height"), 24);
    // The rebuild after a placement keeps the item: it was handed over.
    canvas->Build(Manager(), nullptr);
    EXPECT_EQ(CountedElement::deleted, 0);
    EXPECT_EQ(canvas->PendingItem(), nullptr);
}

TEST_P(PageCanvasTest, NewItemGoesFirstWithoutASelectedItemOfThePage) {
    canvas->BeginInsert(new EDescription);
    canvas->LeftButtonDown(4, 4, Manager());
    PageCanvas::Placed placed = canvas->LeftButtonUpPlacing(12, 12, nullptr);
    EXPECT_EQ(placed.index, 0);
    EXPECT_EQ(page->GetContentAt(0), placed.element);
}

TEST_P(PageCanvasTest, PendingItemsAreDeletedByANewInsertionACancelAndARebuild) {
    const int children = page->GetContentCount();
    canvas->BeginInsert(new CountedElement(u"button"));
    canvas->BeginInsert(new CountedElement(u"button"));
    EXPECT_EQ(CountedElement::deleted, 1);
    canvas->LeftButtonDown(4, 4, Manager());
    canvas->Cancel();
    EXPECT_EQ(CountedElement::deleted, 2);
    EXPECT_FALSE(canvas->IsDragging());
    EXPECT_EQ(canvas->LeftButtonUpPlacing(20, 20, nullptr).element, nullptr);
    EXPECT_EQ(page->GetContentCount(), children);
    canvas->BeginInsert(new CountedElement(u"button"));
    canvas->Build(Manager(), nullptr);
    EXPECT_EQ(CountedElement::deleted, 3);
}

TEST_P(PageCanvasTest, AnItemMovesOnlyWhenPressedAgainAndWritesItsPlaceAtTheRelease) {
    EDescription* image = page->GetContentAt(0);
    // The first press selects the item; no drag starts.
    EXPECT_EQ(canvas->LeftButtonDown(8, 8, Manager()), image);
    EXPECT_FALSE(canvas->IsDragging());
    EXPECT_EQ(canvas->LeftButtonUpMoving(Manager()).sprite, nullptr);
    // The second press grabs it.
    EXPECT_EQ(canvas->LeftButtonDown(8, 8, Manager()), image);
    EXPECT_TRUE(canvas->IsDragging());
    canvas->MouseMove(28, 48);
    int32_t x = -1, y = -1;
    canvas->SelectedSprite()->GetPosition(&x, &y);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 40);
    EXPECT_EQ(image->GetAttrInteger(u"x"), 0);
    EXPECT_EQ(canvas->Guides().x, 20);
    EXPECT_EQ(canvas->Guides().width, 40);
    PageCanvas::Moved moved = canvas->LeftButtonUpMoving(Manager());
    EXPECT_EQ(moved.element, image);
    EXPECT_EQ(image->GetAttrInteger(u"x"), 20);
    EXPECT_EQ(image->GetAttrInteger(u"y"), 40);
    // A press beside every item forgets the selection.
    EXPECT_EQ(canvas->LeftButtonDown(300, 200, Manager()), nullptr);
    EXPECT_EQ(canvas->SelectedSprite(), nullptr);
}

TEST_P(PageCanvasTest, GuidesShowTheRectangleAndKeepTheSecondLinesForAnEmptySide) {
    ESpriteViewInterface& view = canvas->View();
    view.ShowGuides({10, 20, 30, 40}, true, 0x40004080);
    for (int i = 0; i < 4; ++i) ASSERT_NE(view.GetGuideLine(i), nullptr);
    EXPECT_EQ(view.GetGuideLine(1)->GetPoints()[0].y, 60);
    EXPECT_EQ(view.GetGuideLine(3)->GetPoints()[0].x, 40);
    EXPECT_EQ(view.GetGuideLine(0)->GetPoints()[1].x, 320);
    EXPECT_EQ(view.GetGuideLine(0)->GetPriority(), VIEW_PRIORITY_GUIDES);
    view.ShowGuides({50, 50, 0, 0}, true, 0x40004080);
    EXPECT_EQ(view.GetGuideLine(0)->GetPoints()[0].y, 50);
    EXPECT_EQ(view.GetGuideLine(1)->GetPoints()[0].y, 60);
    EXPECT_TRUE(view.GetGuideLine(1)->IsVisible());
    view.ShowGuides({}, false, 0);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(view.GetGuideLine(i)->IsVisible());
    // Lines are items of nobody: the point under a guide still finds the item.
    EXPECT_NE(view.HitTestItem(10, 10), nullptr);
    view.DeleteAllSprites();
    EXPECT_EQ(view.GetGuideLine(0), nullptr);
}

TEST_P(PageCanvasTest, OwnerIsToldOfEveryPixelADragChanges) {
    // The owner copies the composed page into its "screen" only where it is told to.
    struct Owner : SpriteViewOwner {
        void InvalidatePageRect(const ImageRect* rect) override {
            if (rect) told.push_back(*rect);
            whole = whole || !rect;
        }
        bool Told(int32_t x, int32_t y) const {
            if (whole) return true;
            for (const ImageRect& r : told)
                if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return true;
            return false;
        }
        std::vector<ImageRect> told;
        bool whole = false;
    } owner;
    ESpriteViewInterface& view = canvas->View();
    view.SetOwnerView(&owner);
    view.UpdateImage();
    const int32_t w = canvas->ImageWidth(), h = canvas->ImageHeight();
    std::vector<uint32_t> shown(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) shown[size_t(y) * w + x] = GetImagePixel(view.GetImage(), x, y);
    int32_t stale = 0;
    auto paint = [&] {
        view.UpdateImage();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t now = GetImagePixel(view.GetImage(), x, y);
                if (owner.Told(x, y))
                    shown[size_t(y) * w + x] = now;
                else if (shown[size_t(y) * w + x] != now)
                    ++stale;
            }
        owner.told.clear();
        owner.whole = false;
    };
    ASSERT_NE(canvas->LeftButtonDown(8, 8, Manager()), nullptr);
    paint();
    ASSERT_NE(canvas->LeftButtonDown(8, 8, Manager()), nullptr);
    // Several moves between two paints, as fast mouse moves give them.
    const int32_t steps[][2] = {{10, 9}, {12, 11}, {15, 14}, {40, 30}, {41, 33}, {60, 50}, {62, 55}, {90, 70}};
    int n = 0;
    for (const auto& step : steps) {
        canvas->MouseMove(step[0], step[1]);
        if (++n % 3 == 0) paint();
    }
    canvas->LeftButtonUpMoving(Manager());
    paint();
    canvas->MouseMove(300, 220);
    paint();
    EXPECT_EQ(stale, 0);
    view.SetOwnerView(nullptr);
}

TEST_P(PageCanvasTest, OwnerIsToldWhatChanged) {
    struct Owner : SpriteViewOwner {
        void InvalidatePageRect(const ImageRect* rect) override {
            ++calls;
            whole = whole || !rect;
            if (rect) last = *rect;
        }
        int calls = 0;
        bool whole = false;
        ImageRect last{};
    } owner;
    canvas->View().SetOwnerView(&owner);
    canvas->View().UpdateImage();
    canvas->View().ShowGuides({10, 20, 0, 0}, true, 0x40004080);
    EXPECT_GT(owner.calls, 0);
    EXPECT_EQ(owner.last.left, 10);
    canvas->Build(Manager(), nullptr);
    EXPECT_TRUE(owner.whole);
    canvas->View().SetOwnerView(nullptr);
}

TEST(PageCanvasMemoryTest, TheLastPageAndItsScrollAreRemembered) {
    PageCanvas::Remember(EWideString(u"ID_X"), 12, 34);
    int32_t x = 0, y = 0;
    PageCanvas::RememberedScroll(&x, &y);
    EXPECT_EQ(PageCanvas::RememberedPageId().Compare(u"ID_X"), 0);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 34);
}

// The sample skin opened in a document that answers its prompts from a script; the sample's
// button style has no state images, so every build of its page reports it.
class PageCanvasMessageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kotInitializeLibrary();
        folder = TemporaryFolder(std::string("page-canvas-") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(WriteBytes(folder + "/sample.zok", SampleSkin()));
        document.SetPrompts(&prompts);
        ASSERT_TRUE(document.LoadSkin(folder + "/sample.zok"));
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    const std::vector<std::string> told{"button スタイル : 通常状態の画像の指定がありません。"};
    std::string folder;
    ScriptedPrompts prompts;
    CZokskinDoc document;
};

TEST_F(PageCanvasMessageTest, APageTellsItsMessageOnceUntilThePageOrItsStylesChange) {
    ESkinManager& manager = document.GetSkinManager();
    EDescription* main = manager.GetPageList().GetContentAt(0);
    EDescription* sub = manager.GetPageList().GetContentAt(1);
    auto build = [&](EDescription* page) {
        prompts.shown.clear();
        PageCanvas canvas(page);
        canvas.Build(manager, nullptr);
        return prompts.Texts();
    };
    EXPECT_EQ(build(main), told);
    EXPECT_TRUE(build(main).empty());
    // Placing another item that uses the same style changes the page, not what it reports.
    auto* placed = new EDescription(*main->GetContentAt(2));
    placed->SetAttrString(u"id", u"ID_OK2");
    main->AddContent(placed);
    document.RebuildPageTable();
    EXPECT_TRUE(build(main).empty());
    // A new fault after the one told before is told: the remembered one does not take the box.
    auto* stray = new EDescription();
    stray->SetTag(u"image");
    stray->SetAttrString(u"id", u"ID_STRAY");
    stray->SetAttrString(u"rsrc", u"ID_MISSING");
    main->AddContent(stray);
    document.RebuildPageTable();
    EXPECT_EQ(build(main), (std::vector<std::string>{"image タグ : ID_MISSING"}));
    main->RemoveContentAt(main->GetContentCount() - 1);
    document.RebuildPageTable();

    // An edit of a style the page names tells it anew.
    EDescription* style = manager.FindStyle(u"ID_BTN");
    auto* normal = new EDescription();
    normal->SetTag(u"normal");
    normal->SetAttrString(u"image", u"ID_NONE");
    style->AddContent(normal);
    EXPECT_EQ(build(main), (std::vector<std::string>{"button スタイル : ID_NONE は無効な画像識別子です。"}));
    EXPECT_TRUE(build(main).empty());
    // So does another page in between; a build outside the canvas keeps telling every time.
    build(sub);
    EXPECT_EQ(build(main).size(), 1u);
    for (int i = 0; i < 2; ++i) {
        prompts.shown.clear();
        ESpriteInterface preview;
        manager.LoadPageBackground(&preview, main);
        manager.LoadPageItems(&preview, main);
        EXPECT_EQ(prompts.shown.size(), 1u);
    }
}

// A style's message stays told while that style stays as it was: placing an item that names a
// further style changes the page, not the button style; an edit of the button style tells its
// message again, even in the same words.
TEST_F(PageCanvasMessageTest, AStyleMessageIsToldAgainOnlyWhenItsStyleChanges) {
    ESkinManager& manager = document.GetSkinManager();
    EDescription* main = manager.GetPageList().GetContentAt(0);
    PageCanvas canvas(main);
    auto build = [&]() {
        prompts.shown.clear();
        canvas.Build(manager, nullptr);
        return prompts.Texts();
    };
    ASSERT_EQ(build(), told);

    EDescription caption;
    caption.SetTag(u"style");
    caption.SetAttrString(u"id", u"ID_CAPTION");
    caption.SetAttrString(u"type", u"static_text");
    ASSERT_EQ(manager.AddStyle(&caption), 0);
    auto* text = new EDescription();
    text->SetTag(u"static_text");
    text->SetAttrString(u"id", u"ID_CAPTION_TEXT");
    text->SetAttrString(u"style", u"ID_CAPTION");
    canvas.BeginInsert(text);
    canvas.LeftButtonDown(100, 100, manager);
    ASSERT_NE(canvas.LeftButtonUpPlacing(180, 120, nullptr).element, nullptr);
    document.RebuildPageTable();
    EXPECT_TRUE(build().empty());
    // The new style's own edit leaves the button style's message told.
    manager.FindStyle(u"ID_CAPTION")->SetAttrString(u"comment", u"見出し");
    EXPECT_TRUE(build().empty());

    manager.FindStyle(u"ID_BTN")->SetAttrString(u"comment", u"決定");
    EXPECT_EQ(build(), told);
    EXPECT_TRUE(build().empty());
}

INSTANTIATE_TEST_SUITE_P(ProcessorForms, PageCanvasTest, ::testing::ValuesIn(kProcessorForms));

}  // namespace
