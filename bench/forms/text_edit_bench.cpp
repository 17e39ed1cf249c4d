// The text edit beside Qt's plain text edit, line edit and text layout (offscreen platform): a
// SetText of 64k characters, one keystroke (a character typed and taken back) at the start, the
// middle and the end of a long text, a drag selection over a 10,000-character line, and the
// wrapped layout of 2,000 characters. Where the Qt widgets paint, the edit composes its image.
#include <benchmark/benchmark.h>

#include <string>

#include "forms/text_edit_sprite.h"
#include "platform/codepage.h"
#include "platform/window_backend.h"
#include "stdlib/description.h"

#ifdef KOT_HAVE_QT
#include <QApplication>

#include "bench/forms/bench_qt_application.h"
#include <QFont>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextLayout>
#endif

namespace {

// Japanese and Latin text; with breaks, a line break after every 60 characters.
std::u16string SampleText(size_t length, bool breaks) {
    // The six pieces add up to 27 UTF-16 units, none of them a surrogate pair, so the text may be
    // cut at any unit without leaving half a character.
    const std::u16string words[] = {u"テキスト", u"edit ", u"漢字かな交じり文", u"、", u"wrap ", u"スキン。"};
    std::u16string out;
    size_t column = 0;
    for (size_t i = 0; out.size() < length; ++i) {
        const std::u16string& w = words[i % std::size(words)];
        out += w;
        column += w.size();
        // Breaks fall only between pieces, at the first piece end at or past 60. The first line is
        // two rounds of 27, then 4 and 5 more, so it breaks after 63. The break itself counts
        // towards the length.
        if (breaks && column >= 60) {
            out += u'\n';
            column = 0;
        }
    }
    // The loop stops after the piece that reaches the length, so the surplus is trimmed to give
    // exactly the length asked for. The keystroke positions depend on that.
    out.resize(length);
    return out;
}

// Fields not assigned here stay zero from the value initialisation. The multi-line flag also
// decides the bottom of the text: 17 for many lines, 23 for a single-line edit 24 high.
EditTextStyle BenchStyle(int32_t multiline, int32_t width, int32_t height) {
    EditTextStyle s{};
    s.multiline = multiline;
    s.width = width;
    s.height = height;
    s.text_bottom = multiline ? 17 : height - 1;
    s.caret_interval = 500;
    s.font.lfHeight = 16;
    s.font.lfCharSet = platform::DEFAULT_CHARSET;
    // The face name field holds bytes, so the UTF-16 name goes through code page 932 first.
    // snprintf then bounds the copy by the field's size and always terminates it.
    const std::string face = platform::Utf16ToCp932(u"ＭＳ Ｐゴシック");
    std::snprintf(s.font.lfFaceName, sizeof s.font.lfFaceName, "%s", face.c_str());
    s.text_color = 0x202020;
    s.sel_color = 0xFFFFFF;
    s.caret_color = int32_t(0xFF3060C0);
    return s;
}

// Line breaks accepted, as an item's option would say.
void Options(ETextEditSprite& edit) {
    // The option is given as a command element built in memory, which needs to live only for the
    // call. The callers do this after Create and before the first SetText that carries breaks; the
    // drag and wrap texts have none and skip it.
    EDescription command;
    auto* option = new EDescription();
    option->SetTag(u"option");
    option->SetAttrString(u"accept", u"return");
    command.AddContent(option);
    edit.ApplyCommand(&command, 0);
}

void BM_SetTextOurs(benchmark::State& state) {
    const std::u16string text = SampleText(size_t(state.range(0)), true);
    ETextEditSprite edit;
    edit.Create(BenchStyle(1, 400, 300));
    Options(edit);
    for (auto _ : state) {
        edit.SetText(text.c_str());
        edit.UpdateImage();  // composed, as the Qt widgets paint
        benchmark::DoNotOptimize(edit.LineCount());
    }
    // Items are characters, so the reported rate is characters per second and compares directly
    // with the Qt runs.
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SetTextOurs)->Name("TextEditSetText/ours")->Arg(65536)->Unit(benchmark::kMillisecond);

// One character typed at the place and taken back with Back, in a multi-line text of 20,000.
void BM_KeystrokeOurs(benchmark::State& state) {
    const std::u16string text = SampleText(20000, true);
    ETextEditSprite edit;
    edit.Create(BenchStyle(1, 400, 300));
    Options(edit);
    edit.SetText(text.c_str());
    // The argument counts halves of the text: 0, 1 and 2 give positions 0, 10,000 and 20,000.
    const int32_t at = int32_t(state.range(0) * int64_t(text.size()) / 2);
    for (auto _ : state) {
        // Typing and Back cancel out, so each iteration starts from the same text, and the caret
        // is put back at the same place. The image is composed once for the two edits together.
        edit.SetSelection(at, at);
        edit.OnWindowMessage(nullptr, platform::WM_CHAR, 'x', 0);
        edit.OnWindowMessage(nullptr, platform::WM_KEYDOWN, platform::VK_BACK, 0);
        edit.UpdateImage();
    }
}
BENCHMARK(BM_KeystrokeOurs)->Name("TextEditKeystroke/ours")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// A drag over a single line of 10,000 characters: the button goes down at the start and the
// mouse moves along the visible part.
void BM_DragOurs(benchmark::State& state) {
    const std::u16string text = SampleText(size_t(state.range(0)), false);
    ETextEditSprite edit;
    edit.Create(BenchStyle(0, 400, 24));
    edit.SetText(text.c_str());
    edit.SetSelection(0, 0);
    edit.OnLButtonDown(0, 1, 10);
    int32_t x = 0;
    for (auto _ : state) {
        // The step of 7 shares no factor with 400, so the mouse visits every column before
        // repeating. After 399 it wraps to 6, which makes the selection shrink as well as grow.
        x = (x + 7) % 400;
        edit.OnMouseMove(platform::MK_LBUTTON, x, 10);
        edit.UpdateImage();
    }
    // Ends the drag begun before the loop, outside the timing.
    edit.OnLButtonUp(0, x, 10);
}
BENCHMARK(BM_DragOurs)->Name("TextEditDrag/ours")->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_WrapOurs(benchmark::State& state) {
    const std::u16string text = SampleText(size_t(state.range(0)), false);
    ETextEditSprite edit;
    edit.Create(BenchStyle(1, 300, 400));
    for (auto _ : state) {
        // No UpdateImage follows, unlike in the other runs: setting the text and asking for the
        // line count is what is timed, to match the Qt layout run, which paints nothing.
        edit.SetText(text.c_str());
        benchmark::DoNotOptimize(edit.LineCount());
    }
}
BENCHMARK(BM_WrapOurs)->Name("TextWrap/ours")->Arg(2000)->Unit(benchmark::kMicrosecond);

#ifdef KOT_HAVE_QT
// Qt needs an application object before any widget is constructed, so each Qt benchmark calls this
// first.
QApplication& App() { return BenchQtApplication(); }

// The length is passed explicitly and the characters are copied, so the result may outlive a
// temporary argument.
QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }

