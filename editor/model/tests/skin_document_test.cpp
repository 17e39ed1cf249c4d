// The skin document: open, save and reopen of the sample skin; the failures of open with their
// texts; merges; and saves that fail at every write leaving the old file whole.
#include "editor/model/skin_document.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>

#include "codec/archive_entry.h"
#include "editor/model/resources.h"
#include "editor/model/tests/support/memory_tree_sink.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/model/text_convert.h"
#include "editor/model/tree_layout.h"
#include "graphics/image_buffer.h"
#include "graphics/kot_library.h"
#include "stdlib/description.h"
#include "stdlib/heap.h"
#include "stdlib/memory_file.h"

namespace {

class SkinDocumentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kotInitializeLibrary();
        folder = TemporaryFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        sample = folder + "/sample.zok";
        ASSERT_TRUE(WriteBytes(sample, SampleSkin()));
        document.SetPrompts(&prompts);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::vector<std::string> ResourceIds() {
        std::vector<std::string> ids;
        auto& table = document.GetSkinManager().GetResourceTable();
        for (uint32_t i = 0; i < table.GetLength(); ++i) ids.push_back(Utf8FromWide(table.GetAt(i)->tag));
        return ids;
    }
    std::vector<std::string> PageIds() {
        std::vector<std::string> ids;
        EDescription& pages = document.GetSkinManager().GetPageList();
        for (int i = 0; i < pages.GetContentCount(); ++i) {
            ids.push_back(Utf8FromWide(pages.GetContentAt(i)->GetAttrString(u"id")));
        }
        return ids;
    }
    // Adds a sound of `length` patterned bytes under the id, named id + ".wuz".
    void AddSound(CZokskinDoc& to, const std::u16string& id, size_t length) {
        auto* sound = new ESoundResource();
        ASSERT_EQ(sound->Create(length), 0);
        Bytes bytes(length);
        for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i * 29 + i / 251 + id.size());
        ASSERT_EQ(sound->Write(bytes.data(), length), length);
        to.GetSkinManager().AddResource(id.c_str(), sound->AsObject());
    }
    // The description of a saved skin as UTF-8 text.
    static std::string SavedDescription(const Bytes& skin) {
        for (const SampleEntry& e : ReadArchive(skin)) {
            if (e.name == "system.inf") return Utf8FromCp932(std::string(e.data.begin(), e.data.end()).c_str());
        }
        return std::string();
    }

    std::string folder;
    std::string sample;
    ScriptedPrompts prompts;
    CZokskinDoc document;
};

// A file object whose writes fail once `budget` bytes have gone through.
class FailingFile : public EMemoryFile {
  public:
    explicit FailingFile(size_t budget) : left(budget) { Create(0); }
    size_t Write(const void* buffer, size_t count) override {
        size_t n = std::min(count, left);
        left -= n;
        return n == 0 ? 0 : EMemoryFile::Write(buffer, n);
    }
    size_t left;
};

TEST_F(SkinDocumentTest, OpensTheSampleSkin) {
    ASSERT_TRUE(document.OnOpenDocument(sample));
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_EQ(ResourceIds(), (std::vector<std::string>{"ID_BG", "ID_ICON", "ID_SE"}));
    EXPECT_EQ(PageIds(), (std::vector<std::string>{"ID_MAIN", "ID_SUB"}));
    EXPECT_EQ(document.GetSkinManager().GetStyleTable().GetLength(), 2u);
    EXPECT_NE(AsImageResource(document.GetSkinManager().FindResource(u"ID_BG")), nullptr);
    EXPECT_NE(AsSoundResource(document.GetSkinManager().FindResource(u"ID_SE")), nullptr);
    EXPECT_EQ(AsImageResource(document.GetSkinManager().FindResource(u"ID_BG"))->GetFrameCount(), 2u);
    EXPECT_NE(document.GetSkinManager().FindPage(u"ID_SUB"), nullptr);
    EXPECT_EQ(document.GetPathName(), sample);
    EXPECT_FALSE(document.IsModified());
}

