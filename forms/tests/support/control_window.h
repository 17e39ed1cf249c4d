#pragma once
// A live form for the control tests: a headless window whose root records the notifications,
// sounds and cursors that reach it, with scripted input (mouse, wheel, keys with repeat, timer
// ticks on the backend's manual clock) and pixel goldens of the window's surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "forms/tests/support/form_test_controls.h"
#include "forms/tests/support/pixel_golden.h"
#include "forms/window_sprite_interface.h"
#include "platform/wave_out_clock.h"
#include "platform/window_backend_headless.h"

class ControlWindow {
  public:
    static constexpr int32_t kLeft = 40, kTop = 30;

    ControlWindow(int32_t width, int32_t height, uint32_t background = 0x304050) : width_(width), height_(height) {
        platform::SetWindowBackend(&backend);
        // The controls' tick count runs with the backend's time.
        platform::UseManualClock(true, 0);
        static const uint16_t atom = [] {
            platform::WindowClass windowClass;
            windowClass.className = "FormControlTestWnd";
            windowClass.style = platform::CS_DBLCLKS;
            return EWindow::RegisterWindowClass(windowClass);
        }();
        EXPECT_NE(atom, 0);
        // Bottom-up, as the window's bitmaps are, so that the paint shows it upright.
        root.Create(IMAGE_FORMAT_RGB, width, height, 32, IMAGE_BUFFER_DIB_SECTION);
        ReverseImageLines(root.GetImage());
        root.SetBackgroundColor(background);
        root.SetVisible(1);
    }
    ~ControlWindow() {
        if (handle && backend.IsWindow(handle)) window.Destroy();
        window.SetInterface(nullptr);
        root.DeleteAllSprites();
        platform::SetWindowBackend(nullptr);
        platform::UseManualClock(false);
    }

    // Opens the window once the controls are in place.
    void Open() {
        window.SetInterface(&root);
        ASSERT_EQ(window.Create("FormControlTestWnd", "controls", platform::WS_POPUP | platform::WS_VISIBLE, 0, kLeft,
                                kTop, width_, height_, nullptr, 0, nullptr),
                  0);
        handle = window.GetHandle();
        backend.SetActiveWindow(handle);
        backend.SetFocus(handle);
        Pump();
        Take();
    }
    void Pump() { backend.DispatchPending(); }
    static platform::Point Screen(int32_t x, int32_t y) { return {kLeft + x, kTop + y}; }

    void Move(int32_t x, int32_t y) {
        backend.InputMouseMove(Screen(x, y));
        Pump();
    }
    void Down(int32_t x, int32_t y) {
        backend.InputMouseMove(Screen(x, y));
        backend.InputMouseButton(platform::WM_LBUTTONDOWN, Screen(x, y));
        Pump();
    }
    void Up(int32_t x, int32_t y) {
        backend.InputMouseMove(Screen(x, y));
        backend.InputMouseButton(platform::WM_LBUTTONUP, Screen(x, y));
        Pump();
    }
    void Click(int32_t x, int32_t y) {
        Down(x, y);
        Up(x, y);
    }
    void DoubleClick(int32_t x, int32_t y) {
        Click(x, y);
        backend.InputMouseButton(platform::WM_LBUTTONDBLCLK, Screen(x, y));
        backend.InputMouseButton(platform::WM_LBUTTONUP, Screen(x, y));
        Pump();
    }
    void Wheel(int32_t delta, int32_t x, int32_t y) {
        backend.InputMouseMove(Screen(x, y));
        backend.InputMouseWheel(delta, Screen(x, y));
        Pump();
    }
    void Leave() {
        backend.InputMouseLeft();
        Pump();
    }
    // A press (again while held: an auto-repeat) or a release.
    void Key(uint32_t key, bool down) {
        backend.InputKey(key, down, "", handle);
        Pump();
    }
    // Moves both clocks on in frame-timer steps, dispatching what comes due.
    void Tick(uint32_t milliseconds = FRAME_TIMER_PERIOD) {
        while (milliseconds > 0) {
            const uint32_t step = std::min(milliseconds, FRAME_TIMER_PERIOD);
            platform::AdvanceManualClock(step);
            backend.AdvanceTime(step);
            Pump();
            milliseconds -= step;
        }
    }
    void Deactivate() {
        backend.SendMessage(handle, platform::WM_ACTIVATE, platform::WA_INACTIVE, 0);
        Pump();
    }

    // Everything that reached the root since the last call.
    UpwardRecord Take() { return std::exchange(root.up, {}); }
    std::vector<std::string> Notifications() { return std::exchange(root.up.notifications, {}); }
    std::vector<std::string> Sounds() { return std::exchange(root.up.sounds, {}); }

    uint32_t Pixel(int32_t x, int32_t y) { return backend.GetWindowSurface(handle)->GetPixel(x, y) & 0xFFFFFF; }

    // Compares the window's surface inside (x, y, w, h) with tests/data/<name>.png (see MatchesGolden; with
    // KOT_UPDATE_GOLDENS set the file is written instead).
    void ExpectGolden(const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h) {
        Pump();
        if (!GoldensAvailable()) GTEST_SKIP() << "no PNG library: " << name << " not compared";
        PixelDump dump;
        dump.width = w;
        dump.height = h;
        for (int32_t row = 0; row < h; ++row)
            for (int32_t col = 0; col < w; ++col) dump.pixels.push_back(Pixel(x + col, y + row));
        EXPECT_TRUE(MatchesGolden(name, dump));
    }

    platform::HeadlessWindowBackend backend;
    RecordingRoot<EWindowSpriteInterface> root;
    EWindow window;
    platform::WindowHandle handle = nullptr;

  private:
    int32_t width_;
    int32_t height_;
};
