/*
 * Adds an item's node below its page node and finds page nodes, leaving node creation and search
 * to the tree view.
 */
#include "editor/tree_edits.h"

#include "editor/model/tree_layout.h"
#include "editor/skin_tree_view.h"
#include "stdlib/description.h"

QTreeWidgetItem* InsertItemNode(CSkinTreeView* tree, QTreeWidgetItem* pageNode, int index, EDescription* item) {
    if (!tree || !pageNode || !item) return nullptr;
    SkinTreeItemData data;
    data.kind = SKIN_OBJECT_ITEM;
    data.id = item->GetAttrString(u"id");
    data.node = item;
    auto* node = static_cast<QTreeWidgetItem*>(tree->InsertNode(pageNode, ItemLabel(item), TREE_ICON_ITEM,
                                                                TREE_ICON_ITEM, data));
    // The new node is expected as the last child. With three children before, last is 3: index 1
    // moves the node there, while 3, anything larger or a negative index leaves it at the end.
    const int last = pageNode->childCount() - 1;
    if (index >= 0 && index < last) {
        pageNode->takeChild(last);
        pageNode->insertChild(index, node);
    }
    return node;
}

QTreeWidgetItem* FindPageNode(CSkinTreeView* tree, EDescription* page) {
    if (!tree || !page) return nullptr;
    return tree->FindItem(SKIN_OBJECT_PAGE, page->GetAttrString(u"id"), page);
}
