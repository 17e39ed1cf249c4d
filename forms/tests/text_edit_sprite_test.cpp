// The text edit's model and layout: random edit scripts checked against a plain string model
// (text, selection, lines, line starts and widths, caret, never half a surrogate pair), and the
// layout rules one by one: wrap and pull-back, the limit, dropped characters, scrolling, the
// caret rectangle, hit testing and the text kept through a font change.
#include <gtest/gtest.h>

#include <random>

#include "forms/tests/support/text_edit_support.h"
#include "platform/window_backend.h"

namespace {

using platform::VK_BACK;
using platform::VK_DELETE;
using platform::VK_LEFT;
using platform::VK_RIGHT;
using platform::WM_KEYDOWN;

std::u16string TextOf(ETextEditSprite& edit) { return edit.GetText(); }

std::vector<uint8_t> Pixels(const ImageInfo& image) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < image.height; ++y)
        out.insert(out.end(), ImageRow(image, y), ImageRow(image, y) + size_t(image.width) * 4);
    return out;
}

// The plain model: what the edit should hold after the same operations.
struct Model {
    std::u16string text;
    int32_t start = 0, end = 0;
    bool multiLine = false, breaks = false;
    int32_t limit = 0;

    static bool High(char16_t c) { return ModelHigh(c); }
    static bool Low(char16_t c) { return ModelLow(c); }
    int32_t Snap(int32_t i) const {
        return i > 0 && i < int32_t(text.size()) && Low(text[size_t(i)]) && High(text[size_t(i) - 1]) ? i - 1 : i;
    }
    int32_t Characters() const {
        int32_t n = 0;
        for (size_t i = 0; i < text.size(); ++i) n += (i > 0 && Low(text[i]) && High(text[i - 1])) ? 0 : 1;
        return n;
    }
    void Select(int32_t a, int32_t b) {
        const int32_t n = int32_t(text.size());
        if (a == 0 && b < 0) b = n;
        start = Snap(std::clamp(a, 0, n));
        end = Snap(std::clamp(b, 0, n));
    }
    void DeleteSelection() {
        const int32_t lo = std::min(start, end), hi = std::max(start, end);
        text.erase(size_t(lo), size_t(hi - lo));
        start = end = lo;
    }
    void Insert(const std::u16string& in) {
        DeleteSelection();
        const int32_t bound = limit > 0 ? limit : kTextEditMaxCharacters;
        int32_t room = bound - Characters();
        std::u16string taken;
        for (size_t i = 0; i < in.size() && room >= 1; ++i) {
            const char16_t c = in[i];
            if (High(c) && i + 1 < in.size() && Low(in[i + 1])) {
                taken += c;
                taken += in[++i];
            } else if (High(c) || Low(c)) {
                continue;
            } else if (c == 9 || c > 31 || (c == u'\n' && multiLine && breaks)) {
                taken += c;
            } else {
                continue;
            }
            --room;
        }
        text.insert(size_t(start), taken);
        start = end = start + int32_t(taken.size());
    }
    int32_t Before(int32_t i) const {
        return i >= 2 && Low(text[size_t(i) - 1]) && High(text[size_t(i) - 2]) ? 2 : (i > 0 ? 1 : 0);
    }
    int32_t After(int32_t i) const {
        return i + 1 < int32_t(text.size()) && High(text[size_t(i)]) && Low(text[size_t(i) + 1])
                   ? 2
                   : (i < int32_t(text.size()) ? 1 : 0);
    }
};

class TextEditModelTest : public ::testing::Test {
  protected:
    void SetUp() override { font = platform::CreateFontIndirectA(TestEditFont()); }
    void TearDown() override { platform::DeleteFont(font); }

