/*
 * Draws a button as one image per state and switches between them as input arrives. Create makes
 * the images; for push, check and radio buttons ComposeState builds each from a kept base image
 * and a text layer, so that SetText and SetFontFace can compose them again without the style. The
 * mouse, key, focus and enable handlers work through SetState, which picks the image to show,
 * clears the rest of a radio group and lets Reflect mirror the state into another sprite. The
 * image part only points at a holder's image, so it must let go before that holder is released or
 * refilled.
 */
#include "forms/button_sprite.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "forms/animation_sprite.h"
#include "forms/form_resource_manager.h"
#include "forms/text_font_cache.h"
#include "graphics/image_convert.h"
#include "graphics/image_sprite.h"
#include "graphics/zun_animation.h"
#include "platform/system_text.h"
#include "stdlib/description.h"
#include "stdlib/out_of_memory.h"

using platform::VK_DOWN;
using platform::VK_LEFT;
using platform::VK_RIGHT;
using platform::VK_SPACE;
using platform::VK_UP;
using platform::WM_KEYDOWN;
using platform::WM_KEYUP;

namespace {

// lParam bit 30 of a key press: the key was already down (an auto-repeat).
constexpr platform::LPARAM kKeyWasDown = 0x40000000;

// Indexed by ButtonState, so the order must match the state values: entry 3 is pushed_focus
// because 3 is the pushed bit 2 plus the focus bit 1. ApplyCommand compares tags with these names.
const char16_t* const kStateNames[BUTTON_STATE_COUNT] = {u"normal",       u"focus",    u"pushed",
                                                         u"pushed_focus", u"disabled", u"push_disabled"};

ResultCode NoImageMessage() { return ResultFromText(platform::SystemText("画像が指定されていません。")); }
ResultCode BufferFailedMessage() { return ResultFromText(platform::SystemText("画像バッファの生成に失敗しました。")); }

// A null image contains no point, and the right and bottom edges lie outside: a width of 10 admits
// x from 0 to 9.
bool Inside(const ImageInfo* image, ImagePoint p) {
    return image && p.x >= 0 && p.y >= 0 && p.x < image->width && p.y < image->height;
}

}  // namespace

EButtonSprite::EButtonSprite() { SetStyle(GetStyle() | STYLE_TAB_STOP); }

EButtonSprite::~EButtonSprite() {
    // The image part shows one of the holders' images: let go of it before they release theirs.
    ZUNImage::Release();
}

// States 2 and 3 carry the pushed bit, but push_disabled is 5, which does not (5 & 2 is 0), so it
// needs its own test. A push button held down is not checked.
bool EButtonSprite::IsChecked() const {
    return (type == BUTTON_TYPE_CHECK || type == BUTTON_TYPE_RADIO) &&
           ((state & BUTTON_STATE_PUSHED) || state == BUTTON_STATE_PUSH_DISABLED);
}

ImageInfo* EButtonSprite::GetStateImage(ButtonState which) const {
    return which >= 0 && which < BUTTON_STATE_COUNT ? stateImages[which] : nullptr;
}

const char16_t* EButtonSprite::FocusSoundName() const {
    return focusSound.IsEmpty() ? BUTTON_FOCUS_SOUND : focusSound.GetText();
}

const char16_t* EButtonSprite::PushedSoundName() const {
    return pushedSound.IsEmpty() ? BUTTON_PUSHED_SOUND : pushedSound.GetText();
}

// --- creation ---

