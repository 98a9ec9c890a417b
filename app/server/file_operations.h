#pragma once

#include "server/multipart_reader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The disk side of the change routes. Every path given here is a mapped path that was already
// confined to the shared root. Failures are thrown as std::system_error whose what() is the
// operating system's message alone (no path), ready to be sent back as a 500 description.
namespace pelmar::changes {

// Creates the folder and every missing ancestor. A folder already there is a success.
void makeFolders(const std::filesystem::path& folder);

// The relative path an entry gets when renamed: the parent of `sanitizedOld` (the text before
// its last "/"), "/" and `trimmedNewName`; the new name alone when there is no parent.
std::string renamedRelativePath(std::string_view sanitizedOld, std::string_view trimmedNewName);

// Renames the folder or file at `source` (links followed to tell which) to `destination`,
// whose parent must exist. Nothing at the source is a success. An existing destination is
// never replaced: the rename fails instead, so that no other file is lost.
void renameEntry(const std::filesystem::path& source, const std::filesystem::path& destination);

// Deletes the folder at `target` with everything inside it, or the file there; nothing there
// is a success. Symbolic links are removed as links, never followed, so nothing outside the
// folder is touched; a link at `target` itself is removed as a link.
void deleteEntry(const std::filesystem::path& target);

// Writes one uploaded file without ever destroying the file it replaces before it is whole.
//
// The data go to a temporary file beside the target (".<name>.pelmar-upload-<random>.part",
// created exclusively): small pieces are gathered into writes of kBufferSize, a piece of
// kDirectWriteSize or more is written as it stands; commit() renames it over the target. A
// writer that is destroyed without commit() removes its temporary file, so a failed or
// abandoned upload leaves the earlier version untouched and no half file behind.
class UploadFile {
 public:
  // Creates the parent folders of `target` and the temporary file.
  explicit UploadFile(std::filesystem::path target);
  ~UploadFile();

  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  void write(std::string_view data);
  // Writes what is buffered, closes the file and puts it in place of the target.
  void commit();

  const std::filesystem::path& temporaryPath() const { return _temporary; }

  static constexpr std::size_t kBufferSize = std::size_t{256} * 1024;
  static constexpr std::size_t kFirstBufferSize = std::size_t{4} * 1024;
  static constexpr std::size_t kDirectWriteSize = std::size_t{64} * 1024;

 private:
  void reserveFor(std::size_t wanted);
  void flush();
  void discard() noexcept;

  // The system's side. createTemporary() opens `_temporary` exclusively and returns false when
  // that name is taken; closeAndReplace() puts it in place of the target in one step;
  // closeAndRemove() drops it, whatever state it is in.
  bool createTemporary();
  void writeToFile(const char* data, std::size_t size);
  void closeAndReplace();
  void closeAndRemove() noexcept;
  bool isOpen() const { return _file != kNoFile; }

  // A descriptor on POSIX, a HANDLE on Windows: both use -1 for none.
  static constexpr std::intptr_t kNoFile = -1;

  std::filesystem::path _target;
  std::filesystem::path _temporary;
  std::intptr_t _file = kNoFile;
  std::unique_ptr<char[]> _buffer;
  std::size_t _capacity = 0;
  std::size_t _buffered = 0;
};

// Stores the files of an upload body as they arrive: the "paths" and "files" parts, the
// current path, one UploadFile per file part, committed when its part has ended.
class UploadReceiver {
 public:
  // Maps a client's relative path below the shared root, or returns nothing when it is refused.
  using Confine = std::function<std::optional<std::filesystem::path>(std::string_view relative)>;

  enum class Outcome {
    reading,  // feed the next bytes
    done,     // every part is stored: the upload succeeded
    refused,  // a file part's target lies outside the share: stop reading, answer 403
  };

  UploadReceiver(const std::string& boundary, Confine confine);
  ~UploadReceiver();  // a file part still being written is discarded

  UploadReceiver(const UploadReceiver&) = delete;
  UploadReceiver& operator=(const UploadReceiver&) = delete;

  // Throws on a body that does not follow its boundary, a path part or part header that is not
  // UTF-8, a path part longer than kMaxPathBytes, and any file-system error.
  Outcome feed(std::string_view bytes);
  // The body ended; throws when the closing boundary was not read.
  Outcome finish();

  static constexpr std::size_t kMaxPathBytes = std::size_t{256} * 1024;

 private:
  class Parts;
  std::unique_ptr<Parts> _parts;
  multipart::Reader _reader;
};

}  // namespace pelmar::changes
