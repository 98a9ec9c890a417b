#include "server/files/path_mapping.h"

#include "server/files/upload_names.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef __linux__
#include "server/files/below_root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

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

#ifndef _WIN32

// Follows a path one segment at a time, as the kernel does: a link is replaced by its target,
// and ".." goes to the parent of what has been resolved so far. Segments that do not exist are
// kept as they are, so the path a new file or folder will have is judged too. A walk can stop
// after some segments and go on with more: the result is the same as one walk of them all.
class PhysicalWalk {
 public:
  explicit PhysicalWalk(fs::path start) : _result(std::move(start)) {}

  // Walks `segments` from where the walk stands, the first segment first.
  void walk(const std::vector<fs::path>& segments, std::size_t from = 0) {
    std::vector<fs::path> pending(segments.rbegin(),
                                  segments.rend() - static_cast<std::ptrdiff_t>(from));
    while (!pending.empty()) {
      fs::path segment = std::move(pending.back());
      pending.pop_back();
      step(segment, pending);
    }
  }

  const fs::path& result() const { return _result; }

 private:
  void step(const fs::path& segment, std::vector<fs::path>& pending) {
    if (isDotDot(segment)) {
      if (_result != _result.root_path()) {
        _result = _result.parent_path();
      }
      return;
    }
    fs::path candidate = _result / segment;
    std::error_code ec;
    const auto status = fs::symlink_status(candidate, ec);
    if (status.type() == fs::file_type::not_found) {
      _result = std::move(candidate);
      return;
    }
    if (ec) {
      throw fs::filesystem_error("cannot resolve path", candidate, ec);
    }
    if (status.type() != fs::file_type::symlink) {
      _result = std::move(candidate);
      return;
    }
    if (++_links > kMaxLinks) {
      throw fs::filesystem_error("cannot resolve path", candidate,
                                 std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    const fs::path target = fs::read_symlink(candidate);
    std::vector<fs::path> targetSegments;
    if (target.is_absolute()) {
      _result = splitAbsolute(target, targetSegments);
    } else {
      appendSegments(std::basic_string_view<fs::path::value_type>(target.native()), targetSegments);
    }
    pending.insert(pending.end(), targetSegments.rbegin(), targetSegments.rend());
  }

  fs::path _result;
  int _links = 0;  // links followed so far, by the whole walk
};

fs::path resolvePhysically(const fs::path& normal) {
  std::vector<fs::path> segments;
  PhysicalWalk walk(splitAbsolute(normal, segments));
  walk.walk(segments);
  return walk.result();
}

// Byte for byte, as the file system compares names.
bool startsWithRoot(const fs::path::string_type& path, const fs::path::string_type& root) {
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0;
}

#else

std::wstring widened(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  return wide;
}

[[noreturn]] void throwResolveError(const fs::path& path, DWORD error) {
  throw fs::filesystem_error("cannot resolve path", path,
                             std::error_code(static_cast<int>(error), std::system_category()));
}

// The final path of an existing entry, links and junctions followed, without the "\\?\"
// prefix that the system puts before it: "C:\x\y", or "\\server\share\x".
std::wstring finalPathOf(HANDLE handle, const fs::path& path) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, text.data(), static_cast<DWORD>(text.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      throwResolveError(path, ::GetLastError());
    }
    if (length < text.size()) {
      text.resize(length);
      break;
    }
    text.resize(length + 1);
  }
  if (text.rfind(LR"(\\?\UNC\)", 0) == 0) {
    text.erase(0, 8);
    text.insert(0, LR"(\\)");
  } else if (text.rfind(LR"(\\?\)", 0) == 0) {
    text.erase(0, 4);
  }
  return text;
}

