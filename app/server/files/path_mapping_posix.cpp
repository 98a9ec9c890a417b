// The path mapping on POSIX systems: paths resolved one segment at a time, as the kernel
// does, and on Linux files opened below the held-open root.
#include "server/files/path_mapping.h"

#include "server/files/path_mapping_platform.h"

#include <algorithm>
#include <system_error>
#include <vector>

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

namespace detail {

namespace {

// More links than this while resolving one path is a loop, as the kernel judges it.
constexpr int kMaxLinks = 40;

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

}  // namespace

bool isSeparator(fs::path::value_type c) {
  // On POSIX a backslash is an ordinary character of a name: client paths have theirs turned
  // into "/" by sanitizePath, and the shared root keeps its own.
  return c == '/';
}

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

}  // namespace detail

using detail::lexicallyNormal;

fs::path fromUtf8(std::string_view text) {
  return fs::path(std::string(text));
}

std::string toUtf8(const fs::path& path) {
  return path.native();
}

bool isForbiddenName(std::string_view relative) {
  (void)relative;
  return false;
}

bool fitsPathLimits(const fs::path& mapped, std::size_t deeper) {
  constexpr std::size_t kWholePath = 4096;
  constexpr std::size_t kName = 255;
  if (mapped.native().size() + deeper + 1 > kWholePath) return false;
  for (const auto& name : mapped.relative_path()) {
    if (name.native().size() > kName) return false;
  }
  return true;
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
