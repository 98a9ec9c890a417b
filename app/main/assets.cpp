/*
 * Joins the assets folder with assets/img/logo.png and returns that path as a QString.
 */
#include "main/assets.h"

#include <filesystem>

#include "main/app_host.h"

namespace pelmar {

QString logoAssetPath() {
  const std::filesystem::path logo = assetsFolder() / "assets" / "img" / "logo.png";
  return QString::fromStdString(logo.string());
}

}  // namespace pelmar
