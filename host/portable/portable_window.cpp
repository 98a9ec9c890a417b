#include "portable_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <iostream>

#include "native_plugins.h"
#include "program_settings.h"

PortableEngineWindow::PortableEngineWindow(EngineProject project) : _project(std::move(project)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

PortableEngineWindow::~PortableEngineWindow() {
  beforeDestroy();
}

QRect PortableEngineWindow::fittedToScreen(QRect wanted) {
  const QScreen* screen = QGuiApplication::screenAt(wanted.topLeft());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return wanted;
  // Kept as asked where it fits; otherwise no larger than the work area, and inside it, so
  // that the close button and the window's bottom are never off the screen.
  const QRect area = screen->availableGeometry();
  if (area.contains(wanted)) return wanted;
  const QSize size = wanted.size().boundedTo(area.size());
  const int x = std::clamp(wanted.x(), area.left(), area.left() + area.width() - size.width());
  const int y = std::clamp(wanted.y(), area.top(), area.top() + area.height() - size.height());
  return {QPoint(x, y), size};
}

bool PortableEngineWindow::createNativeWindow(const QString& title, QPoint origin, QSize size) {
  setWindowTitle(title);
  // The toolkit places windows in logical pixels already; the view is sized in physical ones.
  setGeometry(fittedToScreen(QRect(origin, size)));
  return afterCreate();
}

bool PortableEngineWindow::afterCreate() {
  const double scale = pelmar_monitor_dpi(nullptr) / 96.0;
  const int width = static_cast<int>(this->width() * scale);
  const int height = static_cast<int>(this->height() * scale);

  if (_controller) pelmar_view_controller_destroy(_controller);
  _controller = pelmar_view_controller_create(width, height, createEngine(_project));
  pelmar_view* view = _controller ? pelmar_view_controller_view(_controller) : nullptr;
  if (!_controller || !view) {
    std::cerr << kViewControllerFailure << std::endl;
    return false;
  }
  pelmar_engine* engine = pelmar_view_controller_engine(_controller);
  RegisterNativePlugins(engine);

  auto* content = static_cast<QWidget*>(pelmar_view_native_window(view));
  layout()->addWidget(content);
  content->setFocus();

  pelmar_engine_set_next_frame_callback(engine, &PortableEngineWindow::showAtFirstFrame, this);
  pelmar_view_controller_force_redraw(_controller);
  return true;
}

void PortableEngineWindow::comeToFront() {
  // Before the first frame the window is not shown yet: it will be, at the front.
  if (!isVisible()) return;
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

void PortableEngineWindow::showAtFirstFrame(void* self) {
  static_cast<PortableEngineWindow*>(self)->showNormal();
}

void PortableEngineWindow::beforeDestroy() {
  if (!_controller) return;
  auto* controller = _controller;
  _controller = nullptr;
  pelmar_view_controller_destroy(controller);
}

void PortableEngineWindow::closeEvent(QCloseEvent* event) {
  beforeDestroy();
  event->accept();
}
