#pragma once

#include <optional>
#include <string_view>

namespace pelmar {

// Media type of a path from the extension after its last ".", case-insensitive; nothing when
// the path has no extension or the extension is not registered.
std::optional<std::string_view> mediaTypeForPath(std::string_view path);

// As above, "application/octet-stream" when the lookup finds nothing.
std::string_view mediaTypeOrDefault(std::string_view path);

}  // namespace pelmar