ResultCode EButtonSprite::Create(const ButtonStyle& buttonStyle) {
    // The image part goes first, because it may still show an image of the holders released in the
    // loop below.
    ZUNImage::Release();
    for (int b = 0; b < BUTTON_STATE_COUNT; ++b) {
        stateImages[b] = nullptr;
        stateHolders[b].Release();
        baseHolders[b].Release();
        textHolders[b].Release();
    }
    maskHolder.Release();
    mask = nullptr;
    type = buttonStyle.type;
    // The mask and every image the button shows are its own copies: the style's images may be
    // views of the builder's storage, which is gone once the button is made.
    if (buttonStyle.mask) {
        if (!MakeImageBuffer([&] { return maskHolder.CreateCopy(buttonStyle.mask, 0); })) return BufferFailedMessage();
        mask = maskHolder.GetImage();
    }
    // The normal image is required because it stands in for each state that has no image of its
    // own.
    if (!buttonStyle.images[BUTTON_STATE_NORMAL]) return NoImageMessage();

    if (type != BUTTON_TYPE_PUSH && type != BUTTON_TYPE_CHECK && type != BUTTON_TYPE_RADIO) {
        // Images shown as they are, without text.
        for (int b = 0; b < BUTTON_STATE_COUNT; ++b) {
            // Only type 1 uses a state's own image where the style has one; the other types of
            // this branch show the normal image in all states.
            const ImageInfo* source =
                type == 1 && buttonStyle.images[b] ? buttonStyle.images[b] : buttonStyle.images[BUTTON_STATE_NORMAL];
            // States that fall back to the normal image share its single copy and leave their own
            // holder empty. State 0 is handled first, so the copy exists by then.
            if (b > 0 && source == buttonStyle.images[BUTTON_STATE_NORMAL]) {
                stateImages[b] = stateImages[BUTTON_STATE_NORMAL];
                continue;
            }
            if (!MakeImageBuffer([&] { return stateHolders[b].CreateCopy(source, 0); })) return BufferFailedMessage();
            stateImages[b] = stateHolders[b].GetImage();
        }
        SetState(state);
        return 0;
    }

    // Only the normal state's text is kept as the button's text. The states are composed below
    // with their own texts, but a later SetText gives them all the same one.
    text = buttonStyle.texts[BUTTON_STATE_NORMAL].text ? buttonStyle.texts[BUTTON_STATE_NORMAL].text : u"";
    for (int b = 0; b < BUTTON_STATE_COUNT; ++b) {
        // Picks the state whose image and text style b borrows. With only normal and pushed images
        // given, pushed_focus takes those of pushed, and focus, disabled and push_disabled take
        // those of normal.
        int from = b;
        if (!buttonStyle.images[from] && b == BUTTON_STATE_PUSHED_FOCUS) from = BUTTON_STATE_PUSHED;
        if (!buttonStyle.images[from]) from = BUTTON_STATE_NORMAL;
        const ImageInfo* source = buttonStyle.images[from];
        constexpr ImageFormat kFormat = IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA;
        // The state image and text layer have the button's size, the base its source's size. The
        // base is a converted copy that is never drawn on, so each later composition starts from a
        // picture without text. The order matters: the conversion runs only once its target
        // exists.
        if (!MakeImageBuffer(
                [&] { return stateHolders[b].Create(kFormat, buttonStyle.width, buttonStyle.height, 32, 0); }) ||
            !MakeImageBuffer(
                [&] { return textHolders[b].Create(kFormat, buttonStyle.width, buttonStyle.height, 32, 0); }) ||
            !MakeImageBuffer([&] { return baseHolders[b].Create(kFormat, source->width, source->height, 32, 0); }) ||
            ConvertImageFormat(baseHolders[b].GetImage(), source) != 0)
            return BufferFailedMessage();
        textStyles[b] = buttonStyle.texts[from];
        const char16_t* stateText = textStyles[b].text;
        // The builder's text lives only until the button is made; the button keeps its own.
        textStyles[b].text = nullptr;
        ComposeState(b, stateText, stateHolders[b].GetImage());
        stateImages[b] = stateHolders[b].GetImage();
    }
    Refresh(nullptr);
    SetState(state);
    return 0;
}

