/*
 * Builds a combo box from child sprites and passes events between them. Create makes the field and
 * the drop button, and CreateList puts the list with its frame and scroll bar below them. The
 * child list holds the parts, while the member pointers only refer to them and may be null, so
 * they are cleared when a part is removed. Input reaches the parts through the base class and
 * their reports come back through Notify, which opens or closes the list and copies a chosen line
 * into the field. SyncListScroll then brings the bar into line with the list.
 */
#include "forms/combo_list_sprite.h"

#include <algorithm>
#include <memory>
#include <new>

#include "forms/button_sprite.h"
#include "forms/list_view_sprite.h"
#include "forms/scroll_bar_sprite.h"
#include "forms/static_frame_sprite.h"
#include "forms/text_edit_sprite.h"

EComboListSprite::EComboListSprite() { style |= STYLE_TAB_STOP; }

EComboListSprite::~EComboListSprite() = default;

void EComboListSprite::ForgetPart(const ESprite* sprite) {
    if (sprite == edit) edit = nullptr;
    if (sprite == dropButton) dropButton = nullptr;
    if (sprite == listFrame) listFrame = nullptr;
    if (sprite == listView) listView = nullptr;
    if (sprite == listScroll) listScroll = nullptr;
}

ResultCode EComboListSprite::RemoveSprite(ESprite* sprite) {
    const ResultCode result = ESpriteInterface::RemoveSprite(sprite);
    // Only a removal that succeeded clears the pointer; after a refused one the part is still a
    // child and stays in use.
    if (result == 0) ForgetPart(sprite);
    return result;
}

void EComboListSprite::RemoveAllSprites() {
    ESpriteInterface::RemoveAllSprites();
    edit = nullptr;
    dropButton = nullptr;
    listFrame = nullptr;
    listView = nullptr;
    listScroll = nullptr;
}

// --- creation ---

int EComboListSprite::Create(const ComboListStyle& comboStyle) {
    DeleteAllSprites();
    listShown = 0;
    headHeight = 0;
    // The field is the one part a combo cannot do without.
    if (!(comboStyle.parts & COMBO_PART_EDIT)) return 1;
    style_ = comboStyle;
    if (!MakeImageBuffer([&] {
            return ESpriteServer::Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, comboStyle.width, comboStyle.height, 32,
                                         0);
        }))
        return 1;
    const int32_t width = GetImage()->width;
    const int32_t height = GetImage()->height;

    EditTextStyle editStyle = comboStyle.edit_text;
    editStyle.height = editStyle.middle_image ? editStyle.middle_image->height : 0;
    const ImageInfo* dropImage =
        (comboStyle.parts & COMBO_PART_DROP_BUTTON) ? comboStyle.drop_button.images[BUTTON_STATE_NORMAL] : nullptr;
    const int32_t dropWidth = dropImage ? dropImage->width : 0;
    const int32_t dropHeight = dropImage ? dropImage->height : 0;
    // The field gets what the drop button leaves, at least one pixel: 200 wide with a 20 wide
    // button gives 180.
    editStyle.width = std::max(width - dropWidth, 1);
    // The field row is as tall as the taller of its two parts, so that the list never covers it.
    headHeight = std::max(editStyle.height, dropHeight);

    // Each part is ours until the list holds it: one whose creation throws, or that cannot join
    // the list for want of memory, is deleted, and the creation throws.
    std::unique_ptr<ETextEditSprite> madeEdit(new ETextEditSprite);
    if (madeEdit->Create(editStyle) != 0) return 1;
    if (AddSprite(0, madeEdit.get()) != 0) throw std::bad_alloc();
    // Ownership passes to the child list only after AddSprite has succeeded; releasing earlier
    // would leak the field when the throw above happens.
    edit = madeEdit.release();
    edit->SetVisible(1);

    if (comboStyle.parts & COMBO_PART_DROP_BUTTON) {
        std::unique_ptr<EButtonSprite> madeButton(new EButtonSprite);
        if (madeButton->Create(comboStyle.drop_button) != 0) {
            // The field has already joined the list, so it is deleted too and no half-made combo
            // remains.
            DeleteAllSprites();
            return 1;
        }
        madeButton->SetPosition(editStyle.width, 0);
        if (AddSprite(0, madeButton.get()) != 0) throw std::bad_alloc();
        dropButton = madeButton.release();
        dropButton->SetVisible(1);
    }

    // A list needs room below the field row: a combo 22 high with a row of 22 gets none.
    // CreateList reports no refusal, so Create still answers 0 when the list itself cannot be
    // made.
    if (headHeight < height && (comboStyle.parts & COMBO_PART_LIST_VIEW)) CreateList();

    // CreateList does not make its parts visible, so a list that stands open has to be shown here,
    // once they exist.
    if (style_.mode == COMBO_LIST_MODE_LIST) ShowList(1);
    // The disabled field is also what OnLButtonDown goes by to open the list on a press.
    if (style_.mode == COMBO_LIST_MODE_PICK) edit->Enable(0);
    return 0;
}

