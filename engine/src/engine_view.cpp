#include "engine_view.h"

#include <QEvent>
#include <QImage>
#include <QLayout>
#include <QVBoxLayout>
#include <QWindow>

namespace pelmar::engine {

EngineView::EngineView(QSize logicalSize) {
  setObjectName(QStringLiteral("pelmarEngineView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  resize(logicalSize);
  watchTopLevel();
}

void EngineView::setRoot(QWidget* root) {
  if (_root == root) return;
  delete _root;
  _root = root;
  if (root) {
    layout()->addWidget(root);
    root->setFocus();
  }
}

void EngineView::setNextFrameCallback(std::function<void()> callback) {
  _nextFrame = std::move(callback);
}

namespace {

// Shown, and on the screen: a window inside a host window that is still hidden is visible to
// the toolkit but not exposed, and paints nothing either.
bool onScreen(QWidget* top) {
  return top->isVisible() && (!top->windowHandle() || top->windowHandle()->isExposed());
}

}  // namespace

void EngineView::forceRedraw() {
  QWidget* top = window();
  if (onScreen(top)) {
    update();
    return;
  }
  // A hidden window paints nothing: render the frame off screen so that whoever waits for the
  // first frame (to show the window) is told once the content is ready.
  if (_offscreenPending) return;
  _offscreenPending = true;
  QMetaObject::invokeMethod(this, &EngineView::renderOffscreen, Qt::QueuedConnection);
}

bool EngineView::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) watchTopLevel();
  return QWidget::event(event);
}

bool EngineView::eventFilter(QObject* watched, QEvent* event) {
  // The top-level window paints and flushes every dirty widget while it handles this event;
  // the queued call runs once that is done.
  if (watched == _watchedTopLevel && event->type() == QEvent::UpdateRequest && !_framePending &&
      _nextFrame) {
    _framePending = true;
    QMetaObject::invokeMethod(this, &EngineView::framePresented, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void EngineView::watchTopLevel() {
  if (_watchedTopLevel == window()) return;
  if (_watchedTopLevel) _watchedTopLevel->removeEventFilter(this);
  _watchedTopLevel = window();
  _watchedTopLevel->installEventFilter(this);
}

void EngineView::renderOffscreen() {
  _offscreenPending = false;
  if (onScreen(window())) {
    update();
    return;
  }
  ensurePolished();
  if (layout()) layout()->activate();
  const qreal ratio = devicePixelRatioF();
  QImage frame(size() * ratio, QImage::Format_ARGB32_Premultiplied);
  frame.setDevicePixelRatio(ratio);
  frame.fill(Qt::transparent);
  render(&frame);
  framePresented();
}

void EngineView::framePresented() {
  _framePending = false;
  if (!_nextFrame) return;
  auto callback = std::move(_nextFrame);
  _nextFrame = nullptr;
  callback();
}

}  // namespace pelmar::engine
