/*
 * Runs TrackPopupMenu against a scripted host that answers with queued choices instead of showing
 * a menu, and checks the return value, the posted command and the recorded menu. The fixture
 * installs the backend and the host, then builds a menu with a plain, a greyed, a separator and a
 * checked item. A choice has to be queued before the call that uses it, and the WM_COMMAND reaches
 * CommandProc only when the backend dispatches its pending messages.
 */
#include "platform/popup_menu.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/window_backend_headless.h"

namespace {

using namespace platform;

// Points at the running test's list; null outside a test, when CommandProc only passes messages
// on.
std::vector<Message>* g_commands = nullptr;

LRESULT CommandProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && g_commands) {
        Message m;
        m.window = window;
        m.message = message;
        m.wParam = wParam;
        m.lParam = lParam;
        g_commands->push_back(m);
    }
    return DefWindowProc(window, message, wParam, lParam);
}

class PopupMenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetWindowBackend(&backend);
        SetPopupMenuHost(&host);
        static const bool registered = [] {
            WindowClass windowClass;
            windowClass.className = "PopupMenuTestClass";
            windowClass.procedure = CommandProc;
            return GetWindowBackend().RegisterClass(windowClass) != 0;
        }();
        ASSERT_TRUE(registered);
        window = backend.CreateWindowEx(0, "PopupMenuTestClass", "", WS_VISIBLE, 0, 0, 100, 100, nullptr, 0, nullptr,
                                        nullptr);
        ASSERT_NE(window, nullptr);
        g_commands = &commands;
        menu.AppendItem(MF_STRING, 57635, u"切り取り\tCtrl+X");
        menu.AppendItem(MF_GRAYED, 57634, u"コピー\tCtrl+C");
        menu.AppendSeparator();
        menu.AppendItemCp932(MF_CHECKED, 57637, "\x93\x5c\x82\xe8\x95\x74\x82\xaf");  // 貼り付け in CP932
    }
    void TearDown() override {
        // The list, the host and the backend are all fixture members, so the globals that point to
        // them are reset before they are destroyed.
        g_commands = nullptr;
        backend.DestroyWindow(window);
        SetPopupMenuHost(nullptr);
        SetWindowBackend(nullptr);
    }
    HeadlessWindowBackend backend;
    ScriptedPopupMenuHost host;
    PopupMenu menu;
    WindowHandle window = nullptr;
    std::vector<Message> commands;
};

TEST_F(PopupMenuTest, TheChoiceArrivesAsACommandAndTheMenuIsRecorded) {
    host.QueueChoice(57637);
    // Without TPM_RETURNCMD the result only tells that a choice was made, so it is 1 and not the
    // id 57637.
    EXPECT_EQ(TrackPopupMenu(menu, TPM_LEFTBUTTON, {30, 40}, window), 1u);
    EXPECT_TRUE(commands.empty());  // posted, not sent
    backend.DispatchPending();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].window, window);
    // The id is in the low word. A high word and an lParam of 0 mark a command that comes from a
    // menu.
    EXPECT_EQ(LowWord(commands[0].wParam), 57637u);
    EXPECT_EQ(HighWord(commands[0].wParam), 0u);
    EXPECT_EQ(commands[0].lParam, 0);

    auto shown = host.ShownMenus();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].screen.x, 30);
    EXPECT_EQ(shown[0].owner, window);
    ASSERT_EQ(shown[0].items.size(), 4u);
    EXPECT_EQ(shown[0].items[0].text, u"切り取り\tCtrl+X");
    EXPECT_FALSE(shown[0].items[0].grayed);
    EXPECT_TRUE(shown[0].items[1].grayed);
    EXPECT_TRUE(shown[0].items[2].separator);
    // Appended as CP932 bytes, the text is recorded as UTF-16 like that of the other items.
    EXPECT_EQ(shown[0].items[3].text, u"貼り付け");
    EXPECT_TRUE(shown[0].items[3].checked);
}

TEST_F(PopupMenuTest, DismissedGreyedAndReturnedChoicesPostNothing) {
    // Dismissed (no choice queued), a greyed item, an id the menu lacks.
    EXPECT_EQ(TrackPopupMenu(menu, 0, {0, 0}, window), 0u);
    host.QueueChoice(57634);
    EXPECT_EQ(TrackPopupMenu(menu, 0, {0, 0}, window), 0u);
    host.QueueChoice(1);
    EXPECT_EQ(TrackPopupMenu(menu, 0, {0, 0}, window), 0u);
    // TPM_RETURNCMD hands the id back instead.
    host.QueueChoice(57635);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, {0, 0}, window), 57635u);
    // Dispatching first gives a wrongly posted command the chance to arrive; without it the list
    // would be empty in any case.
    backend.DispatchPending();
    EXPECT_TRUE(commands.empty());
    // One record for each of the four calls above: the host notes a menu even when it is dismissed
    // or the choice is refused.
    EXPECT_EQ(host.ShownMenus().size(), 4u);
}

}  // namespace
