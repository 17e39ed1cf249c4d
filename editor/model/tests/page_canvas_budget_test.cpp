// The editor's canvas building a page of object items that all name one large page: the page
// build's canvas budget builds the objects whose canvases fit and refuses the rest with one
// message; and a large page on a large base page, shown on the canvas and in the preview, where
// everything made to show it shares one budget. A test program of its own, so that the peak it
// reads is its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "editor/model/editor_state.h"
#include "editor/model/page_canvas.h"
#include "editor/model/preview_window.h"
#include "editor/model/skin_document.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "forms/tests/support/hostile_skin.h"
#include "graphics/image_buffer.h"
#include "graphics/kot_library.h"
#include "platform/wave_out_null.h"
#include "platform/window_backend_headless.h"

namespace {

TEST(PageCanvasBudgetTest, ObjectsBeyondTheCanvasBudgetAreLeftOutWithOneMessage) {
    kotInitializeLibrary();
    const std::string folder = TemporaryFolder("page-canvas-budget");
    const std::string path = folder + "/objects.zok";
    ASSERT_TRUE(WriteBytes(path, sample_skin::ObjectCanvasSkin(20, 8000, 8000)));
    ScriptedPrompts prompts;
    CZokskinDoc document;
    document.SetPrompts(&prompts);
    ASSERT_TRUE(document.OnOpenDocument(path));
    ESkinManager& manager = document.GetSkinManager();
    const int fit = int(manager.GetCanvasBudget() / ImageBufferCost(8000, 8000, 32));
    ASSERT_GE(fit, 1);
    PageCanvas canvas(manager.GetPageList().GetContentAt(0));
    for (int build = 0; build < 2; ++build) {
        SCOPED_TRACE(build);
        canvas.Build(manager, nullptr);
        // Told at the first build; the same page built again does not ask it again.
        const std::vector<std::string> told{"object : ネスト回数が１６回を超えました。"};
        EXPECT_EQ(prompts.Texts(), build == 0 ? told : std::vector<std::string>{});
        for (int i = 0; i < 20; ++i) {
            ESpriteInterface* object = canvas.View().FindChild(sample_skin::NumberedId("ID_OBJ", i).c_str(), 0);
            EXPECT_EQ(object != nullptr, i < fit) << i;
        }
        EXPECT_TRUE(sample_skin::PeakResidentWithin(manager.GetCanvasBudget()));
        prompts.shown.clear();
    }
    std::filesystem::remove_all(folder);
}

TEST(PageCanvasBudgetTest, APageShownOverItsBasePageSharesOneBudgetOnTheCanvasAndInThePreview) {
    kotInitializeLibrary();
    const std::string folder = TemporaryFolder("page-canvas-shown-budget");
    const std::string path = folder + "/base.zok";
    const std::vector<uint8_t> skin = sample_skin::BasePageObjectSkin(8000);
    ASSERT_LT(skin.size(), size_t(1024));
    ASSERT_TRUE(WriteBytes(path, skin));
    ScriptedPrompts prompts;
    CZokskinDoc document;
    document.SetPrompts(&prompts);
    ASSERT_TRUE(document.OnOpenDocument(path));
    ESkinManager& manager = document.GetSkinManager();
    EDescription* page = manager.GetPageList().GetContentAt(0);
    // The page's own canvas takes nearly all of the budget: nothing else of that size fits.
    ASSERT_LT(manager.GetCanvasBudget(), 2 * ImageBufferCost(8000, 8000, 32));
    platform::HeadlessWindowBackend backend;
    platform::NullWaveOutDriver driver;
    platform::SetWindowBackend(&backend);
    platform::SetWaveOutDriver(&driver);
    // What is shown: the page's canvas over the checkerboard; the object pages and the base
    // page's canvas are refused with the first message of the build.
    auto expectShown = [&](ESpriteViewInterface& view) {
        ASSERT_NE(view.GetImage(), nullptr);
        EXPECT_EQ(view.GetImage()->width, 8000);
        EXPECT_EQ(view.FindChild(u"ID_OBJ0", 0), nullptr);
        const int32_t n = view.GetSpriteCount();
        ASSERT_GE(n, 2);
        EXPECT_EQ(view.GetSpriteAt(n - 1)->GetPriority(), VIEW_PRIORITY_CHECKERBOARD);
        EXPECT_EQ(view.GetSpriteAt(n - 2)->GetPriority(), VIEW_PRIORITY_BASE_PAGE);
        ESpriteInterface* base = ESpriteInterface::AsInterface(view.GetSpriteAt(n - 2));
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base->GetImage(), nullptr);
        view.UpdateImage();
        // Checkerboard cells at the far corner: (249, 249) even, (248, 249) odd.
        EXPECT_EQ(GetImagePixel(view.GetImage(), 7999, 7999) & 0xFFFFFF, 0xC4C4C4u);
        EXPECT_EQ(GetImagePixel(view.GetImage(), 7967, 7999) & 0xFFFFFF, 0xFFFFFFu);
    };
    const std::vector<std::string> told{"object : ネスト回数が１６回を超えました。"};
    {
        SCOPED_TRACE("canvas");
        PageCanvas canvas(page);
        // Each build tells its first message not told before: the objects, then the base page.
        const std::vector<std::string> builds[] = {told, {"画像バッファの作成に失敗しました。"}, {}};
        for (int build = 0; build < 3; ++build) {
            SCOPED_TRACE(build);
            canvas.Build(manager, [](ImageBuffer* image) { DrawCheckerboard(image, 0xFFFFFF, 0xC4C4C4); });
            EXPECT_EQ(prompts.Texts(), builds[build]);
            expectShown(canvas.View());
            EXPECT_TRUE(sample_skin::PeakResidentWithin(manager.GetCanvasBudget() + (int64_t(300) << 20)));
            prompts.shown.clear();
        }
    }
    {
        SCOPED_TRACE("preview");
        // Another page's build makes the message new again.
        PageCanvas(manager.GetPageList().GetContentAt(2)).Build(manager, nullptr);
        prompts.shown.clear();
        EPagePreviewWnd preview(manager, 0xFFFFFF, 0xC4C4C4);
        ASSERT_EQ(preview.CreatePreview(page), 0);
        EXPECT_EQ(prompts.Texts(), told);
        expectShown(preview.GetSpriteView());
        EXPECT_TRUE(sample_skin::PeakResidentWithin(manager.GetCanvasBudget() + (int64_t(300) << 20)));
    }
    platform::SetWaveOutDriver(nullptr);
    platform::SetWindowBackend(nullptr);
    std::filesystem::remove_all(folder);
}

}  // namespace
