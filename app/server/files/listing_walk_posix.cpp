// The listing's walk on POSIX systems: each folder opened below the one before it, several
// threads sharing the folders and the attributes of large ones.
#include "server/files/listing_walk.h"
#include "server/files/upload_names.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace pelmar::listing {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  throw fs::filesystem_error(what, fs::path(path), std::error_code(error, std::generic_category()));
}

// Entries are read a folder at a time; their attributes, one lstat-like call each relative to
// the open folder, are taken in parts of at most this many, which any thread of the walk may
// take.
constexpr std::size_t kPartSize = 256;

struct FolderToRead {
  std::string relative;  // below the root: the bytes on the disk, which are the listing's
  bool isRoot = false;
  std::size_t node = 0;
};

// A folder whose names have been read, open while parts of it wait.
struct OpenFolder {
  DIR* dir = nullptr;
  std::string relative;
  std::size_t node = 0;
  std::string names;  // each one a d_type byte, the name, then '\0'
  OpenFolder() = default;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() {
    if (dir != nullptr) ::closedir(dir);
  }
};

struct Part {
  std::shared_ptr<OpenFolder> folder;
  std::size_t begin;  // in `names`
  std::size_t end;
};

// The walk shared by the calling thread and its helpers. Parts of folders already open go
// before new folders, so that only about as many folders are open as there are threads, and
// no descriptor is kept for an ancestor: a deep tree cannot run out of descriptors.
class SharedWalk {
 public:
  SharedWalk(const std::string& root, LeftOut& leftOut) : _root(root), _leftOut(leftOut) {
    _folders.push_back({std::string(), true, 0});
  }
  SharedWalk(const SharedWalk&) = delete;
  SharedWalk& operator=(const SharedWalk&) = delete;
  ~SharedWalk() {
    if (_rootFd >= 0) ::close(_rootFd);
  }

  // Takes work until none is left; returns at once when the walk is over.
  void work() {
    EntryWriter writer;
    std::vector<FolderToRead> found;
    std::unique_lock lock(_mutex);
    for (;;) {
      _changed.wait(
          lock, [this] { return _error || !_parts.empty() || !_folders.empty() || _busy == 0; });
      if (_error || (_parts.empty() && _folders.empty())) {
        return;
      }
      ++_busy;
      std::optional<Part> part;
      std::optional<FolderToRead> folder;
      if (!_parts.empty()) {
        part = std::move(_parts.back());
        _parts.pop_back();
      } else {
        folder = std::move(_folders.back());
        _folders.pop_back();
      }
      lock.unlock();
      std::unique_ptr<Batch> batch;
      std::exception_ptr error;
      try {
        batch = std::make_unique<Batch>();
        if (folder) {
          part = open(*folder);
        }
        if (part) {
          readPart(*part, writer, *batch, found);
        }
      } catch (...) {
        error = std::current_exception();
      }
      part.reset();  // closes a folder whose last part this was
      lock.lock();
      --_busy;
      if (!error) {
        try {
          batch->firstNode = _nodes;
          _folders.reserve(_folders.size() + found.size());
          _batches.reserve(_batches.size() + 1);
        } catch (...) {
          error = std::current_exception();
        }
      }
      if (error) {
        // Whatever failed, even memory, ends the walk: no thread is left waiting.
        if (!_error) _error = error;
        _parts.clear();
        _folders.clear();
      } else {
        for (auto& f : found) {
          f.node = _nodes++;
          _folders.push_back(std::move(f));
        }
        if (!batch->items.empty()) _batches.push_back(std::move(batch));
      }
      found.clear();
      _changed.notify_all();
    }
  }

