#pragma once
// ESpriteViewInterface: the editor's window sprite interface. In the preview it is the root of
// the live page, bound to the preview window, and plays the sounds its controls ask for through
// a mixer of its own. On the page canvas it is bound to no window: its refreshes invalidate the
// owner view (zoomed and scrolled), it keeps the four guide lines and finds the item under a
// point.
#include <cstdint>

#include "forms/window_sprite_interface.h"
#include "platform/window_backend.h"
#include "sound/wave_mixing_server.h"

class ELineSprite;
class ESkinManager;

// The view a sprite view redraws (the page canvas).
class ESpriteViewOwner {
  public:
    virtual ~ESpriteViewOwner() = default;
    // Zoom factor and scroll position of the view.
    virtual int32_t ViewMagnifying() const = 0;
    virtual platform::Point ViewScrollPosition() const = 0;
    // Invalidates the rectangle of the view's client area (right and bottom outside), the whole
    // view for null, without erasing.
    virtual void InvalidateView(const platform::Rect* rect) = 0;
};

// Priorities of the preview's layers: the page's background, the base page, the checkerboard.
constexpr int32_t PREVIEW_BACKGROUND_PRIORITY = 0x7fff0000;
constexpr int32_t PREVIEW_BASE_PAGE_PRIORITY = 0x7fff0001;
constexpr int32_t PREVIEW_CHECKERBOARD_PRIORITY = 0x7fffffff;
// Guide lines stand in front of everything.
constexpr int32_t GUIDE_LINE_PRIORITY = -0x8000;

class ESpriteViewInterface : public EWindowSpriteInterface {
  public:
    ESpriteViewInterface();
    // Closes the sound output first: the sounds it plays are stopped while the mixer lives.
    ~ESpriteViewInterface() override;

    const char* GetClassName() const override { return "ESpriteViewInterface"; }
    int IsKindOf(const char* name) const override;
    void* DynamicCast(const char* name) override;
    static constexpr const char* kClassName = "ESpriteViewInterface";
    using EWindowSpriteInterface::DeleteObject;
    using EWindowSpriteInterface::operator new;
    using EWindowSpriteInterface::operator delete;

    void SetOwnerView(ESpriteViewOwner* owner) { ownerView = owner; }
    ESpriteViewOwner* GetOwnerView() const { return ownerView; }
    // The manager whose resources the sound requests name.
    void SetSkinManager(ESkinManager* manager) { skinManager = manager; }
    // Colour of the guide lines: alpha in the top byte, 0xRRGGBB below.
    void SetGuideColor(uint32_t color) { guideColor = color; }

    // The base's refresh, then the owner view's rectangle, zoomed and scrolled.
    int Refresh(ImageRect* rect) override;
    ResultCode DeleteSprite(ESprite* sprite) override;
    void DeleteAllSprites() override;
    // Plays the sound resource of the id through the mixer while the output is open; then the
    // base's answer.
    int RequestSound(const char16_t* name, uint32_t flags) override;

    // 0 when the mixer opened (1000 ms buffers, 44100 Hz, 2 channels, 16 bits).
    ResultCode OpenSoundOutput();
    // Stops the sounds playing through this view's mixer (those alone) and closes it.
    void CloseSoundOutput();
    bool IsSoundOpen() const { return soundOpen != 0; }
    EWaveMixingServer& GetMixer() { return mixer; }

    // Hides the guides, or shows them around (x, y, width, height): a horizontal and a vertical
    // line through (x, y), and the second pair when width or height are above 0.
    void ShowGuides(int32_t x, int32_t y, int32_t width, int32_t height, int show);
    ELineSprite* GetGuide(int index) const { return guides[index]; }
    // The frontmost item sprite (an interface below the background's priority) whose inclusive
    // rectangle holds the point of page coordinates; null when none.
    using EWindowSpriteInterface::HitTest;
    ESpriteInterface* HitTest(const ImagePoint& point);

  private:
    void ForgetGuide(ESprite* sprite);

    ESpriteViewOwner* ownerView = nullptr;
    ESkinManager* skinManager = nullptr;
    uint32_t guideColor = 0x40004080;
    ELineSprite* guides[4] = {nullptr, nullptr, nullptr, nullptr};
    uint8_t soundOpen = 0;
    EWaveMixingServer mixer;
};
