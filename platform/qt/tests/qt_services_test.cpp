// The Qt forms of the clipboard, pop-up menus, input method and wheel, on the offscreen platform.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QImage>
#include <QtGui/QInputMethodEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/clipboard.h"
#include "platform/input_method.h"
#include "platform/picture_decoder.h"
#include "platform/popup_menu.h"
#include "platform/qt/qt_clipboard.h"
#include "platform/qt/qt_window_backend.h"
#include "platform/qt/tests/support/qt_test_support.h"

namespace {

using namespace platform;

// Stored in order of arrival. The window is not kept, so messages of a parent and of its child
// look alike.
struct Seen {
    uint32_t message;
    WPARAM wParam;
};
// Global because the window procedure is a plain function with no fixture to reach. SetUp and
// TearDown empty it, so a test sees its own messages.
std::vector<Seen> g_seen;

// Records just the listed messages, which lets the tests expect exact counts: a key press, for
// example, may bring others that are not stored. Recorded messages still go on to DefWindowProc;
// WM_PAINT ends here.
LRESULT ServicesProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
        case WM_MOUSEWHEEL:
        case WM_IME_STARTCOMPOSITION:
        case WM_IME_ENDCOMPOSITION:
        case WM_IME_CHAR:
        case WM_UNICHAR:
        case WM_CHAR:
        case WM_USER:
            g_seen.push_back({message, wParam});
            break;
        case WM_PAINT: {
            // Red all over, so that whatever the host draws on top shows.
            PaintWindowAll(window, 0xFF0000);
            return 0;
        }
    }
    return DefWindowProc(window, message, wParam, lParam);
}

// Runs during static initialisation, ahead of the tests, because QtWindowBackend needs a
// QApplication when it is made. The comma operator drops the call's result and gives the constant
// a value.
const bool g_application = (UseQtApplicationForTests(), true);

// Gives each test a new backend and one visible, focused top-level window, together with the
// widget that shows it.
class QtServicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        backend = std::make_unique<QtWindowBackend>();
        SetWindowBackend(backend.get());
        // Static, so the class is registered once for the whole run although each test makes its
        // own backend; later backends use the class registered through the first. A failed attempt
        // leaves it false, and the next test tries again.
        static bool registered = false;
        if (!registered) {
            WindowClass windowClass;
            windowClass.className = "QtServicesTestClass";
            windowClass.procedure = ServicesProc;
            registered = backend->RegisterClass(windowClass) != 0;
        }
        ASSERT_TRUE(registered);
        window = backend->CreateWindowEx(0, "QtServicesTestClass", "", WS_VISIBLE, 20, 20, 160, 80, nullptr, 0, nullptr,
                                         nullptr);
        ASSERT_NE(window, nullptr);
        widget = backend->WidgetOf(window);
        backend->SetFocus(window);
        // Creating and focusing the window can bring messages of their own. They are let through
        // and thrown away, so that counts in a test start at zero.
        Settle();
        g_seen.clear();
    }
    // The order matters: the window goes while its backend is alive, and the backend stops being
    // the current one before it is freed. The record is emptied last, after anything the
    // destruction added.
    void TearDown() override {
        backend->DestroyWindow(window);
        SetWindowBackend(nullptr);
        backend.reset();
        g_seen.clear();
    }
    // Runs Qt's loop (and through it the window layer's pump) until nothing is left to do.
    static void Settle() {
        // Handling one event can post another, so a single pass may not be enough.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Runs Qt's loop until count messages were seen, or gives up after many rounds.
    static void WaitFor(size_t count) {
        // Running out of rounds is no failure here, so callers check the size of g_seen
        // afterwards. The loop also stops as soon as the count is reached and does not look for
        // further messages.
        for (int i = 0; i < 200 && g_seen.size() < count; ++i)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    std::unique_ptr<QtWindowBackend> backend;
    WindowHandle window = nullptr;
    QWidget* widget = nullptr;
};

TEST_F(QtServicesTest, ClipboardRoundTripKeepsCharactersCp932Lacks) {
    Clipboard& clipboard = GetClipboard();
    // The backend's constructor should have made Qt's clipboard current. Without this check the
    // round trip could pass on the built-in one.
    ASSERT_NE(dynamic_cast<QtClipboard*>(&clipboard), nullptr);
    const std::u16string text = u"ゾクのスキン ☃ 한국 \U0001F600\r\n2行目";
    ASSERT_TRUE(clipboard.SetText(text));
    std::u16string back;
    ASSERT_TRUE(clipboard.GetText(&back));
    // The CR LF that was stored reads back as a single "\n"; the emoji, a surrogate pair in
    // UTF-16, must survive whole.
    EXPECT_EQ(back, u"ゾクのスキン ☃ 한국 \U0001F600\n2行目");
    // What other programs see is the same text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf16(back.data(), qsizetype(back.size())));

    // Text from another program, with CR LF, reads with "\n".
    QGuiApplication::clipboard()->setText(QStringLiteral("a\r\nb"));
    ASSERT_TRUE(clipboard.GetText(&back));
    EXPECT_EQ(back, u"a\nb");
    // Plain text set by another program offers no private format.
    EXPECT_FALSE(clipboard.HasFormat("application/x-test-element"));

    // A private format beside its plain text.
    const std::vector<uint8_t> document = {'<', 'p', 0x83, 0x58, '>', 0};
    ASSERT_TRUE(clipboard.SetData("application/x-test-element", document, u"<p ス>"));
    std::vector<uint8_t> data;
    ASSERT_TRUE(clipboard.GetData("application/x-test-element", &data));
    EXPECT_EQ(data, document);
    EXPECT_TRUE(clipboard.HasText());
    ASSERT_TRUE(clipboard.GetText(&back));
    EXPECT_EQ(back, u"<p ス>");
}

TEST_F(QtServicesTest, AMenuChoiceComesBackAsACommand) {
    PopupMenu menu;
    menu.AppendItem(MF_STRING, 57635, u"切り取り\tCtrl+X");
    menu.AppendItem(MF_GRAYED, 57634, u"コピー\tCtrl+C");
    menu.AppendSeparator();
    menu.AppendItem(MF_CHECKED, 57637, u"貼り付け\tCtrl+V");
    bool sawMenu = false;
    bool greyedShownGrey = false;
    // The user clicks the third item once the menu is up.
    QTimer::singleShot(0, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup) return;
        sawMenu = true;
        QAction* target = nullptr;
        for (QAction* action : popup->actions()) {
            // Items are found by the command number kept in the action's data, not by their text.
            if (action->data().toUInt() == 57634) greyedShownGrey = !action->isEnabled();
            if (action->data().toUInt() == 57637) target = action;
        }
        // Closing the menu lets TrackPopupMenu return, so a missing item fails the test instead of
        // hanging it.
        if (!target) {
            popup->close();
            return;
        }
        QPointF at = popup->actionGeometry(target).center();
        QPointF global = popup->mapToGlobal(at);
        // The last button argument is the set still held: the left button for the press, none for
        // the release.
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(popup, &press);
        QCoreApplication::sendEvent(popup, &release);
    });
    // Without TPM_RETURNCMD the result says only that the call succeeded; the choice itself
    // arrives as WM_COMMAND with the item's number in the low word of wParam. With the flag, as in
    // the second call, the number is the result, and 0 means nothing was chosen.
    EXPECT_EQ(TrackPopupMenu(menu, TPM_LEFTBUTTON, {40, 40}, window), 1u);
    EXPECT_TRUE(sawMenu);
    EXPECT_TRUE(greyedShownGrey);
    WaitFor(1);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].message, WM_COMMAND);
    EXPECT_EQ(LowWord(g_seen[0].wParam), 57637u);

    // Dismissed: nothing.
    QTimer::singleShot(0, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, {40, 40}, window), 0u);
}