void EComboListSprite::CreateList() {
    const int32_t width = GetImage()->width;
    const int32_t listHeight = GetImage()->height - headHeight;
    int32_t scrollWidth = 0;
    if (style_.parts & COMBO_PART_LIST_SCROLL) {
        const ImageInfo* up = style_.list_scroll.up_button.images[BUTTON_STATE_NORMAL];
        // The bar is as wide as its up button's image, but no wider than the combo; without that
        // image it is 0 and the list takes the whole width.
        scrollWidth = up ? std::min(up->width, width) : 0;
    }
    ListViewStyle listStyle = style_.list_view;
    listStyle.width = std::max(width - scrollWidth, 1);
    listStyle.height = listHeight;
    std::unique_ptr<EListViewSprite> madeList(new EListViewSprite);
    if (madeList->Create(listStyle) != 0) return;
    madeList->SetPosition(0, headHeight);
    if (AddSprite(0, madeList.get()) != 0) throw std::bad_alloc();
    listView = madeList.release();

    if (style_.parts & COMBO_PART_LIST_FRAME) {
        std::unique_ptr<EStaticFrameSprite> frame(new EStaticFrameSprite);
        // A frame that cannot be made ends the method, so the list then has neither frame nor
        // scroll bar.
        if (frame->Create(&style_.list_frame, listStyle.width, listStyle.height) != 0) return;
        frame->SetPosition(0, headHeight);
        if (AddSprite(1, frame.get()) != 0) throw std::bad_alloc();
        listFrame = frame.release();
    }

    if (style_.parts & COMBO_PART_LIST_SCROLL) {
        ScrollBarStyle barStyle = style_.list_scroll;
        barStyle.width = scrollWidth;
        LayoutScrollBarStyle(&barStyle, listHeight);
        std::unique_ptr<EScrollBarSprite> madeScroll(new EScrollBarSprite);
        if (madeScroll->Create(barStyle) != 0) return;
        madeScroll->SetPosition(listStyle.width, headHeight);
        if (AddSprite(0, madeScroll.get()) != 0) throw std::bad_alloc();
        listScroll = madeScroll.release();
        // Attached last, when both the list and the bar are children of the combo.
        listScroll->AttachTarget(listView);
    }
}

void EComboListSprite::ShowList(int flag) {
    // Parts that were not made are null and skipped. The casts give the braced list a single
    // element type.
    for (ESpriteInterface* part :
         {listFrame, static_cast<ESpriteInterface*>(listView), static_cast<ESpriteInterface*>(listScroll)})
        if (part) part->SetVisible(flag);
    listShown = flag ? 1 : 0;
}

void EComboListSprite::SyncListScroll() {
    if (!listView || !listScroll) return;
    // Read before the range changes: a new range hands the bar's old position to the list.
    const int32_t first = listView->GetVertPosition();
    if (listScroll->GetRange() != listView->GetVertRange()) listScroll->SetRange(listView->GetVertRange());
    // Compared after the range is set: with the list at 5 and the bar at 0 the two differ, and the
    // saved 5 is put back.
    if (listScroll->GetPosition() != first) listScroll->SetPosition(first);
}

// --- text ---

const char16_t* EComboListSprite::GetText() { return edit ? edit->GetText() : ESpriteInterface::GetText(); }

