#pragma once
// EButtonSprite: the clickable control of a form: a push, check or radio button drawn from six
// state images of a ButtonStyle, each composed with the button's text in the state's own text
// style. It follows the mouse, the keyboard focus, presses by mouse and by the space key, moves
// the focus inside a radio group with the arrow keys, asks the form's root for sounds and a
// cursor by name, notifies its container of clicks, and can mirror its state into an image item
// of its page (status_reflection) and report every state change (status_notification).
//
// State bit 1 (value 2) means pressed or selected, bit 0 (value 1) the mouse over the button;
// a disabled button shows its disabled or push_disabled image without storing that state. The
// text is the one of the static text it derives from; the states lay it out in their own styles.
#include <cstdint>

#include "forms/static_text_sprite.h"
#include "forms/style_records.h"
#include "graphics/zun_image.h"

// Notification code of a click (Notify (button, NOTIFY_BUTTON_CLICK, 0)).
constexpr int32_t NOTIFY_BUTTON_CLICK = 0;

// Names of the requests a button makes.
constexpr const char16_t* BUTTON_FOCUS_SOUND = u"IDSE_BUTTON_FOCUS";
constexpr const char16_t* BUTTON_PUSHED_SOUND = u"IDSE_BUTTON_PUSHED";
constexpr const char16_t* FORM_FOCUS_CURSOR = u"IDC_FOCUS";

class EButtonSprite : public EStaticTextSprite {
    VRA_DECLARE_CLASS(EButtonSprite, EStaticTextSprite)

  public:
    EButtonSprite();
    ~EButtonSprite() override;

    // Makes the six state images from the style (the images are copied): 0, or the message of
    // the first failure, the button then unusable ("画像バッファの生成に失敗しました。" for an
    // image beyond what an image may hold or refused by the thread's image allowance).
    // std::bad_alloc when memory is out for an image, its text or its drawing.
    ResultCode Create(const ButtonStyle& buttonStyle);
    // Stores the state and shows its image; tells the state left when status notification is on,
    // clears the rest of a radio group, and updates the reflection target.
    void SetState(ButtonState newState);
    ButtonState GetState() const { return state; }
    ButtonType GetType() const { return type; }
    // A check or radio button that is selected.
    bool IsChecked() const;
    void SetFocusSound(const char16_t* soundName) { focusSound = soundName ? soundName : u""; }
    void SetPushedSound(const char16_t* soundName) { pushedSound = soundName ? soundName : u""; }
    bool HasKeyboardFocus() const { return keyboardFocus != 0; }
    // The image a state shows (0 .. 5), or null.
    ImageInfo* GetStateImage(ButtonState which) const;

    void Enable(int flag) override;
    // Lays the text out again in every state: 0, or 1 (nothing changed) for a button without
    // composed states and when memory is out (never throws).
    int SetText(const char16_t* newText) override;
    // The states' faces and their texts laid out again; all as they were when memory is out.
    void SetFontFace(const char16_t* face) override;
    int HitTest(int32_t x, int32_t y) override;
    void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseLeave(uint32_t flags, int32_t x, int32_t y) override;
    int OnSetCursor(int32_t x, int32_t y) override;
    int OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    int OnLButtonUp(uint32_t flags, int32_t x, int32_t y) override;
    int OnWindowMessage(platform::WindowHandle window, uint32_t message, platform::WPARAM wParam,
                        platform::LPARAM lParam) override;
    int ApplyCommand(EDescription* command, int32_t reserved) override;
    void OnSetFocus() override;
    void OnKillFocus() override;

  protected:
    // Renders the text in the state's style into its text layer and composes base and text into
    // composed (of the button's size); std::bad_alloc when memory is out for the glyphs or the
    // drawing.
    void ComposeState(int b, const char16_t* stateText, ImageBuffer* composed);
    // Composes every state with the text into new images, then shows them and keeps the text:
    // false, nothing changed, without composed states or when an image is refused;
    // std::bad_alloc, nothing changed, when memory is out.
    bool ComposeText(const char16_t* newText);
    // The next visible, enabled member of the radio group in the direction, or null.
    ESpriteInterface* NextGroupFocus(bool forward);
    // Shows the reference of the current state in the reflection target.
    void Reflect();
    const char16_t* FocusSoundName() const;
    const char16_t* PushedSoundName() const;

    ImageInfo* stateImages[BUTTON_STATE_COUNT] = {};
    ImageInfo* mask = nullptr;
    ButtonType type = BUTTON_TYPE_NONE;
    ButtonState state = BUTTON_STATE_NORMAL;
    uint8_t keyboardFocus = 0;
    ZUNImage stateHolders[BUTTON_STATE_COUNT];
    ZUNImage baseHolders[BUTTON_STATE_COUNT];
    ZUNImage textHolders[BUTTON_STATE_COUNT];
    ZUNImage maskHolder;
    TextStyle textStyles[BUTTON_STATE_COUNT] = {};
    EWideString focusSound;
    EWideString pushedSound;
    int32_t statusNotification = 0;
    int32_t notificationParameter = 0;
    EWideString reflectionTarget;
    EWideString reflectionImages[BUTTON_STATE_COUNT];
};
