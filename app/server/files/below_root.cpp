/*
 * Turns a client's path into segments below the shared root and walks them using descriptors only,
 * on Linux. `segmentsBelowRoot` judges the text alone, and `OpenRoot::open` holds the root as an
 * `O_PATH` descriptor. `findBelow` runs a `Walker`, which keeps a stack of folder descriptors
 * starting at the root and opens each segment below the top one without following links. A link's
 * target is spliced into the segments still to walk. An absolute target is first matched against
 * the root as written, then against its canonical path read from `/proc/self/fd`.
 */
#include "server/files/below_root.h"

#ifdef __linux__

#include "server/files/path_mapping.h"
#include "server/files/upload_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace pelmar::paths {

namespace {

// More links than this in one walk is a loop, as the kernel judges it.
constexpr int kMaxLinks = 40;
// A folder made and then gone again before it could be opened, this many times over: another
// process is racing, and the walk gives up rather than loop.
constexpr int kMaxCreateAttempts = 8;

[[noreturn]] void throwErrno(int error) {
  throw std::system_error(error, std::generic_category());
}

// Non-empty segments other than ".", in order.
std::vector<std::string> splitSegments(std::string_view text) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  // Using `<=` lets a final segment with no slash after it be taken; then `start` passes the size.
  // Example: "a//b/" gives ["a","b"], because empty and "." segments are dropped.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view segment = text.substr(start, end - start);
    if (!segment.empty() && segment != ".") segments.emplace_back(segment);
    start = end + 1;
  }
  return segments;
}

// ".." removes the segment before it; nothing when it would climb above the first.
std::optional<std::vector<std::string>> lexicallyBelow(std::vector<std::string> segments) {
  // Example: ["a","b",".."] gives ["a"], while ["a","..",".."] gives nothing because the second
  // ".." has nothing left to remove.
  std::vector<std::string> kept;
  for (auto& segment : segments) {
    if (segment != "..") {
      kept.push_back(std::move(segment));
    } else if (kept.empty()) {
      return std::nullopt;
    } else {
      kept.pop_back();
    }
  }
  return kept;
}

