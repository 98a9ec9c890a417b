// The change routes' system calls on Windows: wide-character calls on the mapped paths, which
// were confined to the shared root before they reach here.
#include "server/files/file_operations.h"

#include "server/files/path_mapping.h"
#include "server/files/upload_names.h"

#include <windows.h>

#include <system_error>
#include <vector>

namespace pelmar::changes {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwError(DWORD error) {
  throw std::system_error(static_cast<int>(error), std::system_category());
}

bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : _handle(handle) {}
  ~Handle() {
    if (_handle != INVALID_HANDLE_VALUE) ::CloseHandle(_handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return _handle; }
  bool valid() const { return _handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE _handle;
};

// The entry itself, never what a link or junction there leads to, ready to be deleted. No
// other program may rename or delete it while it is open, so a folder being emptied cannot
// be swapped for a junction meanwhile.
Handle openForDelete(const std::wstring& path) {
  return Handle(::CreateFileW(
      path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Marks the open entry for deletion; it goes when its last handle closes. A read-only file is
// deleted too, as on other systems.
void deleteByHandle(const Handle& entry, DWORD attributes) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (::SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition,
                                   sizeof disposition)) {
    return;
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    if (::SetFileInformationByHandle(entry.get(), FileBasicInfo, &basic, sizeof basic) &&
        ::SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition,
                                     sizeof disposition)) {
      return;
    }
    error = ::GetLastError();
  }
  throwError(error);
}

void removeEntry(const std::wstring& path);

// Deletes everything inside the open folder `path`, then the folder.
void removeFolder(const Handle& folder, const std::wstring& path, DWORD attributes) {
  std::vector<std::wstring> children;
  std::vector<char> buffer(64 * 1024);
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(folder.get(), kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_MORE_FILES) break;
      throwError(error);
    }
    kind = FileIdBothDirectoryInfo;
    std::size_t offset = 0;
    for (;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
      const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        children.emplace_back(name);
      }
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
  }
  std::wstring prefix = path;
  if (prefix.back() != L'\\' && prefix.back() != L'/') prefix += L'\\';
  for (const auto& child : children) {
    removeEntry(prefix + child);
  }
  deleteByHandle(folder, attributes);
}

// Deletes the file, link or folder at `path`; a link or junction goes as itself.
void removeEntry(const std::wstring& path) {
  const Handle entry = openForDelete(path);
  if (!entry.valid()) {
    const DWORD error = ::GetLastError();
    if (isMissing(error)) return;
    throwError(error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(entry.get(), &info)) {
    throwError(::GetLastError());
  }
  const DWORD attributes = info.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    removeFolder(entry, path, attributes);
  } else {
    deleteByHandle(entry, attributes);
  }
}

// Creates the folder and every missing ancestor.
void makeFoldersAt(const fs::path& folder) {
  fs::path target = folder.lexically_normal();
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
    throw std::system_error(error ? error : std::make_error_code(std::errc::file_exists));
  }
}

bool isSharedRootItself(const std::string& root, const fs::path& target) {
  return paths::resolve(target) == paths::resolve(paths::mappedPath(root, ""));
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

}  // namespace

Verdict makeFolders(const std::string& sharedRoot, std::string_view relative) {
  const auto folder = paths::confineToSharedRoot(sharedRoot, relative);
  if (!folder) return Verdict::refused;
  if (!paths::fitsPathLimits(*folder)) return Verdict::tooLong;
  makeFoldersAt(*folder);
  return Verdict::done;
}

