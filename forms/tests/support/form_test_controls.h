#pragma once
// Controls for the form tests: each records the calls it gets as "name:Operation" in a shared log,
// so that a test can check which control got which call in which order.
#include <string>
#include <vector>

#include "forms/sprite_interface.h"

using CallLog = std::vector<std::string>;

inline std::string Narrow(const EWideString& text) {
    std::string out;
    for (uint32_t i = 0; i < text.GetLength(); ++i) out += char(text.GetText()[i]);
    return out;
}

// A control: an opaque 32-bit image with alpha, so it is hit everywhere on it. A press
// captures the mouse (as a control that tracks a drag does) and a release ends the capture.
class TestControl : public ESpriteInterface {
  public:
    TestControl(CallLog* callLog, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color = 0x808080)
        : log(callLog) {
        // The image is the control's face: composing the control must leave it as it is.
        SetBackgroundFill(0);
        Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, w, h, 32, 0);
        FillImage(GetImage(), 0xFF000000u | color);
        SetPosition(x, y);
        SetVisible(1);
    }

    void Record(const std::string& what) const { log->push_back(Narrow(GetName()) + ":" + what); }
    // The point as the control sees it: mapped from its parent's coordinates into its own.
    std::string Point(int32_t x, int32_t y) const {
        const ImagePoint p = InverseTransformPoint(x, y);
        return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    }

    void OnMouseMove(uint32_t flags, int32_t x, int32_t y) override {
        Record("Move" + Point(x, y));
        ESpriteInterface::OnMouseMove(flags, x, y);
    }
    void OnMouseLeave(uint32_t flags, int32_t x, int32_t y) override {
        Record("Leave");
        ESpriteInterface::OnMouseLeave(flags, x, y);
    }
    int OnLButtonDown(uint32_t, int32_t x, int32_t y) override {
        Record("LDown" + Point(x, y));
        if (ESpriteInterface* parent = GetParentInterface()) parent->SetCapture(this);
        return 1;
    }
    int OnLButtonUp(uint32_t, int32_t x, int32_t y) override {
        Record("LUp" + Point(x, y));
        if (ESpriteInterface* parent = GetParentInterface()) parent->ReleaseCapture(this);
        return 1;
    }
    int OnRButtonDown(uint32_t, int32_t, int32_t) override {
        Record("RDown");
        return 1;
    }
    int OnMouseWheel(uint32_t, uint32_t delta, int32_t, int32_t) override {
        Record("Wheel" + std::to_string(int16_t(uint16_t(delta))));
        return 1;
    }
    int OnSetCursor(int32_t, int32_t) override {
        cursorRequests++;
        return RequestCursor(u"IDC_FOCUS") == 0;
    }
    void CancelCapture() override {
        Record("CancelCapture");
        ESpriteInterface::CancelCapture();
    }
    void OnSetFocus() override {
        Record("SetFocus");
        ESpriteInterface::OnSetFocus();
    }
    void OnKillFocus() override {
        Record("KillFocus");
        ESpriteInterface::OnKillFocus();
    }
    int OnTimer(uint32_t id) override {
        Record("Timer" + std::to_string(id));
        return ESpriteInterface::OnTimer(id);
    }
    int OnWindowMessage(platform::WindowHandle window, uint32_t message, platform::WPARAM wParam,
                        platform::LPARAM lParam) override {
        if (message == platform::WM_KEYDOWN && wParam == platform::VK_SPACE) {
            Record("Space");
            return 1;
        }
        return ESpriteInterface::OnWindowMessage(window, message, wParam, lParam);
    }

    CallLog* log;
    int cursorRequests = 0;
};

// A container without an image of its own that would be hit: a 24-bit image without key or
// alpha, hit only where one of its children is.
class TestPage : public ESpriteInterface {
  public:
    TestPage(int32_t x, int32_t y, int32_t w, int32_t h) {
        Create(IMAGE_FORMAT_RGB, w, h, 24, 0);
        SetPosition(x, y);
        SetVisible(1);
    }
};

// Notifications and requests that reach a root are recorded.
struct UpwardRecord {
    std::vector<std::string> notifications;
    std::vector<std::string> sounds;
    std::vector<std::string> cursors;
};

template <class Root>
class RecordingRoot : public Root {
  public:
    int Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) override {
        up.notifications.push_back((sender ? Narrow(sender->GetName()) : std::string("-")) + ":" +
                                   std::to_string(code) + ":" + std::to_string(parameter));
        return Root::Notify(sender, code, parameter);
    }
    int RequestSound(const char16_t* soundName, uint32_t flags) override {
        up.sounds.push_back(Narrow(EWideString(soundName)) + ":" + std::to_string(flags));
        return 0;
    }
    int RequestCursor(const char16_t* cursorName) override {
        up.cursors.push_back(Narrow(EWideString(cursorName)));
        return 0;
    }
    int OnWindowMessage(platform::WindowHandle window, uint32_t message, platform::WPARAM wParam,
                        platform::LPARAM lParam) override {
        windowMessages.push_back(message);
        return Root::OnWindowMessage(window, message, wParam, lParam);
    }
    UpwardRecord up;
    std::vector<uint32_t> windowMessages;
};
