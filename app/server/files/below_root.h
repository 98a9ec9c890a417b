#pragma once

#ifdef __linux__

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Finds entries below the shared root through descriptors only: the root is opened once, each
// segment is opened below the folder found before it without following links, and a link is
// read and followed by the walk itself only while it stays inside. What is found is a folder
// descriptor and a name in it, on which the caller then acts (openat, mkdirat, renameat2,
// unlinkat), so a folder swapped for a link meanwhile cannot lead anywhere else.
namespace pelmar::paths {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : _fd(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      _fd = std::exchange(other._fd, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return _fd; }
  int release() { return std::exchange(_fd, -1); }
  explicit operator bool() const { return _fd >= 0; }
  void reset();

 private:
  int _fd = -1;
};

using SharedFd = std::shared_ptr<const Fd>;

// The names below the root that a client's path designates, ".." applied to the text as it
// stands. Nothing when the text alone is refused: it leaves the root, holds a NUL, or names
// an upload's temporary file. Empty for the root itself.
std::optional<std::vector<std::string>> segmentsBelowRoot(const std::string& sharedRoot,
                                                          std::string_view relative);

// The shared root held open for one operation.
class OpenRoot {
 public:
  // Nothing when the root is not a folder now.
  static std::optional<OpenRoot> open(const std::string& sharedRoot);

  const SharedFd& descriptor() const { return _fd; }
  // The segments below the root that an absolute link target designates, or nothing when it
  // does not begin with the root (as written, or its present canonical path).
  std::optional<std::vector<std::string>> belowRoot(std::string_view absoluteTarget) const;

 private:
  SharedFd _fd;
  std::vector<std::string> _written;  // the root's segments as the user gave them
  // Read at the first absolute link, nothing when it could not be.
  mutable bool _canonicalRead = false;
  mutable std::optional<std::vector<std::string>> _canonical;
};

struct WalkOptions {
  bool followLast = false;     // a link in the last place is followed (else it is the entry)
  bool createParents = false;  // missing folders before the last name are made
  bool createLast = false;     // the last name too is made as a folder
};

// What a walk found.
struct Found {
  enum class Kind { outside, missing, present } kind = Kind::outside;
  SharedFd folder;               // the folder that holds the entry (the root for the root itself)
  std::string name;              // the entry's name in `folder`; empty when it is `folder` itself
  bool ancestorMissing = false;  // missing: a folder before the last name is not there
  struct stat status {};         // present: the entry's own status (of a link, the link)
};

// Walks `segments` below `root`. Throws std::system_error on a file-system error (a file in
// the way of folders to create among them, too many links).
Found findBelow(const OpenRoot& root, const std::vector<std::string>& segments,
                WalkOptions options);

}  // namespace pelmar::paths

#endif
