/*
 * Shows one page of the skin in a zoomed, scrolling area and turns mouse input into edits of it.
 * OnUpdate builds the canvas image and hands it to the area; the built flag holds back painting,
 * animation and scroll saving while that runs. Mouse positions pass through PointToPage to the
 * canvas, which selects, drags or places an element, and the view then marks the document modified
 * and brings the tree or form into line. The scroll position is kept by PageCanvas itself, not by
 * an instance, so it outlives this view.
 */
#include "editor/page_image_view.h"

#include <QMouseEvent>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "editor/boundary.h"
#include "editor/main_frame.h"
#include "editor/pane_registry.h"
#include "editor/skin_editor_app.h"
#include "editor/skin_tree_view.h"
#include "editor/tree_edits.h"
#include "editor/zoomed_image_area.h"
#include "stdlib/description.h"

CPageImageView::CPageImageView(CSkinEditorApp& owner, QWidget* parent)
    : SkinPane(owner, parent), canvas(std::make_unique<PageCanvas>(owner.Selection().sel_page)) {
    setObjectName("CPageImageView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    area = new ZoomedImageArea(this);
    area->setObjectName("PageCanvasArea");
    layout->addWidget(area);
    canvas->View().SetOwnerView(this);
    // Runs before each paint of the area. Scrolling repaints, so the remembered position follows
    // it without a scroll handler of its own.
    area->beforePaint = [this]() {
        if (!built) return;
        RememberScroll();
        canvas->View().UpdateImage();
    };
    area->mousePress = [this](QMouseEvent* event) { OnPress(event); };
    area->mouseMove = [this](QMouseEvent* event) { OnMove(event); };
    area->mouseRelease = [this](QMouseEvent* event) { OnRelease(event); };
    timer = new QTimer(this);
    timer->setInterval(CANVAS_TIMER_PERIOD_MS);
    Connect(timer, &QTimer::timeout, this, [this]() { OnTimerTick(); });
    timer->start();
}

// The area is a child widget, deleted by the base class after this body has run. It must therefore
// let go of the image before the canvas that supplied it is destroyed. The scroll position is
// saved first, while canvas and area are both still whole.
CPageImageView::~CPageImageView() {
    RememberScroll();
    timer->stop();
    canvas->View().SetOwnerView(nullptr);
    area->SetImage(nullptr, 1);
    canvas.reset();
}

void CPageImageView::RememberScroll() {
    // Without a finished build or a page there is no position worth keeping, and the one
    // remembered earlier stays.
    if (!built || !canvas->Page()) return;
    const QPoint scroll = area->ScrollPosition();
    PageCanvas::Remember(canvas->Page()->GetAttrString(u"id"), scroll.x(), scroll.y());
}

// The scroll position has to be saved before built is cleared, since RememberScroll does nothing
// after that.
void CPageImageView::OnUpdate() {
    // A rebuild keeps the place the designer scrolled to.
    RememberScroll();
    ShowStatus(std::string());
    canvas->SetGuideColour(uint32_t(app.Settings().guide_line));
    // The build lets go of the old image first, and a message it shows runs the event loop: until
    // it ends the canvas shows nothing and neither composes nor keeps its scroll position.
    built = false;
    area->SetImage(nullptr, app.Settings().magnifying);
    canvas->Build(app.Document().GetSkinManager(), [this](ImageBuffer* image) { app.DrawCheckerboard(image); });
    area->SetImage(canvas->View().GetImage(), app.Settings().magnifying);
    EWideString id = canvas->Page() ? canvas->Page()->GetAttrString(u"id") : EWideString();
    // The comparison is by page id, not by pointer, so the position also survives when the page's
    // description is a new object. Another page, or none, starts at the top left and is recorded
    // at once with 0, 0.
    if (canvas->Page() && id.Compare(PageCanvas::RememberedPageId().GetText()) == 0) {
        int32_t x = 0, y = 0;
        PageCanvas::RememberedScroll(&x, &y);
        area->SetScrollPosition(QPoint(x, y));
    } else {
        PageCanvas::Remember(id, 0, 0);
        area->SetScrollPosition(QPoint(0, 0));
    }
    // Set only after the scroll position is restored: a paint before that would otherwise remember
    // a place that is about to change.
    built = true;
    area->viewport()->update();
}

int CPageImageView::OnRefresh() {
    OnUpdate();
    return 0;
}

void CPageImageView::BeginInsert(EDescription* item) { canvas->BeginInsert(item); }

// Null means the whole viewport; a rectangle is given in image coordinates and the area maps it to
// the screen.
void CPageImageView::InvalidatePageRect(const ImageRect* rect) {
    if (!rect) {
        area->viewport()->update();
        return;
    }
    area->InvalidateImageRect(rect->left, rect->top, rect->right, rect->bottom);
}

// Press, move and release all convert through here, so they agree on scroll, zoom and grid. Each
// axis uses its own scroll offset and image size.
QPoint CPageImageView::PointToPage(const QPoint& client) const {
    const QPoint scroll = area->ScrollPosition();
    const EditorSettings& settings = app.Settings();
    return {SnapToGrid(client.x(), scroll.x(), settings.magnifying, settings.grid_width, canvas->ImageWidth()),
            SnapToGrid(client.y(), scroll.y(), settings.magnifying, settings.grid_width, canvas->ImageHeight())};
}

// The timer keeps running whatever the setting, so switching animation on or off takes effect at
// the next tick.
void CPageImageView::OnTimerTick() {
    if (built && app.Settings().view_animation) canvas->View().OnTimer(15);
}

void CPageImageView::ShowStatus(const std::string& text) {
    CMainFrame* frame = app.Frame();
    if (frame && frame->statusBar()) frame->statusBar()->showMessage(QStr(text));
}

void CPageImageView::OnPress(QMouseEvent* event) {
    const QPoint point = PointToPage(event->position().toPoint());
    // A right click drops what the canvas has pending, along with its prompt, and selects nothing.
    if (event->button() == Qt::RightButton) {
        canvas->Cancel();
        ShowStatus(std::string());
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // Taken before the call, so it tells what held when the button went down. While an item waits
    // to be placed, the press selects nothing; the release places it.
    const bool placing = canvas->PendingItem() != nullptr;
    EDescription* element = canvas->LeftButtonDown(point.x(), point.y(), app.Document().GetSkinManager());
    if (placing || !element) return;
    // The item's node is selected in the tree, which selects the item and keeps this canvas.
    CMainFrame* frame = app.Frame();
    CSkinTreeView* tree = frame ? frame->GetTreeView() : nullptr;
    EWideString pageId = canvas->Page()->GetAttrString(u"id");
    QTreeWidgetItem* node =
        tree ? tree->FindItem(SKIN_OBJECT_ITEM, element->GetAttrString(u"id"), element, pageId) : nullptr;
    // Without a node in the tree the selection goes straight to the frame. A node that is already
    // current is left alone.
    if (node) {
        if (tree->currentItem() != node) tree->setCurrentItem(node);
    } else if (frame) {
        frame->SelectItem(SKIN_OBJECT_ITEM, element->GetAttrString(u"id"), element);
    }
}

void CPageImageView::OnMove(QMouseEvent* event) {
    const QPoint point = PointToPage(event->position().toPoint());
    canvas->MouseMove(point.x(), point.y());
    // The prompt is shown again at each move, so it comes back after another message has replaced
    // it.
    if (EDescription* pending = canvas->PendingItem()) ShowStatus(InsertionPrompt(pending->GetTag()));
}

void CPageImageView::OnRelease(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint point = PointToPage(event->position().toPoint());
    // A waiting item takes precedence: this release places it and does not end a drag.
    if (canvas->PendingItem()) {
        PlacePendingItem(point);
        return;
    }
    PageCanvas::Moved moved = canvas->LeftButtonUpMoving(app.Document().GetSkinManager());
    // No element means nothing was moved, so a plain click leaves the document unmodified.
    if (!moved.element) return;
    app.Document().SetModifiedFlag(true);
    if (CMainFrame* frame = app.Frame()) {
        if (SkinPane* form = frame->GetRightPane(1)) form->OnRefresh();
    }
}

void CPageImageView::PlacePendingItem(const QPoint& point) {
    SelectionRecord& selection = app.Selection();
    EDescription* page = canvas->Page();
    // In front of the selected item of this page; first when the page itself is selected.
    const EDescription* before = nullptr;
    // An item selected on another page does not count, and before stays null.
    if (selection.sel_kind == SKIN_OBJECT_ITEM && selection.sel_page == page) {
        before = SafeDynamicCast<EDescription>(selection.sel_node);
    }
    PageCanvas::Placed placed = canvas->LeftButtonUpPlacing(point.x(), point.y(), before);
    // Nothing was placed, so tree, page table and modified flag stay as they were.
    if (!placed.element) return;
    CMainFrame* frame = app.Frame();
    CSkinTreeView* tree = frame ? frame->GetTreeView() : nullptr;
    QPointer<CPageImageView> self(this);
    // The tree gets a single node at the index the canvas reports, which keeps its order equal to
    // the page's without refilling the page node.
    if (QTreeWidgetItem* node = InsertItemNode(tree, FindPageNode(tree, page), placed.index, placed.element)) {
        tree->setCurrentItem(node);
    }
    app.Document().RebuildPageTable();
    app.Document().SetModifiedFlag(true);
    if (!self) return;
    OnUpdate();
    ShowStatus(std::string());
}

ZOK_REGISTER_PANE(CPageImageView);