// The resolved form of a normal absolute path: the final path of its nearest existing ancestor
// (itself when it exists), then the segments that do not exist yet. A link or junction that
// leads nowhere cannot be judged: the result is then empty, which no root contains.
fs::path resolvePhysically(const fs::path& normal) {
  std::vector<fs::path> missing;  // last one first
  fs::path existing = normal;
  for (;;) {
    const HANDLE handle =
        ::CreateFileW(existing.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      fs::path result;
      try {
        result = finalPathOf(handle, existing);
      } catch (...) {
        ::CloseHandle(handle);
        throw;
      }
      ::CloseHandle(handle);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        result /= *it;
      }
      return result;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      throwResolveError(existing, error);
    }
    // Missing, or a link whose target is missing: only the first may be created through.
    if (::GetFileAttributesW(existing.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return {};
    }
    if (existing == existing.root_path() || !existing.has_relative_path()) {
      throwResolveError(existing, error);
    }
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
}

// The file system of Windows ignores letter case as the system's own upper-case table tells.
bool startsWithRoot(const fs::path::string_type& path, const fs::path::string_type& root) {
  return path.size() >= root.size() &&
         ::CompareStringOrdinal(path.data(), static_cast<int>(root.size()), root.data(),
                                static_cast<int>(root.size()), TRUE) == CSTR_EQUAL;
}

bool isReservedDevice(std::string_view segment) {
  // The base name (before the first dot, blanks at its end ignored) decides, in any case.
  std::string base(segment.substr(0, segment.find('.')));
  while (!base.empty() && base.back() == ' ') {
    base.pop_back();
  }
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kNames.begin(), kNames.end(), base) != kNames.end()) {
    return true;
  }
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) {
    return false;
  }
  const std::string_view number = std::string_view(base).substr(3);
  // COM1 to COM9, and the superscript digits ¹ ² ³ that the system takes as digits too.
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool isForbiddenSegment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") {
    return false;
  }
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view(R"(<>:"|?*)").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return segment.back() == '.' || segment.back() == ' ' || isReservedDevice(segment);
}

#endif

}  // namespace

fs::path fromUtf8(std::string_view text) {
#ifdef _WIN32
  // The narrow constructor would read the ANSI code page.
  return fs::path(widened(text));
#else
  return fs::path(std::string(text));
#endif
}

std::string toUtf8(const fs::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.native();
#endif
}

bool isForbiddenName(std::string_view relative) {
#ifdef _WIN32
  // A "\\server\share" or "\\?\C:" prefix loses its leading separators to sanitizePath like
  // any other; what remains is judged segment by segment ("?" and "C:" are refused there).
  const std::string sanitized = sanitizePath(relative);
  std::size_t start = 0;
  while (start <= sanitized.size()) {
    std::size_t end = sanitized.find('/', start);
    if (end == std::string::npos) {
      end = sanitized.size();
    }
    if (isForbiddenSegment(std::string_view(sanitized).substr(start, end - start))) {
      return true;
    }
    start = end + 1;
  }
  return false;
#else
  (void)relative;
  return false;
#endif
}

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

bool fitsPathLimits(const fs::path& mapped, std::size_t deeper) {
#ifdef _WIN32
  // The most that a wide path may hold; what a program without long-path support meets
  // earlier comes back from the system as its own error.
  constexpr std::size_t kWholePath = 32767;
#else
  constexpr std::size_t kWholePath = 4096;
#endif
  constexpr std::size_t kName = 255;
  if (mapped.native().size() + deeper + 1 > kWholePath) return false;
  for (const auto& name : mapped.relative_path()) {
    if (name.native().size() > kName) return false;
  }
  return true;
}

fs::path resolve(const fs::path& path) {
  return resolvePhysically(lexicallyNormal(path));
}

namespace {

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

#ifndef _WIN32
// For a mapped path whose text lies below the root's, the root is resolved once and the walk
// goes on from there with the segments below it: the same walk as resolving the path alone,
// without walking the root's segments a second time for the comparison. Nothing when the
// text leaves the root ("root/../x"): such a path is judged the long way.
std::optional<bool> isWithinRootWalkingOnce(const std::string& sharedRoot, const fs::path& mapped) {
  std::vector<fs::path> rootSegments;
  const fs::path start = splitAbsolute(lexicallyNormal(mappedPath(sharedRoot, "")), rootSegments);
  std::vector<fs::path> segments;
  if (splitAbsolute(mapped, segments) != start || segments.size() < rootSegments.size() ||
      !std::equal(rootSegments.begin(), rootSegments.end(), segments.begin(),
                  [](const fs::path& a, const fs::path& b) { return a.native() == b.native(); })) {
    return std::nullopt;
  }
  PhysicalWalk walk(start);
  walk.walk(rootSegments);
  const fs::path resolvedRoot = walk.result();
  walk.walk(segments, rootSegments.size());
  return isWithinResolvedRoot(resolvedRoot, walk.result());
}
#endif

}  // namespace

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
#ifndef _WIN32
  if (const auto within = isWithinRootWalkingOnce(sharedRoot, mapped)) {
    return *within ? std::optional<fs::path>(std::move(mapped)) : std::nullopt;
  }
