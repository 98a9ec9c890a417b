#pragma once

#include <functional>

#include "main/window/screen.h"

namespace pelmar {

// The first-run screen: a card that asks for the folder to share, and a link to skip.
class WelcomeScreen : public Screen {
 public:
  struct Actions {
    std::function<void()> selectFolder;  // "Choisir un dossier"
    std::function<void()> skip;          // "passer cette étape"
  };

  explicit WelcomeScreen(Actions actions, QWidget* parent = nullptr);
  // Nothing on it depends on the state.
  void showState(const MainWindowState&) override {}

 private:
  Actions _actions;
};

}  // namespace pelmar
