#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pelmar {

// Other threads that a walk may share its folders with: `post` runs a task once, on one of
// them, and may run it late (the walk does not wait for a helper that has not started).
struct WalkHelpers {
  std::function<void(std::function<void()>)> post;
  unsigned count = 0;
};

// The whole tree below the shared root as compact JSON: folders before files, each group by
// path in UTF-16 code-unit order; links are neither listed nor entered. "[]" when the root is
// not an existing folder. Throws std::filesystem::filesystem_error when a folder of the tree
// cannot be read. Blocking: run it off the connection threads. The calling thread walks, with
// `helpers` beside it where given (the Windows walk reads one folder at a time alone).
std::string buildListingJson(const std::string& sharedRoot, const WalkHelpers& helpers = {});

// One entry of the listing, as the walk found it.
struct ListingEntry {
  std::string path;  // relative, "/"-separated, valid UTF-8
  std::size_t nameStart = 0;
  bool folder = false;
  std::uint64_t size = 0;
  std::int64_t seconds = 0;  // modification time since the epoch
  std::int32_t micros = 0;
};

// The entries, in their order, as the listing's compact JSON array (the form that
// buildListingJson writes, from entries gathered beforehand).
std::string listingJson(const std::vector<ListingEntry>& entries);

}  // namespace pelmar
