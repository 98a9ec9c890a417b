#include "server/files/listing.h"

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

#include "server/files/upload_names.h"
#include "server/http/media_types.h"
#include "server/http/time_format.h"
#include "server/http/utf8.h"

#ifdef _WIN32
#include "server/files/path_mapping.h"

#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#endif

namespace pelmar {
namespace {

namespace fs = std::filesystem;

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

// --- entries as the walk meets them ------------------------------------------------------

// What the walk wrote for one folder, or for one part of a large folder: each entry's path
// followed at once by its JSON object, all in one block of text, so that the reply is put
// together by copying each object once, in order.
struct Batch {
  struct Item {
    std::size_t start;  // of the path in `text`; the object follows it
    std::uint32_t pathSize;
    std::uint32_t nameSize;  // the end of the path
    std::uint32_t jsonSize;
    std::int32_t folder;  // -1 for a file, else its place among the batch's folders, from 0
  };
  std::size_t node = 0;       // the folder the entries are in; the root is 0
  std::size_t firstNode = 0;  // the number given to the batch's first folder, the others
                              // following it
  std::string text;
  std::vector<Item> items;
  std::int32_t folders = 0;
};

using Batches = std::vector<std::unique_ptr<Batch>>;

// Writes entries into batches. One writer per thread.
class EntryWriter {
 public:
  // Returns the entry's path, valid until the next call.
  std::string_view add(Batch& batch, std::string_view parent, std::string_view name, bool folder,
                       std::uint64_t size, std::int64_t seconds, std::int32_t micros) {
    _path.assign(parent);
    if (!parent.empty()) {
      _path += '/';
    }
    const std::size_t nameStart = _path.size();
    const std::int32_t number = folder ? batch.folders++ : -1;
    utf8::appendReplacingInvalid(_path, name);

    std::string& out = batch.text;
    const std::size_t start = out.size();
    out += _path;
    out += folder ? R"({"type":"folder","path":)" : R"({"type":"file","path":)";
    appendJsonString(out, _path);
    out += R"(,"name":)";
    const std::string_view entryName = std::string_view(_path).substr(nameStart);
    appendJsonString(out, entryName);
    if (!folder) {
      out += R"(,"size":)";
      char digits[24];
      const auto written = std::to_chars(std::begin(digits), std::end(digits), size);
      out.append(digits, written.ptr);
      out += R"(,"mime":)";
      // The last dot of the whole path is in the name unless the name has none; a dot in a
      // folder above would leave a separator in the extension, which matches nothing too.
      appendJsonString(out, mediaTypeOrDefault(entryName));
    }
    out += R"(,"modified":")";
    appendModified(out, seconds, micros);
    out += "\"}";
    batch.items.push_back({start, static_cast<std::uint32_t>(_path.size()),
                           static_cast<std::uint32_t>(_path.size() - nameStart),
                           static_cast<std::uint32_t>(out.size() - start - _path.size()), number});
    return _path;
  }

 private:
  // The same text as appendIsoLocalTime, whose local-time conversion is what costs: the
  // files of a folder are often written within the same second, so the text up to the
  // fraction is kept for the last second met.
  void appendModified(std::string& out, std::int64_t seconds, std::int32_t micros) {
    if (!_haveSecond || seconds != _second) {
      // With one microsecond the fraction comes out as ".000001", unless the time could not
      // be converted and stands for the epoch, fraction and all.
      _secondText.clear();
      appendIsoLocalTime(_secondText, seconds, 1);
      _converted = _secondText.size() >= 7 &&
                   std::string_view(_secondText).substr(_secondText.size() - 7) == ".000001";
      if (_converted) {
        _secondText.resize(_secondText.size() - 6);
      }
      _second = seconds;
      _haveSecond = true;
    }
    out += _secondText;
    if (!_converted) {
      return;
    }
    const auto threeDigits = [&out](std::int32_t value) {
      out += static_cast<char>('0' + value / 100);
      out += static_cast<char>('0' + value / 10 % 10);
      out += static_cast<char>('0' + value % 10);
    };
    threeDigits(micros / 1000);
    if (micros % 1000 != 0) {
      threeDigits(micros % 1000);
    }
  }

