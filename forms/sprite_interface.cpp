/*
 * Joins form elements into a tree and routes input through it. Mouse events go down: each level
 * converts the point to its own coordinates and passes it to the capture holder or else the first
 * child hit, while window messages follow the focused children. Notifications, cursor and sound
 * requests climb from parent to parent until an override answers. The focus, hover and capture
 * pointers and the name index only refer to children, so the removing methods clear them before
 * the sprite list lets a child go.
 */
#include "forms/sprite_interface.h"

#include "forms/form_resource_manager.h"
#include "forms/window_sprite_interface.h"
#include "stdlib/out_of_memory.h"

ESpriteInterface::~ESpriteInterface() {
    // A page that a form manager built leaves its list of pages.
    SetFormManager(nullptr);
    // Leave the parent while this object is still an interface, so that the parent's references
    // and its name index let go of it.
    LeaveServer();
    // Cleared directly: from here no OnKillFocus or CancelCapture goes out to the children.
    focusChild = hoverChild = captureChild = nullptr;
    ClearNameIndex();
}

int ESpriteInterface::IsKindOf(const char* className) const {
    return ClassNameEquals(className, kClassName) ? 1 : ESpriteServer::IsKindOf(className);
}

// The void pointer is made from this class's own pointer, so it may be cast back only to the class
// that was named. Other names are passed on to the base class.
void* ESpriteInterface::DynamicCast(const char* className) {
    return ClassNameEquals(className, kClassName) ? static_cast<void*>(this) : ESpriteServer::DynamicCast(className);
}

ESpriteInterface* ESpriteInterface::AsInterface(ESprite* sprite) { return SafeDynamicCast<ESpriteInterface>(sprite); }

ESpriteInterface* ESpriteInterface::GetParentInterface() const { return AsInterface(GetServer()); }

// --- the sprite list and the name index ---

void ESpriteInterface::ClearNameIndex() {
    // The index only borrows the children, so its entries let go of them before they are deleted.
    nameIndex.ReleaseObjects();
    nameIndex.DeleteAll();
}

// Indexes the child first and lists it second, so that running out of memory for the index leaves
// the list untouched. When a name is already taken, the earlier child keeps the entry and the new
// one joins without being findable by name. Unnamed children and plain sprites are not indexed
// either.
ResultCode ESpriteInterface::AddSprite(int32_t value, ESprite* sprite) {
    ESpriteInterface* child = AsInterface(sprite);
    bool indexed = false;
    if (child && !child->name.IsEmpty() && !nameIndex.Search(child->name)) {
        // A child that cannot be indexed does not join the list either.
        const int inserted = OrWhenMemoryIsOut(-1, [&] { return nameIndex.Insert(child->name, child) ? 1 : 0; });
        if (inserted < 0) return 1;
        indexed = inserted != 0;
    }
    const ResultCode result = ESpriteServer::AddSprite(value, sprite);
    if (result != 0 && indexed) {
        // The sprite did not join the list: the index must not name it.
        int at = 0;
        // The entry is removed only when it really belongs to this child. Its object is set to
        // null first, because the index does not own it.
        if (nameIndex.Search(child->name, &at) == child) {
            nameIndex.GetAt(at)->object = nullptr;
            nameIndex.RemoveAt(at);
        }
    }
    return result;
}

void ESpriteInterface::ForgetChild(ESprite* sprite) {
    // Has to run before the base class takes the sprite out, since the parent check below would
    // fail afterwards and leave the references standing.
    ESpriteInterface* child = AsInterface(sprite);
    // Only a child of this list has references or an index entry here.
    if (!child || sprite->GetServer() != this) return;
    if (child == focusChild) {
        // The child hears of the loss while it is still recorded as focused, so OnKillFocus sees
        // the old state.
        child->OnKillFocus();
        focusChild = nullptr;
    }
    if (child == hoverChild) hoverChild = nullptr;
    // Cancels the whole capture path from the outermost parent down, not just this level.
    if (child == captureChild) ReleaseCapture(child);
    if (!child->name.IsEmpty()) {
        int at = 0;
        if (nameIndex.Search(child->name, &at)) {
            nameIndex.GetAt(at)->object = nullptr;
            nameIndex.RemoveAt(at);
        }
    }
}

void ESpriteInterface::ForgetAllChildren() {
    if (focusChild) {
        ESpriteInterface* old = focusChild;
        old->OnKillFocus();
        focusChild = nullptr;
    }
    hoverChild = nullptr;
    if (captureChild) ReleaseCapture(nullptr);
    ClearNameIndex();
}

