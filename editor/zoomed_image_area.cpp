/*
 * Shows an enlarged image in a scrolling viewport. SetImage stores the image and factor and sets
 * the scroll ranges; a paint then shifts each exposed rectangle by the scroll position and has
 * ZoomImagePart fill the scratch image for it. Three coordinate systems meet here: image pixels,
 * the zoomed picture (image times zoom) and the viewport (zoomed picture minus scroll). Products
 * with the zoom are taken in 64 bits, as a large image and factor can exceed an int.
 */
#include "editor/zoomed_image_area.h"

#include <emmintrin.h>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstring>

#include "codec/image_info.h"
#include "editor/boundary.h"

namespace {

// What the viewport shows beside the image.
constexpr uint32_t kOutside = 0xFF808080u;

}  // namespace

void ZoomImagePart(const ImageInfo& image, int zoom, const QRect& target, QImage& out) {
    if (zoom < 1) zoom = 1;
    // A buffer of the right size is used again, so paints of equal rectangles allocate nothing.
    if (out.width() != target.width() || out.height() != target.height() || out.format() != QImage::Format_RGB32) {
        out = QImage(target.width(), target.height(), QImage::Format_RGB32);
    }
    if (target.isEmpty()) return;
    const int width = target.width();
    const int height = target.height();
    const int64_t zoomedWidth = int64_t(image.width) * zoom;
    const int64_t zoomedHeight = int64_t(image.height) * zoom;
    const bool readable = image.pixels && image.bitsPerPixel == 32 && image.width > 0 && image.height > 0;
    // The columns of the target that lie on the image.
    const int firstColumn = int(std::clamp<int64_t>(-int64_t(target.left()), 0, width));
    // With left -10, width 100 and a zoomed width of 50, the image covers columns 10 to 59. The
    // lower bound firstColumn keeps the span from turning negative: a target wholly right of the
    // image gives an empty span and grey lines.
    const int endColumn = int(std::clamp<int64_t>(zoomedWidth - target.left(), firstColumn, width));
    int previousSourceRow = -1;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<uint32_t*>(out.scanLine(y));
        const int64_t zy = int64_t(target.top()) + y;
        if (!readable || zy < 0 || zy >= zoomedHeight || firstColumn >= endColumn) {
            std::fill_n(line, width, kOutside);
            // Keeps the next line from being copied from a grey one.
            previousSourceRow = -1;
            continue;
        }
        const int sourceRow = int(zy / zoom);
        // At zoom 4, the lines with zy 4 to 7 all show image row 1; only the first is composed,
        // and the copy takes its grey margins along.
        if (sourceRow == previousSourceRow) {
            // The same image row again: copy the line just made.
            std::memcpy(line, out.constScanLine(y - 1), size_t(width) * 4);
            continue;
        }
        previousSourceRow = sourceRow;
        if (firstColumn > 0) std::fill_n(line, firstColumn, kOutside);
        if (endColumn < width) std::fill_n(line + endColumn, width - endColumn, kOutside);
        const auto* source = reinterpret_cast<const uint32_t*>(ImageRow(image, sourceRow));
        int64_t zx = int64_t(target.left()) + firstColumn;
        int x = firstColumn;
        if (zoom == 1) {
            const uint32_t* from = source + zx;
            uint32_t* to = line + x;
            const int count = endColumn - x;
            int i = 0;
            // The alpha byte of the image may hold anything, but Format_RGB32 expects 0xFF there.
            const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
            for (; i + 4 <= count; i += 4) {
                const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_or_si128(pixels, opaque));
            }
            // The up to three pixels left over after the blocks of four.
            for (; i < count; ++i) to[i] = from[i] | 0xFF000000u;
            continue;
        }
        // Source pixel by source pixel: a run of zoom copies each, the first one cut where the
        // target begins inside it.
        int64_t sx = zx / zoom;
        // At zoom 4 with zx 6, sx is 1 and the first run is 8 - 6 = 2 pixels; the later runs are
        // 4.
        int run = int((sx + 1) * zoom - zx);
        while (x < endColumn) {
            // Cuts the last run at the end of the span, so nothing is written past it.
            run = std::min(run, endColumn - x);
            const uint32_t pixel = source[sx] | 0xFF000000u;
            uint32_t* to = line + x;
            int i = 0;
            if (run >= 4) {
                const __m128i four = _mm_set1_epi32(int(pixel));
                for (; i + 4 <= run; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), four);
            }
            for (; i < run; ++i) to[i] = pixel;
            x += run;
            ++sx;
            run = zoom;
        }
    }
}

