#pragma once
// ESpriteViewInterface: the editor's window sprite interface. The page canvas builds its page
// into one that has no window of its own: its refreshes invalidate the canvas that owns it
// (zoomed and scrolled there), it keeps the four guide lines of the canvas in front of every
// item and it finds the item under a point. In the preview it is the root of the live page,
// bound to the preview window, and plays the sounds its controls ask for through a mixer of
// its own.
#include <cstdint>

#include "forms/window_sprite_interface.h"
#include "sound/wave_mixing_server.h"

class ELineSprite;
class ESkinManager;

// Priorities of the layers a built page is shown on: the items lie in front, then the page's
// background, then the base page, then the checkerboard; the guide lines before all.
constexpr int32_t VIEW_PRIORITY_GUIDES = -0x8000;
constexpr int32_t VIEW_PRIORITY_BACKGROUND = 0x7fff0000;
constexpr int32_t VIEW_PRIORITY_BASE_PAGE = 0x7fff0001;
constexpr int32_t VIEW_PRIORITY_CHECKERBOARD = 0x7fffffff;

// What a sprite view without a window redraws: the owner invalidates the page rectangle
// (inclusive, null for all of it) in its own zoomed and scrolled coordinates.
class SpriteViewOwner {
  public:
    virtual void InvalidatePageRect(const ImageRect* rect) = 0;

  protected:
    ~SpriteViewOwner() = default;
};

// A rectangle on the page as guide lines show it: corner and size.
struct GuideRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

class ESpriteViewInterface : public EWindowSpriteInterface {
  public:
    ESpriteViewInterface();
    // Closes the sound output first: the sounds it plays are stopped while the mixer lives.
    ~ESpriteViewInterface() override;

    const char* GetClassName() const override { return "ESpriteViewInterface"; }
    int IsKindOf(const char* name) const override;
    void* DynamicCast(const char* name) override;
    static constexpr const char* kClassName = "ESpriteViewInterface";

    // The base's refresh; then the owner, when there is one, invalidates the rectangle.
    int Refresh(ImageRect* rect) override;
    // The guide lines are forgotten when they go.
    ResultCode DeleteSprite(ESprite* sprite) override;
    void DeleteAllSprites() override;

    void SetOwnerView(SpriteViewOwner* owner) { ownerView = owner; }
    SpriteViewOwner* GetOwnerView() const { return ownerView; }

    // The manager whose resources the controls' sound requests name.
    void SetSkinManager(ESkinManager* manager) { skinManager = manager; }
    // While the output is open, plays the sound resource of the id through this view's mixer
    // (the flags' low byte switches looping); a resource that is no sound plays nothing. Then
    // the base's answer.
    int RequestSound(const char16_t* name, uint32_t flags) override;
    // 0 when the mixer opened (1000 ms buffers, 44100 Hz, 2 channels, 16 bits).
    ResultCode OpenSoundOutput();
    // Stops the sounds playing through this view's mixer, those alone (another output, such as
    // the sound form's, is not this view's to touch), unbinds them from it and closes it.
    void CloseSoundOutput();
    bool IsSoundOpen() const { return soundOpen != 0; }
    EWaveMixingServer& GetMixer() { return mixer; }

    // Hides every guide line, or shows the lines of the rectangle: a horizontal line at y and
    // a vertical one at x across the page, the second horizontal at y + height only when the
    // height is above 0 and the second vertical at x + width only when the width is above 0
    // (otherwise those two keep their last place and visibility). colour is 0xAARRGGBB.
    void ShowGuides(const GuideRect& rect, bool show, uint32_t colour);
    // The line of a guide: 0 and 1 the horizontals, 2 and 3 the verticals; null until shown.
    ELineSprite* GetGuideLine(int index) const { return guides[index]; }

    // The first item in front-to-back order (an interface below the background's priority)
    // whose inclusive rectangle holds the page point; null when none. (The base's HitTest
    // answers whether a point lands on the interface itself.)
    ESpriteInterface* HitTestItem(int32_t x, int32_t y);

  private:
    void ForgetGuides();

    SpriteViewOwner* ownerView = nullptr;
    ELineSprite* guides[4] = {nullptr, nullptr, nullptr, nullptr};
    ESkinManager* skinManager = nullptr;
    uint8_t soundOpen = 0;
    EWaveMixingServer mixer;
};
