/*
 * Finds the asset folder next to the program and serves the interface page's text, read from disk
 * on first use and then kept. The mutex is held across the read, so simultaneous first callers
 * read the file once; a failed read throws and caches nothing, so the next call tries again.
 */
#include "server/interface_page.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace pelmar::web {

namespace fs = std::filesystem;

std::filesystem::path defaultAssetRoot() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  // If /proc/self/exe cannot be read, the working directory is used instead; if that fails too,
  // the path is empty and the result is the relative "data/resources".
  const fs::path folder = ec ? fs::current_path(ec) : program.parent_path();
  return folder / "data" / "resources";
}

InterfacePage::InterfacePage(std::filesystem::path assetRoot) : _assetRoot(std::move(assetRoot)) {}

std::string InterfacePage::text() {
  std::lock_guard lock(_mutex);
  if (!_text) {
    const fs::path file = _assetRoot / "assets" / "interface.html";
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the interface page " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read the interface page " + file.string());
    _text = std::move(text).str();
  }
  return *_text;
}

}  // namespace pelmar::web