ZoomedImageArea::ZoomedImageArea(QWidget* parent) : QAbstractScrollArea(parent) {
    viewport()->setMouseTracking(true);
    // Qt does not clear the viewport before a paint, so paintEvent has to cover every exposed
    // pixel itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    horizontalScrollBar()->setSingleStep(16);
    verticalScrollBar()->setSingleStep(16);
}

// Only the pointer is kept: the image must live until another SetImage call replaces it. Call
// again when its size changes, as the ranges are worked out here and on a resize.
void ZoomedImageArea::SetImage(const ImageInfo* shown, int factor) {
    image = shown;
    zoom = std::max(factor, 1);
    UpdateRanges();
    viewport()->update();
}

void ZoomedImageArea::UpdateRanges() {
    const int64_t w = image ? int64_t(image->width) * zoom : 0;
    const int64_t h = image ? int64_t(image->height) * zoom : 0;
    const QSize view = viewport()->size();
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setPageStep(view.height());
    // An image 100 pixels wide at zoom 4 in a view of 300 scrolls from 0 to 100; one that fits
    // gets 0 to 0.
    horizontalScrollBar()->setRange(0, int(std::clamp<int64_t>(w - view.width(), 0, INT32_MAX)));
    verticalScrollBar()->setRange(0, int(std::clamp<int64_t>(h - view.height(), 0, INT32_MAX)));
}

QPoint ZoomedImageArea::ScrollPosition() const {
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

void ZoomedImageArea::SetScrollPosition(const QPoint& position) {
    horizontalScrollBar()->setValue(position.x());
    verticalScrollBar()->setValue(position.y());
}

void ZoomedImageArea::InvalidateImageRect(int left, int top, int right, int bottom) {
    const QPoint scroll = ScrollPosition();
    const int64_t x0 = int64_t(left) * zoom - scroll.x();
    const int64_t y0 = int64_t(top) * zoom - scroll.y();
    // The right and bottom pixels belong to the rectangle, so the edge is that of the next pixel:
    // column 10 alone at zoom 4, unscrolled, covers 40 to 43.
    const int64_t x1 = (int64_t(right) + 1) * zoom - scroll.x();
    const int64_t y1 = (int64_t(bottom) + 1) * zoom - scroll.y();
    const QRect area = viewport()->rect();
    // Clamped to just outside the viewport before the narrowing to int, so far-off edges cannot
    // overflow. QRect's corner points are inclusive, hence the - 1.
    const QRect dirty(
        QPoint(int(std::clamp<int64_t>(x0, -1, area.width() + 1)), int(std::clamp<int64_t>(y0, -1, area.height() + 1))),
        QPoint(int(std::clamp<int64_t>(x1, -1, area.width() + 1)) - 1,
               int(std::clamp<int64_t>(y1, -1, area.height() + 1)) - 1));
    const QRect visible = dirty & area;
    if (!visible.isEmpty()) viewport()->update(visible);
}

void ZoomedImageArea::paintEvent(QPaintEvent* event) {
    GuardEvent(event, [&]() {
        // Runs before the painter opens and before scroll and image are read, so changes the owner
        // makes here show in this same paint.
        if (beforePaint) beforePaint();
        QPainter painter(viewport());
        const QPoint scroll = ScrollPosition();
        for (const QRect& exposed : event->region()) {
            if (image) {
                ZoomImagePart(*image, zoom, exposed.translated(scroll), scratch);
                painter.drawImage(exposed.topLeft(), scratch);
            } else {
                painter.fillRect(exposed, palette().color(QPalette::Dark));
            }
        }
    });
}

void ZoomedImageArea::resizeEvent(QResizeEvent* event) {
    GuardEvent(event, [&]() {
        QAbstractScrollArea::resizeEvent(event);
        // The page steps and the largest scroll values depend on the viewport size.
        UpdateRanges();
    });
}

// Moving the pixels already shown is enough, since the picture depends only on the scrolled
// position.
void ZoomedImageArea::scrollContentsBy(int dx, int dy) { viewport()->scroll(dx, dy); }

void ZoomedImageArea::mousePressEvent(QMouseEvent* event) {
    GuardEvent(event, [&]() {
        // Positions are viewport points: at zoom 4 and scroll 100, x 20 lies on image column (100
        // + 20) / 4 = 30.
        if (mousePress) mousePress(event);
    });
}

void ZoomedImageArea::mouseMoveEvent(QMouseEvent* event) {
    GuardEvent(event, [&]() {
        // With mouse tracking on, this also comes while no button is held.
        if (mouseMove) mouseMove(event);
    });
}

void ZoomedImageArea::mouseReleaseEvent(QMouseEvent* event) {
    GuardEvent(event, [&]() {
        if (mouseRelease) mouseRelease(event);
    });
}
