#pragma once
// The kinds of object a skin is made of, and the editor's record of what is selected. The
// selection, the tree's item data and the clipboard all speak in these kinds.
#include <cstdint>

#include "stdlib/estring.h"

class EDescription;
class VRAObject;

enum SkinObjectKind : int32_t {
    SKIN_OBJECT_NONE = -1,
    SKIN_OBJECT_RESOURCE = 0,  // an image or sound resource (EResourceData)
    SKIN_OBJECT_STYLE = 1,     // a style element
    SKIN_OBJECT_PAGE = 2,      // a page or window element
    SKIN_OBJECT_ITEM = 3,      // an item element of a page or window
};

// The selected object. sel_node is the EResourceData of a resource (as its VRAObject) or the
// EDescription of a style, page or item; sel_page is the selected page, or the page that holds
// the selected item. Both point into the document and are not owned.
struct SelectionRecord {
    int32_t sel_kind = SKIN_OBJECT_NONE;
    EWideString sel_id;
    VRAObject* sel_node = nullptr;
    EDescription* sel_page = nullptr;

    void Clear() {
        sel_kind = SKIN_OBJECT_NONE;
        sel_id = u"";
        sel_node = nullptr;
        sel_page = nullptr;
    }
};

// A remembered rectangle of an image resource, in pixels.
struct ImageSelection {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Item data of one node of the skin tree: kind -1 for the three roots; the id (empty for the
// roots); the style, page or item element (null for roots and resources).
struct SkinTreeItemData {
    int32_t kind = SKIN_OBJECT_NONE;
    EWideString id;
    EDescription* node = nullptr;
};
