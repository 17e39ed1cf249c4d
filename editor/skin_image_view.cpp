/*
 * Paints an image resource into an off-screen picture and turns mouse input into a selection
 * rectangle. Compose rebuilds the picture from back to front and a ZoomedImageArea shows it; the
 * timer picks the frame to draw, and the mouse handlers move the rectangle. The rectangle's four
 * edges live in the image form of the lower pane, so both panes work on the same values. That form
 * is looked up at the first paint; until then no guide lines are drawn and the mouse selects
 * nothing.
 */
#include "editor/skin_image_view.h"

#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <new>

#include "editor/boundary.h"
#include "editor/forms/image_form.h"
#include "editor/main_frame.h"
#include "editor/model/page_canvas.h"
#include "editor/model/resources.h"
#include "editor/pane_registry.h"
#include "editor/skin_editor_app.h"
#include "editor/zoomed_image_area.h"
#include "forms/sprite_canvas.h"
#include "graphics/shape_fill.h"
#include "platform/wave_out_clock.h"

namespace {

constexpr int kTimerPeriodMs = 16;
constexpr int32_t kEmptySide = 128;

}  // namespace

CSkinImageView::CSkinImageView(CSkinEditorApp& owner, QWidget* parent) : SkinPane(owner, parent) {
    setObjectName("CSkinImageView");
    resource = AsImageResource(owner.Selection().sel_node);
    const ImageBuffer* current = resource ? resource->GetImage() : nullptr;
    display.Create(IMAGE_FORMAT_RGB, current ? current->width : kEmptySide, current ? current->height : kEmptySide, 32,
                   0);
    if (display.GetImage()) ReverseImageLines(display.GetImage());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    area = new ZoomedImageArea(this);
    area->setObjectName("ImageViewArea");
    layout->addWidget(area);
    area->mousePress = [this](QMouseEvent* event) { OnPress(event); };
    area->mouseMove = [this](QMouseEvent* event) { OnMove(event); };
    area->mouseRelease = [this](QMouseEvent* event) { OnRelease(event); };
    area->beforePaint = [this]() {
        // The form below is known once the pane pair stands.
        if (!formLooked) {
            // Set before the lookup, so the form is sought only once; if none is found, imageForm
            // stays null for the life of the pane.
            formLooked = true;
            imageForm = Form();
            Compose();
        }
    };
    Compose();
    animationStart = platform::GetTickCount();
    timer = new QTimer(this);
    timer->setInterval(kTimerPeriodMs);
    Connect(timer, &QTimer::timeout, this, [this]() { OnTimerTick(platform::GetTickCount()); });
    timer->start();
}

CSkinImageView::~CSkinImageView() {
    timer->stop();
    // The area is a child widget, deleted by the QWidget base after the member display is gone, so
    // it has to let go of the picture here.
    area->SetImage(nullptr, 1);
}

CImageFormDlg* CSkinImageView::Form() {
    CMainFrame* frame = app.Frame();
    return frame ? qobject_cast<CImageFormDlg*>(frame->GetRightPane(1)) : nullptr;
}

// The constructor has composed the picture already, so it is only handed to the area.
void CSkinImageView::OnInitialUpdate() { area->SetImage(display.GetImage(), app.Settings().magnifying); }

void CSkinImageView::OnUpdate() {
    Compose();
    area->SetImage(display.GetImage(), app.Settings().magnifying);
}

int CSkinImageView::OnRefresh() {
    OnUpdate();
    return 0;
}

QPoint CSkinImageView::PointToImage(const QPoint& client) const {
    const QPoint scroll = area->ScrollPosition();
    const EditorSettings& settings = app.Settings();
    const ImageBuffer* image = display.GetImage();
    return {SnapToGrid(client.x(), scroll.x(), settings.magnifying, settings.grid_width, image ? image->width : 0),
            SnapToGrid(client.y(), scroll.y(), settings.magnifying, settings.grid_width, image ? image->height : 0)};
}

