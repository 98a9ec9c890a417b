/*
 * Scratch folders, file helpers and a streaming hash for the server tests. TempDir makes a
 * uniquely named folder under the system temporary folder and removes it with everything in it on
 * destruction. A marked sparse file and hashFile, both built on StreamHash, let a large file be
 * compared with its download without holding either in memory.
 */
#include "support/temp_dir.h"

#include "support/platform_skips.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pelmar::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, created only when no other folder has it.
  std::random_device random;
  // A taken name makes create_directory return false and the loop draws another number; the 101st
  // failure throws.
  for (int attempt = 0;; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("pelmar-test-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      _path = fs::canonical(candidate);
      return;
    }
    if (attempt == 100) throw std::runtime_error("cannot create a temporary folder");
  }
#else
  std::string pattern = (fs::temp_directory_path() / "pelmar-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern then names the folder it created.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // The real path, so that a test can compare it with what the system resolves.
  _path = fs::canonical(pattern);
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(_path, ec);
}

void writeFile(const fs::path& file, std::string_view content) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeMarkedSparseFile(const fs::path& file, std::uint64_t size) {
  fs::create_directories(file.parent_path());
  { std::ofstream create(file, std::ios::binary | std::ios::trunc); }
  fs::resize_file(file, size);
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // A marker goes at each MiB that has at least 32 bytes after it: a 3 MiB file gets block 0; to
  // block 2;, and a file under 32 bytes gets none.
  for (std::uint64_t offset = 0; offset + 32 <= size; offset += kMiB) {
    std::string marker = "block " + std::to_string(offset / kMiB) + ";";
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(marker.data(), static_cast<std::streamsize>(marker.size()));
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void StreamHash::mix(std::uint64_t word) {
  _state ^= word;
  _state *= 1099511628211ull;
  _state ^= _state >> 29;
}

// Pending bytes are topped up first, then whole words are mixed straight from the input, leaving
// at most 7 pending: abc then defghijk mixes abcdefgh and keeps ijk, as one 11-byte call would.
void StreamHash::update(std::string_view data) {
  _length += data.size();
  const char* p = data.data();
  std::size_t left = data.size();
  while (_pendingSize > 0 && _pendingSize < 8 && left > 0) {
    _pending[_pendingSize++] = static_cast<unsigned char>(*p++);
    --left;
  }
  if (_pendingSize == 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, _pending, 8);
    mix(word);
    _pendingSize = 0;
  }
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    mix(word);
  }
  std::memcpy(_pending + _pendingSize, p, left);
  _pendingSize += left;
}

// Works on a copy, so hashing can go on afterwards. Mixing the length after the zero-padded tail
// keeps a apart from a followed by a zero byte.
std::uint64_t StreamHash::value() const {
  StreamHash copy = *this;
  std::uint64_t tail = 0;
  std::memcpy(&tail, copy._pending, copy._pendingSize);
  copy.mix(tail);
  copy.mix(copy._length);
  return copy._state;
}

std::uint64_t hashFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string block(1 << 20, '\0');
  StreamHash hash;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // gcount counts the short last block; a file that cannot be opened hashes as empty input.
    hash.update(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
  }
  return hash.value();
}

bool canMakeLinks() {
#ifdef _WIN32
  // Static, so the probe runs once per process.
  static const bool works = [] {
    TempDir folder;
    std::error_code ec;
    fs::create_directory_symlink(folder.path(), folder / "link", ec);
    const DWORD attributes = ::GetFileAttributesW((folder / "link").c_str());
    return !ec && attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }();
  return works;
#else
  return true;
#endif
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it runs at least once even with a zero limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace pelmar::testing
