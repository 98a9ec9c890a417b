/*
 * Paints one line of text, elided to the widget's current width at each paint. Setters keep the
 * tooltip and accessible name equal to the full text.
 */
#include "main/widgets/elided_text.h"

#include <QPainter>

#include "main/widgets/screen_widgets.h"

namespace pelmar {

ElidedText::ElidedText(const QString& text, qreal logicalPixels, QColor color, QWidget* parent)
    : QWidget(parent), _text(text), _color(color) {
  setFont(screenFont(logicalPixels));
  // Ignored horizontally, so layouts may give the widget less than the text's width.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setToolTip(text);
  setAccessibleName(text);
}

void ElidedText::setText(const QString& text) {
  if (text == _text) {
    return;
  }
  _text = text;
  setToolTip(text);
  setAccessibleName(text);
  updateGeometry();
  update();
}

QString ElidedText::shownText() const {
  // Depends on the current width, so the result changes after every resize.
  return fontMetrics().elidedText(_text, _mode, width());
}

void ElidedText::setElideMode(Qt::TextElideMode mode) {
  _mode = mode;
  update();
}

QSize ElidedText::sizeHint() const {
  return {fontMetrics().horizontalAdvance(_text), fontMetrics().height()};
}

QSize ElidedText::minimumSizeHint() const {
  // A minimum width of zero lets the row shrink until only the ellipsis remains.
  return {0, fontMetrics().height()};
}

void ElidedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(_color);
  painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

}  // namespace pelmar