TEST_F(SkinDocumentTest, SaveAndReopenKeepsImagesByteForByteAndEntriesInOrder) {
    ASSERT_TRUE(document.OnOpenDocument(sample));
    std::string copy = folder + "/copy.zok";
    document.SetModifiedFlag(true);
    ASSERT_TRUE(document.OnSaveDocument(copy));
    EXPECT_FALSE(document.IsModified());
    EXPECT_EQ(document.GetPathName(), copy);

    std::vector<SampleEntry> before = ReadArchive(SampleSkin());
    std::vector<SampleEntry> after = ReadArchive(ReadBytes(copy));
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0].name, "system.inf");
    EXPECT_EQ(after[0].encodeType, ARCHIVE_ENCODE_COMPRESSED);
    // Resources follow in id order, stored raw, byte for byte as they were read.
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].encodeType, ARCHIVE_ENCODE_RAW);
        EXPECT_EQ(after[i].data, before[i].data) << after[i].name;
    }

    std::string text = SavedDescription(ReadBytes(copy));
    size_t resource = text.find("<resource>");
    size_t styles = text.find("<declare_style>");
    size_t page = text.find("<page ");
    size_t notes = text.find("<notes");
    ASSERT_NE(resource, std::string::npos);
    EXPECT_LT(resource, styles);
    EXPECT_LT(styles, page);
    EXPECT_LT(page, notes);
    // Attributes of a resource other than id and src stay, and so does the element the editor
    // does not know.
    EXPECT_NE(text.find("way=\"static\""), std::string::npos);
    EXPECT_NE(text.find("手書きのメモ"), std::string::npos);

    CZokskinDoc again;
    again.SetPrompts(&prompts);
    ASSERT_TRUE(again.OnOpenDocument(copy));
    EXPECT_EQ(again.GetSkinManager().GetResourceTable().GetLength(), 3u);
    EXPECT_EQ(again.GetSkinManager().GetPageList().GetContentCount(), 2);
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(SkinDocumentTest, EmptyDocumentSavesOnlyTheDescription) {
    document.OnNewDocument();
    std::string path = folder + "/empty.zok";
    ASSERT_TRUE(document.OnSaveDocument(path));
    std::vector<SampleEntry> entries = ReadArchive(ReadBytes(path));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "system.inf");
    std::string text = SavedDescription(ReadBytes(path));
    EXPECT_NE(text.find("<skin>"), std::string::npos);
    EXPECT_NE(text.find("<resource"), std::string::npos);
    EXPECT_NE(text.find("<declare_style"), std::string::npos);
}

TEST_F(SkinDocumentTest, OpenFailuresShowOneMessageAndLeaveAnUntitledEmptyDocument) {
    std::string missing = folder + "/missing.zok";
    std::string notArchive = folder + "/text.zok";
    std::string noDescription = folder + "/nodesc.zok";
    std::string noSkin = folder + "/noskin.zok";
    std::string broken = folder + "/broken.zok";
    WriteBytes(notArchive, ShiftJis("これはスキンではありません"));
    WriteBytes(noDescription, SampleArchive({{"bg.veq", ARCHIVE_ENCODE_RAW, SampleImageFile(4, 4, 1, 1)}}));
    WriteBytes(noSkin,
               SampleArchive({{"system.inf", ARCHIVE_ENCODE_COMPRESSED,
                               ShiftJis("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<page id=\"A\"/>\r\n")}}));
    WriteBytes(
        broken,
        SampleArchive({{"system.inf", ARCHIVE_ENCODE_COMPRESSED,
                        ShiftJis("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<skin><page id=\"A\"</skin>")}}));
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {missing, missing + " を開けませんでした。"},
        {notArchive, notArchive + " は有効な ZOK ファイルではありません。"},
        {noDescription, noDescription + " 内に system.inf ファイルが見つかりません。"},
        {noSkin, "system.inf に <skin> タグが見つかりません。"},
        {broken, broken + " 内の system.inf を読み込めませんでした。"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(document.OnOpenDocument(sample));
        prompts.shown.clear();
        EXPECT_FALSE(document.OnOpenDocument(c.path)) << c.path;
        ASSERT_EQ(prompts.shown.size(), 1u) << c.path;
        EXPECT_EQ(prompts.shown[0].text, c.message);
        EXPECT_EQ(prompts.shown[0].icon, PromptIcon::Stop);
        // Untitled and empty: the next save cannot write over the file that failed, nor over
        // the skin that was open before.
        EXPECT_TRUE(document.GetPathName().empty()) << c.path;
        EXPECT_EQ(document.GetSkinManager().GetResourceTable().GetLength(), 0u);
        EXPECT_EQ(document.GetSkinManager().GetPageList().GetContentCount(), 0);
    }
}

