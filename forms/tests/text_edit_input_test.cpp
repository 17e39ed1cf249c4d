// The text edit in a live form on the headless window backend: typing (with the input method, and
// Japanese text with characters the system code page lacks), selection by mouse and Shift+arrows,
// cut, copy, paste and undo through the keys and the context menu, the clipboard left alone where
// nothing can be put on it, focus and the caret blink on the manual clock, and the edit_text item.
#include <gtest/gtest.h>

#include "forms/form_resource_manager.h"
#include "forms/tests/support/form_test_controls.h"
#include "forms/tests/support/text_edit_support.h"
#include "forms/window_sprite_interface.h"
#include "graphics/window.h"
#include "graphics/zun_animation.h"
#include "platform/clipboard.h"
#include "platform/input_method.h"
#include "platform/manual_clock.h"
#include "platform/popup_menu.h"
#include "platform/window_backend_headless.h"
#include "stdlib/stream_buffer.h"

namespace {

using namespace platform;

constexpr const char* kFormClass = "TextEditTestWnd";
constexpr int32_t kLeft = 100, kTop = 50, kWidth = 320, kHeight = 200;
constexpr int32_t kEditX = 20, kEditY = 30;

class TextEditInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetWindowBackend(&backend);
        SetClipboard(&clipboard);
        SetPopupMenuHost(&menus);
        clock.Attach(backend);
        static const uint16_t atom = [] {
            WindowClass windowClass;
            windowClass.style = CS_DBLCLKS;
            windowClass.className = kFormClass;
            return EWindow::RegisterWindowClass(windowClass);
        }();
        ASSERT_NE(atom, 0);
        root.Create(IMAGE_FORMAT_RGB, kWidth, kHeight, 32, IMAGE_BUFFER_DIB_SECTION);
        ReverseImageLines(root.GetImage());
        edit = new ETextEditSprite();
        ASSERT_EQ(edit->Create(PlainEditStyle(1, 200, 72)), 0);
        ApplyEditOption(*edit, true);
        edit->SetPosition(kEditX, kEditY);
        root.AddChild(u"E", edit);
        edit->SetVisible(1);
        other = new TestControl(&log, 250, 150, 30, 20);
        root.AddChild(u"B", other);
        window.SetInterface(&root);
        ASSERT_EQ(window.Create(kFormClass, "form", WS_POPUP | WS_VISIBLE, 0, kLeft, kTop, kWidth, kHeight, nullptr, 0,
                                nullptr),
                  0);
        handle = window.GetHandle();
        backend.SetActiveWindow(handle);
        backend.SetFocus(handle);
        backend.DispatchPending();
    }
    void TearDown() override {
        if (backend.IsWindow(handle)) window.Destroy();
        window.SetInterface(nullptr);
        clock.Detach(backend);
        SetPopupMenuHost(nullptr);
        SetClipboard(nullptr);
        SetWindowBackend(nullptr);
    }

    // A point of the edit's image on the screen.
    static Point Screen(int32_t x, int32_t y) { return {kLeft + kEditX + x, kTop + kEditY + y}; }
    // The screen point of the boundary before the character (a few pixels into the line).
    Point At(int32_t index) {
        const int32_t line = edit->LineOfChar(index);
        return Screen(edit->XOfChar(index) + 1, line * edit->GetLinePitch() + 5);
    }
    void Press(uint32_t message, Point p) {
        backend.InputMouseMove(p);
        backend.InputMouseButton(message, p);
        backend.DispatchPending();
    }
    void Click(Point p) {
        Press(WM_LBUTTONDOWN, p);
        Press(WM_LBUTTONUP, p);
    }
    void Key(uint32_t key, bool down = true) {
        backend.InputKey(key, down, "", handle);
        backend.DispatchPending();
    }
    void Tap(uint32_t key) {
        Key(key, true);
        Key(key, false);
    }
    void Chord(uint32_t modifier, uint32_t key) {
        Key(modifier, true);
        Tap(key);
        Key(modifier, false);
    }
    void Type(std::u16string_view text) {
        backend.InputKeyText('A', true, text, handle);
        backend.InputKeyText('A', false, u"", handle);
        backend.DispatchPending();
    }
    std::u16string Text() { return edit->GetText(); }
    std::vector<std::string>& Notes() { return root.up.notifications; }

    HeadlessWindowBackend backend;
    MemoryClipboard clipboard;
    ScriptedPopupMenuHost menus;
    ManualClock clock;
    CallLog log;
    RecordingRoot<EWindowSpriteInterface> root;
    EWindow window;
    WindowHandle handle = nullptr;
    ETextEditSprite* edit = nullptr;
    TestControl* other = nullptr;
};

