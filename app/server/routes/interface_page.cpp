/*
 * Locates and serves the interface page. defaultAssetRoot places the asset folder beside the
 * program, and InterfacePage reads interface.html at the first call, keeps it and makes its gzip
 * form once. Both are guarded by one mutex.
 */
#include "server/routes/interface_page.h"

#include "server/files/path_mapping.h"
#include "server/send/content_coding.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace pelmar::web {

namespace fs = std::filesystem;

namespace {

// The folder of the running program, or the current folder when the system does not tell.
fs::path programFolder() {
  std::error_code ec;
#ifdef _WIN32
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) {
      return fs::current_path(ec);
    }
    // GetModuleFileNameW fills the whole buffer when it cuts the path, so only a shorter length
    // means the path is complete. Otherwise the buffer doubles and the call repeats.
    if (length < name.size()) {
      name.resize(length);
      return fs::path(name).parent_path();
    }
    name.resize(name.size() * 2);
  }
#else
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path(ec) : program.parent_path();
#endif
}

}  // namespace

std::filesystem::path defaultAssetRoot() {
  return programFolder() / "data" / "resources";
}

InterfacePage::InterfacePage(std::filesystem::path assetRoot) : _assetRoot(std::move(assetRoot)) {}

std::string InterfacePage::text() {
  std::lock_guard lock(_mutex);
  if (!_text) {
    const fs::path file = _assetRoot / "assets" / "interface.html";
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the interface page " + paths::toUtf8(file));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read the interface page " + paths::toUtf8(file));
    // _text is set only after a full read, so a throw leaves it empty and the next call tries
    // again.
    _text = std::move(text).str();
  }
  return *_text;
}

std::string InterfacePage::gzipped() {
  // text() takes the same mutex, so it is called before locking here. One thread cannot lock a
  // std::mutex twice.
  std::string page = text();
  std::lock_guard lock(_mutex);
  if (!_gzipped) _gzipped = gzipCompress(page).value_or(std::string());
  return *_gzipped;
}

}  // namespace pelmar::web
