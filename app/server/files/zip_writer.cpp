/*
 * Builds a stored ZIP archive in one forward pass by appending its bytes to a caller's buffer.
 * beginFile, then any number of fileData calls, then endFile make up one file entry. addFolder
 * writes a folder entry, and finish writes the central directory from the Entry list that these
 * calls build up. fileData appends nothing itself, so the caller sends the data bytes. _offset
 * counts every byte of the archive, whether appended through emit or reported by fileData, so each
 * entry knows where its local header starts.
 */
#include "server/files/zip_writer.h"

#include "server/http/utf8.h"

#include <ctime>
#include <limits>
#include <stdexcept>

#if defined(PELMAR_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#elif defined(PELMAR_HAVE_ZLIB)
#include <zlib.h>
#endif

namespace pelmar::archive {

namespace {

// Both the marker put into a 32-bit field whose value lives in a ZIP64 record, and the threshold:
// any value at or above it moves to ZIP64.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFU;
constexpr std::uint16_t kMax16 = 0xFFFFU;
// General-purpose bit 3: CRC-32 and sizes follow the data in a data descriptor.
constexpr std::uint16_t kFlagDescriptor = 1U << 3;
// General-purpose bit 11: the name is UTF-8.
constexpr std::uint16_t kFlagUtf8 = 1U << 11;
// Versions needed to extract: 2.0 for plain entries, 4.5 once ZIP64 records are used.
constexpr std::uint16_t kVersionPlain = 20;
constexpr std::uint16_t kVersionZip64 = 45;
// Made by Unix, so that readers take the permission bits from the external attributes.
constexpr std::uint16_t kMadeBy = (3U << 8) | 63U;

// Little-endian, low byte first: 0x1234 appends 0x34 then 0x12; bits above the 16th are dropped.
void put16(std::string& out, std::uint64_t value) {
  out.push_back(static_cast<char>(value & 0xFFU));
  out.push_back(static_cast<char>((value >> 8) & 0xFFU));
}
void put32(std::string& out, std::uint64_t value) {
  put16(out, value & 0xFFFFU);
  put16(out, (value >> 16) & 0xFFFFU);
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, value & kMax32);
  put32(out, value >> 32);
}

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = (1U << 5) | 1U;  // 1980-01-01, the earliest that ZIP can say
};

// Packs local hour, minute and second/2 (13:45:31 gives (13<<11)|(45<<5)|15), and year-1980, month
// and day. A failed conversion, or a year outside the 7-bit range 1980 to 2107, yields midnight of
// 1980-01-01.
DosTime dosTime(std::int64_t seconds) {
  const auto at = static_cast<std::time_t>(seconds);
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &at) != 0) return {};
#else
  if (localtime_r(&at, &local) == nullptr) return {};
#endif
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return {};
  DosTime result;
  result.time =
      static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  result.date =
      static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return result;
}

}  // namespace

// Continues a running CRC, so chunks can be fed one after another; each entry starts from 0.
std::uint32_t crc32(std::uint32_t crc, std::span<const char> data) {
#if defined(PELMAR_HAVE_LIBDEFLATE)
  return libdeflate_crc32(crc, data.data(), data.size());
#elif defined(PELMAR_HAVE_ZLIB)
  // zlib takes at most 4 GiB a call.
  while (!data.empty()) {
    const std::size_t n = std::min<std::size_t>(data.size(), std::numeric_limits<uInt>::max());
    crc = static_cast<std::uint32_t>(
        ::crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n)));
    data = data.subspan(n);
  }
  return crc;
#else
#error "no CRC-32 for this build"
#endif
}

// The entry's offset is taken before its header is appended. The returned reference lasts only
// until the next emplace_back.
ZipWriter::Entry& ZipWriter::begin(std::string name, std::int64_t modified, std::uint32_t mode,
                                   bool folder, bool zip64, std::string& out) {
  if (_inFile) throw std::logic_error("a ZIP entry began inside another");
  if (name.size() > kMax16) throw std::length_error("a ZIP entry's name is too long");
  const std::size_t from = out.size();
  Entry& entry = _entries.emplace_back();
  entry.name = std::move(name);
  entry.offset = _offset;
  entry.folder = folder;
  entry.zip64 = zip64;
  entry.mode = mode;
  const DosTime at = dosTime(modified);
  entry.time = at.time;
  entry.date = at.date;
  // A name that is not UTF-8 (Linux allows any bytes) is not claimed to be.
  entry.flags = static_cast<std::uint16_t>((folder ? 0U : kFlagDescriptor) |
                                           (utf8::isValid(entry.name) ? kFlagUtf8 : 0U));

  put32(out, 0x04034b50);
  put16(out, zip64 ? kVersionZip64 : kVersionPlain);
  put16(out, entry.flags);
  put16(out, 0);  // stored
  put16(out, entry.time);
  put16(out, entry.date);
  // In ZIP64 the 32-bit sizes hold kMax32, and a 0x0001 extra field of two zero 8-byte sizes
  // follows the name.
  put32(out, 0);  // CRC-32 and sizes: in the descriptor, or zero for a folder
  put32(out, zip64 ? kMax32 : 0);
  put32(out, zip64 ? kMax32 : 0);
  put16(out, entry.name.size());
  // 20 = 4 bytes of extra header plus 16 bytes of sizes.
  put16(out, zip64 ? 20 : 0);
  out += entry.name;
  if (zip64) {
    put16(out, 0x0001);
    put16(out, 16);
    put64(out, 0);
    put64(out, 0);
  }
  emit(out, from);
  return entry;
}

