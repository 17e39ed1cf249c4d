/*
 * Feeds composition text and typed characters to a headless window backend, then checks which
 * messages a window receives and which composition state is kept for it. The fixture installs the
 * backend, creates a focused window and points g_seen at its own list, where TextProc records the
 * character and composition messages. Pump drains the queue before a test compares that list,
 * while the composition state is read straight from the backend. The wheel test uses no window and
 * checks only how WheelNotches sums its deltas.
 */
#include "platform/input_method.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/window_backend_headless.h"

namespace {

using namespace platform;

struct Seen {
    uint32_t message;
    WPARAM wParam;
};
// A window procedure gets no pointer to the fixture, so the list is reached through this global.
// Null means nothing is recorded.
std::vector<Seen>* g_seen = nullptr;

LRESULT TextProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (g_seen && (message == WM_CHAR || message == WM_UNICHAR || message == WM_IME_CHAR ||
                   message == WM_IME_STARTCOMPOSITION || message == WM_IME_ENDCOMPOSITION))
        g_seen->push_back({message, wParam});
    return DefWindowProc(window, message, wParam, lParam);
}

class InputMethodTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetWindowBackend(&backend);
        // The static makes the registration run once per process, on the first test's backend.
        // Later tests have a backend of their own and still create windows of this class.
        static const bool registered = [] {
            WindowClass windowClass;
            windowClass.className = "InputMethodTestClass";
            windowClass.procedure = TextProc;
            return GetWindowBackend().RegisterClass(windowClass) != 0;
        }();
        ASSERT_TRUE(registered);
        window = backend.CreateWindowEx(0, "InputMethodTestClass", "", WS_VISIBLE, 0, 0, 200, 100, nullptr, 0, nullptr,
                                        nullptr);
        ASSERT_NE(window, nullptr);
        backend.SetFocus(window);
        // Messages left from creating and focusing the window are dispatched before g_seen is set,
        // so they cannot enter the list.
        backend.DispatchPending();
        g_seen = &seen;
    }
    void TearDown() override {
        // Cleared first, so messages sent while the window goes are not recorded. The backend is
        // uninstalled last, before the member itself is destroyed.
        g_seen = nullptr;
        backend.DestroyWindow(window);
        SetWindowBackend(nullptr);
    }
    void Pump() {
        Message m;
        while (backend.PeekMessage(&m, PM_REMOVE)) {
            backend.TranslateMessage(&m);
            backend.DispatchMessage(&m);
        }
    }
    HeadlessWindowBackend backend;
    WindowHandle window = nullptr;
    std::vector<Seen> seen;
};

// EXPECT_EQ on the vectors needs this comparison, and PrintTo below makes a mismatch print as
// message:wParam in hex.
bool operator==(const Seen& a, const Seen& b) { return a.message == b.message && a.wParam == b.wParam; }
void PrintTo(const Seen& s, std::ostream* os) { *os << std::hex << s.message << ":" << s.wParam; }

TEST_F(InputMethodTest, CompositionPointAndFontAreKeptWithTheWindow) {
    InputContext context = ImmGetContext(window);
    ASSERT_NE(context, nullptr);
    COMPOSITIONFORM form;
    form.dwStyle = CFS_POINT;
    form.ptCurrentPos = {12, 34};
    EXPECT_TRUE(ImmSetCompositionWindow(context, &form));
    LOGFONTA font{};
    font.lfHeight = -14;
    std::strcpy(font.lfFaceName, "\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e");  // ＭＳ ゴシック
    EXPECT_TRUE(ImmSetCompositionFontA(context, &font));
    EXPECT_TRUE(ImmReleaseContext(window, context));

    // The context has been released by now, so the point and the font must be held for the window
    // and not by the context.
    CompositionState state;
    ASSERT_TRUE(backend.GetCompositionState(window, &state));
    EXPECT_TRUE(state.hasPoint);
    EXPECT_EQ(state.point.x, 12);
    EXPECT_EQ(state.point.y, 34);
    EXPECT_TRUE(state.hasFont);
    EXPECT_EQ(state.font.lfHeight, -14);
    EXPECT_STREQ(state.font.lfFaceName, font.lfFaceName);
    COMPOSITIONFORM back;
    ASSERT_TRUE(ImmGetCompositionWindow(ImmGetContext(window), &back));
    EXPECT_EQ(back.ptCurrentPos.y, 34);

    // No window, no context; the state goes with the window.
    backend.DestroyWindow(window);
    EXPECT_EQ(ImmGetContext(window), nullptr);
    EXPECT_FALSE(ImmSetCompositionWindow(window, &form));
    EXPECT_FALSE(backend.GetCompositionState(window, &state));
}

