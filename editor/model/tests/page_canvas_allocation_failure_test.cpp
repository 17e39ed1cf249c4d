// The page canvas and the preview while the library heap gives null, at one request or from one
// on: a new item the page cannot take is deleted once and never used again; a page is shown
// whole, as with memory enough, or not at all (the canvas empty) with the failure told once; the
// canvas gives back all it took and builds the page whole again once memory is back; and a
// preview whose page cannot be built opens neither a window nor the sound output. A test
// program of its own, as it replaces the global allocation functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codec/tests/support/allocation_sweep.h"
#include "editor/model/editor_state.h"
#include "editor/model/page_canvas.h"
#include "editor/model/preview_window.h"
#include "editor/model/skin_document.h"
#include "editor/model/skin_manager.h"
#include "editor/model/tests/support/canvas_shown.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "forms/tests/support/pixel_golden.h"
#include "graphics/image_buffer.h"
#include "graphics/kot_library.h"
#include "platform/wave_out_null.h"
#include "platform/window_backend_headless.h"
#include "stdlib/description.h"

namespace {

constexpr const char* kFailure = "画像バッファの作成に失敗しました。";

// An element that counts its deletions.
class CountedElement : public EDescription {
  public:
    explicit CountedElement(const char16_t* tag) { SetTag(tag); }
    ~CountedElement() override { ++deleted; }
    static inline int deleted = 0;
};

class PageCanvasAllocationFailureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kotInitializeLibrary();
        folder = TemporaryFolder(std::string("page-canvas-allocation-") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(WriteBytes(folder + "/sample.zok", SampleSkin()));
        document.SetPrompts(&prompts);
        ASSERT_TRUE(document.LoadSkin(folder + "/sample.zok"));
        prompts.shown.clear();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    ESkinManager& Manager() { return document.GetSkinManager(); }
    EDescription* Page(const char16_t* id) {
        EDescription& pages = Manager().GetPageList();
        for (int i = 0; i < pages.GetContentCount(); ++i)
            if (pages.GetContentAt(i)->GetAttrString(u"id").Compare(id) == 0) return pages.GetContentAt(i);
        return nullptr;
    }
    // Every attempt tells what its build meets, as the first build of the page does.
    void ForgetTold() {
        Manager().CanvasMessages().Forget();
        prompts.Forget();
    }

    std::string folder;
    ScriptedPrompts prompts;
    CZokskinDoc document;
};

// A page without items: its first child takes a block of the heap, so the insert of the new item
// is one of the requests that fail.
TEST_F(PageCanvasAllocationFailureTest, AnItemThePageCannotTakeIsDeletedOnceAndTheCanvasGoesOn) {
    auto emptyPage = []() {
        auto page = std::make_unique<EDescription>();
        page->SetTag(u"page");
        page->SetAttrString(u"id", u"ID_EMPTY");
        page->SetAttrInteger(u"width", 64);
        page->SetAttrInteger(u"height", 48);
        return page;
    };
    // Built once first: what lives as long as the document is made.
    PageCanvas(emptyPage().get()).Build(Manager(), DrawTestCheckerboard);
    bool insertRefused = false;
    SweepEveryKindAndMode(
        [&](const MemoryKind& kind, bool, int64_t n) {
            CountedElement::deleted = 0;
            const int64_t live = kind.live();
            {
                std::unique_ptr<EDescription> empty = emptyPage();
                PageCanvas canvas(empty.get());
                EXPECT_TRUE(canvas.Build(Manager(), DrawTestCheckerboard));
                auto* item = new CountedElement(u"static_text");
                canvas.BeginInsert(item);
                canvas.LeftButtonDown(8, 8, Manager());
                PageCanvas::Placed placed;
                const bool threw = ThrowsWithFailingRequests(
                    kind, n, [&]() { placed = canvas.LeftButtonUpPlacing(40, 30, nullptr); });
                if (!threw) {
                    EXPECT_EQ(placed.element, item);
                    EXPECT_EQ(empty->GetContentCount(), 1);
                    EXPECT_EQ(empty->GetContentAt(0), item);
                    EXPECT_EQ(canvas.PendingItem(), nullptr);
                } else {
                    // The page is as it was; the item is the canvas's still (its place could not be
                    // written) or was deleted by the page that could not take it.
                    EXPECT_EQ(empty->GetContentCount(), 0);
                    if (CountedElement::deleted == 1) {
                        insertRefused = true;
                        EXPECT_EQ(canvas.PendingItem(), nullptr);
                    } else {
                        EXPECT_EQ(CountedElement::deleted, 0);
                        EXPECT_EQ(canvas.PendingItem(), item);
                    }
                }
                EXPECT_FALSE(canvas.IsDragging());
                // The canvas goes on: moves, a cancel, a new insertion and a build, then its end.
                canvas.MouseMove(20, 20);
                canvas.LeftButtonDown(20, 20, Manager());
                canvas.Cancel();
                canvas.BeginInsert(new CountedElement(u"button"));
                canvas.MouseMove(24, 24);
                EXPECT_TRUE(canvas.Build(Manager(), DrawTestCheckerboard));
                EXPECT_EQ(canvas.PendingItem(), nullptr);
                canvas.BeginInsert(new CountedElement(u"button"));
            }
            // Each of the three elements went exactly once.
            EXPECT_EQ(CountedElement::deleted, 3);
            EXPECT_EQ(kind.live(), live);
            return Failed(kind);
        },
        0, {&kLibraryHeap});
    EXPECT_TRUE(insertRefused);
}

// ID_MAIN over its base page ID_SUB and the checkerboard.
TEST_F(PageCanvasAllocationFailureTest, APageIsShownWholeOrNotAtAllAndTheFailureIsToldOnce) {
    EDescription* main = Page(u"ID_MAIN");
    ASSERT_NE(main, nullptr);
    ASSERT_FALSE(main->GetAttrString(u"base").IsEmpty());
    // As a build with memory enough shows the page and what its first build tells. Built twice,
    // so that what lives as long as the document (messages' texts, fonts) is made first.
    CanvasShown whole;
    std::vector<std::string> toldWhole;
    uint32_t mappedWhole = 0;
    for (int round = 0; round < 2; ++round) {
        ForgetTold();
        PageCanvas canvas(main);
        ASSERT_TRUE(canvas.Build(Manager(), DrawTestCheckerboard));
        whole = ShownBy(canvas);
        toldWhole = prompts.Texts();
        mappedWhole = Manager().GetSpriteTagCount();
    }
    ASSERT_GT(whole.sprites, 3);
    ASSERT_GT(mappedWhole, 0u);
    ASSERT_EQ(std::count(toldWhole.begin(), toldWhole.end(), kFailure), 0);
    int emptied = 0;
    auto attempt = [&](const MemoryKind& kind, bool, int64_t n) -> bool {
        ForgetTold();
        const int64_t live = kind.live();
        bool failed = false;
        {
            PageCanvas canvas(main);
            // A selected item being dragged when the build comes.
            EXPECT_TRUE(canvas.Build(Manager(), DrawTestCheckerboard));
            EDescription* first = main->GetContentAt(0);
            for (int press = 0; press < 2; ++press)
                canvas.LeftButtonDown(first->GetAttrInteger(u"x") + 1, first->GetAttrInteger(u"y") + 1, Manager());
            EXPECT_TRUE(canvas.IsDragging());
            ForgetTold();
            bool built = false;
            EXPECT_FALSE(
                ThrowsWithFailingRequests(kind, n, [&]() { built = canvas.Build(Manager(), DrawTestCheckerboard); }));
            failed = Failed(kind);
            EXPECT_FALSE(canvas.IsDragging());
            EXPECT_EQ(canvas.SelectedSprite(), nullptr);
            const CanvasShown shown = ShownBy(canvas);
            const std::vector<std::string> told = prompts.Texts();
            if (built) {
                EXPECT_EQ(shown, whole);
                EXPECT_EQ(told, toldWhole);
                EXPECT_EQ(Manager().GetSpriteTagCount(), mappedWhole);
            } else {
                EXPECT_TRUE(failed);
                ++emptied;
                EXPECT_EQ(shown.sprites, 0);
                EXPECT_EQ(canvas.View().GetImage(), nullptr);
                EXPECT_EQ(canvas.ImageWidth(), 0);
                EXPECT_EQ(Manager().GetSpriteTagCount(), 0u);
                EXPECT_EQ(prompts.Count(kFailure), 1) << ::testing::PrintToString(told);
            }
            // Memory is back: the page is whole again, and its items are found.
            EXPECT_TRUE(canvas.Build(Manager(), DrawTestCheckerboard));
            EXPECT_EQ(ShownBy(canvas), whole);
            EXPECT_EQ(Manager().GetSpriteTagCount(), mappedWhole);
            EXPECT_EQ(
                canvas.LeftButtonDown(first->GetAttrInteger(u"x") + 1, first->GetAttrInteger(u"y") + 1, Manager()),
                first);
        }
        ForgetTold();
        EXPECT_EQ(kind.live(), live);
        return failed;
    };
    SweepEveryKindAndMode(attempt, 150, {&kLibraryHeap});
    EXPECT_GT(emptied, 0);
}

// Memory that stays out at every build of a page, the same page edited or not: each build tells
// it, not only the first, as a page's own faults are told.
TEST_F(PageCanvasAllocationFailureTest, EveryBuildThatFailsTellsItAgain) {
    EDescription* main = Page(u"ID_MAIN");
    ASSERT_NE(main, nullptr);
    PageCanvas canvas(main);
    ASSERT_TRUE(canvas.Build(Manager(), DrawTestCheckerboard));
    kLibraryHeap.failures.failOn.store(true);
    for (int build = 0; build < 3; ++build) {
        SCOPED_TRACE(build);
        prompts.Forget();
        bool built = true;
        EXPECT_FALSE(ThrowsWithFailingRequests(kLibraryHeap, 1,
                                               [&]() { built = canvas.Build(Manager(), DrawTestCheckerboard); }));
        EXPECT_FALSE(built);
        EXPECT_EQ(prompts.Count(kFailure), 1) << ::testing::PrintToString(prompts.Texts());
    }
    kLibraryHeap.failures.failOn.store(false);
    EXPECT_TRUE(canvas.Build(Manager(), DrawTestCheckerboard));
}

TEST_F(PageCanvasAllocationFailureTest, APreviewWhosePageCannotBeBuiltOpensNothing) {
    platform::HeadlessWindowBackend backend;
    platform::NullWaveOutDriver driver;
    platform::SetWindowBackend(&backend);
    platform::SetWaveOutDriver(&driver);
    EDescription* main = Page(u"ID_MAIN");
    ASSERT_NE(main, nullptr);
    {
        // Made once with memory enough: what lives as long as the document is made.
        EPagePreviewWnd preview(Manager(), 0xFFFFFF, 0xC4C4C4);
        ASSERT_EQ(preview.CreatePreview(main), 0);
    }
    int refused = 0;
    auto attempt = [&](const MemoryKind& kind, bool, int64_t n) {
        ForgetTold();
        driver.TakeLog();
        bool failed = false;
        {
            EPagePreviewWnd preview(Manager(), 0xFFFFFF, 0xC4C4C4);
            int created = -1;
            ThrowsWithFailingRequests(kind, n, [&]() { created = preview.CreatePreview(main); });
            failed = Failed(kind);
            if (prompts.Count(kFailure) > 0) {
                // The page's build failed: told once, and nothing of the preview is open.
                ++refused;
                EXPECT_EQ(prompts.Count(kFailure), 1);
                EXPECT_EQ(created, 1);
                EXPECT_EQ(preview.GetHandle(), nullptr);
                EXPECT_FALSE(preview.GetSpriteView().IsSoundOpen());
                EXPECT_EQ(preview.GetSpriteView().GetSpriteCount(), 0);
                for (const platform::NullWaveOutDriver::LogEntry& entry : driver.TakeLog())
                    EXPECT_NE(entry.operation, "open");
            } else if (created == 0) {
                EXPECT_TRUE(backend.IsWindow(preview.GetHandle()));
            }
        }
        ForgetTold();
        return failed;
    };
    SweepEveryKindAndMode(attempt, 100, {&kLibraryHeap});
    EXPECT_GT(refused, 0);
    platform::SetWaveOutDriver(nullptr);
    platform::SetWindowBackend(nullptr);
}

}  // namespace