// Memory that cannot be had while the resources are added in turn (here: while the progress of
// the second one is told) fails the read as a file that cannot be opened: an open leaves the
// empty, untitled document, a merge the document as it was.
TEST_F(SkinDocumentTest, AnExceptionWhileTheResourcesAreAddedFailsTheReadAndKeepsTheDocument) {
    int told = 0;
    document.Hooks().readProgress = [&told](const std::string&, int position) {
        if (position >= 0 && ++told == 2) throw std::bad_alloc();
    };
    EXPECT_FALSE(document.OnOpenDocument(sample));
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{sample + " を開けませんでした。"});
    EXPECT_TRUE(ResourceIds().empty());
    EXPECT_TRUE(PageIds().empty());
    EXPECT_EQ(document.GetTitle(), "無題");
    EXPECT_EQ(document.GetSkinManager().GetImageBytesLoaded(), 0);

    document.Hooks().readProgress = nullptr;
    ASSERT_TRUE(document.OnOpenDocument(sample));
    const std::vector<std::string> ids = ResourceIds(), pages = PageIds();
    const int64_t loaded = document.GetSkinManager().GetImageBytesLoaded();
    // A merge under ids the document does not hold yet: its first resource is added before the
    // read fails, and taken out again.
    const std::string other = folder + "/other.zok";
    std::string description = SampleSkinDescription();
    for (const char* id : {"ID_BG", "ID_ICON", "ID_SE"}) {
        for (size_t at = description.find(id); at != std::string::npos; at = description.find(id, at + 1)) {
            description.insert(at + 3, "NEW_");
        }
    }
    std::vector<SampleEntry> entries = ReadArchive(SampleSkin());
    entries[0].data = ShiftJis(description);
    ASSERT_TRUE(WriteBytes(other, SampleArchive(entries)));
    prompts.shown.clear();
    told = 0;
    document.Hooks().readProgress = [&told](const std::string&, int position) {
        if (position >= 0 && ++told == 2) throw std::bad_alloc();
    };
    EXPECT_FALSE(document.LoadSkin(other));
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{other + " を開けませんでした。"});
    EXPECT_EQ(ResourceIds(), ids);
    EXPECT_EQ(PageIds(), pages);
    EXPECT_EQ(document.GetSkinManager().GetImageBytesLoaded(), loaded);
    EXPECT_EQ(document.GetPathName(), sample);
    // The read after it is whole.
    document.Hooks().readProgress = nullptr;
    prompts.shown.clear();
    EXPECT_TRUE(document.LoadSkin(other));
    EXPECT_EQ(ResourceIds().size(), ids.size() * 2);
}

