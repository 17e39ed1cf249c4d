#pragma once
// The skin tree's layout, apart from the tree control that shows it: which nodes stand under
// which, their labels, icons and item data, built into a sink. The Qt tree view is one sink;
// tests and benchmarks use others.
#include <cstdint>

#include "editor/model/skin_object.h"

class CZokskinDoc;
class EDescription;

// Icon indices of the tree's image list.
constexpr int TREE_ICON_FOLDER = 0;
constexpr int TREE_ICON_FOLDER_OPEN = 1;
constexpr int TREE_ICON_ITEM = 2;
constexpr int TREE_ICON_STYLE = 3;
constexpr int TREE_ICON_PAGE = 4;

class TreeSink {
  public:
    using Node = void*;  // null is the invisible top
    virtual ~TreeSink() = default;
    // Appends a node under the parent; the sink owns the item data from then on.
    virtual Node InsertNode(Node parent, const EWideString& label, int icon, int selectedIcon,
                            const SkinTreeItemData& data) = 0;
    virtual void DeleteChildren(Node node) = 0;
    virtual void Expand(Node node, bool expand) = 0;
    // The item data of a node (null for the top).
    virtual const SkinTreeItemData* DataOf(Node node) = 0;
    // Which root a node is: 0 resources, 1 styles, 2 pages, -1 none.
    virtual int RootIndexOf(Node node) = 0;
    virtual void SetRoot(int index, Node node) = 0;
};

// The label of a style node (id ":" type) and of an item node (id ":" tag).
EWideString StyleLabel(const EDescription* style, const EWideString& id);
EWideString ItemLabel(const EDescription* item);

// Deletes the node's children and fills them again: the top gets the three roots (each filled
// and expanded), a root its resources, styles or pages (the pages root first registers the
// page table again; a page comes up expanded unless its edit_tree is not "open"), a page node
// its items.
void RebuildTree(CZokskinDoc& document, TreeSink& sink, TreeSink::Node node);
// Fills one page node with its items.
void FillPageNode(TreeSink& sink, TreeSink::Node node, EDescription* page);
