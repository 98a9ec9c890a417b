#include "main/startup/assets.h"

#include <filesystem>

#include "main/startup/app_host.h"

namespace pelmar {

QString logoAssetPath() {
  const std::filesystem::path logo = assetsFolder() / "assets" / "img" / "logo.png";
  // UTF-8 on every system: the narrow form would be the ANSI code page on Windows.
  const std::u8string text = logo.u8string();
  return QString::fromUtf8(reinterpret_cast<const char*>(text.data()),
                           static_cast<qsizetype>(text.size()));
}

}  // namespace pelmar
