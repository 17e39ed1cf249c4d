// What a picture's headers claim before it is decoded never counts frames the file does not hold:
// a one-frame picture whose sequence names frame 1000 loads within the default image budget, and
// a picture that does hold many frames is still claimed, and refused, in full.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/tests/support/hostile_skin.h"
#include "forms/tests/support/sample_skin.h"
#include "forms/tests/support/skin_test_manager.h"
#include "graphics/image_buffer.h"
#include "graphics/zun_animation.h"
#include "stdlib/memory_file.h"

namespace {

int64_t Claim(const std::vector<uint8_t>& picture) {
    EMemoryFile file;
    file.Open(picture.data(), picture.size());
    return ZUNAnimation::ClaimFrameBytes(&file);
}

ZUNAnimation* Picture(RecordingFormManager& m) { return SafeDynamicCast<ZUNAnimation>(m.FindResource(u"ID_PIC")); }

TEST(FrameClaimTest, APictureWhoseSequenceNamesAMissingFrameLoads) {
    const int64_t one = ImageBufferCost(640, 480, 32);
    const std::vector<uint8_t> picture = sample_skin::MissingFrameImageFile(640, 480, 1000);
    ASSERT_FALSE(picture.empty());
    // Counting up to the frame named, the claim would pass the default budget.
    ASSERT_GT(1001 * one, FORM_DEFAULT_SKIN_IMAGE_BUDGET);
    EXPECT_EQ(Claim(picture), one);

    RecordingFormManager m;
    ASSERT_EQ(m.LoadSkinBytes(sample_skin::OnePictureSkin(picture)), 0);
    EXPECT_EQ(m.TakeMessages(), std::vector<std::string>{});
    ZUNAnimation* image = Picture(m);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->GetFrameCount(), 1u);
    EXPECT_EQ(image->GetImage()->width, 640);
    // The step naming the missing frame shows frame 0.
    ASSERT_EQ(image->GetSequenceLength(), 2u);
    EXPECT_EQ(image->GetFrameIndex(1), 0u);
    EXPECT_EQ(m.GetImageBytesLoaded(), one);
}

TEST(FrameClaimTest, APictureHoldingManyFramesIsClaimedInFull) {
    constexpr int kFrames = 12;
    const int64_t one = ImageBufferCost(640, 480, 32);
    const sample_skin::PixelPattern pattern = [](int32_t x, int32_t y, int32_t f) {
        return 0xFF000000u | uint32_t(x + y + f);
    };
    const sample_skin::ImageRecipe recipe{"ID_PIC", "pic.veq", 640, 480, IMAGE_FORMAT_RGB, 32, pattern, kFrames};
    const std::vector<uint8_t> picture = sample_skin::ImageBytes(recipe);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(Claim(picture), kFrames * one);
    // A budget one frame short refuses it; one that holds every frame loads it whole.
    for (const int64_t budget : {kFrames * one - 1, kFrames * one}) {
        SCOPED_TRACE(budget);
        const bool fits = budget >= kFrames * one;
        RecordingFormManager m;
        m.SetImageBudget(budget);
        ASSERT_EQ(m.LoadSkinBytes(sample_skin::OnePictureSkin(picture)), 0);
        EXPECT_EQ(m.TakeMessages(),
                  fits ? std::vector<std::string>{}
                       : std::vector<std::string>{
                             "image タグ : pic.veq は画像の合計が上限を超えるため読み込みませんでした。"});
        ZUNAnimation* image = Picture(m);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetFrameCount(), fits ? uint32_t(kFrames) : 1u);
        EXPECT_EQ(m.GetImageBytesLoaded(), fits ? kFrames * one : 0);
    }
}

}  // namespace