    // The edit's lines, starts, widths, selection and caret against the model.
    void Check(ETextEditSprite& edit, const Model& m, int32_t width, const std::string& where) {
        SCOPED_TRACE(where);
        ASSERT_EQ(TextOf(edit), m.text);
        ASSERT_EQ(edit.TextLength(), int32_t(m.text.size()));
        ASSERT_EQ(edit.GetSelectionStart(), m.start);
        ASSERT_EQ(edit.GetSelectionEnd(), m.end);
        if (m.text.empty()) {
            ASSERT_LE(edit.LineCount(), 1);
            return;
        }
        const std::vector<ModelLine> lines = ModelWrap(m.text, font, width, m.multiLine);
        std::string dump;
        for (int32_t i = 0; i < edit.LineCount(); ++i)
            dump += " [" + std::to_string(edit.LineStart(i)) + "," + std::to_string(edit.LineLength(i)) + "]";
        dump += " model";
        for (char16_t ch : m.text) dump += " " + std::to_string(int(ch));
        for (const ModelLine& l : lines) dump += " [" + std::to_string(l.start) + "," + std::to_string(l.length) + "]";
        SCOPED_TRACE(dump);
        ASSERT_EQ(edit.LineCount(), int32_t(lines.size()));
        for (size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(edit.LineStart(int32_t(i)), lines[i].start) << "line " << i;
            ASSERT_EQ(edit.LineLength(int32_t(i)), lines[i].length) << "line " << i;
            ASSERT_EQ(edit.LineWidth(int32_t(i)), lines[i].width) << "line " << i;
        }
        // The caret's line and its x in that line.
        const int32_t caret = m.end;
        int32_t line = 0;
        if (m.multiLine) {
            if (caret >= int32_t(m.text.size()))
                line = m.text.back() == u'\n' ? int32_t(lines.size()) : int32_t(lines.size()) - 1;
            else
                while (line + 1 < int32_t(lines.size()) && lines[size_t(line) + 1].start <= caret) ++line;
        }
        ASSERT_EQ(edit.LineOfChar(caret), line);
        int32_t x = 0;
        if (line < int32_t(lines.size()))
            for (int32_t k = lines[size_t(line)].start; k < caret;) {
                const bool pair = k + 1 < int32_t(m.text.size()) && Model::High(m.text[size_t(k)]) &&
                                  Model::Low(m.text[size_t(k) + 1]);
                const uint32_t code = pair ? 0x10000u + ((uint32_t(m.text[size_t(k)]) - 0xD800) << 10) +
                                                 (uint32_t(m.text[size_t(k) + 1]) - 0xDC00)
                                           : uint32_t(m.text[size_t(k)]);
                x += ModelAdvance(font, code);
                k += pair ? 2 : 1;
            }
        ASSERT_EQ(edit.XOfChar(caret), x);
    }

    platform::HFONT font = nullptr;
};

struct ScriptCase {
    int32_t multiLine;
    bool breaks;
    int32_t limit;
    int32_t width;
    uint32_t seed;
};

