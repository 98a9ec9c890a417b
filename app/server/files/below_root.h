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

#elif defined(_WIN32)

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The same on Windows through handles: the root is opened once, each segment is opened below
// the folder handle found before it (a relative open) without following a symbolic link or
// junction, and one is followed only when the entry it leads to lies inside the root's final
// path. What is found is the handle of the folder that holds the entry, the entry's name
// there, and the entry's own handle, on which the caller then acts (rename and delete by
// handle, downloads read from it), so a folder swapped meanwhile cannot lead anywhere else.
namespace pelmar::paths {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : _handle(handle) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : _handle(std::exchange(other._handle, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      _handle = std::exchange(other._handle, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return _handle; }
  HANDLE release() { return std::exchange(_handle, INVALID_HANDLE_VALUE); }
  explicit operator bool() const { return _handle != INVALID_HANDLE_VALUE; }
  void reset();

 private:
  HANDLE _handle = INVALID_HANDLE_VALUE;
};

using SharedHandle = std::shared_ptr<const Handle>;

[[noreturn]] void throwWin32(DWORD error);

// The names below the root that a client's path designates, ".." applied to the text as it
// stands (a text that climbs out and comes back in, "..\Share\x", is judged against the
// root as written, letter case ignored). Nothing when the text alone is refused: it leaves the
// root, holds a NUL, a name Windows keeps for devices or streams (isForbiddenName), or an
// upload's temporary file. Empty for the root itself.
std::optional<std::vector<std::wstring>> segmentsBelowRoot(const std::string& sharedRoot,
                                                           std::string_view relative);

// The final path of an open entry, without the "\\?\" prefix: "C:\x", "\\server\share\x".
// Empty when the entry has none (a pipe, a device).
std::wstring finalPathOf(HANDLE handle);

// True when `entry`, opened as `name` in the folder whose final path is `folderPath`, is that
// child itself and not what a link
// there leads to: a file system may follow a link though asked not to (wine does with links
// made from Linux, and shows a folder link as a plain folder), and entering it could lead
// outside or round a loop for ever.
bool isOwnChild(const std::wstring& folderPath, HANDLE entry, std::wstring_view name);

// The shared root held open for one operation.
class OpenRoot {
 public:
  // Nothing when the root is not a folder now.
  static std::optional<OpenRoot> open(const std::string& sharedRoot);

  const SharedHandle& handle() const { return _handle; }
  // True when `finalPath` is the root's final path or lies below it.
  bool contains(const std::wstring& finalPath) const;

 private:
  SharedHandle _handle;
  std::wstring _final;
};

// Opens `name` in the folder `folder` (a relative open, letter case ignored, synchronous I/O),
// or returns an invalid handle and sets `error` to the system's error code. `options` adds to
// FILE_SYNCHRONOUS_IO_NONALERT: FILE_OPEN_REPARSE_POINT to open a link itself.
Handle openIn(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share,
              ULONG disposition, ULONG options, DWORD& error);

// An entry's attributes and reparse tag, read on its handle.
struct EntryKind {
  DWORD attributes = 0;
  DWORD reparseTag = 0;
  bool isReparsePoint() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
  // A symbolic link or junction: a name for another entry. Other reparse points (files of a
  // cloud drive, deduplicated files) are the entries themselves.
  bool isLink() const { return isReparsePoint() && IsReparseTagNameSurrogate(reparseTag); }
  bool isFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !isLink(); }
};
EntryKind kindOf(HANDLE entry);

struct WalkOptions {
  bool followLast = false;     // a link in the last place is followed (else it is the entry)
  bool createParents = false;  // missing folders before the last name are made
  bool createLast = false;     // the last name too is made as a folder
  // What the last entry's handle is opened for, beyond reading its attributes, and what it
  // lets others do meanwhile.
  ACCESS_MASK lastAccess = 0;
  ULONG lastShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
};

// What a walk found.
struct Found {
  enum class Kind { outside, missing, present } kind = Kind::outside;
  SharedHandle folder;           // the folder that holds the entry (the root for the root itself)
  std::wstring name;             // the entry's name in `folder`; empty when it is `folder` itself
  bool ancestorMissing = false;  // missing: a folder before the last name is not there
  Handle entry;                  // present below the root: the entry's own handle (of a link
                                 // not followed, the link)
  EntryKind entryKind;           // present: read on the entry
};

// Walks `segments` below `root`. Throws std::system_error on a file-system error (a file in
// the way of folders to create among them, an entry that cannot be opened).
Found findBelow(const OpenRoot& root, const std::vector<std::wstring>& segments,
                WalkOptions options);

struct ChildEntry {
  std::wstring name;
  DWORD attributes = 0;  // as the folder's listing gave them: judge again on the opened child
};

// The entries of the open folder, "." and ".." left out. Throws std::system_error.
std::vector<ChildEntry> entriesIn(HANDLE folder);

}  // namespace pelmar::paths

#endif
