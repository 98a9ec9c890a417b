#include "main/style/svg_icon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <cmath>

#include "main/style/vector_drawing.h"

namespace pelmar {

namespace {

// Renders into `device` device pixels; `ratio` is stored on the picture.
QPixmap render(const QString& markup, const QColor& color, QSize device, qreal ratio) {
  QPixmap pixmap(device.expandedTo(QSize(1, 1)));
  pixmap.fill(Qt::transparent);
  pixmap.setDevicePixelRatio(ratio);
  if (device.isEmpty()) {
    return pixmap;
  }

  const std::optional<VectorDrawing> drawing = VectorDrawing::parse(markup);
  if (!drawing) {
    return pixmap;
  }

  // Fit the drawing's own box inside the square, keeping its proportions. Coordinates are in
  // device pixels: the painter is reset so the ratio does not scale them twice.
  const QSizeF box = drawing->viewBox().size();
  QSizeF fitted = box.scaled(QSizeF(device), Qt::KeepAspectRatio);
  QRectF target(
      QPointF((device.width() - fitted.width()) / 2, (device.height() - fitted.height()) / 2),
      fitted);

  QPainter painter(&pixmap);
  painter.resetTransform();
  painter.scale(1 / ratio, 1 / ratio);
  painter.setRenderHint(QPainter::Antialiasing);
  drawing->render(painter, target);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(QRect(QPoint(0, 0), device), color);
  return pixmap;
}

class SvgIconEngine : public QIconEngine {
 public:
  SvgIconEngine(QString markup, QColor color) : _markup(std::move(markup)), _color(color) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    int side = std::min(rect.width(), rect.height());
    QPixmap pixmap = buildSvgIcon(_markup, _color, side, ratio);
    painter->drawPixmap(QRect(rect.x() + (rect.width() - side) / 2,
                              rect.y() + (rect.height() - side) / 2, side, side),
                        pixmap);
  }

  // QIcon asks in device pixels and sets the ratio on what it gets back.
  QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
    return render(_markup, _color, size, 1.0);
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

  QIconEngine* clone() const override { return new SvgIconEngine(_markup, _color); }

  QString key() const override { return QStringLiteral("pelmar-svg"); }

 private:
  QString _markup;
  QColor _color;
};

}  // namespace

QPixmap buildSvgIcon(const QString& markup, const QColor& color, int size, qreal devicePixelRatio) {
  qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : qApp ? qApp->devicePixelRatio() : 1.0;
  int device = static_cast<int>(std::lround(std::max(size, 0) * ratio));
  return render(markup, color, QSize(device, device), ratio);
}

QIcon svgIcon(const QString& markup, const QColor& color) {
  return QIcon(new SvgIconEngine(markup, color));
}

}  // namespace pelmar
