/*
 * Asks the X server for the named keyboard indicators through XKB; without an X11 display, or
 * without X11 in the build, it clears the state and reports failure.
 */
#include "editor/lock_keys.h"

#include <QGuiApplication>

#ifdef KOT_HAVE_X11
// After the Qt headers: the X11 headers define names Qt uses.
#include <X11/XKBlib.h>
#endif

bool QueryLockKeys(LockKeyState* state) {
    *state = LockKeyState();
#ifdef KOT_HAVE_X11
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return false;
    auto indicator = [display](const char* name) {
        // True asks for an existing atom only: a name unknown to the server gives 0, and the key
        // counts as off.
        Atom atom = XInternAtom(display, name, True);
        Bool on = False;
        if (atom != 0) XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr);
        return on == True;
    };
    state->caps = indicator("Caps Lock");
    state->num = indicator("Num Lock");
    state->scroll = indicator("Scroll Lock");
    return true;
#else
    return false;
#endif
}
