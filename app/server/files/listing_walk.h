#pragma once

// What the listing's walks share. Each system has its walk (listing_walk_<system>.cpp, chosen by
// the build), which finds the entries below the root and writes them into batches; listing.cpp
// puts the batches in order and writes the reply.

#include "server/files/listing.h"
#include "server/http/media_types.h"
#include "server/http/time_format.h"
#include "server/http/utf8.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pelmar::listing {

// `text` as a JSON string, quotes included.
void appendJsonString(std::string& out, std::string_view text);

// Bytes as a log line can show them: printable ASCII as it is, anything else as \xHH.
std::string escaped(std::string_view bytes);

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

// --- what the walk leaves out -----------------------------------------------------------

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

// --- the walk of this system -------------------------------------------------------------

// Every entry below `root`, in batches, with `helpers` beside the calling thread where the
// system's walk shares its folders. Throws std::filesystem::filesystem_error when a folder of
// the tree cannot be read.
Batches walk(const std::string& root, const WalkHelpers& helpers, LeftOut& leftOut);

// Whether the shared root is an existing folder; throws when that cannot be told.
bool isExistingFolder(const std::string& root);

}  // namespace pelmar::listing
