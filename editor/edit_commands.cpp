/*
 * Carries out the editor's copy, paste, delete, reorder, resource and insert commands on the
 * current selection. InstallEditCommands ties each command id to a handler and to a rule that
 * tells whether it is enabled. A handler reads the selection record, changes the skin's data
 * through the document's manager, then brings the tree and the upper pane into line and marks the
 * document modified. Order matters throughout: panes and tree nodes have to let go of an element
 * before it is destroyed or replaced, and built pages are released before the images they show are
 * changed or removed.
 */
#include "editor/edit_commands.h"

#include <QTreeWidgetItem>
#include <memory>

#include "editor/commands.h"
#include "editor/main_frame.h"
#include "editor/model/clipboard_codec.h"
#include "editor/model/edit_commands.h"
#include "editor/model/insertion.h"
#include "editor/model/prompts.h"
#include "editor/model/resources.h"
#include "editor/model/text_convert.h"
#include "editor/page_image_view.h"
#include "editor/skin_editor_app.h"
#include "editor/skin_tree_view.h"
#include "editor/tree_edits.h"
#include "stdlib/description.h"

namespace {

constexpr const char* kResourceFilter = "Quarn media files|*.veq;*.wuz;*.jov|All files (*.*)|*.*||";
constexpr const char* kAlphaFilter =
    "Quarn image files|*.veq;*.jov|Generic image files|*.bmp;*.jpg;*.png|All files|*.*||";

// Compares addresses, not ids, so two children with the same id are still told apart. Gives -1
// when the element is not a direct child of the parent.
int IndexOfChild(const EDescription& parent, const EDescription* child) {
    for (int i = 0; i < parent.GetContentCount(); ++i) {
        if (parent.GetContentAt(i) == child) return i;
    }
    return -1;
}

// The table entry that holds the object, or -1.
template <typename T>
int IndexOfObject(ETaggedArray<T>& table, const void* object) {
    for (uint32_t i = 0; i < table.GetLength(); ++i) {
        auto* entry = table.GetAt(int(i));
        // Empty slots are skipped but still counted, so the result is the position that RemoveAt
        // expects.
        if (entry && static_cast<const void*>(entry->object) == object) return int(i);
    }
    return -1;
}

}  // namespace

bool EditCommands::TreeIsActive() const {
    CSkinTreeView* tree = frame.GetTreeView();
    return tree && frame.ActiveView() == tree;
}

// The kinds from SKIN_OBJECT_STYLE to SKIN_OBJECT_ITEM are tested as one range, so their enum
// order matters here. The tree must also be the active view.
bool EditCommands::CanCopy() const {
    const int32_t kind = app.Selection().sel_kind;
    return TreeIsActive() && kind >= SKIN_OBJECT_STYLE && kind <= SKIN_OBJECT_ITEM;
}

// The null argument asks for the clipboard's kind alone, without reading its content into an
// element. The kind must equal the selected one: a copied page can be pasted only while a page is
// selected.
bool EditCommands::CanPaste() const { return CanCopy() && ClassifyClipboard(nullptr) == app.Selection().sel_kind; }

void EditCommands::RefreshUpperPane() {
    if (SkinPane* upper = frame.GetRightPane(0)) upper->OnRefresh();
}

void EditCommands::OnEditCopy() {
    if (auto* element = SafeDynamicCast<EDescription>(app.Selection().sel_node)) WriteClipboardDescription(element);
}

void EditCommands::OnEditPaste() {
    SelectionRecord& selection = app.Selection();
    auto element = std::make_unique<EDescription>();
    const int32_t kind = ClassifyClipboard(element.get());
    // The clipboard is read again here, as it may have changed since CanPaste was asked. A
    // negative kind or one that differs from the selection ends the paste before anything is
    // touched.
    if (kind < 0 || kind != selection.sel_kind) return;
    CZokskinDoc& document = app.Document();
    ESkinManager& manager = document.GetSkinManager();
    CSkinTreeView* tree = frame.GetTreeView();
    switch (kind) {
        case SKIN_OBJECT_STYLE: {
            // The new id is settled before the style joins the manager, so the pasted style is not
            // checked against itself.
            element->SetAttrString(u"id", MakeUniqueStyleId(manager, element->GetAttrString(u"id")).GetText());
            // The unique pointer keeps its element in this case and frees it on return, while the
            // page and item cases release theirs to the parent.
            manager.AddStyle(element.get());
            document.SetModifiedFlag(true);
            tree->Rebuild(tree->Root(SKIN_OBJECT_STYLE));
            break;
        }
        case SKIN_OBJECT_PAGE: {
            element->SetAttrString(u"id", UniquePastedPageId(manager, element->GetAttrString(u"id")).GetText());
            manager.GetPageList().AddContent(element.release());
            document.RebuildPageTable();
            document.SetModifiedFlag(true);
            tree->Rebuild(tree->Root(SKIN_OBJECT_PAGE));
            break;
        }
        case SKIN_OBJECT_ITEM: {
            EDescription* page = selection.sel_page;
            // Tested before the release below, so that a paste without a page still frees the
            // element.
            if (!page) return;
            EDescription* item = element.release();
            page->AddContent(item);
            if (QTreeWidgetItem* node = InsertItemNode(tree, FindPageNode(tree, page), -1, item)) {
                tree->setCurrentItem(node);
            }
            document.RebuildPageTable();
            document.SetModifiedFlag(true);
            // The canvas of the page shows the new item too.
            RefreshUpperPane();
            break;
        }
        default:
            break;
    }
}

