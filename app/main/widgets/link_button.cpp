/*
 * Draws underlined text that can be clicked and focused with the keyboard. A dotted rectangle
 * marks focus.
 */
#include "main/widgets/link_button.h"

#include <QPainter>

#include "main/widgets/screen_widgets.h"

namespace pelmar {

LinkButton::LinkButton(const QString& text, qreal logicalPixels, QColor color, QWidget* parent)
    : QAbstractButton(parent), _color(color) {
  setText(text);
  QFont font = screenFont(logicalPixels);
  font.setUnderline(true);
  setFont(font);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

QSize LinkButton::sizeHint() const {
  // Four pixels of room on every side keep the focus rectangle off the text.
  return {fontMetrics().horizontalAdvance(text()) + 8, fontMetrics().height() + 8};
}

void LinkButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(_color);
  painter.drawText(rect(), Qt::AlignCenter, text());
  if (hasFocus()) {
    QPen pen(_color, 1, Qt::DotLine);
    painter.setPen(pen);
    // Shrunk by one pixel, so the right and bottom lines of the outline fall inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

}  // namespace pelmar
