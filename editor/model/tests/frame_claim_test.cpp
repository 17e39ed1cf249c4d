// Opening a skin whose picture holds one frame but names frame 1000 in its sequence: the claim of
// its headers counts only the frame it holds, so the open loads it within the default image
// budget, as the form resource manager does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "editor/model/resources.h"
#include "editor/model/skin_document.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "forms/tests/support/hostile_skin.h"
#include "graphics/image_buffer.h"
#include "graphics/kot_library.h"

namespace {

TEST(FrameClaimTest, APictureWhoseSequenceNamesAMissingFrameOpens) {
    kotInitializeLibrary();
    const std::string folder = TemporaryFolder("frame-claim");
    const std::string path = folder + "/missing-frame.zok";
    const int64_t one = ImageBufferCost(640, 480, 32);
    ASSERT_GT(1001 * one, FORM_DEFAULT_SKIN_IMAGE_BUDGET);
    ASSERT_TRUE(WriteBytes(path, sample_skin::OnePictureSkin(sample_skin::MissingFrameImageFile(640, 480, 1000))));
    ScriptedPrompts prompts;
    CZokskinDoc document;
    document.SetPrompts(&prompts);
    ASSERT_TRUE(document.OnOpenDocument(path));
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{});
    ESkinManager& manager = document.GetSkinManager();
    EImageResource* image = AsImageResource(manager.FindResource(u"ID_PIC"));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->GetFrameCount(), 1u);
    EXPECT_EQ(image->GetImage()->width, 640);
    EXPECT_EQ(manager.GetImageBytesLoaded(), one);
    std::filesystem::remove_all(folder);
}

}  // namespace
