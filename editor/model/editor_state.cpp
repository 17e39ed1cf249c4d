/*
 * Turns the editor's shared selection and remembered image picks into what the forms need: combo
 * box lists, a checkerboard backdrop and a rename of the selected object. A rename checks the new
 * id first, then changes the document, then the selection record, and calls the tree callback
 * last, so the callback runs with the new id already in place. Two helpers move an object to
 * another table position without copying it. The recent references are raw pointers in an array,
 * so a string that leaves the list is deleted by hand.
 */
#include "editor/model/editor_state.h"

#include <memory>
#include <new>

#include "editor/model/prompts.h"
#include "editor/model/resources.h"
#include "editor/model/skin_document.h"
#include "editor/model/text_convert.h"
#include "editor/model/tree_layout.h"
#include "graphics/draw_context.h"
#include "graphics/image_buffer.h"
#include "stdlib/description.h"

namespace {

EWideString Decimal(int32_t value) { return EWideString(static_cast<int>(value)); }

// Inserts after every entry whose tag sorts lower or equal (the table order of the skin
// manager), taking ownership of the object.
template <class T>
void InsertSorted(ETaggedArray<T>& table, const EWideString& tag, T* object) {
    // Binary search for the first entry that sorts above the tag, which needs a table already in
    // that order. With tags A, C, E and a new C, middle is 1 and low becomes 2, then E at 2 pulls
    // high down to 2, so the new entry goes in at 2, behind the old C.
    int low = 0;
    int high = static_cast<int>(table.GetLength());
    while (low < high) {
        int middle = low + (high - low) / 2;
        auto* entry = table.GetAt(middle);
        if (WideStringCompare(tag.GetText(), entry ? entry->tag.GetText() : nullptr) < 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    // The object is owned from here on, so it is deleted when the entry cannot be allocated or
    // InsertAt reports failure. The entry goes in with a null object and gets the pointer only
    // after both holders have let go, so there is one owner at each step.
    std::unique_ptr<T> held(object);
    std::unique_ptr<ETaggedEntry<T>> made(new ETaggedEntry<T>(tag, nullptr));
    if (!table.InsertAt(low, made.get())) return;
    auto* entry = made.release();
    held.release();
    entry->object = object;
}

// Takes the entry of the tag out of the table without deleting its object; null when none.
template <class T>
T* DetachEntry(ETaggedArray<T>& table, const EWideString& tag) {
    int index = -1;
    if (!table.Search(tag, &index)) return nullptr;
    auto* entry = table.GetAt(index);
    T* object = entry->object;
    // Cleared before the removal so that dropping the entry cannot take the object with it. The
    // caller owns the object from here and has to put it into a table or delete it.
    entry->object = nullptr;
    table.RemoveAt(index);
    return object;
}

}  // namespace

void DrawCheckerboard(ImageBuffer* image, uint32_t backColor1, uint32_t backColor2) {
    if (!image || image->width <= 0 || image->height <= 0) return;
    DrawContext* context = CreateDrawContext();
    if (!context) throw std::bad_alloc();
    // A buffer is a valid target: only its tables can fail to be made.
    if (SetDrawTarget(context, image, nullptr, nullptr) != 0) {
        DestroyDrawContext(context);
        throw std::bad_alloc();
    }
    for (int32_t y = 0; y < image->height; y += 32) {
        for (int32_t x = 0; x < image->width; x += 32) {
            // The corners are inclusive, hence 31. Cells at the right and bottom may reach past
            // the image: at width 40 the second column spans 32 to 63.
            ImageRect cell{x, y, x + 31, y + 31};
            // Pixel (40, 10) lies in column 1, row 0, and 1 ^ 0 is odd, so it gets backColor1; the
            // cell in column 1, row 1 gives 0 and gets backColor2.
            uint32_t colour = (((x / 32) ^ (y / 32)) & 1) == 0 ? backColor2 : backColor1;
            // The mask drops the top byte of the colour. A cell whose rectangle cannot be prepared
            // is left undrawn and the loop goes on.
            if (PrepareRectangle(context, &cell, colour & 0xFFFFFF, 0, 0) == 0) ExecuteFill(context);
        }
    }
    DestroyDrawContext(context);
}

void EditorState::AddRecentImageRef(const EWideString& reference) {
    // A repeated reference is taken out here and added again at the end, which makes it the
    // newest. Adding through this method leaves no second copy, so the first match ends the
    // search.
    for (uint32_t i = 0; i < recent_image_refs.GetLength(); ++i) {
        EWideString* entry = recent_image_refs.GetAt(static_cast<int>(i));
        if (entry && entry->Compare(reference.GetText()) == 0) {
            recent_image_refs.RemoveAt(static_cast<int>(i));
            delete entry;
            break;
        }
    }
    // Runs after the duplicate is gone: adding one of eight known references again finds length 7
    // and drops nothing, while a ninth reference finds length 8 and drops index 0, the oldest.
    if (recent_image_refs.GetLength() > RECENT_IMAGE_REF_LIMIT - 1) {
        EWideString* oldest = recent_image_refs.GetAt(0);
        recent_image_refs.RemoveAt(0);
        delete oldest;
    }
    recent_image_refs.Add(new EWideString(reference));
}

void EditorState::RememberImageSelection(const EWideString& id, const ImageSelection& rect) {
    image_selections.Insert(id, new ImageSelection(rect));
}

const ImageSelection* EditorState::FindImageSelection(const EWideString& id) const {
    // The result points at the table's own object, so do not keep it across a later
    // RememberImageSelection for the same id.
    return image_selections.Search(id);
}

std::vector<EWideString> EditorState::ImageComboEntries(CZokskinDoc& document) const {
    std::vector<EWideString> entries;
    auto& table = document.GetSkinManager().GetResourceTable();
    for (uint32_t i = 0; i < table.GetLength(); ++i) {
        auto* entry = table.GetAt(static_cast<int>(i));
        if (!entry || !AsImageResource(entry->object)) continue;
        entries.push_back(entry->tag);
        // An image ID_A with a remembered rectangle at 0, 0 of 32 by 16 yields two entries, ID_A
        // and ID_A:RECT(0,0,32,16).
        if (const ImageSelection* rect = FindImageSelection(entry->tag)) {
            EWideString text = entry->tag;
            text += u":RECT(";
            text += Decimal(rect->x);
            text += u",";
            text += Decimal(rect->y);
            text += u",";
            text += Decimal(rect->width);
            text += u",";
            text += Decimal(rect->height);
            text += u")";
            entries.push_back(text);
        }
    }
    // The test comes before the decrement, so the unsigned index stops at 0 without wrapping:
    // length 3 visits 2, 1, 0 and length 0 visits nothing.
    for (uint32_t i = recent_image_refs.GetLength(); i-- > 0;) {
        if (const EWideString* reference = recent_image_refs.GetAt(static_cast<int>(i))) entries.push_back(*reference);
    }
    return entries;
}

std::vector<EWideString> EditorState::SoundComboEntries(CZokskinDoc& document) const {
    std::vector<EWideString> entries;
    auto& table = document.GetSkinManager().GetResourceTable();
    for (uint32_t i = 0; i < table.GetLength(); ++i) {
        auto* entry = table.GetAt(static_cast<int>(i));
        if (entry && AsSoundResource(entry->object)) entries.push_back(entry->tag);
    }
    return entries;
}

int EditorState::RenameSelection(CZokskinDoc& document, Prompts* prompts, const EWideString& newId,
                                 const RelabelTreeNode& relabel) {
    // Has to precede the duplicate checks, where an unchanged resource or style id would collide
    // with the object itself.
    if (selection.sel_id.Compare(newId.GetText()) == 0) return 0;
    ESkinManager& manager = document.GetSkinManager();
    auto refuse = [&](const char* tail) {
        if (prompts) prompts->Error(Utf8FromWide(newId) + tail);
        return 1;
    };
    EWideString label = newId;
    // A copy, because sel_id is overwritten before relabel is told the old id.
    EWideString oldId = selection.sel_id;
    bool relabelNode = true;
    switch (selection.sel_kind) {
        case SKIN_OBJECT_RESOURCE: {
            if (manager.FindResource(newId.GetText())) return refuse(" リソース識別子が重複しています。");
            // A selection whose entry is gone renames nothing.
            VRAObject* object = DetachEntry(manager.GetResourceTable(), oldId);
            if (!object) return 0;
            // The table is ordered by tag, so a new id means a new position; changing the tag in
            // place would break the order InsertSorted searches by.
            InsertSorted(manager.GetResourceTable(), newId, object);
            break;
        }
        case SKIN_OBJECT_STYLE: {
            if (manager.FindStyle(newId.GetText())) return refuse(" スタイル識別子が重複しています。");
            EDescription* style = DetachEntry(manager.GetStyleTable(), oldId);
            if (!style) return 0;
            // A style carries its id twice, as the table tag and as its own attribute, and both
            // have to change together.
            style->SetAttrString(u"id", newId.GetText());
            InsertSorted(manager.GetStyleTable(), newId, style);
            selection.sel_node = style;
            label = StyleLabel(style, newId);
            break;
        }
        case SKIN_OBJECT_PAGE: {
            EDescription& pages = manager.GetPageList();
            for (int i = 0; i < pages.GetContentCount(); ++i) {
                EDescription* page = pages.GetContentAt(i);
                // The selected page is skipped by pointer, so only another page's id counts as a
                // duplicate.
                if (page && page != selection.sel_page && page->GetAttrString(u"id").Compare(newId.GetText()) == 0) {
                    return refuse(" ページ識別子が重複しています。");
                }
            }
            if (auto* page = SafeDynamicCast<EDescription>(selection.sel_node)) page->SetAttrString(u"id", newId.GetText());
            break;
        }
        case SKIN_OBJECT_ITEM: {
            auto* item = SafeDynamicCast<EDescription>(selection.sel_node);
            // Item ids are not checked for duplicates. The label is rebuilt after the id is set,
            // since ItemLabel reads the element.
            if (item) {
                item->SetAttrString(u"id", newId.GetText());
                label = ItemLabel(item);
            }
            break;
        }
        default:
            relabelNode = false;
            break;
    }
    selection.sel_id = newId;
    if (relabelNode && relabel) {
        relabel(selection.sel_kind, oldId, SafeDynamicCast<EDescription>(selection.sel_node), selection.sel_page, newId,
                label);
    }
    return 0;
}
