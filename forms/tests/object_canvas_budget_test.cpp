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
#include "graphics/image_buffer.h"

namespace {

// A child of the page by the builders' numbered id.
ESpriteInterface* Numbered(ESpriteInterface& page, const char* stem, int i) {
    return page.FindChild(sample_skin::NumberedId(stem, i).c_str(), 0);
}

// Pages of twenty items that would each cost a large canvas: 20 objects naming an 8000 x 8000
// page; 20 objects naming a 1 x 1 page that holds an 8000 x 8000 static text (the objects cost
// next to nothing, their texts do); 20 check buttons of 16 x 16 whose style shows a 1400 x 1400
// picture (each keeps a 32-bit copy of it for every state, far more than its own canvases). Every
// image buffer of the build is weighed against the one budget: the items are built in turn while
// what one of them makes (measured on one made on its own) fits, the rest are left out, the build
// says so once, and it holds no more than the budget, build after build.
TEST(ObjectCanvasBudgetTest, ItemsBeyondTheCanvasBudgetAreLeftOut) {
    const struct {
        const char* name;
        std::vector<uint8_t> skin;
        int64_t least;  // what one item makes at the least
        const char* told;
        // Whether the i-th item was built with what it costs.
        bool (*made)(ESpriteInterface& page, int i);
    } cases[] = {
        {"object pages", sample_skin::ObjectCanvasSkin(20, 8000, 8000), ImageBufferCost(8000, 8000, 32),
         "object : ネスト回数が１６回を超えました。",
         [](ESpriteInterface& page, int i) {
             ESpriteInterface* object = Numbered(page, "ID_OBJ", i);
             return object && object->GetImage()->width == 8000;
         }},
        {"texts inside objects", sample_skin::ObjectTextSkin(20, 8000, 8000), ImageBufferCost(8000, 8000, 32),
         "画像バッファの作成に失敗しました。",
         [](ESpriteInterface& page, int i) {
             // Every object is built; the texts beyond the budget are left out of theirs.
             ESpriteInterface* object = Numbered(page, "ID_OBJ", i);
             EXPECT_NE(object, nullptr) << i;
             return object && object->FindChild(u"ID_TEXT", 0) != nullptr;
         }},
        {"copies of style pictures", sample_skin::LargeStyleButtonSkin(20, 1400),
         BUTTON_STATE_COUNT * ImageBufferCost(1400, 1400, 32), "画像バッファの作成に失敗しました。",
         [](ESpriteInterface& page, int i) { return Numbered(page, "ID_BTN", i) != nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFormManager m;
        ASSERT_EQ(m.LoadSkinBytes(c.skin), 0);
        ASSERT_EQ(m.TakeMessages(), std::vector<std::string>{});
        const EDescription* element = m.FindPage(u"ID_MAIN");
        const int64_t one = m.ItemImageBytes(element->GetContentAt(0));
        ASSERT_GE(one, c.least);
        const int fit = int(m.GetCanvasBudget() / one);
        ASSERT_GE(fit, 1);
        ASSERT_LT(fit, 20);
        for (int build = 0; build < 2; ++build) {
            SCOPED_TRACE(build);
            ESpriteInterface page;
            ASSERT_EQ(m.LoadPageBackground(&page, element), 0);
            EXPECT_EQ(m.LoadPageItems(&page, element), 0);
            EXPECT_EQ(m.TakeMessages(), std::vector<std::string>{c.told});
            for (int i = 0; i < 20; ++i) EXPECT_EQ(c.made(page, i), i < fit) << i;
            EXPECT_TRUE(sample_skin::PeakResidentWithin(m.GetCanvasBudget()));
        }
    }
}

}  // namespace
