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

#if defined(_WIN32) && !defined(PELMAR_PORTABLE_LISTING)
#define PELMAR_PORTABLE_LISTING 1
#endif

#ifndef PELMAR_PORTABLE_LISTING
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

#ifndef PELMAR_PORTABLE_LISTING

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

// Windows: names come as UTF-16 and are written out as UTF-8; junctions and links are not
// folders to std::filesystem and are skipped with the other special entries.
std::vector<Entry> walk(const std::string& root) {
  std::vector<Entry> entries;
  struct Folder {
    fs::path absolute;
    std::string relative;
  };
  std::vector<Folder> pending{{fs::path(std::u8string(root.begin(), root.end())), {}}};
  while (!pending.empty()) {
    Folder folder = std::move(pending.back());
    pending.pop_back();
    for (const auto& item : fs::directory_iterator(folder.absolute)) {
      const auto status = item.symlink_status();
      const bool isFolder = status.type() == fs::file_type::directory;
      if (!isFolder && status.type() != fs::file_type::regular) continue;
      const std::u8string name8 = item.path().filename().u8string();
      const std::string_view name(reinterpret_cast<const char*>(name8.data()), name8.size());
      Entry entry = makeEntry(folder.relative, name, isFolder);
      entry.size = isFolder ? 0 : item.file_size();
      const auto modified = std::chrono::floor<std::chrono::microseconds>(
          std::chrono::file_clock::to_sys(item.last_write_time()));
      const auto whole = std::chrono::floor<std::chrono::seconds>(modified);
      entry.seconds = whole.time_since_epoch().count();
      entry.micros = static_cast<std::int32_t>((modified - whole).count());
      if (isFolder) pending.push_back({item.path(), entry.path});
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

bool isExistingFolder(const std::string& root) {
  std::error_code ec;
  return fs::is_directory(fs::path(std::u8string(root.begin(), root.end())), ec);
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