// Moves the tree's current item off a node that is about to be deleted, when the current item is
// that node or lies anywhere below it. Among children A, B, C, leaving B goes to C, leaving C goes
// to B, and an only child gives way to its parent. A top-level node has no parent, so nothing
// changes for it.
void EditCommands::LeaveNode(QTreeWidgetItem* node) {
    CSkinTreeView* tree = frame.GetTreeView();
    bool inside = false;
    for (QTreeWidgetItem* at = tree->currentItem(); at && !inside; at = at->parent()) inside = at == node;
    if (!inside) return;
    // The next sibling, else the one before, else the parent.
    QTreeWidgetItem* parent = node->parent();
    if (!parent) return;
    const int at = parent->indexOfChild(node);
    QTreeWidgetItem* next = parent->child(at + 1);
    if (!next) next = at > 0 ? parent->child(at - 1) : parent;
    tree->setCurrentItem(next);
}

// Works in a fixed order: find the tree node, move the selection away, drop panes that still show
// the object, delete the node, and only then remove the object from its container. If no node is
// found, nothing is deleted.
void EditCommands::OnDelete() {
    SelectionRecord& selection = app.Selection();
    const int32_t kind = selection.sel_kind;
    // Kind and object are copied, as are the page and its id below, because the record is a
    // reference and may describe another node once LeaveNode has changed the current item.
    VRAObject* object = selection.sel_node;
    if (kind == SKIN_OBJECT_NONE || !object) return;
    CZokskinDoc& document = app.Document();
    ESkinManager& manager = document.GetSkinManager();
    CSkinTreeView* tree = frame.GetTreeView();
    // Only pages ask first; an answer other than OK leaves everything as it was.
    if (kind == SKIN_OBJECT_PAGE) {
        std::string question = Utf8FromWide(selection.sel_id) + " を削除してもよろしいですか？";
        if (app.GetPrompts().Message(question, PromptButtons::OkCancel, PromptIcon::Question) != PromptAnswer::Ok) {
            return;
        }
    }
    EDescription* page = selection.sel_page;
    EWideString pageId = page ? page->GetAttrString(u"id") : EWideString();
    QTreeWidgetItem* node = kind == SKIN_OBJECT_ITEM
                                ? tree->FindItem(kind, selection.sel_id, SafeDynamicCast<EDescription>(object), pageId)
                                : tree->FindItem(kind, selection.sel_id, kind == SKIN_OBJECT_PAGE ? page : nullptr);
    if (!node) return;
    LeaveNode(node);
    // The object goes whatever the panes answered: none of them may keep showing it.
    if (selection.sel_node == object || selection.sel_page == object) frame.DropPanes();
    // Deleting a QTreeWidgetItem also takes it out of the tree and deletes its children, so no
    // node is left that refers to the object removed below.
    delete node;
    switch (kind) {
        case SKIN_OBJECT_RESOURCE: {
            ETaggedArray<VRAObject>& table = manager.GetResourceTable();
            const int index = IndexOfObject(table, object);
            if (index < 0) return;
            // Built pages hold frames of the images without owning them.
            manager.ReleasePages();
            table.RemoveAt(index);
            // Comes after the removal, so the pages are built again without the image.
            RefreshUpperPane();
            break;
        }
        case SKIN_OBJECT_STYLE: {
            ETaggedArray<EDescription>& table = manager.GetStyleTable();
            const int index = IndexOfObject(table, object);
            if (index >= 0) table.RemoveAt(index);
            break;
        }
        case SKIN_OBJECT_PAGE: {
            EDescription& pages = manager.GetPageList();
            const int index = IndexOfChild(pages, static_cast<EDescription*>(object));
            if (index >= 0) pages.RemoveContentAt(index);
            // The page table is rebuilt after the list has changed, so it is made from the pages
            // that remain.
            document.RebuildPageTable();
            break;
        }
        case SKIN_OBJECT_ITEM: {
            if (!page) return;
            const int index = IndexOfChild(*page, SafeDynamicCast<EDescription>(object));
            if (index >= 0) page->RemoveContentAt(index);
            document.RebuildPageTable();
            RefreshUpperPane();
            break;
        }
        default:
            break;
    }
    document.SetModifiedFlag(true);
}

