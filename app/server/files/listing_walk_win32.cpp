// The listing's walk on Windows: one folder at a time, with FindFirstFileExW.
#include "server/files/listing_walk.h"
#include "server/files/path_mapping.h"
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

#include <windows.h>

namespace pelmar::listing {
namespace {

namespace fs = std::filesystem;

std::wstring widenedRoot(const std::string& root) {
  return paths::fromUtf8(root).native();
}

[[noreturn]] void fail(const char* what, const fs::path& path, DWORD error) {
  throw fs::filesystem_error(what, path,
                             std::error_code(static_cast<int>(error), std::system_category()));
}

// The name in UTF-8; nothing for a name with a lone surrogate, which no UTF-8 text can hold.
std::optional<std::string> narrowed(const wchar_t* text, std::size_t length) {
  if (length == 0) {
    return std::string();
  }
  const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text,
                                         static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    return std::nullopt;
  }
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(length), out.data(),
                        size, nullptr, nullptr);
  return out;
}

// A name that cannot be written in UTF-8, as a log line shows it: its UTF-16 code units.
std::string codeUnits(std::wstring_view name) {
  std::string out;
  for (const wchar_t c : name) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char unit[8];
      std::snprintf(unit, sizeof unit, "<%04x>", static_cast<unsigned>(c));
      out += unit;
    }
  }
  return out;
}

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeToUnix = 116444736000000000;

void setModified(ListingEntry& entry, const FILETIME& time) {
  const auto ticks =
      static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime) -
      kFileTimeToUnix;
  const std::int64_t micros = ticks / 10;
  entry.seconds = micros / 1000000;
  entry.micros = static_cast<std::int32_t>(micros % 1000000);
  if (entry.micros < 0) {
    entry.micros += 1000000;
    entry.seconds -= 1;
  }
}

struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

struct FindCloser {
  HANDLE handle;
  ~FindCloser() { ::FindClose(handle); }
};

// Reparse points (junctions, symbolic links, and the like) are neither listed nor entered.
// While a folder is read, a handle on the folder itself (not on what a link there would lead
// to) is held without delete sharing, so it cannot be swapped for a junction meanwhile.
// One folder at a time, on the calling thread alone.

}  // namespace

Batches walk(const std::string& root, const WalkHelpers& /*helpers*/, LeftOut& leftOut) {
  Batches batches;
  EntryWriter writer;
  struct Folder {
    std::wstring absolute;
    std::string relative;
    std::size_t node;
  };
  std::vector<Folder> pending{{fs::path(widenedRoot(root)).native(), {}, 0}};
  std::size_t nodes = 1;
  bool isRoot = true;
  WIN32_FIND_DATAW found;
  while (!pending.empty()) {
    Folder folder = std::move(pending.back());
    pending.pop_back();
    // The root may be a junction to a folder; below it, none is entered.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (isRoot ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE held =
        ::CreateFileW(folder.absolute.c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      // Gone since it was seen, or held by another program that shares no deletion: the
      // listing shows the tree as met, and the folder as it could be read.
      if (!isRoot && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
        continue;
      }
      if (isRoot) {
        fail("cannot read folder", folder.absolute, error);
      }
      if (error != ERROR_SHARING_VIOLATION) {
        leftOut.folder(folder.relative,
                       std::error_code(static_cast<int>(error), std::system_category()));
        continue;
      }
    }
    const HandleCloser heldCloser{held};
    if (!isRoot && held != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION info;
      if (!::GetFileInformationByHandle(held, &info)) {
        leftOut.folder(folder.relative,
                       std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
        continue;
      }
      if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        continue;  // swapped for a link or a file since it was seen
      }
    }
    isRoot = false;
    std::wstring pattern = folder.absolute;
    if (pattern.back() != L'\\' && pattern.back() != L'/') {
      pattern += L'\\';
    }
    const std::size_t prefix = pattern.size();
    pattern += L'*';
    const HANDLE find =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                           FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) {
        continue;  // not even "." and "..": an empty drive root
      }
      if (folder.node == 0) {
        fail("cannot read folder", folder.absolute, error);
      }
      leftOut.folder(folder.relative,
                     std::error_code(static_cast<int>(error), std::system_category()));
      continue;
    }
    const FindCloser findCloser{find};
    auto batch = std::make_unique<Batch>();
    batch->node = folder.node;
    batch->firstNode = nodes;
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") {
        continue;
      }
      const DWORD attributes = found.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
          (attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        continue;
      }
      const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const std::optional<std::string> utf8Name = narrowed(name.data(), name.size());
      if (!utf8Name) {
        leftOut.name(folder.relative, codeUnits(name));
        continue;
      }
      if (changes::isUploadTemporaryName(*utf8Name)) {
        continue;
      }
      ListingEntry modified;
      setModified(modified, found.ftLastWriteTime);
      const std::string_view path =
          writer.add(*batch, folder.relative, *utf8Name, isFolder,
                     isFolder ? 0 : (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow,
                     modified.seconds, modified.micros);
      if (isFolder) {
        std::wstring absolute = pattern.substr(0, prefix);
        absolute += name;
        pending.push_back({std::move(absolute), std::string(path), nodes++});
      }
    } while (::FindNextFileW(find, &found));
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) {
      // What was read stays listed.
      leftOut.folder(folder.relative,
                     std::error_code(static_cast<int>(error), std::system_category()));
    }
    batches.push_back(std::move(batch));
  }
  return batches;
}

bool isExistingFolder(const std::string& root) {
  const DWORD attributes = ::GetFileAttributesW(widenedRoot(root).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  // A junction as the shared root is followed.
  std::error_code ec;
  return fs::is_directory(fs::path(widenedRoot(root)), ec);
}

}  // namespace pelmar::listing
