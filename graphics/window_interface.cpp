/*
 * Base message handler that lets messages through to the window's default handling and keeps a
 * non-owning pointer to its window.
 */
#include "graphics/window_interface.h"

#include "graphics/window.h"

EWindowInterface::~EWindowInterface() {
    // Derived parts are already gone here, so a Detach call reaches this class's version, not an
    // override.
    if (m_window) m_window->SetInterface(nullptr);
}

void EWindowInterface::Attach(EWindow* window) { m_window = window; }

void EWindowInterface::Detach(EWindow* window) {
    // A late Detach from a former window must not cut the link to a newer one.
    if (m_window == window) m_window = nullptr;
}

EWindow* EWindowInterface::GetWindow() { return m_window; }

platform::LRESULT EWindowInterface::WindowProc(EWindow* window, uint32_t message, platform::WPARAM wParam,
                                               platform::LPARAM lParam) {
    // Calling the window's WindowProc instead would route the message back here and recurse.
    return window ? window->DefaultWindowProc(message, wParam, lParam)
                  : platform::DefWindowProc(nullptr, message, wParam, lParam);
}

int EWindowInterface::PreTranslateMessage(platform::Message*) { return 0; }