void EButtonSprite::ComposeState(int b, const char16_t* stateText, ImageBuffer* composed) {
    ImageBuffer* textImage = textHolders[b].GetImage();
    ImageBuffer* base = baseHolders[b].GetImage();
    // The text layer is used again by each composition, so the glyphs of the previous text must be
    // wiped first.
    FillImage(textImage, 0);
    ERealFontImage glyphs;
    glyphs.SetFont(AcquireTextFont(textStyles[b].font));
    LayoutText(glyphs, textStyles[b], stateText ? stateText : u"");
    RenderText(textImage, glyphs, textStyles[b]);

    FillImage(composed, 0);
    // A context, and its binding to an image of the button's own, lack nothing but memory.
    DrawContext* dc = CreateDrawContext();
    if (!dc) throw std::bad_alloc();
    const bool bound = SetDrawTarget(dc, composed, nullptr, nullptr) == 0;
    if (bound) {
        // The base is drawn first and without BLIT_ALPHA, then the text is blended over it with
        // the same record. In the opposite order the base would be drawn over the text.
        BlitParameters blit{};
        blit.source = base;
        if (PrepareBlit(dc, &blit) == 0) ExecuteBlit(dc);
        blit.flags = BLIT_ALPHA;
        blit.source = textImage;
        if (PrepareBlit(dc, &blit) == 0) ExecuteBlit(dc);
    }
    // The context is destroyed before the throw below, so a failed binding does not leak it.
    DestroyDrawContext(dc);
    if (!bound) throw std::bad_alloc();
}

int EButtonSprite::SetText(const char16_t* newText) {
    if (type != BUTTON_TYPE_PUSH && type != BUTTON_TYPE_CHECK && type != BUTTON_TYPE_RADIO) return 1;
    // A text that memory fails is not shown: 1, the states and the text as they were.
    return OrWhenMemoryIsOut(1, [&] { return ComposeText(newText) ? 0 : 1; });
}

bool EButtonSprite::ComposeText(const char16_t* newText) {
    // Copied first because the argument may be the button's own text, as when SetFontFace calls
    // SetText, and that text is replaced further down.
    const EWideString next(newText ? newText : u"");
    // Every state is composed anew beside the one it shows, which stays until all are made.
    ZUNImage made[BUTTON_STATE_COUNT];
    for (int b = 0; b < BUTTON_STATE_COUNT; ++b) {
        const ImageBuffer* shown = stateHolders[b].GetImage();
        // A button whose Create stopped part way lacks some of these layers and is refused here,
        // before any shown image is replaced.
        if (!shown || !textHolders[b].GetImage() || !baseHolders[b].GetImage()) return false;
        if (!MakeImageBuffer([&] {
                return made[b].Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, shown->width, shown->height, 32, 0);
            }))
            return false;
        ComposeState(b, next.GetText(), made[b].GetImage());
    }
    text = next;
    // The image part shows one of the old images: let go of it before they are released.
    ZUNImage::Attach(nullptr);
    for (int b = 0; b < BUTTON_STATE_COUNT; ++b) {
        // The holder now has another image, so the state's pointer must be read again. SetState
        // below then attaches the new one, the image part having been emptied above.
        stateHolders[b].TakeFrom(made[b]);
        stateImages[b] = stateHolders[b].GetImage();
    }
    Refresh(nullptr);
    SetState(state);
    return true;
}

void EButtonSprite::SetFontFace(const char16_t* face) {
    // The faces stay as they were when the text cannot be composed in the new one.
    TextStyle previous[BUTTON_STATE_COUNT];
    std::copy(std::begin(textStyles), std::end(textStyles), previous);
    // The new faces must be in place before SetText, because ComposeState takes its font from
    // textStyles.
    for (TextStyle& textStyle : textStyles) SetFontFaceName(&textStyle.font, face);
    const bool withText = type == BUTTON_TYPE_PUSH || type == BUTTON_TYPE_CHECK || type == BUTTON_TYPE_RADIO;
    // For a button without composed text SetText answers 1 every time. That is no failure, so the
    // new faces stay; only the three text types go back to the previous ones.
    if (SetText(text.GetText()) != 0 && withText) std::copy(std::begin(previous), std::end(previous), textStyles);
}

