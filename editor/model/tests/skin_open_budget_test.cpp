// Opening a skin that names one large picture many times: the editor's open holds the skin's
// image budget like the form resource manager's. A reference beyond it is refused from the
// picture's headers with the message of a picture that does not read, stands as a placeholder,
// and keeps the entry's bytes, so that a save writes them back unchanged. A test program of its
// own, so that the peak it reads is its own.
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
#include "stdlib/memory_file.h"

namespace {

TEST(SkinOpenBudgetTest, ReferencesBeyondTheBudgetAreRefusedAndKeepTheirBytes) {
    kotInitializeLibrary();
    const std::string folder = TemporaryFolder("skin-open-budget");
    const Bytes picture = sample_skin::ClaimingImageFile(8000, 8000);
    const int64_t budget = int64_t(600) << 20;
    const int admitted = int(budget / ImageBufferCost(8000, 8000, 32));
    ASSERT_EQ(admitted, 2);
    for (int references : {64, 256}) {
        SCOPED_TRACE(references);
        const std::string path = folder + "/big" + std::to_string(references) + ".zok";
        ASSERT_TRUE(WriteBytes(path, sample_skin::RepeatedImageSkin(references, 8000, 8000)));
        ScriptedPrompts prompts;
        CZokskinDoc document;
        document.SetPrompts(&prompts);
        ESkinManager& manager = document.GetSkinManager();
        manager.SetImageBudget(budget);
        ASSERT_TRUE(document.OnOpenDocument(path));
        // The open tells its messages in one box, each text once.
        EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"image タグ : big.veq を読み込めませんでした。"});
        EXPECT_EQ(manager.GetImageBytesLoaded(), admitted * ImageBufferCost(8000, 8000, 32));
        for (int i = 0; i < references; ++i) {
            EImageResource* image = AsImageResource(manager.FindResource(sample_skin::NumberedId("ID_BIG", i).c_str()));
            ASSERT_NE(image, nullptr) << i;
            EXPECT_EQ(image->GetImage()->width, i < admitted ? 8000 : 16) << i;
            EXPECT_FALSE(image->IsModified()) << i;
        }
        // Every reference is written back with the entry's own bytes.
        EMemoryFile saved;
        saved.Create(0);
        ASSERT_EQ(document.WriteSkin(&saved, path), "");
        const std::vector<SampleEntry> entries =
            ReadArchive(Bytes(saved.GetData(), saved.GetData() + saved.GetLength()));
        ASSERT_EQ(entries.size(), size_t(references) + 1);
        for (size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i].data, picture) << entries[i].name;
        EXPECT_TRUE(sample_skin::PeakResidentWithin(budget));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
