/*
 * Fills a tree sink with the skin's resources, styles and pages. RebuildTree on the null top makes
 * the three roots and calls itself for each; the root index then picks the table to list, and a
 * page node is refilled from its own item data. Item data holds plain pointers to the document's
 * descriptions, so the nodes must be rebuilt when those descriptions are replaced.
 */
#include "editor/model/tree_layout.h"

#include "editor/model/skin_document.h"
#include "stdlib/description.h"

namespace {

bool IsPageTag(const EDescription* node) {
    return node && (node->GetTag().Compare(u"page") == 0 || node->GetTag().Compare(u"window") == 0);
}

// The root is registered with the sink before anything is filled, because RebuildTree finds out
// through RootIndexOf which table belongs to it.
TreeSink::Node InsertRoot(TreeSink& sink, int index, const char16_t* label) {
    SkinTreeItemData data;
    TreeSink::Node node = sink.InsertNode(nullptr, EWideString(label), TREE_ICON_FOLDER, TREE_ICON_FOLDER_OPEN, data);
    sink.SetRoot(index, node);
    return node;
}

}  // namespace

EWideString StyleLabel(const EDescription* style, const EWideString& id) {
    EWideString label = id;
    label += u":";
    // A style entry without an object still gets a label, just its id and the colon. With an
    // object of type "text", the id "ST_A" gives "ST_A:text".
    if (style) label += style->GetAttrString(u"type");
    return label;
}

EWideString ItemLabel(const EDescription* item) {
    EWideString label = item->GetAttrString(u"id");
    label += u":";
    label += item->GetTag();
    return label;
}

void FillPageNode(TreeSink& sink, TreeSink::Node node, EDescription* page) {
    for (int i = 0; i < page->GetContentCount(); ++i) {
        EDescription* item = page->GetContentAt(i);
        if (!item) continue;
        SkinTreeItemData data{SKIN_OBJECT_ITEM, item->GetAttrString(u"id"), item};
        sink.InsertNode(node, ItemLabel(item), TREE_ICON_ITEM, TREE_ICON_ITEM, data);
    }
}

void RebuildTree(CZokskinDoc& document, TreeSink& sink, TreeSink::Node node) {
    // The children go before the node's kind is known, so a node that is neither a root nor a page
    // is left empty.
    sink.DeleteChildren(node);
    ESkinManager& manager = document.GetSkinManager();
    // The sink must return a non-null handle for a root: null would enter this branch again and
    // recurse without end.
    if (!node) {
        const char16_t* labels[3] = {u"リソース", u"スタイル", u"ページ"};
        for (int i = 0; i < 3; ++i) {
            TreeSink::Node root = InsertRoot(sink, i, labels[i]);
            RebuildTree(document, sink, root);
            sink.Expand(root, true);
        }
        return;
    }
    switch (sink.RootIndexOf(node)) {
        case 0: {
            auto& table = manager.GetResourceTable();
            for (uint32_t i = 0; i < table.GetLength(); ++i) {
                auto* entry = table.GetAt(static_cast<int>(i));
                if (!entry) continue;
                // A resource carries no description pointer and is known by its tag; styles, pages
                // and items carry both.
                SkinTreeItemData data{SKIN_OBJECT_RESOURCE, entry->tag, nullptr};
                sink.InsertNode(node, entry->tag, TREE_ICON_ITEM, TREE_ICON_ITEM, data);
            }
            return;
        }
        case 1: {
            auto& table = manager.GetStyleTable();
            for (uint32_t i = 0; i < table.GetLength(); ++i) {
                auto* entry = table.GetAt(static_cast<int>(i));
                if (!entry) continue;
                SkinTreeItemData data{SKIN_OBJECT_STYLE, entry->tag, entry->object};
                sink.InsertNode(node, StyleLabel(entry->object, entry->tag), TREE_ICON_STYLE, TREE_ICON_STYLE, data);
            }
            return;
        }
        case 2: {
            // The table is registered again before the page list is walked.
            document.RebuildPageTable();
            EDescription& pages = manager.GetPageList();
            for (int i = 0; i < pages.GetContentCount(); ++i) {
                EDescription* page = pages.GetContentAt(i);
                // Content of the list with another tag gets no node; a "window" is listed just
                // like a "page".
                if (!IsPageTag(page)) continue;
                EWideString id = page->GetAttrString(u"id");
                SkinTreeItemData data{SKIN_OBJECT_PAGE, id, page};
                TreeSink::Node pageNode = sink.InsertNode(node, id, TREE_ICON_PAGE, TREE_ICON_PAGE, data);
                FillPageNode(sink, pageNode, page);
                // "open" is also the fallback value, so a page without the attribute comes up
                // expanded. This follows the filling, when the items are already in place.
                if (page->GetAttrString(u"edit_tree", u"open").Compare(u"open") == 0) sink.Expand(pageNode, true);
            }
            return;
        }
        default:
            break;
    }
    // Nodes that are not roots arrive here. The page is taken from the pointer stored at insertion
    // and is not looked up by id.
    const SkinTreeItemData* data = sink.DataOf(node);
    if (data && data->kind == SKIN_OBJECT_PAGE && data->node) FillPageNode(sink, node, data->node);
}
