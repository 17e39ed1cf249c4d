#pragma once
// What every view and form of the editor shares, without any widget: the selection, the
// settings, the remembered image rectangles and the recently used image references, with the
// helpers the forms call (renaming the selection, the lists of the image and sound combo
// boxes, the checkerboard, the red/blue exchange).
#include <cstdint>
#include <functional>
#include <vector>

#include "editor/model/settings.h"
#include "editor/model/skin_object.h"
#include "stdlib/obj_array.h"
#include "stdlib/tagged_array.h"

class CZokskinDoc;
struct ImageBuffer;
class Prompts;

// Most image references remembered.
constexpr uint32_t RECENT_IMAGE_REF_LIMIT = 8;

// Exchanges the low and the third byte of a 24-bit colour and clears the top byte.
constexpr uint32_t SwapRedBlue(uint32_t c) { return ((c << 16) & 0xFFFFFF) | ((c >> 16) & 0xFF) | (c & 0xFF00); }

// Fills a 32-bit image with 32 x 32 cells: back_color2 where (x / 32) xor (y / 32) is even,
// back_color1 where it is odd (colours 0xRRGGBB). std::bad_alloc, nothing drawn, when the
// drawing context or its tables cannot be made.
void DrawCheckerboard(ImageBuffer* image, uint32_t backColor1, uint32_t backColor2);

class EditorState {
  public:
    SelectionRecord selection;
    EditorSettings settings;
    ETaggedArray<ImageSelection> image_selections;
    EObjArray<EWideString> recent_image_refs;  // oldest first

    // Moves the reference to the end, or appends it, keeping at most eight.
    void AddRecentImageRef(const EWideString& reference);
    // Stores the rectangle under the image id, replacing an existing one.
    void RememberImageSelection(const EWideString& id, const ImageSelection& rect);
    const ImageSelection* FindImageSelection(const EWideString& id) const;

    // The image combo's list: every image id in id order, each followed by its remembered
    // rectangle as id:RECT(x,y,w,h) when there is one, then the recent references newest first.
    std::vector<EWideString> ImageComboEntries(CZokskinDoc& document) const;
    // Every sound id in id order.
    std::vector<EWideString> SoundComboEntries(CZokskinDoc& document) const;

    // Gives the selected object the new id. 0 when done or nothing to do, 1 when the id is
    // refused (the message shown through prompts). relabel is called with the tree node's
    // kind, old id, element, new id and label when a tree node is to follow.
    using RelabelTreeNode = std::function<void(int32_t kind, const EWideString& oldId, EDescription* element,
                                               EDescription* page, const EWideString& newId,
                                               const EWideString& label)>;
    int RenameSelection(CZokskinDoc& document, Prompts* prompts, const EWideString& newId,
                        const RelabelTreeNode& relabel);
};
