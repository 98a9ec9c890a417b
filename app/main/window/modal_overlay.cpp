/*
 * Covers the whole window with a backdrop and holds dialog content over it, either filling the
 * area inside the margin or centred at its preferred size. open saves the focus, shows the overlay
 * and installs an application-wide filter that swallows input aimed at the rest of the window.
 * dismiss removes that filter, returns the focus, emits closed and deletes the overlay. A click on
 * the backdrop or Escape dismisses, and Tab cycles only through the content's controls.
 */
#include "main/window/modal_overlay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>

namespace pelmar {

ModalOverlay::ModalOverlay(QWidget* window, QWidget* content, QColor backdrop, int margin,
                           bool fill)
    : QWidget(window), _content(content), _backdrop(backdrop), _margin(margin), _fill(fill) {
  setFocusPolicy(Qt::StrongFocus);
  _content->setParent(this);
  // This filter on the window only tracks its resizes; input is blocked by the application-wide
  // filter added in open.
  window->installEventFilter(this);
  hide();
}

ModalOverlay::~ModalOverlay() {
  qApp->removeEventFilter(this);
}

void ModalOverlay::open() {
  _focusBefore = QApplication::focusWidget();
  place();
  show();
  raise();
  qApp->installEventFilter(this);
  // The first control that takes the keyboard, else the overlay itself (for Escape).
  QWidget* first = nullptr;
  for (QWidget* child : _content->findChildren<QWidget*>()) {
    if (child->focusPolicy() & Qt::TabFocus && child->isVisibleTo(this) && child->isEnabled()) {
      first = child;
      break;
    }
  }
  (first ? first : this)->setFocus(Qt::PopupFocusReason);
}

void ModalOverlay::dismiss() {
  // Guards against a second dismiss, such as Escape and a backdrop click in one turn, before
  // deleteLater has run; closed is emitted once.
  if (_closing) {
    return;
  }
  _closing = true;
  qApp->removeEventFilter(this);
  hide();
  if (_focusBefore) {
    _focusBefore->setFocus(Qt::PopupFocusReason);
  }
  emit closed();
  deleteLater();
}

void ModalOverlay::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), _backdrop);
}

void ModalOverlay::mousePressEvent(QMouseEvent* event) {
  // A press on the content that its widgets leave unhandled propagates up to here; the geometry
  // test keeps such a press from closing the dialog.
  if (!_content->geometry().contains(event->position().toPoint())) {
    dismiss();
  }
}

void ModalOverlay::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    dismiss();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool ModalOverlay::focusNextPrevChild(bool next) {
  // Tab goes round the dialog's own controls, never to the window behind.
  QList<QWidget*> chain;
  for (QWidget* child : _content->findChildren<QWidget*>()) {
    if (child->focusPolicy() & Qt::TabFocus && child->isVisibleTo(this) && child->isEnabled()) {
      chain.append(child);
    }
  }
  if (chain.isEmpty()) {
    // Returning true even when there is nothing to focus keeps Tab from moving to the window
    // behind.
    return true;
  }
  const qsizetype at = chain.indexOf(QApplication::focusWidget());
  const qsizetype count = chain.size();
  // Wraps both ways: with three controls and focus on the last, Tab gives (2 + 1) % 3 = 0, and
  // from the first, Shift+Tab gives (0 + 2) % 3 = 2.
  const qsizetype target = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
  chain[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

bool ModalOverlay::isInside(const QObject* object) const {
  for (const QObject* o = object; o; o = o->parent()) {
    if (o == this) {
      return true;
    }
  }
  return false;
}

bool ModalOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    place();
    return false;
  }
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::Gesture:
    case QEvent::NativeGesture: {
      // Input meant for the window behind the dialog goes nowhere; other windows (the file
      // dialog, a menu) are not ours to hold.
      const QWidget* widget = qobject_cast<const QWidget*>(watched);
      if (!widget) {
        if (const auto* shortcut = qobject_cast<const QShortcut*>(watched)) {
          widget = qobject_cast<const QWidget*>(shortcut->parent());
        }
      }
      // Only widgets of this window that lie outside the overlay are blocked. A shortcut is judged
      // by its parent widget, so the window's shortcuts are stopped as well.
      if (widget && widget->window() == window() && !isInside(widget)) {
        return true;
      }
      break;
    }
    default:
      break;
  }
  return false;
}

void ModalOverlay::place() {
  const QWidget* window = parentWidget();
  setGeometry(window->rect());
  const QRect area = rect().adjusted(_margin, _margin, -_margin, -_margin);
  if (_fill) {
    _content->setGeometry(area);
    return;
  }
  // For example, content preferring 400 by 300 in a 360 by 500 area becomes 360 wide. Its height
  // is then recomputed for that width when it depends on width, capped at 500.
  QSize size = _content->sizeHint().boundedTo(area.size());
  if (_content->hasHeightForWidth()) {
    size.setHeight(qMin(area.height(), _content->heightForWidth(size.width())));
  }
  QRect box(QPoint(), size);
  box.moveCenter(area.center());
  _content->setGeometry(box);
}

}  // namespace pelmar
