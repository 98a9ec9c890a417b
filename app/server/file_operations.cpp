/*
 * Carries out the disk side of file changes: creating folders, renaming without replacing,
 * deleting folder trees without following links, and writing uploads. Uploads go to a temporary
 * file beside the target, and only a rename at the end puts that file in place. UploadReceiver
 * passes body bytes to a multipart reader, which calls back into Parts. A path part sets the
 * relative path for every later file part. Each file part gets one UploadFile, which is committed
 * when its part ends and discarded on any failure. Failures are thrown as std::system_error built
 * from errno.
 */
#include "server/file_operations.h"

#include "server/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

namespace pelmar::changes {

namespace fs = std::filesystem;

namespace {

// generic_category gives what() the system's text for errno alone, with no path in it.
[[noreturn]] void throwErrno(int error) {
  throw std::system_error(error, std::generic_category());
}

// ENOTDIR counts as missing too, because a file standing where a folder was expected means nothing
// exists at the path.
bool isMissing(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// Removes the folder `name` of the folder `parentFd` with everything inside it. Every step
// works relative to an open folder and opens nothing through a symbolic link, so a link found
// inside, or a folder swapped for a link meanwhile, is removed as a link and never followed.
void removeTree(int parentFd, const char* name) {
  // O_NOFOLLOW makes a link fail with ELOOP and O_DIRECTORY makes a file fail with ENOTDIR, so
  // neither is ever entered.
  const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return;
    }
    if (errno == ELOOP || errno == ENOTDIR) {  // a link or a file in the meantime
      if (::unlinkat(parentFd, name, 0) != 0 && errno != ENOENT) {
        throwErrno(errno);
      }
      return;
    }
    throwErrno(errno);
  }
  // On success the DIR takes over fd, and closedir closes both; only on failure must fd be closed
  // here.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    throwErrno(error);
  }
  // Closes the folder on every exit, including the throws below.
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};

  while (true) {
    // readdir returns null both at the end and on failure; only errno, reset here, tells the two
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        throwErrno(errno);
      }
      break;
    }
    const char* child = entry->d_name;
    if (std::strcmp(child, ".") == 0 || std::strcmp(child, "..") == 0) {
      continue;
    }
    bool isFolder = entry->d_type == DT_DIR;
    // Some file systems report no type; fstatat without following links then decides, so a link
    // counts as a file and is unlinked, not entered.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(fd, child, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
          continue;
        }
        throwErrno(errno);
      }
      isFolder = S_ISDIR(info.st_mode);
    }
    if (isFolder) {
      removeTree(fd, child);
    } else if (::unlinkat(fd, child, 0) != 0) {
      // An entry that became a folder after readdir makes unlinkat fail with EISDIR, or EPERM on
      // some systems; it is then removed as a tree. ENOENT means it is already gone.
      if (errno == EISDIR || errno == EPERM) {
        removeTree(fd, child);
      } else if (errno != ENOENT) {
        throwErrno(errno);
      }
    }
  }
  // The folder goes last, once it is empty; if it has vanished meanwhile, that is still success.
  if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
    throwErrno(errno);
  }
}

