/*
 * Carries out the share's changes on POSIX systems: making folders, renaming, deleting, writing
 * uploads and sweeping away old upload files. Each public call splits the relative path with
 * segmentsBelowRoot, checks the length of the path the system would see, opens the share's root
 * and finds the target with findBelow. The final step acts through the descriptor of the target's
 * parent folder and the target's own name, using the *at calls. A path that is invalid, outside
 * the share or (where checked) the root itself gives Verdict::refused, and a path that is too long
 * gives Verdict::tooLong; system failures are thrown as std::system_error with the errno value. An
 * upload runs in this order: uploadTargetBelow, then UploadFile::createTemporary, then writeToFile
 * any number of times, then closeAndReplace on success or closeAndRemove to discard.
 */
#include "server/files/file_operations.h"

#include "server/files/path_mapping.h"
#include "server/files/upload_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>

namespace pelmar::changes {

namespace fs = std::filesystem;
using paths::Found;

namespace {

// Retries allowed after a name clash: attempts 0 to 8, so at most nine temporary names are tried
// before EEXIST is thrown.
constexpr int kNameAttempts = 8;

[[noreturn]] void throwErrno(int error) {
  throw std::system_error(error, std::generic_category());
}

// Removes the folder `name` of the folder `parentFd` with everything inside it. Every step
// works relative to an open folder and opens nothing through a symbolic link, so a link found
// inside, or a folder swapped for a link meanwhile, is removed as a link and never followed.
void removeTree(int parentFd, const char* name) {
  // O_NOFOLLOW makes a link here fail with ELOOP rather than be opened; O_DIRECTORY makes a file
  // fail with ENOTDIR.
  const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Already gone, for example removed by another process meanwhile; the goal is reached.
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
  // On success the DIR owns fd, and closedir in Closer releases both; only on failure is fd closed
  // by hand.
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
    // readdir returns null both at the end and on error; errno, cleared first, tells the two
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
    // Some file systems leave the type unknown, so the entry is examined without following a link.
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
      // The listing claimed a non-folder, but the entry is a folder now; some systems report
      // EPERM, not EISDIR, when unlinking a folder.
      if (errno == EISDIR || errno == EPERM) {
        removeTree(fd, child);
      } else if (errno != ENOENT) {
        throwErrno(errno);
      }
    }
  }
  // The folder is removed only after its contents, as rmdir refuses a folder that is not empty.
  if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
    throwErrno(errno);
  }
}

void writeAll(int fd, const char* data, std::size_t size) {
  // Partial writes move the data pointer on, and EINTR repeats the call, until every byte is
  // written.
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

// The path the system would see for `segments` below the root, for its limits.
fs::path mappedOf(const std::string& sharedRoot, const std::vector<std::string>& segments) {
  fs::path mapped = paths::mappedPath(sharedRoot, "").lexically_normal();
  for (const auto& segment : segments) mapped /= segment;
  return mapped;
}

// The root of the share, made first when `create` asks (an upload or a new folder into a
// shared folder that is gone makes it again).
std::optional<paths::OpenRoot> openRoot(const std::string& sharedRoot, bool create) {
  auto root = paths::OpenRoot::open(sharedRoot);
  if (!root && create) {
    std::error_code ignored;
    fs::create_directories(paths::mappedPath(sharedRoot, ""), ignored);
    root = paths::OpenRoot::open(sharedRoot);
    // The second open failing is thrown, so with create set the result always holds a root.
    if (!root) throwErrno(errno);
  }
  return root;
}

// The length of the longest path inside the folder `name` of `parentFd`, relative to it,
// or more than `limit` as soon as one is found that long. Links are not entered.
std::size_t longestBelow(int parentFd, const char* name, std::size_t limit) {
  const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A folder that cannot be opened or listed counts as 0 deeper, so it never blocks the caller.
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return 0;
  }
  std::size_t longest = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const char* child = entry->d_name;
    if (std::strcmp(child, ".") == 0 || std::strcmp(child, "..") == 0) continue;
    // One extra character for the separator; under a folder "a" holding "bc", "a" gives 2 and
    // "a/bc" gives 2 + 3 = 5.
    std::size_t length = 1 + std::strlen(child);
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      isFolder = ::fstatat(fd, child, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    // The child gets only the room left, limit - length, so the search stops early on deep trees.
    if (isFolder && length <= limit) length += longestBelow(fd, child, limit - length);
    longest = std::max(longest, length);
    if (longest > limit) break;
  }
  ::closedir(dir);
  return longest;
}

