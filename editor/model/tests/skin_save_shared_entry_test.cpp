// Saving a skin whose image and sound elements all name one large entry: the elements share its
// bytes once opened, and the save writes each of them as an entry of its own, straight from
// those bytes into the file, so that what it holds does not grow with the entries it writes. A
// test program of its own, so that the peak it reads is its own.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/archive_entry.h"
#include "codec/kirvo_archive.h"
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
    KIRVOArchive archive;
    ASSERT_EQ(archive.Open(&file, nullptr), 0);
    std::vector<std::string> names;
    const ArchiveEntryList* list = archive.GetCurrentEntries();
    for (uint32_t i = 0; list && i < list->GetLength(); ++i) names.push_back(list->GetAt(int(i))->GetName());
    ASSERT_EQ(names.size(), size_t(2 * references + 1));
    EXPECT_EQ(names[0], "system.inf");
    Bytes piece(size_t(1) << 20);
    for (size_t n = 1; n < names.size(); ++n) {
        ASSERT_EQ(archive.DescendFile(names[n].c_str(), nullptr, 0), 0) << names[n];
        EXPECT_EQ(archive.GetCurrentEntry()->encodeType, ARCHIVE_ENCODE_RAW) << names[n];
        ASSERT_EQ(archive.GetLength(), length) << names[n];
        size_t differing = 0;
        for (size_t at = 0; at < length; at += piece.size()) {
            ASSERT_EQ(archive.Read(piece.data(), piece.size()), piece.size()) << names[n];
            differing += std::memcmp(piece.data(), expected.data() + at, piece.size()) != 0;
        }
        EXPECT_EQ(differing, 0u) << names[n];
        archive.AscendFile();
    }
    archive.Close();
    file.Close();
    std::filesystem::remove_all(folder);
}

}  // namespace
