// The change routes' system calls on Windows: every target is found below the held-open root
// by relative opens (below_root.h), and every rename and delete acts on the handle found.
#include "server/files/file_operations.h"

#include "server/files/below_root.h"
#include "server/files/path_mapping.h"
#include "server/files/upload_names.h"

#include <windows.h>
#include <winternl.h>

#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

namespace pelmar::changes {

namespace fs = std::filesystem;
using paths::EntryKind;
using paths::Found;
using paths::Handle;
using paths::throwWin32;

namespace {

constexpr int kNameAttempts = 8;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What a delete opens an entry for. No other program may rename or delete it while it is
// open, so a folder being emptied cannot be swapped meanwhile.
constexpr ACCESS_MASK kDeleteAccess = DELETE | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY;
constexpr ULONG kDeleteShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The upload's file is kept as an integer, as a descriptor is elsewhere; a handle is one.
HANDLE handleOf(std::intptr_t file) {
  return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}

bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The path the system would see for `segments` below the root, for its limits.
fs::path mappedOf(const std::string& sharedRoot, const std::vector<std::wstring>& segments) {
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
    if (!root) throwWin32(::GetLastError() != ERROR_SUCCESS ? ::GetLastError() : ERROR_DIRECTORY);
  }
  return root;
}

// Marks the open entry for deletion; it goes when its last handle closes. A read-only file is
// deleted too, as on other systems.
void markDeleted(HANDLE entry, DWORD attributes) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (::SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition)) {
    return;
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    if (::SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic) &&
        ::SetFileInformationByHandle(entry, FileDispositionInfo, &disposition,
                                     sizeof disposition)) {
      return;
    }
    error = ::GetLastError();
  }
  throwWin32(error);
}

void removeOpened(HANDLE entry, EntryKind kind);

// Deletes `name` of the open folder, whose final path is `folderPath`, as itself: a link or
// junction goes as a link, never followed, so nothing outside the folder is touched. A link
// that the system followed all the same is refused, as emptying or deleting what it opened
// would delete what the link leads to.
void removeIn(HANDLE folder, const std::wstring& folderPath, const std::wstring& name) {
  DWORD error = ERROR_SUCCESS;
  const Handle entry = paths::openIn(folder, name, kDeleteAccess | FILE_READ_ATTRIBUTES,
                                     kDeleteShare, FILE_OPEN, FILE_OPEN_REPARSE_POINT, error);
  if (!entry) {
    if (isMissing(error)) return;
    throwWin32(error);
  }
  if (!paths::isOwnChild(folderPath, entry.get(), name)) throwWin32(ERROR_ACCESS_DENIED);
  removeOpened(entry.get(), paths::kindOf(entry.get()));
}

// Deletes the open entry, a folder with everything inside it, each child found through the
// folder's own handle.
void removeOpened(HANDLE entry, EntryKind kind) {
  if (kind.isFolder()) {
    const std::wstring path = paths::finalPathOf(entry);
    for (const auto& child : paths::entriesIn(entry)) removeIn(entry, path, child.name);
  }
  markDeleted(entry, kind.attributes);
}