TEST_F(TextEditInputTest, TypingThroughKeysAndTheInputMethod) {
    Click(Screen(5, 5));
    ASSERT_TRUE(edit->HasFocus());
    Type(u"ab");
    Type(u"あ");  // two WM_CHAR bytes make one character
    Tap(VK_RETURN);
    Type(u"\r");
    EXPECT_EQ(Text(), u"abあ\n");

    // The composition window goes to the caret, in the edit's font.
    backend.InputCompositionStart(handle);
    backend.DispatchPending();
    CompositionState state;
    ASSERT_TRUE(backend.GetCompositionState(handle, &state));
    EXPECT_TRUE(state.hasPoint);
    EXPECT_EQ(state.point.x, kEditX + edit->XOfChar(edit->GetSelectionEnd()));
    EXPECT_EQ(state.point.y, kEditY + edit->GetLinePitch() * edit->LineOfChar(edit->GetSelectionEnd()));
    EXPECT_TRUE(state.hasFont);
    EXPECT_STREQ(state.font.lfFaceName, edit->GetFontDescription().lfFaceName);
    backend.InputCompositionText(u"かんじ", 3, handle);
    backend.InputCompositionEnd(u"漢字𠮷한", handle);
    backend.DispatchPending();
    EXPECT_EQ(Text(), u"abあ\n漢字𠮷한");
    // Back removes the pair whole, then the Korean character before it... in that order.
    Tap(VK_BACK);
    EXPECT_EQ(Text(), u"abあ\n漢字𠮷");
    Tap(VK_BACK);
    EXPECT_EQ(Text(), u"abあ\n漢字");
    // Characters the system code page lacks arrive as code points.
    Type(u"😀é");
    EXPECT_EQ(Text(), u"abあ\n漢字😀é");
}

