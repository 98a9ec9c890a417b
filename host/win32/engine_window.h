#pragma once

#include <memory>

#include "engine_project.h"
#include "pelmar_engine/engine.h"
#include "win32_window.h"

// The program's window: runs the engine with the application and shows the engine's view as
// its content. The window, created hidden, appears with the engine's first frame; the engine
// goes when the window goes.
class EngineWindow : public Win32Window {
 public:
  explicit EngineWindow(const EngineProject& project);
  ~EngineWindow() override;

 protected:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
  bool AfterCreate() override;
  void BeforeDestroy() override;

 private:
  struct ViewControllerRelease {
    void operator()(pelmar_view_controller* controller) const {
      pelmar_view_controller_destroy(controller);
    }
  };

  EngineProject _project;
  // Owns the engine; releasing it shuts the engine down and destroys the view.
  std::unique_ptr<pelmar_view_controller, ViewControllerRelease> _viewController;
};
