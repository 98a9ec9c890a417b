/*
 * Builds the window's page, the message bar over it and the two sharing shortcuts, then the state
 * that decides what the page shows. The shortcuts exist before the state so they can be connected
 * to its toggle, and the destructor removes the screen before the state, because the screen's
 * controls call into it. setScreen swaps screens and carries the keyboard focus across by object
 * name, and resizeEvent passes each new width to the state, which may switch layouts.
 */
#include "main/window/main_window.h"

#include <QApplication>
#include <QResizeEvent>
#include <QShortcut>
#include <QVBoxLayout>

#include "main/style/palette.h"
#include "main/window/main_window_state.h"
#include "main/window/message_bar.h"
#include "main/window/screen.h"

namespace pelmar {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mainWindow"));
  auto* windowLayout = new QVBoxLayout(this);
  windowLayout->setContentsMargins(0, 0, 0, 0);
  // The page: window background, host of the message bar, and the focus scope that takes the
  // keyboard focus by itself.
  _page = new QWidget(this);
  _page->setObjectName(QStringLiteral("page"));
  _page->setAutoFillBackground(true);
  QPalette palette = _page->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(colors::kPageBackground));
  _page->setPalette(palette);
  _page->setFocusPolicy(Qt::StrongFocus);
  windowLayout->addWidget(_page);
  setFocusProxy(_page);

  _pageLayout = new QVBoxLayout(_page);
  _pageLayout->setContentsMargins(0, 0, 0, 0);
  _messageBar = new MessageBar(_page);

  // Ctrl+P and Meta+P toggle sharing wherever the focus is inside the window, again on each
  // key repeat.
  _toggleControl = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), this);
  _toggleMeta = new QShortcut(QKeySequence(Qt::META | Qt::Key_P), this);
  for (QShortcut* shortcut : {_toggleControl, _toggleMeta}) {
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setAutoRepeat(true);
    // Left off here; the state's first rebuild turns them on once loading has finished.
    shortcut->setEnabled(false);
  }

  _state = std::make_unique<MainWindowState>(this);
  for (QShortcut* shortcut : {_toggleControl, _toggleMeta}) {
    connect(shortcut, &QShortcut::activated, _state.get(), &MainWindowState::_toggleServer);
  }
}

MainWindow::~MainWindow() {
  // The screen's controls call into the state: they go first.
  delete _screen;
  _state.reset();
}

void MainWindow::setScreen(Screen* screen) {
  QWidget* focus = QApplication::focusWidget();
  // Focus is carried over only when it was inside the old screen; focus elsewhere, such as on the
  // page, stays where it is.
  const bool focusInside = focus && _screen && _screen->isAncestorOf(focus);
  const QString focusName = focusInside ? focus->objectName() : QString();

  if (_screen) {
    _pageLayout->removeWidget(_screen);
    _screen->hide();
    // deleteLater lets any event the old screen is still handling finish before it is destroyed.
    _screen->deleteLater();
  }
  _screen = screen;
  _pageLayout->addWidget(screen);
  screen->show();
  // The bar is a child of the page but not in its layout, so it is raised again to stay drawn
  // above the newly added screen.
  _messageBar->raise();

  if (focusInside) {
    // A focused control without an object name cannot be matched, so focus then falls back to the
    // page.
    QWidget* again = focusName.isEmpty() ? nullptr : screen->findChild<QWidget*>(focusName);
    (again ? again : _page)->setFocus();
  }
}

void MainWindow::setShortcutsEnabled(bool enabled) {
  _toggleControl->setEnabled(enabled);
  _toggleMeta->setEnabled(enabled);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _state->pageWidthChanged(event->size().width());
}

}  // namespace pelmar