// --- state ---

void EButtonSprite::SetState(ButtonState newState) {
    // Keeps the value usable as an index of the state arrays: 7 becomes 5, -1 becomes 0.
    newState = std::clamp(newState, BUTTON_STATE_NORMAL, BUTTON_STATE_PUSH_DISABLED);
    // Sent before the state is stored, so a receiver that calls GetState still sees the old one.
    // Leaving the normal state sends code 0, the same as a click; clicks carry parameter 0, so
    // another parameter tells the two apart.
    if (statusNotification && newState != state) Notify(this, state, notificationParameter);
    state = newState;
    // Keyboard focus and disabling change only the image, not the stored state: state 2 with the
    // keyboard focus shows image 3, and a disabled button shows 5 if checked, else 4. Enabling it
    // again therefore brings back the former look.
    ButtonState shown = state;
    if (keyboardFocus && shown == BUTTON_STATE_NORMAL) shown = BUTTON_STATE_FOCUS;
    if (keyboardFocus && shown == BUTTON_STATE_PUSHED) shown = BUTTON_STATE_PUSHED_FOCUS;
    if (!enabled) shown = IsChecked() ? BUTTON_STATE_PUSH_DISABLED : BUTTON_STATE_DISABLED;
    ImageBuffer* image = static_cast<ImageBuffer*>(stateImages[shown]);
    if (image != GetImage()) Attach(image);

    // A selected radio button clears the rest of its group; a button without a page has none.
    ESpriteInterface* parent = GetParentInterface();
    if (type == BUTTON_TYPE_RADIO && IsChecked() && parent) {
        // Walks the group once in each direction, so both sides are reached even if the neighbours
        // do not form a ring; in a ring the walk stops on coming back to this button. It also ends
        // at a neighbour that is not a button.
        for (int forward = 0; forward < 2; ++forward) {
            ESpriteInterface* from = this;
            while (EButtonSprite* other = SafeDynamicCast<EButtonSprite>(
                       static_cast<ESprite*>(parent->GetGroupNeighbour(from, forward)))) {
                if (other == this) break;
                // Taking the bit away turns 3 into 1 and 2 into 0. Such a neighbour is no longer
                // checked, so its own SetState does not walk the group in turn.
                other->SetState(other->state & ~BUTTON_STATE_PUSHED);
                from = other;
            }
        }
    }
    // Comes last, after the neighbours have reflected their cleared states: when a radio group
    // shares one target, the selected button's picture is the one that stays.
    Reflect();
}

void EButtonSprite::Reflect() {
    if (reflectionTarget.IsEmpty()) return;
    ESpriteInterface* parent = GetParentInterface();
    EFormResourceManager* manager = parent ? parent->GetFormManager() : nullptr;
    if (!manager) return;
    EAnimationSprite* target =
        SafeDynamicCast<EAnimationSprite>(static_cast<ESprite*>(parent->FindChild(reflectionTarget.GetText(), 1)));
    if (!target) return;
    // Uses the stored state, not the image shown, so disabling the button or giving it the
    // keyboard focus does not select another reference.
    const EWideString& reference = reflectionImages[state];
    if (ZUNAnimation* animation = SafeDynamicCast<ZUNAnimation>(manager->FindResource(reference.GetText()))) {
        target->SetAnimation(animation);
        return;
    }
    ImageInfo view{};
    ImageInfo* image = manager->GetReferencedImage(reference.GetText(), &view);
    // Drops a running animation first; otherwise the target's next timer tick could replace the
    // still image with a frame.
    target->SetAnimation(nullptr);
    if (image)
        target->CreateSubImage(image, nullptr);
    else
        target->Release();
}

// The state stays the same; passing it to SetState again only picks the image anew, since that
// choice depends on enabled.
void EButtonSprite::Enable(int flag) {
    ESpriteInterface::Enable(flag);
    SetState(state);
}