  std::string _path;
  bool _haveSecond = false;
  std::int64_t _second = 0;
  std::string _secondText;  // up to and with the decimal point when `_converted`
  bool _converted = false;
};

// --- order and reply ---------------------------------------------------------------------

// The order of the whole listing follows from each folder's own: in a folder, a file sits
// where its name sorts, a subfolder where its name sorts, and the entries below the subfolder,
// whose paths all go on with "name/", where "name/" sorts. So each folder's entries are sorted
// by their short names alone, then read out depth first: once for the folders, once for the
// files.
struct Key {
  const char* name;  // the JSON object follows it
  std::uint32_t nameSize;
  std::uint32_t jsonSize;
  enum Kind : std::uint8_t { file, folder, below } kind;  // `below`: "name/"
  std::size_t node;                                       // of a folder's own entries
};

// The UTF-16 code-unit order of the keys' texts ("name", or "name/" below a folder).
bool keyLess(const Key& a, const Key& b) {
  const std::string_view x(a.name, a.nameSize);
  const std::string_view y(b.name, b.nameSize);
  const std::size_t common = std::min(x.size(), y.size());
  if (std::memcmp(x.data(), y.data(), common) != 0) {
    return utf16Less(x, y);
  }
  // One name starts the other, or both are the same folder's.
  const auto next = [](std::string_view text, const Key& key, std::size_t at) -> int {
    if (at < text.size()) return static_cast<unsigned char>(text[at]);
    return key.kind == Key::below ? '/' : -1;
  };
  // At most one of them is a character of a name, which sorts after "/" and the end alike
  // when it is beyond ASCII.
  return next(x, a, common) < next(y, b, common);
}

std::string joinSorted(const Batches& batches) {
  std::size_t nodes = 1;
  std::size_t size = 2;
  for (const auto& batch : batches) {
    nodes = std::max(nodes, batch->firstNode + static_cast<std::size_t>(batch->folders));
  }
  std::vector<std::vector<Key>> children(nodes);
  for (const auto& batch : batches) {
    auto& keys = children[batch->node];
    for (const auto& item : batch->items) {
      const char* name = batch->text.data() + item.start + item.pathSize - item.nameSize;
      if (item.folder < 0) {
        keys.push_back({name, item.nameSize, item.jsonSize, Key::file, 0});
      } else {
        const std::size_t node = batch->firstNode + static_cast<std::size_t>(item.folder);
        keys.push_back({name, item.nameSize, item.jsonSize, Key::folder, node});
        keys.push_back({name, item.nameSize, item.jsonSize, Key::below, node});
      }
      size += item.jsonSize + 1;
    }
  }
  for (auto& keys : children) {
    std::sort(keys.begin(), keys.end(), keyLess);
  }

  std::string out;
  out.reserve(size);
  out += '[';
  // Depth first without recursion, so that a deep tree cannot exhaust the stack.
  const auto readOut = [&](Key::Kind wanted) {
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, 0}};  // node, next key
    while (!stack.empty()) {
      auto& [node, at] = stack.back();
      if (at == children[node].size()) {
        stack.pop_back();
        continue;
      }
      const Key& key = children[node][at++];
      if (key.kind == Key::below) {
        stack.emplace_back(key.node, 0);
      } else if (key.kind == wanted) {
        if (out.size() > 1) {
          out += ',';
        }
        out.append(key.name + key.nameSize, key.jsonSize);
      }
    }
  };
  readOut(Key::folder);
  readOut(Key::file);
  out += ']';
  return out;
}

// --- what the walk leaves out -----------------------------------------------------------