// A read whose tree cannot be built (the rebuild after it throws once it has shown the new
// nodes) fails as a whole: a merge leaves the document as it was and unmodified, an open leaves
// it empty and untitled; the tree is built again from what the document then holds, and one
// message tells the failure.
TEST_F(SkinDocumentTest, AReadWhoseTreeCannotBeBuiltIsTakenBackAndTheTreeShowsTheDocument) {
    MemoryTreeSink tree;
    int rebuilds = 0, failing = 0;
    document.Hooks().rebuildTree = [&]() {
        RebuildTree(document, tree, nullptr);
        if (++rebuilds == failing) throw std::bad_alloc();
    };
    auto treePages = [&tree]() { return MemoryTreeSink::Labels(tree.Root(2)); };
    struct Case {
        bool merge;
        // The rebuild that throws: the one after the read (open: after the emptied document's).
        int failing;
        std::vector<std::string> pages;
    } cases[] = {
        {true, 1, {"ID_MAIN", "ID_SUB"}},
        {false, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.merge ? "merge" : "open");
        failing = 0;
        ASSERT_TRUE(document.OnOpenDocument(sample));
        prompts.shown.clear();
        rebuilds = 0;
        failing = c.failing;
        const bool read = c.merge ? document.MergeSkin(sample) : document.OnOpenDocument(sample);
        EXPECT_FALSE(read);
        EXPECT_EQ(prompts.Texts(), std::vector<std::string>{sample + " を開けませんでした。"});
        EXPECT_EQ(PageIds(), c.pages);
        EXPECT_EQ(ResourceIds().size(), c.merge ? 3u : 0u);
        EXPECT_FALSE(document.IsModified());
        EXPECT_EQ(document.GetPathName(), c.merge ? sample : std::string());
        // Rebuilt once more after the failure, from the document as it now is.
        EXPECT_EQ(rebuilds, c.failing + 1);
        EXPECT_EQ(treePages(), c.pages);
    }
    // With the tree at hand again, the same merge is whole and marked.
    failing = 0;
    ASSERT_TRUE(document.OnOpenDocument(sample));
    EXPECT_TRUE(document.MergeSkin(sample));
    EXPECT_TRUE(document.IsModified());
    EXPECT_EQ(treePages(), (std::vector<std::string>{"ID_MAIN", "ID_SUB", "ID_MAIN", "ID_SUB"}));
}

TEST_F(SkinDocumentTest, MergingTheOpenFileIntoItselfDoublesOnlyThePages) {
    ASSERT_TRUE(document.OnOpenDocument(sample));
    ASSERT_TRUE(document.MergeSkin(sample));
    EXPECT_TRUE(document.IsModified());
    EXPECT_EQ(ResourceIds(), (std::vector<std::string>{"ID_BG", "ID_ICON", "ID_SE"}));
    EXPECT_EQ(document.GetSkinManager().GetStyleTable().GetLength(), 2u);
    EXPECT_EQ(PageIds(), (std::vector<std::string>{"ID_MAIN", "ID_SUB", "ID_MAIN", "ID_SUB"}));
}

