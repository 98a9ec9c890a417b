#include "server/path_mapping.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace pelmar::paths {
namespace fs = std::filesystem;

namespace {

// More links than this while resolving one path is a loop, as the kernel judges it.
constexpr int kMaxLinks = 40;

bool isSeparator(fs::path::value_type c) {
#ifdef _WIN32
  return c == L'/' || c == L'\\';
#else
  // On POSIX a backslash is an ordinary character of a name: client paths have theirs turned
  // into "/" by sanitizePath, and the shared root keeps its own.
  return c == '/';
#endif
}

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

// Follows the path one segment at a time, as the kernel does: a link is replaced by its
// target, and ".." goes to the parent of what has been resolved so far. Segments that do not
// exist are kept as they are, so the path a new file or folder will have is judged too.
fs::path resolvePhysically(const fs::path& normal) {
  std::vector<fs::path> pending;  // the segments still to walk, last one first
  fs::path result = splitAbsolute(normal, pending);
  std::reverse(pending.begin(), pending.end());
  int links = 0;
  while (!pending.empty()) {
    fs::path segment = std::move(pending.back());
    pending.pop_back();
    if (isDotDot(segment)) {
      if (result != result.root_path()) {
        result = result.parent_path();
      }
      continue;
    }
    fs::path candidate = result / segment;
    std::error_code ec;
    const auto status = fs::symlink_status(candidate, ec);
    if (status.type() == fs::file_type::not_found) {
      result = std::move(candidate);
      continue;
    }
    if (ec) {
      throw fs::filesystem_error("cannot resolve path", candidate, ec);
    }
    if (status.type() != fs::file_type::symlink) {
      result = std::move(candidate);
      continue;
    }
    if (++links > kMaxLinks) {
      throw fs::filesystem_error("cannot resolve path", candidate,
                                 std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    const fs::path target = fs::read_symlink(candidate);
    std::vector<fs::path> targetSegments;
    if (target.is_absolute()) {
      result = splitAbsolute(target, targetSegments);
    } else {
      appendSegments(std::basic_string_view<fs::path::value_type>(target.native()), targetSegments);
    }
    pending.insert(pending.end(), targetSegments.rbegin(), targetSegments.rend());
  }
  return result;
}

}  // namespace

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
#ifdef _WIN32
  // Client paths and the root are UTF-8; the narrow constructor would read the ANSI code page.
  return fs::path(std::u8string(mapped.begin(), mapped.end()));
#else
  return fs::path(std::move(mapped));
#endif
}

fs::path resolve(const fs::path& path) {
  return resolvePhysically(lexicallyNormal(path));
}

bool isWithinSharedRoot(const std::string& sharedRoot, const fs::path& resolved) {
  // Only a resolved path can be judged by its text: "root/../x" must not pass as inside.
  if (sharedRoot.empty() || !isNormalAbsolute(resolved)) {
    return false;
  }
  const auto root = resolve(mappedPath(sharedRoot, "")).native();
  const auto& path = resolved.native();
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) {
    return false;
  }
  return path.size() == root.size() || isSeparator(root.back()) || isSeparator(path[root.size()]);
}

std::optional<fs::path> confineToSharedRoot(const std::string& sharedRoot,
                                            std::string_view relative) {
  // The system would cut the name at a NUL and act on another path than the one judged.
  if (sharedRoot.empty() || relative.find('\0') != std::string_view::npos ||
      sharedRoot.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // The normal form is what is judged and what is handed back: on POSIX "link/.." is the
  // parent of the link's target, so the raw text could lead elsewhere than the judged path.
  fs::path mapped = lexicallyNormal(mappedPath(sharedRoot, relative));
  if (!isWithinSharedRoot(sharedRoot, resolve(mapped))) {
    return std::nullopt;
  }
  return mapped;
}

}  // namespace pelmar::paths