TEST_F(TextEditModelTest, RandomEditScriptsMatchThePlainModel) {
    const std::u16string pieces[] = {u"a",  u"W",  u"i",        u" ",  u"\t",     u"\n",     u"\r\n",
                                     u"あ", u"漢", u"、",       u"𠮷", u"😀",      u"\x01",   u"\xD842",
                                     u"x",  u"ｶ",  u"mmmmmmmm", u"Ｗ", u"\xDFB7", u"abc def"};
    const ScriptCase cases[] = {
        {0, false, 0, 200, 1}, {1, true, 0, 120, 2}, {1, false, 0, 90, 3}, {1, true, 12, 60, 4},
        {0, false, 7, 80, 5},  {1, true, 0, 20, 6},  {1, true, 0, 300, 7},
    };
    for (const ScriptCase& c : cases) {
        ETextEditSprite edit;
        EditTextStyle style = PlainEditStyle(c.multiLine, c.width, 120);
        ASSERT_EQ(edit.Create(style), 0);
        ApplyEditOption(edit, c.breaks, c.limit);
        Model m;
        m.multiLine = c.multiLine != 0;
        m.breaks = c.breaks;
        m.limit = c.limit;
        std::mt19937 random(c.seed);
        auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
        auto randomText = [&]() {
            std::u16string s;
            for (int32_t n = pick(0, 6); n > 0; --n) s += pieces[size_t(pick(0, int32_t(std::size(pieces)) - 1))];
            return s;
        };
        for (int step = 0; step < 600; ++step) {
            const int32_t n = int32_t(m.text.size());
            const int32_t op = pick(0, 11);
            std::string before;
            for (char16_t ch : m.text) before += " " + std::to_string(int(ch));
            before += " sel " + std::to_string(m.start) + "," + std::to_string(m.end);
            std::string what = "before" + before + " case " + std::to_string(c.seed) + " step " + std::to_string(step) +
                               " op " + std::to_string(op);
            switch (op) {
                case 0:
                case 1: {
                    const int32_t a = pick(-2, n + 2), b = pick(-2, n + 2);
                    edit.SetSelection(a, b);
                    m.Select(a, b);
                    break;
                }
                case 2:
                case 3:
                case 4: {
                    const std::u16string s = randomText();
                    edit.InsertText(s.c_str(), int32_t(s.size()));
                    m.Insert(s);
                    break;
                }
                case 5:
                    edit.DeleteSelection();
                    m.DeleteSelection();
                    break;
                case 6:
                    edit.OnWindowMessage(nullptr, WM_KEYDOWN, VK_BACK, 0);
                    if (m.start == m.end) m.end -= m.Before(m.end);
                    m.DeleteSelection();
                    break;
                case 7:
                    edit.OnWindowMessage(nullptr, WM_KEYDOWN, VK_DELETE, 0);
                    if (m.start == m.end) m.end += m.After(m.end);
                    m.DeleteSelection();
                    break;
                case 8: {
                    const bool left = pick(0, 1) == 0;
                    edit.OnWindowMessage(nullptr, WM_KEYDOWN, left ? VK_LEFT : VK_RIGHT, 0);
                    const int32_t moved = left ? m.end - m.Before(m.end) : m.end + m.After(m.end);
                    if (moved != m.end) m.start = m.end = moved;  // nothing at the text's ends
                    break;
                }
                case 10: {
                    // A point anywhere (also outside the edit) lands on a character boundary.
                    const int32_t i = edit.CharIndexFromPoint(pick(-40, c.width + 40), pick(-40, 160));
                    ASSERT_GE(i, 0);
                    ASSERT_LE(i, n);
                    ASSERT_EQ(m.Snap(i), i) << "inside a pair";
                    edit.SetSelection(i, i);
                    m.Select(i, i);
                    break;
                }
                case 11: {
                    // Up, Down, Home and End land on boundaries too; the model follows the edit.
                    const uint32_t keys[] = {platform::VK_UP, platform::VK_DOWN, platform::VK_HOME, platform::VK_END};
                    const uint32_t key = keys[pick(0, 3)];
                    edit.OnWindowMessage(nullptr, WM_KEYDOWN, key, 0);
                    const int32_t i = edit.GetSelectionEnd();
                    ASSERT_EQ(m.Snap(i), i) << "inside a pair";
                    if (key == platform::VK_END && m.multiLine && i > 0 && i <= n) {
                        ASSERT_FALSE(i < n && i == edit.LineStart(edit.LineOfChar(i)) && m.text[size_t(i) - 1] == u'\n')
                            << "End went past the line break";
                    }
                    m.Select(i, i);
                    break;
                }
                case 9:
                    if (pick(0, 5) == 0) {
                        const std::u16string s = randomText() + randomText() + randomText();
                        edit.SetText(s.c_str());
                        m.text.clear();
                        m.start = m.end = 0;
                        m.Insert(s);
                    }
                    break;
            }
            what += " sel " + std::to_string(m.start) + "," + std::to_string(m.end);
            Check(edit, m, c.width, what);
            if (HasFatalFailure()) return;
            // What the edit drew bit by bit is what drawing everything afresh gives.
            // And the edit's composed image showed all of it: composing the whole text area again
            // changes nothing.
            edit.UpdateImage();
            const std::vector<uint8_t> composed = Pixels(*edit.GetImage());
            const ImageBuffer* image = edit.TextSprite().GetImage();
            const std::vector<uint8_t> drawn = Pixels(*image);
            edit.RenderAll();
            ASSERT_TRUE(drawn == Pixels(*image)) << what << ": stale pixels after the edit";
            edit.UpdateImage();
            ASSERT_TRUE(composed == Pixels(*edit.GetImage())) << what << ": a change was not refreshed";
        }
    }
}

