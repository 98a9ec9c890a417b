/*
 * Runs the POSIX system calls behind renaming, deleting and upload writing. Deleting walks a
 * folder through descriptors opened relative to their parent, so links are removed and never
 * followed. UploadFile stores its descriptor in _file. createTemporary opens the file exclusively,
 * writeToFile writes all of its bytes, closeAndReplace closes the file and renames it over the
 * target, and closeAndRemove closes it and unlinks it while ignoring errors. Failures are thrown
 * as std::system_error from errno.
 */
#include "server/file_operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace pelmar::changes {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(int error) {
  throw std::system_error(error, std::generic_category());
}

bool isMissing(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// Removes the folder `name` of the folder `parentFd` with everything inside it. Every step
// works relative to an open folder and opens nothing through a symbolic link, so a link found
// inside, or a folder swapped for a link meanwhile, is removed as a link and never followed.
void removeTree(int parentFd, const char* name) {
  // A link fails with ELOOP and a file fails with ENOTDIR; both are unlinked as they are, never
  // entered.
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
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    throwErrno(error);
  }
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};

  while (true) {
    // Reset so that a null from readdir can be told apart: the end of the folder, or a failure.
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
    // With no type reported, lstat-like fstatat decides, so a link is unlinked rather than
    // followed.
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
      // An entry that turned into a folder after it was listed fails with EISDIR or EPERM and is
      // removed as a tree instead.
      if (errno == EISDIR || errno == EPERM) {
        removeTree(fd, child);
      } else if (errno != ENOENT) {
        throwErrno(errno);
      }
    }
  }
  if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
    throwErrno(errno);
  }
}

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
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

void renameEntry(const fs::path& source, const fs::path& destination) {
  struct stat info {};
  // stat follows links, so a dangling link at the source counts as nothing to rename.
  if (::stat(source.c_str(), &info) != 0) {
    if (isMissing(errno)) {
      return;
    }
    throwErrno(errno);
  }
  if (source.lexically_normal() == destination.lexically_normal()) {
    return;
  }
  // The kernel refuses an existing destination atomically.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
    return;
  }
  const int error = errno;
  if (error == EEXIST) {
    // Only the letter case changes on a file system that ignores it: the same entry.
    struct stat other {};
    struct stat self {};
    // Same device and inode: only the letter case differs on a case-ignoring file system, so
    // replacing loses nothing.
    if (::lstat(source.c_str(), &self) == 0 && ::lstat(destination.c_str(), &other) == 0 &&
        self.st_dev == other.st_dev && self.st_ino == other.st_ino) {
      if (::rename(source.c_str(), destination.c_str()) != 0) {
        throwErrno(errno);
      }
      return;
    }
    throwErrno(EEXIST);
  }
  // The no-replace flag is unsupported here, so the code checks for a destination with lstat and
  // renames only if nothing is found.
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
  if (::stat(target.c_str(), &info) != 0) {
    if (isMissing(errno)) {
      return;
    }
    throwErrno(errno);
  }
  struct stat own {};
  // lstat decides how to remove the entry, so a link to a folder is unlinked and its folder is
  // left alone.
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

bool UploadFile::createTemporary() {
  // O_EXCL makes an existing name fail, so a file that is already there is never reused.
  const int fd = ::open(_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Returning false lets the caller try another name. For other errors, _temporary is cleared so
    // closeAndRemove never unlinks a file this object did not create.
    if (errno == EEXIST) {
      return false;
    }
    const int error = errno;
    _temporary.clear();
    throwErrno(error);
  }
  _file = fd;
  // A replaced file keeps its permissions.
  struct stat existing {};
  // A replaced regular file's mode bits carry over, and a failing fchmod is ignored.
  if (::stat(_target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd, existing.st_mode & 07777);
  }
  return true;
}

void UploadFile::writeToFile(const char* data, std::size_t size) {
  writeAll(static_cast<int>(_file), data, size);
}

void UploadFile::closeAndReplace() {
  const int fd = static_cast<int>(_file);
  // _file becomes kNoFile before close, so closeAndRemove never closes the descriptor a second
  // time.
  _file = kNoFile;
  if (::close(fd) != 0) {
    throwErrno(errno);
  }
  // rename puts the new file in place of the target in one step.
  if (::rename(_temporary.c_str(), _target.c_str()) != 0) {
    throwErrno(errno);
  }
}

// Errors are ignored, so this can run from noexcept cleanup in any state.
void UploadFile::closeAndRemove() noexcept {
  if (isOpen()) {
    ::close(static_cast<int>(_file));
    _file = kNoFile;
  }
  if (!_temporary.empty()) {
    ::unlink(_temporary.c_str());
  }
}

}  // namespace pelmar::changes