// The focus is a flag of its own beside the state, so gaining or losing it sends no status
// notification.
void EButtonSprite::OnSetFocus() {
    keyboardFocus = 1;
    SetState(state);
}

void EButtonSprite::OnKillFocus() {
    keyboardFocus = 0;
    SetState(state);
}

// --- mouse ---

int EButtonSprite::HitTest(int32_t x, int32_t y) {
    const ImagePoint p = InverseTransformPoint(x, y);
    const ImageInfo* tested = mask ? mask : stateImages[BUTTON_STATE_NORMAL];
    if (Inside(tested, p)) {
        // A gray mask without alpha or key is hit where it is not black.
        const bool grayMask = mask && !(tested->format & (IMAGE_FLAG_ALPHA | IMAGE_FLAG_KEY)) &&
                              (tested->format & IMAGE_FORMAT_MASK) == IMAGE_FORMAT_GRAY;
        if (grayMask ? GetImagePixel(tested, p.x, p.y) != 0 : ImageSolidAt(tested, p)) return 1;
    }
    // Check and radio buttons also take hits anywhere in the rectangle of the shown image, even
    // where it is transparent or the mask says no. Other types are hit only on their shape.
    return (type == BUTTON_TYPE_CHECK || type == BUTTON_TYPE_RADIO) && Inside(GetImage(), p);
}

void EButtonSprite::OnMouseMove(uint32_t, int32_t, int32_t) {
    // The focus bit marks that the mouse is already over the button, so the sound is asked for
    // once on entering and not at each move.
    if (state & BUTTON_STATE_FOCUS) return;
    if (enabled) RequestSound(FocusSoundName(), 0);
    SetState(IsChecked() ? BUTTON_STATE_PUSHED_FOCUS : BUTTON_STATE_FOCUS);
}

void EButtonSprite::OnMouseLeave(uint32_t, int32_t, int32_t) {
    // With the flag left set, SetState would turn normal straight back into the focus image.
    keyboardFocus = 0;
    // A push button pressed and then left returns to normal, so letting the mouse button go
    // afterwards gives no click.
    SetState(IsChecked() ? BUTTON_STATE_PUSHED : BUTTON_STATE_NORMAL);
}

int EButtonSprite::OnSetCursor(int32_t, int32_t) { return enabled && RequestCursor(FORM_FOCUS_CURSOR) == 0; }

int EButtonSprite::OnLButtonDown(uint32_t, int32_t, int32_t) {
    if (!enabled) return 1;
    RequestSound(PushedSoundName(), 0);
    ESpriteInterface* parent = GetParentInterface();
    if (type == BUTTON_TYPE_CHECK) {
        if (parent) parent->SetFocusChild(this);
        // A check button toggles on the press, 1 to 3 and 3 to 1, and the state is set before the
        // click is sent so that the receiver reads the new one.
        SetState(IsChecked() ? BUTTON_STATE_FOCUS : BUTTON_STATE_PUSHED_FOCUS);
        Notify(this, NOTIFY_BUTTON_CLICK, 0);
    } else if (type == BUTTON_TYPE_RADIO) {
        if (parent) parent->SetFocusChild(this);
        SetState(BUTTON_STATE_PUSHED_FOCUS);
        Notify(this, NOTIFY_BUTTON_CLICK, 0);
    } else {
        // A push button only goes down here; its click is sent by OnLButtonUp.
        SetState(BUTTON_STATE_PUSHED_FOCUS);
    }
    return 1;
}

int EButtonSprite::OnLButtonUp(uint32_t, int32_t, int32_t) {
    if (!enabled) return 1;
    if (type != BUTTON_TYPE_CHECK && type != BUTTON_TYPE_RADIO && state == BUTTON_STATE_PUSHED_FOCUS) {
        SetState(BUTTON_STATE_FOCUS);
        Notify(this, NOTIFY_BUTTON_CLICK, 0);
    }
    return 1;
}

// --- keyboard ---

