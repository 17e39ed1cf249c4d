#include "editor/skin_tree_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QTimer>

#include "editor/boundary.h"
#include "editor/main_frame.h"
#include "editor/skin_editor_app.h"
#include "stdlib/description.h"

namespace {

// A node of the tree with its item data; the data lives exactly as long as the node.
class SkinTreeItem : public QTreeWidgetItem {
  public:
    SkinTreeItem(const SkinTreeItemData& itemData, int icon, int selected)
        : data(itemData), iconIndex(icon), selectedIconIndex(selected) {}
    SkinTreeItemData data;
    int iconIndex;
    int selectedIconIndex;
};

// An icon drawn here: a small rounded tag in a colour of its kind.
QIcon DrawnIcon(QColor colour, const QString& glyph) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(colour.darker(150));
    painter.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(10);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

QIcon MakeTreeIcon(int index);

}  // namespace

QIcon TreeIcon(int index) {
    // Made once: a tree of thousands of nodes shares five icons.
    static QIcon icons[5];
    static bool made[5] = {false, false, false, false, false};
    if (index < 0 || index > 4) return QIcon();
    if (!made[index]) {
        icons[index] = MakeTreeIcon(index);
        made[index] = true;
    }
    return icons[index];
}

namespace {

QIcon MakeTreeIcon(int index) {
    QStyle* style = QApplication::style();
    switch (index) {
        case TREE_ICON_FOLDER: return style->standardIcon(QStyle::SP_DirClosedIcon);
        case TREE_ICON_FOLDER_OPEN: return style->standardIcon(QStyle::SP_DirOpenIcon);
        case TREE_ICON_ITEM: return DrawnIcon(QColor(0x3c, 0x8d, 0x5a), "·");
        case TREE_ICON_STYLE: return DrawnIcon(QColor(0x8a, 0x4f, 0xb0), "S");
        case TREE_ICON_PAGE: return DrawnIcon(QColor(0x2f, 0x6f, 0xb5), "P");
        default: return QIcon();
    }
}

}  // namespace

CSkinTreeView::CSkinTreeView(CSkinEditorApp& owner, QWidget* parent) : QTreeWidget(parent), app(owner) {
    setObjectName("CSkinTreeView");
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    Connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) { OnSelChanged(current, previous); });
    Connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnItemExpanded(item, true); });
    Connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { OnItemExpanded(item, false); });
    Rebuild(nullptr);
}

CSkinTreeView::~CSkinTreeView() = default;

void CSkinTreeView::Rebuild(QTreeWidgetItem* node) {
    Quiet hush(*this);
    setUpdatesEnabled(false);
    struct ShowUpdates {
        QWidget* tree;
        ~ShowUpdates() { tree->setUpdatesEnabled(true); }
    } showUpdates{this};
    try {
        RebuildTree(app.Document(), *this, node);
    } catch (...) {
        // Half a rebuild may stand beside nodes of what is gone: the node is left empty, and the
        // tree is whole again at the next rebuild.
        DeleteChildren(node);
        throw;
    }
    KeepSelectionShown();
    if (!node && roots[0]) scrollToItem(roots[0], QAbstractItemView::PositionAtTop);
}

TreeSink::Node CSkinTreeView::InsertNode(Node parent, const EWideString& label, int icon, int selectedIcon,
                                         const SkinTreeItemData& data) {
    auto* item = new SkinTreeItem(data, icon, selectedIcon);
    item->setText(0, QStr(label));
    item->setIcon(0, TreeIcon(icon));
    if (parent) {
        static_cast<QTreeWidgetItem*>(parent)->addChild(item);
    } else {
        addTopLevelItem(item);
    }
    return item;
}

void CSkinTreeView::DeleteChildren(Node node) {
    Quiet hush(*this);
    if (!node) {
        roots[0] = roots[1] = roots[2] = nullptr;
        clear();
    } else {
        auto* item = static_cast<QTreeWidgetItem*>(node);
        QList<QTreeWidgetItem*> children = item->takeChildren();
        qDeleteAll(children);
    }
}

void CSkinTreeView::Expand(Node node, bool expand) {
    if (!node) return;
    Quiet hush(*this);
    auto* item = static_cast<QTreeWidgetItem*>(node);
    item->setExpanded(expand);
    if (auto* skinItem = dynamic_cast<SkinTreeItem*>(item); skinItem && skinItem->data.kind == SKIN_OBJECT_NONE) {
        item->setIcon(0, TreeIcon(expand ? TREE_ICON_FOLDER_OPEN : TREE_ICON_FOLDER));
    }
}

const SkinTreeItemData* CSkinTreeView::DataOf(Node node) { return DataOfItem(static_cast<QTreeWidgetItem*>(node)); }

const SkinTreeItemData* CSkinTreeView::DataOfItem(const QTreeWidgetItem* item) {
    auto* skinItem = dynamic_cast<const SkinTreeItem*>(item);
    return skinItem ? &skinItem->data : nullptr;
}

