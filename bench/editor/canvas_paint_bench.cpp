// The page canvas's paint of a 1280 x 800 page into a 1280 x 800 viewport scrolled to the
// middle of the zoomed page: our enlargement of the exposed part and an unscaled draw, beside
// QPainter::drawImage scaling the same image (no smoothing). A frame has 16 ms.
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include "editor/zoomed_image_area.h"
#include "graphics/image_buffer.h"

namespace {

// Both benchmarks paint one static scene, a patterned page and a viewport of the same size, built
// at the first call and so before a timed loop starts. One has ZoomImagePart put just the exposed
// rectangle into a scratch image and draws that; the other gives QPainter the whole zoomed page,
// shifted so that the same rectangle falls on the viewport.
constexpr int kWidth = 1280;
constexpr int kHeight = 800;

struct PaintScene {
    PaintScene() {
        page = CreateImageBuffer(IMAGE_FORMAT_RGB, kWidth, kHeight, 32, 0);
        for (int y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(ImageRow(*page, y));
            // The sum outgrows 24 bits: the last pixel gives 1279 * 0x010203 + 799 * 0x030201 =
            // 241,978,908, which reaches the top byte. The OR keeps that byte at 0xFF, so the
            // pixels stay opaque.
            for (int x = 0; x < kWidth; ++x) row[x] = 0xFF000000u | uint32_t(x * 0x010203 + y * 0x030201);
        }
        viewport = QImage(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        viewport.fill(Qt::black);
    }
    ~PaintScene() { ReleaseImageBuffer(page); }
    // The visible part of the zoomed page, centred.
    QRect Exposed(int zoom) const {
        // At zoom 4 the corner is ((5120 - 1280) / 2, (3200 - 800) / 2) = (1920, 1200); at zoom 1
        // it is (0, 0).
        return QRect((kWidth * zoom - kWidth) / 2, (kHeight * zoom - kHeight) / 2, kWidth, kHeight);
    }
    ImageBuffer* page = nullptr;
    QImage viewport;
    QImage scratch;
};

PaintScene& Scene() {
    static PaintScene scene;
    return scene;
}

void CanvasPaintOurs(benchmark::State& state) {
    PaintScene& scene = Scene();
    const int zoom = int(state.range(0));
    const QRect exposed = scene.Exposed(zoom);
    for (auto _ : state) {
        ZoomImagePart(*scene.page, zoom, exposed, scene.scratch);
        QPainter painter(&scene.viewport);
        painter.drawImage(QPoint(0, 0), scene.scratch);
        painter.end();
        benchmark::DoNotOptimize(scene.viewport.constBits());
    }
    // Items are viewport pixels, 1,024,000 a frame at any zoom, so the rates compare across zooms.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void CanvasPaintQPainter(benchmark::State& state) {
    PaintScene& scene = Scene();
    const int zoom = int(state.range(0));
    const QRect exposed = scene.Exposed(zoom);
    // Wraps the page's pixels without copying them, so the page must outlive this image; the
    // stride is passed because rows may be padded.
    const QImage source(ImageRow(*scene.page, 0), kWidth, kHeight, scene.page->bytesPerLine, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&scene.viewport);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // At zoom 4 this brings page point (1920, 1200) to the viewport's origin; the rest of the
        // target rectangle is clipped.
        painter.translate(-exposed.left(), -exposed.top());
        painter.drawImage(QRect(0, 0, kWidth * zoom, kHeight * zoom), source);
        painter.end();
        benchmark::DoNotOptimize(scene.viewport.constBits());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

}  // namespace

BENCHMARK(CanvasPaintOurs)->Name("CanvasPaint/ours/x1")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(CanvasPaintQPainter)->Name("CanvasPaint/qpainter/x1")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(CanvasPaintOurs)->Name("CanvasPaint/ours/x4")->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(CanvasPaintQPainter)->Name("CanvasPaint/qpainter/x4")->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(CanvasPaintOurs)->Name("CanvasPaint/ours/x16")->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(CanvasPaintQPainter)->Name("CanvasPaint/qpainter/x16")->Arg(16)->Unit(benchmark::kMillisecond);
