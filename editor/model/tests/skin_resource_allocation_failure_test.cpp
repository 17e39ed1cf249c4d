// Memory that cannot be had, at one request or from one on, while a skin's resources are merged
// into a skin manager that already holds some, while a skin is opened or merged into an open
// document, and while a document is saved; each sweep runs once with global operator new failing
// and once with the library heap failing (its request giving null as when the retry box is
// answered No). The read fails and leaves the table, the image budget and its reservation as they
// were, with nothing left behind; the open and the merge leave the document as it was, also with
// nothing left behind, or hold all of the file; the save throws nothing, ends its progress, keeps
// the old file and the document modified, or writes what a save that never failed writes. A test
// program of its own, as it replaces the global allocation functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "codec/kirvo_archive.h"
#include "codec/tests/support/allocation_sweep.h"
#include "editor/model/description_match.h"
#include "editor/model/resources.h"
#include "editor/model/skin_document.h"
#include "editor/model/skin_manager.h"
#include "editor/model/tests/support/document_pictures.h"
#include "editor/model/tests/support/memory_tree_sink.h"
#include "editor/model/tests/support/read_source.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/model/text_convert.h"
#include "editor/model/tree_layout.h"
#include "forms/tests/support/sample_skin.h"
#include "graphics/kot_library.h"
#include "stdlib/description.h"
#include "stdlib/memory_file.h"
#include "stdlib/stream_buffer.h"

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
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        SweepEveryKindAndMode([&](const MemoryKind& kind, bool, int64_t n) {
            ESkinManager manager;
            // The messages go nowhere: kept, they would be memory the read leaves behind.
            manager.SetErrorSink([](const char*) {});
            manager.SetDecodeThreads(threads);
            manager.LoadResources(skin.Element(), &skin.archive);
            const Table before = TableOf(manager);
            const int64_t loaded = manager.GetImageBytesLoaded();
            EXPECT_EQ(before.size(), 3u);
            EXPECT_GT(loaded, 0);
            EXPECT_EQ(manager.GetImageBytesReserved(), 0);
            // The archive is opened anew for each merge: a read that fails may leave it anywhere.
            const int64_t live = kind.live();
            bool threw = false;
            {
                ReadSource merged(mergedArchive, kMergedResources);
                threw = ThrowsWithFailingRequests(
                    kind, n, [&]() { manager.LoadResources(merged.Element(), &merged.archive); });
            }
            const int64_t liveAfter = kind.live();
            if (!Failed(kind)) {
                // Every allocation of the merge was had: it is whole.
                EXPECT_FALSE(threw);
                EXPECT_EQ(manager.GetResourceTable().GetLength(), 8u);
                EXPECT_GT(manager.GetImageBytesLoaded(), loaded);
                EXPECT_EQ(manager.GetImageBytesReserved(), 0);
                return false;
            }
            if (!threw) return false;
            EXPECT_EQ(TableOf(manager), before);
            EXPECT_EQ(manager.GetImageBytesLoaded(), loaded);
            EXPECT_EQ(manager.GetImageBytesReserved(), 0);
            EXPECT_EQ(liveAfter, live);
            return true;
        });
    }
}

// What a merge may change of a document: the resources (ids, objects, entry names), the styles
// (ids, objects), the pages and windows and the other elements (the elements themselves), and the
// image budget's charge.
struct DocumentState {
    Table resources;
    std::vector<std::pair<std::string, const EDescription*>> styles;
    std::vector<const EDescription*> pages;
    std::vector<const EDescription*> others;
    int64_t loaded = 0;
    bool operator==(const DocumentState&) const = default;
};
DocumentState StateOf(CZokskinDoc& document) {
    ESkinManager& manager = document.GetSkinManager();
    DocumentState state;
    state.resources = TableOf(manager);
    EFormResourceManager::ElementTable& styles = manager.GetStyleTable();
    for (uint32_t i = 0; i < styles.GetLength(); ++i) {
        const auto* entry = styles.GetAt(int(i));
        state.styles.emplace_back(Utf8FromWide(entry->tag.GetText(), entry->tag.GetLength()), entry->object);
    }
    for (int i = 0; i < manager.GetPageList().GetContentCount(); ++i)
        state.pages.push_back(manager.GetPageList().GetContentAt(i));
    for (int i = 0; i < manager.GetOtherElements().GetContentCount(); ++i) {
        state.others.push_back(manager.GetOtherElements().GetContentAt(i));
    }
    state.loaded = manager.GetImageBytesLoaded();
    return state;
}

