// A page of object items that all name one large page: the page build's canvas budget builds the
// objects whose canvases fit, refuses the rest once and goes on, so that building the page holds
// no more than the budget. A test program of its own, so that the peak it reads is its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/sprite_interface.h"
#include "forms/tests/support/hostile_skin.h"
#include "forms/tests/support/skin_test_manager.h"
#include "graphics/image_buffer.h"

namespace {

TEST(ObjectCanvasBudgetTest, ObjectsBeyondTheCanvasBudgetAreLeftOut) {
    RecordingFormManager m;
    ASSERT_EQ(m.LoadSkinBytes(sample_skin::ObjectCanvasSkin(20, 8000, 8000)), 0);
    ASSERT_EQ(m.TakeMessages(), std::vector<std::string>{});
    const int64_t canvas = ImageBufferCost(8000, 8000, 32);
    const int fit = int(m.GetObjectCanvasBudget() / canvas);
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
        EXPECT_TRUE(sample_skin::PeakResidentWithin(m.GetObjectCanvasBudget()));
    }
}

}  // namespace
