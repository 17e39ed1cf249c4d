// Memory that cannot be had at any one allocation while a skin's resources are merged into a
// skin manager that already holds some: the read fails and leaves the table, the image budget
// and its reservation as they were, with nothing left behind. A test program of its own, as it
// replaces the global allocation functions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "codec/kirvo_archive.h"
#include "editor/model/resources.h"
#include "editor/model/skin_manager.h"
#include "editor/model/tests/support/read_source.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/text_convert.h"
#include "graphics/kot_library.h"
#include "stdlib/description.h"
#include "stdlib/memory_file.h"
#include "stdlib/stream_buffer.h"

namespace {

// While armed, the allocation numbered failAt (from 1, on any thread) fails, and with failOn
// every one after it too (memory that stays short); live counts the blocks given out and not
// yet freed.
std::atomic<bool> g_armed{false};
std::atomic<int64_t> g_counted{0};
std::atomic<int64_t> g_failAt{0};
std::atomic<bool> g_failOn{false};
std::atomic<bool> g_failed{false};
std::atomic<int64_t> g_live{0};

void* Allocate(size_t size, size_t alignment) {
    const int64_t number = g_armed.load() ? g_counted.fetch_add(1) + 1 : 0;
    if (number > 0 && (number == g_failAt.load() || (g_failOn.load() && number > g_failAt.load()))) {
        g_failed.store(true);
        return nullptr;
    }
    if (size == 0) size = 1;
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    if (p) g_live.fetch_add(1);
    return p;
}

void* AllocateOrThrow(size_t size, size_t alignment) {
    void* p = Allocate(size, alignment);
    if (!p) throw std::bad_alloc();
    return p;
}

void Free(void* p) {
    if (!p) return;
    g_live.fetch_sub(1);
    std::free(p);
}

}  // namespace

void* operator new(size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(size_t size, std::align_val_t a) { return AllocateOrThrow(size, size_t(a)); }
void* operator new[](size_t size, std::align_val_t a) { return AllocateOrThrow(size, size_t(a)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, size_t(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, size_t(a));
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Free(p); }

namespace {

// The table as ids, objects and entry names.
using Table = std::vector<std::tuple<std::string, VRAObject*, std::string>>;
Table TableOf(ESkinManager& manager) {
    Table table;
    EFormResourceManager::ResourceTable& resources = manager.GetResourceTable();
    for (uint32_t i = 0; i < resources.GetLength(); ++i) {
        const auto* entry = resources.GetAt(int(i));
        EResourceData* data = AsResourceData(entry->object);
        table.emplace_back(Utf8FromWide(entry->tag.GetText(), entry->tag.GetLength()), entry->object,
                           data ? Utf8FromCp932(data->src) : "");
    }
    return table;
}

// The skin's resources, then a merge of new ids naming its entries: a picture, one entry named by
// two pictures, a sound, an id the manager holds, a missing entry. The sounds are kept as they
// were read (their entry is a picture): a sound that plays reads ahead on a thread of its own,
// which goes on after the read. The merged entries' names are too long to be held inside a
// string of their own, so that a name index that made them again to let a resource go would
// need memory.
const char kSkinResources[] =
    "<resource><image id=\"ID_BG\" src=\"bg.veq\"/><image id=\"ID_ICON\" src=\"icon.veq\"/>"
    "<sound id=\"ID_SE\" src=\"bg.veq\"/></resource>";
const char kMergedResources[] =
    "<resource><image id=\"ID_NEW_BG\" src=\"the_merged_background.veq\"/>"
    "<image id=\"ID_NEW_ICON\" src=\"the_merged_icon_picture.veq\"/>"
    "<image id=\"ID_NEW_ICON2\" src=\"THE_MERGED_ICON_PICTURE.VEQ\"/>"
    "<sound id=\"ID_NEW_SE\" src=\"the_merged_icon_picture.veq\"/>"
    "<image id=\"ID_BG\" src=\"icon.veq\"/><image id=\"ID_NEW_GONE\" src=\"gone.veq\"/></resource>";

// The sample skin with its pictures also under the merged names.
Bytes MergedArchive() {
    std::vector<SampleEntry> entries = ReadArchive(SampleSkin());
    for (size_t i = 0, count = entries.size(); i < count; ++i) {
        if (entries[i].name == "bg.veq") entries.push_back({"the_merged_background.veq", 0, entries[i].data});
        if (entries[i].name == "icon.veq") entries.push_back({"the_merged_icon_picture.veq", 0, entries[i].data});
    }
    return SampleArchive(entries);
}

TEST(SkinResourceAllocationFailureTest, AFailedMergeGivesBackItsChargesAndLeavesTheTable) {
    kotInitializeLibrary();
    ReadSource skin(SampleSkin(), kSkinResources);
    const Bytes mergedArchive = MergedArchive();
    {
        // What lives as long as the process (the texts of the messages) is made before the sweep.
        ESkinManager warm;
        warm.SetErrorSink([](const char*) {});
        ReadSource merged(mergedArchive, kMergedResources);
        warm.LoadResources(skin.Element(), &skin.archive);
        warm.LoadResources(merged.Element(), &merged.archive);
    }
    // One allocation failing, then memory that stays short from one on: the undo itself can have
    // nothing, and must still leave all as it was.
    for (auto [threads, failOn] : {std::pair{1u, false}, {4u, false}, {1u, true}, {4u, true}}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads" << (failOn ? ", memory short from n on" : ""));
        g_failOn.store(failOn);
        int failures = 0;
        for (int64_t n = 1;; ++n) {
            ESkinManager manager;
            // The messages go nowhere: kept, they would be memory the read leaves behind.
            manager.SetErrorSink([](const char*) {});
            manager.SetDecodeThreads(threads);
            manager.LoadResources(skin.Element(), &skin.archive);
            const Table before = TableOf(manager);
            const int64_t loaded = manager.GetImageBytesLoaded();
            ASSERT_EQ(before.size(), 3u);
            ASSERT_GT(loaded, 0);
            ASSERT_EQ(manager.GetImageBytesReserved(), 0);
            // The archive is opened anew for each merge: a read that fails may leave it anywhere.
            const int64_t live = g_live.load();
            bool threw = false;
            {
                ReadSource merged(mergedArchive, kMergedResources);
                g_counted.store(0);
                g_failAt.store(n);
                g_failed.store(false);
                g_armed.store(true);
                try {
                    manager.LoadResources(merged.Element(), &merged.archive);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                g_armed.store(false);
            }
            const int64_t liveAfter = g_live.load();
            if (!g_failed.load()) {
                // Every allocation of the merge was had: it is whole.
                ASSERT_FALSE(threw);
                EXPECT_EQ(manager.GetResourceTable().GetLength(), 8u);
                EXPECT_GT(manager.GetImageBytesLoaded(), loaded);
                EXPECT_EQ(manager.GetImageBytesReserved(), 0);
                break;
            }
            if (!threw) continue;
            SCOPED_TRACE(n);
            ++failures;
            EXPECT_EQ(TableOf(manager), before);
            EXPECT_EQ(manager.GetImageBytesLoaded(), loaded);
            EXPECT_EQ(manager.GetImageBytesReserved(), 0);
            EXPECT_EQ(liveAfter, live);
            if (::testing::Test::HasFailure()) return;
        }
        EXPECT_GT(failures, 0);
    }
    g_failOn.store(false);
}

}  // namespace
