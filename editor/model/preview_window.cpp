#include "editor/model/preview_window.h"

#include <algorithm>
#include <cstdlib>

#include "editor/model/editor_state.h"
#include "editor/model/skin_manager.h"
#include "editor/model/text_convert.h"
#include "graphics/image_buffer.h"
#include "stdlib/description.h"

using platform::LPARAM;
using platform::LRESULT;
using platform::WPARAM;

EPagePreviewWnd::EPagePreviewWnd(ESkinManager& skinManager, uint32_t color1, uint32_t color2)
    : manager(skinManager), backColor1(color1), backColor2(color2) {}

EPagePreviewWnd::~EPagePreviewWnd() {
    // The window and the binding go first, while the sprite view they lead to still lives.
    if (m_hWnd && platform::GetWindowBackend().IsWindow(m_hWnd)) Destroy();
    SetInterface(nullptr);
    if (layers) layers->View().CloseSoundOutput();
}

uint16_t EPagePreviewWnd::RegisterPreviewClass() {
    static const uint16_t atom = [] {
        platform::WindowClass windowClass;
        // Double clicks too: the page's text edits and lists answer them as in the game.
        windowClass.style = platform::CS_HREDRAW | platform::CS_VREDRAW | platform::CS_DBLCLKS;
        windowClass.icon = 128;
        windowClass.cursor = platform::ClassCursor::Arrow;
        windowClass.background = platform::BLACK_BACKGROUND;
        windowClass.className = PREVIEW_WINDOW_CLASS;
        return EWindow::RegisterWindowClass(windowClass);
    }();
    return atom;
}

int EPagePreviewWnd::CreatePreview(EDescription* page, platform::WindowHandle owner) {
    if (!page || layers || RegisterPreviewClass() == 0) return 1;
    // The page over its base page and the checkerboard, composed once.
    layers = std::make_unique<PageCanvas>(page);
    ESpriteViewInterface& spriteView = layers->View();
    spriteView.SetSkinManager(&manager);
    // A page that memory does not suffice for is not run in part: the build told it, and neither
    // the sound output nor the window is opened.
    if (!layers->Build(manager, [this](ImageBuffer* image) { DrawCheckerboard(image, backColor1, backColor2); }))
        return 1;
    spriteView.UpdateImage();

    SetInterface(static_cast<EWindowInterface*>(&spriteView));
    spriteView.OpenSoundOutput();
    EString title = Cp932FromWide(page->GetAttrString(u"id"));
    if (Create(PREVIEW_WINDOW_CLASS, title.GetText(),
               platform::WS_OVERLAPPED | platform::WS_CAPTION | platform::WS_SYSMENU, 0, 0, 0, 100, 100, owner, 0,
               nullptr) != 0)
        return 1;
    return 0;
}

LRESULT EPagePreviewWnd::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == platform::WM_CREATE) {
        const ImageBuffer* image = layers ? layers->View().GetImage() : nullptr;
        const int32_t w = image ? image->width : 0;
        const int32_t h = image ? std::abs(image->height) : 0;
        platform::Rect outer, client;
        platform::WindowBackend& backend = platform::GetWindowBackend();
        if (GetWindowRect(&outer) && GetClientRect(&client)) {
            const int32_t screenW = backend.GetScreenWidth();
            const int32_t screenH = backend.GetScreenHeight();
            // The client area takes the page's size, within the screen.
            const int32_t width = std::min(outer.Width() + w - client.Width(), screenW);
            const int32_t height = std::min(outer.Height() + h - client.Height(), screenH);
            const int32_t x = std::max((screenW - width) / 2, 0);
            const int32_t y = std::max((screenH - height) / 2, 0);
            SetWindowPos(nullptr, x, y, width, height, platform::SWP_NOZORDER | platform::SWP_FRAMECHANGED);
        }
    } else if (message == platform::WM_DESTROY) {
        ended = 1;
    }
    return EWindow::WindowProc(message, wParam, lParam);
}

void EPagePreviewWnd::RunModalLoop() {
    if (!ended) platform::GetWindowBackend().RunModalLoop([this]() { return ended != 0; });
    if (layers) layers->View().CloseSoundOutput();
}