TEST_F(SkinDocumentTest, MergesAddOnlyTheUnknownElementsTheDocumentDoesNotHold) {
    // Two equal elements in one file both stay; a merge adds what differs in any attribute.
    std::string other = folder + "/other.zok";
    WriteBytes(other, SampleArchive({{"system.inf", ARCHIVE_ENCODE_COMPRESSED,
                                      ShiftJis("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<skin>"
                                               "<notes author=\"デザイナー\">手書きのメモ</notes>"
                                               "<notes author=\"別の人\">手書きのメモ</notes>"
                                               "<extra/><extra/></skin>")}}));
    ASSERT_TRUE(document.OnOpenDocument(sample));
    ASSERT_TRUE(document.MergeSkin(sample));
    ASSERT_TRUE(document.MergeSkin(sample));
    ASSERT_TRUE(document.MergeSkin(other));
    ASSERT_TRUE(document.MergeSkin(other));
    EXPECT_TRUE(prompts.shown.empty());
    std::string copy = folder + "/copy.zok";
    ASSERT_TRUE(document.OnSaveDocument(copy));
    std::string text = SavedDescription(ReadBytes(copy));
    auto copies = [&text](const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(copies("<notes author=\"デザイナー\">"), 1u);
    EXPECT_EQ(copies("<notes author=\"別の人\">"), 1u);
    EXPECT_EQ(copies("<extra/>"), 2u);
}

TEST_F(SkinDocumentTest, UndecodableImageKeepsItsBytesUntilItIsEdited) {
    Bytes junk = ShiftJis("not a picture at all");
    WriteBytes(sample, SampleArchive({
                           {"system.inf", ARCHIVE_ENCODE_COMPRESSED,
                            ShiftJis("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<skin><resource>"
                                     "<image id=\"ID_BAD\" src=\"bad.veq\"/></resource></skin>")},
                           {"bad.veq", ARCHIVE_ENCODE_RAW, junk},
                       }));
    EXPECT_TRUE(document.OnOpenDocument(sample));
    ASSERT_EQ(prompts.Texts(), (std::vector<std::string>{"image タグ : bad.veq を読み込めませんでした。"}));
    EImageResource* image = AsImageResource(document.GetSkinManager().FindResource(u"ID_BAD"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetImage()->width, 16);
    std::string copy = folder + "/copy.zok";
    ASSERT_TRUE(document.OnSaveDocument(copy));
    EXPECT_EQ(ReadArchive(ReadBytes(copy))[1].data, junk);
    // Once edited, the placeholder is what gets saved.
    image->SetModified(1);
    ASSERT_TRUE(document.OnSaveDocument(copy));
    Bytes encoded = ReadArchive(ReadBytes(copy))[1].data;
    EXPECT_NE(encoded, junk);
    EXPECT_FALSE(image->IsModified());
}

TEST_F(SkinDocumentTest, OpenTellsEveryMessageOfTheReadInOneBox) {
    WriteBytes(sample, SampleArchive({
                           {"system.inf", ARCHIVE_ENCODE_COMPRESSED,
                            ShiftJis("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<skin><resource>"
                                     "<image id=\"ID_A\" src=\"gone.veq\"/><image id=\"ID_B\" src=\"bad.veq\"/>"
                                     "<sound id=\"ID_C\" src=\"gone.wuz\"/><sound id=\"ID_D\" src=\"bad.wuz\"/>"
                                     "</resource></skin>")},
                           {"bad.veq", ARCHIVE_ENCODE_RAW, ShiftJis("junk")},
                           {"bad.wuz", ARCHIVE_ENCODE_RAW, ShiftJis("junk")},
                       }));
    for (bool merge : {false, true}) {
        prompts.shown.clear();
        if (merge) {
            document.OnNewDocument();
            EXPECT_TRUE(document.MergeSkin(sample));
        } else {
            EXPECT_TRUE(document.OnOpenDocument(sample));
        }
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].icon, PromptIcon::Stop);
        EXPECT_EQ(prompts.shown[0].text,
                  "image タグ : gone.veq を開けませんでした。\n"
                  "image タグ : bad.veq を読み込めませんでした。\n"
                  "sound タグ : gone.wuz を開けませんでした。\n"
                  "sound タグ : bad.wuz を読み込めませんでした。");
    }
}

