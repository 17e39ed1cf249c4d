/*
 * Builds small EDescription trees by hand and checks attribute values, child lookup, insertion,
 * removal and copying, then does the same with chains far deeper than the nesting limit. Results
 * are compared one at a time or as the text DumpTree gives, so the expected strings depend on its
 * layout: tag in brackets, attributes in tag order, content in braces, two spaces per level. A
 * node handed to AddContent or InsertContent is freed by the tree; a node taken out with
 * TakeContentAt is the test's to delete.
 */
#include "stdlib/description.h"

#include <gtest/gtest.h>

#include <string>

#include "support/description_support.h"

namespace {

// The caller owns the node until it goes into a tree. Text nodes are made directly instead,
// because they carry content and no tag.
EDescription* Element(const char16_t* tag) {
    EDescription* node = new EDescription();
    node->SetTag(tag);
    return node;
}

TEST(Description, AttributeIntegers) {
    EDescription node;
    // A trailing H selects base 16, and the leading zeros supply the decimal digit that a number
    // must start with.
    node.SetAttrString(u"color", u"00FFFFFFH");
    node.SetAttrString(u"size", u"16");
    node.SetAttrString(u"bad", u"abc");
    node.SetAttrString(u"empty", u"");
    node.SetAttrString(u"hexless", u"FFH");
    // A trailing O selects base 8: 1 * 8 + 7 = 15.
    node.SetAttrString(u"octal", u"17O");
    EXPECT_EQ(node.GetAttrInteger(u"color", -1), 0xFFFFFF);
    EXPECT_EQ(node.GetAttrInteger(u"size", -1), 16);
    EXPECT_EQ(node.GetAttrInteger(u"bad", -1), -1);
    EXPECT_EQ(node.GetAttrInteger(u"empty", -1), -1);
    EXPECT_EQ(node.GetAttrInteger(u"hexless", -7), -7);  // no leading decimal digit: no number
    EXPECT_EQ(node.GetAttrInteger(u"octal", -1), 15);
    EXPECT_EQ(node.GetAttrInteger(u"missing", 42), 42);
    // Written as a subtraction because 2147483648 does not fit in an int, so the lowest value has
    // no direct int literal.
    node.SetAttrInteger(u"n", -2147483647 - 1);
    EXPECT_EQ(ToUtf8(node.GetAttrString(u"n")), "-2147483648");
    EXPECT_EQ(node.GetAttrInteger(u"n"), -2147483647 - 1);
}

TEST(Description, AttributesAreSortedAndCaseSensitive) {
    EDescription node;
    node.SetTag(u"a");
    node.SetAttrString(u"x", u"1");
    // Replaces the value of x, while X below is a separate attribute; with b that makes three
    // entries, not four.
    node.SetAttrString(u"x", u"2");
    node.SetAttrString(u"X", u"3");
    // A null value stores an empty attribute. It exists, so the lookup below gives "" and not the
    // default.
    node.SetAttrString(u"b", nullptr);
    EXPECT_EQ(node.GetAttributes().GetLength(), 3u);
    EXPECT_EQ(ToUtf8(node.GetAttrString(u"x")), "2");
    EXPECT_EQ(ToUtf8(node.GetAttrString(u"X")), "3");
    EXPECT_EQ(ToUtf8(node.GetAttrString(u"b", u"default")), "");
    EXPECT_EQ(ToUtf8(node.GetAttrString(u"none", u"default")), "default");
    EXPECT_EQ(ToUtf8(node.GetAttrString(u"none", nullptr)), "");
    // Order by 16-bit unit: X (0x58), b (0x62), x (0x78).
    EXPECT_EQ(DumpTree(node), "[a] X=\"3\" b=\"\" x=\"2\"\n");
    node.DeleteAttribute(u"X");
    node.DeleteAttribute(u"nothing");
    EXPECT_EQ(DumpTree(node), "[a] b=\"\" x=\"2\"\n");
    node.RemoveAllAttributes();
    EXPECT_EQ(node.GetAttributes().GetLength(), 0u);
}

TEST(Description, FindingChildren) {
    EDescription root;
    root.AddContent(Element(u"page"));
    EDescription* text = new EDescription();
    text->SetContent(u"hello");
    root.AddContent(text);
    root.AddContent(Element(u"PAGE"));
    root.AddContent(Element(u"style"));
    root.AddContent(Element(u"Page"));
    EXPECT_EQ(root.GetContentCount(), 5);
    EXPECT_EQ(root.GetContentAt(-1), nullptr);
    EXPECT_EQ(root.GetContentAt(5), nullptr);
    // A null tag looks for a child without a tag, here the text node at 1; from index 2 on there
    // is none.
    EXPECT_EQ(root.FindContentIndex(0, nullptr), 1);
    EXPECT_EQ(root.FindContentIndex(2, nullptr), -1);
    // Tags of children are matched without regard to case, unlike attribute names.
    EXPECT_EQ(root.FindContentIndex(0, u"Style"), 3);

    std::vector<int> visited;
    int next = 0;
    // A match sets next to the index after it, so next - 1 is the match. The starts are 0, 1, 3
    // and 5; the last finds nothing, returns null and sets next to -1, which ends the loop.
    while (EDescription* page = root.GetContentTag(next, u"Page", &next)) {
        visited.push_back(next - 1);
        EXPECT_EQ(page->GetParent(), &root);
    }
    EXPECT_EQ(visited, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(next, -1);

    // No child has this tag yet, so one is appended as the sixth. The second call finds that same
    // node despite the different case.
    EDescription* made = root.GetOrCreateContentTag(0, u"window");
    EXPECT_EQ(root.GetContentCount(), 6);
    EXPECT_EQ(root.GetOrCreateContentTag(0, u"WINDOW"), made);
    EXPECT_EQ(root.GetOrCreateContentTag(0, u"style"), root.GetContentAt(3));
}

TEST(Description, SearchContentByAttribute) {
    EDescription root;
    EDescription* a = Element(u"item");
    a->SetAttrString(u"id", u"one");
    EDescription* b = Element(u"item");
    EDescription* c = Element(u"other");
    c->SetAttrString(u"id", u"One");
    EDescription* d = Element(u"item");
    d->SetAttrString(u"id", u"One");
    root.AddContent(a);
    root.AddContent(b);
    root.AddContent(c);
    root.AddContent(d);
    int next = 0;
    // The value is compared with case and the tag without: a has "one", b has no id, c has another
    // tag, so d at index 3 matches and next becomes 4.
    EXPECT_EQ(root.SearchContent(0, u"id", u"One", u"item", &next), d);
    EXPECT_EQ(next, 4);
    // A null tag accepts c, which comes before d.
    EXPECT_EQ(root.SearchContent(0, u"id", u"One", nullptr, &next), c);
    EXPECT_EQ(root.SearchContent(0, u"id", u"", u"item", &next), b);  // a missing attribute counts as empty
    // With a null attribute name the tag alone decides.
    EXPECT_EQ(root.SearchContent(0, nullptr, nullptr, u"ITEM", &next), a);
    EXPECT_EQ(root.SearchContent(0, u"id", u"none", nullptr, &next), nullptr);
    EXPECT_EQ(next, -1);
}

TEST(Description, InsertAndRemove) {
    EDescription root;
    root.AddContent(Element(u"b"));
    // An index below 0 inserts at the front and one past the end appends; only removal and taking
    // ignore such indexes.
    root.InsertContent(-5, Element(u"a"));
    root.InsertContent(99, Element(u"d"));
    root.InsertContent(2, Element(u"c"));
    EXPECT_EQ(DumpTree(root), "[]\n  [a]\n  [b]\n  [c]\n  [d]\n");
    root.RemoveContentAt(1);
    root.RemoveContentAt(7);
    root.RemoveContentAt(-1);
    EXPECT_EQ(DumpTree(root), "[]\n  [a]\n  [c]\n  [d]\n");
    // Taken out whole, without a parent, for the caller to own.
    EDescription* taken = root.TakeContentAt(1);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->GetTag().Compare(u"c"), 0);
    EXPECT_EQ(taken->GetParent(), nullptr);
    EXPECT_EQ(root.TakeContentAt(5), nullptr);
    EXPECT_EQ(DumpTree(root), "[]\n  [a]\n  [d]\n");
    delete taken;
    root.RemoveAllContents();
    EXPECT_EQ(root.GetContentCount(), 0);
}

// Counts the nodes of its class that are alive.
class CountedDescription : public RecordingDescription {
  public:
    CountedDescription() { alive++; }
    ~CountedDescription() override { alive--; }
    // CopyFrom makes the descendants through this method, so they have the class of the copy even
    // though the source nodes are plain ones.
    EDescription* CreateDescription() override { return new CountedDescription(); }
    static int alive;
};
int CountedDescription::alive = 0;

TEST(Description, CopyFromMakesChildrenThroughTheSubclass) {
    EDescription source;
    source.SetTag(u"skin");
    source.SetAttrString(u"v", u"1");
    EDescription* page = Element(u"page");
    page->SetAttrString(u"id", u"p");
    EDescription* text = new EDescription();
    text->SetContent(u"text");
    page->AddContent(text);
    source.AddContent(page);
    source.AddContent(Element(u"window"));
    {
        CountedDescription copy;
        // This child and the attribute below must be gone after the copy, or the dumps would
        // differ.
        copy.AddContent(Element(u"old"));
        copy.SetAttrString(u"old", u"x");
        copy.CopyFrom(source);
        EXPECT_EQ(DumpTree(copy), DumpTree(source));
        EXPECT_EQ(CountedDescription::alive, 4);  // the copy and its three descendants
        EXPECT_NE(dynamic_cast<CountedDescription*>(copy.GetContentAt(0)->GetContentAt(0)), nullptr);
        EXPECT_EQ(copy.GetContentAt(0)->GetParent(), &copy);

        // Copying a node of its own subtree.
        copy.CopyFrom(*copy.GetContentAt(0));
        // The source is a child that the copy itself replaces, so its data has to outlive the old
        // children. The root takes over the tag and attributes of that page.
        EXPECT_EQ(DumpTree(copy), "[page] id=\"p\"\n  [] {text}\n");
    }
    EXPECT_EQ(CountedDescription::alive, 0);
    EDescription constructed(source);
    EXPECT_EQ(DumpTree(constructed), DumpTree(source));
}

// A chain of elements `depth` deep below the root.
void BuildChain(EDescription& root, int depth) {
    EDescription* node = &root;
    for (int i = 0; i < depth; i++) {
        EDescription* child = Element(u"n");
        node->AddContent(child);
        node = child;
    }
}

// Follows the first child only and counts the steps, so a lone root gives 0. A loop handles any
// depth without using up the stack.
int ChainDepth(const EDescription& root) {
    int depth = 0;
    for (const EDescription* node = &root; node->GetContentCount() > 0; node = node->GetContentAt(0)) depth++;
    return depth;
}

TEST(Description, DeepTreesAreCutWhenCopiedAndFreedWithoutRecursion) {
    {
        // Deeper than a stack would take recursively: removal and destruction take it apart
        // without recursion.
        EDescription deep;
        BuildChain(deep, 100000);
        // Cuts off 99999 nodes at once and leaves the root with one child. The chain built again
        // below is left for the destructor at the end of the scope.
        deep.GetContentAt(0)->RemoveContentAt(0);
        EXPECT_EQ(ChainDepth(deep), 1);
        BuildChain(*deep.GetContentAt(0), 100000);
    }
    EDescription source;
    // Ten levels too many: the copy stops at the limit and reports this once, not once per level.
    BuildChain(source, DESC_MAX_NESTING + 10);
    RecordingDescription copy;
    copy.CopyFrom(source);
    EXPECT_EQ(ChainDepth(copy), DESC_MAX_NESTING);
    ASSERT_EQ(copy.errors.size(), 1u);

    EDescription exact;
    // The limit itself is still allowed, so this copy is complete and reports nothing.
    BuildChain(exact, DESC_MAX_NESTING);
    RecordingDescription copy2;
    copy2.CopyFrom(exact);
    EXPECT_EQ(ChainDepth(copy2), DESC_MAX_NESTING);
    EXPECT_TRUE(copy2.errors.empty());
}

}  // namespace
