/*
 * Ties the engine to the Win32 window. Once the base class has made the hidden window, AfterCreate
 * builds a view controller at the client area's size, registers the native plug-ins, adopts the
 * engine's view as child content and shows the window at the first frame. The controller sees
 * messages first and is released before the base class tears the window down.
 */
#include "engine_window.h"

#include <iostream>

#include "native_plugins.h"
#include "program_settings.h"

EngineWindow::EngineWindow(const EngineProject& project) : _project(project) {}

EngineWindow::~EngineWindow() {
  _viewController.reset();
}

bool EngineWindow::AfterCreate() {
  if (!Win32Window::AfterCreate()) return false;

  const RECT frame = ClientArea();
  _viewController.reset(pelmar_view_controller_create(
      frame.right - frame.left, frame.bottom - frame.top, createEngine(_project)));
  pelmar_engine* engine =
      _viewController ? pelmar_view_controller_engine(_viewController.get()) : nullptr;
  pelmar_view* view =
      _viewController ? pelmar_view_controller_view(_viewController.get()) : nullptr;
  if (!engine || !view) {
    std::cerr << kViewControllerFailure << std::endl;
    return false;
  }

  RegisterNativePlugins(engine);
  AttachContent(static_cast<HWND>(pelmar_view_native_window(view)));

  // Shown only once there is something to show.
  pelmar_engine_set_next_frame_callback(
      engine, [](void* self) { static_cast<EngineWindow*>(self)->ShowNativeWindow(); }, this);
  // The first frame may already be presented: make sure another one comes.
  pelmar_view_controller_force_redraw(_viewController.get());
  return true;
}

void EngineWindow::BeforeDestroy() {
  // reset() clears the field before the release, so nothing reaches a half-released engine.
  _viewController.reset();
  Win32Window::BeforeDestroy();
}

LRESULT EngineWindow::HandleMessage(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept {
  if (_viewController) {
    intptr_t result = 0;
    // The controller gets every message first; when it handles one, its result is returned and the
    // base class never sees that message.
    if (pelmar_view_controller_handle_window_message(_viewController.get(), window, message, wparam,
                                                     lparam, &result)) {
      return result;
    }
  }
  // A system font change reaches the engine and then still goes on to the base handler.
  if (message == WM_FONTCHANGE && _viewController) {
    pelmar_engine_reload_system_fonts(pelmar_view_controller_engine(_viewController.get()));
  }
  return Win32Window::HandleMessage(window, message, wparam, lparam);
}