TEST_F(TextEditInputTest, SelectionByMouseAndShiftArrows) {
    edit->SetText(u"hello world\nsecond line\nthird");
    Click(At(1));
    EXPECT_EQ(edit->GetSelectionStart(), 1);
    // A drag selects; leaving the edit keeps selecting while the button is down.
    Press(WM_LBUTTONDOWN, At(1));
    backend.InputMouseMove(At(4));
    backend.DispatchPending();
    EXPECT_EQ(edit->GetSelectionStart(), 1);
    EXPECT_EQ(edit->GetSelectionEnd(), 4);
    backend.InputMouseMove({kLeft + 300, kTop + 190});
    backend.DispatchPending();
    EXPECT_EQ(edit->GetSelectionEnd(), edit->LineStart(2) + edit->LineLength(2));
    Press(WM_LBUTTONUP, {kLeft + 300, kTop + 190});
    EXPECT_FALSE(edit->IsDragging());

    // A drag ended by deactivation does not go on selecting.
    Press(WM_LBUTTONDOWN, At(2));
    backend.SendMessage(handle, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_FALSE(edit->IsDragging());
    backend.InputMouseMove(At(6));
    backend.DispatchPending();
    EXPECT_EQ(edit->GetSelectionEnd(), 2);
    backend.SetActiveWindow(handle);
    backend.SetFocus(handle);
    backend.DispatchPending();

    // Shift extends, a plain arrow collapses at the caret.
    edit->SetSelection(2, 2);
    Key(VK_SHIFT, true);
    Tap(VK_RIGHT);
    Tap(VK_RIGHT);
    Tap(VK_DOWN);
    Key(VK_SHIFT, false);
    EXPECT_EQ(edit->GetSelectionStart(), 2);
    EXPECT_EQ(edit->LineOfChar(edit->GetSelectionEnd()), 1);
    Tap(VK_LEFT);
    EXPECT_EQ(edit->GetSelectionStart(), edit->GetSelectionEnd());

    // End stops before the line's "\n"; Home goes to the line's start; a double click selects
    // the line whole.
    edit->SetSelection(3, 3);
    Tap(VK_END);
    EXPECT_EQ(edit->GetSelectionEnd(), 11);
    Tap(VK_HOME);
    EXPECT_EQ(edit->GetSelectionEnd(), 0);
    Press(WM_LBUTTONDBLCLK, At(edit->LineStart(1) + 2));
    Press(WM_LBUTTONUP, At(edit->LineStart(1) + 2));
    EXPECT_EQ(edit->GetSelectionStart(), edit->LineStart(1));
    EXPECT_EQ(edit->GetSelectionEnd(), edit->LineStart(2));
}

TEST_F(TextEditInputTest, ClipboardAndUndoThroughTheKeys) {
    Click(Screen(5, 5));
    edit->SetText(u"漢字 and 𠮷");
    clipboard.SetText(u"kept");
    const int32_t writes = clipboard.WriteCount();
    // Nothing selected: copy and cut leave the clipboard as it is.
    Chord(VK_CONTROL, 'C');
    Chord(VK_CONTROL, 'X');
    EXPECT_EQ(clipboard.WriteCount(), writes);
    EXPECT_EQ(clipboard.Content().text, u"kept");

    // The whole text goes to the clipboard as Unicode, the pair included.
    edit->SetSelection(0, -1);
    Chord(VK_CONTROL, 'C');
    EXPECT_EQ(clipboard.Content().text, u"漢字 and 𠮷");
    // A cut whose copy fails keeps the text.
    clipboard.SetFailWrites(true);
    Chord(VK_CONTROL, 'X');
    EXPECT_EQ(Text(), u"漢字 and 𠮷");
    clipboard.SetFailWrites(false);
    Chord(VK_CONTROL, 'X');
    EXPECT_EQ(Text(), u"");

    // Pasted CR LF arrive as "\n" (line breaks are accepted here).
    ClipboardContent outside;
    outside.hasText = true;
    outside.text = u"one\r\ntwo";
    clipboard.SetContentFromOutside(outside);
    Chord(VK_CONTROL, 'V');
    EXPECT_EQ(Text(), u"one\ntwo");
    Chord(VK_CONTROL, 'P');
    EXPECT_EQ(Text(), u"one\ntwo");

    // One snapshot that toggles: Ctrl+Z gives the text before the cut and paste run, twice back.
    Chord(VK_CONTROL, 'Z');
    EXPECT_EQ(Text(), u"漢字 and 𠮷");
    Chord(VK_CONTROL, 'Z');
    EXPECT_EQ(Text(), u"one\ntwo");

    // Back at index 0 changes nothing and notifies nothing.
    edit->SetSelection(0, 0);
    Notes().clear();
    Tap(VK_BACK);
    EXPECT_EQ(Text(), u"one\ntwo");
    EXPECT_TRUE(Notes().empty());
    Tap(VK_DELETE);
    EXPECT_EQ(Text(), u"ne\ntwo");
    EXPECT_EQ(Notes(), (std::vector<std::string>{"E:0:0"}));
}

TEST_F(TextEditInputTest, ContextMenu) {
    edit->SetText(u"menu text");
    clipboard.SetText(u"X");
    Press(WM_RBUTTONDOWN, At(2));
    Press(WM_RBUTTONUP, At(2));
    std::vector<ScriptedPopupMenuHost::Shown> shown = menus.ShownMenus();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].items.size(), 4u);
    EXPECT_EQ(shown[0].owner, handle);
    const uint32_t ids[] = {ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, ID_EDIT_CLEAR};
    const std::u16string labels[] = {u"切り取り\tCtrl+X", u"コピー\tCtrl+C", u"貼り付け\tCtrl+V", u"削除\tDel"};
    const bool grayed[] = {true, true, false, true};  // nothing selected, text on the clipboard
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(shown[0].items[i].id, ids[i]);
        EXPECT_EQ(shown[0].items[i].text, labels[i]);
        EXPECT_EQ(shown[0].items[i].grayed, grayed[i]);
    }

    // The chosen item comes back as WM_COMMAND through the focus chain.
    edit->SetSelection(0, 4);
    menus.QueueChoice(ID_EDIT_CUT);
    Press(WM_RBUTTONDOWN, At(1));
    Press(WM_RBUTTONUP, At(1));
    backend.DispatchPending();
    EXPECT_EQ(Text(), u" text");
    EXPECT_EQ(clipboard.Content().text, u"menu");
    // A right press does not move the caret.
    edit->SetSelection(5, 5);
    menus.QueueChoice(ID_EDIT_PASTE);
    Press(WM_RBUTTONDOWN, At(1));
    Press(WM_RBUTTONUP, At(1));
    backend.DispatchPending();
    EXPECT_EQ(Text(), u" textmenu");
    backend.SendMessage(handle, WM_COMMAND, ID_EDIT_UNDO, 0);
    EXPECT_EQ(Text(), u"menu text");
    // An empty clipboard greys paste.
    clipboard.SetContentFromOutside({});
    Press(WM_RBUTTONDOWN, At(1));
    Press(WM_RBUTTONUP, At(1));
    EXPECT_TRUE(menus.ShownMenus().back().items[2].grayed);
}