// Typing past the right edge wraps the overflowing character; deleting it pulls the following
// characters back up as far as they fit.
TEST_F(TextEditModelTest, WrapAndPullBack) {
    ETextEditSprite edit;
    ASSERT_EQ(edit.Create(PlainEditStyle(1, 60, 72)), 0);
    const int32_t w = ModelAdvance(font, 'm');
    ASSERT_GT(w, 0);
    const int32_t perLine = 60 / w;
    std::u16string text(size_t(perLine), u'm');
    edit.SetText(text.c_str());
    EXPECT_EQ(edit.LineCount(), 1);
    edit.SetSelection(0, 0);
    edit.InsertText(u"m");
    ASSERT_EQ(edit.LineCount(), 2);
    EXPECT_EQ(edit.LineLength(0), perLine);
    EXPECT_EQ(edit.LineStart(1), perLine);
    edit.SetSelection(0, 1);
    edit.DeleteSelection();
    EXPECT_EQ(edit.LineCount(), 1);
    EXPECT_EQ(edit.LineLength(0), perLine);
}

// Where a paragraph wraps, the end of a line and the start of the next are one index: End, Down,
// Up, a click and a drag past a line's last character keep the caret on that line, drawn after
// its last character, and End pressed again stays there.
TEST_F(TextEditModelTest, CaretKeepsToTheEndOfAWrappedLine) {
    ETextEditSprite edit;
    ASSERT_EQ(edit.Create(PlainEditStyle(1, 60, 72)), 0);
    const int32_t w = ModelAdvance(font, 'm');
    ASSERT_GT(w, 0);
    const int32_t perLine = 60 / w;
    edit.SetText(std::u16string(size_t(perLine) * 2 + 2, u'm').c_str());
    ASSERT_EQ(edit.LineCount(), 3);
    const ImageRect area = edit.TextArea();
    const int32_t pitch = edit.GetLinePitch();
    auto key = [&](uint32_t k) { edit.OnWindowMessage(nullptr, WM_KEYDOWN, k, 0); };
    // The caret stands on the line, after its last character.
    auto expectAtEndOf = [&](int32_t line, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(edit.GetSelectionEnd(), edit.LineStart(line) + edit.LineLength(line));
        EXPECT_EQ(edit.CaretLine(), line);
        const ImageRect caret = edit.GetCaretRect();
        EXPECT_EQ(caret.left, area.left + edit.LineWidth(line));
        EXPECT_EQ(caret.right, caret.left + w - 1);
        EXPECT_EQ(caret.bottom, area.top + pitch * (line + 1) - 1);
        EXPECT_EQ(caret.top, caret.bottom - pitch + 1);
    };

    edit.SetSelection(0, 0);
    key(platform::VK_END);
    expectAtEndOf(0, "End");
    key(platform::VK_END);
    expectAtEndOf(0, "End again");
    key(platform::VK_DOWN);
    expectAtEndOf(1, "Down");
    key(platform::VK_HOME);
    EXPECT_EQ(edit.GetSelectionEnd(), edit.LineStart(1));
    EXPECT_EQ(edit.CaretLine(), 1);
    key(platform::VK_END);
    key(platform::VK_UP);
    expectAtEndOf(0, "Up");

    // A press in the right half of a line's last character, then a drag to the next line's end.
    const int32_t lastX = area.left + edit.LineWidth(0) - 1;
    edit.OnLButtonDown(0, lastX, area.top + pitch / 2);
    expectAtEndOf(0, "click");
    edit.OnMouseMove(0, area.left + edit.LineWidth(1) - 1, area.top + pitch + pitch / 2);
    EXPECT_EQ(edit.GetSelectionStart(), edit.LineStart(1));
    expectAtEndOf(1, "drag");
    edit.OnLButtonUp(0, 0, 0);

    // The caret is drawn there when the edit has the focus.
    edit.SetSelection(0, 0);
    edit.OnSetFocus();
    key(platform::VK_END);
    key(platform::VK_DOWN);
    expectAtEndOf(1, "shown");
    ASSERT_TRUE(edit.IsCaretVisible());
    edit.UpdateImage();
    const ImageRect caret = edit.GetCaretRect();
    EXPECT_EQ(GetImagePixel(edit.GetImage(), caret.left, caret.bottom) & 0xFFFFFF, 0x3060C0u);
    EXPECT_EQ(GetImagePixel(edit.GetImage(), caret.left, caret.bottom + pitch) & 0xFFFFFF, 0u);

    // A caret placed at that index without the keys or the mouse starts the next line.
    edit.SetSelection(edit.LineStart(1), edit.LineStart(1));
    EXPECT_EQ(edit.CaretLine(), 1);
    EXPECT_EQ(edit.GetCaretRect().left, area.left);
}