void sweep(int fd, fs::file_time_type writtenBefore, const std::function<bool()>& stop) {
  // fdopendir takes ownership of fd, so every path out of this function closes it exactly once.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    // stop is asked before each entry, so a long sweep can be cut short between entries.
    if (stop()) break;
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat info {};
    // Entries that vanish or cannot be examined are skipped; a sweep never fails.
    if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) sweep(child, writtenBefore, stop);
    } else if (S_ISREG(info.st_mode) && isUploadTemporaryName(name)) {
      const std::chrono::sys_time<std::chrono::nanoseconds> written{
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)};
      // st_mtim is turned into file_clock time to compare with writtenBefore; an unlink failure is
      // ignored.
      if (std::chrono::file_clock::from_sys(written) < writtenBefore) ::unlinkat(fd, name, 0);
    }
  }
  ::closedir(dir);
}

// The same device and inode number mean the same entry, even when reached through names of
// different letter case.
bool sameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Verdict makeFolders(const std::string& sharedRoot, std::string_view relative) {
  const auto segments = paths::segmentsBelowRoot(sharedRoot, relative);
  if (!segments) return Verdict::refused;
  if (!paths::fitsPathLimits(mappedOf(sharedRoot, *segments))) return Verdict::tooLong;
  const auto root = openRoot(sharedRoot, true);
  // With create set, openRoot either returns a root or throws, so *root is always valid here.
  const Found found = paths::findBelow(*root, *segments, {true, true, true});
  if (found.kind == Found::Kind::outside) return Verdict::refused;
  // Still missing after the find means the folders could not be made.
  if (found.kind == Found::Kind::missing) throwErrno(ENOENT);
  // Something that is not a folder already holds the name.
  if (!S_ISDIR(found.status.st_mode)) throwErrno(EEXIST);
  return Verdict::done;
}

