#pragma once
// EComboListSprite: a text field with an optional drop button above an optional list (a list
// view, a frame around it and a scroll bar that drives it), from a ComboListStyle. The list is
// always open, or drops down from the button; pressing a line copies its first column into the
// field. A pick list's field cannot be typed into: pressing it opens the list.
#include <cstdint>

#include "forms/sprite_interface.h"
#include "forms/style_records.h"

class EButtonSprite;
class EListViewSprite;
class EScrollBarSprite;
class ETextEditSprite;

class EComboListSprite : public ESpriteInterface {
    VRA_DECLARE_CLASS(EComboListSprite, ESpriteInterface)

  public:
    EComboListSprite();
    ~EComboListSprite() override;

    // Builds the parts: 1 without the edit part, or when the combo's image, the edit or the drop
    // button cannot be made (nothing is left of the combo then). A list part that fails leaves
    // the combo without the rest of the list, and the answer is still 0. std::bad_alloc when a
    // part cannot join the combo's list for want of memory (the part deleted).
    int Create(const ComboListStyle& comboStyle);
    // Shows or hides the list's parts.
    void ShowList(int flag);
    int IsListShown() const { return listShown; }
    // The height of the field row: the taller of the edit and the drop button.
    int32_t GetHeadHeight() const { return headHeight; }

    ETextEditSprite* GetEdit() const { return edit; }
    EButtonSprite* GetDropButton() const { return dropButton; }
    ESpriteInterface* GetListFrame() const { return listFrame; }
    EListViewSprite* GetListView() const { return listView; }
    EScrollBarSprite* GetListScroll() const { return listScroll; }
    const ComboListStyle& GetComboStyle() const { return style_; }

    const char16_t* GetText() override;
    int SetText(const char16_t* text) override;
    void SetFontFace(const char16_t* face) override;
    int OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    int OnMouseWheel(uint32_t flags, uint32_t delta, int32_t x, int32_t y) override;
    int OnWindowMessage(platform::WindowHandle window, uint32_t message, platform::WPARAM wParam,
                        platform::LPARAM lParam) override;
    int Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) override;
    void OnKillFocus() override;

    // The parts are owned through the sprite list: one deleted or taken out is forgotten here.
    ResultCode RemoveSprite(ESprite* sprite) override;
    void RemoveAllSprites() override;

  protected:
    bool DropsDown() const { return style_.mode != COMBO_LIST_MODE_LIST; }
    // Builds the list view, its frame and its scroll bar below the head, in this order; a part
    // that fails ends the list there.
    void CreateList();
    // The scroll bar follows the list after the list scrolled itself.
    void SyncListScroll();
    // A focus left in the closed list returns to the field (an enabled one; else it is dropped).
    void TakeFocusFromHiddenList();
    bool IsListPart(const ESpriteInterface* part) const;
    // Where the focus goes from the closed list: the field, or nowhere in a pick list.
    ESpriteInterface* FocusAfterList() const;
    void ForgetPart(const ESprite* sprite);

    ComboListStyle style_{};
    ETextEditSprite* edit = nullptr;
    EButtonSprite* dropButton = nullptr;
    ESpriteInterface* listFrame = nullptr;
    EListViewSprite* listView = nullptr;
    EScrollBarSprite* listScroll = nullptr;
    int32_t listShown = 0;
    int32_t headHeight = 0;

  private:
    // Controls make their image from their style only: the image holder's Create stays out of reach.
    using ESpriteInterface::Create;
};
