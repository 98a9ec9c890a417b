#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelmar {

// The whole tree below the shared root as compact JSON: folders before files, each group by
// path in UTF-16 code-unit order; links are neither listed nor entered. "[]" when the root is
// not an existing folder. Throws std::filesystem::filesystem_error when a folder of the tree
// cannot be read. Blocking: run it off the connection threads.
std::string buildListingJson(const std::string& sharedRoot);

// One entry of the listing, as the walk found it.
struct ListingEntry {
  std::string path;  // relative, "/"-separated, valid UTF-8
  std::size_t nameStart = 0;
  bool folder = false;
  std::uint64_t size = 0;
  std::int64_t seconds = 0;  // modification time since the epoch
  std::int32_t micros = 0;
};

// The entries, in their order, as the listing's compact JSON array.
std::string listingJson(const std::vector<ListingEntry>& entries);

}  // namespace pelmar
