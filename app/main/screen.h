#pragma once

#include <QWidget>

namespace pelmar {

class MainWindowState;

// A screen of the window: built once, then shown again after every state change.
class Screen : public QWidget {
 public:
  using QWidget::QWidget;
  // Shows what `state` holds now, updating the children in place (never rebuilding them).
  virtual void showState(const MainWindowState& state) = 0;
};

}  // namespace pelmar
