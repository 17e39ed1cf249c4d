#pragma once
// Single-node changes of the skin tree that the canvas and the editing commands make after
// they change the skin: an item node put at its element's place under its page node.
class CSkinTreeView;
class EDescription;
class QTreeWidgetItem;

// A node for the item (label id ":" tag, the item icon, item data of kind 3) at the index
// among the page node's children (the end for an index beyond them). The node is not selected.
QTreeWidgetItem* InsertItemNode(CSkinTreeView* tree, QTreeWidgetItem* pageNode, int index, EDescription* item);
// The node of the page element (found by the element, as page ids may repeat), or null.
QTreeWidgetItem* FindPageNode(CSkinTreeView* tree, EDescription* page);
