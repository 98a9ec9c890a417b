#pragma once

#include "main/window/screen.h"

namespace pelmar {

// While start-up runs: a centred circular progress indicator in the theme green.
class LoadingScreen : public Screen {
 public:
  explicit LoadingScreen(QWidget* parent = nullptr);
  void showState(const MainWindowState&) override {}
};

}  // namespace pelmar
