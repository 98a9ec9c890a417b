#pragma once

#include <QWidget>

namespace pelmar {

class MainWindowState;

// One screen of the window, or one of the views inside the main layouts. It is made once, when
// the window turns to this kind of screen, and then follows the state in place: its widgets,
// and with them scroll positions, selections, focus, open menus and a click in progress,
// outlive every state change.
class Screen : public QWidget {
 public:
  using QWidget::QWidget;

  // Shows what `state` holds now. After any sequence of calls the screen shows exactly what a
  // screen made fresh from the last state shows.
  virtual void showState(const MainWindowState& state) = 0;
};

}  // namespace pelmar