ESpriteInterface* EButtonSprite::NextGroupFocus(bool forward) {
    ESpriteInterface* parent = GetParentInterface();
    if (!parent) return nullptr;
    // Stops on coming back to this button, so a group whose other members are all hidden or
    // disabled gives null instead of an endless walk.
    for (ESpriteInterface* at = parent->GetGroupNeighbour(this, forward); at && at != this;
         at = parent->GetGroupNeighbour(at, forward))
        if (at->IsVisible() && at->IsEnabled()) return at;
    return nullptr;
}

int EButtonSprite::OnWindowMessage(platform::WindowHandle window, uint32_t message, platform::WPARAM wParam,
                                   platform::LPARAM lParam) {
    const bool checkable = type == BUTTON_TYPE_CHECK || type == BUTTON_TYPE_RADIO;
    if (message == WM_KEYDOWN && wParam == VK_SPACE) {
        // A held key presses once: its auto-repeats neither toggle nor click again.
        if (!enabled || (lParam & kKeyWasDown)) return 1;
        // Keeps the mouse-over bit while the key changes the pushed bit: a check button goes from
        // 3 to 1 or from 2 to 0, and back the same way.
        const ButtonState hover = state & BUTTON_STATE_FOCUS;
        if (type == BUTTON_TYPE_CHECK) {
            SetState(IsChecked() ? hover : hover | BUTTON_STATE_PUSHED);
            Notify(this, NOTIFY_BUTTON_CLICK, 0);
        } else if (type == BUTTON_TYPE_RADIO) {
            SetState(hover | BUTTON_STATE_PUSHED);
            Notify(this, NOTIFY_BUTTON_CLICK, 0);
        } else {
            SetState(hover | BUTTON_STATE_PUSHED);
        }
        return 1;
    }
    if (message == WM_KEYDOWN && (wParam == VK_LEFT || wParam == VK_UP || wParam == VK_RIGHT || wParam == VK_DOWN)) {
        // The arrow keys are consumed for every type, but only a radio button moves the focus. A
        // non-null neighbour implies a parent, so the parent needs no test of its own.
        if (type == BUTTON_TYPE_RADIO) {
            if (ESpriteInterface* next = NextGroupFocus(wParam == VK_RIGHT || wParam == VK_DOWN))
                GetParentInterface()->SetFocusChild(next);
        }
        return 1;
    }
    if (message == WM_KEYUP && wParam == VK_SPACE) {
        // Clicks only if the button is still pressed: when the mouse has left it since the key
        // went down, the pushed bit is gone and the release does nothing.
        if (enabled && !checkable && (state & BUTTON_STATE_PUSHED)) {
            SetState(state & BUTTON_STATE_FOCUS);
            Notify(this, NOTIFY_BUTTON_CLICK, 0);
        }
        return 1;
    }
    return ESpriteInterface::OnWindowMessage(window, message, wParam, lParam);
}

// --- the item's command ---

int EButtonSprite::ApplyCommand(EDescription* command, int32_t) {
    if (!command) return 0;
    for (int i = 0; i < command->GetContentCount(); ++i) {
        const EDescription* child = command->GetContentAt(i);
        if (child->GetTag().Compare(u"status_reflection") == 0) {
            reflectionTarget = child->GetAttrString(u"target");
            for (int k = 0; k < child->GetContentCount(); ++k) {
                const EDescription* entry = child->GetContentAt(k);
                for (int b = 0; b < BUTTON_STATE_COUNT; ++b)
                    if (entry->GetTag().Compare(kStateNames[b]) == 0)
                        reflectionImages[b] = entry->GetAttrString(u"image");
            }
            // Shows the present state in the target at once. The state does not change, so this
            // sends no status notification.
            SetState(state);
        } else if (child->GetTag().Compare(u"status_notification") == 0) {
            statusNotification = 1;
            notificationParameter = child->GetAttrInteger(u"parameter", 1);
        }
    }
    return 0;
}