TEST_F(TextEditInputTest, FocusAndCaretBlink) {
    Click(Screen(5, 5));
    ASSERT_TRUE(edit->HasFocus());
    const bool before = edit->IsCaretVisible();
    clock.Advance(520);
    backend.DispatchPending();
    EXPECT_NE(edit->IsCaretVisible(), before);
    clock.Advance(500);
    backend.DispatchPending();
    EXPECT_EQ(edit->IsCaretVisible(), before);

    // A lead byte typed before the focus goes does not pair with the next byte.
    backend.PostMessage(handle, WM_CHAR, 0x82, 0);
    backend.DispatchPending();
    Notes().clear();
    Click({kLeft + 260, kTop + 155});
    EXPECT_FALSE(edit->HasFocus());
    EXPECT_FALSE(edit->IsCaretVisible());
    EXPECT_EQ(Notes(), (std::vector<std::string>{"E:1:0"}));
    Click(Screen(5, 5));
    backend.PostMessage(handle, WM_CHAR, 0xB1, 0);  // would make "こ" with the old lead byte
    backend.PostMessage(handle, WM_CHAR, 'z', 0);
    backend.DispatchPending();
    EXPECT_EQ(Text(), u"ｱz");

    // A blink period of 0 keeps the caret on.
    ETextEditSprite* steady = new ETextEditSprite();
    EditTextStyle style = PlainEditStyle(0, 100, 20);
    style.caret_interval = 0;
    ASSERT_EQ(steady->Create(style), 0);
    steady->SetPosition(20, 150);
    root.AddChild(u"S", steady);
    steady->SetVisible(1);
    Click({kLeft + 25, kTop + 155});
    ASSERT_TRUE(steady->HasFocus());
    for (int i = 0; i < 5; ++i) {
        clock.Advance(16);
        backend.DispatchPending();
        EXPECT_TRUE(steady->IsCaretVisible());
    }
}

