// A skin that names one large picture many times: the image budget refuses every reference beyond
// it from the picture's headers, before anything is decoded, so that opening the skin holds no
// more than the budget. A test program of its own, so that the peak it reads is its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/tests/support/hostile_skin.h"
#include "forms/tests/support/skin_test_manager.h"
#include "graphics/image_buffer.h"
#include "graphics/zun_animation.h"

namespace {

TEST(SkinImageBudgetTest, ReferencesBeyondTheBudgetAreRefusedUndecoded) {
    const int64_t budget = int64_t(600) << 20;
    const int64_t picture = ImageBufferCost(8000, 8000, 32);
    const int admitted = int(budget / picture);
    ASSERT_EQ(admitted, 2);
    for (int references : {64, 256}) {
        SCOPED_TRACE(references);
        RecordingFormManager m;
        m.SetImageBudget(budget);
        ASSERT_EQ(m.LoadSkinBytes(sample_skin::RepeatedImageSkin(references, 8000, 8000)), 0);
        const std::vector<std::string> refused(
            references - admitted, "image タグ : big.veq は画像の合計が上限を超えるため読み込みませんでした。");
        EXPECT_EQ(m.TakeMessages(), refused);
        EXPECT_EQ(m.GetImageBytesLoaded(), admitted * picture);
        // The first references in the file hold the picture, the others a placeholder each.
        for (int i = 0; i < references; ++i) {
            auto* image = SafeDynamicCast<ZUNAnimation>(m.FindResource(sample_skin::NumberedId("ID_BIG", i).c_str()));
            ASSERT_NE(image, nullptr) << i;
            ASSERT_NE(image->GetImage(), nullptr) << i;
            EXPECT_EQ(image->GetImage()->width, i < admitted ? 8000 : 16) << i;
        }
        EXPECT_TRUE(sample_skin::PeakResidentWithin(budget));
    }
}

}  // namespace
