#include "main/app_host.h"

#include <QWidget>

namespace pelmar {

namespace {
const pelmar_app_host* currentHost = nullptr;
}

void setAppHost(const pelmar_app_host* host) {
  currentHost = host;
}
const pelmar_app_host* appHost() {
  return currentHost;
}

void runApp(QWidget* root) {
  if (currentHost && currentHost->show_root) {
    currentHost->show_root(currentHost->context, root);
    return;
  }
  root->show();  // no engine around it: a window of its own
}

}  // namespace pelmar