// Gives the open entry the name `name` in the open folder `folder`. Asked of the kernel itself:
// the library call above it may take a name without a folder for a path.
bool renameOpened(HANDLE entry, HANDLE folder, const std::wstring& name, bool replace) {
  const std::size_t bytes =
      offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t);
  std::vector<std::uint64_t> storage((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  // The layout of the kernel's FILE_RENAME_INFORMATION.
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  IO_STATUS_BLOCK status{};
  const NTSTATUS result = ::NtSetInformationFile(entry, &status, info, static_cast<ULONG>(bytes),
                                                 FileRenameInformation);
  if (result < 0) {
    ::SetLastError(::RtlNtStatusToDosError(result));
    return false;
  }
  return true;
}

bool sameEntry(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// The length of the longest path inside `folder`, relative to it; links are not entered.
std::size_t longestBelow(const fs::path& folder) {
  std::size_t longest = 0;
  std::error_code ec;
  const std::size_t base = folder.native().size();
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    longest = std::max(longest, it->path().native().size() - base);
  }
  return longest;
}

fs::file_time_type fileTimeOf(const LARGE_INTEGER& ticks) {
  constexpr long long kTicksFrom1601To1970 = 116444736000000000;
  const std::chrono::sys_time<std::chrono::nanoseconds> at{
      std::chrono::nanoseconds((ticks.QuadPart - kTicksFrom1601To1970) * 100)};
  return std::chrono::file_clock::from_sys(at);
}

void sweep(HANDLE folder, fs::file_time_type writtenBefore, const std::function<bool()>& stop) {
  std::vector<paths::ChildEntry> children;
  try {
    children = paths::entriesIn(folder);
  } catch (const std::system_error&) {
    return;
  }
  const std::wstring folderPath = paths::finalPathOf(folder);
  for (const auto& child : children) {
    if (stop()) break;
    DWORD error = ERROR_SUCCESS;
    const bool listedAsFolder = (child.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!listedAsFolder && !isUploadTemporaryName(paths::toUtf8(child.name))) continue;
    const Handle entry = paths::openIn(
        folder, child.name,
        FILE_READ_ATTRIBUTES | (listedAsFolder ? FILE_LIST_DIRECTORY | FILE_TRAVERSE : DELETE),
        kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, error);
    if (!entry) continue;
    EntryKind kind;
    try {
      kind = paths::kindOf(entry.get());
    } catch (const std::system_error&) {
      continue;
    }
    if (kind.isReparsePoint() || (child.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        !paths::isOwnChild(folderPath, entry.get(), child.name)) {
      continue;  // a link: neither entered nor removed
    }
    if (listedAsFolder) {
      if (kind.isFolder()) sweep(entry.get(), writtenBefore, stop);
      continue;
    }
    FILE_BASIC_INFO basic{};
    if ((kind.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        ::GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &basic, sizeof basic) &&
        fileTimeOf(basic.LastWriteTime) < writtenBefore) {
      FILE_DISPOSITION_INFO disposition{TRUE};
      ::SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition,
                                   sizeof disposition);
    }
  }
}

}  // namespace

Verdict makeFolders(const std::string& sharedRoot, std::string_view relative) {
  const auto segments = paths::segmentsBelowRoot(sharedRoot, relative);
  if (!segments) return Verdict::refused;
  if (!paths::fitsPathLimits(mappedOf(sharedRoot, *segments))) return Verdict::tooLong;
  const auto root = openRoot(sharedRoot, true);
  const Found found = paths::findBelow(*root, *segments, {true, true, true});
  if (found.kind == Found::Kind::outside) return Verdict::refused;
  if (found.kind == Found::Kind::missing) throwWin32(ERROR_PATH_NOT_FOUND);
  if ((found.entryKind.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    throwWin32(ERROR_ALREADY_EXISTS);
  }
  return Verdict::done;
}

Verdict renameEntry(const std::string& sharedRoot, std::string_view oldRelative,
                    std::string_view newRelative) {
  const auto from = paths::segmentsBelowRoot(sharedRoot, oldRelative);
  const auto to = paths::segmentsBelowRoot(sharedRoot, newRelative);
  // The shared root is not an entry of the share: renaming it would take the whole share away.
  if (!from || !to || from->empty() || to->empty()) return Verdict::refused;
  const auto root = openRoot(sharedRoot, false);
  if (!root) return Verdict::done;
  // A link there is renamed itself.
  const Found source = paths::findBelow(*root, *from, {false, false, false, DELETE, kShareAll});
  const Found destination = paths::findBelow(*root, *to, {});
  if (source.kind == Found::Kind::outside || destination.kind == Found::Kind::outside) {
    return Verdict::refused;
  }
  if (source.kind == Found::Kind::missing) return Verdict::done;

  const fs::path oldMapped = mappedOf(sharedRoot, *from);
  const fs::path newMapped = mappedOf(sharedRoot, *to);
  const std::size_t deeper =
      source.entryKind.isFolder() && newMapped.native().size() > oldMapped.native().size()
          ? longestBelow(oldMapped)
          : 0;
  if (!paths::fitsPathLimits(newMapped, deeper)) return Verdict::tooLong;

  if (destination.kind == Found::Kind::missing && destination.ancestorMissing) {
    throwWin32(ERROR_PATH_NOT_FOUND);
  }
  if (destination.kind == Found::Kind::present) {
    // An existing destination is never replaced, so no other file is lost; a change of letter
    // case alone names the same entry and goes through.
    if (!sameEntry(source.entry.get(), destination.entry.get())) throwWin32(ERROR_ALREADY_EXISTS);
    if (*from == *to) return Verdict::done;
  }
  if (!renameOpened(source.entry.get(), destination.folder->get(), destination.name, false)) {
    throwWin32(::GetLastError());
  }
  return Verdict::done;
}

Verdict deleteEntry(const std::string& sharedRoot, std::string_view relative) {
  const auto segments = paths::segmentsBelowRoot(sharedRoot, relative);
  if (!segments || segments->empty()) return Verdict::refused;
  const auto root = openRoot(sharedRoot, false);
  if (!root) return Verdict::done;
  const Found target =
      paths::findBelow(*root, *segments, {false, false, false, kDeleteAccess, kDeleteShare});
  if (target.kind == Found::Kind::outside) return Verdict::refused;
  if (target.kind == Found::Kind::missing) return Verdict::done;
  removeOpened(target.entry.get(), target.entryKind);
  return Verdict::done;
}

std::optional<UploadTarget> uploadTargetBelow(const std::string& sharedRoot,
                                              std::string_view relative) {
  const auto segments = paths::segmentsBelowRoot(sharedRoot, relative);
  if (!segments) return std::nullopt;
  // The root itself, or a path that ends on it ("docs/.."): no file can go there.
  if (segments->empty()) throw std::system_error(std::make_error_code(std::errc::is_a_directory));
  if (!paths::fitsPathLimits(mappedOf(sharedRoot, *segments))) throw PathTooLong();
  const auto root = openRoot(sharedRoot, true);
  Found found = paths::findBelow(*root, *segments, {false, true, false});
  if (found.kind == Found::Kind::outside) return std::nullopt;
  if (found.kind == Found::Kind::missing && found.ancestorMissing) throwWin32(ERROR_PATH_NOT_FOUND);
  // The system would answer "access denied", which tells the user the wrong thing.
  if (found.kind == Found::Kind::present && found.entryKind.isFolder()) {
    throw std::system_error(std::make_error_code(std::errc::is_a_directory));
  }
  return UploadTarget{std::move(found.folder), std::move(found.name)};
}

void removeLeftoverUploads(const std::string& sharedRoot, fs::file_time_type writtenBefore,
                           const std::function<bool()>& stop) {
  const auto root = paths::OpenRoot::open(sharedRoot);
  if (root) sweep(root->handle()->get(), writtenBefore, stop);
}

void UploadFile::createTemporary() {
  const HANDLE folder = _target.folder->get();
  const std::string name = paths::toUtf8(_target.name);
  for (int attempt = 0;; ++attempt) {
    const std::wstring temporary = paths::fromUtf8(temporaryNameFor(name)).native();
    DWORD error = ERROR_SUCCESS;
    Handle file = paths::openIn(folder, temporary, GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                FILE_CREATE, FILE_NON_DIRECTORY_FILE, error);
    if (file) {
      _temporary = temporary;
      _file = reinterpret_cast<std::intptr_t>(file.release());
      return;
    }
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == kNameAttempts) {
      throwWin32(error);
    }
  }
}