TEST_F(SkinDocumentTest, ASoundWhoseFileIsMissingKeepsItsElementThroughASave) {
    WriteBytes(sample, SampleArchive({
                           {"system.inf", ARCHIVE_ENCODE_COMPRESSED,
                            ShiftJis("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<skin><resource>"
                                     "<sound id=\"ID_GONE\" src=\"gone.wuz\" way=\"static\"/>"
                                     "<sound id=\"ID_SE\" src=\"se.wuz\"/></resource></skin>")},
                           {"se.wuz", ARCHIVE_ENCODE_RAW, SampleSoundFile(64)},
                       }));
    ASSERT_TRUE(document.OnOpenDocument(sample));
    std::string copy = folder + "/copy.zok";
    ASSERT_TRUE(document.OnSaveDocument(copy));
    // The sound that was there is written; the missing one keeps its element and gets no entry.
    std::vector<SampleEntry> entries = ReadArchive(ReadBytes(copy));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "se.wuz");
    std::string text = SavedDescription(ReadBytes(copy));
    EXPECT_NE(text.find("<sound id=\"ID_GONE\" src=\"gone.wuz\" way=\"static\"/>"), std::string::npos) << text;

    prompts.shown.clear();
    CZokskinDoc again;
    again.SetPrompts(&prompts);
    ASSERT_TRUE(again.OnOpenDocument(copy));
    EXPECT_EQ(prompts.Texts(), (std::vector<std::string>{"sound タグ : gone.wuz を開けませんでした。"}));
    ESoundResource* kept = AsSoundResource(again.GetSkinManager().FindResource(u"ID_GONE"));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(Utf8FromCp932(kept->src), "gone.wuz");
    ASSERT_NE(kept->GetSourceElement(), nullptr);
    EXPECT_EQ(Utf8FromWide(kept->GetSourceElement()->GetAttrString(u"way")), "static");
    EXPECT_NE(AsSoundResource(again.GetSkinManager().FindResource(u"ID_SE")), nullptr);
}

TEST_F(SkinDocumentTest, AnEditedImageIsEncodedWithTheCodingOfTheSaveAndReadsBackTheSame) {
    ASSERT_TRUE(document.OnOpenDocument(sample));
    EImageResource* bg = AsImageResource(document.GetSkinManager().FindResource(u"ID_BG"));
    ASSERT_NE(bg, nullptr);
    std::vector<Bytes> saved;
    for (int32_t coding : {0, 1, 2}) {
        document.GetSkinManager().SetImageCoding(coding);
        bg->SetModified(1);
        std::string path = folder + "/coding" + std::to_string(coding) + ".zok";
        ASSERT_TRUE(document.OnSaveDocument(path));
        CZokskinDoc again;
        again.SetPrompts(&prompts);
        ASSERT_TRUE(again.OnOpenDocument(path));
        EImageResource* back = AsImageResource(again.GetSkinManager().FindResource(u"ID_BG"));
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->GetFrameCount(), 2u);
        for (uint32_t f = 0; f < 2; ++f) {
            const ImageBuffer* a = bg->GetFrame(f);
            const ImageBuffer* b = back->GetFrame(f);
            for (int32_t y = 0; y < a->height; ++y) {
                ASSERT_EQ(std::memcmp(ImageRow(*a, y), ImageRow(*b, y), size_t(a->width) * 4), 0) << coding;
            }
        }
        saved.push_back(ReadArchive(ReadBytes(path))[1].data);
    }
    EXPECT_NE(saved[0], saved[1]);
    EXPECT_NE(saved[1], saved[2]);
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(SkinDocumentTest, EveryFailingWriteReportsTheSaveAsFailed) {
    ASSERT_TRUE(document.OnOpenDocument(sample));
    EMemoryFile whole;
    whole.Create(0);
    ASSERT_EQ(document.WriteSkin(&whole, "x"), "");
    // A file that accepts fewer bytes at every step of the way.
    size_t total = static_cast<size_t>(whole.GetLength());
    int failures = 0;
    for (size_t budget = 0; budget < total; budget += std::max<size_t>(1, total / 97)) {
        FailingFile file(budget);
        std::string error = document.WriteSkin(&file, "x");
        EXPECT_FALSE(error.empty()) << "budget " << budget;
        failures += !error.empty();
    }
    EXPECT_GT(failures, 90);
}