std::optional<std::vector<std::string>> after(const std::vector<std::string>& prefix,
                                              std::vector<std::string> segments) {
  // Example: prefix ["srv","share"] with ["srv","share","x"] gives ["x"], and an equal list gives
  // an empty one.
  if (segments.size() < prefix.size() ||
      !std::equal(prefix.begin(), prefix.end(), segments.begin())) {
    return std::nullopt;
  }
  segments.erase(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
  return segments;
}

std::string readLink(int linkFd) {
  std::string target(PATH_MAX, '\0');
  // An empty name on an `O_PATH` descriptor makes `readlinkat` read the link that descriptor is.
  // No NUL is written, so the returned length sizes the string.
  const ssize_t length = ::readlinkat(linkFd, "", target.data(), target.size());
  if (length < 0) throwErrno(errno);
  target.resize(static_cast<std::size_t>(length));
  return target;
}

class Walker {
 public:
  Walker(const OpenRoot& root, WalkOptions options) : _root(root), _options(options) {
    // The root sits at the bottom of the stack, and ".." in `run` never pops it.
    _folders.push_back(root.descriptor());
  }

  Found walk(const std::vector<std::string>& segments) {
    // The order is reversed so the next segment is at the back. `pushTarget` can then put a link's
    // segments before everything still left.
    std::vector<std::string> pending(segments.rbegin(), segments.rend());
    return run(pending);
  }

 private:
  // `pending` holds what is left to walk, the next segment last.
  Found run(std::vector<std::string>& pending) {
    int attempts = 0;
    while (!pending.empty()) {
      std::string segment = std::move(pending.back());
      pending.pop_back();
      if (segment == "..") {
        // A ".." at the root gives a default `Found`, whose kind is `outside`.
        if (_folders.size() == 1) return {};
        _folders.pop_back();
        continue;
      }
      const bool last = pending.empty();
      const int folder = _folders.back()->get();
      // `O_NOFOLLOW` with `O_PATH` opens a link itself, so the `fstat` below reports `S_ISLNK`
      // instead of the target's type.
      Fd entry(::openat(folder, segment.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!entry) {
        const int error = errno;
        const bool create = last ? _options.createLast : _options.createParents;
        // `EEXIST` is accepted because another process may have just made the folder. The segment
        // goes back on `pending` so it is opened again. `attempts` counts only consecutive
        // creations, since it is reset once an open succeeds.
        if (error == ENOENT && create && ++attempts <= kMaxCreateAttempts) {
          if (::mkdirat(folder, segment.c_str(), 0777) != 0 && errno != EEXIST) throwErrno(errno);
          pending.push_back(std::move(segment));
          continue;
        }
        // Without creation, `ENOTDIR` means a file stands where a folder was needed, and the walk
        // reports it as missing.
        if (error == ENOENT || (error == ENOTDIR && !create)) {
          return missing(std::move(segment), !last);
        }
        throwErrno(error);
      }
      attempts = 0;
      struct stat status {};
      if (::fstat(entry.get(), &status) != 0) throwErrno(errno);
      if (S_ISLNK(status.st_mode)) {
        if (last && !_options.followLast) {
          // The link itself is the entry, provided that it leads nowhere outside.
          Walker judge = *this;
          judge._options = WalkOptions{true, false, false};
          std::vector<std::string> target;
          if (!judge.pushTarget(entry, target)) return {};
          if (judge.run(target).kind == Found::Kind::outside) return {};
          return present(std::move(segment), status);
        }
        // The link's parent stays on top of the stack, so a relative target is walked from the
        // folder that holds the link.
        if (!pushTarget(entry, pending)) return {};
        continue;
      }
      if (last) return present(std::move(segment), status);
      if (!S_ISDIR(status.st_mode)) {
        if (_options.createParents) throwErrno(ENOTDIR);
        return missing(std::move(segment), true);
      }
      _folders.push_back(std::make_shared<const Fd>(std::move(entry)));
    }
    // Ended on a folder of the walk itself: the root, or where a link led.
    Found found;
    found.kind = Found::Kind::present;
    found.folder = _folders.back();
    if (::fstat(found.folder->get(), &found.status) != 0) throwErrno(errno);
    return found;
  }

  // Puts the segments of the link's target before what is left; false when an absolute
  // target leaves the root.
  bool pushTarget(const Fd& link, std::vector<std::string>& pending) {
    // The count covers the whole walk, including targets spliced in, so the forty-first link
    // throws `ELOOP`.
    if (++_links > kMaxLinks) throwErrno(ELOOP);
    const std::string target = readLink(link.get());
    std::vector<std::string> segments;
    if (!target.empty() && target.front() == '/') {
      auto below = _root.belowRoot(target);
      if (!below) return false;
      segments = std::move(*below);
      // An absolute target restarts from the root, so the stack is cut back to the root
      // descriptor.
      _folders.resize(1);
    } else {
      segments = splitSegments(target);
    }
    pending.insert(pending.end(), segments.rbegin(), segments.rend());
    return true;
  }

  Found missing(std::string name, bool ancestorMissing) const {
    Found found;
    found.kind = Found::Kind::missing;
    found.folder = _folders.back();
    found.name = std::move(name);
    found.ancestorMissing = ancestorMissing;
    return found;
  }

  Found present(std::string name, const struct stat& status) const {
    Found found;
    found.kind = Found::Kind::present;
    found.folder = _folders.back();
    found.name = std::move(name);
    found.status = status;
    return found;
  }

  const OpenRoot& _root;
  WalkOptions _options;
  std::vector<SharedFd> _folders;  // from the root down to where the walk stands
  int _links = 0;
};

}  // namespace

void Fd::reset() {
  // Setting -1 makes a later `reset` or the destructor close nothing twice.
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
}

std::optional<std::vector<std::string>> segmentsBelowRoot(const std::string& sharedRoot,
                                                          std::string_view relative) {
  // NUL is refused because the C calls that get these strings would stop at the first NUL.
  if (sharedRoot.empty() || sharedRoot.find('\0') != std::string::npos ||
      relative.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string sanitized = sanitizePath(relative);
  for (const auto& segment : splitSegments(sanitized)) {
    if (changes::isUploadTemporaryName(segment)) return std::nullopt;
  }
  if (auto below = lexicallyBelow(splitSegments(sanitized))) return below;
  // A text that climbs above the root may come back into it ("../share/x").
  auto root = lexicallyBelow(splitSegments(sharedRoot));
  // Example: root "/srv/share" and sanitized segments "../share/x" give whole ["srv","share","x"],
  // which after the root's segments is ["x"].
  auto whole = lexicallyBelow(splitSegments(sharedRoot + "/" + sanitized));
  if (!root || !whole) return std::nullopt;
  return after(*root, std::move(*whole));
}

std::optional<OpenRoot> OpenRoot::open(const std::string& sharedRoot) {
  Fd fd(::open(sharedRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  OpenRoot root;
  root._fd = std::make_shared<const Fd>(std::move(fd));
  root._written = lexicallyBelow(splitSegments(sharedRoot)).value_or(std::vector<std::string>{});
  return root;
}

std::optional<std::vector<std::string>> OpenRoot::belowRoot(std::string_view absoluteTarget) const {
  const std::vector<std::string> target = splitSegments(absoluteTarget);
  if (auto below = after(_written, target)) return below;
  // The canonical path is read at most once per `OpenRoot`, even when that read fails. The members
  // are mutable so that `belowRoot` can stay const.
  if (!_canonicalRead) {
    _canonicalRead = true;
    // Where the held folder is now.
    const std::string self = "/proc/self/fd/" + std::to_string(_fd->get());
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink(self.c_str(), path.data(), path.size());
    // If the read fails or gives a path that is not absolute, `_canonical` stays empty, and only
    // the root as written can match.
    if (length > 0 && path.front() == '/') {
      path.resize(static_cast<std::size_t>(length));
      _canonical = splitSegments(path);
    }
  }
  if (!_canonical) return std::nullopt;
  return after(*_canonical, target);
}

Found findBelow(const OpenRoot& root, const std::vector<std::string>& segments,
                WalkOptions options) {
  return Walker(root, options).walk(segments);
}

}  // namespace pelmar::paths

#endif
