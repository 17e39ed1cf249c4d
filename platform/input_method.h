#pragma once
// The input method as a window sees it: an input context per window, on which the window sets
// where the composition window goes and the font the composed text is drawn in. The window layer
// keeps both with the window (CompositionState); the Qt host widget answers the input method's
// queries from them and draws the text being composed at that point. Composition itself comes in
// as WM_IME_STARTCOMPOSITION, WM_IME_CHAR (or WM_UNICHAR) and WM_IME_ENDCOMPOSITION.
#include <cstdint>

#include "platform/font_service.h"
#include "platform/window_backend.h"

namespace platform {

// A window's input context: valid between ImmGetContext and ImmReleaseContext.
using InputContext = void*;

// Composition window styles.
constexpr uint32_t CFS_DEFAULT = 0x0000;
constexpr uint32_t CFS_RECT = 0x0001;
constexpr uint32_t CFS_POINT = 0x0002;
constexpr uint32_t CFS_FORCE_POSITION = 0x0020;

struct COMPOSITIONFORM {
    uint32_t dwStyle = CFS_DEFAULT;
    Point ptCurrentPos;  // client coordinates of the window
    Rect rcArea;
};

// Null for a window that does not exist.
InputContext ImmGetContext(WindowHandle window);
bool ImmReleaseContext(WindowHandle window, InputContext context);
// CFS_POINT and CFS_FORCE_POSITION place the composition at ptCurrentPos; CFS_RECT at the top
// left of rcArea; CFS_DEFAULT leaves the place as it is.
bool ImmSetCompositionWindow(InputContext context, const COMPOSITIONFORM* form);
bool ImmSetCompositionFontA(InputContext context, const LOGFONTA* font);
bool ImmGetCompositionWindow(InputContext context, COMPOSITIONFORM* form);

}  // namespace platform