// Bytes as a log line can show them: printable ASCII as it is, anything else as \xHH.
std::string escaped(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// One bad folder or name must not take the whole listing away: what the walk could not read,
// or could not name without confusing it with another entry, is left out and told once per
// listing. Shared by the threads of a walk.
class LeftOut {
 public:
  // A folder that is listed but could not be entered, or read to its end.
  void folder(std::string_view relative, const std::error_code& error) {
    note(_folders, escaped(relative), error.message());
  }
  // An entry whose attributes could not be read.
  void entry(std::string_view relative, const std::error_code& error) {
    note(_entries, escaped(relative), error.message());
  }
  // A name that is not valid text (UTF-8 here, UTF-16 on Windows), with the entries below it.
  void name(std::string_view parent, std::string_view raw) {
    std::string path = escaped(parent);
    if (!path.empty()) path += '/';
    path += escaped(raw);
    note(_names, path, {});
  }

  void tell(const std::string& root) const {
    const std::lock_guard lock(_mutex);
    tellOne(root, _folders, "folders could not be read and are listed without their content");
    tellOne(root, _entries, "entries whose attributes could not be read are left out");
    tellOne(root, _names, "names that are not valid Unicode text are left out");
  }

 private:
  struct Kind {
    std::size_t count = 0;
    std::string first;
  };

  // `shown`: the path as the log line shows it.
  void note(Kind& kind, std::string shown, const std::string& reason) {
    const std::lock_guard lock(_mutex);
    if (kind.count++ == 0) {
      kind.first = std::move(shown);
      if (!reason.empty()) kind.first += ": " + reason;
    }
  }

  static void tellOne(const std::string& root, const Kind& kind, const char* what) {
    if (kind.count == 0) return;
    std::fprintf(stderr, "Listing of %s: %zu %s (first: %s)\n", escaped(root).c_str(), kind.count,
                 what, kind.first.c_str());
    std::fflush(stderr);
  }

  mutable std::mutex _mutex;
  Kind _folders;
  Kind _entries;
  Kind _names;
};

// --- walk --------------------------------------------------------------------------------

#ifndef _WIN32

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  throw fs::filesystem_error(what, fs::path(path), std::error_code(error, std::generic_category()));
}

// Entries are read a folder at a time; their attributes, one lstat-like call each relative to
// the open folder, are taken in parts of at most this many, which any thread of the walk may
// take.
constexpr std::size_t kPartSize = 256;

struct FolderToRead {
  std::string relative;  // below the root: the bytes on the disk, which are the listing's
  bool isRoot = false;
  std::size_t node = 0;
};

// A folder whose names have been read, open while parts of it wait.
struct OpenFolder {
  DIR* dir = nullptr;
  std::string relative;
  std::size_t node = 0;
  std::string names;  // each one a d_type byte, the name, then '\0'
  OpenFolder() = default;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() {
    if (dir != nullptr) ::closedir(dir);
  }
};

struct Part {
  std::shared_ptr<OpenFolder> folder;
  std::size_t begin;  // in `names`
  std::size_t end;
};

// The walk shared by the calling thread and its helpers. Parts of folders already open go
// before new folders, so that only about as many folders are open as there are threads, and
// no descriptor is kept for an ancestor: a deep tree cannot run out of descriptors.
class SharedWalk {
 public:
  SharedWalk(const std::string& root, LeftOut& leftOut) : _root(root), _leftOut(leftOut) {
    _folders.push_back({std::string(), true, 0});
  }
  SharedWalk(const SharedWalk&) = delete;
  SharedWalk& operator=(const SharedWalk&) = delete;
  ~SharedWalk() {
    if (_rootFd >= 0) ::close(_rootFd);
  }

