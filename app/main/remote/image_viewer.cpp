/*
 * Shows a picture at a zoom kept as a scale plus the picture point at the widget's centre; every
 * gesture goes through zoomBy or a drag of that centre, then clampOffset keeps the picture placed.
 * The fitted copy is drawn while it has enough detail, otherwise only the visible part of the full
 * picture.
 */
#include "main/remote/image_viewer.h"

#include <QGestureEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPinchGesture>
#include <QWheelEvent>
#include <cmath>

namespace pelmar {

namespace {
constexpr qreal kCornerRadius = 12;
}  // namespace

ImageViewer::ImageViewer(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("imageViewer"));
  setAttribute(Qt::WA_AcceptTouchEvents);
  grabGesture(Qt::PinchGesture);
  setCursor(Qt::OpenHandCursor);
}

void ImageViewer::setImage(QImage full, QImage fitted) {
  _full = std::move(full);
  _fitted = std::move(fitted);
  fit();
}

qreal ImageViewer::fitScale() const {
  if (_full.isNull() || width() <= 0 || height() <= 0) {
    return 1.0;
  }
  // Example: an 800×600 widget and a 4000×3000 picture give min(1, 0.2, 0.2) = 0.2; a 400×300
  // picture gives 1, so it is never enlarged at first.
  return std::min({1.0, width() / qreal(_full.width()), height() / qreal(_full.height())});
}

qreal ImageViewer::maxScale() const {
  // Example at fit 0.2 on a device pixel ratio of 2: max(1.6, 2) = 2.
  return std::max(fitScale() * 8, 4.0 / devicePixelRatioF());
}

void ImageViewer::fit() {
  _fitting = true;
  _scale = fitScale();
  _centre = QPointF(_full.width() / 2.0, _full.height() / 2.0);
  update();
}

QRectF ImageViewer::imageRect() const {
  const QPointF topLeft = QPointF(width() / 2.0, height() / 2.0) - _centre * _scale;
  return {topLeft, QSizeF(_full.width() * _scale, _full.height() * _scale)};
}

void ImageViewer::zoomBy(qreal factor, QPointF anchor) {
  if (_full.isNull()) {
    return;
  }
  const qreal scale = std::clamp(_scale * factor, fitScale(), maxScale());
  // The picture point under the anchor stays under it.
  const QPointF widgetCentre(width() / 2.0, height() / 2.0);
  // Example: an anchor 100 pixels right of centre at scale 0.5 is picture x _centre.x + 200; at
  // scale 1 the centre becomes _centre.x + 100, keeping that point under the anchor.
  const QPointF picturePoint = _centre + (anchor - widgetCentre) / _scale;
  _scale = scale;
  _centre = picturePoint - (anchor - widgetCentre) / _scale;
  _fitting = false;
  clampOffset();
  update();
}

void ImageViewer::clampOffset() {
  // A picture smaller than the widget stays centred on that axis; a larger one cannot leave a
  // gap at its edges.
  const qreal halfW = width() / 2.0 / _scale;
  const qreal halfH = height() / 2.0 / _scale;
  const auto clampAxis = [](qreal centre, qreal half, qreal extent) {
    // Example: an 800-wide widget at scale 0.5 spans 1600 picture pixels; a 1000-wide picture is
    // centred at 500, a 4000-wide one keeps its centre between 800 and 3200.
    return half * 2 >= extent ? extent / 2 : std::clamp(centre, half, extent - half);
  };
  _centre.setX(clampAxis(_centre.x(), halfW, _full.width()));
  _centre.setY(clampAxis(_centre.y(), halfH, _full.height()));
}

bool ImageViewer::event(QEvent* event) {
  if (event->type() == QEvent::Gesture) {
    gesture(static_cast<QGestureEvent*>(event));
    return true;
  }
  if (event->type() == QEvent::NativeGesture) {
    const auto* native = static_cast<QNativeGestureEvent*>(event);
    if (native->gestureType() == Qt::ZoomNativeGesture) {
      // The native zoom value is a change, so 0.1 zooms by 1.1.
      zoomBy(1.0 + native->value(), native->position());
      return true;
    }
  }
  return QWidget::event(event);
}

void ImageViewer::gesture(QGestureEvent* event) {
  if (auto* pinch = static_cast<QPinchGesture*>(event->gesture(Qt::PinchGesture))) {
    if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) {
      zoomBy(pinch->scaleFactor(), mapFromGlobal(pinch->centerPoint()));
    }
    event->accept(pinch);
  }
}

void ImageViewer::paintEvent(QPaintEvent*) {
  if (_full.isNull()) {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF target = imageRect();
  QPainterPath rounded;
  rounded.addRoundedRect(target, kCornerRadius, kCornerRadius);
  painter.setClipPath(rounded);
  // The scaled-down copy while it has enough detail for the screen; beyond that, only the
  // visible part of the full picture.
  const qreal screenPixels = _scale * devicePixelRatioF() * _full.width();
  // Example: a 4000-wide picture at scale 0.2 and ratio 2 needs 1600 screen pixels, so a 1600-wide
  // fitted copy is drawn; the 1% slack absorbs rounding.
  if (!_fitted.isNull() && screenPixels <= _fitted.width() * 1.01) {
    painter.drawImage(target, _fitted);
    return;
  }
  const QRectF visible = target.intersected(QRectF(rect()));
  // The visible rectangle is mapped back into picture pixels, so only that part of the full image
  // is scaled.
  const QRectF source((visible.topLeft() - target.topLeft()) / _scale, visible.size() / _scale);
  painter.drawImage(visible, _full, source);
}

void ImageViewer::resizeEvent(QResizeEvent*) {
  if (_fitting) {
    fit();
  } else {
    // A zoom chosen by the user is kept through a resize, only pulled back inside the new bounds.
    _scale = std::clamp(_scale, fitScale(), maxScale());
    clampOffset();
  }
}

void ImageViewer::wheelEvent(QWheelEvent* event) {
  // One wheel notch is 120 units, so each notch zooms by 1.25 and a notch back by 1/1.25.
  const qreal steps = event->angleDelta().y() / 120.0;
  zoomBy(std::pow(1.25, steps), event->position());
  event->accept();
}

void ImageViewer::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    _dragging = true;
    _moved = false;
    _dragFrom = _pressedAt = event->position();
    setCursor(Qt::ClosedHandCursor);
  }
  event->accept();
}

void ImageViewer::mouseMoveEvent(QMouseEvent* event) {
  if (!_dragging) {
    return;
  }
  // More than 4 pixels from the press makes it a drag, so the release no longer counts as a click.
  if ((event->position() - _pressedAt).manhattanLength() > 4) {
    _moved = true;
  }
  _centre -= (event->position() - _dragFrom) / _scale;
  _dragFrom = event->position();
  _fitting = false;
  clampOffset();
  update();
}

void ImageViewer::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = _dragging && !_moved;
  _dragging = false;
  setCursor(Qt::OpenHandCursor);
  event->accept();
  // Only a click whose press fell outside the picture's rectangle reaches clickedOutside.
  if (click && !(hasImage() && imageRect().contains(_pressedAt)) && clickedOutside) {
    clickedOutside();
  }
}

void ImageViewer::mouseDoubleClickEvent(QMouseEvent* event) {
  // Back to the whole picture, or a closer look at the point clicked.
  if (_scale > fitScale() * 1.01) {
    fit();
  } else {
    zoomBy(2.5, event->position());
  }
}

}  // namespace pelmar