// MoveChild puts a copy at the target place, so the old item pointer must not be used after it.
// That is why the selection first goes to the page, and why the page's nodes are rebuilt before
// the copy is looked up and selected.
void EditCommands::MoveItem(int direction) {
    SelectionRecord& selection = app.Selection();
    auto* item = SafeDynamicCast<EDescription>(selection.sel_node);
    EDescription* page = selection.sel_page;
    if (!item || !page) return;
    const int index = IndexOfChild(*page, item);
    if (index < 0) return;
    const int target = MoveTargetIndex(index, page->GetContentCount(), direction);
    // The item is already where the command would take it, such as the first child moved earlier.
    // Returning here keeps the document from being marked modified.
    if (target == index) return;
    CSkinTreeView* tree = frame.GetTreeView();
    QTreeWidgetItem* pageNode = FindPageNode(tree, page);
    // The item form writes back and lets go before its element is replaced.
    if (frame.SelectItem(SKIN_OBJECT_PAGE, page->GetAttrString(u"id"), page) != 0) return;
    if (pageNode) tree->SelectQuietly(pageNode);
    EDescription* copy = MoveChild(*page, index, target);
    if (!copy) return;
    if (pageNode) {
        tree->Rebuild(pageNode);
        if (QTreeWidgetItem* node =
                tree->FindItem(SKIN_OBJECT_ITEM, copy->GetAttrString(u"id"), copy, page->GetAttrString(u"id"))) {
            tree->setCurrentItem(node);
        }
    }
    RefreshUpperPane();
    app.Document().SetModifiedFlag(true);
}

void EditCommands::MovePage(int direction) {
    SelectionRecord& selection = app.Selection();
    EDescription* page = selection.sel_page;
    if (!page) return;
    EDescription& pages = app.Document().GetSkinManager().GetPageList();
    const int index = IndexOfChild(pages, page);
    if (index < 0) return;
    const int target = MoveTargetIndex(index, pages.GetContentCount(), direction);
    if (target == index) return;
    CSkinTreeView* tree = frame.GetTreeView();
    // The selection is emptied first so that no form holds the page while it is replaced. A
    // nonzero answer stops the move with the order unchanged. The local page pointer still serves,
    // as it was read before.
    if (frame.SelectItem(SKIN_OBJECT_NONE, EWideString(), nullptr) != 0) return;
    if (QTreeWidgetItem* root = tree->Root(SKIN_OBJECT_PAGE)) tree->SelectQuietly(root);
    // The page's node goes once the page has moved: a move that cannot be made leaves the page,
    // and its node, where they were.
    QTreeWidgetItem* oldNode = FindPageNode(tree, page);
    EDescription* copy = MoveChild(pages, index, target);
    if (!copy) return;
    // The old node was looked up by the page's address before the move, since that address no
    // longer stands for a listed page afterwards. Deleting null is harmless if there was no node.
    delete oldNode;
    const int newIndex = IndexOfChild(pages, copy);
    if (QTreeWidgetItem* root = tree->Root(SKIN_OBJECT_PAGE)) {
        SkinTreeItemData data;
        data.kind = SKIN_OBJECT_PAGE;
        data.id = copy->GetAttrString(u"id");
        data.node = copy;
        auto* node = static_cast<QTreeWidgetItem*>(
            tree->InsertNode(root, copy->GetAttrString(u"id"), TREE_ICON_PAGE, TREE_ICON_PAGE, data));
        // The new node is taken out and put back at the page's own position. Moving the first of
        // three pages to the end leaves two nodes after the take, so index 2 fits. The bound
        // guards against a tree with fewer nodes than there are pages.
        root->takeChild(root->indexOfChild(node));
        root->insertChild(std::min(newIndex, root->childCount()), node);
        // The inserted node stands for the page alone; rebuilding it gives it the nodes of its
        // items before it is expanded and selected.
        tree->Rebuild(node);
        tree->Expand(node, true);
        tree->setCurrentItem(node);
    }
    app.Document().SetModifiedFlag(true);
}

