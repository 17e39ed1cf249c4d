#pragma once
// CPageImageView: the upper pane for a page or an item. It shows the page as the game would,
// built by the skin manager into a windowless sprite view over a checkerboard, zoomed by the
// settings' factor; the designer selects items by clicking, moves them by dragging and places
// a new item (handed over by an insertion command) by dragging its rectangle. Guide lines mark
// the rectangle under the mouse; mouse points snap to the grid.
#include <QPointer>
#include <memory>

#include "editor/model/page_canvas.h"
#include "editor/skin_pane.h"

class QMouseEvent;
class QTimer;
class ZoomedImageArea;

// Period of the animation timer: one frame at 60 Hz, rather than a timer that never rests.
constexpr int CANVAS_TIMER_PERIOD_MS = 16;

class CPageImageView : public SkinPane, public SpriteViewOwner {
    Q_OBJECT

  public:
    CPageImageView(CSkinEditorApp& app, QWidget* parent = nullptr);
    ~CPageImageView() override;

    const char* PaneClassName() const override { return "CPageImageView"; }
    EDescription* ShownPage() const override { return canvas->Page(); }
    // Builds the page again (a pending item is dropped) and restores the scroll position kept
    // for the page.
    void OnUpdate() override;
    int OnRefresh() override;

    // Takes the new item over; the designer drags its rectangle on the page next.
    void BeginInsert(EDescription* item);
    // The snapped page point of a viewport point.
    QPoint PointToPage(const QPoint& client) const;

    PageCanvas& Canvas() { return *canvas; }
    ZoomedImageArea* Area() const { return area; }
    // What the animation timer does on each tick.
    void OnTimerTick();

    void InvalidatePageRect(const ImageRect* rect) override;

  private:
    void OnPress(QMouseEvent* event);
    void OnMove(QMouseEvent* event);
    void OnRelease(QMouseEvent* event);
    void ShowStatus(const std::string& text);
    void PlacePendingItem(const QPoint& point);
    void RememberScroll();

    std::unique_ptr<PageCanvas> canvas;
    ZoomedImageArea* area = nullptr;
    QTimer* timer = nullptr;
    bool built = false;
};
