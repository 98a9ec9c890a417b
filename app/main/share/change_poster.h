#pragma once

#include <QMetaObject>
#include <mutex>

#include "main/window/main_window_state.h"

namespace pelmar {

// The share server calls back on its own threads; this carries the call to the window's thread
// for as long as the state exists.
struct ChangePoster {
  explicit ChangePoster(MainWindowState* target) : state(target) {}

  void post() {
    std::lock_guard lock(mutex);
    if (!state) return;
    QMetaObject::invokeMethod(
        state, [s = state] { s->setState(); }, Qt::QueuedConnection);
  }
  void detach() {
    std::lock_guard lock(mutex);
    state = nullptr;
  }

  std::mutex mutex;
  MainWindowState* state;
};

}  // namespace pelmar
