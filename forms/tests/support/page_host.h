#pragma once
// A built page shown in a headless window: the page or window element is built by the manager
// into a window sprite interface, which a window of the page's size shows. Time runs on the
// manual clock and the backend's own, moved together, so animations step the same on every run.
#include <cstdint>
#include <string>

#include "forms/tests/support/pixel_golden.h"
#include "forms/window_sprite_interface.h"
#include "graphics/window.h"
#include "platform/window_backend_headless.h"

class EFormResourceManager;

class PageHost {
  public:
    PageHost();
    ~PageHost();
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    // LoadPageBackground and, when it answered 0, LoadPageItems of the page or window with the
    // id, then a window that shows it. False when there is no such page or its canvas failed.
    bool Build(EFormResourceManager& manager, const char16_t* id);
    // Moves both clocks on by the time in frame-timer steps, dispatching what comes due.
    void Advance(uint32_t milliseconds);
    // Repaints the whole window and answers what it shows.
    PixelDump Show();

    EWindowSpriteInterface& Root() { return root; }
    platform::HeadlessWindowBackend& Backend() { return backend; }

  private:
    platform::HeadlessWindowBackend backend;
    EWindowSpriteInterface root;
    EWindow window;
    platform::WindowHandle handle = nullptr;
};
