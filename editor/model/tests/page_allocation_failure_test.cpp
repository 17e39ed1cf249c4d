// Memory that cannot be had, at one request or from one on, while every page of the form tests'
// sample skin is built on the editor's page canvas and drawn once; each sweep runs once with
// global operator new failing and once with the library heap giving null. A page is shown whole,
// as a build with memory enough shows it, or not at all (the canvas empty) and the failure told;
// the program goes on, the canvas gives back all it took, and the next build of the page with
// memory enough is whole. A test program of its own, as it replaces the global allocation
// functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codec/tests/support/allocation_sweep.h"
#include "editor/model/editor_state.h"
#include "editor/model/page_canvas.h"
#include "editor/model/skin_document.h"
#include "editor/model/skin_manager.h"
#include "editor/model/tests/support/canvas_shown.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/model/text_convert.h"
#include "forms/tests/support/pixel_golden.h"
#include "forms/tests/support/sample_skin.h"
#include "graphics/image_buffer.h"
#include "graphics/kot_library.h"
#include "stdlib/description.h"

namespace {

// The page built on a canvas and drawn once; whether it was built.
bool BuildAndDraw(PageCanvas& canvas, ESkinManager& manager) {
    const bool built = canvas.Build(manager, DrawTestCheckerboard);
    canvas.View().UpdateImage();
    return built;
}

TEST(PageAllocationFailureTest, EveryPageIsShownWholeOrNotAtAllAndTheFailureIsTold) {
    kotInitializeLibrary();
    const std::string folder = TemporaryFolder("allocation-failure-pages");
    const std::string path = folder + "/forms.zok";
    ASSERT_TRUE(sample_skin::WriteZok(sample_skin::SampleSkin(), path));
    ScriptedPrompts prompts;
    CZokskinDoc document;
    document.SetPrompts(&prompts);
    ASSERT_TRUE(document.OnOpenDocument(path));
    ESkinManager& manager = document.GetSkinManager();
    EDescription& pages = manager.GetPageList();
    ASSERT_GT(pages.GetContentCount(), 4);
    // Each page as a build with memory enough shows it, built twice, so that what lives as long
    // as the document (the texts of the messages, the parsed references, the fonts) is made
    // first.
    std::vector<CanvasShown> whole;
    for (int round = 0; round < 2; ++round) {
        whole.clear();
        for (int i = 0; i < pages.GetContentCount(); ++i) {
            PageCanvas canvas(pages.GetContentAt(i));
            BuildAndDraw(canvas, manager);
            whole.push_back(ShownBy(canvas));
        }
    }
    for (int i = 0; i < pages.GetContentCount(); ++i) {
        const std::string id = Utf8FromWide(pages.GetContentAt(i)->GetAttrString(u"id"));
        SCOPED_TRACE(id);
        // The page's messages are told once each, one build after another, and what was told is
        // remembered by the document. Before the sweep and after each attempt that memory is
        // emptied and the page built until it has told them all: a whole build then tells
        // nothing, and the blocks the document holds are the same at each attempt's start. Each
        // build may tell (a page whose background is missing reaches no items, which would
        // allow the next build's box).
        auto prime = [&]() {
            manager.CanvasMessages().Forget();
            for (int build = 0; build < 20; ++build) {
                prompts.Forget();
                manager.ArmReportGate();
                PageCanvas canvas(pages.GetContentAt(i));
                BuildAndDraw(canvas, manager);
                if (prompts.shown.empty()) return true;
            }
            return false;
        };
        ASSERT_TRUE(prime());
        SweepEveryKindAndMode(
            [&](const MemoryKind& kind, bool failOn, int64_t n) {
                prompts.Forget();
                manager.ArmReportGate();
                const int64_t live = kind.live();
                bool failed = false;
                {
                    PageCanvas canvas(pages.GetContentAt(i));
                    bool built = false;
                    EXPECT_FALSE(
                        ThrowsWithFailingRequests(kind, n, [&]() { built = BuildAndDraw(canvas, manager); }));
                    failed = Failed(kind);
                    // What is left to draw is drawn once memory is back.
                    const CanvasShown shown = ShownBy(canvas);
                    if (!failed || built) {
                        EXPECT_TRUE(built);
                        EXPECT_EQ(shown, whole[size_t(i)]);
                        EXPECT_EQ(prompts.Texts(), std::vector<std::string>{});
                    } else {
                        // Not whole: nothing of the page is shown, and the failure was told (with
                        // memory short from n on, there may have been none left to show it).
                        EXPECT_EQ(shown.sprites, 0);
                        if (!failOn) {
                            EXPECT_EQ(prompts.Count("画像バッファの作成に失敗しました。"), 1)
                                << ::testing::PrintToString(prompts.Texts());
                        }
                    }
                    // The canvas is built again with memory enough: whole.
                    EXPECT_TRUE(BuildAndDraw(canvas, manager));
                    EXPECT_EQ(ShownBy(canvas), whole[size_t(i)]);
                }
                EXPECT_TRUE(prime());
                prompts.Forget();
                EXPECT_EQ(kind.live(), live);
                return failed;
            },
            40);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