TEST_F(QtServicesTest, SmallWheelDeltasBecomeNotches) {
    QPointF local(10, 10);
    QPointF global = widget->mapToGlobal(local);
    // A touchpad: eight steps of 30 make two notches; a mouse: one notch down.
    for (int step : {30, 30, 30, 30, 30, 30, 30, 30, -120}) {
        // The step goes in the angle delta, where 120 is one notch; the pixel delta stays empty.
        // Four steps of 30 add up to 120, so the eighth step leaves no remainder to eat into the
        // -120 that follows.
        QWheelEvent wheel(local, global, QPoint(), QPoint(0, step), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(widget, &wheel);
    }
    WaitFor(3);
    ASSERT_EQ(g_seen.size(), 3u);
    for (const Seen& s : g_seen) EXPECT_EQ(s.message, WM_MOUSEWHEEL);
    // The distance is the signed high word of wParam; read as unsigned, -120 would come out as
    // 65416.
    EXPECT_EQ(HighSigned(g_seen[0].wParam), 120);
    EXPECT_EQ(HighSigned(g_seen[1].wParam), 120);
    EXPECT_EQ(HighSigned(g_seen[2].wParam), -120);
}

TEST_F(QtServicesTest, InputMethodQueriesCompositionAndCommittedText) {
    InputContext context = ImmGetContext(window);
    COMPOSITIONFORM form;
    form.dwStyle = CFS_POINT;
    form.ptCurrentPos = {30, 20};
    ASSERT_TRUE(ImmSetCompositionWindow(context, &form));
    LOGFONTA font{};
    // A negative lfHeight gives the character height itself in pixels, so Qt's font query must
    // answer 16.
    font.lfHeight = -16;
    ASSERT_TRUE(ImmSetCompositionFontA(context, &font));
    // Releasing the context does not undo the position and font; the queries below still have to
    // find them.
    ImmReleaseContext(window, context);

    EXPECT_TRUE(widget->inputMethodQuery(Qt::ImEnabled).toBool());
    QRect cursor = widget->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_EQ(cursor.topLeft(), QPoint(30, 20));
    EXPECT_GT(cursor.height(), 0);
    EXPECT_EQ(widget->inputMethodQuery(Qt::ImFont).value<QFont>().pixelSize(), 16);

    // Composing: the window hears of the start; the host draws the text at the point.
    QInputMethodEvent composing(QStringLiteral("すきん"), {});
    QCoreApplication::sendEvent(widget, &composing);
    WaitFor(1);
    Settle();
    // Pixel (31, 21) lies just inside the box that opens at (30, 20); pixel (5, 5) is well outside
    // it and keeps the red of WM_PAINT.
    QImage shown = widget->grab().toImage();
    EXPECT_EQ(shown.pixel(31, 21) & 0xFFFFFF, 0xFFFFFFu);  // the composition's box
    EXPECT_EQ(shown.pixel(5, 5) & 0xFFFFFF, 0xFF0000u);    // the window's own painting

    // Committed: CP932 characters as double bytes, others as code points, then the end.
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf16(u"好き☃"));
    QCoreApplication::sendEvent(widget, &commit);
    // Five counts the start message already recorded above, three characters and the end.
    WaitFor(5);
    std::vector<uint32_t> messages;
    for (const Seen& s : g_seen) messages.push_back(s.message);
    std::vector<uint32_t> expected = {WM_IME_STARTCOMPOSITION, WM_IME_CHAR, WM_IME_CHAR, WM_UNICHAR,
                                      WM_IME_ENDCOMPOSITION};
    EXPECT_EQ(messages, expected);
    ASSERT_EQ(g_seen.size(), 5u);
    // WM_IME_CHAR carries both CP932 bytes in one message, lead byte high: 0x8D then 0x44. The
    // snowman has no CP932 form and comes as its code point, U+2603.
    EXPECT_EQ(g_seen[1].wParam, 0x8D44u);  // 好
    EXPECT_EQ(g_seen[2].wParam, 0x82ABu);  // き
    EXPECT_EQ(g_seen[3].wParam, 0x2603u);
}

