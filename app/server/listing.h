#pragma once

#include <string>

namespace pelmar {

// The whole tree below the shared root as compact JSON: folders before files, each group by
// path in UTF-16 code-unit order; links are neither listed nor entered. "[]" when the root is
// not an existing folder. Throws std::filesystem::filesystem_error when a folder of the tree
// cannot be read. Blocking: run it off the connection threads.
std::string buildListingJson(const std::string& sharedRoot);

}  // namespace pelmar
