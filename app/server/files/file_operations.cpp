/*
 * Shared logic for the change routes. It builds renamed paths and temporary upload names, and
 * gathers upload bytes into a buffer before the system-side calls write them. It also drives a
 * multipart reader through the Parts sink, which maps each file part to a target through the
 * Confine callback. A path part sets the relative path that later file parts use, and each file
 * part gets its own UploadFile that is committed when the part ends. A throw or a failed read
 * resets the open UploadFile, whose destructor discards its temporary file.
 */
#include "server/files/file_operations.h"

#include "server/files/path_mapping.h"
#include "server/files/upload_names.h"
#include "server/http/utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

// What the change routes do the same way everywhere; the system calls are in
// file_operations_posix.cpp and file_operations_win32.cpp.
namespace pelmar::changes {

namespace fs = std::filesystem;

namespace {

// Each thread seeds its own generator once. The "%016llx" format zero-pads, so the tag is always
// 16 hex digits, and the terminating NUL fits in 17 bytes.
std::string randomTag() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

// At most `limit` bytes of `name`, cut where a UTF-8 character begins.
std::string shortened(const std::string& name, std::size_t limit) {
  if (name.size() <= limit) {
    return name;
  }
  return name.substr(0, utf8::characterStart(name, limit));
}

}  // namespace

std::string renamedRelativePath(std::string_view sanitizedOld, std::string_view trimmedNewName) {
  const std::size_t slash = sanitizedOld.rfind('/');
  // A slash at index 0 counts as no parent. So "/a" renamed to "b" gives "b", while "x/y/a" gives
  // "x/y/b".
  if (slash == std::string_view::npos || slash == 0) {
    return std::string(trimmedNewName);
  }
  std::string result(sanitizedOld.substr(0, slash));
  result += '/';
  result += trimmedNewName;
  return result;
}

std::string temporaryNameFor(const std::string& name) {
  // The name stays well under the usual 255-byte limit whatever the target's length.
  return "." + shortened(name, 200) + std::string(kUploadMarker) + randomTag() +
         std::string(kUploadSuffix);
}

UploadFile::UploadFile(UploadTarget target) : _target(std::move(target)) {
  createTemporary();
}

UploadFile::~UploadFile() {
  discard();
}

void UploadFile::write(std::string_view data) {
  if (!isOpen()) {
    throw std::logic_error("upload file already closed");
  }
  // A large piece goes to the file as it stands, after what is buffered: copying it into the
  // buffer first would only cost time.
  if (data.size() >= kDirectWriteSize) {
    flush();
    writeToFile(data.data(), data.size());
    return;
  }
  // Each round grows the buffer toward what is needed and copies what fits. Only a full buffer of
  // kBufferSize is flushed here, so bytes are written out in pieces of that size.
  while (!data.empty()) {
    reserveFor(_buffered + data.size());
    const std::size_t room = std::min(_capacity - _buffered, data.size());
    std::memcpy(_buffer.get() + _buffered, data.data(), room);
    _buffered += room;
    data.remove_prefix(room);
    if (_buffered == _capacity && _capacity == kBufferSize) {
      flush();
    }
  }
}

// The buffer starts small and doubles up to kBufferSize with what arrives, so that an upload
// whose body has barely started costs little memory.
void UploadFile::reserveFor(std::size_t wanted) {
  if (wanted <= _capacity || _capacity == kBufferSize) return;
  // Growth starts from at least 4 KiB and doubles, capped at 256 KiB. With an empty buffer,
  // wanting 10,000 bytes gives 4096, then 8192, then 16384. Wanting 300 KiB stops at the 256 KiB
  // cap.
  std::size_t capacity = std::max(_capacity, kFirstBufferSize);
  while (capacity < wanted && capacity < kBufferSize) capacity *= 2;
  capacity = std::min(capacity, kBufferSize);
  std::unique_ptr<char[]> grown(new char[capacity]);
  if (_buffered > 0) std::memcpy(grown.get(), _buffer.get(), _buffered);
  _buffer = std::move(grown);
  _capacity = capacity;
}

void UploadFile::flush() {
  if (_buffered == 0) return;
  writeToFile(_buffer.get(), _buffered);
  _buffered = 0;
}

void UploadFile::commit() {
  if (!isOpen()) {
    throw std::logic_error("upload file already closed");
  }
  flush();
  closeAndReplace();
  _temporary.clear();
}

void UploadFile::discard() noexcept {
  closeAndRemove();
  _temporary.clear();
}

class UploadReceiver::Parts : public multipart::Sink {
 public:
  explicit Parts(Confine confine) : _confine(std::move(confine)) {}

