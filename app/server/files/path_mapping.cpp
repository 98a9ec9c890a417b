#include "server/files/path_mapping.h"

#include "server/files/path_mapping_platform.h"
#include "server/files/upload_names.h"

#include <vector>

namespace pelmar::paths {
namespace fs = std::filesystem;

namespace detail {

// Splits `text` on separators into non-empty segments other than ".".
template <typename Char>
void appendSegments(std::basic_string_view<Char> text, std::vector<fs::path>& out) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !isSeparator(text[end])) {
      ++end;
    }
    const auto segment = text.substr(start, end - start);
    if (!segment.empty() && !(segment.size() == 1 && segment[0] == '.')) {
      out.emplace_back(segment);
    }
    start = end + 1;
  }
}

template void appendSegments<fs::path::value_type>(
    std::basic_string_view<fs::path::value_type> text, std::vector<fs::path>& out);

bool isDotDot(const fs::path& segment) {
  const auto& s = segment.native();
  return s.size() == 2 && s[0] == '.' && s[1] == '.';
}

// The absolute form of `path` split into its root ("/", or a drive and separator) and the
// segments below it, with "." and empty segments dropped; ".." is kept for the caller.
fs::path splitAbsolute(const fs::path& path, std::vector<fs::path>& segments) {
  const fs::path absolute = path.is_absolute() ? path : fs::absolute(path);
  fs::path root = absolute.root_path();
  const auto& native = absolute.native();
  appendSegments(std::basic_string_view<fs::path::value_type>(native).substr(root.native().size()),
                 segments);
  return root;
}

// "/" and "\" alike on Windows, empty and "." segments dropped, each ".." removing the segment
// before it (never above the root).
fs::path lexicallyNormal(const fs::path& path) {
  std::vector<fs::path> segments;
  fs::path result = splitAbsolute(path, segments);
  std::vector<const fs::path*> kept;
  kept.reserve(segments.size());
  for (const auto& segment : segments) {
    if (isDotDot(segment)) {
      if (!kept.empty()) {
        kept.pop_back();
      }
    } else {
      kept.push_back(&segment);
    }
  }
  for (const auto* segment : kept) {
    result /= *segment;
  }
  return result;
}

namespace {

bool isNormalAbsolute(const fs::path& path) {
  if (!path.is_absolute()) {
    return false;
  }
  std::vector<fs::path> segments;
  splitAbsolute(path, segments);
  for (const auto& segment : segments) {
    if (isDotDot(segment)) {
      return false;
    }
  }
  return lexicallyNormal(path).native() == path.native();
}

}  // namespace

// True when `resolved` is `resolvedRoot` or lies below it.
bool isWithinResolvedRoot(const fs::path& resolvedRoot, const fs::path& resolved) {
  // Only a resolved path can be judged by its text: "root/../x" must not pass as inside.
  if (!isNormalAbsolute(resolved)) {
    return false;
  }
  const auto& root = resolvedRoot.native();
  const auto& path = resolved.native();
  if (root.empty() || !startsWithRoot(path, root)) {
    return false;
  }
  return path.size() == root.size() || isSeparator(root.back()) || isSeparator(path[root.size()]);
}

}  // namespace detail

using detail::isSeparator;
using detail::isWithinResolvedRoot;
using detail::isWithinRootWalkingOnce;
using detail::lexicallyNormal;
using detail::resolvePhysically;

std::string sanitizePath(std::string_view relative) {
  std::string sanitized(relative);
  for (char& c : sanitized) {
    if (c == '\\') {
      c = '/';
    }
  }
  sanitized.erase(0, sanitized.find_first_not_of('/'));
  return sanitized;
}

fs::path mappedPath(const std::string& sharedRoot, std::string_view relative) {
  std::string mapped = sharedRoot;
  // A root that already ends with a separator ("/", "D:\") gets no second one.
  if (mapped.empty() || !isSeparator(static_cast<fs::path::value_type>(mapped.back()))) {
    mapped += '/';
  }
  mapped += sanitizePath(relative);
  return fromUtf8(mapped);
}

fs::path resolve(const fs::path& path) {
  return resolvePhysically(lexicallyNormal(path));
}

bool isWithinSharedRoot(const std::string& sharedRoot, const fs::path& resolved) {
  return !sharedRoot.empty() && isWithinResolvedRoot(resolve(mappedPath(sharedRoot, "")), resolved);
}

namespace {

// True when no file below the root can be meant, before the disk is looked at. The system
// would cut a name at a NUL and act on another path than the one judged.
bool refusedUnseen(const std::string& sharedRoot, std::string_view relative) {
  if (sharedRoot.empty() || relative.find('\0') != std::string_view::npos ||
      sharedRoot.find('\0') != std::string::npos || isForbiddenName(relative)) {
    return true;
  }
  const std::string sanitized = sanitizePath(relative);
  for (std::size_t start = 0; start <= sanitized.size();) {
    std::size_t end = sanitized.find('/', start);
    if (end == std::string::npos) end = sanitized.size();
    if (changes::isUploadTemporaryName(std::string_view(sanitized).substr(start, end - start))) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<fs::path> confineToSharedRoot(const std::string& sharedRoot,
                                            std::string_view relative) {
  if (refusedUnseen(sharedRoot, relative)) return std::nullopt;
  // The normal form is what is judged and what is handed back: on POSIX "link/.." is the
  // parent of the link's target, so the raw text could lead elsewhere than the judged path.
  fs::path mapped = lexicallyNormal(mappedPath(sharedRoot, relative));
  if (const auto within = isWithinRootWalkingOnce(sharedRoot, mapped)) {
    return *within ? std::optional<fs::path>(std::move(mapped)) : std::nullopt;
  }
  if (!isWithinSharedRoot(sharedRoot, resolve(mapped))) {
    return std::nullopt;
  }
  return mapped;
}

}  // namespace pelmar::paths