ResultCode ESpriteInterface::RemoveSprite(ESprite* sprite) {
    ForgetChild(sprite);
    return ESpriteServer::RemoveSprite(sprite);
}

void ESpriteInterface::RemoveAllSprites() {
    ForgetAllChildren();
    ESpriteServer::RemoveAllSprites();
}

ResultCode ESpriteInterface::DeleteSprite(ESprite* sprite) {
    ForgetChild(sprite);
    return ESpriteServer::DeleteSprite(sprite);
}

void ESpriteInterface::DeleteAllSprites() {
    ForgetAllChildren();
    ESpriteServer::DeleteAllSprites();
}

void ESpriteInterface::Release() {
    ESpriteServer::Release();
    SetFormManager(nullptr);
}

void ESpriteInterface::SetFormManager(EFormResourceManager* manager) {
    // Setting the same manager again must not register the page twice. On a change, the old
    // manager forgets the page before the new one learns of it.
    if (manager == formManager) return;
    if (formManager) formManager->ForgetPage(this);
    formManager = manager;
    if (formManager) formManager->RegisterPage(this);
}

// --- plain operations of a form element ---

void ESpriteInterface::Enable(int flag) { enabled = flag ? 1 : 0; }

const char16_t* ESpriteInterface::GetText() { return u""; }

int ESpriteInterface::SetText(const char16_t*) { return 0; }

void ESpriteInterface::SetFontFace(const char16_t*) {}

int ESpriteInterface::ApplyCommand(EDescription*, int32_t) { return 0; }

// Does not update the parent's name index, so the name belongs in place before the child is added,
// as AddChild does it.
void ESpriteInterface::SetName(const char16_t* text) { name = text ? text : u""; }

ResultCode ESpriteInterface::AddChild(const char16_t* childName, ESpriteInterface* child) {
    if (!child) return 1;
    // The name is set before the child joins, because AddSprite files it under the name it has at
    // that moment. Running out of memory here returns 1 with the child not added.
    if (!OrWhenMemoryIsOut(false, [&] {
            child->SetName(childName);
            return true;
        }))
        return 1;
    const ResultCode result = AddSprite(nextPriority, child);
    // Counts up with each child, so children follow one another in the order in which they were
    // added.
    ++nextPriority;
    // A container with a tab stop inside becomes one itself, which lets MoveFocus of its parent
    // enter it. The flag is taken once, at this moment; a style the child gets later does not
    // reach the container.
    style |= child->style & STYLE_TAB_STOP;
    return result;
}

ESpriteInterface* ESpriteInterface::FindChild(const char16_t* childName, int recurse) {
    // The index holds direct children only, so these win over deeper ones of the same name; after
    // that the search goes depth first in list order.
    if (ESpriteInterface* found = nameIndex.Search(childName ? childName : u"")) return found;
    if (!recurse) return nullptr;
    for (int32_t i = 0; i < GetSpriteCount(); ++i)
        if (ESpriteInterface* child = AsInterface(GetSpriteAt(i)))
            if (ESpriteInterface* found = child->FindChild(childName, 1)) return found;
    return nullptr;
}

int32_t ESpriteInterface::GetChildIndex(ESpriteInterface* child) const {
    const int32_t at = FindSprite(child);
    // A sprite that is not a child also gives 0, so the result alone does not tell it from the
    // first child.
    return at < 0 ? 0 : at;
}

// --- hit testing and mouse dispatch ---

bool ImageSolidAt(const ImageInfo* image, ImagePoint p) {
    if (!image || p.x < 0 || p.y < 0 || p.x >= image->width || p.y >= image->height) return false;
    // The alpha is the top byte of the pixel: 128 and above is solid, 127 and below lets the hit
    // through.
    if (image->format & IMAGE_FLAG_ALPHA) return (GetImagePixel(image, p.x, p.y) >> 24) >= 128;
    if (image->format & IMAGE_FLAG_KEY) return GetImagePixel(image, p.x, p.y) != image->key;
    return true;
}

