#pragma once

#include <string>
#include <vector>

namespace pelmar {

// A change that a client made to the share, for the window to tell its user.
struct Activity {
  enum class Kind { received, renamed, deleted, folderMade };
  Kind kind = Kind::received;
  // Relative to the shared root: the files received, the one deleted or made, or the old path
  // then the new one of a rename.
  std::vector<std::string> paths;
  std::string client;  // the client's address, dotted
};

}  // namespace pelmar
