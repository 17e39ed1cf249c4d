// Opening a skin whose image and sound elements all name one large entry that compresses to a
// few KB: the entry is decompressed once and its bytes held once, shared by every resource, and
// the save still writes every resource's entry with those bytes. A test program of its own, so
// that the peak it reads is its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "editor/model/resources.h"
#include "editor/model/skin_document.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/model/tests/support/shared_entry_skin.h"
#include "forms/tests/support/hostile_skin.h"
#include "graphics/kot_library.h"

namespace {

constexpr size_t kPage = 65536;

// A file written and read back in pages, where a page never written or written only with zero
// bytes takes no memory: it holds an archive of many large entries that are mostly zero.
class SparseFile : public VRAFileObject {
  public:
    SparseFile() { accessFlags = FILE_OPEN_CREATE | FILE_OPEN_READ | FILE_OPEN_WRITE; }

    VRAFileObject* Duplicate() override { return nullptr; }
    size_t Read(void* buffer, size_t count) override {
        if (position >= length) return 0;
        const size_t n = size_t(std::min<uint64_t>(count, length - position));
        auto* to = static_cast<uint8_t*>(buffer);
        for (size_t done = 0; done < n;) {
            const uint64_t at = position + done;
            const size_t offset = size_t(at % kPage);
            const size_t piece = std::min(n - done, kPage - offset);
            auto page = pages.find(at / kPage);
            if (page == pages.end()) {
                std::memset(to + done, 0, piece);
            } else {
                std::memcpy(to + done, page->second.data() + offset, piece);
            }
            done += piece;
        }
        position += n;
        return n;
    }
    size_t Write(const void* buffer, size_t count) override {
        const auto* from = static_cast<const uint8_t*>(buffer);
        for (size_t done = 0; done < count;) {
            const uint64_t at = position + done;
            const size_t offset = size_t(at % kPage);
            const size_t piece = std::min(count - done, kPage - offset);
            auto page = pages.find(at / kPage);
            static const std::vector<uint8_t> zeros(kPage);
            const bool zero = std::memcmp(from + done, zeros.data(), piece) == 0;
            if (page == pages.end() && !zero) page = pages.emplace(at / kPage, std::vector<uint8_t>(kPage)).first;
            if (page != pages.end()) std::memcpy(page->second.data() + offset, from + done, piece);
            done += piece;
        }
        position += count;
        length = std::max(length, position);
        return count;
    }
    uint64_t GetLength() override { return length; }
    int64_t Seek(int64_t offset, int origin) override {
        const int64_t target = SeekTarget(offset, origin, int64_t(position), length);
        if (target < 0) return -1;
        position = uint64_t(target);
        return target;
    }
    int64_t GetPosition() override { return int64_t(position); }
    ResultCode SetEndOfFile() override {
        length = position;
        return 0;
    }

    size_t StoredPages() const { return pages.size(); }
    // From the start, as a file to read (an archive over a created file writes).
    void Reopen() {
        accessFlags = FILE_OPEN_READ;
        position = 0;
    }

  private:
    std::map<uint64_t, std::vector<uint8_t>> pages;
    uint64_t position = 0;
    uint64_t length = 0;
};

TEST(SkinOpenSharedEntryTest, ElementsNamingOneEntryShareItsBytesAndTheSaveWritesThemAll) {
    kotInitializeLibrary();
    const std::string folder = TemporaryFolder("skin-open-shared-entry");
    const int references = 64;
    const Bytes skin = SharedEntrySkin(references, size_t(64) << 20);
    ASSERT_LT(skin.size(), size_t(64) << 10);
    const std::string path = folder + "/shared.zok";
    ASSERT_TRUE(WriteBytes(path, skin));
    // What the archive holds, read on its own.
    Bytes expected;
    for (SampleEntry& entry : ReadArchive(skin)) {
        if (entry.name == "big.bin") expected = std::move(entry.data);
    }
    ASSERT_EQ(expected.size(), size_t(64) << 20);

    const int64_t budget = int64_t(64) << 20;
    ScriptedPrompts prompts;
    CZokskinDoc document;
    document.SetPrompts(&prompts);
    ESkinManager& manager = document.GetSkinManager();
    manager.SetImageBudget(budget);
    ASSERT_TRUE(document.OnOpenDocument(path));
    // Neither a picture nor a sound: each element tells so, once in the box.
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"image タグ : big.bin を読み込めませんでした。\n"
                                                        "sound タグ : big.bin を読み込めませんでした。"});
    ASSERT_EQ(manager.GetResourceTable().GetLength(), uint32_t(2 * references));
    const uint8_t* shared = nullptr;
    for (uint32_t i = 0; i < manager.GetResourceTable().GetLength(); ++i) {
        EResourceData* data = AsResourceData(manager.GetResourceTable().GetAt(int(i))->object);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->GetLength(), expected.size());
        if (!shared) shared = data->GetData();
        EXPECT_EQ(data->GetData(), shared) << i;
        EXPECT_FALSE(data->IsModified()) << i;
    }
    // The 200 MB beside the 100 MB PeakResidentWithin allows: the archive's decoded copy of the
    // entry, the one copy the resources share and the independent read.
    EXPECT_TRUE(sample_skin::PeakResidentWithin(budget + (int64_t(200) << 20)));

    // Every resource is written with the entry's bytes, under a name of its own.
    SparseFile saved;
    ASSERT_EQ(document.WriteSkin(&saved, path), "");
    EXPECT_LT(saved.StoredPages(), size_t(4 * 2 * references + 16));
    saved.Reopen();
    EXPECT_TRUE(EveryEntryAfterTheDescriptionHolds(&saved, size_t(2 * references), expected));
    std::filesystem::remove_all(folder);
}

}  // namespace
