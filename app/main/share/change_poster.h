#pragma once

#include <QMetaObject>
#include <mutex>

#include "main/share/share_controller.h"
#include "server/activity.h"

namespace pelmar {

// The share server calls back on its own threads; this carries the call to the window's thread
// for as long as the controller exists.
struct ChangePoster {
  explicit ChangePoster(ShareController* target) : controller(target) {}

  void post() {
    std::lock_guard lock(mutex);
    if (!controller) return;
    QMetaObject::invokeMethod(
        controller, [c = controller] { emit c->changed(); }, Qt::QueuedConnection);
  }
  void postActivity(const Activity& activity) {
    std::lock_guard lock(mutex);
    if (!controller) return;
    QMetaObject::invokeMethod(
        controller, [c = controller, activity] { c->recordActivity(activity); },
        Qt::QueuedConnection);
  }
  void detach() {
    std::lock_guard lock(mutex);
    controller = nullptr;
  }

  std::mutex mutex;
  ShareController* controller;
};

}  // namespace pelmar