void EditCommands::OnSaveResource() {
    EResourceData* resource = AsResourceData(app.Selection().sel_node);
    if (!resource) return;
    std::string path;
    if (!app.GetPrompts().SaveFile(Utf8FromCp932(resource->src), kResourceFilter, path)) return;
    // Runs only once a path is chosen and before the resource is written, so a cancelled dialog
    // commits nothing. Saving a resource does not mark the skin modified.
    app.CommitEdits();
    const std::string message = SaveResourceFile(*resource, path);
    if (!message.empty()) app.GetPrompts().Error(message);
}

void EditCommands::OnConvertRgba32() {
    EImageResource* image = AsImageResource(app.Selection().sel_node);
    if (!image) return;
    // Built pages hold frames of the image without owning them, so they have to go before the
    // conversion changes it.
    app.Document().GetSkinManager().ReleasePages();
    const bool converted = ConvertToRgba32(*image) == 0;
    // The pages are built again either way.
    RefreshUpperPane();
    // The upper pane is refreshed before the message opens, so it does not wait for the answer. A
    // failed conversion leaves the modified flag alone.
    if (!converted) {
        app.GetPrompts().Error(Rgba32Failure(app.Selection().sel_id));
        return;
    }
    app.Document().SetModifiedFlag(true);
}

void EditCommands::OnLoadAlphaChannel() {
    EImageResource* image = AsImageResource(app.Selection().sel_node);
    // The alpha picture is loaded into images of exactly one frame, the same condition as the
    // command's enabling rule.
    if (!image || image->GetFrameCount() != 1) return;
    std::vector<std::string> paths;
    if (!app.GetPrompts().OpenFile(kAlphaFilter, false, paths) || paths.empty()) return;
    // Placed after the file dialog, so cancelling it leaves the built pages in place.
    app.Document().GetSkinManager().ReleasePages();
    std::string message = LoadAlphaChannel(*image, paths.front(), app.Settings().multiply_with_alpha != 0);
    RefreshUpperPane();
    if (!message.empty()) {
        app.GetPrompts().Error(message);
        return;
    }
    app.Document().SetModifiedFlag(true);
}

void EditCommands::OnInsertStyle(int kind) {
    CZokskinDoc& document = app.Document();
    ESkinManager& manager = document.GetSkinManager();
    std::unique_ptr<EDescription> style(NewStyleElement(NewStyleKind(kind), app.Settings(), manager));
    // The style stays owned by the unique pointer and is freed when this function returns, as in
    // the paste of a style.
    manager.AddStyle(style.get());
    document.SetModifiedFlag(true);
    CSkinTreeView* tree = frame.GetTreeView();
    tree->Rebuild(tree->Root(SKIN_OBJECT_STYLE));
}

void EditCommands::OnInsertPage() {
    CZokskinDoc& document = app.Document();
    EDescription& pages = document.GetSkinManager().GetPageList();
    // The new page is made from the list as it stands, before it joins that list. The list
    // receives the raw pointer, and the page table is rebuilt afterwards to take the page in.
    pages.AddContent(NewPageElement(app.Settings(), pages));
    document.RebuildPageTable();
    document.SetModifiedFlag(true);
    CSkinTreeView* tree = frame.GetTreeView();
    tree->Rebuild(tree->Root(SKIN_OBJECT_PAGE));
}

// Only starts the insertion: the element goes to the canvas, and neither the page nor the modified
// flag changes here. The canvas is checked first, so no element is made when the upper pane is of
// another kind.
void EditCommands::OnInsertItem(const char16_t* tag) {
    auto* canvas = qobject_cast<CPageImageView*>(frame.GetRightPane(0));
    if (!canvas) return;
    NewItem item = NewItemElement(tag, app.Document().GetSkinManager());
    if (!item.element) {
        app.GetPrompts().Error(item.message);
        return;
    }
    canvas->BeginInsert(item.element);
}