Verdict renameEntry(const std::string& sharedRoot, std::string_view oldRelative,
                    std::string_view newRelative) {
  const auto from = paths::segmentsBelowRoot(sharedRoot, oldRelative);
  const auto to = paths::segmentsBelowRoot(sharedRoot, newRelative);
  // The shared root is not an entry of the share: renaming it would take the whole share away.
  if (!from || !to || from->empty() || to->empty()) return Verdict::refused;
  const auto root = openRoot(sharedRoot, false);
  // No share folder means there is nothing to rename, which counts as done, as does a missing
  // source below.
  if (!root) return Verdict::done;
  const Found source = paths::findBelow(*root, *from, {});
  const Found destination = paths::findBelow(*root, *to, {});
  if (source.kind == Found::Kind::outside || destination.kind == Found::Kind::outside) {
    return Verdict::refused;
  }
  if (source.kind == Found::Kind::missing) return Verdict::done;

  const fs::path oldMapped = mappedOf(sharedRoot, *from);
  const fs::path newMapped = mappedOf(sharedRoot, *to);
  std::size_t deeper = 0;
  // Only a folder moved to a longer path can push its contents past the limit; the longest path
  // inside it is measured.
  if (S_ISDIR(source.status.st_mode) && newMapped.native().size() > oldMapped.native().size()) {
    constexpr std::size_t kWholePath = 4096;
    const std::size_t room =
        kWholePath > newMapped.native().size() ? kWholePath - newMapped.native().size() : 0;
    deeper = longestBelow(source.folder->get(), source.name.c_str(), room);
  }
  if (!paths::fitsPathLimits(newMapped, deeper)) return Verdict::tooLong;

  // The destination's parent folder does not exist, so the rename cannot go there.
  if (destination.kind == Found::Kind::missing && destination.ancestorMissing) throwErrno(ENOENT);
  const int fromFd = source.folder->get();
  const int toFd = destination.folder->get();
  if (destination.kind == Found::Kind::present) {
    // Only the letter case changes on a file system that ignores it: the same entry.
    if (!sameEntry(source.status, destination.status)) throwErrno(EEXIST);
    // An identical path renames nothing; a different spelling of the same entry is still renamed,
    // to change its letter case.
    if (source.name == destination.name && *from == *to) return Verdict::done;
    if (::renameat(fromFd, source.name.c_str(), toFd, destination.name.c_str()) != 0) {
      throwErrno(errno);
    }
    return Verdict::done;
  }
  // RENAME_NOREPLACE makes the kernel refuse an existing destination in the same step as the
  // rename.
  if (::renameat2(fromFd, source.name.c_str(), toFd, destination.name.c_str(), RENAME_NOREPLACE) ==
      0) {
    return Verdict::done;
  }
  const int error = errno;
  // EINVAL or ENOSYS means the flag is not supported; any other error is real.
  if (error != EINVAL && error != ENOSYS) throwErrno(error);
  // A file system without the no-replace flag: check, then rename.
  struct stat other {};
  if (::fstatat(toFd, destination.name.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0) {
    throwErrno(EEXIST);
  }
  if (::renameat(fromFd, source.name.c_str(), toFd, destination.name.c_str()) != 0) {
    throwErrno(errno);
  }
  return Verdict::done;
}

Verdict deleteEntry(const std::string& sharedRoot, std::string_view relative) {
  const auto segments = paths::segmentsBelowRoot(sharedRoot, relative);
  // An empty segment list is the root itself, which is never deleted.
  if (!segments || segments->empty()) return Verdict::refused;
  const auto root = openRoot(sharedRoot, false);
  if (!root) return Verdict::done;
  const Found target = paths::findBelow(*root, *segments, {});
  if (target.kind == Found::Kind::outside) return Verdict::refused;
  if (target.kind == Found::Kind::missing) return Verdict::done;
  const int folder = target.folder->get();
  if (S_ISDIR(target.status.st_mode)) {
    removeTree(folder, target.name.c_str());
  } else if (::unlinkat(folder, target.name.c_str(), 0) != 0) {
    // The listed status was not a folder, but the entry is one now, so it is removed as a tree.
    if (errno == EISDIR) {
      removeTree(folder, target.name.c_str());
    } else if (errno != ENOENT) {
      throwErrno(errno);
    }
  }
  return Verdict::done;
}

std::optional<UploadTarget> uploadTargetBelow(const std::string& sharedRoot,
                                              std::string_view relative) {
  const auto segments = paths::segmentsBelowRoot(sharedRoot, relative);
  // No file can be written as the root itself, so the root counts as refused, as an outside path
  // does.
  if (!segments || segments->empty()) return std::nullopt;
  if (!paths::fitsPathLimits(mappedOf(sharedRoot, *segments))) throw PathTooLong();
  const auto root = openRoot(sharedRoot, true);
  const Found found = paths::findBelow(*root, *segments, {false, true, false});
  if (found.kind == Found::Kind::outside) return std::nullopt;
  // A missing final name is fine, since the upload creates it; a missing parent folder is not.
  if (found.kind == Found::Kind::missing && found.ancestorMissing) throwErrno(ENOENT);
  if (found.kind == Found::Kind::present && S_ISDIR(found.status.st_mode)) throwErrno(EISDIR);
  return UploadTarget{found.folder, found.name};
}

void removeLeftoverUploads(const std::string& sharedRoot, fs::file_time_type writtenBefore,
                           const std::function<bool()>& stop) {
  // The sweep starts at the share's root path; if it cannot be opened, nothing is swept.
  const int fd = ::open(sharedRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) sweep(fd, writtenBefore, stop);
}

void UploadFile::createTemporary() {
  const int folder = _target.folder->get();
  // A file without a name: nothing to list or reach, nothing left if the process dies.
  int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  // These three errors mean unnamed files are not supported here or on this file system; the loop
  // below then uses a named temporary file.
  if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throwErrno(errno);
  for (int attempt = 0; fd < 0; ++attempt) {
    const std::string name = temporaryNameFor(_target.name);
    // O_EXCL fails on a name that already exists, so an existing file is never opened by mistake.
    fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      _temporary = name;
    } else if (errno != EEXIST || attempt == kNameAttempts) {
      throwErrno(errno);
    }
  }
  _file = fd;
  // A replaced file keeps its permissions.
  struct stat existing {};
  // The mode is read by name without following a link, and only from a regular file.
  if (::fstatat(folder, _target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(existing.st_mode)) {
    ::fchmod(fd, existing.st_mode & 07777);
  }
}

void UploadFile::writeToFile(const char* data, std::size_t size) {
  writeAll(static_cast<int>(_file), data, size);
}

void UploadFile::closeAndReplace() {
  const int folder = _target.folder->get();
  const int fd = static_cast<int>(_file);
  // An empty _temporary means the file still has no name, as the O_TMPFILE path leaves it.
  if (_temporary.empty()) {
    // A name is given first, as a link cannot replace an entry; the rename below then does.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; _temporary.empty(); ++attempt) {
      const std::string name = temporaryNameFor(_target.name);
      // The first call links through the /proc path of the descriptor; the second, with
      // AT_EMPTY_PATH, is tried when the first fails.
      if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) {
        _temporary = name;
      } else if (errno != EEXIST || attempt == kNameAttempts) {
        throwErrno(errno);
      }
    }
  }
  // The file is marked closed before close, so a failing close cannot lead closeAndRemove to close
  // it again.
  _file = kNoFile;
  if (::close(fd) != 0) throwErrno(errno);
  // The rename swaps the new file in under the target name in one step, replacing any old file.
  if (::renameat(folder, _temporary.c_str(), folder, _target.name.c_str()) != 0) {
    throwErrno(errno);
  }
}

void UploadFile::closeAndRemove() noexcept {
  if (isOpen()) {
    ::close(static_cast<int>(_file));
    _file = kNoFile;
  }
  // An unnamed file is already discarded by closing it; a named temporary file must be unlinked,
  // and any failure is ignored.
  if (!_temporary.empty()) {
    ::unlinkat(_target.folder->get(), _temporary.c_str(), 0);
  }
}

}  // namespace pelmar::changes