  // Takes work until none is left; returns at once when the walk is over.
  void work() {
    EntryWriter writer;
    std::vector<FolderToRead> found;
    std::unique_lock lock(_mutex);
    for (;;) {
      _changed.wait(
          lock, [this] { return _error || !_parts.empty() || !_folders.empty() || _busy == 0; });
      if (_error || (_parts.empty() && _folders.empty())) {
        return;
      }
      ++_busy;
      std::optional<Part> part;
      std::optional<FolderToRead> folder;
      if (!_parts.empty()) {
        part = std::move(_parts.back());
        _parts.pop_back();
      } else {
        folder = std::move(_folders.back());
        _folders.pop_back();
      }
      lock.unlock();
      std::unique_ptr<Batch> batch;
      std::exception_ptr error;
      try {
        batch = std::make_unique<Batch>();
        if (folder) {
          part = open(*folder);
        }
        if (part) {
          readPart(*part, writer, *batch, found);
        }
      } catch (...) {
        error = std::current_exception();
      }
      part.reset();  // closes a folder whose last part this was
      lock.lock();
      --_busy;
      if (!error) {
        try {
          batch->firstNode = _nodes;
          _folders.reserve(_folders.size() + found.size());
          _batches.reserve(_batches.size() + 1);
        } catch (...) {
          error = std::current_exception();
        }
      }
      if (error) {
        // Whatever failed, even memory, ends the walk: no thread is left waiting.
        if (!_error) _error = error;
        _parts.clear();
        _folders.clear();
      } else {
        for (auto& f : found) {
          f.node = _nodes++;
          _folders.push_back(std::move(f));
        }
        if (!batch->items.empty()) _batches.push_back(std::move(batch));
      }
      found.clear();
      _changed.notify_all();
    }
  }