TEST_F(QtServicesTest, TheCompositionPointOfAFocusedChildIsMappedIntoTheWidget) {
    WindowHandle child = backend->CreateWindowEx(0, "QtServicesTestClass", "", WS_CHILD | WS_VISIBLE, 10, 5, 60, 30,
                                                 window, 0, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    // Queries and events go to the parent's widget throughout; the focus is what directs them to
    // the child.
    backend->SetFocus(child);
    COMPOSITIONFORM form;
    form.dwStyle = CFS_POINT;
    form.ptCurrentPos = {3, 4};
    ASSERT_TRUE(ImmSetCompositionWindow(ImmGetContext(child), &form));
    // The child sits at (10, 5) in its parent and the point at (3, 4) in the child, which makes
    // (13, 9) in the widget.
    EXPECT_EQ(widget->inputMethodQuery(Qt::ImCursorRectangle).toRect().topLeft(), QPoint(13, 9));
    // The composition opens in the child, wherever Qt sends the events.
    QInputMethodEvent composing(QStringLiteral("か"), {});
    QCoreApplication::sendEvent(widget, &composing);
    // Checked with no loop run in between: the composing window is already set when sendEvent
    // returns, and is cleared just as promptly by the commit.
    EXPECT_EQ(backend->GetComposingWindow(), child);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("下"));
    QCoreApplication::sendEvent(widget, &commit);
    EXPECT_EQ(backend->GetComposingWindow(), nullptr);
    backend->DestroyWindow(child);
}

TEST_F(QtServicesTest, TypedCharactersKeepTheirCodePoints) {
    // A key Qt knows, and keys of a layout that type characters with no virtual key of their own.
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QKeyEvent kana(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf16(u"ア"));
    QKeyEvent snowman(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf16(u"☃"));
    for (QKeyEvent* key : {&a, &kana, &snowman}) QCoreApplication::sendEvent(widget, key);
    // Four messages from three keys: unlike WM_IME_CHAR, WM_CHAR carries one byte at a time, so
    // the kana arrives as 0x83 and then 0x41. The snowman takes a single WM_UNICHAR.
    WaitFor(4);
    std::vector<std::pair<uint32_t, WPARAM>> got;
    for (const Seen& s : g_seen) got.emplace_back(s.message, s.wParam);
    std::vector<std::pair<uint32_t, WPARAM>> expected = {
        {WM_CHAR, 'a'}, {WM_CHAR, 0x83}, {WM_CHAR, 0x41}, {WM_UNICHAR, 0x2603}};
    EXPECT_EQ(got, expected);
}

TEST_F(QtServicesTest, APostFromAnotherThreadReachesAWindowUnderQtsLoop) {
    std::thread poster([this] { PostWindowMessage(window, WM_USER, 5, 0); });
    // The thread has ended before Qt's loop runs, so the message must wait in the queue until the
    // GUI thread dispatches it. This also keeps g_seen on one thread.
    poster.join();
    WaitFor(1);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].message, WM_USER);
    EXPECT_EQ(g_seen[0].wParam, 5u);
}

// Uses no fixture, since the decoder needs no window. Nothing here names the Qt decoder: having
// the library linked in must be enough for StartPictureDecoder to find one.
TEST(QtPictureDecoderLink, LinkingTheQtLibraryGivesStartUpsItsDecoder) {
    StartPictureDecoder();
    EXPECT_NE(GetPictureDecoder(), nullptr);
    StopPictureDecoder();
}

}  // namespace
