#pragma once

#include "server/http/multipart_reader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#if defined(__linux__) || defined(_WIN32)
#include "server/files/below_root.h"
#endif

// The disk side of the change routes. Each operation takes the shared root and a client's
// relative path, and keeps to the root itself: every target is found below the held-open root
// and acted on there. Failures are thrown as std::system_error whose what() is the operating
// system's message alone (no path), ready to be sent back as a 500 description.
namespace pelmar::changes {

enum class Verdict {
  done,
  refused,  // a target outside the share, an upload's temporary file, or the root itself
  tooLong,  // the path the change would make is beyond what the system allows
};

// Creates the folder and every missing ancestor. A folder already there is done.
Verdict makeFolders(const std::string& sharedRoot, std::string_view relative);

// The relative path an entry gets when renamed: the parent of `sanitizedOld` (the text before
// its last "/"), "/" and `trimmedNewName`; the new name alone when there is no parent.
std::string renamedRelativePath(std::string_view sanitizedOld, std::string_view trimmedNewName);

// Renames the folder or file at `oldRelative` to `newRelative`, whose parent must exist. A
// link there is renamed itself. Nothing at the source is done. An existing destination is
// never replaced: the rename fails instead (EEXIST), so that no other file is lost.
Verdict renameEntry(const std::string& sharedRoot, std::string_view oldRelative,
                    std::string_view newRelative);

// Deletes the folder at `relative` with everything inside it, or the file there; nothing
// there is done. Symbolic links are removed as links, never followed, so nothing outside the
// folder is touched; a link at the target itself is removed as a link.
Verdict deleteEntry(const std::string& sharedRoot, std::string_view relative);

// Where an upload's file goes: its folder, already made, and its name there.
struct UploadTarget {
#ifdef __linux__
  paths::SharedFd folder;
  std::string name;
#elif defined(_WIN32)
  paths::SharedHandle folder;
  std::wstring name;
#else
  std::filesystem::path path;
#endif
};

// Thrown by uploadTargetBelow for a target whose path is beyond the system's limits.
struct PathTooLong : std::runtime_error {
  PathTooLong() : std::runtime_error("path too long") {}
};

// Finds the target of an upload below the root and makes its missing parent folders. Nothing
// when it is refused; throws PathTooLong or std::system_error.
std::optional<UploadTarget> uploadTargetBelow(const std::string& sharedRoot,
                                              std::string_view relative);

// Removes the temporary files that uploads of an earlier run left anywhere in the tree, those
// last written before `writtenBefore` (an upload under way writes its own later). Stops early
// when `stop` turns true; errors are skipped.
void removeLeftoverUploads(const std::string& sharedRoot,
                           std::filesystem::file_time_type writtenBefore,
                           const std::function<bool()>& stop);

// ".<name>.pelmar-upload-<random>.part": a fresh name for a temporary file beside `name`.
std::string temporaryNameFor(const std::string& name);

// Writes one uploaded file without ever destroying the file it replaces before it is whole.
//
// The data go to a temporary file in the target's folder: one without a name where the file
// system makes such files (nothing to see, nothing left behind by a process that dies), else
// ".<name>.pelmar-upload-<random>.part" created exclusively. Small pieces are gathered into
// writes of kBufferSize, a piece of kDirectWriteSize or more is written as it stands; commit()
// puts it in place of the target in one step. A writer that is destroyed without commit()
// removes its temporary file, so a failed or abandoned upload leaves the earlier version
// untouched and no half file behind.
class UploadFile {
 public:
  // Creates the temporary file.
  explicit UploadFile(UploadTarget target);
  ~UploadFile();

  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  void write(std::string_view data);
  // Writes what is buffered, closes the file and puts it in place of the target.
  void commit();

  static constexpr std::size_t kBufferSize = std::size_t{256} * 1024;
  static constexpr std::size_t kFirstBufferSize = std::size_t{4} * 1024;
  static constexpr std::size_t kDirectWriteSize = std::size_t{64} * 1024;

 private:
  void reserveFor(std::size_t wanted);
  void flush();
  void discard() noexcept;

  // The system's side. createTemporary() opens the temporary file; closeAndReplace() puts it
  // in place of the target in one step; closeAndRemove() drops it, whatever state it is in.
  void createTemporary();
  void writeToFile(const char* data, std::size_t size);
  void closeAndReplace();
  void closeAndRemove() noexcept;
  bool isOpen() const { return _file != kNoFile; }

  // A descriptor on POSIX, a HANDLE on Windows: both use -1 for none.
  static constexpr std::intptr_t kNoFile = -1;

  UploadTarget _target;
  std::filesystem::path _temporary;  // empty for a file without a name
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
  using Confine = std::function<std::optional<UploadTarget>(std::string_view relative)>;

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