// Whether every style, page and item node of the tree names an element the document holds.
bool TreeShowsOnlyWhatIsHeld(const MemoryTreeSink::MemoryNode& node, CZokskinDoc& document) {
    ESkinManager& manager = document.GetSkinManager();
    for (const auto& child : node.children) {
        const SkinTreeItemData& data = child->data;
        bool held = true;
        if (data.kind == SKIN_OBJECT_STYLE) {
            held = manager.FindStyle(data.id.GetText()) == data.node;
        } else if (data.kind == SKIN_OBJECT_PAGE) {
            held = false;
            for (int i = 0; i < manager.GetPageList().GetContentCount() && !held; ++i) {
                held = manager.GetPageList().GetContentAt(i) == data.node;
            }
        } else if (data.kind == SKIN_OBJECT_ITEM) {
            held = child->parent->data.node && data.node->GetParent() == child->parent->data.node;
        }
        if (!held || !TreeShowsOnlyWhatIsHeld(*child, document)) return false;
    }
    return true;
}

// A document with its prompts and the tree that shows it.
struct ShownDocument {
    ShownDocument() {
        document.SetPrompts(&prompts);
        document.Hooks().rebuildTree = [this]() { RebuildTree(document, tree, nullptr); };
    }
    ScriptedPrompts prompts;
    MemoryTreeSink tree;
    CZokskinDoc document;
};

// What the prompts keep of the texts they were shown is the test's, not the read's.
void ForgetPrompts(ShownDocument& shown) { shown.prompts.Forget(); }

// A read that failed has let go of the sound it read, whose thread ends with it; the tree that
// memory left (empty where even the rebuild after the failure failed) shows nothing that went,
// and built again it shows the document, which is as before and unmodified.
void ExpectReadTakenBack(ShownDocument& shown, const DocumentState& before, size_t threads) {
    ForgetPrompts(shown);
    EXPECT_TRUE(AwaitThreadsEnded(threads));
    EXPECT_TRUE(TreeShowsOnlyWhatIsHeld(shown.tree.top, shown.document));
    RebuildTree(shown.document, shown.tree, nullptr);
    EXPECT_EQ(StateOf(shown.document), before);
    EXPECT_FALSE(shown.document.IsModified());
}

// The files of the open and merge sweeps. sample: the sample skin with its sound kept as it was
// read (its entry is a picture), as a sound that plays reads ahead on a thread of its own, which
// would go on while a merge into it is counted. other: the sample under new ids (its resources,
// styles, pages and windows are all added by a merge) with an element of its own; its sound plays,
// and its thread ends with it.
void WriteSweptSkins(const std::string& sample, const std::string& other) {
    std::vector<SampleEntry> own = ReadArchive(SampleSkin());
    const Bytes picture =
        std::find_if(own.begin(), own.end(), [](const SampleEntry& e) { return e.name == "bg.veq"; })->data;
    for (SampleEntry& entry : own) {
        if (entry.name == "se.wuz") entry.data = picture;
    }
    ASSERT_TRUE(WriteBytes(sample, SampleArchive(own)));
    std::string description = SampleSkinDescription();
    for (size_t at = description.find("ID_"); at != std::string::npos; at = description.find("ID_", at + 1)) {
        description.insert(at + 3, "NEW_");
    }
    description.replace(description.find("手書きのメモ"), std::string("手書きのメモ").size(), "別のメモ");
    std::vector<SampleEntry> entries = ReadArchive(SampleSkin());
    entries[0].data = ShiftJis(description);
    ASSERT_TRUE(WriteBytes(other, SampleArchive(entries)));
}

// The description the document would save, once the document has read with memory enough.
std::unique_ptr<EDescription> DescriptionRead(const std::string& open, const std::string& merge) {
    ShownDocument read;
    EXPECT_TRUE(read.document.OnOpenDocument(open));
    if (!merge.empty()) {
        EXPECT_TRUE(read.document.MergeSkin(merge));
    }
    return read.document.BuildDescription();
}

