#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace pelmar::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return _path; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return _path / relative;
  }

 private:
  std::filesystem::path _path;
};

// Writes `content` to `file`, creating its parent folders.
void writeFile(const std::filesystem::path& file, std::string_view content);
std::string readFile(const std::filesystem::path& file);

// A sparse file of `size` bytes whose every MiB starts with a marker naming its index, so that
// a reordered, repeated or missing block shows in a hash.
void writeMarkedSparseFile(const std::filesystem::path& file, std::uint64_t size);

// A 64-bit FNV-style hash over 8-byte words, fed piece by piece; the result does not depend
// on how the input is split. Word-wise so that hundreds of MiB hash quickly in debug builds.
class StreamHash {
 public:
  void update(std::string_view data);
  std::uint64_t value() const;

 private:
  void mix(std::uint64_t word);
  std::uint64_t _state = 14695981039346656037ull;
  std::uint64_t _length = 0;
  unsigned char _pending[8] = {};
  std::size_t _pendingSize = 0;
};
std::uint64_t hashFile(const std::filesystem::path& file);

// Polls `condition` until it holds or `limit` passes; true when it held.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace pelmar::testing
