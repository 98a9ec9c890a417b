#include "server/listing.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "server/media_types.h"
#include "server/time_format.h"
#include "server/utf8.h"

#ifdef _WIN32
#include "server/path_mapping.h"

#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pelmar {
namespace {

namespace fs = std::filesystem;

using Entry = ListingEntry;

// --- order -------------------------------------------------------------------------------

// Rank of a code point in UTF-16 code-unit order: code points above U+FFFF are written with
// surrogates (D800..DFFF), which sort before U+E000..U+FFFF.
char32_t utf16Rank(char32_t cp) {
  return cp >= 0xE000 && cp <= 0xFFFF ? cp + 0x200000 : cp;
}

// UTF-16 code-unit order of two well-formed UTF-8 texts, without converting them.
bool utf16Less(std::string_view a, std::string_view b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ib == b.end()) {
    return false;
  }
  if (ia == a.end()) {
    return true;
  }
  std::size_t i = static_cast<std::size_t>(ia - a.begin());
  if (static_cast<unsigned char>(*ia) < 0x80 && static_cast<unsigned char>(*ib) < 0x80) {
    return static_cast<unsigned char>(*ia) < static_cast<unsigned char>(*ib);
  }
  // Both texts agree before `i`, so the code point that holds the first difference starts at
  // the same place in both.
  i = utf8::characterStart(a, i);
  return utf16Rank(utf8::decodeAt(a, i)) < utf16Rank(utf8::decodeAt(b, i));
}

// --- JSON --------------------------------------------------------------------------------

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    out.append(text.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + start, text.size() - start);
  out += '"';
}

}  // namespace

// Written by hand: on the 100,000 files of the listing benchmark it takes 46 ms of CPU where
// building the same document with Boost.JSON and serializing it takes 181 ms
// (bench/listing_json_bench.cpp, median of 3, Release).
std::string listingJson(const std::vector<ListingEntry>& entries) {
  std::string out;
  std::size_t estimate = 2;
  for (const auto& e : entries) {
    estimate += 2 * e.path.size() + 120;
  }
  out.reserve(estimate);
  out += '[';
  bool first = true;
  for (const auto& e : entries) {
    if (!first) {
      out += ',';
    }
    first = false;
    out += e.folder ? R"({"type":"folder","path":)" : R"({"type":"file","path":)";
    appendJsonString(out, e.path);
    out += R"(,"name":)";
    const std::string_view name = std::string_view(e.path).substr(e.nameStart);
    appendJsonString(out, name);
    if (!e.folder) {
      out += R"(,"size":)";
      out += std::to_string(e.size);
      out += R"(,"mime":)";
      // The last dot of the whole path is in the name unless the name has none; a dot in a
      // folder above would leave a separator in the extension, which matches nothing too.
      appendJsonString(out, mediaTypeOrDefault(name));
    }
    out += R"(,"modified":")";
    appendIsoLocalTime(out, e.seconds, e.micros);
    out += "\"}";
  }
  out += ']';
  return out;
}

namespace {

Entry makeEntry(const std::string& parent, std::string_view name, bool folder) {
  Entry entry;
  entry.folder = folder;
  entry.path.reserve(parent.size() + name.size() + 1);
  entry.path = parent;
  if (!parent.empty()) {
    entry.path += '/';
  }
  entry.nameStart = entry.path.size();
  utf8::appendReplacingInvalid(entry.path, name);
  return entry;
}

// --- walk --------------------------------------------------------------------------------

#ifndef _WIN32

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  throw fs::filesystem_error(what, fs::path(path), std::error_code(error, std::generic_category()));
}

struct Pending {
  std::string absolute;  // as the system names it, bytes
  std::string relative;  // as the listing writes it
};