  bool onPartBegin(const multipart::PartHeaders& headers) override {
    // Every part starts in skip mode. A part with no Content-Disposition header, or one classed as
    // other, is read through and dropped.
    _mode = Mode::skip;
    const std::string* disposition = headers.find("Content-Disposition");
    if (disposition == nullptr) {
      return true;
    }
    switch (multipart::classifyPart(*disposition)) {
      case multipart::PartKind::path:
        _mode = Mode::path;
        _pathText.clear();
        return true;
      case multipart::PartKind::file: {
        const std::string relative =
            _currentPath.empty() ? multipart::fileNameOf(*disposition) : _currentPath;
        std::optional<UploadTarget> target = _confine(relative);
        if (!target) {
          // Returning false stops the reader, and feed reports that stopped status as
          // Outcome::refused.
          refused = true;
          return false;
        }
        _file = std::make_unique<UploadFile>(std::move(*target));
        _mode = Mode::file;
        return true;
      }
      case multipart::PartKind::other:
        return true;
    }
    return true;
  }

  bool onPartData(std::string_view data) override {
    if (_mode == Mode::file) {
      _file->write(data);
    } else if (_mode == Mode::path) {
      // The limit is checked before appending, so the buffered path text never grows past
      // kMaxPathBytes.
      if (_pathText.size() + data.size() > kMaxPathBytes) {
        throw std::runtime_error("upload path part too long");
      }
      _pathText.append(data);
    }
    return true;
  }

  bool onPartEnd() override {
    if (_mode == Mode::file) {
      _file->commit();
      _file.reset();
    } else if (_mode == Mode::path) {
      if (!utf8::isValid(_pathText)) {
        throw std::runtime_error("upload path part is not valid UTF-8");
      }
      _currentPath = std::move(_pathText);
      // Clearing the moved-from string leaves it in a known empty state for the next path part.
      _pathText.clear();
    }
    _mode = Mode::skip;
    return true;
  }

  void abandon() noexcept { _file.reset(); }

  bool refused = false;

 private:
  enum class Mode { skip, path, file };

  Confine _confine;
  Mode _mode = Mode::skip;
  std::string _pathText;
  std::string _currentPath;
  std::unique_ptr<UploadFile> _file;
};

UploadReceiver::UploadReceiver(const std::string& boundary, Confine confine)
    : _parts(std::make_unique<Parts>(std::move(confine))), _reader(boundary) {}

UploadReceiver::~UploadReceiver() = default;

UploadReceiver::Outcome UploadReceiver::feed(std::string_view bytes) {
  multipart::Reader::Status status{};
  try {
    status = _reader.feed(bytes, *_parts);
  } catch (...) {
    _parts->abandon();
    throw;
  }
  switch (status) {
    case multipart::Reader::Status::needMore:
      return Outcome::reading;
    case multipart::Reader::Status::done:
      return Outcome::done;
    case multipart::Reader::Status::stopped:
      return Outcome::refused;
    case multipart::Reader::Status::failed:
      break;
  }
  _parts->abandon();
  throw std::runtime_error("malformed upload body: " + _reader.error());
}

UploadReceiver::Outcome UploadReceiver::finish() {
  // A reader that still needs bytes means the closing boundary never arrived. Otherwise, feeding
  // nothing maps the reader's final status through feed's switch.
  if (_reader.status() == multipart::Reader::Status::needMore) {
    _reader.finish();
    _parts->abandon();
    throw std::runtime_error("malformed upload body: " + _reader.error());
  }
  return feed({});
}

}  // namespace pelmar::changes