TEST_F(InputMethodTest, ACompositionArrivesAsStartCharactersAndEnd) {
    backend.InputCompositionStart();
    backend.InputCompositionText(u"すきん", 3);
    CompositionState state;
    // Read before Pump: the state follows the input at once, without waiting for the window to
    // handle its messages.
    ASSERT_TRUE(backend.GetCompositionState(window, &state));
    EXPECT_TRUE(state.composing);
    EXPECT_EQ(state.text, u"すきん");
    EXPECT_EQ(state.cursor, 3);
    // "ス", "a", then a Hangul syllable and an emoji CP932 lacks: their code points.
    backend.InputCompositionEnd(u"スa한\U0001F600");
    Pump();
    // A double-byte character comes as one WM_IME_CHAR with the lead byte high: "ス" is 0x83 0x58,
    // hence 0x8358. The emoji is two UTF-16 units in the input but arrives as a single WM_UNICHAR
    // with the whole code point.
    std::vector<Seen> expected = {{WM_IME_STARTCOMPOSITION, 0}, {WM_IME_CHAR, 0x8358}, {WM_IME_CHAR, 'a'},
                                  {WM_UNICHAR, 0xD55C},         {WM_UNICHAR, 0x1F600}, {WM_IME_ENDCOMPOSITION, 0}};
    EXPECT_EQ(seen, expected);
    ASSERT_TRUE(backend.GetCompositionState(window, &state));
    EXPECT_FALSE(state.composing);
    EXPECT_TRUE(state.text.empty());

    // A cancelled composition: start and end, no characters; text without a composition.
    seen.clear();
    backend.InputCompositionStart();
    backend.InputCompositionEnd(u"");
    backend.InputImeText(u"?");
    Pump();
    expected = {{WM_IME_STARTCOMPOSITION, 0}, {WM_IME_ENDCOMPOSITION, 0}, {WM_IME_CHAR, '?'}};
    EXPECT_EQ(seen, expected);
}

TEST_F(InputMethodTest, ACompositionStaysWithTheWindowItStartedIn) {
    WindowHandle other =
        backend.CreateWindowEx(0, "InputMethodTestClass", "", WS_VISIBLE, 0, 0, 50, 50, nullptr, 0, nullptr, nullptr);
    backend.SetFocus(window);
    backend.InputCompositionStart();
    backend.SetFocus(other);
    backend.InputCompositionText(u"か", 1);
    backend.InputCompositionEnd(u"下");
    CompositionState state;
    // The text and the end came while the other window had the focus, yet they close the
    // composition of the first window.
    ASSERT_TRUE(backend.GetCompositionState(window, &state));
    EXPECT_FALSE(state.composing);
    // A start in the other window cancels a composition still open in the first.
    backend.SetFocus(window);
    backend.InputCompositionStart();
    backend.SetFocus(other);
    backend.InputCompositionStart();
    ASSERT_TRUE(backend.GetCompositionState(window, &state));
    EXPECT_FALSE(state.composing);
    ASSERT_TRUE(backend.GetCompositionState(other, &state));
    EXPECT_TRUE(state.composing);
    Pump();
    backend.DestroyWindow(other);
    // Both windows share TextProc, so one list holds the messages of both. The first three entries
    // are the composition finished under the other focus, the next two the one opened and
    // cancelled, and the last is the start in the other window.
    std::vector<Seen> expected = {{WM_IME_STARTCOMPOSITION, 0}, {WM_IME_CHAR, 0x89BA},
                                  {WM_IME_ENDCOMPOSITION, 0},   {WM_IME_STARTCOMPOSITION, 0},
                                  {WM_IME_ENDCOMPOSITION, 0},   {WM_IME_STARTCOMPOSITION, 0}};
    EXPECT_EQ(seen, expected);
}

TEST_F(InputMethodTest, TypedCharactersCp932LacksComeAsCodePoints) {
    backend.InputKeyText('A', true, u"a");
    backend.InputKeyText('A', false, u"");
    backend.InputKeyText('B', true, u"ア☃");
    backend.InputKey('C', true, "\x83\x41");  // CP932 characters, as before
    Pump();
    // Typed text differs from composed text: a double-byte character comes as two WM_CHAR
    // messages, lead byte first, so "ア" gives 0x83 and 0x41. The key release carries no text and
    // adds nothing.
    std::vector<Seen> expected = {{WM_CHAR, 'a'},       {WM_CHAR, 0x83}, {WM_CHAR, 0x41},
                                  {WM_UNICHAR, 0x2603}, {WM_CHAR, 0x83}, {WM_CHAR, 0x41}};
    EXPECT_EQ(seen, expected);
}

TEST(WheelNotchesTest, SmallDeltasAddUpToNotches) {
    struct Case {
        std::vector<int32_t> deltas;
        std::vector<int32_t> out;
    };
    // In the third row 100 gives nothing, 200 gives 120 and leaves 80, and 180 gives 120 and
    // leaves 60. In the turn row the -30 discards the 100 held, so -30 and -100 make -130 and give
    // -120. The last result, 32760, is 273 notches of 120, the largest whole number of notches
    // that fits a signed 16-bit value.
    const Case cases[] = {
        {{120, -120, 240}, {120, -120, 240}},  // a mouse wheel passes through
        {{40, 40, 40, 40}, {0, 0, 120, 0}},    // a touchpad's small steps
        {{100, 100, 100}, {0, 120, 120}},      // the rest carries on
        {{-50, -50, -50, -50, -50}, {0, 0, -120, 0, -120}},
        {{100, -30, -100}, {0, 0, -120}},  // a turn drops the other direction's rest
        {{1000000}, {32760}},              // what a message can carry
    };
    for (const Case& c : cases) {
        // A new object for each row, because the rest is carried from one Add to the next.
        WheelNotches notches;
        std::vector<int32_t> out;
        for (int32_t d : c.deltas) out.push_back(notches.Add(d));
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace
