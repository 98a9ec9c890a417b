// Feeds arbitrary client paths to the confinement of the share and checks what it lets
// through: every accepted path must stay inside the shared root once the system resolves it.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "server/files/path_mapping.h"

namespace fs = std::filesystem;

namespace {

fs::path base;
fs::path root;
std::string rootText;
fs::path canonicalRoot;

void removeTree() {
  std::error_code ec;
  fs::remove_all(base, ec);
}

// A fixed tree, made once per process:
//   share/a/b.txt  share/dir/  share/link_in -> a  share/dir/up -> ..  share/dir/top -> ../..
//   share/link_out -> outside  share/dangling -> outside/new.txt  share/loop -> loop
//   share2/ (a sibling whose name extends the root's)  outside/secret.txt
void makeTree() {
  std::string pattern = (fs::temp_directory_path() / "pelmar-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  base = fs::canonical(pattern);
  root = base / "share";
  fs::create_directories(root / "a");
  fs::create_directories(root / "dir");
  fs::create_directories(base / "share2");
  fs::create_directories(base / "outside");
  std::ofstream(root / "a" / "b.txt") << "inside";
  std::ofstream(base / "outside" / "secret.txt") << "outside";
  fs::create_directory_symlink("a", root / "link_in");
  fs::create_directory_symlink("..", root / "dir" / "up");
  fs::create_directory_symlink("../..", root / "dir" / "top");
  fs::create_directory_symlink(base / "outside", root / "link_out");
  fs::create_symlink(base / "outside" / "new.txt", root / "dangling");
  fs::create_symlink("loop", root / "loop");
  rootText = root.string();
  canonicalRoot = fs::canonical(root);
  std::atexit(removeTree);
}

bool inside(const fs::path& path) {
  const auto& p = path.native();
  const auto& r = canonicalRoot.native();
  return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

// Judges an accepted path with the system's own resolution of its longest existing part.
// Every link of the tree that dangles points outside, so reaching one is a failure too.
void check(std::string_view input, const fs::path& mapped) {
  const auto fail = [&](const char* why) {
    std::fprintf(stderr, "%s: input \"%.*s\" mapped to %s\n", why, static_cast<int>(input.size()),
                 input.data(), mapped.c_str());
    std::abort();
  };
  const std::string& text = mapped.native();
  if (text.compare(0, rootText.size(), rootText) != 0) fail("not below the root's text");
  if (text.find("/../") != std::string::npos || text.find("/./") != std::string::npos ||
      text.find("//") != std::string::npos || text.ends_with("/..") || text.ends_with("/.")) {
    fail("not in normal form");
  }
  fs::path existing = mapped;
  std::error_code ec;
  while (fs::symlink_status(existing, ec).type() == fs::file_type::not_found) {
    existing = existing.parent_path();
  }
  if (fs::is_symlink(fs::symlink_status(existing, ec))) {
    const fs::path target = fs::canonical(existing, ec);
    if (ec || !inside(target)) fail("reaches a link that leads outside");
    return;
  }
  const fs::path target = fs::canonical(existing, ec);
  if (ec) fail("existing part does not resolve");
  if (!inside(target)) fail("resolves outside the root");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  makeTree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string sanitized = pelmar::paths::sanitizePath(input);
  if (sanitized.find('\\') != std::string::npos || sanitized.starts_with('/')) std::abort();
  try {
    if (const auto mapped = pelmar::paths::confineToSharedRoot(rootText, input)) {
      check(input, *mapped);
    }
  } catch (const fs::filesystem_error&) {
    // Link loops and names the system refuses: the handlers answer these as refusals.
  }
  return 0;
}