QFont BenchFont() {
    QFont font(QString::fromUtf8("IPAPGothic"));
    // A size in pixels, equal to the height in BenchStyle, does not vary with the screen's
    // resolution as points would.
    font.setPixelSize(16);
    return font;
}

void BM_SetTextQtPlain(benchmark::State& state) {
    App();
    const QString text = Q(SampleText(size_t(state.range(0)), true));
    QPlainTextEdit edit;
    edit.setFont(BenchFont());
    edit.resize(400, 300);
    edit.show();
    for (auto _ : state) {
        edit.setPlainText(text);
        // setPlainText only schedules the repaint. Running the event loop here brings the painting
        // into the timed part; a widget that was never shown would not paint at all.
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(edit.document()->blockCount());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SetTextQtPlain)->Name("TextEditSetText/qt_plaintextedit")->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_SetTextQtLine(benchmark::State& state) {
    App();
    const QString text = Q(SampleText(size_t(state.range(0)), false));
    QLineEdit edit;
    edit.setFont(BenchFont());
    // A line edit holds 32,767 characters by default and would cut the 65,536 of this run; the
    // limit is raised to 1,048,576.
    edit.setMaxLength(1 << 20);
    edit.resize(400, 24);
    edit.show();
    for (auto _ : state) {
        edit.setText(text);
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(edit.text().size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SetTextQtLine)->Name("TextEditSetText/qt_lineedit")->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_KeystrokeQt(benchmark::State& state) {
    App();
    const std::u16string text = SampleText(20000, true);
    QPlainTextEdit edit;
    edit.setFont(BenchFont());
    edit.resize(400, 300);
    edit.show();
    edit.setPlainText(Q(text));
    // The first layout and paint of the long text are finished before timing starts.
    QCoreApplication::processEvents();
    const int at = int(state.range(0) * int64_t(text.size()) / 2);
    for (auto _ : state) {
        // textCursor returns a copy, so moving it has no effect on the widget until setTextCursor.
        // The insertion leaves the copy just after the x, which is what deletePreviousChar then
        // removes.
        QTextCursor cursor = edit.textCursor();
        cursor.setPosition(at);
        edit.setTextCursor(cursor);
        cursor.insertText(QStringLiteral("x"));
        cursor.deletePreviousChar();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_KeystrokeQt)->Name("TextEditKeystroke/qt_plaintextedit")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_DragQt(benchmark::State& state) {
    App();
    QLineEdit edit;
    edit.setFont(BenchFont());
    edit.setMaxLength(1 << 20);
    edit.resize(400, 24);
    edit.show();
    edit.setText(Q(SampleText(size_t(state.range(0)), false)));
    edit.setCursorPosition(0);
    QCoreApplication::processEvents();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 10), QPointF(1, 10), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&edit, &press);
    int x = 0;
    for (auto _ : state) {
        x = (x + 7) % 400;
        // A move has no button of its own, but the left one must be in the held buttons, or the
        // line edit would not extend the selection.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 10), QPointF(x, 10), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&edit, &move);
        // repaint draws at once, whereas update would wait for the event loop, which does not run
        // here.
        edit.repaint();
    }
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(x, 10), QPointF(x, 10), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&edit, &release);
}
BENCHMARK(BM_DragQt)->Name("TextEditDrag/qt_lineedit")->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_WrapQt(benchmark::State& state) {
    App();
    const QString text = Q(SampleText(size_t(state.range(0)), false));
    const QFont font = BenchFont();
    for (auto _ : state) {
        // A new layout each time, so no shaping or line breaking is reused from the previous
        // iteration.
        QTextLayout layout(text, font);
        layout.beginLayout();
        qreal y = 0;
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width decides how much text the line takes, and the next createLine continues
            // from there, so it must be set before the loop advances. An invalid line marks the
            // end of the text.
            line.setLineWidth(300);
            line.setPosition(QPointF(0, y));
            y += 18;
            ++lines;
        }
        layout.endLayout();
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_WrapQt)->Name("TextWrap/qt_textlayout")->Arg(2000)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