int CSkinTreeView::RootIndexOf(Node node) {
    for (int i = 0; i < 3; ++i) {
        if (roots[i] && roots[i] == node) return i;
    }
    return -1;
}

void CSkinTreeView::SetRoot(int index, Node node) { roots[index] = static_cast<QTreeWidgetItem*>(node); }

QTreeWidgetItem* CSkinTreeView::FindItem(int32_t kind, const EWideString& id, const EDescription* element,
                                         const EWideString& pageId) const {
    if (kind < 0 || kind > SKIN_OBJECT_ITEM) return nullptr;
    QTreeWidgetItem* root = roots[kind == SKIN_OBJECT_ITEM ? SKIN_OBJECT_PAGE : kind];
    if (!root) return nullptr;
    const EWideString& wanted = kind == SKIN_OBJECT_ITEM ? pageId : id;
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; i < root->childCount() && !found; ++i) {
        const SkinTreeItemData* data = DataOfItem(root->child(i));
        if (!data) continue;
        // Pages may share an id after a merge: a page given by its element is found by it.
        bool match = kind == SKIN_OBJECT_PAGE && element ? data->node == element : data->id.Compare(wanted.GetText()) == 0;
        if (match) found = root->child(i);
    }
    if (kind != SKIN_OBJECT_ITEM) return found;
    // An item is found by its element: under the page of the id first, then under any page
    // (two pages may share an id after a merge).
    auto childWithElement = [element](QTreeWidgetItem* page) -> QTreeWidgetItem* {
        for (int i = 0; page && i < page->childCount(); ++i) {
            const SkinTreeItemData* data = DataOfItem(page->child(i));
            if (data && data->node == element) return page->child(i);
        }
        return nullptr;
    };
    if (QTreeWidgetItem* item = childWithElement(found)) return item;
    for (int i = 0; element && i < root->childCount(); ++i) {
        if (QTreeWidgetItem* item = childWithElement(root->child(i))) return item;
    }
    return nullptr;
}

const SkinTreeItemData* CSkinTreeView::GetSelectedData() const { return DataOfItem(currentItem()); }

void CSkinTreeView::SelectQuietly(QTreeWidgetItem* item) {
    Quiet hush(*this);
    setCurrentItem(item);
}

void CSkinTreeView::KeepSelectionShown() {
    // A rebuilt root takes the selected node with it and the current node falls to the root,
    // while the panes still show the selected object: its new node becomes current again.
    const SelectionRecord& selection = app.Selection();
    if (selection.sel_kind < SKIN_OBJECT_RESOURCE || selection.sel_kind > SKIN_OBJECT_ITEM) return;
    // Only the address of a page or item is compared; the element is not read.
    const EDescription* element = selection.sel_kind >= SKIN_OBJECT_PAGE
                                      ? static_cast<const EDescription*>(selection.sel_node)
                                      : nullptr;
    const SkinTreeItemData* shown = DataOfItem(currentItem());
    if (shown && shown->kind == selection.sel_kind &&
        (element ? shown->node == element : shown->id.Compare(selection.sel_id.GetText()) == 0))
        return;
    if (QTreeWidgetItem* item = FindItem(selection.sel_kind, selection.sel_id, element)) SelectQuietly(item);
}

void CSkinTreeView::Relabel(QTreeWidgetItem* item, const EWideString& id, const EWideString& label) {
    auto* skinItem = dynamic_cast<SkinTreeItem*>(item);
    if (!skinItem) return;
    skinItem->data.id = id;
    skinItem->setText(0, QStr(label));
}

void CSkinTreeView::OnSelChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    if (quiet) return;
    const SkinTreeItemData* data = DataOfItem(current);
    if (!data || !app.Frame()) return;
    SkinTreeItemData selected = *data;
    if (app.Frame()->SelectItem(selected.kind, selected.id, selected.node) != 0) {
        // The open form refused to let go: the tree shows the object the panes still show. A
        // mouse press selects the pressed node only after this signal, so the old node is
        // selected again once the press is done as well.
        SelectQuietly(previous);
        QPersistentModelIndex kept(indexFromItem(previous));
        Later(0, this, [this, kept]() {
            if (kept.isValid()) SelectQuietly(itemFromIndex(kept));
        });
    }
}

void CSkinTreeView::OnItemExpanded(QTreeWidgetItem* item, bool expanded) {
    if (auto* skinItem = dynamic_cast<SkinTreeItem*>(item); skinItem && skinItem->data.kind == SKIN_OBJECT_NONE) {
        item->setIcon(0, TreeIcon(expanded ? TREE_ICON_FOLDER_OPEN : TREE_ICON_FOLDER));
    }
    if (quiet) return;
    const SkinTreeItemData* data = DataOfItem(item);
    if (!data || data->kind != SKIN_OBJECT_PAGE || !data->node) return;
    const char16_t* state = expanded ? u"open" : u"close";
    bool changed = data->node->GetAttrString(u"edit_tree", u"\x01").Compare(state) != 0;
    data->node->SetAttrString(u"edit_tree", state);
    if (changed) app.Document().SetModifiedFlag(true);
}
