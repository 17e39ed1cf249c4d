/*
 * Passes a window's composition place and font on to the window backend and keeps no state here.
 * The context is the window handle, so the setters give it to the backend unchanged. A rectangle
 * is reduced to its top left corner, so reading back yields CFS_POINT or the default style, not
 * CFS_RECT.
 */
#include "platform/input_method.h"

namespace platform {

// The context is the window itself: the window layer keeps its composition state.
InputContext ImmGetContext(WindowHandle window) {
    return window && GetWindowBackend().IsWindow(window) ? window : nullptr;
}

// Nothing is freed; the answer only tells whether the context belongs to the window.
bool ImmReleaseContext(WindowHandle window, InputContext context) { return window && context == window; }

bool ImmSetCompositionWindow(InputContext context, const COMPOSITIONFORM* form) {
    if (!context || !form) return false;
    WindowBackend& backend = GetWindowBackend();
    // The point styles win over CFS_RECT: a style of 0x0003 uses ptCurrentPos and ignores rcArea.
    if (form->dwStyle & (CFS_POINT | CFS_FORCE_POSITION))
        return backend.SetCompositionPoint(context, form->ptCurrentPos);
    if (form->dwStyle & CFS_RECT) return backend.SetCompositionPoint(context, {form->rcArea.left, form->rcArea.top});
    // Without a placing style nothing moves, and success means only that the window exists.
    return backend.IsWindow(context);
}

bool ImmSetCompositionFontA(InputContext context, const LOGFONTA* font) {
    return context && font && GetWindowBackend().SetCompositionFont(context, *font);
}

bool ImmGetCompositionWindow(InputContext context, COMPOSITIONFORM* form) {
    CompositionState state;
    if (!context || !form || !GetWindowBackend().GetCompositionState(context, &state)) return false;
    *form = COMPOSITIONFORM{};
    // With no point set, the form stays cleared and the call still succeeds.
    if (state.hasPoint) {
        form->dwStyle = CFS_POINT;
        form->ptCurrentPos = state.point;
    }
    return true;
}

}  // namespace platform