#endif
  if (!isWithinSharedRoot(sharedRoot, resolve(mapped))) {
    return std::nullopt;
  }
  return mapped;
}

#ifdef __linux__
namespace {

// The shared root held open by one server thread. The root's path is looked up at every call,
// so a root that was replaced or moved is judged as it is now: a different folder there opens
// it anew.
class RootHandle {
 public:
  RootHandle() = default;
  RootHandle(const RootHandle&) = delete;
  RootHandle& operator=(const RootHandle&) = delete;
  ~RootHandle() { reset(); }

  void reset() {
    if (_descriptor >= 0) ::close(_descriptor);
    _descriptor = -1;
    _path.clear();
  }

  // The descriptor of the folder that `root` names now, or -1.
  int descriptorFor(const std::string& root) {
    struct stat now {};
    if (::stat(root.c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) return -1;
    if (_descriptor >= 0 && _path == root && _device == now.st_dev && _inode == now.st_ino) {
      return _descriptor;
    }
    reset();
    const int opened = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return -1;
    struct stat held {};
    // Replaced between the two calls: the next request tries again.
    if (::fstat(opened, &held) != 0 || held.st_dev != now.st_dev || held.st_ino != now.st_ino) {
      ::close(opened);
      return -1;
    }
    _descriptor = opened;
    _path = root;
    _device = held.st_dev;
    _inode = held.st_ino;
    return _descriptor;
  }

 private:
  int _descriptor = -1;
  std::string _path;
  dev_t _device = 0;
  ino_t _inode = 0;
};

thread_local RootHandle held;

}  // namespace

namespace {

// Opens the regular file that `status` describes, `name` in `folder`, without waiting.
int openRegular(int folder, const std::string& name, const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return -1;
  const int fd =
      ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat now {};
  // Replaced meanwhile: what is open is not what was judged.
  if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != status.st_dev ||
      now.st_ino != status.st_ino) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The walk of below_root.h, for what the kernel's own confinement refuses though it stays
// inside (an absolute link into the share, ".." in a link that comes back).
int openByWalk(const std::string& sharedRoot, const std::vector<std::string>& segments) {
  try {
    const auto root = OpenRoot::open(sharedRoot);
    if (!root) return -1;
    const Found found = findBelow(*root, segments, {true, false, false});
    if (found.kind != Found::Kind::present || found.name.empty()) return -1;
    return openRegular(found.folder->get(), found.name, found.status);
  } catch (const std::system_error&) {
    return -1;  // a loop of links, a name the system cannot take: no file of the share
  }
}

}  // namespace

std::optional<OpenedBelowRoot> openBelowSharedRoot(const std::string& sharedRoot,
                                                   std::string_view relative) {
  const auto segments = segmentsBelowRoot(sharedRoot, relative);
  if (!segments || segments->empty()) return std::nullopt;
  std::string below;
  for (const auto& segment : *segments) {
    if (!below.empty()) below += '/';
    below += segment;
  }
  fs::path mapped = lexicallyNormal(mappedPath(sharedRoot, below));
  int fd = -1;
  const int rootDescriptor = held.descriptorFor(sharedRoot);
  if (rootDescriptor < 0) return std::nullopt;
  // The usual case in one call, the kernel keeping every step inside the root. O_NONBLOCK: a
  // named pipe or a device swapped in does not hold the thread.
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long opened = -1;
  do {
    opened = ::syscall(SYS_openat2, rootDescriptor, below.c_str(), &how, sizeof how);
  } while (opened < 0 && errno == EINTR);
  if (opened >= 0) {
    fd = static_cast<int>(opened);
  } else if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) {
    return std::nullopt;
  } else {
    fd = openByWalk(sharedRoot, *segments);
    if (fd < 0) return std::nullopt;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // The sender waits on the socket, never on the file.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return OpenedBelowRoot{fd, std::move(mapped), status};
}

void releaseHeldRoot() {
  held.reset();
}
#endif

}  // namespace pelmar::paths
