// The shared editor state and the tree's layout: renaming the selection, the recent image
// references, the combo lists, the checkerboard and the colour exchange, and the tree built
// from a document.
#include "editor/model/editor_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "editor/model/resources.h"
#include "editor/model/skin_document.h"
#include "editor/model/tests/support/memory_tree_sink.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/model/text_convert.h"
#include "graphics/image_buffer.h"
#include "graphics/kot_library.h"
#include "stdlib/description.h"

namespace {

// Each test gets its own fixture, which writes a sample skin to a folder, opens it in a document
// and builds a tree from it into memory. The tests then act on the editor state and check the
// document's tables, the tree nodes and the recorded messages. A rename goes through Select, which
// fills the shared selection, and then Rename, which collects what the relabel callback receives.
// The colour tests at the end use neither document nor fixture.
class EditorStateTest : public ::testing::Test {
  protected:
    // The prompts are set before the open so that messages of the load are recorded too. A failed
    // ASSERT here makes GoogleTest skip the test body, though TearDown still runs.
    void SetUp() override {
        kotInitializeLibrary();
        // Naming the folder after the running test keeps the tests of this fixture from sharing
        // files.
        folder = TemporaryFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::string path = folder + "/sample.zok";
        ASSERT_TRUE(WriteBytes(path, SampleSkin()));
        document.SetPrompts(&prompts);
        ASSERT_TRUE(document.OnOpenDocument(path));
        RebuildTree(document, tree, nullptr);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Resources and styles are looked up by id and the node argument is ignored for them. For
    // pages and items the caller must pass the node, or the selection holds null.
    void Select(int32_t kind, const char16_t* id, EDescription* node = nullptr, EDescription* page = nullptr) {
        state.selection.sel_kind = kind;
        state.selection.sel_id = id;
        ESkinManager& m = document.GetSkinManager();
        state.selection.sel_node = kind == SKIN_OBJECT_RESOURCE ? m.FindResource(id)
                                   : kind == SKIN_OBJECT_STYLE  ? m.FindStyle(id)
                                                                : node;
        state.selection.sel_page = page;
    }
    // Pages are reached by position in the page list, so this still finds a page after its id
    // attribute has changed.
    EDescription* Page(int index) { return document.GetSkinManager().GetPageList().GetContentAt(index); }
    // Clears the record first, so relabels holds only the calls made by this rename. Each call
    // becomes "old>new|label", for example "ID_TEXT>ID_A|ID_A:static_text". The return value is 0
    // or, for a duplicate id, 1.
    int Rename(const char* id) {
        relabels.clear();
        return state.RenameSelection(document, &prompts, WideFromUtf8(id),
                                     [this](int32_t, const EWideString& oldId, EDescription*, EDescription*,
                                            const EWideString& newId, const EWideString& label) {
                                         relabels.push_back(Utf8FromWide(oldId) + ">" + Utf8FromWide(newId) + "|" +
                                                            Utf8FromWide(label));
                                     });
    }
    // Returns the tags in table order, so a comparison checks the position of entries as well as
    // their presence.
    std::vector<std::string> Ids(ETaggedArray<EDescription>& table) {
        std::vector<std::string> ids;
        for (uint32_t i = 0; i < table.GetLength(); ++i) ids.push_back(Utf8FromWide(table.GetAt(i)->tag));
        return ids;
    }

    std::string folder;
    ScriptedPrompts prompts;
    CZokskinDoc document;
    EditorState state;
    MemoryTreeSink tree;
    std::vector<std::string> relabels;
};

TEST_F(EditorStateTest, TheTreeListsResourcesStylesAndPagesWithTheirItems) {
    ASSERT_EQ(tree.top.children.size(), 3u);
    EXPECT_EQ(MemoryTreeSink::Labels(&tree.top), (std::vector<std::string>{"リソース", "スタイル", "ページ"}));
    for (auto& root : tree.top.children) EXPECT_TRUE(root->expanded);
    EXPECT_EQ(MemoryTreeSink::Labels(tree.Root(0)), (std::vector<std::string>{"ID_BG", "ID_ICON", "ID_SE"}));
    EXPECT_EQ(MemoryTreeSink::Labels(tree.Root(1)), (std::vector<std::string>{"ID_BTN:button", "ID_TEXT:static_text"}));
    EXPECT_EQ(MemoryTreeSink::Labels(tree.Root(2)), (std::vector<std::string>{"ID_MAIN", "ID_SUB"}));
    auto* main = tree.Root(2)->children[0].get();
    auto* sub = tree.Root(2)->children[1].get();
    EXPECT_EQ(MemoryTreeSink::Labels(main),
              (std::vector<std::string>{"ID_DUP:image", "ID_DUP:static_text", "ID_OK:button"}));
    EXPECT_TRUE(main->expanded);
    // edit_tree="close" comes up collapsed.
    EXPECT_FALSE(sub->expanded);
    EXPECT_EQ(main->icon, TREE_ICON_PAGE);
    EXPECT_EQ(main->children[1]->data.kind, SKIN_OBJECT_ITEM);
    // Two items of this page have the id ID_DUP, so the node pointer is what tells the rows apart.
    EXPECT_EQ(main->children[1]->data.node, Page(0)->GetContentAt(1));
    EXPECT_EQ(tree.Root(1)->children[0]->icon, TREE_ICON_STYLE);
}

TEST_F(EditorStateTest, AnEmptySkinShowsTheThreeRootsExpanded) {
    // Replaces the sample skin that SetUp opened; the new tree sink starts without the rows built
    // there.
    document.OnNewDocument();
    MemoryTreeSink empty;
    RebuildTree(document, empty, nullptr);
    ASSERT_EQ(empty.top.children.size(), 3u);
    for (auto& root : empty.top.children) {
        EXPECT_TRUE(root->expanded);
        EXPECT_TRUE(root->children.empty());
        EXPECT_EQ(root->data.kind, SKIN_OBJECT_NONE);
    }
}

TEST_F(EditorStateTest, RebuildingThePagesRootRegistersThePagesAgain) {
    // The table is as the skin was read: a rename alone does not reach it.
    EXPECT_NE(document.GetSkinManager().FindPage(u"ID_MAIN"), nullptr);
    // Writes the attribute directly, bypassing RenameSelection, so the page lookup still has the
    // old key.
    Page(0)->SetAttrString(u"id", u"ID_RENAMED");
    EXPECT_EQ(document.GetSkinManager().FindPage(u"ID_RENAMED"), nullptr);
    // Passing the pages root instead of null asks for that branch alone, and its rebuild is what
    // makes the new id findable.
    RebuildTree(document, tree, tree.Root(2));
    EXPECT_NE(document.GetSkinManager().FindPage(u"ID_RENAMED"), nullptr);
    EXPECT_EQ(tree.Root(2)->children[0]->label, "ID_RENAMED");
}

// A successful rename returns 0 as well, so the empty relabel list is what shows that nothing was
// done.
TEST_F(EditorStateTest, RenamingToTheSameIdDoesNothing) {
    Select(SKIN_OBJECT_STYLE, u"ID_TEXT");
    EXPECT_EQ(Rename("ID_TEXT"), 0);
    EXPECT_TRUE(relabels.empty());
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(EditorStateTest, DuplicateIdsAreRefusedWithTheirMessages) {
    struct Case {
        int32_t kind;
        const char16_t* id;
        const char* to;
        const char* message;
    } cases[] = {
        {SKIN_OBJECT_RESOURCE, u"ID_BG", "ID_SE", "ID_SE リソース識別子が重複しています。"},
        {SKIN_OBJECT_STYLE, u"ID_TEXT", "ID_BTN", "ID_BTN スタイル識別子が重複しています。"},
        {SKIN_OBJECT_PAGE, u"ID_MAIN", "ID_SUB", "ID_SUB ページ識別子が重複しています。"},
    };
    // The three kinds keep separate tables, so each case picks a new id already used within its
    // own kind.
    for (const Case& c : cases) {
        // Messages accumulate across cases; without this the size check and index 0 would see
        // those of earlier cases.
        prompts.shown.clear();
        // Select has no lookup for pages, so the page is passed both as the node and as its own
        // page.
        Select(c.kind, c.id, c.kind == SKIN_OBJECT_PAGE ? Page(0) : nullptr, c.kind == SKIN_OBJECT_PAGE ? Page(0) : nullptr);
        EXPECT_EQ(Rename(c.to), 1) << c.to;
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].text, c.message);
        EXPECT_EQ(prompts.shown[0].icon, PromptIcon::Stop);
        EXPECT_TRUE(relabels.empty());
        // A refused rename must leave the selection on the old id.
        EXPECT_EQ(state.selection.sel_id.Compare(c.id), 0);
    }
    EXPECT_EQ(Ids(document.GetSkinManager().GetStyleTable()), (std::vector<std::string>{"ID_BTN", "ID_TEXT"}));
}

TEST_F(EditorStateTest, RenamingReKeysTablesAndRelabelsTheNode) {
    Select(SKIN_OBJECT_STYLE, u"ID_TEXT");
    EDescription* style = document.GetSkinManager().FindStyle(u"ID_TEXT");
    EXPECT_EQ(Rename("ID_A"), 0);
    // The renamed entry moves from second to first place, because the table stays ordered by id:
    // ID_A sorts before ID_BTN.
    EXPECT_EQ(Ids(document.GetSkinManager().GetStyleTable()), (std::vector<std::string>{"ID_A", "ID_BTN"}));
    // The same pointer comes back under the new id, so the description was re-keyed and not
    // replaced by a copy.
    EXPECT_EQ(document.GetSkinManager().FindStyle(u"ID_A"), style);
    EXPECT_EQ(style->GetAttrString(u"id").Compare(u"ID_A"), 0);
    EXPECT_EQ(relabels, (std::vector<std::string>{"ID_TEXT>ID_A|ID_A:static_text"}));

    VRAObject* bg = document.GetSkinManager().FindResource(u"ID_BG");
    Select(SKIN_OBJECT_RESOURCE, u"ID_BG");
    EXPECT_EQ(Rename("ID_ZZ"), 0);
    EXPECT_EQ(document.GetSkinManager().FindResource(u"ID_ZZ"), bg);
    EXPECT_EQ(document.GetSkinManager().FindResource(u"ID_BG"), nullptr);
    // ID_BG was at index 0; as ID_ZZ it sorts behind ID_ICON and ID_SE, to index 2.
    EXPECT_EQ(document.GetSkinManager().GetResourceTable().GetAt(2)->tag.Compare(u"ID_ZZ"), 0);

    // Items of one page may share an id.
    EDescription* item = Page(0)->GetContentAt(2);
    // Index 2 is the ID_OK button. The page already has two items called ID_DUP, and the rename
    // makes a third without being refused.
    Select(SKIN_OBJECT_ITEM, u"ID_OK", item, Page(0));
    EXPECT_EQ(Rename("ID_DUP"), 0);
    EXPECT_EQ(item->GetAttrString(u"id").Compare(u"ID_DUP"), 0);
    EXPECT_EQ(relabels, (std::vector<std::string>{"ID_OK>ID_DUP|ID_DUP:button"}));
}

TEST_F(EditorStateTest, RenamingAResourceWhoseEntryIsGoneChangesNothing) {
    // Only kind and id are set, without Select, to give a selection whose id has no entry in the
    // resource table.
    state.selection.sel_kind = SKIN_OBJECT_RESOURCE;
    state.selection.sel_id = u"ID_GONE";
    uint32_t before = document.GetSkinManager().GetResourceTable().GetLength();
    // The result is 0 although nothing was renamed, so callers can't read 0 as proof of a change.
    EXPECT_EQ(Rename("ID_NEW"), 0);
    EXPECT_EQ(document.GetSkinManager().GetResourceTable().GetLength(), before);
    EXPECT_EQ(document.GetSkinManager().FindResource(u"ID_NEW"), nullptr);
    EXPECT_TRUE(relabels.empty());
}

TEST_F(EditorStateTest, RecentReferencesKeepTheLastEightOldestFirst) {
    // Nine references go into a list that holds eight: R1 drops out, leaving R2 at index 0 and R9
    // at index 7.
    for (int i = 1; i <= 9; ++i) state.AddRecentImageRef(WideFromUtf8("R" + std::to_string(i)));
    ASSERT_EQ(state.recent_image_refs.GetLength(), 8u);
    EXPECT_EQ(Utf8FromWide(*state.recent_image_refs.GetAt(0)), "R2");
    EXPECT_EQ(Utf8FromWide(*state.recent_image_refs.GetAt(7)), "R9");
    // R4 is already in the list at index 2. Adding it again moves it to the end, so R5 slides into
    // index 2 and the length stays eight.
    state.AddRecentImageRef(u"R4");
    ASSERT_EQ(state.recent_image_refs.GetLength(), 8u);
    EXPECT_EQ(Utf8FromWide(*state.recent_image_refs.GetAt(7)), "R4");
    EXPECT_EQ(Utf8FromWide(*state.recent_image_refs.GetAt(2)), "R5");
}

TEST_F(EditorStateTest, ComboListsOfferImagesRectanglesAndRecentReferences) {
    state.RememberImageSelection(u"ID_ICON", ImageSelection{1, 2, 3, 4});
    state.AddRecentImageRef(u"ID_BG:RECT(0,0,8,8)");
    state.AddRecentImageRef(u"ID_ICON:RECT(5,5,2,2)");
    std::vector<std::string> images;
    for (const EWideString& e : state.ImageComboEntries(document)) images.push_back(Utf8FromWide(e));
    // The remembered rectangle follows its image's id. The recent references come last with the
    // newest first, the reverse of their stored order. ID_SE is missing because it is a sound.
    EXPECT_EQ(images, (std::vector<std::string>{"ID_BG", "ID_ICON", "ID_ICON:RECT(1,2,3,4)", "ID_ICON:RECT(5,5,2,2)",
                                                "ID_BG:RECT(0,0,8,8)"}));
    std::vector<EWideString> sounds = state.SoundComboEntries(document);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(Utf8FromWide(sounds[0]), "ID_SE");
}

TEST(Colours, SwapRedBlueExchangesTheOuterBytesAndClearsTheTop) {
    EXPECT_EQ(SwapRedBlue(0x123456u), 0x563412u);
    // The top byte 0xFF is dropped, so swapping twice restores only values whose top byte was
    // zero.
    EXPECT_EQ(SwapRedBlue(0xFF123456u), 0x563412u);
    EXPECT_EQ(SwapRedBlue(0x00004080u), 0x804000u);
    EXPECT_EQ(SwapRedBlue(SwapRedBlue(0xABCDEFu)), 0xABCDEFu);
}

TEST(Colours, CheckerboardCellsAlternateAndClipAtTheEdges) {
    // There is no fixture here to start the library, so the test does it before creating an image.
    kotInitializeLibrary();
    // With cells of 32 pixels, a 48 by 40 image has a second column only 16 wide and a second row
    // only 8 high, which exercises the clipping.
    ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_RGB, 48, 40, 32, 0);
    ASSERT_NE(image, nullptr);
    DrawCheckerboard(image, 0xFFFFFF, 0xC4C4C4);
    // The mask leaves the top byte of each 32-bit pixel out of the comparison.
    auto pixel = [&](int x, int y) { return reinterpret_cast<const uint32_t*>(ImageRow(*image, y))[x] & 0xFFFFFF; };
    // The second colour argument fills the top left cell; a cell takes it when its column and row
    // numbers add up to an even number, as at (32, 32).
    EXPECT_EQ(pixel(0, 0), 0xC4C4C4u);
    EXPECT_EQ(pixel(31, 31), 0xC4C4C4u);
    EXPECT_EQ(pixel(32, 0), 0xFFFFFFu);
    EXPECT_EQ(pixel(47, 31), 0xFFFFFFu);
    EXPECT_EQ(pixel(0, 32), 0xFFFFFFu);
    EXPECT_EQ(pixel(32, 32), 0xC4C4C4u);
    // The last pixel of the image lies in the cell cut off on both sides.
    EXPECT_EQ(pixel(47, 39), 0xC4C4C4u);
    ReleaseImageBuffer(image);
}

}  // namespace
