/*
 * Creates the window's state with the window and reports each new width on resize, so the state
 * can switch between the desktop and small-screen layouts.
 */
#include "main/main_window.h"

#include <QResizeEvent>

#include "main/main_window_state.h"

namespace pelmar {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mainWindow"));
  _state = std::make_unique<MainWindowState>(this);
}

MainWindow::~MainWindow() = default;

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _state->pageWidthChanged(event->size().width());
}

}  // namespace pelmar