TEST_F(SkinDocumentTest, SavesBeyondTheFileSizeLimitLeaveTheOldFileAndTheModifiedFlag) {
    ASSERT_TRUE(document.OnOpenDocument(sample));
    // An entry written straight to the file, not gathered with the small writes.
    AddSound(document, u"ID_LONG", 300000);
    EMemoryFile archive;
    archive.Create(0);
    ASSERT_EQ(document.WriteSkin(&archive, "x"), "");
    const size_t whole = size_t(archive.GetLength());
    std::string target = folder + "/target.zok";
    Bytes old = ShiftJis("the old skin file, kept byte for byte");
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Limits that stop the new file at its first byte, inside the description, inside the
    // small resources, inside the long one and one byte before its end.
    for (size_t limit : {size_t(0), size_t(1), size_t(100), size_t(1000), whole / 4, whole / 2, whole - 1}) {
        WriteBytes(target, old);
        prompts.shown.clear();
        document.SetModifiedFlag(true);
        rlimit limited = saved;
        limited.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        bool result = document.OnSaveDocument(target);
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(result) << limit;
        EXPECT_TRUE(document.IsModified()) << limit;
        EXPECT_EQ(document.GetPathName(), sample);
        EXPECT_EQ(ReadBytes(target), old) << limit;
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].text, target + " への書き出しに失敗しました。");
        // Nothing is left beside it.
        int files = 0;
        for (auto& entry : std::filesystem::directory_iterator(folder)) files += entry.is_regular_file();
        EXPECT_EQ(files, 2) << limit;
    }
    // Without the limit the same save goes through.
    EXPECT_TRUE(document.OnSaveDocument(target));
    EXPECT_FALSE(document.IsModified());
    EXPECT_EQ(ReadBytes(target), Bytes(archive.GetData(), archive.GetData() + whole));
}

// A save writes the archive straight into its file, seeking back to fill in lengths and
// directories, gathering small writes and putting long entries in pieces: the file is byte for
// byte the archive made in memory. The progress names each resource as its entry is written (a
// changed image also as it is encoded), and its position follows the bytes up to 256.
TEST_F(SkinDocumentTest, ASaveWritesTheArchiveInPlaceByteForByteAndTellsItsProgress) {
    ASSERT_TRUE(document.OnOpenDocument(sample));
    // Around the gathering buffer of the safe writer, and past the piece between two reports.
    const std::vector<std::pair<std::u16string, size_t>> sounds = {
        {u"ID_S1", 1}, {u"ID_S2", 65535}, {u"ID_S3", 65536}, {u"ID_S4", 65537}, {u"ID_S5", (size_t(16) << 20) + 3}};
    for (const auto& [id, length] : sounds) AddSound(document, id, length);
    AsImageResource(document.GetSkinManager().FindResource(u"ID_BG"))->SetModified(1);
    std::vector<std::pair<std::string, int>> told;
    document.Hooks().progress = [&told](const std::string& text, int position) { told.emplace_back(text, position); };
    const std::string target = folder + "/target.zok";
    ASSERT_TRUE(document.OnSaveDocument(target));
    std::vector<std::string> texts;
    for (const auto& [text, position] : told) {
        if (!text.empty()) texts.push_back(text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"リソース：ID_BG", "リソース：ID_BG", "リソース：ID_ICON",
                                               "リソース：ID_S1", "リソース：ID_S2", "リソース：ID_S3",
                                               "リソース：ID_S4", "リソース：ID_S5", "リソース：ID_SE"}));
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told.back().second, -1);
    EXPECT_EQ(told[told.size() - 2].second, 256);
    EXPECT_TRUE(
        std::is_sorted(told.begin(), told.end() - 1, [](const auto& a, const auto& b) { return a.second < b.second; }));
    // The long entry moves the bar while it is written, the text staying its own.
    auto long_entry =
        std::find_if(told.begin(), told.end(), [](const auto& call) { return call.first == "リソース：ID_S5"; });
    ASSERT_NE(long_entry, told.end());
    ASSERT_TRUE(long_entry + 1 != told.end());
    EXPECT_EQ(long_entry[1].first, "");
    EXPECT_GT(long_entry[1].second, 200);

    document.Hooks().progress = nullptr;
    EMemoryFile memory;
    memory.Create(0);
    ASSERT_EQ(document.WriteSkin(&memory, "x"), "");
    EXPECT_EQ(ReadBytes(target), Bytes(memory.GetData(), memory.GetData() + memory.GetLength()));
    EXPECT_EQ(ReadArchive(ReadBytes(target)).size(), 4u + sounds.size());
}

