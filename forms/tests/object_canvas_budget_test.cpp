// Pages of object items that name one large page or a small page holding a large control, and
// controls that keep copies of a large style picture: the
// page build's canvas budget builds the objects and controls whose canvases fit, refuses the rest
// once and goes on, so that building the page holds no more than the budget. A test program of
// its own, so that the peak it reads is its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/button_sprite.h"
#include "forms/sprite_interface.h"
#include "forms/tests/support/hostile_skin.h"
#include "forms/tests/support/skin_test_manager.h"
#include "graphics/image_allowance.h"
#include "graphics/image_buffer.h"

namespace {

TEST(ObjectCanvasBudgetTest, ObjectsBeyondTheCanvasBudgetAreLeftOut) {
    RecordingFormManager m;
    ASSERT_EQ(m.LoadSkinBytes(sample_skin::ObjectCanvasSkin(20, 8000, 8000)), 0);
    ASSERT_EQ(m.TakeMessages(), std::vector<std::string>{});
    const int64_t canvas = ImageBufferCost(8000, 8000, 32);
    const int fit = int(m.GetCanvasBudget() / canvas);
    ASSERT_GE(fit, 1);
    for (int build = 0; build < 2; ++build) {
        SCOPED_TRACE(build);
        ESpriteInterface page;
        const EDescription* element = m.FindPage(u"ID_MAIN");
        ASSERT_EQ(m.LoadPageBackground(&page, element), 0);
        EXPECT_EQ(m.LoadPageItems(&page, element), 0);
        EXPECT_EQ(m.TakeMessages(), std::vector<std::string>{"object : ネスト回数が１６回を超えました。"});
        // The first objects are built with their whole canvas; the others are left out.
        for (int i = 0; i < 20; ++i) {
            ESpriteInterface* object = page.FindChild(sample_skin::NumberedId("ID_OBJ", i).c_str(), 0);
            EXPECT_EQ(object != nullptr, i < fit) << i;
            if (object) {
                EXPECT_EQ(object->GetImage()->width, 8000);
            }
        }
        EXPECT_TRUE(sample_skin::PeakResidentWithin(m.GetCanvasBudget()));
    }
}

// Twenty object items naming a 1 x 1 page that holds one 8000 x 8000 static text: the objects'
// canvases cost next to nothing, the texts' canvases are weighed against the same budget, so only
// the texts that fit are made and the build holds no more than the budget.
TEST(ObjectCanvasBudgetTest, ControlsInsideObjectsShareTheCanvasBudget) {
    RecordingFormManager m;
    ASSERT_EQ(m.LoadSkinBytes(sample_skin::ObjectTextSkin(20, 8000, 8000)), 0);
    ASSERT_EQ(m.TakeMessages(), std::vector<std::string>{});
    const int64_t text = ImageBufferCost(8000, 8000, 32);
    const int fit = int((m.GetCanvasBudget() - 20 * ImageBufferCost(1, 1, 32)) / text);
    ASSERT_GE(fit, 1);
    ASSERT_LT(fit, 20);
    for (int build = 0; build < 2; ++build) {
        SCOPED_TRACE(build);
        ESpriteInterface page;
        const EDescription* element = m.FindPage(u"ID_MAIN");
        ASSERT_EQ(m.LoadPageBackground(&page, element), 0);
        EXPECT_EQ(m.LoadPageItems(&page, element), 0);
        EXPECT_EQ(m.TakeMessages(), std::vector<std::string>{"画像バッファの作成に失敗しました。"});
        // Every object is built; the texts beyond the budget are left out of theirs.
        int texts = 0;
        for (int i = 0; i < 20; ++i) {
            ESpriteInterface* object = page.FindChild(sample_skin::NumberedId("ID_OBJ", i).c_str(), 0);
            ASSERT_NE(object, nullptr) << i;
            const bool made = object->FindChild(u"ID_TEXT", 0) != nullptr;
            EXPECT_EQ(made, i < fit) << i;
            texts += made;
        }
        EXPECT_EQ(texts, fit);
        EXPECT_TRUE(sample_skin::PeakResidentWithin(m.GetCanvasBudget()));
    }
}

// Twenty 16 x 16 check buttons whose style shows a 1400 x 1400 picture: each button keeps a
// 32-bit copy of the picture for each of its states, far more than its own canvases. Those copies
// are weighed against the same budget as every other canvas of the build, so only the buttons
// that fit are made, the build says so once and holds no more than the budget.
TEST(ObjectCanvasBudgetTest, CopiesOfStyleImagesShareTheCanvasBudget) {
    RecordingFormManager m;
    ASSERT_EQ(m.LoadSkinBytes(sample_skin::LargeStyleButtonSkin(20, 1400)), 0);
    ASSERT_EQ(m.TakeMessages(), std::vector<std::string>{});
    const EDescription* element = m.FindPage(u"ID_MAIN");
    // What one button makes, made on its own under a meter of every image buffer.
    int64_t button = 0;
    {
        const int64_t plenty = int64_t(1) << 40;
        ImageBufferAllowance meter(plenty);
        ESpriteInterface host;
        delete m.CreateItem(&host, element->GetContentAt(0));
        button = plenty - meter.Left();
    }
    ASSERT_GE(button, BUTTON_STATE_COUNT * ImageBufferCost(1400, 1400, 32));
    const int fit = int(m.GetCanvasBudget() / button);
    ASSERT_GE(fit, 1);
    ASSERT_LT(fit, 20);
    for (int build = 0; build < 2; ++build) {
        SCOPED_TRACE(build);
        ESpriteInterface page;
        ASSERT_EQ(m.LoadPageBackground(&page, element), 0);
        EXPECT_EQ(m.LoadPageItems(&page, element), 0);
        EXPECT_EQ(m.TakeMessages(), std::vector<std::string>{"画像バッファの作成に失敗しました。"});
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(page.FindChild(sample_skin::NumberedId("ID_BTN", i).c_str(), 0) != nullptr, i < fit) << i;
        EXPECT_TRUE(sample_skin::PeakResidentWithin(m.GetCanvasBudget()));
    }
}

}  // namespace