  // Once every thread that took work has finished it: what the walk found.
  Batches finish() {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return _busy == 0; });
    if (_error) std::rethrow_exception(_error);
    return std::move(_batches);
  }

 private:
  // Reads a folder's names; hands out all its parts but the first, which it returns.
  std::optional<Part> open(FolderToRead& folder) {
    int fd = -1;
    if (folder.isRoot) {
      // The root may be a link to a folder; below it, links are never entered.
      fd = ::open(_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) fail("cannot read folder", _root, errno);
      _rootFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (_rootFd < 0) {
        const int error = errno;
        ::close(fd);
        fail("cannot read folder", _root, error);
      }
    } else {
      fd = openBelowRoot(folder.relative);
      if (fd < 0) {
        const int error = errno;
        // Gone, or no longer a folder (a link now), since it was seen: the listing shows the
        // tree as met. Anything else: listed, not entered.
        if (error != ENOENT && error != ENOTDIR && error != ELOOP && error != EXDEV) {
          _leftOut.folder(folder.relative, std::error_code(error, std::generic_category()));
        }
        return std::nullopt;
      }
    }
    auto open = std::make_shared<OpenFolder>();
    open->dir = ::fdopendir(fd);
    if (open->dir == nullptr) {
      const int error = errno;
      ::close(fd);
      if (folder.isRoot) fail("cannot read folder", _root, error);
      _leftOut.folder(folder.relative, std::error_code(error, std::generic_category()));
      return std::nullopt;
    }
    open->relative = std::move(folder.relative);
    open->node = folder.node;
    std::vector<std::size_t> starts;
    for (;;) {
      errno = 0;
      const dirent* item = ::readdir(open->dir);
      if (item == nullptr) {
        if (errno != 0) {
          // What was read stays listed.
          _leftOut.folder(open->relative, std::error_code(errno, std::generic_category()));
        }
        break;
      }
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      const unsigned char type = item->d_type;
      if (type != DT_UNKNOWN && type != DT_DIR && type != DT_REG) {
        continue;  // links, devices, sockets, pipes
      }
      if (changes::isUploadTemporaryName(name)) {
        continue;
      }
      // Written as anything else, it would name another entry, or none that a route finds.
      if (!utf8::isValid(name)) {
        _leftOut.name(open->relative, name);
        continue;
      }
      if (starts.size() % kPartSize == 0) {
        starts.push_back(open->names.size());
      }
      open->names += static_cast<char>(type);
      open->names += name;
      open->names += '\0';
    }
    if (starts.empty()) {
      return std::nullopt;
    }
    starts.push_back(open->names.size());
    if (starts.size() > 2) {
      const std::lock_guard lock(_mutex);
      for (std::size_t i = 1; i + 1 < starts.size(); ++i) {
        _parts.push_back({open, starts[i], starts[i + 1]});
      }
      _changed.notify_all();
    }
    return Part{std::move(open), starts[0], starts[1]};
  }

  // A folder below the root, without a path the system could find too long and without
  // following any link on the way: the kernel keeps the whole resolution beneath the root.
  int openBelowRoot(const std::string& relative) const {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    if (relative.size() < PATH_MAX) {
      open_how how{};
      how.flags = kFlags;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      const long fd = ::syscall(SYS_openat2, _rootFd, relative.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno != ENOSYS && errno != EAGAIN && errno != EPERM && errno != E2BIG) return -1;
    }
    // Older kernels, and paths too long for one call: one segment at a time.
    int at = _rootFd;
    std::size_t from = 0;
    for (;;) {
      const std::size_t slash = relative.find('/', from);
      const std::string segment = relative.substr(from, slash - from);
      const int fd = ::openat(at, segment.c_str(), kFlags);
      const int error = errno;
      if (at != _rootFd) ::close(at);
      if (fd < 0 || slash == std::string::npos) {
        errno = error;
        return fd;
      }
      at = fd;
      from = slash + 1;
    }
  }

  void readPart(const Part& part, EntryWriter& writer, Batch& batch,
                std::vector<FolderToRead>& found) {
    const OpenFolder& folder = *part.folder;
    const int fd = ::dirfd(folder.dir);
    batch.node = folder.node;
    // Each entry: its path, then an object that holds it twice (its name being the end of it)
    // beside about 120 bytes of keys, type, size and time.
    const auto names = static_cast<std::size_t>(
        std::count(folder.names.begin() + static_cast<std::ptrdiff_t>(part.begin),
                   folder.names.begin() + static_cast<std::ptrdiff_t>(part.end), '\0'));
    batch.text.reserve(names * (3 * (folder.relative.size() + 1) + 128) +
                       3 * (part.end - part.begin));
    std::string entryPath;
    std::size_t at = part.begin;
    while (at < part.end) {
      const char* name = folder.names.data() + at + 1;
      const std::size_t length = std::char_traits<char>::length(name);
      at += length + 2;
      struct stat st {};
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (error != ENOENT) {  // else removed since the folder was read
          entryPath = folder.relative;
          if (!entryPath.empty()) entryPath += '/';
          entryPath += name;
          _leftOut.entry(entryPath, std::error_code(error, std::generic_category()));
        }
        continue;
      }
      const bool isFolder = S_ISDIR(st.st_mode);
      if (!isFolder && !S_ISREG(st.st_mode)) {
        continue;  // links, devices, sockets, pipes
      }
      const std::string_view path =
          writer.add(batch, folder.relative, std::string_view(name, length), isFolder,
                     isFolder ? 0 : static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec,
                     static_cast<std::int32_t>(st.st_mtim.tv_nsec / 1000));
      if (isFolder) {
        found.push_back({std::string(path), false, 0});
      }
    }
  }

  const std::string _root;
  LeftOut& _leftOut;
  int _rootFd = -1;  // set by the thread that opens the root, before any other folder is met
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<Part> _parts;
  std::vector<FolderToRead> _folders;
  unsigned _busy = 0;      // threads holding a part or a folder
  std::size_t _nodes = 1;  // folders numbered, the root first
  std::exception_ptr _error;
  Batches _batches;
};

}  // namespace

Batches walk(const std::string& root, const WalkHelpers& helpers, LeftOut& leftOut) {
  auto shared = std::make_shared<SharedWalk>(root, leftOut);
  if (helpers.post) {
    for (unsigned i = 0; i < helpers.count; ++i) {
      helpers.post([shared] { shared->work(); });
    }
  }
  shared->work();
  return shared->finish();
}

bool isExistingFolder(const std::string& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode);
  }
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG) {
    return false;
  }
  fail("cannot read shared folder", root, error);
}

}  // namespace pelmar::listing