std::string randomTag() {
  // thread_local gives each thread its own generator, so threads share no state; it is seeded once
  // per thread.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  char text[17];
  // 16 lowercase hex digits padded with zeros, e.g. 31 becomes "000000000000001f", plus the
  // terminating NUL in 17 bytes.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

// At most `limit` bytes of `name`, cut where a UTF-8 character begins.
std::string shortened(const std::string& name, std::size_t limit) {
  if (name.size() <= limit) {
    return name;
  }
  // The cut moves back to the start of the character that contains byte `limit`, so no multi-byte
  // character is split.
  return name.substr(0, utf8::characterStart(name, limit));
}

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // write may store fewer bytes than asked; the loop goes on from where it stopped, and a call
    // interrupted by a signal is retried.
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throwErrno(errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

void makeFolders(const fs::path& folder) {
  fs::path target = folder.lexically_normal();
  // A trailing separator, as in "a/b/", leaves an empty file name, and parent_path then gives
  // "a/b"; a bare root is left as it is.
  if (!target.has_filename() && target.has_relative_path()) {
    target = target.parent_path();
  }
  std::error_code error;
  fs::create_directories(target, error);
  if (error) {
    throw std::system_error(error);
  }
  // create_directories reports success for some things in the way that are not folders.
  if (!fs::is_directory(target, error)) {
    throw std::system_error(error ? error : std::make_error_code(std::errc::not_a_directory));
  }
}

// E.g. ("docs/a.txt", "b.txt") gives "docs/b.txt", while "a.txt" or "/a.txt" with "b.txt" gives
// "b.txt", because a slash at position 0 counts as having no parent.
std::string renamedRelativePath(std::string_view sanitizedOld, std::string_view trimmedNewName) {
  const std::size_t slash = sanitizedOld.rfind('/');
  if (slash == std::string_view::npos || slash == 0) {
    return std::string(trimmedNewName);
  }
  std::string result(sanitizedOld.substr(0, slash));
  result += '/';
  result += trimmedNewName;
  return result;
}

void renameEntry(const fs::path& source, const fs::path& destination) {
  struct stat info {};
  // stat follows links, so a link whose target is gone also counts as nothing there.
  if (::stat(source.c_str(), &info) != 0) {
    if (isMissing(errno)) {
      return;
    }
    throwErrno(errno);
  }
  // Paths that name the same entry once normalized need no rename.
  if (source.lexically_normal() == destination.lexically_normal()) {
    return;
  }
  // RENAME_NOREPLACE makes the kernel refuse an existing destination in the same step as the
  // rename.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
    return;
  }
  const int error = errno;
  if (error == EEXIST) {
    // Only the letter case changes on a file system that ignores it: the same entry.
    struct stat other {};
    struct stat self {};
    // Equal device and inode mean the destination is the source itself under another case, so a
    // plain rename is allowed.
    if (::lstat(source.c_str(), &self) == 0 && ::lstat(destination.c_str(), &other) == 0 &&
        self.st_dev == other.st_dev && self.st_ino == other.st_ino) {
      if (::rename(source.c_str(), destination.c_str()) != 0) {
        throwErrno(errno);
      }
      return;
    }
    throwErrno(EEXIST);
  }
  // These errors mean the flag is not supported; any existing destination, even a dangling link,
  // still refuses the rename.
  if (error == EINVAL || error == ENOSYS) {
    // A file system without the no-replace flag: check, then rename.
    struct stat other {};
    if (::lstat(destination.c_str(), &other) == 0) {
      throwErrno(EEXIST);
    }
    if (::rename(source.c_str(), destination.c_str()) != 0) {
      throwErrno(errno);
    }
    return;
  }
  throwErrno(error);
}

void deleteEntry(const fs::path& target) {
  struct stat info {};
  // stat checks that something is reachable, and lstat then decides how to remove it, so a link to
  // a folder is unlinked and never emptied.
  if (::stat(target.c_str(), &info) != 0) {
    if (isMissing(errno)) {
      return;
    }
    throwErrno(errno);
  }
  struct stat own {};
  if (::lstat(target.c_str(), &own) != 0) {
    if (isMissing(errno)) {
      return;
    }
    throwErrno(errno);
  }
  if (S_ISDIR(own.st_mode)) {
    removeTree(AT_FDCWD, target.c_str());
  } else if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
    throwErrno(errno);
  }
}

