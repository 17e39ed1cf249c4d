/*
 * Ties one QApplication to GoogleTest's global set-up and tear-down, and fills windows through the
 * backend in use.
 */
#include "platform/qt/tests/support/qt_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace {

// The application lives from before the first test to after the last, not until exit.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { app_ = new QApplication(argc_, argv_); }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

  private:
    // QApplication keeps referring to argc and argv, so they are members that outlive it, not
    // locals of SetUp.
    int argc_ = 1;
    char name_[16] = "platform_qt";
    char* argv_[2] = {name_, nullptr};
    QApplication* app_ = nullptr;
};

}  // namespace

void UseQtApplicationForTests() {
    // The static initializer runs once, so repeated calls register one environment, which
    // GoogleTest then owns.
    static const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
    (void)environment;
}

void PaintWindowAll(platform::WindowHandle window, uint32_t colour) {
    platform::WindowBackend& backend = platform::GetWindowBackend();
    platform::PaintStruct paint;
    platform::DeviceContext* dc = backend.BeginPaint(window, &paint);
    platform::BitmapInfo info;
    info.header.width = 1;
    info.header.height = 1;
    info.header.bitCount = 32;
    platform::Rect client;
    backend.GetClientRect(window, &client);
    // The colour serves as a one-pixel 32-bit image stretched over the client area; without a
    // device context only the fill is skipped.
    if (dc) dc->StretchDIBits(0, 0, client.Width(), client.Height(), 0, 0, 1, 1, &colour, info);
    backend.EndPaint(window, &paint);
}
