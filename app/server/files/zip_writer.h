#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A ZIP archive written front to back while it is sent: each entry is stored as it is (photos
// and videos gain nothing from deflate), its CRC-32 and sizes follow its data in a data
// descriptor, and the central directory closes the archive. ZIP64 records appear only where a
// size, an offset or the count of entries needs them.
namespace pelmar::archive {

std::uint32_t crc32(std::uint32_t crc, std::span<const char> data);

class ZipWriter {
 public:
  // `name` is the entry's path in the archive, "/"-separated; a folder's ends with "/".
  // `modified` is in seconds since 1970 (written in the machine's local time, as ZIP wants);
  // `mode` the entry's permission bits.
  void addFolder(std::string name, std::int64_t modified, std::uint32_t mode, std::string& out);
  // `expectedSize` is the most the data may hold: past 4 GiB the entry's headers are ZIP64.
  void beginFile(std::string name, std::int64_t modified, std::uint32_t mode,
                 std::uint64_t expectedSize, std::string& out);
  void fileData(std::span<const char> data);
  void endFile(std::string& out);
  // The central directory and the end records.
  void finish(std::string& out);

  std::uint64_t written() const { return _offset; }
  std::size_t entries() const { return _entries.size(); }

 private:
  struct Entry {
    std::string name;
    std::uint64_t offset = 0;  // of its local header
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint16_t flags = 0;
    std::uint32_t mode = 0;
    bool folder = false;
    bool zip64 = false;  // its local header and descriptor are ZIP64
  };
  Entry& begin(std::string name, std::int64_t modified, std::uint32_t mode, bool folder, bool zip64,
               std::string& out);
  void emit(const std::string& out, std::size_t from);

  std::vector<Entry> _entries;
  std::uint64_t _offset = 0;
  bool _inFile = false;
};

}  // namespace pelmar::archive
