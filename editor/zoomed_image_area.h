#pragma once
// ZoomedImageArea: a scroll area that shows a 32-bit image of the libraries enlarged by a whole
// factor, pixel for pixel with no smoothing: every paint enlarges only the exposed part of the
// viewport into a scratch image and puts that on the screen unscaled. The page canvas and the
// image view show their composed images through it and take its mouse events.
#include <QAbstractScrollArea>
#include <QImage>
#include <functional>

struct ImageInfo;

// Enlarges the part of the image that the target rectangle of the zoomed picture (origin at
// the image's top-left) covers into out (resized when needed; its pixels are 0xffRRGGBB).
// Pixels of the target beyond the image are grey. Rows are read through their own
// addresses, so bottom-up images come out the right way up.
void ZoomImagePart(const ImageInfo& image, int zoom, const QRect& target, QImage& out);

class ZoomedImageArea : public QAbstractScrollArea {
    Q_OBJECT

  public:
    explicit ZoomedImageArea(QWidget* parent = nullptr);

    // The image shown (not owned; null shows nothing) and its zoom factor. Sets the scroll range.
    void SetImage(const ImageInfo* image, int zoom);
    const ImageInfo* Image() const { return image; }
    int Zoom() const { return zoom; }
    QPoint ScrollPosition() const;
    void SetScrollPosition(const QPoint& position);
    // Invalidates an inclusive rectangle of image pixels (null: the whole viewport).
    void InvalidateImageRect(int left, int top, int right, int bottom);

    // Called before each paint (the owner composes what changed), then with mouse events at
    // viewport points.
    std::function<void()> beforePaint;
    std::function<void(QMouseEvent*)> mousePress;
    std::function<void(QMouseEvent*)> mouseMove;
    std::function<void(QMouseEvent*)> mouseRelease;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // What was shown moves along; only the strip that comes into view is painted.
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void UpdateRanges();

    const ImageInfo* image = nullptr;
    int zoom = 1;
    QImage scratch;
};
