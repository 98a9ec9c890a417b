#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>
#include <functional>

class QGestureEvent;

namespace pelmar {

// A picture the user zooms (wheel, pinch, double-click) and pans (drag). At first it fits the
// widget, never shown larger than its own size; the zoom goes from there to 8 times that or
// 4 screen pixels per picture pixel, whichever is more.
class ImageViewer : public QWidget {
  Q_OBJECT
 public:
  explicit ImageViewer(QWidget* parent = nullptr);

  // Runs on a click (not a drag) outside the picture.
  std::function<void()> clickedOutside;

  // `full` is the picture; `fitted` the same picture already scaled down to about the size
  // it has at first, drawn while the zoom does not need more detail.
  void setImage(QImage full, QImage fitted);
  bool hasImage() const { return !_full.isNull(); }
  // Screen pixels per picture pixel, in logical pixels.
  qreal scale() const { return _scale; }
  qreal fitScale() const;
  // The picture's rectangle in the widget now.
  QRectF imageRect() const;
  // Zooms by `factor` keeping the picture's point under `anchor` where it is.
  void zoomBy(qreal factor, QPointF anchor);

  // Bounds on the largest decoded picture, in pixels (more is scaled down while decoding).
  static constexpr qint64 kMaxPixels = 30'000'000;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void fit();
  void clampOffset();
  qreal maxScale() const;
  void gesture(QGestureEvent* event);

  QImage _full;
  QImage _fitted;
  qreal _scale = 1.0;
  QPointF _centre;  // the widget's centre in picture pixels
  bool _fitting = true;
  bool _dragging = false;
  bool _moved = false;
  QPointF _dragFrom;
  QPointF _pressedAt;
};

}  // namespace pelmar
