#pragma once
// The page canvas without its widget: the page built by the skin manager into a windowless
// sprite view over a checkerboard (base page and background behind the items), the mapping of
// mouse points to snapped page points, and the mouse protocol that selects, moves and places
// items. The widget turns its events into these calls and carries out what they answer (tree
// selection, status text, the item form).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "editor/model/sprite_view_interface.h"
#include "stdlib/estring.h"

class EDescription;
class ESkinManager;
struct ImageBuffer;

// A client point of a zoomed, scrolled view snapped to the grid of the image beneath:
// (client + scroll) / zoom, to the nearest multiple of grid (halves up), within 0..limit.
int32_t SnapToGrid(int32_t client, int32_t scroll, int32_t zoom, int32_t grid, int32_t limit);

// The display name of an item tag in the insertion prompt ("オブジェクト" for tags unknown).
const char* ItemKindDisplayName(const EWideString& tag);
// What the status bar shows while a new item waits to be placed (UTF-8).
std::string InsertionPrompt(const EWideString& tag);

class PageCanvas {
  public:
    // The page shown for the canvas's whole life (not owned).
    explicit PageCanvas(EDescription* page);
    // Deletes a pending item.
    ~PageCanvas();
    PageCanvas(const PageCanvas&) = delete;
    PageCanvas& operator=(const PageCanvas&) = delete;

    // Drops any pending item, the drag and the selected sprite, then builds the page (and the
    // page its base attribute names, from the manager's page list) into the view with the
    // checkerboard behind it. The manager's sprite map then holds the page's own items. True
    // when the page is shown whole (items the page's faults or the budget leave out are told
    // and left out, as ever); false when memory ran out: the view is then empty, with neither
    // image nor sprites, the sprite map too, and "画像バッファの作成に失敗しました。" was told
    // through the manager's error output, at every build that fails. Throws nothing for memory.
    bool Build(ESkinManager& manager, const std::function<void(ImageBuffer*)>& checkerboard);

    // Takes the new item over (an older pending one is deleted); it waits to be dragged onto
    // the page.
    void BeginInsert(EDescription* item);
    EDescription* PendingItem() const { return pendingItem; }
    // Deletes the pending item, ends any drag, forgets the selected sprite, hides the guides.
    void Cancel();

    // What a button release did.
    struct Placed {
        EDescription* element = nullptr;  // the item now in the page (handed over), or null
        int index = -1;                   // its place among the page's children
    };
    struct Moved {
        ESpriteInterface* sprite = nullptr;  // the item dragged, or null
        EDescription* element = nullptr;     // its element, null when the map has none
    };

    // The mouse at a snapped page point. Moves update the guides; a press with a pending item
    // starts its rectangle, a press on an item answers its element to be selected (and starts a
    // drag when it was selected already); a release places the pending item in front of
    // `before` (an item of the page, or null: first) or ends a move, writing x and y.
    void MouseMove(int32_t x, int32_t y);
    EDescription* LeftButtonDown(int32_t x, int32_t y, ESkinManager& manager);
    Placed LeftButtonUpPlacing(int32_t x, int32_t y, const EDescription* before);
    Moved LeftButtonUpMoving(ESkinManager& manager);

    bool IsDragging() const { return dragging != 0; }
    ESpriteInterface* SelectedSprite() const { return selectedSprite; }
    const GuideRect& Guides() const { return guideRect; }
    bool GuidesShown() const { return guidesShown; }
    void SetGuideColour(uint32_t colour) { guideColour = colour; }

    EDescription* Page() const { return page; }
    ESpriteViewInterface& View() { return view; }
    // The size of the built page's image (0 x 0 when it has none).
    int32_t ImageWidth() const;
    int32_t ImageHeight() const;

    // The page shown last by any canvas and the scroll position last kept for it.
    static const EWideString& RememberedPageId();
    static void Remember(const EWideString& pageId, int32_t scrollX, int32_t scrollY);
    static void RememberedScroll(int32_t* x, int32_t* y);

  private:
    class CanvasBuildMessages;

    // The page's canvas and items, its base page and the checkerboard, into the emptied view;
    // std::bad_alloc when memory runs out.
    void Compose(ESkinManager& manager, const EDescription* baseElement,
                 const std::function<void(ImageBuffer*)>& checkerboard);
    // Hands the layer to the view; std::bad_alloc, the layer deleted, when the view cannot take it.
    void AddLayer(int32_t priority, std::unique_ptr<ESprite> layer);
    // Nothing shown, nothing mapped, nothing selected or dragged.
    void Empty(ESkinManager& manager) noexcept;
    void ShowGuides(bool show);

    EDescription* page;
    ESpriteViewInterface view;
    ESpriteInterface* selectedSprite = nullptr;
    int32_t grabX = 0;
    int32_t grabY = 0;
    EDescription* pendingItem = nullptr;
    uint8_t dragging = 0;
    GuideRect guideRect;
    bool guidesShown = false;
    uint32_t guideColour = 0x40004080;
};
