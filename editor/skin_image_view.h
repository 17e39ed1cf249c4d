#pragma once
// CSkinImageView: the upper pane for an image resource. It shows the image's current frame
// over a checkerboard, zoomed and animated, and lets the designer drag a rectangle that the
// image form below shows and remembers.
#include <QPoint>

#include "editor/skin_pane.h"
#include "graphics/zun_image.h"

class CImageFormDlg;
class EImageResource;
class QMouseEvent;
class QTimer;
class ZoomedImageArea;

class CSkinImageView : public SkinPane {
    Q_OBJECT

  public:
    CSkinImageView(CSkinEditorApp& app, QWidget* parent = nullptr);
    ~CSkinImageView() override;

    const char* PaneClassName() const override { return "CSkinImageView"; }
    void OnInitialUpdate() override;
    void OnUpdate() override;
    int OnRefresh() override;

    // The snapped image point of a viewport point.
    QPoint PointToImage(const QPoint& client) const;
    // Draws the checkerboard, the shown frame and the selection's guide lines into the display
    // image.
    void Compose();
    // One animation step at the time given (milliseconds of the process clock).
    void OnTimerTick(uint32_t now);

    int32_t ShownFrame() const { return frame; }
    const ImageBuffer* DisplayImage() const { return display.GetImage(); }
    ZoomedImageArea* Area() const { return area; }

  private:
    CImageFormDlg* Form();
    void OnPress(QMouseEvent* event);
    void OnMove(QMouseEvent* event);
    void OnRelease(QMouseEvent* event);
    void SelectionChanged();

    EImageResource* resource = nullptr;
    ZUNImage display;
    uint32_t animationStart = 0;
    int32_t frame = 0;
    CImageFormDlg* imageForm = nullptr;
    bool formLooked = false;
    bool dragging = false;
    QPoint lastPoint{-1, -1};
    ZoomedImageArea* area = nullptr;
    QTimer* timer = nullptr;
};
