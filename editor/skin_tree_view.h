#pragma once
// CSkinTreeView: the left pane. It lists the skin's resources, styles and pages, with each
// page's items below it; selecting a node selects the object through the frame, and the
// expanded state of a page node is kept in the page's edit_tree attribute.
#include <QTreeWidget>

#include "editor/model/tree_layout.h"

class CSkinEditorApp;

class CSkinTreeView : public QTreeWidget, public TreeSink {
    Q_OBJECT

  public:
    CSkinTreeView(CSkinEditorApp& app, QWidget* parent = nullptr);
    ~CSkinTreeView() override;

    // Deletes the node's children and fills them again (null: the whole tree). A rebuild that
    // throws leaves the node without children.
    void Rebuild(QTreeWidgetItem* node);
    // The node of the kind and id, or null. Items are found by their element under the page of
    // pageId; a page given with its element is found by the element (ids may repeat).
    QTreeWidgetItem* FindItem(int32_t kind, const EWideString& id, const EDescription* element,
                              const EWideString& pageId = EWideString()) const;
    const SkinTreeItemData* GetSelectedData() const;
    static const SkinTreeItemData* DataOfItem(const QTreeWidgetItem* item);
    // Makes the node current without selecting the object again.
    void SelectQuietly(QTreeWidgetItem* item);
    // Relabels the node of a renamed object.
    void Relabel(QTreeWidgetItem* item, const EWideString& id, const EWideString& label);
    QTreeWidgetItem* Root(int index) const { return roots[index]; }

    // TreeSink
    Node InsertNode(Node parent, const EWideString& label, int icon, int selectedIcon,
                    const SkinTreeItemData& data) override;
    void DeleteChildren(Node node) override;
    void Expand(Node node, bool expand) override;
    const SkinTreeItemData* DataOf(Node node) override;
    int RootIndexOf(Node node) override;
    void SetRoot(int index, Node node) override;

  private:
    // Makes the node of the selected object current when a rebuild took the current node away.
    void KeepSelectionShown();
    void OnSelChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void OnItemExpanded(QTreeWidgetItem* item, bool expanded);

    CSkinEditorApp& app;
    QTreeWidgetItem* roots[3] = {nullptr, nullptr, nullptr};
    // Changes made by the program itself: no selection and no edit_tree is taken from them.
    int quiet = 0;
    struct Quiet {
        explicit Quiet(CSkinTreeView& tree) : tree(tree) { ++tree.quiet; }
        ~Quiet() { --tree.quiet; }
        CSkinTreeView& tree;
    };
};

// The icon of a tree image index.
QIcon TreeIcon(int index);