void CSkinImageView::Compose() {
    ImageBuffer* image = display.GetImage();
    if (!image) return;
    try {
        app.DrawCheckerboard(image);
    } catch (const std::bad_alloc&) {
        // The picture is shown without the checkerboard behind it.
    }
    ImageBuffer* shown = resource && frame >= 0 ? resource->GetFrame(uint32_t(frame)) : nullptr;
    // An image without frames is drawn whole in place of frame 0.
    if (!shown && resource && frame == 0 && resource->GetFrameCount() == 0) shown = resource->GetImage();
    SpriteCanvas canvas(image);
    if (shown && canvas.IsReady()) {
        const uint32_t flags = shown->format == (IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA) ? BLIT_ALPHA : 0;
        canvas.Draw(shown, 0, 0, flags);
    }
    if (!imageForm || !shown) return;
    DrawContext* context = CreateDrawContext();
    if (!context) return;
    if (SetDrawTarget(context, image, nullptr, nullptr) == 0) {
        const uint32_t colour = uint32_t(app.Settings().guide_line);
        const int32_t w = image->width;
        const int32_t h = image->height;
        auto line = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
            if (PrepareLine(context, x0, y0, x1, y1, colour, 0, FILL_BLEND) == 0) ExecuteFill(context);
        };
        // The guides span the whole picture: edges 10, 20, 50, 60 (left, top, right, bottom) give
        // verticals at x 10 and 50 and horizontals at y 20 and 60.
        line(imageForm->sel_left, 0, imageForm->sel_left, h);
        line(imageForm->sel_right, 0, imageForm->sel_right, h);
        line(0, imageForm->sel_top, w, imageForm->sel_top);
        line(0, imageForm->sel_bottom, w, imageForm->sel_bottom);
    }
    DestroyDrawContext(context);
}

void CSkinImageView::OnTimerTick(uint32_t now) {
    if (!resource || !app.Settings().view_animation) return;
    const uint32_t total = resource->totalTime;
    if (total == 0) return;
    // Unsigned subtraction stays right when the millisecond counter wraps past 32 bits.
    uint32_t elapsed = now - animationStart;
    if (elapsed >= total) {
        // The start moves to the beginning of the current round: with total 300, start 1000 and
        // now 1750, elapsed 750 becomes 150 and the start 1600.
        elapsed %= total;
        animationStart = now - elapsed;
    }
    const int32_t next = int32_t(resource->GetFrameIndex(resource->GetSequencePosition(elapsed)));
    // Ticks that fall within the same frame cost no redraw.
    if (next == frame) return;
    frame = next;
    Compose();
    area->viewport()->update();
}

// Uses imageForm unchecked: callers test it first.
void CSkinImageView::SelectionChanged() {
    imageForm->ShowSelection();
    Compose();
    area->viewport()->repaint();
}

void CSkinImageView::OnPress(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !imageForm || !resource) return;
    const QPoint point = PointToImage(event->position().toPoint());
    lastPoint = point;
    // The press point anchors left and top, and a drag moves only right and bottom. The edges are
    // therefore not ordered: dragging from x 50 to x 10 leaves left 50 and right 10.
    imageForm->sel_left = imageForm->sel_right = point.x();
    imageForm->sel_top = imageForm->sel_bottom = point.y();
    dragging = true;
}

void CSkinImageView::OnMove(QMouseEvent* event) {
    if (!imageForm) return;
    const QPoint point = PointToImage(event->position().toPoint());
    // Snapped points are compared, so movement that snaps to the same point redraws nothing.
    if (point == lastPoint) return;
    lastPoint = point;
    if (dragging) {
        imageForm->sel_right = point.x();
        imageForm->sel_bottom = point.y();
    } else if (imageForm->sel_left == imageForm->sel_right && imageForm->sel_top == imageForm->sel_bottom) {
        // Nothing selected: the guides follow the mouse.
        imageForm->sel_left = imageForm->sel_right = point.x();
        imageForm->sel_top = imageForm->sel_bottom = point.y();
    }
    SelectionChanged();
}

void CSkinImageView::OnRelease(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging = false;
        return;
    }
    if (event->button() == Qt::RightButton && !dragging && imageForm) {
        // Four equal edges count as no selection, so the guides follow the mouse again from the
        // next move.
        imageForm->sel_left = imageForm->sel_top = imageForm->sel_right = imageForm->sel_bottom = -1;
        SelectionChanged();
    }
}

ZOK_REGISTER_PANE(CSkinImageView);