void UploadFile::writeToFile(const char* data, std::size_t size) {
  const HANDLE handle = handleOf(_file);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(handle, data, chunk, &written, nullptr)) {
      throwWin32(::GetLastError());
    }
    data += written;
    size -= written;
  }
}

namespace {

// Takes the read-only attribute off the file `name` of `folder`, so that it can be replaced as
// on other systems; false when it is not a read-only file (a folder or a link never is).
bool madeWritable(HANDLE folder, const std::wstring& name) {
  DWORD error = ERROR_SUCCESS;
  const Handle existing = paths::openIn(folder, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                        kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, error);
  if (!existing) return false;
  const DWORD attributes = paths::kindOf(existing.get()).attributes;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(existing.get(), FileBasicInfo, &basic, sizeof basic) != 0;
}

}  // namespace

void UploadFile::closeAndReplace() {
  const HANDLE handle = handleOf(_file);
  const HANDLE folder = _target.folder->get();
  // One step, through the open temporary file: readers see the old file or the new one.
  if (!renameOpened(handle, folder, _target.name, true)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED || !madeWritable(folder, _target.name) ||
        !renameOpened(handle, folder, _target.name, true)) {
      throwWin32(error);  // the temporary file stays open: discard() removes it
    }
  }
  _file = kNoFile;
  if (!::CloseHandle(handle)) throwWin32(::GetLastError());
}

void UploadFile::closeAndRemove() noexcept {
  if (isOpen()) {
    const HANDLE handle = handleOf(_file);
    // Gone with its handle, by whatever name it has now.
    FILE_DISPOSITION_INFO disposition{TRUE};
    ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    ::CloseHandle(handle);
    _file = kNoFile;
  }
}

}  // namespace pelmar::changes
