// Saving a skin whose image and sound elements all name one large entry: the elements share its
// bytes once opened, and the save writes each of them as an entry of its own, straight from
// those bytes into the file, so that what it holds does not grow with the entries it writes. A
// test program of its own, so that the peak it reads is its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "editor/model/local_file.h"
#include "editor/model/skin_document.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/model/tests/support/shared_entry_skin.h"
#include "forms/tests/support/hostile_skin.h"
#include "graphics/kot_library.h"

namespace {

TEST(SkinSaveSharedEntryTest, ElementsSharingOneEntrySaveEachEntryWithinAPeakThatDoesNotGrowWithThem) {
    kotInitializeLibrary();
    const std::string folder = TemporaryFolder("skin-save-shared-entry");
    const int references = 16;  // 16 images and 16 sounds
    const size_t length = size_t(64) << 20;
    const std::string path = folder + "/shared.zok";
    Bytes expected;
    {
        const Bytes skin = SharedEntrySkin(references, length);
        ASSERT_TRUE(WriteBytes(path, skin));
        for (SampleEntry& entry : ReadArchive(skin)) {
            if (entry.name == "big.bin") expected = std::move(entry.data);
        }
    }
    ASSERT_EQ(expected.size(), length);

    ScriptedPrompts prompts;
    CZokskinDoc document;
    document.SetPrompts(&prompts);
    document.GetSkinManager().SetImageBudget(int64_t(64) << 20);
    ASSERT_TRUE(document.OnOpenDocument(path));
    ASSERT_EQ(document.GetSkinManager().GetResourceTable().GetLength(), uint32_t(2 * references));
    // The save replaces the file it was read from, as a save of the open document does.
    document.SetModifiedFlag(true);
    ASSERT_TRUE(document.OnSaveDocument(path)) << (prompts.shown.empty() ? "" : prompts.shown.back().text);
    EXPECT_FALSE(document.IsModified());
    // 2 GB written within 600 MB: the open's peak and the independent read, with no entry's copy.
    EXPECT_TRUE(sample_skin::PeakResidentWithin(int64_t(500) << 20));
    EXPECT_GT(std::filesystem::file_size(path), uint64_t(2 * references) * length);

    // Every element's entry, read back from the file, is the source's entry.
    ELocalReadFile file;
    ASSERT_EQ(file.Open(path), 0);
    EXPECT_TRUE(EveryEntryAfterTheDescriptionHolds(&file, size_t(2 * references), expected));
    file.Close();
    std::filesystem::remove_all(folder);
}

}  // namespace