// A skin whose resources together pass the largest block the heap gives saves, and reads back
// with every byte.
TEST_F(SkinDocumentTest, ASkinLargerThanTheLargestHeapBlockSavesAndReadsBackWhole) {
    const size_t each = HEAP_MAX_REQUEST / 2 + (size_t(1) << 20);
    auto byteAt = [](int resource, size_t i) { return uint8_t((i * 131 + i / 4093 + size_t(resource)) & 0xFF); };
    const std::string path = folder + "/large.zok";
    {
        CZokskinDoc large;
        large.SetPrompts(&prompts);
        std::vector<uint8_t> piece(size_t(1) << 20);
        for (int r = 0; r < 2; ++r) {
            auto* sound = new ESoundResource();
            ASSERT_EQ(sound->Create(each), 0);
            for (size_t at = 0; at < each; at += piece.size()) {
                size_t count = std::min(piece.size(), each - at);
                for (size_t i = 0; i < count; ++i) piece[i] = byteAt(r, at + i);
                ASSERT_EQ(sound->Write(piece.data(), count), count);
            }
            sound->src = r == 0 ? "a.wuz" : "b.wuz";
            large.GetSkinManager().AddResource(r == 0 ? u"ID_A" : u"ID_B", sound->AsObject());
        }
        ASSERT_TRUE(large.OnSaveDocument(path)) << (prompts.shown.empty() ? "" : prompts.shown[0].text);
    }
    EXPECT_GT(std::filesystem::file_size(path), HEAP_MAX_REQUEST);
    CZokskinDoc again;
    again.SetPrompts(&prompts);
    ASSERT_TRUE(again.OnOpenDocument(path));
    for (int r = 0; r < 2; ++r) {
        auto* sound = AsResourceData(again.GetSkinManager().FindResource(r == 0 ? u"ID_A" : u"ID_B"));
        ASSERT_NE(sound, nullptr);
        ASSERT_EQ(sound->GetLength(), each);
        size_t differing = 0;
        for (size_t i = 0; i < each; ++i) differing += sound->GetData()[i] != byteAt(r, i);
        EXPECT_EQ(differing, 0u) << r;
    }
}

// An image whose new file image would pass what one resource holds is told with that limit;
// the old file, the image's bytes and the modified flag stay.
TEST_F(SkinDocumentTest, AnImageLargerThanAResourceHoldsIsToldWithTheLimit) {
    ASSERT_TRUE(document.OnOpenDocument(sample));
    EImageResource* bg = AsImageResource(document.GetSkinManager().FindResource(u"ID_BG"));
    ASSERT_NE(bg, nullptr);
    const Bytes before(bg->GetData(), bg->GetData() + bg->GetLength());
    const Bytes old = ReadBytes(sample);
    bg->SetModified(1);
    document.SetModifiedFlag(true);
    bg->SetMaxFileImage(100);
    EXPECT_FALSE(document.OnSaveDocument(sample));
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text,
              sample + " 内 bg.veq は 256 MB（1 つのリソースの上限）を超えるため書き出せません。");
    EXPECT_EQ(ReadBytes(sample), old);
    EXPECT_EQ(Bytes(bg->GetData(), bg->GetData() + bg->GetLength()), before);
    EXPECT_TRUE(bg->IsModified());
    EXPECT_TRUE(document.IsModified());
    bg->SetMaxFileImage(RESOURCE_MAX_BYTES);
    EXPECT_TRUE(document.OnSaveDocument(sample));
}

}  // namespace
