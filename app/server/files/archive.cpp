#include "server/files/archive.h"

#include "server/files/path_mapping.h"
#include "server/files/upload_names.h"
#include "server/files/zip_writer.h"
#include "server/http/content_disposition.h"
#include "server/routes/download_headers.h"

#include <boost/system/system_error.hpp>
#include <boost/url/params_view.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#ifdef __linux__
#include "server/files/below_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#else
#include <boost/beast/core/file.hpp>

#include <chrono>
#endif

namespace pelmar::web {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

void logLeftOut(const std::string& path, std::string_view why) {
  std::fprintf(stderr, "Archive: left out %s (%.*s)\n", path.c_str(), static_cast<int>(why.size()),
               why.data());
}

#ifdef __linux__
using paths::Fd;

int retryOpenAt(int folder, const char* name, int flags) {
  int fd = -1;
  do {
    fd = ::openat(folder, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The names in a folder, in byte order, so that an archive of an unchanged folder is the same
// archive every time. Nothing when the folder cannot be read.
std::optional<std::vector<std::string>> namesIn(int folder) {
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const bool failed = errno != 0;
  ::closedir(dir);
  if (failed) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

// The folder that a client's path names below the shared root, links inside followed, opened
// by descriptors only.
std::optional<Fd> openFolder(const std::string& sharedRoot, std::string_view relative) {
  const auto segments = paths::segmentsBelowRoot(sharedRoot, relative);
  if (!segments) return std::nullopt;
  const auto root = paths::OpenRoot::open(sharedRoot);
  if (!root) return std::nullopt;
  if (segments->empty()) {
    // The held root may be a path-only descriptor, which cannot be read as a folder.
    Fd folder(retryOpenAt(root->descriptor()->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::nullopt;
    return folder;
  }
  const paths::Found found = paths::findBelow(*root, *segments, {true, false, false});
  if (found.kind != paths::Found::Kind::present || found.name.empty() ||
      !S_ISDIR(found.status.st_mode)) {
    return std::nullopt;
  }
  Fd folder(retryOpenAt(found.folder->get(), found.name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return std::nullopt;
  return folder;
}

// Reads the tree depth first, each folder's entry before what it holds. Links are left out,
// and so is anything that is not a regular file or a folder: a pipe swapped in never blocks.
class TreeReader {
 public:
  struct Next {
    enum class Kind { folder, file } kind = Kind::folder;
    std::string path;  // in the archive
    std::int64_t modified = 0;
    std::uint32_t mode = 0;
    std::uint64_t size = 0;
  };

  TreeReader(Fd top, std::string topName) {
    struct stat status {};
    if (::fstat(top.get(), &status) != 0) throw std::system_error(errno, std::generic_category());
    auto names = namesIn(top.get());
    if (!names) throw std::system_error(errno, std::generic_category());
    _first = Next{Next::Kind::folder, topName + "/", status.st_mtim.tv_sec, status.st_mode, 0};
    _levels.push_back({std::move(top), std::move(topName) + "/", std::move(*names), 0});
  }

  // The next entry, or nothing at the end of the tree.
  std::optional<Next> next() {
    if (_first) return std::exchange(_first, std::nullopt);
    while (!_levels.empty()) {
      Level& level = _levels.back();
      if (level.next == level.names.size()) {
        _levels.pop_back();
        continue;
      }
      const std::string& name = level.names[level.next++];
      if (changes::isUploadTemporaryName(name)) continue;
      std::string path = level.prefix + name;
      struct stat status {};
      if (::fstatat(level.folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        logLeftOut(path, std::strerror(errno));
        continue;
      }
      if (S_ISLNK(status.st_mode)) {
        logLeftOut(path, "a link");
        continue;
      }
      if (S_ISDIR(status.st_mode)) {
        Fd folder(retryOpenAt(level.folder.get(), name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        auto names = folder ? namesIn(folder.get()) : std::nullopt;
        if (!names || ::fstat(folder.get(), &status) != 0) {
          logLeftOut(path, std::strerror(errno));
          continue;
        }
        Next found{Next::Kind::folder, path + "/", status.st_mtim.tv_sec, status.st_mode, 0};
        _levels.push_back({std::move(folder), std::move(path) + "/", std::move(*names), 0});
        return found;
      }
      if (!S_ISREG(status.st_mode)) {
        logLeftOut(path, "neither a file nor a folder");
        continue;
      }
      // O_NONBLOCK: a pipe swapped in for the file between the stat and the open does not hold
      // the thread; it is then seen for what it is and left out.
      Fd file(retryOpenAt(level.folder.get(), name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        logLeftOut(path, file ? "not a regular file" : std::strerror(errno));
        continue;
      }
      const int flags = ::fcntl(file.get(), F_GETFL);
      if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
      _file = std::move(file);
      return Next{Next::Kind::file, std::move(path), status.st_mtim.tv_sec, status.st_mode,
                  static_cast<std::uint64_t>(status.st_size)};
    }
    return std::nullopt;
  }

  // Reads from the file of the last entry; 0 at its end; throws when it cannot be read.
  std::size_t read(std::span<char> into) {
    for (;;) {
      const ssize_t got = ::read(_file.get(), into.data(), into.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) throw std::system_error(errno, std::generic_category());
    }
  }
  void closeFile() { _file.reset(); }

 private:
  struct Level {
    Fd folder;
    std::string prefix;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  std::optional<Next> _first;
  std::vector<Level> _levels;
  Fd _file;
};

#else

// Through the two clocks' present time: this library has no conversion between them, and a
// ZIP time is kept to two seconds anyway.
std::int64_t secondsOf(fs::file_time_type at) {
  const auto since = at - fs::file_time_type::clock::now();
  return std::chrono::duration_cast<std::chrono::seconds>(
             (std::chrono::system_clock::now() +
              std::chrono::duration_cast<std::chrono::system_clock::duration>(since))
                 .time_since_epoch())
      .count();
}

std::optional<fs::path> openFolder(const std::string& sharedRoot, std::string_view relative) {
  if (paths::isForbiddenName(relative)) return std::nullopt;
  std::optional<fs::path> folder;
  try {
    folder = paths::confineToSharedRoot(sharedRoot, relative);
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
  std::error_code ec;
  if (!folder || !fs::is_directory(*folder, ec)) return std::nullopt;
  return folder;
}

// The same walk through std::filesystem, links and junctions left out.
class TreeReader {
 public:
  struct Next {
    enum class Kind { folder, file } kind = Kind::folder;
    std::string path;
    std::int64_t modified = 0;
    std::uint32_t mode = 0;
    std::uint64_t size = 0;
  };

  TreeReader(fs::path top, std::string topName) {
    std::error_code ec;
    auto names = namesIn(top);
    if (!names) throw std::system_error(std::make_error_code(std::errc::io_error));
    _first =
        Next{Next::Kind::folder, topName + "/", secondsOf(fs::last_write_time(top, ec)), 0755, 0};
    _levels.push_back({std::move(top), std::move(topName) + "/", std::move(*names), 0});
  }

  std::optional<Next> next() {
    if (_first) return std::exchange(_first, std::nullopt);
    while (!_levels.empty()) {
      Level& level = _levels.back();
      if (level.next == level.names.size()) {
        _levels.pop_back();
        continue;
      }
      const fs::path name = level.names[level.next++];
      const std::string utf8Name = paths::toUtf8(name);
      if (changes::isUploadTemporaryName(utf8Name)) continue;
      std::string path = level.prefix + utf8Name;
      const fs::path full = level.folder / name;
      std::error_code ec;
      const fs::file_status status = fs::symlink_status(full, ec);
      if (ec || fs::is_symlink(status)) {
        logLeftOut(path, ec ? ec.message() : "a link");
        continue;
      }
      const std::int64_t modified = secondsOf(fs::last_write_time(full, ec));
      if (fs::is_directory(status)) {
        auto names = namesIn(full);
        if (!names) {
          logLeftOut(path, "cannot be read");
          continue;
        }
        Next found{Next::Kind::folder, path + "/", modified, 0755, 0};
        _levels.push_back({full, std::move(path) + "/", std::move(*names), 0});
        return found;
      }
      if (!fs::is_regular_file(status)) {
        logLeftOut(path, "neither a file nor a folder");
        continue;
      }
      boost::beast::error_code openError;
      _file = boost::beast::file();
      _file.open(paths::toUtf8(full).c_str(), boost::beast::file_mode::scan, openError);
      const std::uint64_t size = openError ? 0 : _file.size(openError);
      if (openError) {
        logLeftOut(path, openError.message());
        continue;
      }
      return Next{Next::Kind::file, std::move(path), modified, 0644, size};
    }
    return std::nullopt;
  }

  std::size_t read(std::span<char> into) {
    boost::beast::error_code ec;
    const std::size_t got = _file.read(into.data(), into.size(), ec);
    if (ec) throw boost::system::system_error(ec);
    return got;
  }
  void closeFile() { _file = boost::beast::file(); }

 private:
  static std::optional<std::vector<fs::path>> namesIn(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename());
    }
    if (ec) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
  }
  struct Level {
    fs::path folder;
    std::string prefix;
    std::vector<fs::path> names;
    std::size_t next = 0;
  };
  std::optional<Next> _first;
  std::vector<Level> _levels;
  boost::beast::file _file;
};
#endif

// The archive as a body: headers and descriptors from the writer, file data read straight into
// the piece being filled. Each file is read up to the length it had when it was opened, and
// what was read is what its descriptor says: a file that changes meanwhile still gives a sound
// entry.
class ArchiveSource final : public BodySource {
 public:
  explicit ArchiveSource(TreeReader tree) : _tree(std::move(tree)) {}

  std::size_t produce(std::span<char> into) override {
    std::size_t filled = 0;
    while (filled < into.size()) {
      if (_pendingAt < _pending.size()) {
        const std::size_t n = std::min(into.size() - filled, _pending.size() - _pendingAt);
        std::memcpy(into.data() + filled, _pending.data() + _pendingAt, n);
        filled += n;
        _pendingAt += n;
        continue;
      }
      _pending.clear();
      _pendingAt = 0;
      if (_inFile) {
        filled += readFile(into.subspan(filled));
        continue;
      }
      if (_ended) break;
      nextEntry();
    }
    return filled;
  }

 private:
  std::size_t readFile(std::span<char> into) {
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), _fileLeft));
    std::size_t got = 0;
    if (room > 0) {
      try {
        got = _tree.read(into.first(room));
      } catch (const std::exception& error) {
        logLeftOut(_filePath + " (its end)", error.what());
      }
    }
    _zip.fileData(into.first(got));
    _fileLeft -= got;
    if (got == 0 || _fileLeft == 0) {
      _inFile = false;
      _tree.closeFile();
      _zip.endFile(_pending);
    }
    return got;
  }

  void nextEntry() {
    auto next = _tree.next();
    if (!next) {
      _zip.finish(_pending);
      _ended = true;
      return;
    }
    if (next->kind == TreeReader::Next::Kind::folder) {
      return _zip.addFolder(std::move(next->path), next->modified, next->mode, _pending);
    }
    _filePath = next->path;
    _zip.beginFile(std::move(next->path), next->modified, next->mode, next->size, _pending);
    _fileLeft = next->size;
    _inFile = true;
  }

  TreeReader _tree;
  archive::ZipWriter _zip;
  std::string _pending;  // header bytes not yet in a piece
  std::size_t _pendingAt = 0;
  bool _inFile = false;
  std::uint64_t _fileLeft = 0;
  std::string _filePath;
  bool _ended = false;
};

std::optional<std::string> folderParameter(std::string_view raw) {
  const std::optional<std::string> query = normalizedQuery(raw);
  if (!query) return std::nullopt;
  boost::urls::encoding_opts options;
  options.space_as_plus = true;
  for (auto param : boost::urls::params_view(*query, options)) {
    if (param.key == "path") return param.has_value ? std::string(param.value) : std::string();
  }
  return std::string("\x01");  // absent: told apart below
}

// The archive's top folder: the folder's own name, or the shared root's for the whole share.
std::string topNameOf(const std::string& sharedRoot, const std::string& relative) {
  std::string name = paths::sanitizePath(relative);
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty() || name == "." || name == "..") {
    const fs::path shared = fs::path(paths::fromUtf8(sharedRoot)).lexically_normal();
    // A root written with a separator at its end has an empty last name.
    name =
        paths::toUtf8(shared.has_filename() ? shared.filename() : shared.parent_path().filename());
  }
  if (name.empty() || name == "." || name == "..") name = "partage";
  return name;
}

}  // namespace

void handleArchive(const std::shared_ptr<Exchange>& exchange) {
  std::optional<std::string> path;
  try {
    path = folderParameter(exchange->query());
  } catch (const boost::system::system_error&) {
    path.reset();
  }
  if (!path) return exchange->refuse(Refusal::badAddress);
  if (*path == "\x01") return exchange->refuse(Refusal::folderNotGiven);

  auto source = std::make_shared<std::shared_ptr<BodySource>>();
  const std::string topName = topNameOf(exchange->sharedRoot(), *path);
  // Opening the folder and reading its first names wait on the disk: on the pool.
  exchange->offload(
      [source, root = exchange->sharedRoot(), relative = *path, topName] {
        auto folder = openFolder(root, relative);
        if (!folder) return;
        try {
          *source = std::make_shared<ArchiveSource>(TreeReader(std::move(*folder), topName));
        } catch (const std::system_error&) {
          source->reset();  // a folder that cannot be read is no folder to give
        }
      },
      [exchange, source, topName](const std::exception_ptr& error) {
        if (error) return exchange->fail(error);
        if (!*source) return exchange->refuse(Refusal::forbiddenOrMissing);
        http::response<http::empty_body> head{http::status::ok, 11};
        head.set(http::field::content_type, "application/zip");
        head.set(http::field::content_disposition, contentDisposition(topName + ".zip", false));
        // Made anew at each request from the tree as it is then.
        head.set(http::field::cache_control, "no-store");
        exchange->sendStream(std::move(head), std::move(*source));
      });
}

}  // namespace pelmar::web
