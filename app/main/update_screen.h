#pragma once

#include <functional>

#include "main/screen.h"

namespace pelmar {

// The screen shown while an update is announced. For now it only names itself; the
// announcement, the installer download and the dismiss link come with it.
class UpdateScreen : public Screen {
 public:
  struct Actions {
    std::function<void()> install;  // "Mettre à jour"
    std::function<void()> dismiss;  // "Ne pas mettre à jour"
  };

  explicit UpdateScreen(Actions actions, QWidget* parent = nullptr);
  // The stand-in shows nothing of the state yet.
  void showState(const MainWindowState&) override {}

 private:
  Actions _actions;
};

}  // namespace pelmar
