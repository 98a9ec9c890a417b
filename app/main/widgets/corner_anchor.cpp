/*
 * Moves a widget to a fixed offset from its parent's bottom right corner by filtering the parent's
 * resize events.
 */
#include "main/widgets/corner_anchor.h"

#include <QEvent>
#include <QWidget>

namespace pelmar {

CornerAnchor::CornerAnchor(QWidget* widget, int right, int bottom)
    : QObject(widget), _widget(widget), _right(right), _bottom(bottom) {
  // The widget must already have a parent, since the filter is installed on it here.
  widget->parentWidget()->installEventFilter(this);
  place();
}

bool CornerAnchor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _widget->parentWidget() && event->type() == QEvent::Resize) {
    place();
  }
  // Never swallows the event, so the parent still handles its own resize.
  return false;
}

void CornerAnchor::place() {
  const QWidget* parent = _widget->parentWidget();
  const QSize size = _widget->sizeHint();
  _widget->setGeometry(parent->width() - _right - size.width(),
                       parent->height() - _bottom - size.height(), size.width(), size.height());
  _widget->raise();
}

}  // namespace pelmar
