#pragma once
// ESpriteInterface: a sprite server that is also a named element of a form. A page, a nested
// object and every control is one; the root of a live form is the window-bound subclass.
//
// On top of the server it keeps a name, an index of its children by name, style flags, an enabled
// flag, and the three child references of the input model: the focus child (keyboard input), the
// hover child (under the mouse) and the capture child (all mouse input, wherever the mouse is).
// Mouse, timer and window messages enter at the root and go down, each level mapping the point
// into its own image coordinates and choosing one child; notifications, capture, cursor and sound
// requests go up the parent chain to the root. The parent is the server whose list holds the
// interface; an interface without an interface as its server is a root.
#include <cstdint>

#include "graphics/sprite_server.h"
#include "platform/window_backend.h"
#include "stdlib/estring.h"
#include "stdlib/tagged_array.h"

class EDescription;
class EFormResourceManager;
class EWindowSpriteInterface;

// The style flags word.
using SpriteStyleFlags = int32_t;
constexpr SpriteStyleFlags STYLE_TAB_STOP = 1;  // takes part in tab-order focus moves
constexpr SpriteStyleFlags STYLE_GROUP = 2;     // starts a group: group moves stop at it
constexpr SpriteStyleFlags STYLE_TIMER = 4;     // receives the parent's timer broadcast

// Whether the image shows at a point of its own: an alpha of 128 or more, a pixel other than its
// key, or anywhere inside it when it has neither (a picture without transparency is solid).
bool ImageSolidAt(const ImageInfo* image, ImagePoint p);

class ESpriteInterface : public ESpriteServer {
  public:
    ESpriteInterface() = default;
    ~ESpriteInterface() override;

    const char* GetClassName() const override { return "ESpriteInterface"; }
    int IsKindOf(const char* name) const override;
    void* DynamicCast(const char* name) override;
    static constexpr const char* kClassName = "ESpriteInterface";

    // The sprite list: children that are interfaces are indexed by name when added, and the
    // input references and the index forget them when they leave. AddSprite never throws: 1 when
    // the sprite was not added (as for the server, also when memory is out for the list or the
    // index), the sprite then the caller's.
    ResultCode AddSprite(int32_t value, ESprite* sprite) override;
    ResultCode RemoveSprite(ESprite* sprite) override;
    void RemoveAllSprites() override;
    ResultCode DeleteSprite(ESprite* sprite) override;
    void DeleteAllSprites() override;

    // A disabled interface ignores mouse input.
    virtual void Enable(int flag);
    virtual int IsEnabled() const { return enabled != 0; }
    // Text, for the controls that show one; never null.
    virtual const char16_t* GetText();
    // 0 when the text was taken.
    virtual int SetText(const char16_t* text);
    virtual void SetFontFace(const char16_t* face);
    // Point in the parent's coordinates; nonzero when it lands on this interface.
    virtual int HitTest(int32_t x, int32_t y);

    // Mouse input, the point in the parent's coordinates; a nonzero answer means handled.
    virtual void OnMouseMove(uint32_t flags, int32_t x, int32_t y);
    virtual void OnMouseLeave(uint32_t flags, int32_t x, int32_t y);
    virtual int OnSetCursor(int32_t x, int32_t y);
    // The delta is the 16-bit value of the window message (signed: one notch is 120).
    virtual int OnMouseWheel(uint32_t flags, uint32_t delta, int32_t x, int32_t y);
    virtual int OnLButtonDown(uint32_t flags, int32_t x, int32_t y);
    virtual int OnLButtonUp(uint32_t flags, int32_t x, int32_t y);
    virtual int OnLButtonDblClk(uint32_t flags, int32_t x, int32_t y);
    virtual int OnRButtonDown(uint32_t flags, int32_t x, int32_t y);
    virtual int OnRButtonUp(uint32_t flags, int32_t x, int32_t y);
    virtual int OnRButtonDblClk(uint32_t flags, int32_t x, int32_t y);
    // Broadcast to the children with STYLE_TIMER.
    virtual int OnTimer(uint32_t id);
    // Keyboard and other window messages: to the enabled focus child.
    virtual int OnWindowMessage(platform::WindowHandle window, uint32_t message, platform::WPARAM wParam,
                                platform::LPARAM lParam);
    // A control's notification, passed up to the root.
    virtual int Notify(ESpriteInterface* sender, int32_t code, int32_t parameter);
    // A control's "command" element of its item; 0.
    virtual int ApplyCommand(EDescription* command, int32_t reserved);