// One folder read at a time, with no descriptor kept open for its ancestors, so a deep tree
// cannot run out of descriptors. Attributes come from one lstat-like call per entry, relative
// to the open folder.
std::vector<Entry> walk(const std::string& root) {
  std::vector<Entry> entries;
  std::vector<Pending> pending{{root, std::string()}};
  bool isRoot = true;
  while (!pending.empty()) {
    Pending folder = std::move(pending.back());
    pending.pop_back();
    // The root may be a link to a folder; below it, links are never entered, even one that
    // replaced a folder after it was seen.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW);
    const int fd = ::open(folder.absolute.c_str(), flags);
    if (fd < 0) {
      const int error = errno;
      // Gone, or no longer a folder, since it was seen: the listing shows the tree as met.
      if (!isRoot && (error == ENOENT || error == ENOTDIR || error == ELOOP)) {
        continue;
      }
      fail("cannot read folder", folder.absolute, error);
    }
    isRoot = false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      ::close(fd);
      fail("cannot read folder", folder.absolute, error);
    }
    for (;;) {
      errno = 0;
      const dirent* item = ::readdir(dir);
      if (item == nullptr) {
        if (errno != 0) {
          const int error = errno;
          ::closedir(dir);
          fail("cannot read folder", folder.absolute, error);
        }
        break;
      }
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      struct stat st {};
      if (::fstatat(fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (error == ENOENT) {
          continue;  // removed since the folder was read
        }
        ::closedir(dir);
        fail("cannot read attributes", folder.absolute + '/' + item->d_name, error);
      }
      const bool isFolder = S_ISDIR(st.st_mode);
      if (!isFolder && !S_ISREG(st.st_mode)) {
        continue;  // links, devices, sockets, pipes
      }
      Entry entry = makeEntry(folder.relative, name, isFolder);
      entry.size = isFolder ? 0 : static_cast<std::uint64_t>(st.st_size);
      entry.seconds = st.st_mtim.tv_sec;
      entry.micros = static_cast<std::int32_t>(st.st_mtim.tv_nsec / 1000);
      if (isFolder) {
        std::string absolute = folder.absolute;
        if (absolute.back() != '/') {
          absolute += '/';
        }
        absolute += name;
        pending.push_back({std::move(absolute), entry.path});
      }
      entries.push_back(std::move(entry));
    }
    ::closedir(dir);
  }
  return entries;
}

bool isExistingFolder(const std::string& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode);
  }
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG) {
    return false;
  }
  fail("cannot read shared folder", root, error);
}

#else

std::wstring widenedRoot(const std::string& root) {
  return paths::fromUtf8(root).native();
}

[[noreturn]] void fail(const char* what, const fs::path& path, DWORD error) {
  throw fs::filesystem_error(what, path,
                             std::error_code(static_cast<int>(error), std::system_category()));
}

std::string narrowed(const wchar_t* text, std::size_t length) {
  if (length == 0) {
    return {};
  }
  // A lone surrogate, which no UTF-8 text can hold, becomes U+FFFD.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                        nullptr);
  return out;
}

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeToUnix = 116444736000000000;

void setModified(Entry& entry, const FILETIME& time) {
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
std::vector<Entry> walk(const std::string& root) {
  std::vector<Entry> entries;
  struct Folder {
    std::wstring absolute;
    std::string relative;
  };
  std::vector<Folder> pending{{fs::path(widenedRoot(root)).native(), {}}};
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
      if (isRoot || error != ERROR_SHARING_VIOLATION) {
        fail("cannot read folder", folder.absolute, error);
      }
    }
    const HandleCloser heldCloser{held};
    if (!isRoot && held != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION info;
      if (!::GetFileInformationByHandle(held, &info)) {
        fail("cannot read attributes", folder.absolute, ::GetLastError());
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
      fail("cannot read folder", folder.absolute, error);
    }
    const FindCloser findCloser{find};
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
      Entry entry = makeEntry(folder.relative, narrowed(name.data(), name.size()), isFolder);
      entry.size = isFolder ? 0 : (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
      setModified(entry, found.ftLastWriteTime);
      if (isFolder) {
        std::wstring absolute = pattern.substr(0, prefix);
        absolute += name;
        pending.push_back({std::move(absolute), entry.path});
      }
      entries.push_back(std::move(entry));
    } while (::FindNextFileW(find, &found));
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) {
      fail("cannot read folder", folder.absolute, error);
    }
  }
  return entries;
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

#endif

}  // namespace

std::string buildListingJson(const std::string& sharedRoot) {
  if (sharedRoot.empty() || !isExistingFolder(sharedRoot)) {
    return "[]";
  }
  std::vector<Entry> entries = walk(sharedRoot);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) {
      return a.folder;
    }
    return utf16Less(a.path, b.path);
  });
  return listingJson(entries);
}

}  // namespace pelmar
