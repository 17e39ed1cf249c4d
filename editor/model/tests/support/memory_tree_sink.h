/*
 * Keeps tree nodes on the heap, each owned by its parent's child list, and hands out plain
 * pointers to them as handles. A null handle for a parent means the hidden node top, which owns
 * the outermost nodes. Up to three nodes are registered through SetRoot, and DeleteChildren
 * unregisters the direct children it destroys.
 */
#pragma once
// A skin tree held in memory: what the tree view would show, for tests and benchmarks.
#include <memory>
#include <string>
#include <vector>

#include "editor/model/text_convert.h"
#include "editor/model/tree_layout.h"

class MemoryTreeSink : public TreeSink {
  public:
    struct MemoryNode {
        MemoryNode* parent = nullptr;
        std::string label;
        int icon = 0;
        int selectedIcon = 0;
        bool expanded = false;
        SkinTreeItemData data;
        std::vector<std::unique_ptr<MemoryNode>> children;
    };

    Node InsertNode(Node parent, const EWideString& label, int icon, int selectedIcon,
                    const SkinTreeItemData& data) override {
        auto node = std::make_unique<MemoryNode>();
        MemoryNode* owner = parent ? static_cast<MemoryNode*>(parent) : &top;
        // Outermost nodes have top as their parent, not null, so a walk upwards ends there.
        node->parent = owner;
        node->label = Utf8FromWide(label);
        node->icon = icon;
        node->selectedIcon = selectedIcon;
        node->data = data;
        owner->children.push_back(std::move(node));
        // The handle stays valid when more siblings are added: the vector moves its owning
        // pointers, not the nodes.
        return owner->children.back().get();
    }
    void DeleteChildren(Node node) override {
        MemoryNode* owner = node ? static_cast<MemoryNode*>(node) : &top;
        // Emptying the whole tree destroys every node at any depth, so no root can remain.
        if (!node) roots[0] = roots[1] = roots[2] = nullptr;
        for (auto& child : owner->children) {
            for (Node& root : roots) {
                if (root == child.get()) root = nullptr;
            }
        }
        // Destroys the whole subtrees, which ends the life of every handle into them.
        owner->children.clear();
    }
    void Expand(Node node, bool expand) override {
        if (node) static_cast<MemoryNode*>(node)->expanded = expand;
    }
    const SkinTreeItemData* DataOf(Node node) override {
        return node ? &static_cast<MemoryNode*>(node)->data : nullptr;
    }
    int RootIndexOf(Node node) override {
        for (int i = 0; i < 3; ++i) {
            // The null check keeps a null handle from matching a slot that is not set.
            if (node && roots[i] == node) return i;
        }
        return -1;
    }
    // The index must be 0 to 2; it is not checked.
    void SetRoot(int index, Node node) override { roots[index] = node; }

    MemoryNode* Root(int index) { return static_cast<MemoryNode*>(roots[index]); }
    // The labels of a node's children.
    static std::vector<std::string> Labels(const MemoryNode* node) {
        std::vector<std::string> labels;
        for (auto& child : node->children) labels.push_back(child->label);
        return labels;
    }

    MemoryNode top;
    Node roots[3] = {nullptr, nullptr, nullptr};
};