    // Capture chain: a control captures the mouse with its parent's SetCapture(itself); every
    // level then points at the path to it.
    virtual void SetCapture(ESpriteInterface* child);
    virtual void ReleaseCapture(ESpriteInterface* child);
    virtual void CancelCapture();
    virtual void OnSetFocus();
    virtual void OnKillFocus();

    // Requests served by a root; 0 when served, 1 when nobody served them.
    virtual int RequestCursor(const char16_t* name);
    virtual int RequestSound(const char16_t* name, uint32_t flags);

    // Scroll state of the controls that have one.
    virtual int32_t GetVertPosition() { return 0; }
    virtual void SetVertPosition(int32_t) {}
    virtual int32_t GetVertRange() { return 0; }
    virtual void SetVertRange(int32_t) {}
    virtual int32_t GetHorzPosition() { return 0; }
    virtual void SetHorzPosition(int32_t) {}
    virtual int32_t GetHorzRange() { return 0; }
    virtual void SetHorzRange(int32_t) {}

    // The first visible child (enabled too, when asked) after the given one (null: from the
    // front) whose HitTest takes the point in own image coordinates.
    virtual ESpriteInterface* ChildAt(int32_t x, int32_t y, ESpriteInterface* after, int enabledOnly);
    // Maps a point of own image coordinates to the window's client coordinates: 0, or 1 when the
    // form is not bound to a window (the point is then in the topmost interface's coordinates).
    virtual int ToWindowPoint(ImagePoint* point);
    virtual void SetStyle(SpriteStyleFlags flags) { style = flags; }

    // The image side: releasing the image also forgets the form manager.
    void Release() override;

    void SetName(const char16_t* text);
    const EWideString& GetName() const { return name; }
    // Names the child, adds it behind the children added before, and makes this interface a
    // tab stop when the child is one. Never throws: 1 as AddSprite answers it (also when the name
    // cannot be stored), the child then the caller's.
    ResultCode AddChild(const char16_t* childName, ESpriteInterface* child);
    // The first child added under the name; with recurse, also searched through the children.
    ESpriteInterface* FindChild(const char16_t* childName, int recurse);
    // Place of the child in the sprite list; 0 for null or a stranger.
    int32_t GetChildIndex(ESpriteInterface* child) const;
    // Makes the child the focus at this level and this interface the focus at every level up
    // (null clears the focus up to the root).
    void SetFocusChild(ESpriteInterface* child);
    // Next (or previous) enabled, visible tab stop; false when none was found or the move
    // wrapped around.
    int MoveFocus(int forward);
    // The neighbour in the child's group, or null at the group's edge.
    ESpriteInterface* GetGroupNeighbour(ESpriteInterface* child, int forward);
    // This interface or the nearest ancestor bound to a window.
    EWindowSpriteInterface* GetWindowInterface();

    ESpriteInterface* GetParentInterface() const;
    ESpriteInterface* GetFocusChild() const { return focusChild; }
    ESpriteInterface* GetHoverChild() const { return hoverChild; }
    ESpriteInterface* GetCaptureChild() const { return captureChild; }
    SpriteStyleFlags GetStyle() const { return style; }
    EFormResourceManager* GetFormManager() const { return formManager; }
    // The manager that built this page; the manager keeps a list of the pages that name it, so
    // that it can empty them before its resources go (EFormResourceManager::ReleasePages).
    void SetFormManager(EFormResourceManager* manager);

    // The sprite seen as an interface, or null.
    static ESpriteInterface* AsInterface(ESprite* sprite);

  protected:
    // The references and the index entry of a child leaving the list.
    void ForgetChild(ESprite* sprite);
    void ForgetAllChildren();
    void ClearNameIndex();
    // Target of a button or cursor message: the capture child, else the child under the point.
    ESpriteInterface* MouseTarget(ImagePoint local, int enabledOnly);
    int DispatchButton(int (ESpriteInterface::*operation)(uint32_t, int32_t, int32_t), uint32_t flags, int32_t x,
                       int32_t y, bool press);

    EWideString name;
    SpriteStyleFlags style = STYLE_GROUP | STYLE_TIMER;
    uint8_t enabled = 1;
    ESpriteInterface* focusChild = nullptr;
    ESpriteInterface* hoverChild = nullptr;
    ESpriteInterface* captureChild = nullptr;
    ETaggedArray<ESpriteInterface> nameIndex;
    int32_t nextPriority = 0;
    EFormResourceManager* formManager = nullptr;
};
