/*
 * Paints an SVG icon in a fixed square, rebuilt on every paint at the widget's device pixel ratio.
 */
#include "main/widgets/icon_view.h"

#include <QPainter>

#include "main/style/svg_icon.h"

namespace pelmar {

IconView::IconView(const QString& markup, QColor color, int size, QWidget* parent)
    : QWidget(parent), _markup(markup), _color(color), _size(size) {
  setFixedSize(size, size);
}

void IconView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, buildSvgIcon(_markup, _color, _size, devicePixelRatioF()));
}

}  // namespace pelmar
