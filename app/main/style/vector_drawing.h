#pragma once

#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

class QPainter;

namespace pelmar {

// The vector markup of the application's icons, read once and drawn at any size: an <svg>
// with its viewBox (or width and height), groups, and the shapes path, circle, ellipse, rect,
// line, polyline and polygon, each filled and stroked as its own or its groups' fill, stroke,
// stroke-width, stroke-linecap, stroke-linejoin and fill-rule say. The only colour kept is
// whether a part is painted: icons are tinted afterwards. Transforms, styles sheets, text and
// gradients are not read.
class VectorDrawing {
 public:
  // Nothing when the markup is not an <svg> element or does not parse.
  static std::optional<VectorDrawing> parse(const QString& markup);

  // The drawing's own box, in its units.
  QRectF viewBox() const { return _viewBox; }
  // Draws the view box stretched over `target`.
  void render(QPainter& painter, const QRectF& target) const;

 private:
  struct Shape {
    QPainterPath path;
    bool filled = false;
    std::optional<QPen> pen;
  };

  QRectF _viewBox;
  std::vector<Shape> _shapes;
};

// The outline that SVG path data `d` describes, as far as it is valid (a fault ends the path
// where it stands, as SVG renderers do).
QPainterPath pathFromSvgData(const QString& d);

}  // namespace pelmar