Verdict renameEntry(const std::string& sharedRoot, std::string_view oldRelative,
                    std::string_view newRelative) {
  const auto source = paths::confineToSharedRoot(sharedRoot, oldRelative);
  const auto destination = paths::confineToSharedRoot(sharedRoot, newRelative);
  if (!source || !destination || isSharedRootItself(sharedRoot, *source)) return Verdict::refused;
  const DWORD attributes = ::GetFileAttributesW(source->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (isMissing(error)) return Verdict::done;
    throwError(error);
  }
  if (source->lexically_normal() == destination->lexically_normal()) {
    return Verdict::done;
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  const std::size_t deeper =
      folder && destination->native().size() > source->native().size() ? longestBelow(*source) : 0;
  if (!paths::fitsPathLimits(*destination, deeper)) return Verdict::tooLong;
  // Without MOVEFILE_REPLACE_EXISTING an existing destination makes the rename fail, so no
  // other file is lost. A change of letter case alone names the same entry and goes through.
  if (!::MoveFileExW(source->c_str(), destination->c_str(), 0)) {
    throwError(::GetLastError());
  }
  return Verdict::done;
}

Verdict deleteEntry(const std::string& sharedRoot, std::string_view relative) {
  const auto target = paths::confineToSharedRoot(sharedRoot, relative);
  if (!target || isSharedRootItself(sharedRoot, *target)) return Verdict::refused;
  removeEntry(target->native());
  return Verdict::done;
}

std::optional<UploadTarget> uploadTargetBelow(const std::string& sharedRoot,
                                              std::string_view relative) {
  const auto mapped = paths::confineToSharedRoot(sharedRoot, relative);
  if (!mapped) return std::nullopt;
  const std::string name = paths::toUtf8(mapped->filename());
  if (name.empty() || name == "." || name == "..") {
    throw std::system_error(std::make_error_code(std::errc::is_a_directory));
  }
  if (!paths::fitsPathLimits(*mapped)) throw PathTooLong();
  makeFoldersAt(mapped->parent_path());
  // The system would answer "access denied", which tells the user the wrong thing.
  std::error_code ec;
  if (fs::is_directory(*mapped, ec)) {
    throw std::system_error(std::make_error_code(std::errc::is_a_directory));
  }
  return UploadTarget{*mapped};
}

void removeLeftoverUploads(const std::string& sharedRoot, fs::file_time_type writtenBefore,
                           const std::function<bool()>& stop) {
  std::error_code ec;
  // Links and junctions are not entered.
  for (fs::recursive_directory_iterator it(paths::mappedPath(sharedRoot, ""), ec), end;
       !ec && it != end && !stop(); it.increment(ec)) {
    std::error_code entryError;
    if (isUploadTemporaryName(paths::toUtf8(it->path().filename())) &&
        it->is_regular_file(entryError) && !it->is_symlink(entryError) &&
        it->last_write_time(entryError) < writtenBefore && !entryError) {
      ::DeleteFileW(it->path().c_str());
    }
  }
}

void UploadFile::createTemporary() {
  const fs::path folder = _target.path.parent_path();
  const std::string name = paths::toUtf8(_target.path.filename());
  for (int attempt = 0;; ++attempt) {
    const fs::path temporary = folder / paths::fromUtf8(temporaryNameFor(name));
    const HANDLE handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      _temporary = temporary;
      _file = reinterpret_cast<std::intptr_t>(handle);
      return;
    }
    const DWORD error = ::GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 8) {
      throwError(error);
    }
  }
}

void UploadFile::writeToFile(const char* data, std::size_t size) {
  const auto handle = reinterpret_cast<HANDLE>(_file);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(handle, data, chunk, &written, nullptr)) {
      throwError(::GetLastError());
    }
    data += written;
    size -= written;
  }
}

void UploadFile::closeAndReplace() {
  const auto handle = reinterpret_cast<HANDLE>(_file);
  _file = kNoFile;
  if (!::CloseHandle(handle)) {
    throwError(::GetLastError());
  }
  // One step: readers see the old file or the new one, never a part of it.
  if (::MoveFileExW(_temporary.c_str(), _target.path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return;
  }
  const DWORD error = ::GetLastError();
  // A read-only file is replaced too, as on other systems; a folder never is.
  const DWORD attributes = ::GetFileAttributesW(_target.path.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      ::SetFileAttributesW(_target.path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) &&
      ::MoveFileExW(_temporary.c_str(), _target.path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return;
  }
  throwError(error);
}

void UploadFile::closeAndRemove() noexcept {
  if (isOpen()) {
    ::CloseHandle(reinterpret_cast<HANDLE>(_file));
    _file = kNoFile;
  }
  if (!_temporary.empty()) {
    ::DeleteFileW(_temporary.c_str());
  }
}

}  // namespace pelmar::changes