int ESpriteInterface::HitTest(int32_t x, int32_t y) {
    const ImageBuffer* img = GetImage();
    // An element without an image takes no hit, nor do its children through it; likewise children
    // are reached only within the image's bounds.
    if (!img) return 0;
    const ImagePoint p = InverseTransformPoint(x, y);
    if (p.x < 0 || p.y < 0 || p.x >= img->width || p.y >= img->height) return 0;
    // A plain container's own picture (neither alpha nor key) takes no hit; its children may.
    if ((img->format & (IMAGE_FLAG_ALPHA | IMAGE_FLAG_KEY)) && ImageSolidAt(img, p)) return 1;
    return ChildAt(p.x, p.y, nullptr, 0) ? 1 : 0;
}

ESpriteInterface* ESpriteInterface::ChildAt(int32_t x, int32_t y, ESpriteInterface* after, int enabledOnly) {
    int32_t start = 0;
    // A search can be resumed behind a child found earlier. Starting from a sprite that is not in
    // the list finds nothing.
    if (after) {
        const int32_t at = FindSprite(after);
        if (at < 0) return nullptr;
        start = at + 1;
    }
    for (int32_t i = start; i < GetSpriteCount(); ++i) {
        ESpriteInterface* child = AsInterface(GetSpriteAt(i));
        if (!child || !child->IsVisible() || (enabledOnly && !child->IsEnabled())) continue;
        if (child->HitTest(x, y)) return child;
    }
    return nullptr;
}

ESpriteInterface* ESpriteInterface::MouseTarget(ImagePoint local, int enabledOnly) {
    // The capture holder gets the event wherever the point lies, even when it is hidden or
    // disabled.
    return captureChild ? captureChild : ChildAt(local.x, local.y, nullptr, enabledOnly);
}

void ESpriteInterface::OnMouseMove(uint32_t flags, int32_t x, int32_t y) {
    if (!enabled) return;
    const ImagePoint p = InverseTransformPoint(x, y);
    ESpriteInterface* target = MouseTarget(p, 0);  // disabled children get hover too
    // The old child hears that the mouse left before the new one hears of the move, so two
    // children do not show hover at once.
    if (target != hoverChild && hoverChild) hoverChild->OnMouseLeave(flags, p.x, p.y);
    if (target) target->OnMouseMove(flags, p.x, p.y);
    hoverChild = target;
}

void ESpriteInterface::OnMouseLeave(uint32_t flags, int32_t x, int32_t y) {
    if (!hoverChild) return;
    const ImagePoint p = InverseTransformPoint(x, y);
    ESpriteInterface* old = hoverChild;
    // Cleared before the call, so a leave event arriving again from inside the handler ends at the
    // first test.
    hoverChild = nullptr;
    old->OnMouseLeave(flags, p.x, p.y);
}

int ESpriteInterface::OnSetCursor(int32_t x, int32_t y) {
    if (!enabled) return 0;
    const ImagePoint p = InverseTransformPoint(x, y);
    // Only enabled children may choose the cursor, while moves and the wheel reach disabled ones
    // too.
    ESpriteInterface* target = MouseTarget(p, 1);
    return target ? target->OnSetCursor(p.x, p.y) : 0;
}

int ESpriteInterface::OnMouseWheel(uint32_t flags, uint32_t delta, int32_t x, int32_t y) {
    if (!enabled) return 0;
    const ImagePoint p = InverseTransformPoint(x, y);
    ESpriteInterface* target = MouseTarget(p, 0);
    return target ? target->OnMouseWheel(flags, delta, p.x, p.y) : 0;
}

int ESpriteInterface::DispatchButton(int (ESpriteInterface::*operation)(uint32_t, int32_t, int32_t), uint32_t flags,
                                     int32_t x, int32_t y, bool press) {
    if (!enabled) return 0;
    const ImagePoint p = InverseTransformPoint(x, y);
    ESpriteInterface* target = MouseTarget(p, 1);
    if (!target) return 0;
    // The call through the member pointer is still virtual, so the child's override runs. The
    // focus is looked at only afterwards: a child that took it while handling the press is the
    // target and keeps it.
    const int handled = (target->*operation)(flags, p.x, p.y);
    // A press on another child takes the focus away from the focused one.
    if (press && focusChild && focusChild != target) SetFocusChild(nullptr);
    return handled;
}

