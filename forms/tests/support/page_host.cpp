/*
 * Shows a built page in a headless window so that a test can step time and read the pixels. The
 * constructor installs this host's backend and the manual clock through global setters and the
 * destructor resets both, so hosts must not overlap. Build has to succeed before Show returns a
 * picture.
 */
#include "forms/tests/support/page_host.h"

#include <algorithm>

#include "forms/form_resource_manager.h"
#include "platform/wave_out_clock.h"

namespace {
constexpr const char* kPageHostClass = "FormPageHostWnd";
}

PageHost::PageHost() {
    platform::SetWindowBackend(&backend);
    platform::UseManualClock(true, 0);
    // A static, so the class is registered once however many hosts are made.
    static const uint16_t atom = [] {
        platform::WindowClass windowClass;
        windowClass.className = kPageHostClass;
        return EWindow::RegisterWindowClass(windowClass);
    }();
    (void)atom;
}

PageHost::~PageHost() {
    // The window goes while its backend is still installed, unless it was already destroyed.
    if (handle && backend.IsWindow(handle)) window.Destroy();
    window.SetInterface(nullptr);
    platform::SetWindowBackend(nullptr);
    platform::UseManualClock(false);
}

bool PageHost::Build(EFormResourceManager& manager, const char16_t* id) {
    const EDescription* page = manager.FindPage(id);
    // The background comes first: the root's image sets the window's size below.
    if (!page || manager.LoadPageBackground(&root, page) != 0) return false;
    manager.LoadPageItems(&root, page);
    const ImageBuffer* image = root.GetImage();
    if (!image) return false;
    window.SetInterface(&root);
    if (window.Create(kPageHostClass, "page", platform::WS_POPUP | platform::WS_VISIBLE, 0, 0, 0, image->width,
                      std::abs(image->height), nullptr, 0, nullptr) != 0)
        return false;
    handle = window.GetHandle();
    backend.DispatchPending();
    return true;
}

void PageHost::Advance(uint32_t milliseconds) {
    while (milliseconds > 0) {
        // The last step is whatever remains; both clocks move before the dispatch, so handlers see
        // them agree.
        const uint32_t step = std::min(milliseconds, FRAME_TIMER_PERIOD);
        platform::AdvanceManualClock(step);
        backend.AdvanceTime(step);
        backend.DispatchPending();
        milliseconds -= step;
    }
}

PixelDump PageHost::Show() {
    PixelDump dump;
    if (!handle) return dump;
    // Marks the whole window for repainting, so the pixels read below are current.
    backend.InvalidateRect(handle, nullptr, false);
    backend.UpdateWindow(handle);
    backend.DispatchPending();
    const platform::MemoryDeviceContext* surface = backend.GetWindowSurface(handle);
    if (!surface) return dump;
    dump.width = surface->Width();
    dump.height = surface->Height();
    dump.pixels.resize(size_t(dump.width) * size_t(dump.height));
    for (int32_t y = 0; y < dump.height; ++y)
        for (int32_t x = 0; x < dump.width; ++x)
            dump.pixels[size_t(y) * size_t(dump.width) + size_t(x)] = surface->GetPixel(x, y) & 0xFFFFFF;
    return dump;
}