// The sample skin open and the other merged into it, the tree built after it: every n, once and
// from n on. A merge that fails, in its read or in the tree, leaves no block behind, and the tree
// never a node of what went; one that succeeds holds all that a merge with memory enough holds.
TEST(SkinResourceAllocationFailureTest, AMergeThatRunsOutOfMemoryLeavesTheDocumentAsItWas) {
    kotInitializeLibrary();
    const std::string folder = TemporaryFolder("allocation-failure-merge");
    const std::string sample = folder + "/sample.zok", other = folder + "/other.zok";
    WriteSweptSkins(sample, other);
    // The threads that run when no document is open.
    const size_t threads = RunningThreads();
    // What lives as long as the process (the lists the platform keeps of its threads, the texts of
    // the messages) is made before the sweep, by the merge whose result each whole merge is held to.
    const std::unique_ptr<EDescription> whole = DescriptionRead(sample, other);
    SweepEveryKindAndMode([&](const MemoryKind& kind, bool failOn, int64_t n) {
        // The sound threads of the merges before have gone with all they held.
        EXPECT_TRUE(AwaitThreadsEnded(threads));
        ShownDocument shown;
        CZokskinDoc& document = shown.document;
        EXPECT_TRUE(document.OnOpenDocument(sample));
        const DocumentState before = StateOf(document);
        ForgetPrompts(shown);
        const int64_t live = kind.live();
        bool merged = false;
        EXPECT_FALSE(ThrowsWithFailingRequests(kind, n, [&]() { merged = document.MergeSkin(other); }));
        if (merged || !Failed(kind)) {
            // Every request was had, or none that the merge needed: it is whole, and so
            // is the tree built after it.
            EXPECT_TRUE(merged);
            EXPECT_TRUE(TreeShowsOnlyWhatIsHeld(shown.tree.top, document));
            EXPECT_TRUE(SameDescription(*document.BuildDescription(), *whole));
            EXPECT_EQ(document.GetSkinManager().GetResourceTable().GetLength(), 6u);
            EXPECT_EQ(document.GetSkinManager().GetStyleTable().GetLength(), 4u);
            EXPECT_EQ(document.GetSkinManager().GetPageList().GetContentCount(), 4);
            EXPECT_EQ(document.GetSkinManager().GetOtherElements().GetContentCount(), 2);
            EXPECT_TRUE(document.IsModified());
            return false;
        }
        if (!failOn) {
            // Told once. The archive reader takes a directory it has no memory for as
            // one it cannot read, and says so.
            EXPECT_EQ(shown.prompts.Texts().size(), 1u);
            if (&kind == &kOperatorNew) {
                EXPECT_EQ(shown.prompts.Texts(), std::vector<std::string>{other + " を開けませんでした。"});
            }
        }
        ExpectReadTakenBack(shown, before, threads);
        EXPECT_EQ(kind.live(), live);
        EXPECT_EQ(document.GetSkinManager().GetImageBytesReserved(), 0);
        return true;
    });
    std::filesystem::remove_all(folder);
}

// An open of the other skin, whose sound plays, with the tree built after it: every n, once and
// from n on. An open that fails leaves the document empty, untitled and unmodified, with no block
// and no thread behind; one that succeeds holds every element of the file.
TEST(SkinResourceAllocationFailureTest, AnOpenThatRunsOutOfMemoryLeavesTheDocumentEmptyOrHoldsTheWholeSkin) {
    kotInitializeLibrary();
    const std::string folder = TemporaryFolder("allocation-failure-open");
    const std::string sample = folder + "/sample.zok", other = folder + "/other.zok";
    WriteSweptSkins(sample, other);
    const size_t threads = RunningThreads();
    const std::unique_ptr<EDescription> whole = DescriptionRead(other, std::string());
    SweepEveryKindAndMode([&](const MemoryKind& kind, bool failOn, int64_t n) {
        EXPECT_TRUE(AwaitThreadsEnded(threads));
        ShownDocument shown;
        CZokskinDoc& document = shown.document;
        const DocumentState before = StateOf(document);
        RebuildTree(document, shown.tree, nullptr);
        const int64_t live = kind.live();
        bool opened = false;
        // What the open does before its read (the document emptied, the path kept) may
        // throw to the command that runs it, which tells it.
        const bool threw =
            ThrowsWithFailingRequests(kind, n, [&]() { opened = document.OnOpenDocument(other); });
        const bool failed = !opened && Failed(kind);
        if (!failed) {
            EXPECT_TRUE(opened);
            EXPECT_TRUE(SameDescription(*document.BuildDescription(), *whole));
            EXPECT_EQ(document.GetTitle(), "other.zok");
            return false;
        }
        if (!failOn && !threw) {
            EXPECT_EQ(shown.prompts.Texts().size(), 1u);
        }
        ExpectReadTakenBack(shown, before, threads);
        EXPECT_EQ(document.GetTitle(), "無題");
        // Emptied, the document holds no more than before the open: what the open took
        // and gave back left no block (its tables may keep their room until then).
        document.DeleteContents();
        EXPECT_EQ(kind.live(), live);
        return true;
    });
    std::filesystem::remove_all(folder);
}