UploadFile::UploadFile(fs::path target) : _target(std::move(target)) {
  const fs::path parent = _target.parent_path();
  const std::string name = _target.filename().string();
  // E.g. a target of "up/" has an empty file name and is refused as a folder.
  if (name.empty() || name == "." || name == "..") {
    throw std::system_error(std::make_error_code(std::errc::is_a_directory));
  }
  if (!parent.empty()) {
    makeFolders(parent);
  }

  // The name stays well under the usual 255-byte limit whatever the target's length.
  const std::string stem = "." + shortened(name, 200) + ".pelmar-upload-";
  // A name that is already taken is retried with a new tag, up to 9 tries in total; any other
  // error, or the last EEXIST, throws. _temporary is cleared first so that discard never unlinks a
  // file this object did not create.
  for (int attempt = 0; _fd < 0; ++attempt) {
    _temporary = parent / (stem + randomTag() + ".part");
    _fd = ::open(_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (_fd < 0 && (errno != EEXIST || attempt == 8)) {
      const int error = errno;
      _temporary.clear();
      throwErrno(error);
    }
  }
  // A replaced file keeps its permissions.
  struct stat existing {};
  // Only a regular file's mode bits are copied, and a failing fchmod is ignored.
  if (::stat(_target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(_fd, existing.st_mode & 07777);
  }
  _buffer.reset(new char[kBufferSize]);
}

UploadFile::~UploadFile() {
  discard();
}

void UploadFile::write(std::string_view data) {
  if (_fd < 0) {
    throw std::logic_error("upload file already closed");
  }
  // With nothing buffered, a piece of at least kBufferSize skips the copy. E.g. with 100 KiB
  // buffered and 600 KiB given, 156 KiB fill the buffer and are flushed, and the remaining 444 KiB
  // go straight out.
  if (_buffered == 0 && data.size() >= kBufferSize) {
    writeAll(_fd, data.data(), data.size());
    return;
  }
  while (!data.empty()) {
    const std::size_t room = std::min(kBufferSize - _buffered, data.size());
    std::memcpy(_buffer.get() + _buffered, data.data(), room);
    _buffered += room;
    data.remove_prefix(room);
    if (_buffered == kBufferSize) {
      flush();
    }
    if (_buffered == 0 && data.size() >= kBufferSize) {
      writeAll(_fd, data.data(), data.size());
      return;
    }
  }
}

void UploadFile::flush() {
  writeAll(_fd, _buffer.get(), _buffered);
  _buffered = 0;
}

// _fd becomes -1 before close so that a failing close is not repeated by discard. _temporary stays
// set until the rename succeeds, so a failed commit still leaves the file for the destructor to
// remove.
void UploadFile::commit() {
  if (_fd < 0) {
    throw std::logic_error("upload file already closed");
  }
  flush();
  const int fd = _fd;
  _fd = -1;
  if (::close(fd) != 0) {
    throwErrno(errno);
  }
  if (::rename(_temporary.c_str(), _target.c_str()) != 0) {
    throwErrno(errno);
  }
  _temporary.clear();
}

// Called by the destructor: it closes and unlinks while ignoring errors, and does nothing after a
// successful commit.
void UploadFile::discard() noexcept {
  if (_fd >= 0) {
    ::close(_fd);
    _fd = -1;
  }
  if (!_temporary.empty()) {
    ::unlink(_temporary.c_str());
    _temporary.clear();
  }
}

// The reader's callbacks. _currentPath outlives each part, so a path part names every later file
// part until the next path part comes; a file part without one uses its disposition's file name.
class UploadReceiver::Parts : public multipart::Sink {
 public:
  explicit Parts(Confine confine) : _confine(std::move(confine)) {}

  bool onPartBegin(const multipart::PartHeaders& headers) override {
    // Every part starts as skipped, so a part without Content-Disposition, or of another kind, has
    // its data dropped.
    _mode = Mode::skip;
    const std::string* disposition = headers.find("Content-Disposition");
    if (disposition == nullptr) {
      return true;
    }
    switch (multipart::classifyPart(*disposition)) {
      case multipart::PartKind::path:
        _mode = Mode::path;
        _pathText.clear();
        return true;
      case multipart::PartKind::file: {
        const std::string relative =
            _currentPath.empty() ? multipart::fileNameOf(*disposition) : _currentPath;
        const std::optional<fs::path> mapped = _confine(relative);
        if (!mapped) {
          // Returning false asks the reader to stop, and feed reports a stopped reader as refused.
          refused = true;
          return false;
        }
        _file = std::make_unique<UploadFile>(*mapped);
        _mode = Mode::file;
        return true;
      }
      case multipart::PartKind::other:
        return true;
    }
    return true;
  }

  bool onPartData(std::string_view data) override {
    if (_mode == Mode::file) {
      _file->write(data);
    } else if (_mode == Mode::path) {
      // Checked before appending, so the text never exceeds kMaxPathBytes.
      if (_pathText.size() + data.size() > kMaxPathBytes) {
        throw std::runtime_error("upload path part too long");
      }
      _pathText.append(data);
    }
    return true;
  }

  bool onPartEnd() override {
    if (_mode == Mode::file) {
      // If commit throws, _file is still held, and abandon in feed removes its temporary file.
      _file->commit();
      _file.reset();
    } else if (_mode == Mode::path) {
      // The path takes effect only after the whole part has arrived and is valid UTF-8.
      if (!utf8::isValid(_pathText)) {
        throw std::runtime_error("upload path part is not valid UTF-8");
      }
      _currentPath = std::move(_pathText);
      _pathText.clear();
    }
    _mode = Mode::skip;
    return true;
  }

  // Destroying the writer discards its uncommitted temporary file.
  void abandon() noexcept { _file.reset(); }

  bool refused = false;

 private:
  enum class Mode { skip, path, file };

  Confine _confine;
  Mode _mode = Mode::skip;
  std::string _pathText;
  std::string _currentPath;
  std::unique_ptr<UploadFile> _file;
};

UploadReceiver::UploadReceiver(const std::string& boundary, Confine confine)
    : _parts(std::make_unique<Parts>(std::move(confine))), _reader(boundary) {}

UploadReceiver::~UploadReceiver() = default;

UploadReceiver::Outcome UploadReceiver::feed(std::string_view bytes) {
  multipart::Reader::Status status{};
  // Any throw from the reader or from Parts, such as a file-system error, first drops the
  // half-written file and is then rethrown.
  try {
    status = _reader.feed(bytes, *_parts);
  } catch (...) {
    _parts->abandon();
    throw;
  }
  switch (status) {
    case multipart::Reader::Status::needMore:
      return Outcome::reading;
    case multipart::Reader::Status::done:
      return Outcome::done;
    case multipart::Reader::Status::stopped:
      return Outcome::refused;
    case multipart::Reader::Status::failed:
      break;
  }
  _parts->abandon();
  throw std::runtime_error("malformed upload body: " + _reader.error());
}

UploadReceiver::Outcome UploadReceiver::finish() {
  // A reader that still wants bytes means the closing boundary never came; it is told the body
  // ended so that its error text describes that.
  if (_reader.status() == multipart::Reader::Status::needMore) {
    _reader.finish();
    _parts->abandon();
    throw std::runtime_error("malformed upload body: " + _reader.error());
  }
  // Feeding nothing turns the reader's final status into an Outcome through the same mapping.
  return feed({});
}

}  // namespace pelmar::changes