// The edit_text item: its option applies before its text, so the text keeps its line breaks
// and stops at the limit; a missing style is reported.
TEST(TextEditItemTest, TheItemBuilderMakesAnEdit) {
    class Manager : public EFormResourceManager {
      public:
        void OutputError(const char* message) override {
            std::string utf8;
            Cp932ToUtf8(message, utf8);
            errors.push_back(utf8);
        }
        std::vector<std::string> errors;
    } manager;
    for (const char16_t* id : {u"L", u"R", u"M"}) {
        auto* image = new ZUNAnimation();
        image->Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, id[0] == u'M' ? 10 : 4, 24, 32, 0);
        manager.AddResource(id, image);
    }
    auto read = [](const std::string& xml) {
        auto* root = new EDescription();
        EStreamBuffer queue;
        queue.Write(xml.data(), xml.size());
        root->ReadDescription(queue, DESC_FORMAT_XML, DESC_ENCODING_UTF8);
        return root;
    };
    std::unique_ptr<EDescription> styles(read(
        "<s><style id=\"E\" type=\"edit_text\"><arrange type=\"multiline\"/>"
        "<frame left_image=\"L\" right_image=\"R\" text_way_image=\"M\"/><edit top=\"2\" bottom=\"19\"/></style></s>"));
    ASSERT_EQ(manager.AddStyle(styles->GetContentTag(0, u"s")->GetContentTag(0, u"style")), 0);
    std::unique_ptr<EDescription> items(
        read("<p><edit_text style=\"E\" width=\"108\" height=\"40\" text=\"a&#10;b&#10;cdef\">"
             "<command><option accept=\"return\" limit=\"5\"/></command></edit_text>"
             "<edit_text style=\"none\"/></p>"));
    const EDescription* list = items->GetContentTag(0, u"p");
    ASSERT_NE(list, nullptr);
    ESpriteInterface page;
    ESpriteInterface* control = manager.CreateItem(&page, list->GetContentTag(0, u"edit_text"));
    auto* made = SafeDynamicCast<ETextEditSprite>(static_cast<ESprite*>(control));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::u16string(made->GetText()), u"a\nb\nc");
    EXPECT_EQ(made->GetLimit(), 5);
    EXPECT_EQ(made->GetImage()->width, 4 + 10 * 10 + 4);
    EXPECT_EQ(made->GetImage()->height, 40);
    EXPECT_EQ(made->TextArea().top, 2);
    delete control;
    int next = 0;
    list->GetContentTag(0, u"edit_text", &next);
    EXPECT_EQ(manager.CreateItem(&page, list->GetContentTag(next, u"edit_text")), nullptr);
    ASSERT_EQ(manager.errors.size(), 1u);
    EXPECT_EQ(manager.errors[0], "edit_text : none スタイルが見つかりません。");
}

}  // namespace

namespace {

// An edit that is not in a window has nobody to show a menu for or to compose for: both are
// skipped, and the rest of the input works as before.
TEST(TextEditWithoutWindowTest, MenuAndInputMethodAreSkipped) {
    platform::ScriptedPopupMenuHost menus;
    platform::SetPopupMenuHost(&menus);
    ETextEditSprite edit;
    ASSERT_EQ(edit.Create(PlainEditStyle(0, 120, 20)), 0);
    edit.SetText(u"text");
    EXPECT_EQ(edit.OnRButtonUp(0, 5, 5), 1);
    EXPECT_TRUE(menus.ShownMenus().empty());
    EXPECT_EQ(edit.OnWindowMessage(nullptr, platform::WM_IME_STARTCOMPOSITION, 0, 0), 0);
    EXPECT_EQ(edit.OnWindowMessage(nullptr, platform::WM_IME_CHAR, 0x8ABF, 0), 1);  // "漢"
    EXPECT_EQ(std::u16string(edit.GetText()), u"text漢");
    platform::SetPopupMenuHost(nullptr);
}

}  // namespace
