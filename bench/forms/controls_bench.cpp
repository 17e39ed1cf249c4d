// The interactive controls beside their Qt counterparts, rendered offscreen, each benchmark one
// input and the repaint it causes:
//   ButtonHover/<ours|qt>: the mouse entering or leaving a 48 x 18 push button with a text, and
//     the button composed again (QPushButton: the hover attribute and a render);
//   ScrollBarWheel/<ours|qt>: a wheel notch on a 16 x 300 bar of range 1000, and the bar drawn;
//   ListWheel/<ours|qt>/10000: a wheel notch on a 200 x 300 list of 10,000 text lines, and the
//     visible lines drawn (QListWidget with the same lines, font and size).
// Counter: frames_per_second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "forms/button_sprite.h"
#include "forms/list_view_sprite.h"
#include "forms/scroll_bar_sprite.h"
#include "forms/tests/support/control_styles.h"

#ifdef KOT_HAVE_QT
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

#include "bench/forms/bench_qt_application.h"
#endif

namespace {

constexpr int32_t kButtonWidth = 48, kButtonHeight = 18;
constexpr int32_t kBarLength = 300, kBarRange = 1000;
constexpr int32_t kListWidth = 200, kListHeight = 300;

void FramesCounter(benchmark::State& state) {
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A page (32-bit with alpha) holding one control at (0, 0); input goes through the page as it does
// in a form, and the page composes what changed.
class OurPage {
  public:
    OurPage(int32_t width, int32_t height, ESpriteInterface* control) {
        page.Create(IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, width, height, 32, 0);
        control->SetVisible(1);
        page.AddChild(u"C", control);
        page.UpdateImage();
    }
    ESpriteInterface page;
};

void ButtonHoverOurs(benchmark::State& state) {
    TestImages images;
    auto* button = new EButtonSprite;
    button->Create(MakeButtonStyle(images, BUTTON_TYPE_PUSH, kButtonWidth, kButtonHeight, u"OK"));
    OurPage form(kButtonWidth + 20, kButtonHeight + 20, button);
    bool inside = false;
    for (auto _ : state) {
        inside = !inside;
        form.page.OnMouseMove(0, inside ? 10 : kButtonWidth + 10, 5);
        form.page.UpdateImage();
        benchmark::DoNotOptimize(form.page.GetImage()->pixels);
    }
    FramesCounter(state);
}
BENCHMARK(ButtonHoverOurs)->Name("ButtonHover/ours")->Unit(benchmark::kMicrosecond);

void ScrollBarWheelOurs(benchmark::State& state) {
    TestImages images;
    auto* bar = new EScrollBarSprite;
    bar->Create(MakeScrollBarStyle(images, 0, kBarLength, 16));
    bar->SetRange(kBarRange);
    OurPage form(16, kBarLength, bar);
    int32_t notch = -platform::WHEEL_DELTA;
    for (auto _ : state) {
        if (bar->GetPosition() == kBarRange) notch = platform::WHEEL_DELTA;
        if (bar->GetPosition() == 0) notch = -platform::WHEEL_DELTA;
        form.page.OnMouseWheel(0, uint32_t(notch) & 0xFFFF, 8, kBarLength / 2);
        form.page.UpdateImage();
        benchmark::DoNotOptimize(form.page.GetImage()->pixels);
    }
    FramesCounter(state);
}
BENCHMARK(ScrollBarWheelOurs)->Name("ScrollBarWheel/ours")->Unit(benchmark::kMicrosecond);

void ListWheelOurs(benchmark::State& state) {
    const int32_t lines = int32_t(state.range(0));
    auto* list = new EListViewSprite;
    list->Create(MakeListStyle(kListWidth, kListHeight));
    for (int32_t i = 0; i < lines; ++i) {
        const std::string text = "line " + std::to_string(i);
        const std::u16string wide(text.begin(), text.end());
        list->AddLine(new EListViewSprite::ELine(wide.c_str()));
    }
    OurPage form(kListWidth, kListHeight, list);
    int32_t notch = -platform::WHEEL_DELTA;
    for (auto _ : state) {
        if (list->GetVertPosition() >= lines - 1) notch = platform::WHEEL_DELTA;
        if (list->GetVertPosition() == 0) notch = -platform::WHEEL_DELTA;
        form.page.OnMouseWheel(0, uint32_t(notch) & 0xFFFF, 20, 20);
        form.page.UpdateImage();
        benchmark::DoNotOptimize(form.page.GetImage()->pixels);
    }
    FramesCounter(state);
}
BENCHMARK(ListWheelOurs)->Name("ListWheel/ours")->Arg(10000)->Unit(benchmark::kMicrosecond);

#ifdef KOT_HAVE_QT

QFont BenchFont() {
    QFont font("IPAPGothic");
    font.setPixelSize(12);
    return font;
}

void ButtonHoverQt(benchmark::State& state) {
    BenchQtApplication();
    QPushButton button("OK");
    button.setFont(BenchFont());
    button.setAttribute(Qt::WA_Hover);
    button.resize(kButtonWidth, kButtonHeight);
    button.ensurePolished();
    QImage target(kButtonWidth, kButtonHeight, QImage::Format_ARGB32_Premultiplied);
    bool inside = false;
    for (auto _ : state) {
        inside = !inside;
        button.setAttribute(Qt::WA_UnderMouse, inside);
        button.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    FramesCounter(state);
}
BENCHMARK(ButtonHoverQt)->Name("ButtonHover/qt")->Unit(benchmark::kMicrosecond);

// A wheel notch (towards the user for a negative notch) at the middle of the widget.
void SendWheel(QWidget* widget, int notch) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, notch), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

void ScrollBarWheelQt(benchmark::State& state) {
    BenchQtApplication();
    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, kBarRange);
    bar.setSingleStep(SCROLL_BAR_DEFAULT_STEP);
    bar.resize(16, kBarLength);
    bar.ensurePolished();
    QImage target(16, kBarLength, QImage::Format_ARGB32_Premultiplied);
    int notch = -120;
    for (auto _ : state) {
        if (bar.value() == kBarRange) notch = 120;
        if (bar.value() == 0) notch = -120;
        SendWheel(&bar, notch);
        bar.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    FramesCounter(state);
}
BENCHMARK(ScrollBarWheelQt)->Name("ScrollBarWheel/qt")->Unit(benchmark::kMicrosecond);

void ListWheelQt(benchmark::State& state) {
    BenchQtApplication();
    const int lines = int(state.range(0));
    QListWidget list;
    list.setFont(BenchFont());
    list.setUniformItemSizes(true);
    for (int i = 0; i < lines; ++i) list.addItem(QString("line %1").arg(i));
    list.resize(kListWidth, kListHeight);
    list.ensurePolished();
    QImage target(kListWidth, kListHeight, QImage::Format_ARGB32_Premultiplied);
    list.render(&target);
    QScrollBar* bar = list.verticalScrollBar();
    int notch = -120;
    for (auto _ : state) {
        if (bar->value() == bar->maximum()) notch = 120;
        if (bar->value() == 0) notch = -120;
        SendWheel(list.viewport(), notch);
        list.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    FramesCounter(state);
}
BENCHMARK(ListWheelQt)->Name("ListWheel/qt")->Arg(10000)->Unit(benchmark::kMicrosecond);

#endif

}  // namespace