// A style without option drops Enter and pasted line breaks even in a multi-line edit; control
// characters other than tab never enter; a limit keeps the first characters.
TEST_F(TextEditModelTest, DroppedCharactersAndTheLimit) {
    {
        ETextEditSprite edit;
        ASSERT_EQ(edit.Create(PlainEditStyle(1, 200, 72)), 0);
        edit.SetText(u"ab\r\ncd\x01\te");
        EXPECT_EQ(TextOf(edit), u"abcd\te");
    }
    {
        ETextEditSprite edit;
        ASSERT_EQ(edit.Create(PlainEditStyle(0, 200, 20)), 0);
        edit.SetLimit(5);
        edit.InsertText(u"12345678");
        EXPECT_EQ(TextOf(edit), u"12345");
        // A pair counts as one character and is never cut in half by the limit.
        edit.SetText(u"");
        edit.InsertText(u"𠮷𠮷𠮷𠮷𠮷𠮷");
        EXPECT_EQ(edit.CharacterCount(), 5);
        EXPECT_EQ(edit.TextLength(), 10);
    }
    {
        // Unbounded edits still stop at the character cap.
        ETextEditSprite edit;
        ASSERT_EQ(edit.Create(PlainEditStyle(0, 200, 20)), 0);
        const std::u16string huge(size_t(kTextEditMaxCharacters) + 100, u'x');
        edit.SetText(huge.c_str());
        EXPECT_EQ(edit.TextLength(), kTextEditMaxCharacters);
        // An explicit limit above the cap is the edit's own: typing goes on up to it.
        edit.SetLimit(70000);
        edit.SetSelection(0, -1);
        edit.InsertText(std::u16string(69999, u'y').c_str());
        EXPECT_EQ(edit.TextLength(), 69999);
        edit.SetSelection(69999, 69999);
        edit.InsertText(u"zZ");
        EXPECT_EQ(edit.TextLength(), 70000);
        EXPECT_EQ(edit.GetText()[69999], u'z');
    }
}