int EComboListSprite::SetText(const char16_t* text) { return edit ? edit->SetText(text) : 1; }

void EComboListSprite::SetFontFace(const char16_t* face) {
    if (edit) edit->SetFontFace(face);
    if (listView) listView->SetFontFace(face);
}

// --- input ---

int EComboListSprite::OnLButtonDown(uint32_t flags, int32_t x, int32_t y) {
    const ImagePoint p = InverseTransformPoint(x, y);
    if (edit && ChildAt(p.x, p.y, nullptr, 0) == edit) {
        // A press on a disabled field opens the list and goes no further. On an enabled field it
        // closes a dropped list and is then passed on, so that the field gets it.
        if (!edit->IsEnabled()) {
            ShowList(1);
            return 1;
        }
        if (DropsDown()) ShowList(0);
    }
    const int handled = ESpriteInterface::OnLButtonDown(flags, x, y);
    // A press on a line takes the focus into the list and then closes it: keys typed next
    // belong to the field again.
    if (!listShown) TakeFocusFromHiddenList();
    SyncListScroll();
    return handled;
}

bool EComboListSprite::IsListPart(const ESpriteInterface* part) const {
    // The test for null comes first because a part that was not made is null too and would match.
    return part && (part == listView || part == listScroll || part == listFrame);
}

ESpriteInterface* EComboListSprite::FocusAfterList() const {
    // A pick list's field takes no keys: the focus then stays with the combo alone.
    return edit && edit->IsEnabled() ? edit : nullptr;
}

void EComboListSprite::TakeFocusFromHiddenList() {
    // Kept in a local because focusChild is cleared before the part is told that it lost the
    // focus.
    ESpriteInterface* focused = focusChild;
    if (!IsListPart(focused)) return;
    if (ESpriteInterface* next = FocusAfterList()) {
        SetFocusChild(next);
        return;
    }
    focusChild = nullptr;
    focused->OnKillFocus();
}

int EComboListSprite::OnMouseWheel(uint32_t flags, uint32_t delta, int32_t x, int32_t y) {
    const int handled = ESpriteInterface::OnMouseWheel(flags, delta, x, y);
    // The wheel may have scrolled the list without the bar, so the bar is brought up to date
    // afterwards.
    SyncListScroll();
    return handled;
}

int EComboListSprite::OnWindowMessage(platform::WindowHandle window, uint32_t message, platform::WPARAM wParam,
                                      platform::LPARAM lParam) {
    const int handled = ESpriteInterface::OnWindowMessage(window, message, wParam, lParam);
    SyncListScroll();
    return handled;
}

int EComboListSprite::Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) {
    // The combo's own reports go up to the base; the code below deals only with those of its
    // parts.
    if (!sender || sender == this) return ESpriteInterface::Notify(sender, code, parameter);
    if (sender == edit) {
        // Sent on in the combo's name, so the container sees the combo as the sender and not the
        // field inside it. Other codes from the field end here.
        if (code == NOTIFY_EDIT_CHANGE) return ESpriteInterface::Notify(this, NOTIFY_EDIT_CHANGE, parameter);
        return 0;
    }
    if (sender == dropButton) {
        ShowList(!listShown);
        return 0;
    }
    // The parameter is the number of the clicked line.
    if (sender == listView && code == NOTIFY_LIST_CLICK) {
        // A line without a first column leaves the field as it is.
        const EListViewSprite::ELine* line = listView->GetLine(parameter);
        const char16_t* text = line ? line->GetColumnText(0) : nullptr;
        if (text && edit) edit->SetText(text);
        if (DropsDown()) ShowList(0);
    }
    return 0;
}

void EComboListSprite::OnKillFocus() {
    // Closed before the base handles the loss, so that the test on listShown below sees the final
    // state.
    if (DropsDown()) ShowList(0);
    ESpriteInterface::OnKillFocus();
    // The closed list keeps no focus: the field takes it when the combo gets it back.
    if (!listShown && IsListPart(focusChild)) focusChild = FocusAfterList();
    // The combo reports the loss itself, since Notify passes on nothing but changes from its
    // field.
    ESpriteInterface::Notify(this, NOTIFY_EDIT_KILLFOCUS, 0);
}