  // Once every thread that took work has finished it: what the walk found.
  Batches finish() {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return _busy == 0; });
    if (_error) std::rethrow_exception(_error);
    return std::move(_batches);
  }

 private:
  // Reads a folder's names; hands out all its parts but the first, which it returns.
  std::optional<Part> open(FolderToRead& folder) {
    int fd = -1;
    if (folder.isRoot) {
      // The root may be a link to a folder; below it, links are never entered.
      fd = ::open(_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) fail("cannot read folder", _root, errno);
      _rootFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (_rootFd < 0) {
        const int error = errno;
        ::close(fd);
        fail("cannot read folder", _root, error);
      }
    } else {
      fd = openBelowRoot(folder.relative);
      if (fd < 0) {
        const int error = errno;
        // Gone, or no longer a folder (a link now), since it was seen: the listing shows the
        // tree as met. Anything else: listed, not entered.
        if (error != ENOENT && error != ENOTDIR && error != ELOOP && error != EXDEV) {
          _leftOut.folder(folder.relative, std::error_code(error, std::generic_category()));
        }
        return std::nullopt;
      }
    }
    auto open = std::make_shared<OpenFolder>();
    open->dir = ::fdopendir(fd);
    if (open->dir == nullptr) {
      const int error = errno;
      ::close(fd);
      if (folder.isRoot) fail("cannot read folder", _root, error);
      _leftOut.folder(folder.relative, std::error_code(error, std::generic_category()));
      return std::nullopt;
    }
    open->relative = std::move(folder.relative);
    open->node = folder.node;
    std::vector<std::size_t> starts;
    for (;;) {
      errno = 0;
      const dirent* item = ::readdir(open->dir);
      if (item == nullptr) {
        if (errno != 0) {
          // What was read stays listed.
          _leftOut.folder(open->relative, std::error_code(errno, std::generic_category()));
        }
        break;
      }
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      const unsigned char type = item->d_type;
      if (type != DT_UNKNOWN && type != DT_DIR && type != DT_REG) {
        continue;  // links, devices, sockets, pipes
      }
      if (changes::isUploadTemporaryName(name)) {
        continue;
      }
      // Written as anything else, it would name another entry, or none that a route finds.
      if (!utf8::isValid(name)) {
        _leftOut.name(open->relative, name);
        continue;
      }
      if (starts.size() % kPartSize == 0) {
        starts.push_back(open->names.size());
      }
      open->names += static_cast<char>(type);
      open->names += name;
      open->names += '\0';
    }
    if (starts.empty()) {
      return std::nullopt;
    }
    starts.push_back(open->names.size());
    if (starts.size() > 2) {
      const std::lock_guard lock(_mutex);
      for (std::size_t i = 1; i + 1 < starts.size(); ++i) {
        _parts.push_back({open, starts[i], starts[i + 1]});
      }
      _changed.notify_all();
    }
    return Part{std::move(open), starts[0], starts[1]};
  }

  // A folder below the root, without a path the system could find too long and without
  // following any link on the way: the kernel keeps the whole resolution beneath the root.
  int openBelowRoot(const std::string& relative) const {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    if (relative.size() < PATH_MAX) {
      open_how how{};
      how.flags = kFlags;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      const long fd = ::syscall(SYS_openat2, _rootFd, relative.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno != ENOSYS && errno != EAGAIN && errno != EPERM && errno != E2BIG) return -1;
    }
    // Older kernels, and paths too long for one call: one segment at a time.
    int at = _rootFd;
    std::size_t from = 0;
    for (;;) {
      const std::size_t slash = relative.find('/', from);
      const std::string segment = relative.substr(from, slash - from);
      const int fd = ::openat(at, segment.c_str(), kFlags);
      const int error = errno;
      if (at != _rootFd) ::close(at);
      if (fd < 0 || slash == std::string::npos) {
        errno = error;
        return fd;
      }
      at = fd;
      from = slash + 1;
    }
  }

  void readPart(const Part& part, EntryWriter& writer, Batch& batch,
                std::vector<FolderToRead>& found) {
    const OpenFolder& folder = *part.folder;
    const int fd = ::dirfd(folder.dir);
    batch.node = folder.node;
    // Each entry: its path, then an object that holds it twice (its name being the end of it)
    // beside about 120 bytes of keys, type, size and time.
    const auto names = static_cast<std::size_t>(
        std::count(folder.names.begin() + static_cast<std::ptrdiff_t>(part.begin),
                   folder.names.begin() + static_cast<std::ptrdiff_t>(part.end), '\0'));
    batch.text.reserve(names * (3 * (folder.relative.size() + 1) + 128) +
                       3 * (part.end - part.begin));
    std::string entryPath;
    std::size_t at = part.begin;
    while (at < part.end) {
      const char* name = folder.names.data() + at + 1;
      const std::size_t length = std::char_traits<char>::length(name);
      at += length + 2;
      struct stat st {};
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (error != ENOENT) {  // else removed since the folder was read
          entryPath = folder.relative;
          if (!entryPath.empty()) entryPath += '/';
          entryPath += name;
          _leftOut.entry(entryPath, std::error_code(error, std::generic_category()));
        }
        continue;
      }
      const bool isFolder = S_ISDIR(st.st_mode);
      if (!isFolder && !S_ISREG(st.st_mode)) {
        continue;  // links, devices, sockets, pipes
      }
      const std::string_view path =
          writer.add(batch, folder.relative, std::string_view(name, length), isFolder,
                     isFolder ? 0 : static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec,
                     static_cast<std::int32_t>(st.st_mtim.tv_nsec / 1000));
      if (isFolder) {
        found.push_back({std::string(path), false, 0});
      }
    }
  }

  const std::string _root;
  LeftOut& _leftOut;
  int _rootFd = -1;  // set by the thread that opens the root, before any other folder is met
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<Part> _parts;
  std::vector<FolderToRead> _folders;
  unsigned _busy = 0;      // threads holding a part or a folder
  std::size_t _nodes = 1;  // folders numbered, the root first
  std::exception_ptr _error;
  Batches _batches;
};

Batches walk(const std::string& root, const WalkHelpers& helpers, LeftOut& leftOut) {
  auto shared = std::make_shared<SharedWalk>(root, leftOut);
  if (helpers.post) {
    for (unsigned i = 0; i < helpers.count; ++i) {
      helpers.post([shared] { shared->work(); });
    }
  }
  shared->work();
  return shared->finish();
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

#endif

}  // namespace

std::string buildListingJson(const std::string& sharedRoot, const WalkHelpers& helpers) {
  if (sharedRoot.empty() || !isExistingFolder(sharedRoot)) {
    return "[]";
  }
  LeftOut leftOut;
  std::string json = joinSorted(walk(sharedRoot, helpers, leftOut));
  leftOut.tell(sharedRoot);
  return json;
}

}  // namespace pelmar