// In a single-line edit the text scrolls left once the caret comes within 8 pixels of the
// right edge; the caret is at least one pixel wide wherever it stands.
TEST_F(TextEditModelTest, SingleLineScrollsAndTheCaretStaysVisible) {
    ETextEditSprite edit;
    ASSERT_EQ(edit.Create(PlainEditStyle(0, 80, 20)), 0);
    edit.SetText(u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    const int32_t x = edit.XOfChar(edit.TextLength());
    EXPECT_EQ(edit.GetScrollX(), x - 80 + 8);
    ImageRect caret = edit.GetCaretRect();
    EXPECT_EQ(caret.left, 80 - 8);
    EXPECT_GE(caret.right, caret.left);
    edit.SetSelection(0, 0);
    EXPECT_EQ(edit.GetScrollX(), 0);
    // SetSelection (0, -1) selects the whole text.
    edit.SetSelection(0, -1);
    EXPECT_EQ(edit.GetSelectionStart(), 0);
    EXPECT_EQ(edit.GetSelectionEnd(), edit.TextLength());

    ETextEditSprite multi;
    EditTextStyle style = PlainEditStyle(1, 100, 72);
    ASSERT_EQ(multi.Create(style), 0);
    ApplyEditOption(multi, true);
    multi.SetText(u"ab\ncd\n");
    multi.SetSelection(2, 2);  // before the first "\n"
    caret = multi.GetCaretRect();
    EXPECT_EQ(caret.right - caret.left + 1, 1);
    EXPECT_EQ(caret.bottom, 17);
    EXPECT_EQ(caret.top, 0);
    multi.SetSelection(6, 6);  // the empty line after the last "\n"
    EXPECT_EQ(multi.LineOfChar(6), 2);
    EXPECT_EQ(multi.GetCaretRect().top, 36);
    EXPECT_EQ(multi.GetCaretRect().right - multi.GetCaretRect().left + 1, 8);
    // Lines below the area scroll it: four rows are visible.
    multi.SetText(u"1\n2\n3\n4\n5\n6\n7");
    EXPECT_EQ(multi.GetFirstLine(), 3);
    multi.SetSelection(0, 0);
    EXPECT_EQ(multi.GetFirstLine(), 0);
}

// Points map to the nearest character boundary; points above, below and beside the text clamp;
// an edit without lines answers 0; a pair is never split.
TEST_F(TextEditModelTest, CharIndexFromPoint) {
    ETextEditSprite edit;
    ASSERT_EQ(edit.Create(PlainEditStyle(1, 200, 72)), 0);
    EXPECT_EQ(edit.CharIndexFromPoint(50, 5), 0);
    edit.SetText(u"W𠮷W");
    const int32_t w = ModelAdvance(font, 'W');
    const int32_t p = ModelAdvance(font, 0x20BB7);
    EXPECT_EQ(edit.CharIndexFromPoint(1, 5), 0);
    EXPECT_EQ(edit.CharIndexFromPoint(w - 1, 5), 1);
    EXPECT_EQ(edit.CharIndexFromPoint(w + p - 1, 5), 3);
    EXPECT_EQ(edit.CharIndexFromPoint(w + 1, 5), 1);
    EXPECT_EQ(edit.CharIndexFromPoint(1000, 5), 4);
    EXPECT_EQ(edit.CharIndexFromPoint(1000, -500), 4);
    EXPECT_EQ(edit.CharIndexFromPoint(-100, 500), 0);
}

// A font change and undo hand the edit's own text back to SetText: the text survives.
TEST_F(TextEditModelTest, SetFontFaceKeepsTheText) {
    ETextEditSprite edit;
    ASSERT_EQ(edit.Create(PlainEditStyle(0, 200, 20)), 0);
    edit.SetText(u"漢字かな𠮷");
    edit.SetFontFace(u"ＭＳ 明朝");
    EXPECT_EQ(TextOf(edit), u"漢字かな𠮷");
    edit.SetText(edit.GetText());
    EXPECT_EQ(TextOf(edit), u"漢字かな𠮷");
    EXPECT_STREQ(edit.GetFontDescription().lfFaceName, platform::Utf16ToCp932(u"ＭＳ 明朝").c_str());
}

// A text area whose last row lies above its first still lays lines out one pixel apart.
TEST_F(TextEditModelTest, DegenerateTextAreaHasAPitchOfOne) {
    ETextEditSprite edit;
    EditTextStyle style = PlainEditStyle(1, 100, 40);
    style.text_bottom = -5;
    ASSERT_EQ(edit.Create(style), 0);
    EXPECT_EQ(edit.GetLinePitch(), 1);
    edit.SetText(u"abc");
    EXPECT_EQ(edit.CharIndexFromPoint(1000, 1000), 3);
}

}  // namespace

namespace {

// Undo gives the text and selection of the snapshot back and keeps the view where it was; a
// second undo restores what the first one replaced.
TEST(TextEditUndoTest, UndoTogglesAndKeepsTheView) {
    ETextEditSprite edit;
    ASSERT_EQ(edit.Create(PlainEditStyle(1, 100, 72)), 0);
    ApplyEditOption(edit, true);
    edit.SetText(u"1\n2\n3\n4\n5\n6\n7\n8");
    EXPECT_FALSE(edit.IsModified());
    const int32_t first = edit.GetFirstLine();
    ASSERT_GT(first, 0);
    edit.SaveUndo();
    edit.InsertText(u"9");
    edit.SaveUndo();  // the same run: the snapshot stays
    edit.InsertText(u"0");
    EXPECT_EQ(std::u16string(edit.GetText()), u"1\n2\n3\n4\n5\n6\n7\n890");
    edit.Undo();
    EXPECT_EQ(std::u16string(edit.GetText()), u"1\n2\n3\n4\n5\n6\n7\n8");
    EXPECT_EQ(edit.GetSelectionEnd(), 15);
    EXPECT_EQ(edit.GetFirstLine(), first);
    EXPECT_TRUE(edit.IsModified());
    edit.Undo();
    EXPECT_EQ(std::u16string(edit.GetText()), u"1\n2\n3\n4\n5\n6\n7\n890");
    EXPECT_EQ(edit.GetSelectionEnd(), 17);
    // Nothing to undo before the first change.
    ETextEditSprite fresh;
    ASSERT_EQ(fresh.Create(PlainEditStyle(0, 100, 20)), 0);
    fresh.SetText(u"abc");
    fresh.Undo();
    EXPECT_EQ(std::u16string(fresh.GetText()), u"abc");
}

}  // namespace