// The form tests' sample skin, with pictures of every kind, opened with four decode threads:
// every n of a spread over the open's requests, once and from n on. An open that succeeds holds
// every picture as an open with memory enough decodes it; one that fails is told and leaves the
// document empty, with no block behind.
TEST(SkinResourceAllocationFailureTest, AnOpenOnFourDecodeThreadsHoldsEveryPictureWholeOrFails) {
    kotInitializeLibrary();
    const std::string folder = TemporaryFolder("allocation-failure-decode");
    const std::string path = folder + "/forms.zok";
    ASSERT_TRUE(sample_skin::WriteZok(sample_skin::SampleSkin(), path));
    const size_t threads = RunningThreads();
    DocumentPictures whole;
    {
        ShownDocument read;
        read.document.GetSkinManager().SetDecodeThreads(4);
        ASSERT_TRUE(read.document.OnOpenDocument(path));
        whole = PicturesOf(read.document);
    }
    ASSERT_GT(whole.size(), 8u);
    SweepEveryKindAndMode(
        [&](const MemoryKind& kind, bool failOn, int64_t n) {
            EXPECT_TRUE(AwaitThreadsEnded(threads));
            ShownDocument shown;
            CZokskinDoc& document = shown.document;
            document.GetSkinManager().SetDecodeThreads(4);
            const DocumentState before = StateOf(document);
            RebuildTree(document, shown.tree, nullptr);
            const int64_t live = kind.live();
            bool opened = false;
            const bool threw = ThrowsWithFailingRequests(kind, n, [&]() { opened = document.OnOpenDocument(path); });
            if (opened || !Failed(kind)) {
                EXPECT_TRUE(opened);
                EXPECT_TRUE(PicturesOf(document) == whole);
                return false;
            }
            if (!failOn && !threw) {
                EXPECT_EQ(shown.prompts.Texts().size(), 1u);
            }
            ExpectReadTakenBack(shown, before, threads);
            document.DeleteContents();
            EXPECT_EQ(kind.live(), live);
            return true;
        },
        150);
    std::filesystem::remove_all(folder);
}

// A save of the sample skin over its own file, with a changed picture to be encoded again: every
// n, once and from n on. A save that has all it needs writes what a save that never failed writes:
// a failed one left nothing behind in the picture.
TEST(SkinResourceAllocationFailureTest, ASaveThatRunsOutOfMemoryKeepsTheOldFileAndTheDocumentModified) {
    kotInitializeLibrary();
    const std::string folder = TemporaryFolder("allocation-failure-save");
    const std::string path = folder + "/sample.zok", whole = folder + "/whole.zok";
    const Bytes old = SampleSkin();
    ASSERT_TRUE(WriteBytes(path, old));
    ScriptedPrompts prompts;
    CZokskinDoc document;
    document.SetPrompts(&prompts);
    int position = 0;
    document.Hooks().progress = [&position](const std::string&, int at) { position = at; };
    ASSERT_TRUE(document.OnOpenDocument(path));
    auto change = [&document]() {
        AsImageResource(document.GetSkinManager().FindResource(u"ID_BG"))->SetModified(1);
        document.SetModifiedFlag(true);
    };
    // What a save writes when it has all it asks for.
    change();
    ASSERT_TRUE(document.OnSaveDocument(whole));
    const Bytes written = ReadBytes(whole);
    ASSERT_NE(written, old);
    auto names = [&folder]() {
        std::vector<std::string> found;
        for (const auto& file : std::filesystem::directory_iterator(folder)) found.push_back(file.path().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> files = names();
    ASSERT_EQ(files.size(), 2u);
    SweepEveryKindAndMode([&](const MemoryKind& kind, bool failOn, int64_t n) {
        EXPECT_TRUE(WriteBytes(path, old));
        change();
        prompts.shown.clear();
        position = 0;
        bool saved = false;
        EXPECT_FALSE(ThrowsWithFailingRequests(kind, n, [&]() { saved = document.OnSaveDocument(path); }));
        EXPECT_EQ(position, -1);
        // No temporary file is left beside the target.
        EXPECT_EQ(names(), files);
        if (saved || !Failed(kind)) {
            EXPECT_TRUE(saved);
            EXPECT_EQ(ReadBytes(path), written);
            EXPECT_FALSE(document.IsModified());
            return false;
        }
        EXPECT_TRUE(document.IsModified());
        EXPECT_EQ(ReadBytes(path), old);
        if (!failOn) {
            // Told once, as the other failures of a save are.
            EXPECT_EQ(prompts.shown.size(), 1u);
            // A writer that meets the heap's null fails as for any other cause.
            if (!prompts.shown.empty() && &kind == &kOperatorNew) {
                EXPECT_EQ(prompts.shown[0].text,
                          path + " への書き出しに失敗しました。メモリが不足しています。");
                EXPECT_EQ(prompts.shown[0].icon, PromptIcon::Stop);
            }
        }
        return true;
    });
    std::filesystem::remove_all(folder);
}

}  // namespace
