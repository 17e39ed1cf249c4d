#pragma once
// EPagePreviewWnd: the window a page runs live in. It builds the page into its sprite view with
// the page its base attribute names below it and a checkerboard at the bottom, opens the sound
// output, sizes its client area to the page, centred on the screen, and runs a nested message
// loop until the user closes it. The window is one of the window layer's, shown by whatever
// backend is current (Qt in the editor, headless in tests).
#include <cstdint>
#include <memory>

#include "editor/model/page_canvas.h"
#include "editor/model/sprite_view_interface.h"
#include "graphics/window.h"

class EDescription;
class ESkinManager;

// Class of the preview window.
inline constexpr const char* PREVIEW_WINDOW_CLASS = "ZOK_SKIN_PREVIEW_WND";

class EPagePreviewWnd : public EWindow {
    VRA_DECLARE_CLASS(EPagePreviewWnd, EWindow)

  public:
    // Pages and sounds come from the manager; the checkerboard has the two colours (0xRRGGBB,
    // back_color1 and back_color2). The page is built as the canvas builds it, which renews the
    // manager's sprite map: a canvas showing a page is to be built again after the preview.
    EPagePreviewWnd(ESkinManager& manager, uint32_t backColor1, uint32_t backColor2);
    // Destroys the window and detaches the sprite view before the view goes.
    ~EPagePreviewWnd() override;

    platform::LRESULT WindowProc(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam) override;

    // Registers the window class once; its atom (0 on failure).
    static uint16_t RegisterPreviewClass();
    // 0 when the page was built and the window made (owned by owner, hidden until shown);
    // 1 on failure (also when called twice). A page whose build ran out of memory (told by the
    // build, once) gives 1 with no window made and the sound output not opened. Without a sound
    // device the preview runs silent.
    int CreatePreview(EDescription* page, platform::WindowHandle owner = nullptr);
    // Dispatches the thread's messages until the window is destroyed or the quit message comes
    // (posted again for the outer loop), then closes the sound output.
    void RunModalLoop();

    // Valid after CreatePreview.
    ESpriteViewInterface& GetSpriteView() { return layers->View(); }
    bool HasEnded() const { return ended != 0; }

  private:
    ESkinManager& manager;
    uint32_t backColor1;
    uint32_t backColor2;
    // The built page's layers: the sprite view the window is bound to.
    std::unique_ptr<PageCanvas> layers;
    uint8_t ended = 0;
};
