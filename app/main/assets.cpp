#include "main/assets.h"

#include <filesystem>

#include "server/local_server.h"

namespace pelmar {

QString logoAssetPath() {
  const std::filesystem::path logo = LocalServer::assetRoot() / "assets" / "img" / "logo.png";
  return QString::fromStdString(logo.string());
}

}  // namespace pelmar