int ESpriteInterface::OnLButtonDown(uint32_t flags, int32_t x, int32_t y) {
    return DispatchButton(&ESpriteInterface::OnLButtonDown, flags, x, y, true);
}
int ESpriteInterface::OnLButtonUp(uint32_t flags, int32_t x, int32_t y) {
    return DispatchButton(&ESpriteInterface::OnLButtonUp, flags, x, y, false);
}
int ESpriteInterface::OnLButtonDblClk(uint32_t flags, int32_t x, int32_t y) {
    return DispatchButton(&ESpriteInterface::OnLButtonDblClk, flags, x, y, false);
}
int ESpriteInterface::OnRButtonDown(uint32_t flags, int32_t x, int32_t y) {
    return DispatchButton(&ESpriteInterface::OnRButtonDown, flags, x, y, true);
}
int ESpriteInterface::OnRButtonUp(uint32_t flags, int32_t x, int32_t y) {
    return DispatchButton(&ESpriteInterface::OnRButtonUp, flags, x, y, false);
}
int ESpriteInterface::OnRButtonDblClk(uint32_t flags, int32_t x, int32_t y) {
    return DispatchButton(&ESpriteInterface::OnRButtonDblClk, flags, x, y, false);
}

// --- timer, keyboard and upward requests ---

int ESpriteInterface::OnTimer(uint32_t id) {
    for (int32_t i = 0; i < GetSpriteCount(); ++i) {
        ESpriteInterface* child = AsInterface(GetSpriteAt(i));
        // The flag is needed at each level on the way down, since a container without it cuts off
        // its children's timers; AddChild passes up only the tab stop flag.
        if (child && (child->style & STYLE_TIMER)) child->OnTimer(id);
    }
    return 0;
}

int ESpriteInterface::OnWindowMessage(platform::WindowHandle window, uint32_t message, platform::WPARAM wParam,
                                      platform::LPARAM lParam) {
    // Follows the focus path level by level; a disabled element on it ends the path, and the
    // message counts as not handled.
    if (!focusChild || !focusChild->IsEnabled()) return 0;
    return focusChild->OnWindowMessage(window, message, wParam, lParam);
}

int ESpriteInterface::Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) {
    ESpriteInterface* parent = GetParentInterface();
    // The sender goes up unchanged, so an override higher up can tell which element spoke. Without
    // a parent the answer is 0.
    return parent ? parent->Notify(sender, code, parameter) : 0;
}

int ESpriteInterface::RequestCursor(const char16_t* cursorName) {
    ESpriteInterface* parent = GetParentInterface();
    // Here 0 means success, so running out of parents reports failure with 1.
    return parent ? parent->RequestCursor(cursorName) : 1;
}

int ESpriteInterface::RequestSound(const char16_t* soundName, uint32_t flags) {
    ESpriteInterface* parent = GetParentInterface();
    return parent ? parent->RequestSound(soundName, flags) : 1;
}

// --- capture ---

void ESpriteInterface::SetCapture(ESpriteInterface* child) {
    // A holder other than the new one loses its capture. The holder that captures again keeps
    // its path: cancelling it would wipe the levels below that were just set.
    if (captureChild && captureChild != child) {
        ESpriteInterface* old = captureChild;
        old->CancelCapture();
        captureChild = nullptr;
    }
    // An element passing itself or null means that it holds the capture itself. Passing itself
    // leaves captureChild alone, since pointing at itself would send mouse events round in a
    // circle.
    if (child != this) captureChild = child;
    // Each ancestor records the next level down, which gives MouseTarget an unbroken path from the
    // outermost parent to the holder.
    if (ESpriteInterface* parent = GetParentInterface()) parent->SetCapture(this);
}

void ESpriteInterface::ReleaseCapture(ESpriteInterface* child) {
    // A child that does not hold the capture cannot take it from the one that does.
    if (child && child != captureChild) return;
    if (ESpriteInterface* parent = GetParentInterface()) {
        // The request climbs to the outermost parent, and only there does the cancelling start;
        // CancelCapture then runs down the path and clears it level by level.
        parent->ReleaseCapture(nullptr);
        return;
    }
    if (captureChild) {
        ESpriteInterface* old = captureChild;
        old->CancelCapture();
    }
    captureChild = nullptr;
}

void ESpriteInterface::CancelCapture() {
    if (!captureChild) return;
    ESpriteInterface* old = captureChild;
    // Cleared before the call, so a handler that cancels again from inside finds nothing left to
    // do.
    captureChild = nullptr;
    old->CancelCapture();
}

// --- focus ---

void ESpriteInterface::OnSetFocus() {
    if (focusChild) focusChild->OnSetFocus();
}

void ESpriteInterface::OnKillFocus() {
    if (focusChild) focusChild->OnKillFocus();
}

