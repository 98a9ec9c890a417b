/*
 * Maps a path's extension to a media type by binary search in a compile-time table. The extension
 * is lower-cased into a fixed stack buffer sized by the table's longest extension.
 */
#include "server/http/media_types.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

namespace pelmar {
namespace {

struct MediaTypeRow {
  std::string_view extension;
  std::string_view type;
};

constexpr MediaTypeRow kRows[] = {
#include "server/http/media_types_table.inc"
};

constexpr bool rowsAreSorted() {
  for (std::size_t i = 1; i < std::size(kRows); ++i) {
    if (!(kRows[i - 1].extension < kRows[i].extension)) {
      return false;
    }
  }
  return true;
}
// Strict ordering proves both the sorting that lower_bound needs and that no extension appears
// twice.
static_assert(rowsAreSorted(), "the media-type table must be sorted and free of duplicates");

constexpr std::size_t longestExtension() {
  std::size_t longest = 0;
  for (const auto& row : kRows) {
    longest = std::max(longest, row.extension.size());
  }
  return longest;
}

constexpr std::string_view kDefaultType = "application/octet-stream";

}  // namespace

std::optional<std::string_view> mediaTypeForPath(std::string_view path) {
  const auto dot = path.rfind('.');
  // "file." and "README" both give nothing, and "archive.tar.gz" looks up "gz".
  if (dot == std::string_view::npos || dot + 1 == path.size()) {
    return std::nullopt;
  }
  const auto extension = path.substr(dot + 1);
  // Longer text cannot be a row; the bound also keeps the lower-cased copy on the stack.
  std::array<char, longestExtension()> lowered{};
  if (extension.size() > lowered.size()) {
    return std::nullopt;
  }
  std::transform(extension.begin(), extension.end(), lowered.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // Example: "Photo.JPG" becomes the key "jpg".
  const std::string_view key(lowered.data(), extension.size());
  const auto* row =
      std::lower_bound(std::begin(kRows), std::end(kRows), key,
                       [](const MediaTypeRow& r, std::string_view k) { return r.extension < k; });
  // lower_bound returns the first row not less than the key, so only an equal extension counts as
  // found.
  if (row == std::end(kRows) || row->extension != key) {
    return std::nullopt;
  }
  return row->type;
}

std::string_view mediaTypeOrDefault(std::string_view path) {
  return mediaTypeForPath(path).value_or(kDefaultType);
}

}  // namespace pelmar
