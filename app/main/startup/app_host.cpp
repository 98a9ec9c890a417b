/*
 * Holds the engine's host record in a file-local pointer set by the entry point, and derives from
 * it where the assets lie and how the root is shown, falling back to standalone behaviour when the
 * record or a field is null.
 */
#include "main/startup/app_host.h"

#include "server/local_server.h"

#include <QWidget>
#include <string>
#include <string_view>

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

std::filesystem::path assetsFolder() {
  if (currentHost && currentHost->assets_path) {
    const std::string_view path = currentHost->assets_path;  // UTF-8
    // Going through u8string keeps non-ASCII folder names intact on Windows.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
  }
  return LocalServer::defaultAssetRoot();
}

void runApp(QWidget* root) {
  if (currentHost && currentHost->show_root) {
    currentHost->show_root(currentHost->context, root);
    return;
  }
  root->show();  // no engine around it: a window of its own
}

}  // namespace pelmar
