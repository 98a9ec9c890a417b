#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace pelmar::web {

// The folder that holds "assets/interface.html" when nobody says otherwise: data/resources
// beside the running program.
std::filesystem::path defaultAssetRoot();

// The interface page of one server: read at the first request that wants it and kept.
class InterfacePage {
 public:
  explicit InterfacePage(std::filesystem::path assetRoot);

  const std::filesystem::path& assetRoot() const { return _assetRoot; }

  // The page's text. Throws when it cannot be read; the next call tries again.
  std::string text();
  // The text in gzip, made at the first call and kept; empty where this build cannot
  // compress. Throws as text() does.
  std::string gzipped();

 private:
  const std::filesystem::path _assetRoot;
  std::mutex _mutex;
  std::optional<std::string> _text;
  std::optional<std::string> _gzipped;
};

}  // namespace pelmar::web
