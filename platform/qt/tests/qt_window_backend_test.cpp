#include "platform/qt/qt_window_backend.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "platform/qt/tests/support/qt_test_support.h"
#include "platform/tests/support/refused_new.h"

namespace {

// The requests of operator new on the thread that armed it, counted while armed; the one
// numbered g_failAt alone is refused.
std::atomic<bool> g_armed{false};
std::atomic<std::thread::id> g_armedOn{};
std::atomic<int> g_counted{0};
std::atomic<int> g_failAt{0};
std::atomic<bool> g_refused{false};

}  // namespace

bool NewRefused() {
    if (!g_armed.load() || std::this_thread::get_id() != g_armedOn.load() || ++g_counted != g_failAt.load())
        return false;
    g_refused = true;
    return true;
}

namespace {

using namespace platform;

struct Seen {
    uint32_t message;
    LPARAM lParam;
};
std::vector<Seen> g_seen;
constexpr uint32_t kDone = WM_USER + 99;

// Paints the client area red and records what arrives.
LRESULT HostTestProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT || message == WM_LBUTTONDOWN || message == WM_LBUTTONUP || message == kDone)
        g_seen.push_back({message, lParam});
    if (message == WM_CHAR) g_seen.push_back({message, LPARAM(wParam)});
    if (message == WM_PAINT) {
        PaintWindowAll(window, 0xFF0000);
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

const bool g_application = (UseQtApplicationForTests(), true);

// The backend in use, with a window of a class of its own that runs HostTestProc; all taken down
// again at the end.
struct HostWindow {
    HostWindow(const char* name, uint32_t style, int size) : className(name) {
        SetWindowBackend(&backend);
        WindowClass windowClass;
        windowClass.className = className;
        windowClass.procedure = HostTestProc;
        registered = backend.RegisterClass(windowClass) != 0;
        window = backend.CreateWindowEx(0, className, "", style, 0, 0, size, size, nullptr, 0, nullptr, nullptr);
    }
    ~HostWindow() {
        backend.DestroyWindow(window);
        SetWindowBackend(nullptr);
        backend.UnregisterClass(className);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    QtWindowBackend backend;
    const char* className;
    bool registered = false;
    WindowHandle window = nullptr;
};

TEST(QtWindowBackend, HostWidgetTurnsPaintAndClickIntoMessagesInOrder) {
    QtWindowBackend backend;
    SetWindowBackend(&backend);
    WindowClass windowClass;
    windowClass.className = "QtBackendTestClass";
    windowClass.procedure = HostTestProc;
    ASSERT_NE(backend.RegisterClass(windowClass), 0);
    WindowHandle window = backend.CreateWindowEx(0, "QtBackendTestClass", "テスト", WS_VISIBLE, 40, 30, 64, 48, nullptr,
                                                 0, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    QWidget* widget = backend.WidgetOf(window);
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(widget->size(), QSize(64, 48));

    // A click on the widget, as the screen would deliver it.
    QPointF local(5, 6);
    QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QCoreApplication::sendEvent(widget, &release);
    backend.PostMessage(window, kDone, 0, 0);

    // The window layer's own loop, waiting in Qt's event loop, takes them in order; the first
    // paint comes once nothing else waits.
    backend.SetTimer(window, 1, 10);
    Message message;
    bool done = false;
    for (int i = 0; i < 1000 && backend.GetMessage(&message); ++i) {
        backend.DispatchMessage(&message);
        if (message.message == kDone) done = true;
        if (done && !g_seen.empty() && g_seen.back().message == WM_PAINT) break;
    }
    std::vector<uint32_t> order;
    for (const Seen& s : g_seen) order.push_back(s.message);
    std::vector<uint32_t> expected = {WM_LBUTTONDOWN, WM_LBUTTONUP, kDone, WM_PAINT};
    EXPECT_EQ(order, expected);
    ASSERT_GE(g_seen.size(), 1u);
    EXPECT_EQ(LowSigned(g_seen[0].lParam), 5);
    EXPECT_EQ(HighSigned(g_seen[0].lParam), 6);

    // What the window painted is what the widget shows.
    QImage shown = widget->grab().toImage();
    EXPECT_EQ(shown.pixel(10, 10) & 0xFFFFFF, 0xFF0000u);

    // Under Qt's own loop, a posted message is dispatched by the pump.
    g_seen.clear();
    backend.PostMessage(window, kDone, 0, 0);
    for (int i = 0; i < 100 && g_seen.empty(); ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].message, kDone);

    EXPECT_TRUE(backend.DestroyWindow(window));
    EXPECT_EQ(backend.WidgetOf(window), nullptr);
    SetWindowBackend(nullptr);
    backend.UnregisterClass("QtBackendTestClass");
}

// A post whose wake-up of the pump runs out of memory at any one request leaves the pump to be
// scheduled by the next post: under Qt's own loop, that one is dispatched.
TEST(QtWindowBackend, APostThatRunsOutOfMemoryLeavesThePumpToTheNext) {
    HostWindow host("QtBackendPostClass", 0, 16);
    ASSERT_TRUE(host.registered);
    ASSERT_NE(host.window, nullptr);
    QtWindowBackend& backend = host.backend;
    const WindowHandle window = host.window;
    const auto delivered = [] {
        return std::count_if(g_seen.begin(), g_seen.end(), [](const Seen& s) { return s.message == kDone; });
    };
    for (int n = 1; n < 64; ++n) {
        QCoreApplication::processEvents();
        g_seen.clear();
        g_counted = 0;
        g_failAt = n;
        g_refused = false;
        g_armedOn = std::this_thread::get_id();
        g_armed = true;
        try {
            backend.PostMessage(window, kDone, 0, 0);
        } catch (const std::bad_alloc&) {
        }
        g_armed = false;
        backend.PostMessage(window, kDone, 0, 0);
        for (int i = 0; i < 100 && delivered() == 0; ++i)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_GE(delivered(), 1) << "request " << n << " refused";
        if (!g_refused) break;
    }
}

// A captioned window without a sizing frame (the page preview's style) keeps the size the
// program sets, and the screen is offered no maximize button; a sizing frame leaves both free.
TEST(QtWindowBackend, ACaptionWithoutSizingFrameKeepsTheProgramsSize) {
    QtWindowBackend backend;
    SetWindowBackend(&backend);
    WindowClass windowClass;
    windowClass.className = "QtBackendFixedClass";
    windowClass.procedure = DefWindowProc;
    ASSERT_NE(backend.RegisterClass(windowClass), 0);
    WindowHandle fixed = backend.CreateWindowEx(0, "QtBackendFixedClass", "固定", WS_CAPTION | WS_SYSMENU, 10, 10,
                                                100, 80, nullptr, 0, nullptr, nullptr);
    WindowHandle sizable = backend.CreateWindowEx(0, "QtBackendFixedClass", "可変", WS_OVERLAPPEDWINDOW, 10, 10,
                                                  100, 80, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(fixed, nullptr);
    ASSERT_NE(sizable, nullptr);
    QWidget* fixedWidget = backend.WidgetOf(fixed);
    QWidget* sizableWidget = backend.WidgetOf(sizable);
    EXPECT_EQ(fixedWidget->minimumSize(), QSize(100, 80));
    EXPECT_EQ(fixedWidget->maximumSize(), QSize(100, 80));
    EXPECT_FALSE(fixedWidget->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(fixedWidget->windowFlags() & Qt::WindowCloseButtonHint);
    // The program's own resize still goes through, and the new size is kept.
    EXPECT_TRUE(backend.SetWindowPos(fixed, nullptr, 20, 30, 240, 160, SWP_NOZORDER));
    EXPECT_EQ(fixedWidget->size(), QSize(240, 160));
    EXPECT_EQ(fixedWidget->maximumSize(), QSize(240, 160));
    EXPECT_NE(sizableWidget->maximumSize(), QSize(100, 80));
    EXPECT_TRUE(backend.DestroyWindow(fixed));
    EXPECT_TRUE(backend.DestroyWindow(sizable));
    SetWindowBackend(nullptr);
    backend.UnregisterClass("QtBackendFixedClass");
}

// Keys typed on the widget type what the same keys type on a Windows keyboard: Backspace and
// Enter their control characters, Delete none (the screen gives it the DEL character).
TEST(QtWindowBackend, KeysTypeTheCharactersOfAWindowsKeyboard) {
    HostWindow host("QtBackendKeyClass", WS_VISIBLE, 32);
    ASSERT_TRUE(host.registered);
    ASSERT_NE(host.window, nullptr);
    QtWindowBackend& backend = host.backend;
    const WindowHandle window = host.window;
    backend.SetFocus(window);
    QWidget* widget = backend.WidgetOf(window);
    g_seen.clear();
    const struct {
        int key;
        const char* text;
    } kKeys[] = {{Qt::Key_A, "a"}, {Qt::Key_Delete, "\x7f"}, {Qt::Key_Backspace, "\b"}, {Qt::Key_Return, "\r"}};
    for (const auto& k : kKeys) {
        QKeyEvent press(QEvent::KeyPress, k.key, Qt::NoModifier, QString::fromLatin1(k.text));
        QKeyEvent release(QEvent::KeyRelease, k.key, Qt::NoModifier, QString::fromLatin1(k.text));
        QCoreApplication::sendEvent(widget, &press);
        QCoreApplication::sendEvent(widget, &release);
    }
    backend.PostMessage(window, kDone, 0, 0);
    // The characters are posted behind the first marker as the keys are translated.
    Message message;
    for (int markers = 0; markers < 2 && backend.GetMessage(&message);) {
        backend.TranslateMessage(&message);
        backend.DispatchMessage(&message);
        if (message.message == kDone && ++markers == 1) backend.PostMessage(window, kDone, 0, 0);
    }
    std::vector<LPARAM> typed;
    for (const Seen& s : g_seen)
        if (s.message == WM_CHAR) typed.push_back(s.lParam);
    EXPECT_EQ(typed, (std::vector<LPARAM>{'a', 8, 13}));
}

}  // namespace
