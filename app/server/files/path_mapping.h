#pragma once

#include <cstdint>
#include <filesystem>

#ifdef __linux__
#include <sys/stat.h>
#endif
#include <optional>
#include <string>
#include <string_view>

// Maps client paths below the shared root and keeps every file-system access inside it.
// Clients send "/"-separated relative paths; backslashes and leading slashes are accepted.
namespace pelmar::paths {

// Paths are UTF-8 text at the server's edges; on Windows the system's own form is UTF-16.
std::filesystem::path fromUtf8(std::string_view text);
std::string toUtf8(const std::filesystem::path& path);

// Windows: true when a client's relative path names something other than a file or folder
// below the root: a reserved device (CON, NUL, COM1, ... with or without an extension), an
// alternate data stream (a ":" in a segment, so a drive prefix too), a name that ends with a
// dot or a space, or a character that no name may hold ("?" of a "\\?\" prefix among them).
// Such paths are refused before anything is opened. Always false elsewhere.
bool isForbiddenName(std::string_view relative);

// Backslashes become "/" and the leading run of "/" is removed; nothing else changes.
std::string sanitizePath(std::string_view relative);

// The shared root, one separator, then the sanitized path. Does not look at the disk.
std::filesystem::path mappedPath(const std::string& sharedRoot, std::string_view relative);

// The absolute path a path really designates: ".." applied, symbolic links followed, and for
// a path that does not exist yet, its nearest existing ancestor resolved with the missing
// segments appended.
std::filesystem::path resolve(const std::filesystem::path& path);

// True when `resolved` is the resolved shared root or lies below it. The root is resolved at
// every call, so a root that was replaced or moved is judged as it is now.
bool isWithinSharedRoot(const std::string& sharedRoot, const std::filesystem::path& resolved);

// The mapped path of `relative`, or nothing when it resolves outside the shared root.
// Throws std::filesystem::filesystem_error when the path cannot be resolved at all.
std::optional<std::filesystem::path> confineToSharedRoot(const std::string& sharedRoot,
                                                         std::string_view relative);

// True when `mapped`, an absolute path without "." or ".." segments, with `deeper` more
// characters below it (the longest path inside a folder being moved there), fits what the
// system allows: on Linux 4096 bytes for the whole path with its terminating NUL and 255 bytes
// a name, on Windows 32767 UTF-16 units for the whole path and 255 a name.
bool fitsPathLimits(const std::filesystem::path& mapped, std::size_t deeper = 0);

#ifdef __linux__
// A regular file opened below the shared root: its descriptor, which the caller now owns, its
// status, and its mapped path.
struct OpenedBelowRoot {
  int descriptor = -1;
  std::filesystem::path path;
  struct stat status {};
};

// Opens `relative` for reading when it is a regular file below the root, links inside
// followed; nothing otherwise (outside, missing, a folder, a pipe, a device, any error). Every
// step is taken below the held-open root, never by a path judged first, and nothing waits: a
// named pipe swapped in does not hold the thread.
std::optional<OpenedBelowRoot> openBelowSharedRoot(const std::string& sharedRoot,
                                                   std::string_view relative);

// The calling thread lets go of the shared root that openBelowSharedRoot keeps open for it,
// so that a folder no longer shared is not held (its disk can be ejected).
void releaseHeldRoot();
#elif defined(_WIN32)
// A file on a disk opened below the shared root: its handle, which the caller now owns, what
// was read on it, and its mapped path.
struct OpenedBelowRoot {
  void* handle = nullptr;
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::uint64_t lastWriteTicks = 0;  // 100-nanosecond steps since 1601, as the system keeps them
};

// Opens `relative` for reading when it is a file on a disk below the root, links and junctions
// inside followed; nothing otherwise (outside, missing, a folder, a pipe, a device, any error).
// Every step is a relative open below the held-open root, and what is read is judged on the
// handle opened.
std::optional<OpenedBelowRoot> openBelowSharedRoot(const std::string& sharedRoot,
                                                   std::string_view relative);
#endif

}  // namespace pelmar::paths