void ESpriteInterface::SetFocusChild(ESpriteInterface* child) {
    // Works upwards so that each ancestor points at the next level: focusing a field in a panel
    // makes the panel the focused child of its own parent. With null the focus is cleared on every
    // level up to the top.
    for (ESpriteInterface* level = this; level;) {
        // A level that already points the right way sends nothing. When a level above changes too,
        // its OnSetFocus is passed down to the child again, so that handler can run more than once
        // for one change.
        if (child != level->focusChild) {
            ESpriteInterface* old = level->focusChild;
            if (old) old->OnKillFocus();
            level->focusChild = child;
            if (child) child->OnSetFocus();
        }
        ESpriteInterface* parent = level->GetParentInterface();
        if (child) child = level;
        level = parent;
    }
}

int ESpriteInterface::MoveFocus(int forward) {
    const int32_t count = GetSpriteCount();
    int32_t n;
    if (focusChild) {
        // The innermost focused container moves first; only when it has come to its end does this
        // level step on.
        if (focusChild->MoveFocus(forward)) return 1;
        n = GetChildIndex(focusChild);
    } else {
        // One place outside the list, so that the first step lands on the first child going
        // forward or the last going back.
        n = forward ? -1 : count;
    }
    bool wrapped = false;
    ESpriteInterface* found = nullptr;
    // At most count steps, so the search ends when no child qualifies; the child it started from
    // is tried last.
    for (int32_t step = 0; step < count && !found; ++step) {
        if (forward) {
            if (++n >= count) {
                n = 0;
                wrapped = true;
            }
        } else if (n > 0) {
            --n;
        } else {
            n = count - 1 < 0 ? 0 : count - 1;
            wrapped = true;
        }
        ESpriteInterface* child = AsInterface(GetSpriteAt(n));
        if (child && child->IsEnabled() && child->IsVisible() && (child->style & STYLE_TAB_STOP)) found = child;
    }
    if (!found) return 0;
    SetFocusChild(found);
    // A container entered from outside starts at its first (or last) tab stop.
    if (!found->focusChild) found->MoveFocus(forward);
    // After a wrap the focus has been moved, yet 0 is returned so that the parent goes on to its
    // own next tab stop. With the last of three children focused, a step forward selects the first
    // here and leaves the final choice to the parent.
    return wrapped ? 0 : 1;
}

ESpriteInterface* ESpriteInterface::GetGroupNeighbour(ESpriteInterface* child, int forward) {
    // A group starts at a member with STYLE_GROUP and runs up to the next such member. For A
    // (group), B, C (group), D: forward from A gives B and from B null; back from D gives C and
    // from C null.
    int32_t i = GetChildIndex(child);
    const int32_t count = GetSpriteCount();
    if (!forward) {
        ESpriteInterface* at = AsInterface(GetSpriteAt(i));
        if (at && (at->style & STYLE_GROUP)) return nullptr;
        while (i > 0) {
            // Going back, a group's first member is still part of it.
            if (ESpriteInterface* found = AsInterface(GetSpriteAt(--i))) return found;
        }
        return nullptr;
    }
    while (++i < count) {
        ESpriteInterface* found = AsInterface(GetSpriteAt(i));
        if (!found) continue;
        // Going on, a member that starts a group belongs to the next one.
        return (found->style & STYLE_GROUP) ? nullptr : found;
    }
    return nullptr;
}

// --- the window ---

int ESpriteInterface::ToWindowPoint(ImagePoint* point) {
    if (!point) return 1;
    *point = TransformPoint(point->x, point->y);
    // Applies each parent's transform up to, but not including, the window's own. It returns 0
    // once the window is reached and 1 when the parents run out, by which time the point has
    // already been changed.
    for (ESpriteInterface* level = this;;) {
        ESpriteInterface* parent = level->GetParentInterface();
        if (!parent) return 1;
        if (parent->IsKindOf("EWindowInterface")) return 0;
        *point = parent->TransformPoint(point->x, point->y);
        level = parent;
    }
}

EWindowSpriteInterface* ESpriteInterface::GetWindowInterface() {
    // Starts at this element itself, so a window asked for its window returns itself.
    for (ESpriteInterface* level = this; level; level = level->GetParentInterface())
        if (EWindowSpriteInterface* root = SafeDynamicCast<EWindowSpriteInterface>(static_cast<ESprite*>(level)))
            return root;
    return nullptr;
}