void ZipWriter::addFolder(std::string name, std::int64_t modified, std::uint32_t mode,
                          std::string& out) {
  begin(std::move(name), modified, mode, true, false, out);
}

void ZipWriter::beginFile(std::string name, std::int64_t modified, std::uint32_t mode,
                          std::uint64_t expectedSize, std::string& out) {
  // The header goes out before the data is known, so ZIP64 has to be chosen here from the caller's
  // upper bound.
  begin(std::move(name), modified, mode, false, expectedSize >= kMax32, out);
  _inFile = true;
}

// Only bookkeeping: the caller writes these bytes to the archive, and _offset grows so later
// offsets stay right.
void ZipWriter::fileData(std::span<const char> data) {
  Entry& entry = _entries.back();
  entry.crc = crc32(entry.crc, data);
  entry.size += data.size();
  _offset += data.size();
}

void ZipWriter::endFile(std::string& out) {
  const Entry& entry = _entries.back();
  _inFile = false;
  // A 32-bit descriptor cannot hold 4 GiB or more; _inFile is already cleared when this throws.
  if (!entry.zip64 && entry.size >= kMax32) {
    throw std::length_error("a file grew past its ZIP size");
  }
  const std::size_t from = out.size();
  // Stored data: the compressed size equals the uncompressed size, written twice.
  put32(out, 0x08074b50);
  put32(out, entry.crc);
  if (entry.zip64) {
    put64(out, entry.size);
    put64(out, entry.size);
  } else {
    put32(out, entry.size);
    put32(out, entry.size);
  }
  emit(out, from);
}

void ZipWriter::finish(std::string& out) {
  const std::uint64_t directoryStart = _offset;
  for (const Entry& entry : _entries) {
    const std::size_t from = out.size();
    // The 0x0001 extra field lists sizes before the offset, and each only when its 32-bit slot
    // holds kMax32.
    const bool bigSize = entry.zip64 || entry.size >= kMax32;
    const bool bigOffset = entry.offset >= kMax32;
    std::string extra;
    if (bigSize) {
      put64(extra, entry.size);
      put64(extra, entry.size);
    }
    if (bigOffset) put64(extra, entry.offset);
    const bool zip64 = !extra.empty();
    put32(out, 0x02014b50);
    put16(out, kMadeBy);
    put16(out, entry.zip64 ? kVersionZip64 : kVersionPlain);
    put16(out, entry.flags);
    put16(out, 0);
    put16(out, entry.time);
    put16(out, entry.date);
    put32(out, entry.crc);
    put32(out, bigSize ? kMax32 : entry.size);
    put32(out, bigSize ? kMax32 : entry.size);
    put16(out, entry.name.size());
    // The extra length counts the 4-byte header id and length as well.
    put16(out, zip64 ? extra.size() + 4 : 0);
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    // Unix type and permission bits go in the high 16 bits (040000 folder, 0100000 file); 0x10 is
    // the DOS folder attribute.
    const std::uint32_t kind = entry.folder ? 0040000U : 0100000U;
    put32(out, (static_cast<std::uint64_t>(kind | (entry.mode & 07777U)) << 16) |
                   (entry.folder ? 0x10U : 0U));
    put32(out, bigOffset ? kMax32 : entry.offset);
    out += entry.name;
    if (zip64) {
      put16(out, 0x0001);
      put16(out, extra.size());
      out += extra;
    }
    emit(out, from);
  }
  // The loop's emit calls advanced _offset by exactly the directory's bytes.
  const std::uint64_t directorySize = _offset - directoryStart;
  const std::uint64_t count = _entries.size();
  const std::size_t from = out.size();
  // The ZIP64 end record (44 bytes after its size field) sits at recordAt, and the locator that
  // follows points to it.
  if (count >= kMax16 || directorySize >= kMax32 || directoryStart >= kMax32) {
    const std::uint64_t recordAt = _offset;
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, kMadeBy);
    put16(out, kVersionZip64);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, directorySize);
    put64(out, directoryStart);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, recordAt);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // A saturated 16-bit count sends readers to the ZIP64 record.
  put16(out, count >= kMax16 ? kMax16 : count);
  put16(out, count >= kMax16 ? kMax16 : count);
  put32(out, directorySize >= kMax32 ? kMax32 : directorySize);
  put32(out, directoryStart >= kMax32 ? kMax32 : directoryStart);
  put16(out, 0);
  emit(out, from);
}

// Counts the bytes appended to `out` since `from`.
void ZipWriter::emit(const std::string& out, std::size_t from) {
  _offset += out.size() - from;
}

}  // namespace pelmar::archive
