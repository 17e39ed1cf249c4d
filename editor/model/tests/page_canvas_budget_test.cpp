// The editor's canvas building a page of object items that all name one large page: the page
// build's canvas budget builds the objects whose canvases fit and refuses the rest with one
// message. A test program of its own, so that the peak it reads is its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "editor/model/page_canvas.h"
#include "editor/model/skin_document.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "forms/tests/support/hostile_skin.h"
#include "graphics/image_buffer.h"
#include "graphics/kot_library.h"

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

}  // namespace
