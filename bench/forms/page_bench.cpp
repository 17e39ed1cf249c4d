// Pages of static texts, progress bars, static frames and images built by the form resource
// manager from the sample skin's styles, beside Qt widgets doing the same (QLabel, QProgressBar,
// QFrame, QLabel with a pixmap; the same fonts and sizes), rendered offscreen:
//   PageBuild/<ours|qt>/<items>: building a page of 10, 100 and 1000 items and composing it once;
//   PageRedraw/<ours|qt>/100: a full redraw of an 800 x 600 page of 100 items (the goal is 2 ms,
//   an eighth of a 16 ms frame). Counters: items_per_second, frames_per_second.
// Ours runs with the processor features found on this machine, as the library starts up in the
// editor; Qt picks its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "forms/form_resource_manager.h"
#include "forms/sprite_interface.h"
#include "forms/tests/support/sample_skin.h"
#include "stdlib/description.h"
#include "stdlib/memory_file.h"
#include "stdlib/processor.h"

#ifdef KOT_HAVE_QT
#include <QApplication>

#include "bench/forms/bench_qt_application.h"
#include <QFont>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QWidget>
#endif

namespace {

constexpr int32_t kColumns = 8, kCellWidth = 100, kCellHeight = 44;

int32_t PageHeight(int32_t items) { return std::max(600, (items + kColumns - 1) / kColumns * kCellHeight); }

// Item i of a page: a text, a bar, a frame or an image, in cells of a grid eight across.
std::string Item(int32_t i) {
    const std::string at = " x=\"" + std::to_string(i % kColumns * kCellWidth) + "\" y=\"" +
                           std::to_string(i / kColumns * kCellHeight) + "\"";
    const std::string id = " id=\"i" + std::to_string(i) + "\"";
    switch (i % 4) {
        case 0:
            return "<static_text" + id + at + " width=\"80\" height=\"16\" text=\"項目 " + std::to_string(i) +
                   "\" style=\"text_left\"/>";
        case 1:
            return "<progress_bar" + id + at +
                   " width=\"80\" style=\"bar_h\"><command><bar range=\"100\" pos=\"50\"/></command></progress_bar>";
        case 2:
            return "<static_frame" + id + at + " width=\"48\" height=\"32\" style=\"frame9\"/>";
        default:
            return "<image" + id + at + " rsrc=\"alpha\"/>";
    }
}

// The processor features the library finds at start-up, for the time of one benchmark.
class DetectedFeatures {
  public:
    DetectedFeatures() : saved(EnabledProcessorType) { EnableProcessorType(0); }
    ~DetectedFeatures() { EnabledProcessorType = saved; }

  private:
    uint32_t saved;
};

// The sample skin with one page of the items, loaded once per item count.
class SkinOfItems {
  public:
    explicit SkinOfItems(int32_t items) {
        sample_skin::SkinRecipe recipe = sample_skin::SampleSkin();
        std::string page = "<page id=\"bench\" width=\"800\" height=\"" + std::to_string(PageHeight(items)) + "\">";
        for (int32_t i = 0; i < items; ++i) page += Item(i);
        recipe.pages.push_back(page + "</page>");
        const std::vector<uint8_t> bytes = sample_skin::BuildZok(recipe);
        EMemoryFile file;
        file.Open(bytes.data(), bytes.size());
        manager.LoadSkin(&file, &document);
        element = manager.FindPage(u"bench");
    }
    // Builds and composes the page.
    std::unique_ptr<ESpriteInterface> Build() {
        auto page = std::make_unique<ESpriteInterface>();
        if (element && manager.LoadPageBackground(page.get(), element) == 0) manager.LoadPageItems(page.get(), element);
        page->UpdateImage();
        return page;
    }
    EFormResourceManager manager;
    EDescription document;
    const EDescription* element = nullptr;
};

void PageBuildOurs(benchmark::State& state) {
    const DetectedFeatures features;
    const int32_t items = int32_t(state.range(0));
    SkinOfItems skin(items);
    for (auto _ : state) {
        std::unique_ptr<ESpriteInterface> page = skin.Build();
        benchmark::DoNotOptimize(page->GetImage());
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
    state.counters["items_per_second"] =
        benchmark::Counter(double(items) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(PageBuildOurs)->Name("PageBuild/ours")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void PageRedrawOurs(benchmark::State& state) {
    const DetectedFeatures features;
    SkinOfItems skin(int32_t(state.range(0)));
    std::unique_ptr<ESpriteInterface> page = skin.Build();
    for (auto _ : state) {
        page->Refresh(nullptr);
        page->UpdateImage();
        benchmark::DoNotOptimize(page->GetImage()->pixels);
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(PageRedrawOurs)->Name("PageRedraw/ours")->Arg(100)->Unit(benchmark::kMillisecond);

#ifdef KOT_HAVE_QT

QApplication& Application() { return BenchQtApplication(); }

// The Qt page of the same items: the same places, sizes, font and pictures.
class QtPage {
  public:
    explicit QtPage(int32_t items) : page((Application(), new QWidget)) {
        page->setFixedSize(800, PageHeight(items));
        QFont font("IPAPGothic");
        font.setPixelSize(14);
        QImage disc(32, 32, QImage::Format_ARGB32_Premultiplied);
        const sample_skin::ImageRecipe* alpha = sample_skin::SampleSkin().FindImage("alpha");
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) disc.setPixel(x, y, alpha->pattern(x, y, 0));
        const QPixmap pixmap = QPixmap::fromImage(disc);
        for (int32_t i = 0; i < items; ++i) {
            const int x = i % kColumns * kCellWidth, y = i / kColumns * kCellHeight;
            switch (i % 4) {
                case 0: {
                    auto* label = new QLabel(QString::fromUtf8("項目 ") + QString::number(i), page.get());
                    label->setFont(font);
                    label->setStyleSheet("color: white");
                    label->setGeometry(x, y, 80, 16);
                    break;
                }
                case 1: {
                    auto* bar = new QProgressBar(page.get());
                    bar->setRange(0, 100);
                    bar->setValue(50);
                    bar->setTextVisible(false);
                    bar->setGeometry(x, y, 80, 12);
                    break;
                }
                case 2: {
                    auto* frame = new QFrame(page.get());
                    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
                    frame->setLineWidth(8);
                    frame->setGeometry(x, y, 48, 32);
                    break;
                }
                default: {
                    auto* image = new QLabel(page.get());
                    image->setPixmap(pixmap);
                    image->setGeometry(x, y, 32, 32);
                    break;
                }
            }
        }
        page->ensurePolished();
    }
    void Render(QImage& target) {
        target.fill(Qt::black);
        page->render(&target);
    }
    std::unique_ptr<QWidget> page;
};

void PageBuildQt(benchmark::State& state) {
    const int32_t items = int32_t(state.range(0));
    Application();
    QImage target(800, PageHeight(items), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        auto page = std::make_unique<QtPage>(items);
        page->Render(target);
        benchmark::DoNotOptimize(target.constBits());
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
    state.counters["items_per_second"] =
        benchmark::Counter(double(items) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(PageBuildQt)->Name("PageBuild/qt")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void PageRedrawQt(benchmark::State& state) {
    QtPage page(int32_t(state.range(0)));
    QImage target(800, 600, QImage::Format_ARGB32_Premultiplied);
    page.Render(target);
    for (auto _ : state) {
        page.Render(target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(PageRedrawQt)->Name("PageRedraw/qt")->Arg(100)->Unit(benchmark::kMillisecond);

#endif

}  // namespace