void InstallEditCommands(CMainFrame& frame, CSkinEditorApp& app) {
    // The handlers share this object, so it lives as long as one of them does. The selection is
    // captured by address and read at each call, so the application must outlive the handlers.
    auto commands = std::make_shared<EditCommands>(frame, app);
    SelectionRecord* selection = &app.Selection();
    auto always = []() { return true; };
    auto pageOrItem = [selection]() {
        return selection->sel_kind == SKIN_OBJECT_PAGE || selection->sel_kind == SKIN_OBJECT_ITEM;
    };
    frame.SetCommandHandler(
        ID_EDIT_COPY, [commands]() { commands->OnEditCopy(); }, [commands]() { return commands->CanCopy(); });
    frame.SetCommandHandler(
        ID_EDIT_PASTE, [commands]() { commands->OnEditPaste(); }, [commands]() { return commands->CanPaste(); });
    frame.SetCommandHandler(
        ID_DELETE, [commands]() { commands->OnDelete(); },
        [selection]() { return selection->sel_kind != SKIN_OBJECT_NONE; });
    frame.SetCommandHandler(
        ID_SAVE_RESOURCE, [commands]() { commands->OnSaveResource(); },
        [selection]() { return AsResourceData(selection->sel_node) != nullptr; });
    frame.SetCommandHandler(
        ID_CONVERT_RGBA32, [commands]() { commands->OnConvertRgba32(); },
        [selection]() {
            EImageResource* image = AsImageResource(selection->sel_node);
            // Disabled for an image that already has the target format, and for a resource without
            // a picture; the null tests must come first.
            return image && image->GetImage() && image->GetImage()->format != (IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA);
        });
    frame.SetCommandHandler(
        ID_LOAD_ALPHA_CHANNEL, [commands]() { commands->OnLoadAlphaChannel(); },
        [selection]() {
            EImageResource* image = AsImageResource(selection->sel_node);
            return image && image->GetFrameCount() == 1;
        });
    // Forward means toward the start of the children, backward toward the end.
    const struct {
        int id;
        int direction;
    } moves[] = {{ID_MOVE_FORWARD, MOVE_EARLIER},
                 {ID_MOVE_TO_FRONT, MOVE_FIRST},
                 {ID_MOVE_BACKWARD, MOVE_LATER},
                 {ID_MOVE_TO_BACK, MOVE_LAST}};
    for (const auto& move : moves) {
        // Copied to a local so that the handler captures the value; the array is gone once this
        // function returns.
        const int direction = move.direction;
        frame.SetCommandHandler(
            move.id,
            [commands, selection, direction]() {
                // The enabling rule lets through only pages and items, so the other branch means a
                // page.
                if (selection->sel_kind == SKIN_OBJECT_ITEM) {
                    commands->MoveItem(direction);
                } else {
                    commands->MovePage(direction);
                }
            },
            pageOrItem);
    }
    const struct {
        int id;
        NewStyleKind kind;
    } styles[] = {{ID_INSERT_FRAME_STYLE, NewStyleKind::Frame},       {ID_INSERT_TEXT_STYLE, NewStyleKind::Text},
                  {ID_INSERT_PROGRESS_STYLE, NewStyleKind::Progress}, {ID_INSERT_BUTTON_STYLE, NewStyleKind::Button},
                  {ID_INSERT_SCROLL_STYLE, NewStyleKind::Scroll},     {ID_INSERT_EDIT_STYLE, NewStyleKind::Edit},
                  {ID_INSERT_LIST_STYLE, NewStyleKind::List}};
    for (const auto& style : styles) {
        const int kind = int(style.kind);
        frame.SetCommandHandler(
            style.id, [commands, kind]() { commands->OnInsertStyle(kind); }, always);
    }
    frame.SetCommandHandler(
        ID_INSERT_PAGE, [commands]() { commands->OnInsertPage(); }, always);
    const struct {
        int id;
        const char16_t* tag;
    } items[] = {{ID_INSERT_IMAGE_ITEM, u"image"},      {ID_INSERT_FRAME_ITEM, u"static_frame"},
                 {ID_INSERT_TEXT_ITEM, u"static_text"}, {ID_INSERT_PROGRESS_ITEM, u"progress_bar"},
                 {ID_INSERT_BUTTON_ITEM, u"button"},    {ID_INSERT_SCROLL_ITEM, u"scroll_bar"},
                 {ID_INSERT_EDIT_ITEM, u"edit_text"},   {ID_INSERT_LIST_ITEM, u"list_view"},
                 {ID_INSERT_OBJECT_ITEM, u"object"}};
    for (const auto& item : items) {
        // Copying the pointer is enough, because string literals last for the whole program.
        const char16_t* tag = item.tag;
        frame.SetCommandHandler(
            item.id, [commands, tag]() { commands->OnInsertItem(tag); }, pageOrItem);
    }
}
