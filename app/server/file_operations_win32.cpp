// The change routes' system calls on Windows: wide-character calls on the mapped paths, which
// were confined to the shared root before they reach here.
#include "server/file_operations.h"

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

}  // namespace

void renameEntry(const fs::path& source, const fs::path& destination) {
  if (::GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (isMissing(error)) return;
    throwError(error);
  }
  if (source.lexically_normal() == destination.lexically_normal()) {
    return;
  }
  // Without MOVEFILE_REPLACE_EXISTING an existing destination makes the rename fail, so no
  // other file is lost. A change of letter case alone names the same entry and goes through.
  if (!::MoveFileExW(source.c_str(), destination.c_str(), 0)) {
    throwError(::GetLastError());
  }
}

void deleteEntry(const fs::path& target) {
  removeEntry(target.native());
}

bool UploadFile::createTemporary() {
  const HANDLE handle = ::CreateFileW(_temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      return false;
    }
    _temporary.clear();
    throwError(error);
  }
  _file = reinterpret_cast<std::intptr_t>(handle);
  return true;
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
  if (::MoveFileExW(_temporary.c_str(), _target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return;
  }
  const DWORD error = ::GetLastError();
  // A read-only file is replaced too, as on other systems; a folder never is.
  const DWORD attributes = ::GetFileAttributesW(_target.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      ::SetFileAttributesW(_target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) &&
      ::MoveFileExW(_temporary.c_str(), _target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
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
